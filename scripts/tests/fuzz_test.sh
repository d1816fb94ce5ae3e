#!/usr/bin/env bash
# scripts/fuzz over stand-in targets (FUZZ_NO_BUILD): a run in which one target fails exits
# non-zero and names it, in every round and whatever order the targets end in; a run in which all
# pass exits 0 with each one's last line.
# fuzz_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A stand-in writes what libFuzzer's last line looks like, waits its time and ends with its status.
mkdir -p "$work/bin"
stand_in() {  # NAME STATUS SECONDS
  printf '#!/bin/sh\nsleep %s\necho "#42\tDONE   cov: 1 ft: 1 corp: 1/1b"\nexit %s\n' "$3" "$2" >"$work/bin/fuzz_$1"
  chmod +x "$work/bin/fuzz_$1"
}
stand_in passes 0 0
stand_in passes_slowly 0 0.05
stand_in passes_too 0 0
stand_in fails 1 0
stand_in fails_slowly 1 0.05

run() {  # JOBS TARGET...
  local jobs=$1
  shift
  FUZZ_NO_BUILD=1 FUZZ_BUILD="$work" FUZZ_JOBS=$jobs "$src/scripts/fuzz" 1 "$@" >"$work/out" 2>&1
}

# Each row: rounds, jobs at once, then the targets in the order given; every row holds one that
# fails. The first is the case that a loop counting the running jobs and taking `wait -n` got wrong
# in about a third of its rounds: a failure right after a pass, two at once.
while read -r rounds jobs targets; do
  for ((round = 1; round <= rounds; round++)); do
    # shellcheck disable=SC2086
    if run "$jobs" $targets; then
      fail "round $round of '$targets' ($jobs at once) passed: $(cat "$work/out")"
    elif ! grep -q '^fuzz fails[a-z_]*: FAILED' "$work/out"; then
      fail "round $round of '$targets' ($jobs at once) did not name the failed target: $(cat "$work/out")"
    fi
  done
done <<'ROWS'
20 2 passes fails
10 2 passes_slowly fails_slowly
5 1 fails passes passes_too
5 3 passes passes_slowly fails passes_too
ROWS

if ! run 2 passes passes_slowly passes_too; then
  fail "a run in which every target passed failed: $(cat "$work/out")"
elif (( $(grep -c '^fuzz passes[a-z_]*: #42' "$work/out") != 3 )); then
  fail "a passing run did not report each target: $(cat "$work/out")"
fi

(( failures == 0 )) || { echo "$failures failure(s)" >&2; exit 1; }
echo "scripts/fuzz reports every failed target"
