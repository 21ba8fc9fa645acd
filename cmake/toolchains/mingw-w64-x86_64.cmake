# Cross build for Windows x86-64 with Debian's mingw-w64 (posix thread model, so the
# C++ standard library has std::thread and std::mutex). Everything is linked
# statically: the executables need no MinGW runtime DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vl_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vl_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vl_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vl_triple}-windres)
set(CMAKE_AR ${_vl_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_vl_triple}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_vl_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only, never an import library of a DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")  # release executables without symbols
# Windows 10 and later: the APIs used (if_nametoindex, NotifyIpInterfaceChange, WSAPoll) need at least Vista.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# ctest runs the test executables through Wine (scripts/wine-run.sh sets up the prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)
