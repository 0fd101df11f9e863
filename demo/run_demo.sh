#!/usr/bin/env bash
# Builds the sample host directory, runs stampwel on it and shows how to try
# redrivo there. Arguments: make_demo_host redrivo stampwel sample-root
set -euo pipefail
make_host=$1 redrivo=$2 stampwel=$3 root=$4

made=$("$make_host" "$root")  # two lines: the host directory, README.TXT's time
host=$(printf '%s\n' "$made" | sed -n 1p)
readme_written=$(printf '%s\n' "$made" | sed -n 2p)
drive_d=$(dirname "$host")

entry_date() {  # bytes 17-20 of the first entry of NEWFILES.DIR
  od -An -tx1 -j17 -N4 "$host/NEWFILES.DIR" | tr -s ' ' | sed 's/^ //'
}

first_path() {  # the characters of MYSTIC.DAT's first path, C:\HOST\
  dd if="$host/MYSTIC.DAT" bs=1 skip=1 count=8 2>/dev/null
}

echo "Sample host directory: $host"
echo
echo "== stampwel"
echo "README.TXT's entry in NEWFILES.DIR, date bytes before: $(entry_date)"
(cd "$host" && DOS_DRIVE_D="$drive_d" "$stampwel")
echo "README.TXT's entry in NEWFILES.DIR, date bytes after:  $(entry_date)"
echo "(README.TXT was last written $readme_written, local time)"
echo
echo "== redrivo"
echo "MYSTIC.DAT's paths are all on C:, but the host now lives on D:. To move them, run:"
echo
echo "    cd '$host' && DOS_DRIVE_D='$drive_d' '$redrivo'"
echo
echo "and press D at each of the thirteen prompts (Enter keeps a path, Ctrl-C stops;"
echo "MYSTIC.DAT is not written until all nine of its paths have had their key)."
echo "MYSTIC.DAT's first path now reads: $(first_path)"
echo "Afterwards, to see it again:"
echo
echo "    dd if='$host/MYSTIC.DAT' bs=1 skip=1 count=8 2>/dev/null; echo"
echo
echo "Run 'cmake --build build --target demo' again for a fresh sample."
