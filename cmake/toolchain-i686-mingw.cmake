# Cross build for 32-bit Windows with the i686 mingw-w64 compiler; the rest
# is toolchain-mingw-common.cmake.
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(XWD_MINGW_PREFIX i686-w64-mingw32)
set(XWD_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
