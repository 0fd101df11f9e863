# Cross-compile for Linux on another processor with Debian's cross
# toolchain (g++-<triple>, whose C library is in /usr/<triple>), and run the
# resulting programs (tests, test discovery) under qemu-user. Included by the
# toolchain files of each target, which set cross_triple and
# CMAKE_SYSTEM_PROCESSOR first:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# GoogleTest is looked up in <build>/googletest-prefix, where
# cmake/build-googletest.sh installs a cross-built copy.

set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
set(cross_sysroot /usr/${cross_triple})

# Append, never replace: a caller may have set roots already.
list(APPEND CMAKE_FIND_ROOT_PATH ${cross_sysroot} ${CMAKE_BINARY_DIR}/googletest-prefix)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs' own loader and libraries are the sysroot's (-L). A whole path:
# the tests start the tools through it too (tests/support/posix/pty_session.cpp).
find_program(QEMU_USER_EXECUTABLE NAMES qemu-${cross_qemu_name} NO_CMAKE_FIND_ROOT_PATH)
if(QEMU_USER_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER_EXECUTABLE} -L ${cross_sysroot})
endif()
