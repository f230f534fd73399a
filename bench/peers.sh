#!/bin/sh
# Compares tavi -c and tavi -e, as whole processes, with public peers timed
# in-process on the same 10 MB page in the same run: the HTML minifiers
# @minify-html/node and @tdewolff/minify, and the entity encoder entities.
# tavi is timed as started by node and as started by a lean launcher
# (build/bench/bench/spawn_time), which leaves out node's own cost of
# starting a process. The peers come from npm into bench/peers/ on first
# use (not part of CI; it needs node 20.19 or later and npm). Build the bench
# preset first.
# Usage: bench/peers.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-9}
bin=build/bench
data=$bin/data
peers=bench/peers
for tool in node npm; do
  command -v "$tool" > /dev/null || { echo "peers.sh: needs $tool" >&2; exit 2; }
done
for program in "$bin/cli/tavi" "$bin/bench/spawn_time" "$bin/bench/tavi_pages"; do
  [ -x "$program" ] || { echo "peers.sh: build the bench preset first ($program is missing)" >&2; exit 2; }
done
mkdir -p "$data" "$peers"
[ -f "$data/page10.html" ] || "$bin/bench/tavi_pages" page "$data/page10.html" 10
# A peer that fails to install is left out, and the others still run. Each
# is recorded in the folder's own package.json, so a later install keeps it.
for package in @minify-html/node @tdewolff/minify entities; do
  [ -d "$peers/node_modules/$package" ] ||
    npm install --prefix "$peers" --no-audit --no-fund --loglevel=error "$package" > /dev/null ||
    echo "peers.sh: $package did not install; going on without it" >&2
done
node --expose-gc bench/peers.mjs "${TAVI:-$bin/cli/tavi}" "$bin/bench/spawn_time" "$data/page10.html" "$runs"
nproc | sed 's/^/processors: /'
uptime
