#!/usr/bin/env bash
# scripts/row-reads over small trees: a loop stepping rows by hand, a direct SQLite column read
# and a step whose line says nothing each fail, naming the line; a step whose line says why, the
# readers themselves and test code pass; and the checkout itself passes.
# row_reads_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tree() {  # FILE TEXT: a tree holding the readers and one file
  rm -rf "$work/t"
  mkdir -p "$work/t/components/recorder/src/library" "$work/t/$(dirname "$1")"
  printf '  auto more = st.step();\n' >"$work/t/components/recorder/src/library/passed_over.h"
  printf '  sqlite3_column_text(st, 0);\n' >"$work/t/components/recorder/src/library/sql.cc"
  printf '%s\n' "$2" >"$work/t/$1"
}
expect() {  # WANT(pass|fail) CASE
  local status=0
  "$src/scripts/row-reads" "$work/t" >"$work/out" 2>&1 || status=$?
  if [ "$1" = pass ] && (( status != 0 )); then fail "$2: refused: $(cat "$work/out")"; fi
  if [ "$1" = fail ]; then
    (( status != 0 )) || fail "$2: passed"
    grep -q "$3" "$work/out" || fail "$2: the line is not named: $(cat "$work/out")"
  fi
}

tree components/recorder/src/library/a.cc $'  for (;;) {\n    LIB_TRY(more, st.step());'
expect fail "a loop stepping rows" "a.cc:2:"
tree components/recorder/src/library/b.cc '  LIB_TRY(row, st->step());  // a note'
expect fail "a step whose comment gives no reason" "b.cc:1:"
tree apps/desktop/shell/src/c.cc '  const auto* t = sqlite3_column_text(raw, 1);'
expect fail "a direct column read" "c.cc:1:"
tree tools/x/d.cc '  while (sqlite3_step(raw) == SQLITE_ROW) {}'
expect fail "a direct step" "d.cc:1:"
tree components/recorder/src/library/e.cc '  LIB_TRY(row, st.step());  // one row: by its key'
expect pass "a step that says why"
tree components/recorder/src/library/f.cc '    LIB_TRY(more, st.step());  // rows: each read or named'
expect pass "a loop that names its rows"
tree components/recorder/tests/g.cc '  while (sqlite3_step(st) == SQLITE_ROW) sqlite3_column_text(st, 0);'
expect pass "test code"
"$src/scripts/row-reads" "$src" >"$work/out" 2>&1 || fail "the checkout: $(cat "$work/out")"

(( failures == 0 )) || exit 1
echo "row_reads_test: all cases pass"
