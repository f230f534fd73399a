#!/bin/sh
# tavi --safe changes nothing a browser shows: the visible words and the
# scripts and style sheets of generated pages and of the Debian reference's
# German pages, read by a WHATWG parser (parse5) before and after
# "tavi -ec --safe", must be the same. Prints the same figures for the
# literal "tavi -c" beside them, and the bytes each saves.
# Usage: safe_words_test.sh WORKDIR TAVI
set -u
words=$(cd "$(dirname "$0")/words" && pwd)
work=$1
tavi=$2
reference=/usr/share/debian-reference

# Debian's node-parse5; node finds its CommonJS build through NODE_PATH,
# whatever node runs it.
NODE_PATH=/usr/share/nodejs
export NODE_PATH
if [ ! -f "$NODE_PATH/parse5/package.json" ]; then
  echo "FAIL: parse5 is missing; scripts/setup.sh installs it (Debian's node-parse5)"
  exit 1
fi
if ! ls "$reference"/*.de.html >/dev/null 2>&1; then
  echo "FAIL: the pages of debian-reference-de are missing; scripts/setup.sh installs them"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/gen" "$work/out" || exit 2
node "$words/generate_pages.mjs" "$work/gen" 300 21 || exit 1

failures=0
run() {  # set name: compares the pages of a set, after --safe and after the literal mode
  set_name=$1; shift
  safe_pairs="" literal_pairs="" in_bytes=0 safe_bytes=0 literal_bytes=0
  for page in "$@"; do
    base=$work/out/$set_name-$(basename "$page")
    if ! "$tavi" -ec --safe "$page" > "$base.safe" 2> "$base.err"; then
      echo "FAIL: tavi -ec --safe $page: status $?: $(cat "$base.err")"
      failures=$((failures + 1))
    fi
    "$tavi" -c --safe "$page" > "$base.safe-c" 2>/dev/null
    "$tavi" -c "$page" > "$base.literal" 2>/dev/null
    safe_pairs="$safe_pairs $page $base.safe"
    literal_pairs="$literal_pairs $page $base.literal"
    in_bytes=$((in_bytes + $(wc -c < "$page")))
    safe_bytes=$((safe_bytes + $(wc -c < "$base.safe-c")))
    literal_bytes=$((literal_bytes + $(wc -c < "$base.literal")))
  done
  echo "== $set_name: tavi -ec --safe"
  # shellcheck disable=SC2086
  if ! node "$words/visible_words.mjs" compare $safe_pairs; then
    echo "FAIL: tavi --safe changed what a browser shows in $set_name"
    failures=$((failures + 1))
  fi
  echo "== $set_name: tavi -c (literal, for comparison only)"
  # shellcheck disable=SC2086
  node "$words/visible_words.mjs" compare $literal_pairs | tail -n 1
  echo "== $set_name: bytes: $in_bytes; saved by -c: $((in_bytes - literal_bytes)); by -c --safe: $((in_bytes - safe_bytes))"
  if [ "$((in_bytes - safe_bytes))" -le 0 ]; then
    echo "FAIL: tavi -c --safe saved nothing on $set_name"
    failures=$((failures + 1))
  fi
}

run generated "$work"/gen/*.html
run debian-reference "$reference"/*.de.html

[ "$failures" -eq 0 ] || { echo "FAIL: $failures"; exit 1; }
echo "ok: tavi --safe keeps every visible word, script and style sheet"
