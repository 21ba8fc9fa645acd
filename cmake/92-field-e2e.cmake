# Whole-system tests of discovery in the field (label e2e): devices on another subnet added
# by address and devices seen on two interfaces, in network namespaces of their own
# (tests/e2e/field/), against this build tree's executable.
if(TARGET ve-luna)
  file(GLOB _vl_field_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/field/test_*.py)
  foreach(script ${_vl_field_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_field_${name} COMMAND /usr/bin/python3 ${script})
    set_tests_properties(e2e_field_${name} PROPERTIES LABELS e2e TIMEOUT 300
      ENVIRONMENT "VE_LUNA_EXE=$<TARGET_FILE:ve-luna>;VE_LUNA_BUILD_DIR=${CMAKE_BINARY_DIR};VE_LUNA_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-output;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
