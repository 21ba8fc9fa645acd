# The web-process module of the GTK backend (host/platform/gtk/extension/): built as a
# loadable module without sanitizers, then embedded in vl_gtk, which writes it out for
# WebKit at start (platform/gtk/WebExtension.h).
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
# The origin check is the bridge's own, compiled in: one implementation decides which page gets file bytes.
add_library(veluna-web-extension MODULE ${CMAKE_SOURCE_DIR}/host/platform/gtk/extension/BytesExtension.cpp
  ${CMAKE_SOURCE_DIR}/host/bridge/Origin.cpp)
target_include_directories(veluna-web-extension PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(veluna-web-extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
set_target_properties(veluna-web-extension PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extension
  CXX_VISIBILITY_PRESET hidden)
if(VE_LUNA_SANITIZE)
  target_compile_options(veluna-web-extension PRIVATE -fno-sanitize=all)
  target_link_options(veluna-web-extension PRIVATE -fno-sanitize=all)
endif()

set(_vl_web_extension ${CMAKE_BINARY_DIR}/web-extension/libveluna-web-extension.so)
set(_vl_embed ${CMAKE_SOURCE_DIR}/host/platform/gtk/extension/Embed.cpp)
target_sources(vl_gtk PRIVATE ${_vl_embed})
set_source_files_properties(${_vl_embed} PROPERTIES
  COMPILE_DEFINITIONS "VE_LUNA_WEB_EXTENSION=\"${_vl_web_extension}\""
  OBJECT_DEPENDS ${_vl_web_extension})
add_dependencies(vl_gtk veluna-web-extension)
