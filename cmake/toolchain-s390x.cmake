# Cross build for big-endian 64-bit Linux (s390x), run under qemu-user:
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
# The one big-endian target in the CI; it checks that register bytes come out
# high byte first whatever the host's byte order.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(_triple s390x-linux-gnu)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the executables through qemu-user with the cross sysroot.
find_program(QUORVEX_QEMU_S390X qemu-s390x)
if(QUORVEX_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEX_QEMU_S390X} -L /usr/${_triple})
endif()
