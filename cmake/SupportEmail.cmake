# The customer-support address that ends the failure notice. It is compiled
# into a C string literal and shown as the last line of a message box, so a
# value that would break either is refused here, at configure time.
set(VARNOKE_SUPPORT_EMAIL "support@varnoke.com" CACHE STRING
    "Customer-support e-mail address shown in the failure notice")

function(check_support_email value)
  if(value STREQUAL "")
    message(FATAL_ERROR "VARNOKE_SUPPORT_EMAIL is empty: set it to the "
                        "customer-support e-mail address, e.g. help@example.com")
  endif()
  string(ASCII 13 cr)
  string(ASCII 10 lf)
  foreach(bad IN ITEMS "${cr}" "${lf}" "\"" "\\")
    string(FIND "${value}" "${bad}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "VARNOKE_SUPPORT_EMAIL must not hold a carriage "
                          "return, line feed, double quote or backslash: '${value}'")
    endif()
  endforeach()
  string(FIND "${value}" "@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "VARNOKE_SUPPORT_EMAIL has no '@': '${value}' is not an "
                        "e-mail address")
  endif()
endfunction()

check_support_email("${VARNOKE_SUPPORT_EMAIL}")
