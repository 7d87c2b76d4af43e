# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX threads flavour):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Tests run under wine through scripts/wine-run.
# -DTKTSRV_MINGW_ARCH=i686 makes a 32-bit build (g++-mingw-w64-i686-posix),
# for machines whose printer control or DAO are 32-bit only.
set(TKTSRV_MINGW_ARCH x86_64 CACHE STRING "x86_64 or i686")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TKTSRV_MINGW_ARCH})

set(TKTSRV_MINGW_PREFIX ${TKTSRV_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${TKTSRV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TKTSRV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TKTSRV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TKTSRV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows executables under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
