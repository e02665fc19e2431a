# Cross-building for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); the libraries to link against are the arm64
# packages of the same Debian (dpkg --add-architecture arm64), e.g.
# libgtest-dev:arm64. The programs and tests run under qemu-user:
#   cmake --preset aarch64 && cmake --build --preset aarch64 && ctest --preset aarch64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TARVIK_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER ${TARVIK_CROSS_TRIPLE}-g++)
set(CMAKE_C_COMPILER ${TARVIK_CROSS_TRIPLE}-gcc)

# Headers and libraries of the target only; programs of the build machine
# (python3 for the generated-code check, the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARVIK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The C library of the target and its loader live under /usr/<triple>;
# ctest and the tests that start the programs go through this emulator.
# Without qemu-aarch64 (package qemu-user) the build still works, for
# programs to be run on an ARM machine, but the tests do not run here.
# The loader of that prefix must load its own C library: with arm64
# packages installed (libc6:arm64 comes with libbenchmark-dev:arm64) it
# would find another build of it in /lib/<triple> first, and the two
# together hang the first thread a program starts.
find_program(TARVIK_QEMU qemu-aarch64)
if(TARVIK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVIK_QEMU} -L /usr/${TARVIK_CROSS_TRIPLE}
      -E LD_LIBRARY_PATH=/usr/${TARVIK_CROSS_TRIPLE}/lib)
endif()
