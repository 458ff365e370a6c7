#!/usr/bin/env bash
# Checks the run script the way the README uses it: in a fresh clone of this
# repository's HEAD, `./run demo` and then `./run test`. The demo must run to
# its end, and the test run must run and pass every test that a build with
# the tests on defines (counted in a separate build directory that is only
# configured).
#
#   tools/check-run-script.sh        (JOBS=N is passed on to ./run)
#
# A full build and test run: it takes minutes, so ctest does not run it
# (it would also run itself); .ci/run does. The clone is made in a temporary
# directory and removed at the end. Uncommitted changes are not in the clone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
command -v git >/dev/null || { echo "check-run-script: needs git" >&2; exit 2; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarorove-run-script.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
clone=$tmp/clone

if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "check-run-script: note: uncommitted changes are not part of the check (it clones HEAD)"
fi
echo "== git clone $(git -C "$repo" rev-parse --short HEAD) into $clone"
git clone --quiet --no-hardlinks "$repo" "$clone"
git -C "$clone" checkout --quiet "$(git -C "$repo" rev-parse HEAD)"

echo "== ./run demo"
if ! (cd "$clone" && ./run demo) >"$tmp/demo.log" 2>&1; then
    cat "$tmp/demo.log"
    echo "FAILED: ./run demo"
    exit 1
fi
grep '^run:' "$tmp/demo.log" || true
if ! grep -q '^demo done$' "$tmp/demo.log"; then
    cat "$tmp/demo.log"
    echo "FAILED: the demo did not run to its end"
    exit 1
fi

echo "== ./run test"
status=0
(cd "$clone" && ./run test) >"$tmp/test.log" 2>&1 || status=$?
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$tmp/test.log" || true)
if [ "$status" -ne 0 ] || [ -z "$summary" ]; then
    cat "$tmp/test.log"
    echo "FAILED: ./run test after ./run demo (exit status $status)"
    exit 1
fi
ran=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")

# How many tests a build with the tests on defines: configured from scratch.
cmake -S "$clone" -B "$tmp/count" -DZAROROVE_TESTS=ON >"$tmp/count.log" 2>&1 || {
    cat "$tmp/count.log"
    echo "FAILED: configuring the count directory"
    exit 1
}
defined=$(ctest --test-dir "$tmp/count" -N | sed -nE 's/^Total Tests: ([0-9]+)$/\1/p')
echo "$summary"
if [ -z "$defined" ] || [ "$ran" != "$defined" ]; then
    echo "FAILED: ./run test ran $ran tests; a build with the tests on defines ${defined:-none}"
    exit 1
fi
echo "check-run-script: ./run demo, then ./run test ran all $ran tests"
