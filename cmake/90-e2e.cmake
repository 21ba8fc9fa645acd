# Whole-system tests: tests/e2e/test_*.py, each run with Debian's Python against the real
# executable of this build tree (label e2e). Every test starts its own Xvfb display and
# temporary HOME (tests/e2e/lib/), so they do not share a screen.
if(TARGET ve-luna)
  file(GLOB _vl_e2e_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
  foreach(script ${_vl_e2e_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_${name} COMMAND /usr/bin/python3 ${script})
    set_tests_properties(e2e_${name} PROPERTIES
      LABELS e2e
      TIMEOUT 300
      ENVIRONMENT "VE_LUNA_EXE=$<TARGET_FILE:ve-luna>;VE_LUNA_BUILD_DIR=${CMAKE_BINARY_DIR};VE_LUNA_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-output;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

# The GTK window and dialog tests of test_gtk need a display: here they get one.
if(TARGET test_gtk)
  add_test(NAME e2e_gtk_window COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp"
           $<TARGET_FILE:test_gtk> --gtest_filter=WindowOnDisplay.*)
  set_tests_properties(e2e_gtk_window PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "NO_AT_BRIDGE=1;GDK_BACKEND=x11")
endif()
