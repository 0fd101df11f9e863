#!/usr/bin/env bash
# The C++ lines changed since the base are laid out as .clang-format says:
# clang-format 14 is run on those lines only (the code written before
# .clang-format is not made over at once), through git clang-format, and
# what it would change is shown and fails the check.
# The base: FORMAT_BASE when given (a commit), else the merge base of HEAD
# with main (origin/main, or main). On a fresh clone of main, or a copy with
# neither, there is nothing to compare with and the check passes; changes
# not yet committed are checked too.
#   .ci/format_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# One version: another lays out some lines otherwise.
formatter=clang-format-14
if ! command -v "$formatter" >/dev/null 2>&1 || ! command -v git-clang-format-14 >/dev/null 2>&1; then
  echo "installing: clang-format-14"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-format-14
fi

if ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "format check: not a git checkout with a commit; nothing to compare with"
  exit 0
fi
base=${FORMAT_BASE:-}
if [ -z "$base" ]; then
  for ref in origin/main main; do
    if git rev-parse --verify -q "$ref^{commit}" >/dev/null; then
      base=$(git merge-base HEAD "$ref" || true)
      break
    fi
  done
fi
if [ -z "$base" ]; then
  echo "format check: no main branch to compare with; nothing to check"
  exit 0
fi
echo "format check: the lines changed since $(git log -1 --format='%h %s' "$base" | cut -c1-72)"

# git clang-format 14 exits with 0 whether or not it would change a line
# (later versions with 1): what it would change is told by its diff.
status=0
diff=$(git-clang-format-14 --binary "$(command -v "$formatter")" --extensions cpp,h \
  --diff "$base" 2>&1) || status=$?
if [ "$status" -ne 0 ] || grep -q '^diff ' <<<"$diff"; then
  echo "$diff"
  echo "format check: the lines above are not as .clang-format lays them out;" \
    "'git clang-format-14 $base' lays them out" >&2
  exit 1
fi
echo "format check: $diff"
