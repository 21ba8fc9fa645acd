# Windows (cross-built with cmake/toolchains/mingw-w64-x86_64.cmake): the system's own
# WinHTTP, Debian's mingw zlib, and libsodium and the Brotli decoder built
# from Debian's source packages by scripts/setup-windows.sh into VE_LUNA_WIN_DEPS.
set(VE_LUNA_OS win)
enable_language(RC)  # the executable's icon and version resource
set(VE_LUNA_WIN_DEPS ${CMAKE_SOURCE_DIR}/build-windows/deps CACHE PATH "libsodium and Brotli built for Windows")

# nlohmann/json is header-only: Debian's headers, alone, so no other Linux header leaks in.
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third-party/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third-party/include)

# Debian's mingw zlib, the static archive (never zlib1.dll's import library).
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "zlib for Windows, static" FORCE)

# GoogleTest from the source Debian ships in libgtest-dev, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third-party/googletest EXCLUDE_FROM_ALL SYSTEM)

foreach(lib brotli sodium)
  if(NOT EXISTS ${VE_LUNA_WIN_DEPS}/${lib}/lib)
    message(FATAL_ERROR "${VE_LUNA_WIN_DEPS}/${lib} is missing: run scripts/setup-windows.sh")
  endif()
endforeach()
add_library(vl_dep_brotlidec STATIC IMPORTED)
set_target_properties(vl_dep_brotlidec PROPERTIES IMPORTED_LOCATION ${VE_LUNA_WIN_DEPS}/brotli/lib/libbrotlidec.a
  INTERFACE_INCLUDE_DIRECTORIES ${VE_LUNA_WIN_DEPS}/brotli/include)
# The encoder only for the tests' bundles (the page is compressed at build time, natively).
add_library(vl_dep_brotlienc STATIC IMPORTED)
set_target_properties(vl_dep_brotlienc PROPERTIES IMPORTED_LOCATION ${VE_LUNA_WIN_DEPS}/brotli/lib/libbrotlienc.a
  INTERFACE_INCLUDE_DIRECTORIES ${VE_LUNA_WIN_DEPS}/brotli/include INTERFACE_LINK_LIBRARIES vl_dep_brotlidec)
add_library(vl_dep_sodium STATIC IMPORTED)
set_target_properties(vl_dep_sodium PROPERTIES IMPORTED_LOCATION ${VE_LUNA_WIN_DEPS}/sodium/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${VE_LUNA_WIN_DEPS}/sodium/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
add_library(vl_dep_http INTERFACE)
target_link_libraries(vl_dep_http INTERFACE winhttp)
add_library(vl_dep_net INTERFACE)
target_link_libraries(vl_dep_net INTERFACE ws2_32 iphlpapi)

# The page bundle comes from a Linux build tree (its generator runs natively): `make windows`.
if(NOT VE_LUNA_BUNDLE_CPP)
  message(FATAL_ERROR "VE_LUNA_BUNDLE_CPP must name the Linux build's generated/bundle_data.cpp (make windows passes it)")
endif()

# GCC 12's std::string inlines trip a false -Wrestrict at -O2 (GCC bug 105329).
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
