#!/usr/bin/env bash
# Windows CI: cross-build with mingw-w64, run the tests under Wine, headless,
# and make the zip, checking that it unpacks into one folder with its texts in
# ASCII and CR LF.
#   .ci/windows.sh BUILD_DIR [SOURCE_DIR]
# SOURCE_DIR defaults to the project; JOBS, as .ci/jobs.sh gives it, sets
# how many compilers and tests run at once.
# Works as root with no terminal and no standard input.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="$repo"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SOURCE_DIR]" >&2
  exit 2
fi
build_dir="$(realpath -m "$1")"
[ $# -eq 2 ] && source_dir="$(realpath "$2")"
source "$repo/.ci/jobs.sh"
jobs=$JOBS
export CI="${CI:-true}"

started=$SECONDS
source "$repo/.ci/phases.sh"

phase "install"
missing=()
# groff renders the manual pages as the zip's text files.
for package in g++-mingw-w64-x86-64-posix wine64 googletest groff-base; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
command -v python3 >/dev/null 2>&1 || missing+=(python3)  # reads ctest's log
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# Wine, with its own prefix inside the build folder and no display.
export PATH="/usr/lib/wine:$PATH"
export WINEDEBUG=-all
export WINEPREFIX="$build_dir/wine-prefix"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko install prompts
mkdir -p "$WINEPREFIX"  # wineserver refuses to start without it
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

phase "wine prefix"
# A persistent server, and the prefix's services, started up front with their
# output detached: otherwise the first test starts them, they inherit ctest's
# output pipe, and ctest waits on it for seconds per test.
start_wine() {
  wineserver -p </dev/null >/dev/null 2>&1
  wine64 wineboot "$@" </dev/null >/dev/null 2>&1
}
start_wine -i
wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f \
  </dev/null >/dev/null 2>&1
# The desktop process reads the graphics driver when it starts; until it is
# restarted, a new console waits 5-10 s for a window that never comes, or fails.
stop_wine
wineserver -w
start_wine

phase "googletest"
"$repo/cmake/build-googletest.sh" "$build_dir" "$jobs"

phase "configure and build"
cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DWARNINGS_AS_ERRORS=ON </dev/null
cmake --build "$build_dir" -j "$jobs" </dev/null

phase "ctest under wine"
if ! ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" </dev/null; then
  # Wine has been seen to end a test program before its main() ran: failed
  # in 0.00 s without a line. Such tests alone are run once more; a test
  # that printed anything and failed fails the run.
  unstarted=$(python3 "$repo/.ci/unstarted_tests.py" "$build_dir/Testing/Temporary/LastTest.log")
  echo "== these failed before they printed a line, and are run once more:"
  echo "$unstarted" | sed 's/^/  /'
  ctest --test-dir "$build_dir" --rerun-failed --output-on-failure </dev/null
fi

phase "zip"
rm -f "$build_dir"/hosttools-*-windows.zip
(cd "$build_dir" && cpack -G ZIP </dev/null >/dev/null)
zips=("$build_dir"/hosttools-*-windows.zip)
[ "${#zips[@]}" -eq 1 ] && [ -f "${zips[0]}" ] || { echo "no zip, or more than one" >&2; exit 1; }
zip="${zips[0]}"
top="$(basename "$zip" .zip)"
echo "$(basename "$zip"):"
cmake -E tar tf "$zip" | sed 's/^/  /'
if cmake -E tar tf "$zip" | grep -v "^$top/"; then
  echo "the entries above are outside the zip's folder $top/" >&2
  exit 1
fi
unpacked="$build_dir/zip-check"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
for name in redrivo.exe stampwel.exe README.txt LICENSE.txt redrivo.txt stampwel.txt; do
  [ -f "$unpacked/$top/$name" ] || { echo "$top/$name is missing from the zip" >&2; exit 1; }
done
for name in README.txt LICENSE.txt redrivo.txt stampwel.txt; do
  text="$unpacked/$top/$name"
  # Plain ASCII (tab, CR and the printable characters), every line ending in CR LF.
  if LC_ALL=C grep -naP '[^\t\r\x20-\x7e]' "$text" | head -3 | grep .; then
    echo "$top/$name: not plain ASCII (lines above)" >&2
    exit 1
  fi
  if [ "$(LC_ALL=C grep -c $'\r$' "$text")" -ne "$(wc -l <"$text")" ] || [ -n "$(tail -c 1 "$text")" ]; then
    echo "$top/$name: a line does not end in CR LF" >&2
    exit 1
  fi
done
echo "  one folder; the texts are ASCII with CR LF"
# The README is the one for Windows, and each .exe carries the version
# (its VERSIONINFO resource, UTF-16 strings).
version="${top#hosttools-}"
version="${version%-windows}"
grep -q 'schtasks /Create' "$unpacked/$top/README.txt" || { echo "README.txt is not the Windows one" >&2; exit 1; }
for name in redrivo.exe stampwel.exe; do
  strings -el "$unpacked/$top/$name" | grep -qx "$version" ||
    { echo "$top/$name has no version resource with $version" >&2; exit 1; }
done
echo "  the Windows README; both programs carry version $version"

phase ""
echo "-- whole script: $((SECONDS - started)) s"
