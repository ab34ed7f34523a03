#!/bin/sh
# The installer under wine, as a user runs it silently, and the uninstaller Windows
# registers for it:
#   InstallerRoundTrip.sh WINE-RUN WINEPREFIX Tamsel-<version>-win64-setup.exe BUILT-VST3-DLL
# After the install every file is where Windows hosts and the Start menu look and the
# uninstaller is registered; after the uninstall none of them is left.
set -u
wine=$1 prefix=$2 setup=$3 built=$4
c="$prefix/drive_c"
files="
Program Files/Common Files/VST3/Tamsel.vst3/Contents/x86_64-win/Tamsel.vst3
Program Files/Tamsel/Tamsel.exe
Program Files/Tamsel/Uninstall.exe
ProgramData/Microsoft/Windows/Start Menu/Programs/Tamsel.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tamsel'
failed=0
fail() { echo "FAIL: $*"; failed=1; }

"$wine" "$setup" /S || fail "the installer exited with $?"
missing=$(echo "$files" | while IFS= read -r f; do [ -z "$f" ] || [ -f "$c/$f" ] || echo "$f"; done)
[ -z "$missing" ] || fail "not installed: $missing"
uninstall=$("$wine" reg query "$key" /v QuietUninstallString 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[ -n "$uninstall" ] || fail "no uninstaller registered under $key"
cmp -s "$c/Program Files/Common Files/VST3/Tamsel.vst3/Contents/x86_64-win/Tamsel.vst3" "$built" \
    || fail "the installed VST3 is not the built one"

# The registered command ("...\Uninstall.exe" /S), as Windows runs it: NSIS's
# uninstaller copies itself to a temporary folder and works from there, so its
# removals are awaited.
program=$(echo "$uninstall" | sed -n 's/^"\([^"]*\)" \/S$/\1/p')
[ -n "$program" ] || fail "the registered quiet uninstall is not a program and /S: $uninstall"
[ -z "$program" ] || "$wine" "$program" /S || fail "the uninstaller exited with $?"
for _ in $(seq 120); do
    left=no
    for d in "Program Files/Common Files/VST3/Tamsel.vst3" "Program Files/Tamsel" \
             "ProgramData/Microsoft/Windows/Start Menu/Programs/Tamsel.lnk"; do
        [ ! -e "$c/$d" ] || left="$d"
    done
    "$wine" reg query "$key" >/dev/null 2>&1 && left="$key"
    [ "$left" != no ] || break
    sleep 0.5
done
[ "$left" = no ] || fail "left after the uninstall: $left"
[ "$failed" = 0 ] && echo "installed where Windows looks, and uninstalled without a trace"
exit "$failed"
