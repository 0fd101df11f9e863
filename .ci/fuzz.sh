#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang-16 and runs each for a short
# fixed time from a copy of its seed corpus. Fails when a target crashes or a
# property does not hold; the input that broke it is kept and shown.
# Usage: .ci/fuzz.sh BUILD_DIR
set -euo pipefail
if [ "$#" -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
source .ci/jobs.sh
build=$1
seconds_each=15

# Debian's default clang 14 has no std::source_location with libstdc++ 12.
missing=()
command -v clang++-16 >/dev/null 2>&1 || missing+=(clang-16)
dpkg -s libfuzzer-16-dev >/dev/null 2>&1 || missing+=(libfuzzer-16-dev)
# The fuzzer and AddressSanitizer runtimes: clang-16 only recommends them.
dpkg -s libclang-rt-16-dev >/dev/null 2>&1 || missing+=(libclang-rt-16-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF
cmake --build "$build" -j "$JOBS" --target fuzzers

# The corpus grows while a target runs; it grows in a scratch copy, so the
# seeds in the repository stay as they are. A target runs on one processor:
# JOBS of them run at once.
scratch="$build/fuzz-run"
mkdir -p "$scratch"
run_target() {
  local target=$1 seeds=$2
  rm -rf "${scratch:?}/$target"
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/found"
  cp "$seeds"* "$scratch/$target/corpus/"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds_each" -timeout=5 \
    -print_final_stats=1 -artifact_prefix="$scratch/$target/found/" \
    "$scratch/$target/corpus" >"$scratch/$target/log" 2>&1
}
at_once=$JOBS
targets=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  targets+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  echo "== fuzz_$target for ${seconds_each}s"
  (if run_target "$target" "$seeds"; then echo 0; else echo $?; fi >"$scratch/$target.status") &
done
wait

failed=()
for target in "${targets[@]}"; do
  if [ "$(cat "$scratch/$target.status")" != 0 ]; then
    echo "== fuzz_$target failed"
    tail -n 40 "$scratch/$target/log"
    for input in "$scratch/$target/found/"*; do
      [ -e "$input" ] || continue
      echo "input that broke fuzz_$target: $input"
      od -A d -t x1 "$input" | head -n 20
    done
    failed+=("$target")
    continue
  fi
  echo "== fuzz_$target"
  grep -E '^stat::number_of_executed_units|^Done' "$scratch/$target/log" || true
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed"
