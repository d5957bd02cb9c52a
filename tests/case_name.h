// Names parameterised test cases after the `name` field of their row, so
// that a failing row is named in the test's own name.
#ifndef SETUP_TESTS_CASE_NAME_H
#define SETUP_TESTS_CASE_NAME_H

#include <cctype>
#include <string>

struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name;
        for (const char* p = info.param.name; *p; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    }
};

#endif
