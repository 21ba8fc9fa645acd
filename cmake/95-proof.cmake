# Whole-system proof (label e2e): the site-sized fleet through the real window
# (tests/e2e/site/) and the fault and hostile-input tests (tests/e2e/faults/), against this
# build tree's executable. The full 250-device site takes about a minute here, so it is
# the one `make test` runs; `tests/e2e/site/test_site.py site60` is the quick form.
if(TARGET ve-luna)
  set(_vl_proof_env "VE_LUNA_EXE=$<TARGET_FILE:ve-luna>;VE_LUNA_BUILD_DIR=${CMAKE_BINARY_DIR};VE_LUNA_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-output;PYTHONDONTWRITEBYTECODE=1")
  add_test(NAME e2e_site COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/site/test_site.py site)
  set_tests_properties(e2e_site PROPERTIES LABELS e2e TIMEOUT 900 ENVIRONMENT "${_vl_proof_env}")

  file(GLOB _vl_fault_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/faults/test_*.py)
  foreach(script ${_vl_fault_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_faults_${name} COMMAND /usr/bin/python3 ${script})
    set_tests_properties(e2e_faults_${name} PROPERTIES LABELS e2e TIMEOUT 300
      ENVIRONMENT "${_vl_proof_env};VE_LUNA_DISCOVER=$<$<TARGET_EXISTS:ve-luna-discover>:$<TARGET_FILE:ve-luna-discover>>")
  endforeach()
endif()
