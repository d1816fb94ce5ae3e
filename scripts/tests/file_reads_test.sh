#!/usr/bin/env bash
# scripts/check-file-reads over a small tree of its own: each row is one line of a source file,
# and whether the check must name it. A run over a tree with a named line fails and names every
# one by path and line; a run over a tree without one passes.
# file_reads_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

check() {  # TREE: the check's status, its output in $work/out
  local status=0
  "$src/scripts/check-file-reads" "$1" >"$work/out" 2>&1 || status=$?
  return "$status"
}

# Each row: "named" or "kept", a tab, then the line, as it stands alone in a file of its own.
n=0
while IFS=$'\t' read -r expect line; do
  [ -n "$expect" ] || continue
  n=$((n + 1))
  tree=$work/row$n
  mkdir -p "$tree/components/demo/src"
  printf '%s\n' "// a file of one line" "$line" >"$tree/components/demo/src/demo.cc"
  if check "$tree"; then
    [ "$expect" = kept ] || fail "not named: $line"
  elif [ "$expect" = named ]; then
    grep -qF "components/demo/src/demo.cc:2: " "$work/out" || fail "named without its path and line: $line: $(cat "$work/out")"
  else
    fail "named, though it is no read or says why: $line: $(cat "$work/out")"
  fi
done <<'ROWS'
named	  std::ifstream in(path, std::ios::binary);
named	  std::fstream f(path);
named	  FILE* f = std::fopen(path.c_str(), "rb");
named	  auto* f = fdopen(fd, "r");
named	  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
named	  const int fd = open(path.c_str(), O_RDWR);
named	  do fd = ::open(path.c_str(), flags);
named	  const int fd = ::openat(dir, name, O_RDONLY);
named	  g_file_get_contents(path, &text, &size, nullptr);
named	  auto src = make("filesrc");
named	  GstElement* src = gst_element_factory_make("filesrc", nullptr);
named	  std::ifstream in(path);  // direct read:
named	  std::ifstream in(path);  // reads it whole
kept	#include <fstream>
kept	  std::ofstream out(path, std::ios::trunc);
kept	  FILE* f = std::fopen(log.c_str(), "ae");
kept	  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
kept	  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
kept	  auto library = co_await Library::open(lock, keys);
kept	  acceptor.open(endpoint.protocol(), ec);
kept	  std::ifstream in(path);  // direct read: a file of the kernel
kept	  // the old reader was std::ifstream in(path);
kept	  auto text = files::read_regular_file(path, {.max_bytes = 4096});
kept	  auto file = files::open_footage(path);
kept	  auto sink = make("filesink");
ROWS

# The reason may stand on the line above; a line further up says nothing of this one.
tree=$work/above
mkdir -p "$tree/components/demo/src"
printf '%s\n' "  // direct read: footage in ranges" "  const int fd = ::open(p.c_str(), O_RDONLY);" >"$tree/components/demo/src/a.cc"
check "$tree" || fail "a reason on the line above was not taken: $(cat "$work/out")"
printf '%s\n' "  // direct read: footage in ranges" "" "  const int fd = ::open(p.c_str(), O_RDONLY);" >"$tree/components/demo/src/a.cc"
check "$tree" && fail "a reason two lines up was taken"
# Nor does a reason at the end of one file count for the first line of the next.
rm "$tree/components/demo/src/a.cc"
printf '%s\n' "  // direct read: footage in ranges" >"$tree/components/demo/src/a.cc"
printf '%s\n' "  std::ifstream in(path);" >"$tree/components/demo/src/b.cc"
check "$tree" && fail "a reason at the end of a.cc was taken for b.cc"

# Where they are read is no matter: the shell, the tools and a header are looked at; tests, fuzz
# targets and the runtime's readers themselves are not.
tree=$work/places
for place in apps/desktop/shell/src tools/steam-ticket/src components/demo/include/demo; do
  mkdir -p "$tree/$place"
  printf '%s\n' "  std::ifstream in(path);" >"$tree/$place/reads.h"
done
for place in components/demo/tests apps/desktop/shell/tests components/demo/fuzz components/runtime/src/files; do
  mkdir -p "$tree/$place"
  printf '%s\n' "  std::ifstream in(path);" >"$tree/$place/reads.cc"
done
if check "$tree"; then
  fail "a tree with reads in the shell, a tool and a header passed"
else
  for place in apps/desktop/shell/src tools/steam-ticket/src components/demo/include/demo; do
    grep -qF "$place/reads.h:1: " "$work/out" || fail "$place not named: $(cat "$work/out")"
  done
  grep -qF "reads.cc" "$work/out" && fail "tests, fuzz targets or the runtime's readers named: $(cat "$work/out")"
fi

(( failures == 0 )) || { echo "$failures failure(s)" >&2; exit 1; }
echo "scripts/check-file-reads names every direct read, and only those"
