# What both Windows toolchain files share, included by each after it set
# CMAKE_SYSTEM_PROCESSOR, XWD_MINGW_PREFIX (the compiler's triplet) and
# XWD_WINE_NAMES (the Wine loader that runs its programs). The posix
# threads variant of the compiler, for std::mutex. Every program and DLL
# links the GCC runtime and winpthread statically, so each needs only
# itself and the system DLLs under Windows or Wine.
set(CMAKE_SYSTEM_NAME Windows)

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

# Tests run the programs under Wine (Debian keeps the 64-bit loader,
# wine64, out of PATH).
find_program(XWD_WINE NAMES ${XWD_WINE_NAMES} PATHS /usr/lib/wine)
if(XWD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XWD_WINE})
endif()
