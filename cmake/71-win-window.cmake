# The Windows window backend: Win32 and WebView2 (host/platform/win/, the files named
# here; the folder's subfolders belong to the per-module platform parts). VE-LUNA.exe
# links it (cmake/79-win-app.cmake); its pure parts have a GoogleTest suite run under Wine.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

set(_vl_win_window_dir ${CMAKE_SOURCE_DIR}/host/platform/win)
add_library(vl_win_window STATIC
  ${_vl_win_window_dir}/ComSupport.cpp
  ${_vl_win_window_dir}/Dpi.cpp
  ${_vl_win_window_dir}/PageGate.cpp
  ${_vl_win_window_dir}/WebViewLoader.cpp
  ${_vl_win_window_dir}/WideText.cpp
  ${_vl_win_window_dir}/WinApp.cpp
  ${_vl_win_window_dir}/WinDialog.cpp
  ${_vl_win_window_dir}/WinMainThread.cpp
  ${_vl_win_window_dir}/WinRelay.cpp
  ${_vl_win_window_dir}/WinWindow.cpp)
target_include_directories(vl_win_window PUBLIC ${CMAKE_SOURCE_DIR}/host)
# WebView2Loader.dll is loaded at run time: no import library.
target_link_libraries(vl_win_window PUBLIC vl_platform vl_bridge vl_app vl_log nlohmann_json::nlohmann_json
  ole32 user32 gdi32)

file(GLOB _vl_win_window_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/win_window/*.cpp)
if(_vl_win_window_tests)
  add_executable(test_win_window ${_vl_win_window_tests})
  set_target_properties(test_win_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(test_win_window PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(test_win_window PRIVATE vl_win_window GTest::gmock GTest::gtest_main)
  add_test(NAME test_win_window COMMAND test_win_window)
  set_tests_properties(test_win_window PROPERTIES LABELS unit TIMEOUT 600)
endif()
