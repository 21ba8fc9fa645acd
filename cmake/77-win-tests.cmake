# What the host unit tests of the Windows build need beyond their modules.
if(TARGET test_server)
  # The tests' bundles are compressed at run time; the Windows test takes a free port.
  target_link_libraries(test_server PRIVATE vl_dep_brotlienc vl_app)
endif()

# The WebView2 ABI that WebView2Api.h declares, against the SDK's facts
# (tests/host/win_window/abi/): one Wine start, no window.
add_executable(test_win_webview2_abi ${CMAKE_SOURCE_DIR}/tests/host/win_window/abi/WebView2AbiTest.cpp)
set_target_properties(test_win_webview2_abi PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_include_directories(test_win_webview2_abi PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_compile_definitions(test_win_webview2_abi PRIVATE VE_LUNA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(test_win_webview2_abi PRIVATE GTest::gtest_main ole32)
add_test(NAME test_win_webview2_abi COMMAND test_win_webview2_abi)
set_tests_properties(test_win_webview2_abi PROPERTIES LABELS unit TIMEOUT 300)

# Authenticode signing (scripts/win-sign.sh) of the executable and an installer database,
# with a throw-away certificate, checked by osslsigncode verify.
add_test(NAME win_sign COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/windows/win-sign-check.sh $<TARGET_FILE:ve-luna>)
set_tests_properties(win_sign PROPERTIES LABELS unit TIMEOUT 120)
