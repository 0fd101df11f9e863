# 64-bit ARM Linux (Debian's arm64), with g++-aarch64-linux-gnu; see
# linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triple aarch64-linux-gnu)
set(cross_qemu_name aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
