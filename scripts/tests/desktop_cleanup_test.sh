#!/usr/bin/env bash
# The private desktops' clean-up signals only what is still theirs: a server of the desktop that
# ends during the run leaves its pid free, and the program that is given that pid next must
# outlive the desktop's end. Each case runs in a pid namespace of its own, where the next pid can
# be chosen (ns_last_pid), so the reuse a busy machine brings about by chance happens at once.
# desktop_cleanup_test.sh SOURCE_DIR
set -euo pipefail
src=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: choosing the next pid needs root"; exit 77; }
command -v unshare >/dev/null || { echo "SKIP: unshare is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Run inside the desktop: kills the desktop's server that runs PROGRAM, waits until the desktop's
# script has reaped it, and starts a program of its own, outside the desktop, on the pid it had.
cat >"$work/take-a-servers-pid" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
program=$1 out=$2
desktop=$PPID
server=$(pgrep -P "$desktop" -f "$program" | head -n 1)
[ -n "$server" ] || { echo "no $program under the desktop" >"$out"; exit 0; }
kill -KILL "$server"
for _ in $(seq 1 200); do [ -e "/proc/$server" ] || break; sleep 0.05; done
[ ! -e "/proc/$server" ] || { echo "the desktop never reaped $program" >"$out"; exit 0; }
echo $((server - 1)) >/proc/sys/kernel/ns_last_pid
env -u HALVANE_WAYLAND_MARK -u HALVANE_DESKTOP_MARK setsid sleep 300 </dev/null >/dev/null 2>&1 &
echo "$! $server" >"$out"
EOF
chmod +x "$work/take-a-servers-pid"

# case NAME DESKTOP PROGRAM
case_of() {
  local name=$1 desktop=$2 program=$3 out=$work/$1.out
  local status=0
  unshare --pid --fork --mount-proc bash -c '
    "$1" "$2" "$3" "$4" >"$5.log" 2>&1 || exit $?
    read -r other server <"$4" || exit 3
    [ "$other" = "$server" ] || { echo "pid $server went to $other, not the stand-in" >"$4"; exit 0; }
    if kill -0 "$other" 2>/dev/null; then echo alive >"$4"; else echo "ended by the clean-up" >"$4"; fi
  ' _ "$src/scripts/$desktop" "$work/take-a-servers-pid" "$program" "$out" "$work/$name" || status=$?
  if [ "$status" -eq 77 ]; then
    echo "SKIP $name: $(tail -n 1 "$work/$name.log")"
    return
  fi
  local got
  got=$(cat "$out" 2>/dev/null || echo "no outcome (status $status)")
  case $got in
    alive) echo "ok $name" ;;
    "pid "*) echo "SKIP $name: $got" ;;
    *) echo "FAIL $name: the program given the pid of the desktop's ended server: $got" >&2
       tail -n 20 "$work/$name.log" >&2
       failures=$((failures + 1)) ;;
  esac
}

case_of x11 with-desktop pulseaudio
case_of wayland with-wayland-desktop xdg-desktop-portal-wlr

[ "$failures" -eq 0 ]
