# Whole-system tests of the views (tests/e2e/ui/test_*.py, label e2e), run like those of
# tests/e2e/, against this build tree's executable; and the render benchmark.
if(TARGET ve-luna)
  file(GLOB _vl_ui_e2e_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/ui/test_*.py)
  foreach(script ${_vl_ui_e2e_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_ui_${name} COMMAND /usr/bin/python3 ${script})
    set_tests_properties(e2e_ui_${name} PROPERTIES
      LABELS e2e
      TIMEOUT 300
      ENVIRONMENT "VE_LUNA_EXE=$<TARGET_FILE:ve-luna>;VE_LUNA_BUILD_DIR=${CMAKE_BINARY_DIR};VE_LUNA_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-output;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

# cmake --build <dir> --target bench_render: render timings in the application's window.
if(TARGET ve-luna)
  add_custom_target(bench_render
    COMMAND ${CMAKE_COMMAND} -E env VE_LUNA_EXE=$<TARGET_FILE:ve-luna> /usr/bin/python3 ${CMAKE_SOURCE_DIR}/bench/render/webkit.py
    DEPENDS ve-luna
    USES_TERMINAL
    COMMENT "Render timings of both views with 500 devices")
endif()

# The page builds with each stand-in host (the screenshot harness's and the render bench's).
if(VE_LUNA_UI AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME e2e_ui_stand_in_hosts COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/ui/harness/build_stand_ins.sh)
  set_tests_properties(e2e_ui_stand_in_hosts PROPERTIES LABELS e2e TIMEOUT 300)
endif()
