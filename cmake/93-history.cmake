# The update history: its whole-system tests (tests/e2e/history/test_*.py, label e2e): a fleet
# in network namespaces of its own, the application restarted on the same configuration
# folder, against this build tree's executable.
if(TARGET ve-luna)
  file(GLOB _vl_history_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/history/test_*.py)
  foreach(script ${_vl_history_tests})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_history_${name} COMMAND /usr/bin/python3 ${script})
    set_tests_properties(e2e_history_${name} PROPERTIES LABELS e2e TIMEOUT 300
      ENVIRONMENT "VE_LUNA_EXE=$<TARGET_FILE:ve-luna>;VE_LUNA_BUILD_DIR=${CMAKE_BINARY_DIR};VE_LUNA_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-output;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

# The history's reads at its largest: bench/history/ (not part of the tests).
if(NOT WIN32 AND EXISTS ${CMAKE_SOURCE_DIR}/bench/history/bench_history.cpp)
  add_executable(bench_history ${CMAKE_SOURCE_DIR}/bench/history/bench_history.cpp)
  set_target_properties(bench_history PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_history PRIVATE vl_history)
endif()
