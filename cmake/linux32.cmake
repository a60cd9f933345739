# i386 build on an x86-64 machine: stdcall entry points and 32-bit pointers.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/linux32-common.cmake)
