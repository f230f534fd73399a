#!/bin/sh
# Installs what building, testing and packaging Tavi needs on Debian 12, when
# missing. On a fresh system that is about 270 packages (the compilers,
# MinGW-w64, clang, Wine, Xvfb), about 430 MB to download and 2.2 GB on disk,
# and takes about a minute on a fast connection. pre-commit, for the test of
# tavi's hooks only, brings Debian's Python 3 along; the build needs no Python.
set -eu

PACKAGES="cmake ninja-build g++ g++-mingw-w64-x86-64-posix googletest libbenchmark-dev
  clang libclang-rt-14-dev locales
  wine wine64 xvfb xauth openbox imagemagick x11-utils
  zip unzip
  pre-commit debian-reference-de"

# The test of tavi --safe reads pages with parse5 on node. A node of another
# origin (nodesource's carries its own npm) is used as it is: Debian's npm
# would conflict with it.
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

# parse5, at the version the lock file names, once node is there.
install_node_modules() {
  words="$(dirname "$0")/../tests/cli/words"
  [ -f "$words/node_modules/parse5/package.json" ] && return 0
  echo "setup: installing parse5 for the tests (npm ci in tests/cli/words)"
  (cd "$words" && npm ci --no-audit --no-fund)
}

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  install_node_modules
  exit 0
fi

echo "setup: missing:$missing"
echo "setup: installing them with their dependencies through apt-get (on a fresh Debian 12 about"
echo "setup: 270 packages, 430 MB download, 2.2 GB on disk, a minute or more); apt's progress follows"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
start=$(date +%s)
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
install_node_modules
echo "setup: done in $(( $(date +%s) - start )) s"
