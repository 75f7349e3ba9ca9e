# 32-bit x86 Linux build on a 64-bit host with gcc-multilib/g++-multilib:
# pointers are 4 bytes, so the records take the 32-bit interface's exact
# offsets (checked at compile time in include/xwd_filter.h).
#
#   cmake -S . -B build-linux32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux32.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Only 32-bit libraries will do; the system's GoogleTest is 64-bit, so the
# tests build it from source (see tests/CMakeLists.txt).
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
