# The self-update's HTTPS on WinHTTP against servers with certificates made by the test:
# tests/host/win_https/https-check.py runs the test under Wine in a prefix of its own,
# the only one whose store ever trusts the test's authority.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()
add_executable(test_win_https ${CMAKE_SOURCE_DIR}/tests/host/win_https/HttpsGetTest.cpp)
set_target_properties(test_win_https PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(test_win_https PRIVATE vl_update GTest::gmock crypt32)
add_test(NAME test_win_https
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/host/win_https/https-check.py
          ${CMAKE_BINARY_DIR}/wine-prefix-https $<TARGET_FILE:test_win_https>)
set_tests_properties(test_win_https PROPERTIES LABELS unit TIMEOUT 600)
