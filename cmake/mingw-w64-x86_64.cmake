# Cross-compile for 64-bit Windows with Debian's mingw-w64 toolchain and run
# the resulting .exe files (tests, test discovery) through Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# GoogleTest is looked up in <build>/googletest-prefix, where
# cmake/build-googletest.sh installs a cross-built copy.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# The -posix flavour: its libstdc++ has std::thread, std::mutex and friends;
# the -win32 one does not.
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Link the C++ runtime and winpthread in, so an .exe needs no DLL next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Append, never replace: a caller (or a wrapping toolchain) may have set roots
# already. The build folder's GoogleTest prefix is where find_package(GTest)
# finds the cross-built copy.
list(APPEND CMAKE_FIND_ROOT_PATH
  /usr/${mingw_triple}
  ${CMAKE_BINARY_DIR}/googletest-prefix)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the 64-bit loader as /usr/lib/wine/wine64, off PATH.
find_program(WINE64_EXECUTABLE NAMES wine64 wine
  PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(WINE64_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64_EXECUTABLE})
endif()
