# Linux: the libraries come from Debian's -dev packages (scripts/setup.sh).
set(VE_LUNA_OS posix)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# What the host's modules link, under names both platforms define.
add_library(vl_dep_brotlidec INTERFACE)
target_link_libraries(vl_dep_brotlidec INTERFACE PkgConfig::BROTLI)
add_library(vl_dep_sodium INTERFACE)
target_link_libraries(vl_dep_sodium INTERFACE PkgConfig::SODIUM)
# libcurl's headers, not the library: it is opened when first used (CurlOnDemand.cpp).
add_library(vl_dep_http STATIC ${CMAKE_SOURCE_DIR}/host/platform/posix/CurlOnDemand.cpp)
target_include_directories(vl_dep_http PUBLIC ${CURL_INCLUDE_DIRS})
target_compile_options(vl_dep_http PUBLIC ${CURL_CFLAGS_OTHER})
target_link_libraries(vl_dep_http PUBLIC ${CMAKE_DL_LIBS})
# Not exported from the executable: libcurl's calls to its own functions must not land in these.
target_link_options(vl_dep_http INTERFACE -Wl,--exclude-libs,libvl_dep_http.a)
add_library(vl_dep_net INTERFACE)
