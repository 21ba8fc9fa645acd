# The application executable. Wiring grows as the host's parts land.
add_executable(ve-luna ${CMAKE_SOURCE_DIR}/host/main.cpp)
target_include_directories(ve-luna PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(ve-luna PRIVATE vl_gtk vl_platform vl_bridge vl_services vl_discovery vl_update vl_server vl_app vl_log)
