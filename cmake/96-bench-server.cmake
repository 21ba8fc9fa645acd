# The asset server's idle close, as a figure: bench/server/ (not part of the tests).
if(NOT WIN32)
  add_executable(bench_idle_close ${CMAKE_SOURCE_DIR}/bench/server/bench_idle_close.cpp)
  set_target_properties(bench_idle_close PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(bench_idle_close PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(bench_idle_close PRIVATE vl_server vl_app)
endif()
