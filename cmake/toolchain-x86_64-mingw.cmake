# Cross build for 64-bit Windows with the x86_64 mingw-w64 compiler (posix
# threads variant, for std::mutex). Every program and DLL links the GCC
# runtime and winpthread statically, so each needs only itself and the
# system DLLs under Windows or Wine.
#
#   cmake -S . -B build-win64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XWD_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${XWD_MINGW_PREFIX}-gcc-posix ${XWD_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${XWD_MINGW_PREFIX}-g++-posix ${XWD_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${XWD_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${XWD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also takes winpthread from its static archive; the system DLLs
# still come through their import libraries.
set(XWD_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${XWD_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${XWD_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${XWD_STATIC_RUNTIME}")

# The system's GoogleTest is a Linux library; the tests build their own.
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)

# Tests run the programs under 64-bit Wine (Debian keeps its loader out of PATH).
find_program(XWD_WINE NAMES wine64 PATHS /usr/lib/wine)
if(XWD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XWD_WINE})
endif()
