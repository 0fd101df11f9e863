# 32-bit ARM Linux with hardware floating point (Debian's armhf), with
# g++-arm-linux-gnueabihf; see linux-cross.cmake. The top CMakeLists gives
# 32-bit Linux builds 64-bit file offsets and time.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(cross_triple arm-linux-gnueabihf)
set(cross_qemu_name arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
