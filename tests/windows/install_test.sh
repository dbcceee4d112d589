#!/bin/bash
# The installer in a fresh Wine prefix: a silent install puts the programs in
# Program Files, a Start-menu entry and an uninstaller listed in Add/Remove
# Programs; the installed converter converts a set between folders named in
# Latin and Cyrillic letters; the silent uninstall removes every installed
# file and leaves the settings and the converted sets.
#   install_test.sh SETUP_EXE SOFA_FILE
set -u
setup=$1
sofa=$2
fail() { echo "FAILED: $*"; exit 1; }
command -v wine > /dev/null || { echo "SKIPPED: no wine"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install-XXXXXX")
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wineboot -i > /dev/null 2>&1 || fail "no Wine prefix"

. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/wait_for.sh"

wine "$setup" /S || fail "the installer failed"
wineserver -w
programs=$WINEPREFIX/drive_c/Program\ Files/Kelvane/Quillon
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Quillon.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillon'
for f in quillon.exe quillon-convert.exe uninstall.exe LICENSE.txt NOTICES.txt; do
    [ -s "$programs/$f" ] || fail "no $f in Program Files"
done
[ -s "$menu" ] || fail "no Start-menu entry Quillon"
wine reg query "$key" /v UninstallString /reg:64 2>/dev/null | grep -q 'uninstall.exe' ||
    fail "no uninstaller in Add/Remove Programs"
installed=$( { find "$programs" -type f; echo "$menu"; } | sort)
echo "installed:"; echo "$installed" | sed "s|$WINEPREFIX/||"

# The installed converter, between folders named beyond ASCII.
in=$work/Jörg/Документы
mkdir -p "$in"
cp "$sofa" "$in/"
name=$(basename "$sofa" .sofa)
wine "$programs/quillon-convert.exe" --treatment crop "Z:$in" "Z:$in/Ausgabe" > "$work/out.txt" ||
    { cat "$work/out.txt"; fail "the installed converter failed"; }
[ -s "$in/Ausgabe/$name" ] && [ -s "$in/Ausgabe/$name.txt" ] || fail "no set written by the installed converter"
grep -q "sucessfully wrote TN file: Z:.*Jörg\\\\Документы\\\\Ausgabe\\\\$name" "$work/out.txt" ||
    { cat "$work/out.txt"; fail "the converter did not name the set's path"; }

# The user's settings, as the window keeps them.
settings=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Kelvane/Quillon
mkdir -p "$settings"
echo '<PROPERTIES/>' > "$settings/Quillon.xml"

wine "$programs/uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs a copy of itself and returns at once.
gone() { [ ! -e "$programs/uninstall.exe" ]; }
wait_for 60 gone || fail "the uninstaller left itself"
wineserver -w
while read -r f; do
    [ ! -e "$f" ] || fail "the uninstaller left $f"
done <<< "$installed"
[ ! -e "$programs" ] || fail "the uninstaller left the folder $programs"
! wine reg query "$key" /reg:64 > /dev/null 2>&1 || fail "the uninstaller left its Add/Remove Programs entry"
[ -s "$settings/Quillon.xml" ] || fail "the uninstaller removed the settings"
[ -s "$in/Ausgabe/$name" ] || fail "the uninstaller removed a converted set"
echo "PASSED"
