# Whole-system tests of the Windows build that Wine can run (label e2e): the discovery
# tool in a network namespace beside the device simulator, checked by the same script as
# the Linux tool. Its Wine prefix is its own, prepared once outside the namespace.
set(_vl_e2e_prefix ${CMAKE_BINARY_DIR}/wine-prefix-e2e)
add_test(NAME e2e_windows_wine_prefix
  COMMAND ${CMAKE_COMMAND} -E env VE_LUNA_WINEPREFIX=${_vl_e2e_prefix} WINEPREFIX=${_vl_e2e_prefix}
          sh -c "\"$0\" cmd /c exit && /usr/lib/wine/wineserver -k; exit 0" ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
set_tests_properties(e2e_windows_wine_prefix PROPERTIES LABELS e2e TIMEOUT 400 FIXTURES_SETUP wine_e2e_prefix)

add_test(NAME e2e_windows_discovery
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/discovery/test_discovery.py
          ${CMAKE_SOURCE_DIR}/tests/e2e/windows/wine-discover.sh $<TARGET_FILE:ve-luna-discover>)
set_tests_properties(e2e_windows_discovery PROPERTIES LABELS e2e TIMEOUT 240 RESOURCE_LOCK netns_discovery
  FIXTURES_REQUIRED wine_e2e_prefix ENVIRONMENT "VE_LUNA_E2E_WINEPREFIX=${_vl_e2e_prefix}")

# No MinGW runtime DLL, nor any other non-system one, is imported.
add_test(NAME win_imports_only_system_dlls
  COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/windows/check-imports.sh $<TARGET_FILE:ve-luna> $<TARGET_FILE:ve-luna-discover>)
set_tests_properties(win_imports_only_system_dlls PROPERTIES LABELS unit)
