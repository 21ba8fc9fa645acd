# Device simulator and network-namespace helpers (tools/devsim, tools/netns): their own
# tests. The loopback tests of the simulator run with the unit tests; the ones on
# namespaced networks (root, or user namespaces) run with the whole-system tests.
find_program(VE_LUNA_NODE node)
find_program(VE_LUNA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)

if(VE_LUNA_NODE)
  add_test(NAME devsim_device_side
    COMMAND ${VE_LUNA_NODE} --test ${CMAKE_SOURCE_DIR}/tests/devsim/
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(devsim_device_side PROPERTIES LABELS "unit;devsim" TIMEOUT 120)
endif()

if(VE_LUNA_NODE AND VE_LUNA_PYTHON3)
  add_test(NAME devsim_namespaces
    COMMAND ${VE_LUNA_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/devsim/test_netns_devsim.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(devsim_namespaces PROPERTIES LABELS "e2e;devsim" TIMEOUT 240)
endif()

if(VE_LUNA_NODE AND VE_LUNA_PYTHON3)
  add_test(NAME devsim_records_scenarios
    COMMAND ${VE_LUNA_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/devsim/test_records_scenarios.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(devsim_records_scenarios PROPERTIES LABELS "unit;devsim" TIMEOUT 60)
endif()
