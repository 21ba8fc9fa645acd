# The embedded page, and resources/ beside the executables.
#
# The page build's output is compressed file by file into a generated C++ table
# (library vl_bundle); with VE_LUNA_UI=OFF a one-file placeholder page takes its place,
# so a C++-only build needs no npm.

add_executable(ve-luna-bundle-gen ${CMAKE_SOURCE_DIR}/tools/bundle/bundle_gen.cpp)
target_link_libraries(ve-luna-bundle-gen PRIVATE PkgConfig::BROTLI)
set_target_properties(ve-luna-bundle-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(_vl_bundle_cpp ${CMAKE_BINARY_DIR}/generated/bundle_data.cpp)

if(VE_LUNA_UI)
  find_program(VE_LUNA_NPM npm REQUIRED)
  set(_vl_ui_out ${CMAKE_BINARY_DIR}/ui-dist)
  # Every source of the page, but not node_modules (npm ci owns it; the lock file stands for it).
  file(GLOB _vl_ui_top CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/ui/*)
  set(_vl_ui_sources)
  foreach(entry ${_vl_ui_top})
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry})
      if(NOT name STREQUAL "node_modules")
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${entry}/*)
        list(APPEND _vl_ui_sources ${found})
      endif()
    else()
      list(APPEND _vl_ui_sources ${entry})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
    COMMAND ${CMAKE_COMMAND} -E env VE_LUNA_UI_OUT=${_vl_ui_out} ${VE_LUNA_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${_vl_ui_sources}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(_vl_bundle_input ${_vl_ui_out})
  set(_vl_bundle_depends ${CMAKE_BINARY_DIR}/ui-dist.stamp)
else()
  set(_vl_bundle_input ${CMAKE_SOURCE_DIR}/tools/bundle/placeholder)
  file(GLOB_RECURSE _vl_bundle_depends CONFIGURE_DEPENDS ${_vl_bundle_input}/*)
endif()

add_custom_command(
  OUTPUT ${_vl_bundle_cpp}
  COMMAND ve-luna-bundle-gen ${_vl_bundle_input} ${_vl_bundle_cpp}
  DEPENDS ve-luna-bundle-gen ${_vl_bundle_depends}
  COMMENT "Compressing the page into the embedded bundle"
  VERBATIM)

add_library(vl_bundle STATIC ${_vl_bundle_cpp})
target_include_directories(vl_bundle PUBLIC ${CMAKE_SOURCE_DIR}/host)

# resources/ (firmware files) beside the executables, refreshed on every build.
add_custom_target(ve-luna-resources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR}/resources
  COMMENT "Copying resources/ beside the executables"
  VERBATIM)

if(TARGET ve-luna)
  target_link_libraries(ve-luna PRIVATE vl_bundle)
  add_dependencies(ve-luna ve-luna-resources)
endif()
