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
for program in bin/redrivo bin/stampwel lib/hosttools/stampwel-cron; do
  [ -x "$home_prefix/$program" ] || fail "the home install has no $program"
done
if readelf -S "$home_prefix/bin/stampwel" | grep -q '\.debug_info'; then
  fail "--strip left stampwel's debug information in"
fi

echo "== The nightly cron lines, as cron runs them"
# Beside the demo's host, one whose FBASES.DAT is missing, and one with a
# file and a listing missing: a note, then a failure (status 2).
mkdir -p "$work/no-bases/HOST" "$work/shims"
cp -a "$drive_d" "$work/failing"
rm "$work/failing/HOST/FILES/NEW/tools.zip" "$work/failing/HOST/UPLOADS.DIR"
# logger as the cron line finds it on cron's PATH, sending to $LOG_SOCKET:
# a socket this script listens on, or none, as on a machine without syslog.
printf '#!/bin/sh\nexec /usr/bin/logger --socket="$LOG_SOCKET" "$@"\n' >"$work/shims/logger"
chmod +x "$work/shims/logger"
socket="$work/log.socket"
listener=
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null' EXIT
listen() {  # the messages sent to $socket, one a line, into $1, until the end mark
  rm -f "$socket"
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(60)
with open(sys.argv[2], "w") as out:
    while True:
        message = s.recv(65536).decode("utf-8", "replace")
        if message.endswith("hosttools-test-end"):
            break
        out.write(message + "\n")
' "$socket" "$1" &
  listener=$!
  for _ in $(seq 100); do
    [ -S "$socket" ] && return
    sleep 0.05
  done
  fail "the test's syslog socket did not appear"
}
listened() {  # ends the listening, once every message before the mark is in
  LOG_SOCKET=$socket "$work/shims/logger" hosttools-test-end
  wait "$listener"
  listener=
}

# A README cron line, run on the host whose drive D: is $2 as cron runs it
# (/bin/sh, cron's PATH, no other environment), logger sending to $3. Its
# status must be stampwel's there. What it writes on the standard error
# (cron's mail) must be the file named by $4, what it logs that named by
# $5: "said" is what stampwel itself says there, "tagged" the same with
# the tag once at the start of each line, "status" only the status line
# ("stampwel: exit status N", after a failure; "said" and "tagged" end with
# it too), "nothing" nothing.
cron() {
  local line=$1 host=$2 log_socket=$3 mailed=$4 logged=$5
  readme_line "$line"
  local command=${line#15 3 \* \* \*  }
  command=${command//\/srv\/host/$host}
  command=${command//\$HOME\/.local/$home_prefix}
  command=${command//\/usr\/bin\/stampwel/$tools\/stampwel}
  echo "+ $command"
  local expected=0 status=0
  (cd "$host/HOST" && DOS_DRIVE_D=$host "$tools/stampwel" 2>&1 >/dev/null) >"$work/said" ||
    expected=$?
  sed 's/^stampwel: //; s/^/stampwel: /' "$work/said" >"$work/tagged"
  : >"$work/status"
  if [ "$expected" -ne 0 ]; then
    echo "stampwel: exit status $expected" | tee -a "$work/said" "$work/tagged" >"$work/status"
  fi
  if [ "$log_socket" = "$socket" ]; then listen "$work/logged"; fi
  env -i PATH="$work/shims:/usr/bin:/bin" LOG_SOCKET="$log_socket" \
    /bin/sh -c "$command" 2>"$work/mailed" || status=$?
  : >"$work/log"
  if [ "$log_socket" = "$socket" ]; then
    listened
    # Each message as logger sends it: "<13>Jan  4 03:15:00 " before it.
    sed -E 's/^<[0-9]+>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} //' "$work/logged" >"$work/log"
  fi
  [ "$status" -eq "$expected" ] || fail "the cron line ended with $status, stampwel with $expected"
  diff -u "$work/$mailed" "$work/mailed" || fail "the cron line's standard error (cron's mail) is not as above"
  diff -u "$work/$logged" "$work/log" || fail "the cron line's system log is not as above"
  if grep -q 'stampwel: stampwel:' "$work/mailed" "$work/log"; then
    fail "the tag came twice"
  fi
}
: >"$work/nothing"
wrapper='15 3 * * *  cd /srv/host/HOST && DOS_DRIVE_D=/srv/host $HOME/.local/lib/hosttools/stampwel-cron'
mailing='15 3 * * *  cd /srv/host/HOST && DOS_DRIVE_D=/srv/host /usr/bin/stampwel >/dev/null || { status=$?; echo "stampwel: exit status $status" >&2; exit $status; }'
for host in "$drive_d" "$work/failing" "$work/no-bases"; do
  # The wrapper where the log takes each line: cron mails the status alone.
  cron "$wrapper" "$host" "$socket" status tagged
  # Where nothing takes them, cron mails the lines instead.
  cron "$wrapper" "$host" "$work/no.socket" tagged nothing
  cron "$mailing" "$host" "$work/no.socket" said nothing
done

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
