#!/bin/bash
# quillon.exe under Wine and Xvfb: types a set's and an output folder's
# paths, clicks Convert, checks the HRTF set and the settings in the Wine
# user's AppData, and leaves a screenshot.
#   window_test.sh QUILLON_EXE SOFA_FILE SCREENSHOT_PNG
# Needs Xvfb, xdotool and ImageMagick's import; WINEPREFIX names the prefix.
set -u
quillon=$1
sofa=$2
screenshot=$3
fail() {
    echo "FAILED: $*"
    [ -n "${settings:-}" ] && [ -f "$settings" ] && cat "$settings"
    import -window root "${TMPDIR:-/tmp}/quillon-wine-failure.png" 2>/dev/null &&
        echo "screen saved in ${TMPDIR:-/tmp}/quillon-wine-failure.png"
    exit 1
}
for tool in Xvfb xdotool import wine; do
    command -v $tool > /dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-wine-XXXXXX")
display=:$(( 90 + RANDOM % 100 ))
xvfb_pid=
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display

. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/wait_for.sh"

appdata=${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Roaming
rm -rf "$appdata/Kelvane/Quillon"
settings=$appdata/Kelvane/Quillon/Quillon.xml

wine "$quillon" > "$work/wine.log" 2>&1 &
pid=$!
window_id() { xdotool search --onlyvisible --name '^Quillon$' 2>/dev/null | head -1; }
has_window() { [ -n "$(window_id)" ]; }
wait_for 60 has_window || fail "no window titled Quillon"
sleep 2
win=$(window_id)
eval "$(xdotool getwindowgeometry --shell "$win")" || fail "no geometry of the window"
wait_for 20 test -f "$settings" || fail "no settings file in the Wine user's AppData after start-up"

click_at() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
# Windows' spelling of the paths, through Wine's Z: drive.
windows_path() { echo "Z:$1" | tr / '\\'; }
# ASCII: xdotool types other letters unreliably (install_test.sh converts
# into a folder named in Latin and Cyrillic letters).
out=$work/out/hrtfs
mkdir -p "$out"
click_at 300 116                 # the input path
xdotool type --delay 5 "$(windows_path "$sofa")"
click_at 300 188                 # the output folder, holding the default one
xdotool key ctrl+a
xdotool type --delay 5 "$(windows_path "$out")"
click_at 96 332                  # Convert

name=$(basename "$sofa" .sofa)
set_written() { [ -s "$out/$name" ] && [ -s "$out/$name.txt" ]; }
wait_for 120 set_written || fail "no HRTF set in $out"
head -1 "$out/$name.txt" | grep -q '^% fs n_elevs n_hrtfs' || fail "header file does not start as a header"
sleep 1
import -window root "$screenshot" || fail "no screenshot"

saved() { grep -qF "$name.sofa" "$settings" && grep -qF 'out\hrtfs"' "$settings"; }
wait_for 20 saved || fail "the settings do not hold the paths"
echo "PASSED"
