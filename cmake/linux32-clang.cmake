# i386 build with clang on an x86-64 machine, for the 32-bit fuzz targets: 32-bit pointers
# and stdcall entry points under libFuzzer and the sanitizers.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/linux32-common.cmake)
