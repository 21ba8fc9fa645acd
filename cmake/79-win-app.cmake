# The Windows executables: VE-LUNA.exe (GUI subsystem, icon and version resource) and
# ve-luna-discover.exe (console, defined with the discovery rules), and the zip.
# The window backend is the library vl_win_window (cmake/71-win-window.cmake); a build
# without it links a stand-in that fails to start with a clear message.
if(TARGET vl_win_window)
  set(_vl_window vl_win_window)
else()
  add_library(vl_win_nowindow STATIC ${CMAKE_SOURCE_DIR}/host/platform/win/stub/NoWindow.cpp)
  target_link_libraries(vl_win_nowindow PUBLIC vl_platform)
  set(_vl_window vl_win_nowindow)
endif()

# Icon and version resource. The icon file is the Linux build's (tools/icon, natively);
# the version text is the application context's own.
set(VE_LUNA_ICON_ICO "" CACHE FILEPATH "The application's icon as a .ico file (make windows passes the Linux build's)")
if(NOT VE_LUNA_ICON_ICO OR NOT EXISTS "${VE_LUNA_ICON_ICO}")
  message(FATAL_ERROR "VE_LUNA_ICON_ICO must name the Linux build's generated/VE-LUNA.ico (make windows passes it)")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/host/app/AppContext.h _vl_version_line REGEX "versionText = \"[^\"]+\"")
string(REGEX REPLACE ".*versionText = \"([^\"]+)\".*" "\\1" VE_LUNA_VERSION_TEXT "${_vl_version_line}")
configure_file(${CMAKE_SOURCE_DIR}/host/platform/win/package/VE-LUNA.rc.in ${CMAKE_BINARY_DIR}/generated/VE-LUNA.rc @ONLY)
# The resource compiler does not report the files a script names: a new icon must rebuild it.
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/VE-LUNA.rc PROPERTIES OBJECT_DEPENDS ${VE_LUNA_ICON_ICO})

add_executable(ve-luna WIN32 ${CMAKE_SOURCE_DIR}/host/main.cpp ${CMAKE_BINARY_DIR}/generated/VE-LUNA.rc)
set_target_properties(ve-luna PROPERTIES OUTPUT_NAME VE-LUNA)
target_include_directories(ve-luna PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(ve-luna PRIVATE ${_vl_window} vl_platform vl_bridge vl_services vl_history vl_discovery vl_update
  vl_server vl_app vl_log vl_bundle)
add_dependencies(ve-luna ve-luna-resources)

# build-windows/dist/VE-LUNA-{version}-windows-x86_64.zip: the executable, resources/firmware/
# beside it, and what it needs.
set(_vl_zip_name VE-LUNA-${PROJECT_VERSION}-windows-x86_64)
set(_vl_stage ${CMAKE_BINARY_DIR}/dist/${_vl_zip_name})
# Microsoft's loader is redistributable but not on these machines: whoever packs a release
# names the SDK's WebView2Loader.dll (x64) here and the zip carries it beside the executable.
set(VE_LUNA_WEBVIEW2_LOADER "" CACHE FILEPATH "WebView2Loader.dll (x64) to pack beside VE-LUNA.exe")
set(_vl_loader_copy)
if(VE_LUNA_WEBVIEW2_LOADER)
  if(NOT EXISTS "${VE_LUNA_WEBVIEW2_LOADER}")
    message(FATAL_ERROR "VE_LUNA_WEBVIEW2_LOADER names no file: ${VE_LUNA_WEBVIEW2_LOADER}")
  endif()
  set(_vl_loader_copy COMMAND ${CMAKE_COMMAND} -E copy ${VE_LUNA_WEBVIEW2_LOADER} ${_vl_stage}/WebView2Loader.dll)
endif()
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_vl_stage} ${_vl_stage}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_vl_stage}/resources
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ve-luna> ${_vl_stage}/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/firmware ${_vl_stage}/resources/firmware
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/host/platform/win/package/README.txt ${_vl_stage}/README.txt
  ${_vl_loader_copy}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist zip -q -r -X ${_vl_zip_name}.zip ${_vl_zip_name}
  DEPENDS ve-luna ve-luna-resources
  COMMENT "Packing dist/${_vl_zip_name}.zip"
  VERBATIM)

# build-windows/dist/VE-LUNA-{version}-x64.msi: the per-user installer database, built
# with Debian's wixl from the zip's staged folder (packaging/windows/make-wxs.py).
set(_vl_msi ${CMAKE_BINARY_DIR}/dist/VE-LUNA-${PROJECT_VERSION}-x64.msi)
set(_vl_msi_loader)
if(VE_LUNA_WEBVIEW2_LOADER)
  set(_vl_msi_loader --loader ${_vl_stage}/WebView2Loader.dll)
endif()
add_custom_target(windows-msi
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/packaging/windows/make-wxs.py
          --version-text ${VE_LUNA_VERSION_TEXT} --exe ${_vl_stage}/VE-LUNA.exe --icon ${VE_LUNA_ICON_ICO}
          --firmware ${_vl_stage}/resources/firmware ${_vl_msi_loader}
          --out ${CMAKE_BINARY_DIR}/msi-source/VE-LUNA.wxs --msi ${_vl_msi}
  DEPENDS windows-zip
  COMMENT "Building dist/VE-LUNA-${PROJECT_VERSION}-x64.msi"
  VERBATIM)
# The installer's version mapping; install, upgrade, downgrade and uninstall under Wine's
# msiexec, all in one prefix of the test's own.
add_test(NAME win_msi_version COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/windows/test_msi_version.py)
set_tests_properties(win_msi_version PROPERTIES LABELS unit)
add_test(NAME e2e_windows_msi
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/windows/test_msi_install.py ${CMAKE_BINARY_DIR}/wine-prefix-msi
          $<TARGET_FILE:ve-luna> ${VE_LUNA_ICON_ICO})
set_tests_properties(e2e_windows_msi PROPERTIES LABELS e2e TIMEOUT 600)

# The self-update end to end under Wine: v1 installed from its .msi, offered v2's by the
# test's release server, answered, upgraded by msiexec. Its VE-LUNA.exe is this one built
# again with the test's server (https://localhost:47631, in the test's own network
# namespace) and an update key made here once; the test signs with its secret half.
set(_vl_upd ${CMAKE_BINARY_DIR}/update-e2e)
file(MAKE_DIRECTORY ${_vl_upd})
find_program(VE_LUNA_MINISIGN minisign)
if(VE_LUNA_MINISIGN AND TARGET vl_fake_webview2_loader)
  if(NOT EXISTS ${_vl_upd}/release.key)
    execute_process(COMMAND ${VE_LUNA_MINISIGN} -G -W -f -p ${_vl_upd}/release.pub -s ${_vl_upd}/release.key
                    OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND base64 -w0 ${_vl_upd}/release.pub OUTPUT_VARIABLE _vl_upd_key
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(_vl_upd_settings ${CMAKE_SOURCE_DIR}/tests/e2e/windows/UpdateSettingsForTest.cpp)
  add_executable(ve-luna-update-e2e WIN32 ${CMAKE_SOURCE_DIR}/host/main.cpp ${CMAKE_BINARY_DIR}/generated/VE-LUNA.rc
                 ${_vl_upd_settings})
  set_target_properties(ve-luna-update-e2e PROPERTIES OUTPUT_NAME VE-LUNA RUNTIME_OUTPUT_DIRECTORY ${_vl_upd}/bin)
  target_include_directories(ve-luna-update-e2e PRIVATE ${CMAKE_SOURCE_DIR}/host)
  set_property(SOURCE ${_vl_upd_settings} APPEND PROPERTY COMPILE_DEFINITIONS
    VE_LUNA_UPDATE_TARGET="windows" VE_LUNA_UPDATE_ARCH="x86_64"
    VE_LUNA_UPDATE_BASE_URL="https://localhost:47631" VE_LUNA_UPDATE_PRERELEASE_BASE_URL="https://localhost:47631"
    VE_LUNA_UPDATE_APP_GUID="${VE_LUNA_UPDATE_APP_GUID}" VE_LUNA_UPDATE_PUBLIC_KEY="${_vl_upd_key}")
  # Linked as the application is, its own update settings first.
  get_target_property(_vl_app_libs ve-luna LINK_LIBRARIES)
  target_link_libraries(ve-luna-update-e2e PRIVATE ${_vl_app_libs})
  add_dependencies(ve-luna-update-e2e ve-luna-resources)

  add_executable(vl_update_e2e_helper ${CMAKE_SOURCE_DIR}/tests/e2e/windows/UpdateE2eHelper.cpp)
  set_target_properties(vl_update_e2e_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_vl_upd})
  target_link_libraries(vl_update_e2e_helper PRIVATE crypt32 user32)

  add_test(NAME e2e_windows_self_update
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/windows/test_msi_self_update.py
            ${CMAKE_BINARY_DIR}/wine-prefix-self-update $<TARGET_FILE:ve-luna-update-e2e> ${VE_LUNA_ICON_ICO}
            $<TARGET_FILE:vl_fake_webview2_loader> $<TARGET_FILE:vl_update_e2e_helper> ${_vl_upd})
  set_tests_properties(e2e_windows_self_update PROPERTIES LABELS e2e TIMEOUT 900)
endif()

# The icon file holds the sizes Windows picks from (tools/icon/ico_gen.cpp).
add_test(NAME win_icon_sizes COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/host/win_window/icon/check-ico.py
         ${VE_LUNA_ICON_ICO})
set_tests_properties(win_icon_sizes PROPERTIES LABELS unit)
