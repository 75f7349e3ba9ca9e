# The fuzzers for 32-bit Linux: the project's 32-bit toolchain with clang,
# whose i386 runtimes carry libFuzzer, ASan and UBSan.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchain-linux32.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
