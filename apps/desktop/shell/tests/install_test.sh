#!/usr/bin/env bash
# scripts/install against a built tree, in a fresh HOME: the exact layout, the menu entry
# (desktop-file-validate), the halvane: association (xdg-mime), a second version beside the first,
# refusals, and uninstall, which leaves the data and the library folders.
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

if [ "$failures" -gt 0 ]; then echo "$failures failed" >&2; exit 1; fi
echo "install test passed"
