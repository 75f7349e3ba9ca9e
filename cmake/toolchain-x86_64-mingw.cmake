# Cross build for 64-bit Windows with the x86_64 mingw-w64 compiler, whose
# programs run under 64-bit Wine; the rest is toolchain-mingw-common.cmake.
#
#   cmake -S . -B build-win64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(XWD_MINGW_PREFIX x86_64-w64-mingw32)
set(XWD_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
