#!/usr/bin/env bash
# Runs the README's shell examples that a sample host can take, as written
# but for where things are: the build directory is build-readme, the host's
# /srv/host is the demo sample's drive D:, ~/.local is a directory in
# build-readme, and the tools are the ones just built. Each line is first
# found word for word in README.md, so the README cannot change under this
# script unseen. Not run here: the dialogue (it needs a terminal; the tests
# drive it through one), the Windows build (.ci/windows.sh), the test
# command (.ci/run runs it) and systemctl (.ci/run verifies the units).
set -euo pipefail
cd "$(dirname "$0")/.."

readme_line() {  # the line must be in README.md as it is given
  if ! grep -qxF -- "$1" "$readme"; then
    echo "README.md has no line: $1" >&2
    exit 1
  fi
}
run() {  # a README line, run with the substitutions
  readme_line "$1"
  local line=$1
  line=${line//-B build /-B build-readme }
  line=${line//--build build /--build build-readme }
  line=${line//--install build /--install build-readme }
  line=${line//\~\/.local/$home_prefix}
  line=${line//\/srv\/host/$drive_d}
  line=${line//\$HOME\/.local\/bin\/stampwel/$tools\/stampwel}
  echo "+ $line"
  eval "$line"
}

readme="$PWD/README.md"
drive_d="$PWD/build-readme/demo/sample/drive_d"
tools="$PWD/build-readme/bin"
home_prefix="$PWD/build-readme/home/.local"

echo "== Quick start: the demo"
run 'cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build -j 4 --target demo'
mkdir -p "$tools"
ln -sf "$PWD/build-readme/path_changer/redrivo" "$PWD/build-readme/date_refresher/stampwel" "$tools/"
export PATH="$tools:$PATH"

echo "== For operators: a host moved by a script"
(
  run 'cd /srv/host/HOST'
  run 'export DOS_DRIVE_D=/srv/host'
  # Before the move the data path leads nowhere: the README says so.
  status=0
  run 'redrivo --show                        # where they lead now (exit 3: LANGUAGE.DAT is not under C:)' || status=$?
  [ "$status" -eq 3 ] || { echo "redrivo --show before the move: status $status, not 3" >&2; exit 1; }
  run 'redrivo --dry-run --map C=D           # what would change'
  run 'redrivo --map C=D && redrivo --show   # change them, and look again'
  redrivo --show | grep -q '^MYSTIC.DAT path 1: D:\\HOST\\ = ' ||
    { echo "redrivo --map C=D did not move path 1 to D:" >&2; exit 1; }
)

echo "== DOS attributes: a file hidden by hand"
(
  cd "$drive_d/HOST"
  hidden=$drive_d/HOST/FILES/NEW/README.TXT
  readme_line '  `setfattr -n user.DOSATTRIB -v '"'"'"0x2"'"'"' FILE` (from the `attr` package).'
  if setfattr -n user.DOSATTRIB -v '"0x2"' "$hidden" 2>/dev/null; then
    [ "$(getfattr --absolute-names --only-values -n user.DOSATTRIB "$hidden")" = 0x2 ]
    touch "$hidden"  # a new date to store, were the file not hidden
    DOS_DRIVE_D=$drive_d stampwel --dry-run --verbose | grep -q '^  README.TXT: not found' ||
      { echo "stampwel took the hidden README.TXT" >&2; exit 1; }
    echo "README.TXT hidden: not found by stampwel"
  else
    echo "this file system takes no user attributes: not tried"
  fi
)

echo "== The example: stampwel on the moved host"
(
  run 'cd /srv/host/HOST'
  run 'DOS_DRIVE_D=/srv/host stampwel'
)

fail() {
  echo "$1" >&2
  exit 1
}

echo "== Installing at home"
# What the install takes is built, as the README's first command builds it.
cmake --build build-readme -j 4 >/dev/null
rm -rf "$PWD/build-readme/home"
work="$PWD/build-readme/checks"  # this script's own files
rm -rf "$work"
mkdir -p "$work"
run 'cmake --install build --prefix ~/.local --strip'
for program in bin/redrivo bin/stampwel; do
  [ -x "$home_prefix/$program" ] || fail "the home install has no $program"
done
if readelf -S "$home_prefix/bin/stampwel" | grep -q '\.debug_info'; then
  fail "--strip left stampwel's debug information in"
fi

echo "== The nightly cron lines"
cron() {  # a README cron line, run as cron runs it (/bin/sh)
  readme_line "$1"
  local command=${1#15 3 \* \* \*  }
  command=${command//\/srv\/host/$drive_d}
  command=${command//\$HOME\/.local\/bin\/stampwel/$tools\/stampwel}
  command=${command//\/usr\/bin\/stampwel/$tools\/stampwel}
  # The system log left out: logger only shows what it would send.
  command=${command/logger -t stampwel/logger --no-act --stderr --socket-errors=off -t stampwel}
  echo "+ $command"
  /bin/sh -c "$command"
}
cron '15 3 * * *  cd /srv/host/HOST && DOS_DRIVE_D=/srv/host $HOME/.local/bin/stampwel 2>&1 >/dev/null | logger -t stampwel'
cron '15 3 * * *  cd /srv/host/HOST && DOS_DRIVE_D=/srv/host /usr/bin/stampwel >/dev/null || echo "stampwel failed: $?"'
echo "== The package, and the home install undone"
cp build-readme/install_manifest.txt "$work/manifest"
run 'cmake --build build --target package'
cmp build-readme/install_manifest.txt "$work/manifest" ||
  fail "making the package changed install_manifest.txt"
debs=(build-readme/hosttools_*.deb)
(cd build-readme/_CPack_Packages && find . -type f -exec sha256sum {} + | sort) >"$work/staged"
sha256sum "${debs[0]}" >"$work/deb"
run 'cmake --build build --target uninstall'
left=$(find "$home_prefix" -mindepth 1 \( -type f -o -type l -o -name hosttools \))
[ -z "$left" ] || fail "uninstall left $left"
(cd build-readme/_CPack_Packages && find . -type f -exec sha256sum {} + | sort) |
  diff -u "$work/staged" - || fail "uninstall touched the package's staged files"
sha256sum --quiet -c "$work/deb" || fail "uninstall touched the package"
echo "README examples: all ran"
