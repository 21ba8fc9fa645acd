# The Linux package's own build pieces (scripts/package.sh assembles the .deb).
find_package(ZLIB REQUIRED)
# The icon at the desktop theme's sizes, from the same drawing as the window's.
add_executable(ve-luna-icon EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/icon/icon_png.cpp)
set_target_properties(ve-luna-icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(ve-luna-icon PRIVATE vl_app ZLIB::ZLIB)
