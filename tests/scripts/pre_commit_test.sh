#!/bin/sh
# The hooks of .pre-commit-hooks.yaml, run by Debian's pre-commit
# (pre-commit try-repo) on a small repository: a page with an umlaut fails
# the check hook and passes it after the entities hook; the compressing
# hooks rewrite what they should.
# Usage: pre_commit_test.sh TAVI WORKDIR
set -u
tavi=$1 work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v pre-commit >/dev/null || { echo "FAIL: pre-commit is not installed (scripts/setup.sh installs it)"; exit 1; }

rm -rf "$work" && mkdir -p "$work/bin" "$work/repo" "$work/hooks" || exit 2
ln -s "$tavi" "$work/bin/tavi"
# A home of its own: no user's git or pre-commit settings, no shared cache.
export PATH="$work/bin:$PATH" HOME="$work" PRE_COMMIT_HOME="$work/cache" GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=Test
export GIT_COMMITTER_EMAIL=test@example.org
# The hooks file as it stands in the tree, committed or not, in a
# repository of its own: try-repo takes a repository's committed state.
cp "$root/.pre-commit-hooks.yaml" "$work/hooks/" || exit 2
(cd "$work/hooks" && git init -q . && git add .pre-commit-hooks.yaml && git commit -q -m hooks) || exit 2
cd "$work/repo" && git init -q . || exit 2

failures=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
hook() {  # hook id; prints pre-commit's status and the hook's verdict
  pre-commit try-repo "$work/hooks" "$1" >"$work/hook.log" 2>&1
  status=$?
  sed 's/^/    /' "$work/hook.log" >&2
  verdict=$(sed -n 's/^tavi.*\.\.\.*\(Passed\|Failed\)$/\1/p' "$work/hook.log")
  echo "$status ${verdict:-no verdict}"
}

printf '<p>Gr\303\274\303\237e</p>\n' > page.html
printf '\303\244' > notes.txt
git add page.html notes.txt
check "check fails on the umlauts" "1 Failed" "$(hook tavi-check)"
grep -qx "page.html" "$work/hook.log"; check "check names the page" 0 $?
check "check changes nothing" "$(printf '<p>Gr\303\274\303\237e</p>')" "$(cat page.html)"
check "entities hook rewrites, so pre-commit stops" "1 Failed" "$(hook tavi-entities)"
check "page converted" "<p>Gr&uuml;&szlig;e</p>" "$(cat page.html)"
check "other files left" "$(printf '\303\244')" "$(cat notes.txt)"
git add page.html
check "entities hook passes a converted page" "0 Passed" "$(hook tavi-entities)"
check "check passes after the entities hook" "0 Passed" "$(hook tavi-check)"
git commit -q -m "page" && check "commit" 0 0

printf '<p>  a</p>\n<p>\303\266</p>\n' > page.html
printf '<ul>\n  <li>x</li>\n</ul>\n' > list.htm
git add page.html list.htm
check "compress hook rewrites" "1 Failed" "$(hook tavi-compress)"
check "page compressed" "<p> a</p><p>$(printf '\303\266')</p>" "$(cat page.html)"
check "list compressed" "<ul><li>x</li></ul>" "$(cat list.htm)"
printf '<p>  \303\266</p>\n' > page.html
git add page.html list.htm
check "both hooks at once" "1 Failed" "$(hook tavi-entities-compress)"
check "page with entities and compressed" "<p> &ouml;</p>" "$(cat page.html)"
git add page.html
check "both pass when done" "0 Passed" "$(hook tavi-entities-compress)"

[ "$failures" -eq 0 ]
