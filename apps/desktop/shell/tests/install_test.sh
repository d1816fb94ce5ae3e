#!/usr/bin/env bash
# scripts/install against a built tree, in a fresh HOME: the exact layout, the menu entry
# (desktop-file-validate), the halvane: association (xdg-mime), a second version beside the first,
# refusals, and uninstall, which leaves the data and the library folders. Then, over stand-in
# programs: an install killed at each step leaves `current` runnable and the next install tidies
# up; a prefix with a backslash, a quote and a space gives an entry that starts the program; a
# mimeapps.list kept as a link stays one; uninstall quits a running copy first or refuses; a
# reinstall leaves a running copy its programs.
# install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

home=$work/home
mkdir -p "$home"
# A user's session with nothing of this machine's: xdg-utils use its generic rules.
desk=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_CONFIG_DIRS
      XDG_DATA_DIRS="$work/system" HOME="$home" PATH="$PATH")
version=$(sed -n 's/^inline constexpr std::string_view kVersion = "\(.*\)";$/\1/p' "$src/apps/desktop/shell/src/context/config.h")
[ -n "$version" ] || { echo "no version in config.h" >&2; exit 1; }

"${desk[@]}" "$src/scripts/install" --build "$build" >"$work/out" 2>&1 || { cat "$work/out" >&2; echo "FAIL: scripts/install" >&2; exit 1; }

# The layout, every entry with its kind (f file, d folder, l link).
layout() { (cd "$home" && find . -mindepth 1 -printf '%P %y\n' | LC_ALL=C sort); }
expected() {
  local v=$1
  {
    printf '%s d\n' .config .local .local/bin .local/lib .local/lib/halvane .local/share .local/share/applications .local/share/icons \
      .local/share/icons/hicolor .local/share/icons/hicolor/scalable .local/share/icons/hicolor/scalable/apps
    printf '%s f\n' .config/mimeapps.list .local/share/applications/halvane.desktop .local/share/applications/mimeinfo.cache \
      .local/share/icons/hicolor/scalable/apps/halvane.svg
    printf '%s l\n' .local/bin/halvane .local/lib/halvane/current
    for s in 16 24 32 48 64 128 256; do
      printf '%s d\n' ".local/share/icons/hicolor/${s}x${s}" ".local/share/icons/hicolor/${s}x${s}/apps"
      printf '%s f\n' ".local/share/icons/hicolor/${s}x${s}/apps/halvane.png"
    done
    for one in $v; do
      printf '%s d\n' ".local/lib/halvane/$one" ".local/lib/halvane/$one/packs"
      printf '%s f\n' ".local/lib/halvane/$one/"{halvane,ovist-recorder,ovist-media.so,ovist-steam-ticket,uninstall}
      (cd "$src" && find packs -mindepth 1 -printf ".local/lib/halvane/$one/%p %y\n")
    done
  } | LC_ALL=C sort
}
if ! diff <(expected "$version") <(layout) >"$work/diff"; then fail "the layout after the first install:"; cat "$work/diff" >&2; fi

lib=$home/.local/lib/halvane
check "current names the version" [ "$(readlink "$lib/current")" = "$version" ]
check "bin/halvane is the link to current/halvane" [ "$(readlink "$home/.local/bin/halvane")" = ../lib/halvane/current/halvane ]
check "bin/halvane reaches the program" [ "$(readlink -f "$home/.local/bin/halvane")" = "$(readlink -f "$lib/$version/halvane")" ]
for p in halvane ovist-recorder ovist-steam-ticket uninstall; do check "$p is executable" [ -x "$lib/$version/$p" ]; done
check "the programs are the build's" cmp -s "$build/bin/halvane" "$lib/$version/halvane"

entry=$home/.local/share/applications/halvane.desktop
desktop-file-validate "$entry" >"$work/validate" 2>&1 || { fail "desktop-file-validate:"; cat "$work/validate" >&2; }
for line in "Name=Halvane" "Exec=$home/.local/bin/halvane %u" "Icon=halvane" "MimeType=x-scheme-handler/halvane;" "StartupWMClass=Halvane" \
  "Categories=AudioVideo;Video;Recorder;"; do
  check "the entry holds $line" grep -q -x -F "$line" "$entry"
done
check "the entry has a comment" grep -q '^Comment=.' "$entry"
default=$("${desk[@]}" xdg-mime query default x-scheme-handler/halvane)
check "xdg-mime names the entry (got '$default')" [ "$default" = halvane.desktop ]
# Each PNG is the size its folder says.
for s in 16 24 32 48 64 128 256; do
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' \
    "$home/.local/share/icons/hicolor/${s}x${s}/apps/halvane.png")
  check "the ${s}x${s} icon is ${s}x${s} (got $size)" [ "$size" = "${s}x${s}" ]
done

# The next version goes beside the first and takes `current`; the first stays whole.
next=99.0.0
"${desk[@]}" "$src/scripts/install" --build "$build" --version "$next" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "the second install"; }
if ! diff <(expected "$version $next") <(layout) >"$work/diff"; then fail "the layout after the second install:"; cat "$work/diff" >&2; fi
check "current moved to the next version" [ "$(readlink "$lib/current")" = "$next" ]
check "the first version's program stays" cmp -s "$build/bin/halvane" "$lib/$version/halvane"

# Refusals change nothing.
before=$(layout)
if "${desk[@]}" "$src/scripts/install" --build "$build" --version ../x >/dev/null 2>&1; then fail "a version with a slash was taken"; fi
if "${desk[@]}" "$src/scripts/install" --build "$work/nothing" >/dev/null 2>&1; then fail "a build without programs was taken"; fi
check "refusals leave the install as it was" [ "$before" = "$(layout)" ]

# A menu entry under a prefix that needs quoting still validates.
odd="$work/odd prefix"
"${desk[@]}" "$src/scripts/install" --build "$build" --prefix "$odd" >/dev/null 2>&1 || fail "the install under '$odd'"
desktop-file-validate "$odd/share/applications/halvane.desktop" >"$work/validate" 2>&1 || { fail "desktop-file-validate under '$odd':"; cat "$work/validate" >&2; }
check "its Exec is quoted" grep -q -x -F "Exec=\"$odd/bin/halvane\" %u" "$odd/share/applications/halvane.desktop"
"${desk[@]}" "$odd/lib/halvane/current/uninstall" >/dev/null

# uninstall: everything the install made goes; the data, the library and other programs' files stay.
mkdir -p "$home/.local/share/Halvane" "$home/Videos/Halvane/clips" "$home/.config/autostart"
echo t0ken >"$home/.local/share/Halvane/token"
echo clip >"$home/Videos/Halvane/clips/a.mp4"
printf '[Desktop Entry]\nType=Application\nName=Halvane\nExec="%s" --minimized\n' "$lib/current/halvane" >"$home/.config/autostart/halvane.desktop"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$home/.config/autostart/other.desktop"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%u\nMimeType=x-scheme-handler/other;\n' >"$home/.local/share/applications/other.desktop"
"${desk[@]}" xdg-mime default other.desktop x-scheme-handler/other
"${desk[@]}" "$lib/current/uninstall" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "uninstall"; }
left=$(layout)
expected_left=$(printf '%s\n' ".config d" ".config/autostart d" ".config/autostart/other.desktop f" ".config/mimeapps.list f" ".local d" \
  ".local/bin d" ".local/lib d" ".local/share d" ".local/share/Halvane d" ".local/share/Halvane/token f" ".local/share/applications d" \
  ".local/share/applications/mimeinfo.cache f" ".local/share/applications/other.desktop f" ".local/share/icons d" ".local/share/icons/hicolor d" \
  "Videos d" "Videos/Halvane d" "Videos/Halvane/clips d" "Videos/Halvane/clips/a.mp4 f" | LC_ALL=C sort)
if ! diff <(echo "$expected_left") <(echo "$left") >"$work/diff"; then fail "what uninstall left:"; cat "$work/diff" >&2; fi
check "no handler of halvane: links is left" [ -z "$("${desk[@]}" xdg-mime query default x-scheme-handler/halvane)" ]
check "the other handler stays" [ "$("${desk[@]}" xdg-mime query default x-scheme-handler/other)" = other.desktop ]
check "the data stays" [ "$(cat "$home/.local/share/Halvane/token")" = t0ken ]

# The rest runs over stand-in programs: `halvane` says which build it is.
stand_in() {
  local dir=$1 mark=$2 p
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\necho "halvane %s"\n' "$mark" >"$dir/bin/halvane"
  chmod +x "$dir/bin/halvane"
  for p in ovist-recorder ovist-media.so ovist-steam-ticket; do echo "$mark $p" >"$dir/bin/$p"; done
}
stand_in "$work/old-build" old
stand_in "$work/new-build" new
fresh_home() { rm -rf "$1"; mkdir -p "$1"; }
in_home() { local h=$1; shift; env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_CONFIG_DIRS \
  XDG_DATA_DIRS="$work/system" HOME="$h" PATH="$PATH" "$@"; }
# What `current` names is a whole version that runs: the program says old or new, and the rest is there.
current_runs() {
  local lib=$1 said p
  said=$("$lib/current/halvane" 2>/dev/null) || return 1
  [ "$said" = "halvane old" ] || [ "$said" = "halvane new" ] || return 1
  for p in ovist-recorder ovist-media.so ovist-steam-ticket uninstall packs; do [ -e "$lib/current/$p" ] || return 1; done
}
# Only version folders and `current`: nothing an install was working on.
tidy() { [ -z "$(cd "$1" && find . -mindepth 1 -maxdepth 1 -name '.*' -print)" ]; }

# An install killed at each step. Stand-ins of the commands the install runs count the calls that
# touch the install folder; the k-th kills the install's whole process group before it runs, as
# kill -9 would, so no clean-up of its own runs. Without an exchange (HALVANE_NO_EXCHANGE, a file
# system that can't), a twin stands in for `current`.
shims=$work/shims
mkdir -p "$shims"
cat >"$shims/step" <<'SHIM'
#!/usr/bin/env bash
name=${0##*/}
here=${0%/*}
PATH=${PATH#"$here":}
if [ "$name" = python3 ] && [ -n "${HALVANE_NO_EXCHANGE:-}" ] && [[ "$*" == *RENAME_EXCHANGE* ]]; then exit 3; fi
# The icons are drawn by the first part of this test; here they only take time.
if [ "$name" = python3 ] && [[ ${1:-} == */icon.py ]]; then : >"$3"; exit 0; fi
for a in "$@"; do
  if [[ $a == *lib/halvane* ]]; then
    n=$(( $(cat "$HALVANE_STEPS") + 1 ))
    echo "$n" >"$HALVANE_STEPS"
    if [ "$n" -eq "$HALVANE_KILL_AT" ]; then kill -KILL -- "-$(cut -d' ' -f5 /proc/$$/stat)"; sleep 5; fi
    break
  fi
done
exec "$name" "$@"
SHIM
chmod +x "$shims/step"
for c in mv ln rm cp mkdir install python3 sync; do ln -sf step "$shims/$c"; done
shimmed_install() {
  local h=$1 kill_at=$2 no_exchange=$3
  shift 3
  echo 0 >"$work/steps"
  in_home "$h" env PATH="$shims:$PATH" HALVANE_STEPS="$work/steps" HALVANE_KILL_AT="$kill_at" HALVANE_NO_EXCHANGE="$no_exchange" \
    setsid --wait "$src/scripts/install" "$@" >/dev/null 2>&1
}
template_home=$work/kill-template
fresh_home "$template_home"
shimmed_install "$template_home" 0 "" --build "$work/old-build" --version 7.0.0 || fail "the install the kill rounds start from"
for no_exchange in "" 1; do
  completed=0
  for k in $(seq 1 60); do
    [ "$completed" = 1 ] && break
    home_k=$work/kill-home
    rm -rf "$home_k"
    cp -a "$template_home" "$home_k"
    lib_k=$home_k/.local/lib/halvane
    status=0
    shimmed_install "$home_k" "$k" "$no_exchange" --build "$work/new-build" --version 7.0.0 || status=$?
    [ "$status" -eq 0 ] && completed=1
    what="the install of the same version killed at step $k${no_exchange:+ (no exchange)}"
    check "$what leaves current runnable" current_runs "$lib_k"
    shimmed_install "$home_k" 0 "" --build "$work/new-build" --version 7.0.0 || fail "the install after $what"
    check "after $what, the next install puts the new build in place" [ "$("$lib_k/current/halvane")" = "halvane new" ]
    check "after $what, the next install leaves nothing of it" tidy "$lib_k"
  done
  check "an install${no_exchange:+ without an exchange} ran to its end within the kill rounds" [ "$completed" = 1 ]
done

# A prefix with a backslash, a quote and a space: the entry validates, and launching it as the
# desktop entry rules read it (gio) starts the program with the link.
odd_home=$work/odd-home
fresh_home "$odd_home"
odd2="$odd_home/Hal \\ \"va'ne\" \$x"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"%s/started"\n' "$work" >"$work/new-build/bin/halvane"
shimmed_install "$odd_home" 0 "" --build "$work/new-build" --prefix "$odd2" || fail "the install under '$odd2'"
desktop-file-validate "$odd2/share/applications/halvane.desktop" >"$work/validate" 2>&1 || { fail "desktop-file-validate under '$odd2':"; cat "$work/validate" >&2; }
rm -f "$work/started"
in_home "$odd_home" gio launch "$odd2/share/applications/halvane.desktop" "halvane://open/x" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "gio launch under '$odd2'"; }
for _ in $(seq 1 100); do [ -s "$work/started" ] && break; sleep 0.1; done
check "the entry under '$odd2' starts its program with the link (got '$(cat "$work/started" 2>/dev/null)')" \
  [ "$(cat "$work/started" 2>/dev/null)" = "$odd2/bin/halvane"$'\n'"halvane://open/x" ]
stand_in "$work/new-build" new

# A mimeapps.list that a dotfile manager keeps as a link stays a link through install and uninstall.
link_home=$work/link-home
fresh_home "$link_home"
mkdir -p "$link_home/.config" "$link_home/dotfiles"
printf '[Default Applications]\nx-scheme-handler/other=other.desktop\n' >"$link_home/dotfiles/mimeapps.list"
ln -s ../dotfiles/mimeapps.list "$link_home/.config/mimeapps.list"
shimmed_install "$link_home" 0 "" --build "$work/new-build" || fail "the install with a linked mimeapps.list"
check "the install keeps mimeapps.list a link" [ -L "$link_home/.config/mimeapps.list" ]
check "the install writes the association into the linked file" grep -q '^x-scheme-handler/halvane=halvane.desktop' "$link_home/dotfiles/mimeapps.list"
in_home "$link_home" "$link_home/.local/lib/halvane/current/uninstall" >/dev/null 2>&1 || fail "uninstall with a linked mimeapps.list"
check "uninstall keeps mimeapps.list a link" [ -L "$link_home/.config/mimeapps.list" ]
check "uninstall takes the association out of the linked file" bash -c "! grep -q halvane '$link_home/dotfiles/mimeapps.list'"
check "uninstall leaves the other association" grep -q -x 'x-scheme-handler/other=other.desktop' "$link_home/dotfiles/mimeapps.list"

# uninstall while Halvane runs: a copy that quits when asked is quit first; one that won't stops
# the uninstall with nothing removed, and its folder stays under it.
run_home=$work/run-home
fresh_home "$run_home"
cp /bin/sleep "$work/new-build/bin/halvane"
shimmed_install "$run_home" 0 "" --build "$work/new-build" --version 7.0.0 || fail "the install of a running stand-in"
run_lib=$run_home/.local/lib/halvane
"$run_lib/current/halvane" 300 &
quits=$!
in_home "$run_home" "$run_lib/current/uninstall" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "uninstall while a copy runs that quits"; }
status=0
wait "$quits" 2>/dev/null || status=$?
check "uninstall asked the running copy to quit (it ended with $status)" [ "$status" -eq 143 ]
check "uninstall then removed the install" [ ! -e "$run_lib" ]
shimmed_install "$run_home" 0 "" --build "$work/new-build" --version 7.0.0 || fail "the second install of a running stand-in"
bash -c 'trap "" TERM; exec "$0" 300' "$run_lib/current/halvane" &
stays=$!
status=0
in_home "$run_home" "$run_lib/current/uninstall" >"$work/out" 2>&1 || status=$?
check "uninstall refuses while a copy that won't quit runs" [ "$status" -ne 0 ]
check "the refusal says Halvane must be closed (got '$(cat "$work/out")')" grep -q "quit it, then run uninstall again" "$work/out"
check "the running copy's folder stays" [ -x "$run_lib/7.0.0/halvane" ]
# Asked of the job while it is still this script's child: once the shell has reaped it, its pid
# may name another program.
check "the running copy still runs" "$src/scripts/signal-own" 0 --children-of $$ "$stays"
"$src/scripts/signal-own" KILL --children-of $$ "$stays" >/dev/null || true
wait "$stays" 2>/dev/null || true
stand_in "$work/new-build" new

# A reinstall of the version a copy runs from (`git pull && scripts/install` after a log-in start):
# the copy's programs stay, in its folder under another name, until it ends, so it can still start
# its recorder; `current` has the new build, and the next install removes the old folder.
for no_exchange in "" 1; do
  what="a reinstall under a running copy${no_exchange:+ (no exchange)}"
  re_home=$work/reinstall-home
  fresh_home "$re_home"
  cp /bin/sleep "$work/new-build/bin/halvane"
  shimmed_install "$re_home" 0 "" --build "$work/new-build" --version 7.0.0 || fail "the install before $what"
  re_lib=$re_home/.local/lib/halvane
  "$re_lib/current/halvane" 300 &
  copy=$!
  for _ in $(seq 1 100); do [[ $(readlink "/proc/$copy/exe") == */halvane ]] && break; sleep 0.05; done
  stand_in "$work/new-build" new
  shimmed_install "$re_home" 0 "$no_exchange" --build "$work/new-build" --version 7.0.0 || fail "$what"
  exe=$(readlink "/proc/$copy/exe")
  check "after $what, the copy's program is still there (it runs $exe)" [ -x "$exe" ]
  check "after $what, its recorder lies beside it" [ -e "$(dirname "$exe")/ovist-recorder" ]
  check "after $what, current has the new build" [ "$("$re_lib/current/halvane")" = "halvane new" ]
  "$src/scripts/signal-own" KILL --children-of $$ "$copy" >/dev/null || true
  wait "$copy" 2>/dev/null || true
  shimmed_install "$re_home" 0 "" --build "$work/new-build" --version 7.0.0 || fail "the install after $what ended"
  check "once the copy has ended, the next install removes its old folder" tidy "$re_lib"
done

if [ "$failures" -gt 0 ]; then echo "$failures failed" >&2; exit 1; fi
echo "install test passed"
