# Device discovery: the querier's own dependencies, the command-line tool, the
# whole-system namespace tests, the benchmark and the fuzz targets.

target_link_libraries(vl_mdns PUBLIC vl_log)

# build/ve-luna-discover: the discovery service without a window, for field diagnosis.
add_executable(ve-luna-discover ${CMAKE_SOURCE_DIR}/tools/discover/main.cpp)
target_link_libraries(ve-luna-discover PRIVATE vl_discovery vl_mdns vl_bridge vl_app vl_log)

# Namespace tests: they need root (ip netns) or user namespaces, Node.js and the device
# simulator; each script tears its namespaces down itself.
set(discovery_e2e)
if(NOT CMAKE_CROSSCOMPILING)
  file(GLOB discovery_e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/discovery/test_*.py)
endif()
foreach(script ${discovery_e2e})
  get_filename_component(stem ${script} NAME_WE)
  add_test(NAME e2e_discovery_${stem} COMMAND /usr/bin/python3 ${script} $<TARGET_FILE:ve-luna-discover>)
  set_tests_properties(e2e_discovery_${stem} PROPERTIES LABELS e2e TIMEOUT 180 RESOURCE_LOCK netns_discovery)
endforeach()

# Fuzz targets: one executable per tests/fuzz/*.cpp, linked to the vl_* libraries named
# on its "// fuzz-links:" line. scripts/fuzz.sh configures a clang tree with this on.
if(VE_LUNA_FUZZ)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
  set(fuzz_targets "")
  foreach(src ${fuzz_sources})
    get_filename_component(stem ${src} NAME_WE)
    file(STRINGS ${src} links_line REGEX "^// fuzz-links:" LIMIT_COUNT 1)
    string(REGEX REPLACE "^// fuzz-links:[ ]*" "" links "${links_line}")
    separate_arguments(links)
    add_executable(${stem} ${src})
    set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_include_directories(${stem} PRIVATE ${CMAKE_SOURCE_DIR}/host)
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${stem} PRIVATE ${links})
    list(APPEND fuzz_targets ${stem})
  endforeach()
  add_custom_target(fuzz_all DEPENDS ${fuzz_targets})
endif()

# build/bench/querier_bench: the querier's cost per instance of a site-scale burst
# (bench/discovery/querier_bench.cpp; not part of the tests).
if(NOT WIN32)
  add_executable(querier_bench ${CMAKE_SOURCE_DIR}/bench/discovery/querier_bench.cpp)
  set_target_properties(querier_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(querier_bench PRIVATE vl_mdns)
endif()
