# The Windows window backend: Win32 and WebView2 (host/platform/win/, the files named
# here; the folder's subfolders belong to the per-module platform parts). VE-LUNA.exe
# links it (cmake/79-win-app.cmake); its pure parts have a GoogleTest suite run under Wine.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

set(_vl_win_window_dir ${CMAKE_SOURCE_DIR}/host/platform/win)
add_library(vl_win_window STATIC
  ${_vl_win_window_dir}/BrowserData.cpp
  ${_vl_win_window_dir}/ComSupport.cpp
  ${_vl_win_window_dir}/Dpi.cpp
  ${_vl_win_window_dir}/PageGate.cpp
  ${_vl_win_window_dir}/ProcessFailure.cpp
  ${_vl_win_window_dir}/RuntimeVersion.cpp
  ${_vl_win_window_dir}/WebViewLoader.cpp
  ${_vl_win_window_dir}/WinApp.cpp
  ${_vl_win_window_dir}/WinDialog.cpp
  ${_vl_win_window_dir}/WinMainThread.cpp
  ${_vl_win_window_dir}/WinProgressWindow.cpp
  ${_vl_win_window_dir}/WinRelay.cpp
  ${_vl_win_window_dir}/WinSaveDialog.cpp
  ${_vl_win_window_dir}/WinWindow.cpp)
target_include_directories(vl_win_window PUBLIC ${CMAKE_SOURCE_DIR}/host)
# WebView2Loader.dll or the runtime's own DLL is loaded at run time: no import library.
target_link_libraries(vl_win_window PUBLIC vl_platform vl_bridge vl_app vl_log nlohmann_json::nlohmann_json
  ole32 uuid user32 gdi32 comdlg32 shell32 advapi32)

set(_vl_win_window_prefix ${CMAKE_BINARY_DIR}/wine-prefix-null-display)
file(GLOB _vl_win_window_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/win_window/*.cpp)
if(_vl_win_window_tests)
  add_executable(test_win_window ${_vl_win_window_tests})
  set_target_properties(test_win_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(test_win_window PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(test_win_window PRIVATE vl_win_window GTest::gmock GTest::gtest_main)
  # The window tests create real windows: a prefix of their own with Wine's null display.
  add_test(NAME test_win_window COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/win_window/wine-null-display.sh
           ${_vl_win_window_prefix} $<TARGET_FILE:test_win_window>)
  set_tests_properties(test_win_window PROPERTIES LABELS unit TIMEOUT 600)
endif()

# Start-up where no WebView2 runtime exists (none does under Wine): VE-LUNA.exe alone, and
# beside a stand-in loader that finds no runtime or one that fails, or a 32-bit loader. The stand-in lives in
# its own folder, never beside the build's executable.
add_library(vl_fake_webview2_loader SHARED ${CMAKE_SOURCE_DIR}/tests/host/win_window/fake-loader/FakeWebView2Loader.cpp)
set_target_properties(vl_fake_webview2_loader PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake-webview2-loader)
target_include_directories(vl_fake_webview2_loader PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_options(vl_fake_webview2_loader PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(vl_fake_webview2_loader PRIVATE ole32 user32 shell32)

# A runtime DLL of the wrong architecture, built by Debian's 32-bit mingw-w64 C compiler
# (scripts/setup-windows.sh installs it); without that compiler the test below says so.
find_program(VE_LUNA_I686_CC i686-w64-mingw32-gcc)
set(_vl_wrong_arch_dll ${CMAKE_BINARY_DIR}/tests/wrong-architecture-runtime/EmbeddedBrowserWebView.dll)
if(VE_LUNA_I686_CC)
  set(_vl_wrong_arch_src ${CMAKE_SOURCE_DIR}/tests/host/win_window/fake-loader/Wrong32.c)
  add_custom_command(OUTPUT ${_vl_wrong_arch_dll}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/wrong-architecture-runtime
    COMMAND ${VE_LUNA_I686_CC} -shared -O2 -Wall -Wextra -Werror -o ${_vl_wrong_arch_dll} ${_vl_wrong_arch_src}
    DEPENDS ${_vl_wrong_arch_src} VERBATIM)
  add_custom_target(vl_wrong_architecture_runtime ALL DEPENDS ${_vl_wrong_arch_dll})
endif()

add_test(NAME win_start_without_webview2_runtime
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/win_window/no-runtime.sh ${_vl_win_window_prefix}
          $<TARGET_FILE:ve-luna> $<TARGET_FILE_DIR:vl_fake_webview2_loader> ${_vl_wrong_arch_dll})
set_tests_properties(win_start_without_webview2_runtime PROPERTIES LABELS unit TIMEOUT 600)

# The relay script as this build writes it, run by Node in a stand-in of the page's world.
add_executable(vl_print_relay ${CMAKE_SOURCE_DIR}/tests/host/win_window/relay/PrintRelay.cpp)
set_target_properties(vl_print_relay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(vl_print_relay PRIVATE vl_win_window)
add_test(NAME win_relay_script
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/win_window/relay/relay-check.sh ${_vl_win_window_prefix}
          $<TARGET_FILE:vl_print_relay>)
set_tests_properties(win_relay_script PROPERTIES LABELS unit TIMEOUT 600)

# The whole start-up and close with a runtime of our own: window, relay, bridge, log, state.
add_test(NAME win_start_with_stand_in_runtime
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/win_window/stand-in-runtime.sh
          ${_vl_win_window_prefix} $<TARGET_FILE:ve-luna>
          $<TARGET_FILE_DIR:vl_fake_webview2_loader>)
set_tests_properties(win_start_with_stand_in_runtime PROPERTIES LABELS unit TIMEOUT 600)

# The stand-in installed as the Evergreen runtime (registry value and versioned folder, no
# loader beside the executable): found per machine and per user, none, too old, the wrong
# architecture, no answer; then recovery from failed renderer and browser processes. Its
# own prefix, so its registry changes touch no other test.
add_test(NAME win_start_with_installed_runtime
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/win_window/installed-runtime.sh
          ${CMAKE_BINARY_DIR}/wine-prefix-installed-runtime $<TARGET_FILE:ve-luna>
          $<TARGET_FILE:vl_fake_webview2_loader> ${_vl_wrong_arch_dll})
set_tests_properties(win_start_with_installed_runtime PROPERTIES LABELS unit TIMEOUT 900)

# Both start-up tests read and clear the log file in the prefix's roaming folder: one at a time.
set_tests_properties(win_start_without_webview2_runtime win_start_with_stand_in_runtime
  PROPERTIES RESOURCE_LOCK ve_luna_wine_roaming_folder)
