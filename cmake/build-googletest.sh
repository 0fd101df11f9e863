#!/usr/bin/env bash
# Cross-build Debian's GoogleTest sources (package googletest, in
# /usr/src/googletest) with a toolchain file (the mingw-w64 one unless
# given) and install them into BUILD_DIR/googletest-prefix, where the
# toolchain files look for them. Extra arguments go to GoogleTest's
# configure (compile flags the project's build uses too). Does nothing when
# that prefix is already installed.
#   cmake/build-googletest.sh BUILD_DIR [JOBS [TOOLCHAIN_FILE [CMAKE_ARG...]]]
set -euo pipefail
build_dir="$(realpath -m "$1")"
jobs="${2:-2}"
toolchain="${3:-$(cd "$(dirname "$0")" && pwd)/mingw-w64-x86_64.cmake}"
shift $(($# < 3 ? $# : 3))
prefix="$build_dir/googletest-prefix"
work="$build_dir/googletest-build"

if [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  exit 0
fi
cmake -S /usr/src/googletest -B "$work" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_GMOCK=ON \
  -Dgtest_disable_pthreads=OFF \
  "$@" \
  >/dev/null
cmake --build "$work" -j "$jobs" >/dev/null
cmake --install "$work" >/dev/null
rm -rf "$work"
