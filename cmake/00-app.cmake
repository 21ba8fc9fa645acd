# The application executable. Wiring grows as the host's parts land.
add_executable(ve-luna ${CMAKE_SOURCE_DIR}/host/main.cpp)
target_include_directories(ve-luna PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(ve-luna PRIVATE vl_gtk vl_platform vl_bridge vl_services vl_history vl_discovery vl_update vl_server vl_app vl_log)

# Start-up benchmark reference (bench/startup/run.sh): a bare web view window.
# It takes the application's engine settings one by one, to measure each.
add_executable(bench_startup_bare EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/startup/bare_webview.cpp
  ${CMAKE_SOURCE_DIR}/host/platform/gtk/EngineSettings.cpp)
target_include_directories(bench_startup_bare PRIVATE ${CMAKE_SOURCE_DIR}/host)
set_target_properties(bench_startup_bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_startup_bare PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
