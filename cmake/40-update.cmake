# Self-update settings and the upload benchmark.
#
# The release servers' addresses, the application's id on them and the update signing
# key are build settings, so a release build can point elsewhere or rotate the key
# without touching the sources. Only the public key is ever configured here; the
# release process keeps the matching secret key.
set(VE_LUNA_UPDATE_BASE_URL "https://releases.ve-luna.invalid"
    CACHE STRING "Base URL of the release server (HTTPS)")
set(VE_LUNA_UPDATE_PRERELEASE_BASE_URL "https://prerelease.ve-luna.invalid"
    CACHE STRING "Base URL of the pre-release server (HTTPS), chosen by ZPR_UPDATE_CHANNEL")
set(VE_LUNA_UPDATE_APP_GUID "F252F8EA-9A4C-4E58-9BB7-0184EA326F0C"
    CACHE STRING "The application's GUID on the release server (upper-case 8-4-4-4-12)")
set(VE_LUNA_UPDATE_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEQ2QTBFNTg1RjQ2RUJENApSV1RVNjBaZldBNXFUVkVvZlNwaWV4R0szTWpmWk5hQmFpeUlDQjl6Ny8xV3RvY2pPblNBWUt6Uwo="
    CACHE STRING "Update signing public key: Base64 of a minisign public-key file")

# CMake's regular expressions have no counted repetition.
string(REPEAT "[0-9A-F]" 4 _vl_h4)
if(NOT VE_LUNA_UPDATE_APP_GUID MATCHES "^${_vl_h4}${_vl_h4}-${_vl_h4}-${_vl_h4}-${_vl_h4}-${_vl_h4}${_vl_h4}${_vl_h4}$")
  message(FATAL_ERROR "VE_LUNA_UPDATE_APP_GUID must be 36 upper-case hex characters, 8-4-4-4-12")
endif()
foreach(url VE_LUNA_UPDATE_BASE_URL VE_LUNA_UPDATE_PRERELEASE_BASE_URL)
  if(NOT ${url} MATCHES "^https://")
    message(FATAL_ERROR "${url} must be an HTTPS address")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/update/MinisignPublicKey.cmake)
ve_luna_require_minisign_public_key(VE_LUNA_UPDATE_PUBLIC_KEY)

# The release server's {{target}} and {{arch}}: the platform and processor built for.
if(WIN32)
  set(_vl_update_target windows)
else()
  set(_vl_update_target linux)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _vl_update_arch)
if(_vl_update_arch MATCHES "^(amd64|x64|x86_64)$")
  set(_vl_update_arch x86_64)
elseif(_vl_update_arch MATCHES "^(arm64|aarch64)$")
  set(_vl_update_arch aarch64)
endif()

set_property(SOURCE ${CMAKE_SOURCE_DIR}/host/update/UpdateSettings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  VE_LUNA_UPDATE_TARGET="${_vl_update_target}" VE_LUNA_UPDATE_ARCH="${_vl_update_arch}"
  VE_LUNA_UPDATE_BASE_URL="${VE_LUNA_UPDATE_BASE_URL}"
  VE_LUNA_UPDATE_PRERELEASE_BASE_URL="${VE_LUNA_UPDATE_PRERELEASE_BASE_URL}"
  VE_LUNA_UPDATE_APP_GUID="${VE_LUNA_UPDATE_APP_GUID}"
  VE_LUNA_UPDATE_PUBLIC_KEY="${VE_LUNA_UPDATE_PUBLIC_KEY}")

# ZIP packages are inflated with zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(vl_update PUBLIC ZLIB::ZLIB)

if(TARGET test_update)
  # The key test configures the project again, in a folder of its own.
  target_compile_definitions(test_update PRIVATE VE_LUNA_PYTHON="/usr/bin/python3"
    VE_LUNA_CMAKE="${CMAKE_COMMAND}" VE_LUNA_CMAKE_GENERATOR="${CMAKE_GENERATOR}")
endif()

# Upload benchmark: bench/upload/ (not part of the tests).
if(NOT WIN32 AND EXISTS ${CMAKE_SOURCE_DIR}/bench/upload/bench_upload.cpp)
  add_executable(bench_upload ${CMAKE_SOURCE_DIR}/bench/upload/bench_upload.cpp)
  set_target_properties(bench_upload PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_upload PRIVATE vl_services)
endif()

# Self-update download benchmark: bench/update/ (not part of the tests). It runs the
# tests' release server, so it shares their support header.
if(NOT WIN32 AND EXISTS ${CMAKE_SOURCE_DIR}/bench/update/bench_update_download.cpp)
  add_executable(bench_update_download ${CMAKE_SOURCE_DIR}/bench/update/bench_update_download.cpp)
  set_target_properties(bench_update_download PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(bench_update_download PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(bench_update_download PRIVATE vl_update)
  target_compile_definitions(bench_update_download PRIVATE VE_LUNA_PYTHON="/usr/bin/python3"
    VE_LUNA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The real update dialog on a display (label e2e, under Xvfb); a screenshot lands in
# <build>/e2e-output/update-dialog.png.
if(TARGET vl_gtk AND EXISTS ${CMAKE_SOURCE_DIR}/tests/host/update/display/UpdateDialogOnDisplay.cpp)
  add_executable(test_update_dialog ${CMAKE_SOURCE_DIR}/tests/host/update/display/UpdateDialogOnDisplay.cpp)
  set_target_properties(test_update_dialog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(test_update_dialog PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(test_update_dialog PRIVATE vl_update vl_gtk GTest::gtest_main)
  target_compile_definitions(test_update_dialog PRIVATE VE_LUNA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VE_LUNA_BINARY_DIR="${CMAKE_BINARY_DIR}" VE_LUNA_PYTHON="/usr/bin/python3")
  add_test(NAME e2e_update_dialog COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp"
           $<TARGET_FILE:test_update_dialog>)
  set_tests_properties(e2e_update_dialog PROPERTIES LABELS e2e TIMEOUT 120
    ENVIRONMENT "NO_AT_BRIDGE=1;GDK_BACKEND=x11;VE_LUNA_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-output")
endif()
