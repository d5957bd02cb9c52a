# Prints the size of FILE after a build: cmake -DFILE=... -P print_size.cmake
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
message("==> ${name}: ${size} bytes, at ${FILE}")
