#!/usr/bin/env bash
# The bash completions of contrib/bash-completion: their syntax, and where
# bash-completion is installed, what a few command lines complete to.
set -euo pipefail
cd "$(dirname "$0")/.."

for script in contrib/bash-completion/*; do bash -n "$script"; done
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed: the completions are not tried"
  exit 0
fi

# bash-completion's functions return non-zero as a matter of course.
set +eu
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
source contrib/bash-completion/stampwel
source contrib/bash-completion/redrivo
compopt() { :; }  # only valid while readline completes

# The words of a line as bash gives them to a completion: split at blanks,
# '=' a word of its own; after a blank the word being completed is empty.
split_line() {
  local line=$1 word="" c i
  words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == " " ]]; then
      [[ -n $word ]] && words+=("$word")
      word=""
    elif [[ $c == "=" ]]; then
      [[ -n $word ]] && words+=("$word")
      words+=("=")
      word=""
    else
      word+=$c
    fi
  done
  if [[ -n $word || $line == *" " ]]; then words+=("$word"); fi
}

failed=0
row() {  # a line typed so far, then what it must complete to
  local line=$1 expected=$2 words
  split_line "$line"
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "_${COMP_WORDS[0]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    echo "completion of '$line': '$got', not '$expected'" >&2
    failed=1
  fi
}

most=$(nproc)
((most > 256)) && most=256
jobs=$(seq 1 "$most" | tr '\n' ' ')
jobs=${jobs% }
from=$(printf '%s= ' {A..Z} {a..z})
to="$(printf '%s ' {A..Z} {a..z})"

row "stampwel --ve" "--verbose --version"
row "stampwel --d" "--dry-run"
row "stampwel -" "--dry-run --quiet --verbose --jobs --watch --poll-interval --list --help --version -n -q -v -j -w -l -h"
row "stampwel --l" "--list"
row "stampwel --w" "--watch"
row "stampwel --watch --poll-interval " "10 30 60 300 600"
row "stampwel --jobs " "$jobs"
row "stampwel -j " "$jobs"
row "stampwel --jobs=" "$jobs"
row "stampwel --help " ""
row "stampwel x" ""
row "redrivo --m" "--map"
row "redrivo --map " "$from\\*="
row "redrivo --map c" "c="
row "redrivo --map=C" "C="
row "redrivo --map C=" "${to% }"
row "redrivo --map C=d" "d"
row "redrivo --map=* --s" "--show"
row "redrivo --show " ""
exit "$failed"
