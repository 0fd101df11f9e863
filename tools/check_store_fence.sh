#!/usr/bin/env bash
# Checks that stampwel orders the store of an entry's date before the
# entry's read-back (date_refresher/entry_writer.cpp): in the machine code of
# EntryWriter::store, a full barrier between the call that stores
# (RecordFile::writeRecordPart) and the call that reads back
# (RecordFile::readRecord): dmb ish on ARM, mfence or a locked instruction on
# x86. Prints the instructions between the two calls.
#   tools/check_store_fence.sh OBJDUMP STAMPWEL
# OBJDUMP is the binutils objdump for the program's processor
# (aarch64-linux-gnu-objdump, arm-linux-gnueabihf-objdump, objdump).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OBJDUMP STAMPWEL" >&2
  exit 2
fi
objdump=$1
program=$2

# awk reads to the end either way: ending early would break objdump's pipe.
function=$("$objdump" -d -C --no-show-raw-insn "$program" |
  awk '/^[0-9a-f]+ <stampwel::EntryWriter::store\(/ { inside = !seen; seen = 1 }
       inside && /^$/ { inside = 0 }
       inside')
if [ -z "$function" ]; then
  echo "$program: no stampwel::EntryWriter::store in the disassembly" >&2
  exit 1
fi
between=$(echo "$function" |
  awk '/RecordFile::readRecord/ { inside = 0 }
       inside
       /RecordFile::writeRecordPart/ { inside = 1 }')
if [ -z "$between" ]; then
  echo "$program: EntryWriter::store does not call writeRecordPart, then readRecord" >&2
  exit 1
fi
echo "$program: between the store and the read-back:"
echo "$between" | sed 's/^ */  /'
if ! echo "$between" | grep -qE $'\t(dmb\tish|dmb\tsy|mfence|lock )'; then
  echo "$program: no full barrier between the store and the read-back" >&2
  exit 1
fi
