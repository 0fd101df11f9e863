#!/usr/bin/env bash
# ARM CI: cross-build for arm64 and armhf with Debian's cross compilers, run
# the tests under qemu-user, make each .deb and check it with lintian, and
# check in each build's machine code that the entry writer's fence is a
# barrier. The two targets go side by side, each in BUILD_DIR/<arch>, its
# output in BUILD_DIR/<arch>.log; the time of each phase is printed.
#   .ci/arm.sh BUILD_DIR [SOURCE_DIR]
# SOURCE_DIR defaults to the project.
# Works as root with no terminal and no standard input.
#
# Skipped under qemu-user, by the tests themselves (GTEST_SKIP, with the
# reason): the strace sweeps (strace would trace qemu: no ptrace of the
# emulated program's own calls), the child of fork that starts a thread
# in WriteBackStarter.AChildOfForkStartsItsOwnAndEnds (qemu 7.2 aborts), and
# the watch's test of the kernel's queue at scale (StampwelWatchLargeHost:
# the host kernel's queue, 90 s emulated; the native run has it).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="$repo"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SOURCE_DIR]" >&2
  exit 2
fi
build_dir="$(realpath -m "$1")"
[ $# -eq 2 ] && source_dir="$(realpath "$2")"
jobs="${JOBS:-$(nproc)}"
# Two builds at once: each compiles with half the processors. Their tests
# wait on the emulator and on each other's processes, so ctest runs more.
build_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
export CI="${CI:-true}"

started=$SECONDS
source "$repo/.ci/phases.sh"

phase "install"
missing=()
# The cross compilers bring their C libraries and binutils (objdump, readelf);
# acl and attr give test files access lists and attributes; dpkg-dev names
# the target's architecture for the .deb.
for package in cmake make g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest \
               lintian dpkg-dev acl attr; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# One target from GoogleTest to its checked .deb; each step's output goes to
# the target's log, its time to the standard output.
#   build_target ARCH TRIPLE [COMPILE_FLAGS]
build_target() {
  local arch=$1 triple=$2 flags=${3:-}
  local dir="$build_dir/$arch" log="$build_dir/$arch.log"
  local toolchain="$repo/cmake/$triple.cmake"
  : >"$log"
  step() {  # step NAME COMMAND...
    local name=$1 at=$SECONDS
    shift
    echo "== $arch: $name" >>"$log"
    if ! "$@" >>"$log" 2>&1 </dev/null; then
      echo "-- $arch: $name failed after $((SECONDS - at)) s"
      return 1
    fi
    echo "-- $arch: $name: $((SECONDS - at)) s"
  }
  # GoogleTest with the flags the project gives the target's code (32-bit:
  # 64-bit offsets and time, as the top CMakeLists sets them).
  step googletest "$repo/cmake/build-googletest.sh" "$dir" "$build_jobs" "$toolchain" \
    -DBUILD_GMOCK=OFF ${flags:+"-DCMAKE_CXX_FLAGS=$flags"} || return 1
  # Release: the package is made from this build, as a distribution builds
  # it; the test programs' own code is built unoptimised all the same.
  step configure cmake -S "$source_dir" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON || return 1
  step build cmake --build "$dir" -j "$build_jobs" || return 1
  step "ctest under qemu-user" ctest --test-dir "$dir" --output-on-failure -j "$jobs" || return 1
  step "the store's fence in the machine code" \
    "$repo/tools/check_store_fence.sh" "$triple-objdump" "$dir/date_refresher/stampwel" || return 1
  rm -f "$dir"/hosttools_*.deb
  step package bash -c "cd '$dir' && cpack -G DEB" || return 1
  local debs=("$dir"/hosttools_*_"$arch".deb)
  [ -f "${debs[0]}" ] || { echo "-- $arch: no hosttools_*_$arch.deb" >&2; return 1; }
  step "lintian" check_deb "${debs[0]}" "$arch" || return 1
}

# The package is for the target, depends on the target's own packages, and
# lintian finds neither an error nor a warning (pedantic and informational
# tags are shown).
check_deb() {
  local deb=$1 arch=$2
  dpkg-deb --field "$deb" Package Version Architecture Depends
  dpkg-deb --contents "$deb"
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] ||
    { echo "$deb: not for $arch" >&2; return 1; }
  if dpkg-deb --field "$deb" Depends | grep -E ':[a-z0-9]+|-cross'; then
    echo "$deb: Depends names the build machine's cross packages" >&2
    return 1
  fi
  lintian --pedantic --display-info --fail-on error,warning "$deb"
}

phase "arm64 and armhf side by side: googletest, build, tests under qemu-user, fence, .deb"
mkdir -p "$build_dir"
build_target arm64 aarch64-linux-gnu &
arm64=$!
build_target armhf arm-linux-gnueabihf "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64" &
armhf=$!
failed=()
wait "$arm64" || failed+=(arm64)
wait "$armhf" || failed+=(armhf)
for arch in arm64 armhf; do
  log="$build_dir/$arch.log"
  echo "== $arch: skipped tests, lintian, the fence"
  awk '/tests did not run:/ { list = 1; print; next } list && /^\t/ { print; next } { list = 0 }' "$log"
  awk '/^== / { lintian = $0 == "== '"$arch"': lintian" } lintian && /^[A-Z]: /' "$log"
  grep -E $'between the store and the read-back:|\t(dmb|dsb)\t' "$log" || true
done
for arch in "${failed[@]}"; do
  echo "== $arch failed; the end of $build_dir/$arch.log:"
  tail -n 150 "$build_dir/$arch.log"
done
[ "${#failed[@]}" -eq 0 ] || exit 1

phase ""
echo "-- whole script: $((SECONDS - started)) s"
