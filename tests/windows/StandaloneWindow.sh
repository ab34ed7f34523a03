#!/bin/sh
# The Standalone starts under wine on the virtual display and shows its window:
#   StandaloneWindow.sh WINE-RUN Tamsel.exe XWININFO XWD SNAPSHOT.xwd
# Passes once a mapped window named "Tamsel" is on screen (within 60 s); the screen
# is then saved to SNAPSHOT.xwd for a look (xwud -in SNAPSHOT.xwd).
set -u
wine=$1 exe=$2 xwininfo=$3 xwd=$4 snapshot=$5
"$wine" "$exe" >/dev/null 2>&1 &
app=$!
shown=no
for _ in $(seq 120); do
    if "$xwininfo" -root -tree 2>/dev/null | grep -q '"Tamsel": '; then
        id=$("$xwininfo" -root -tree | grep '"Tamsel": ' | head -1 | awk '{ print $1 }')
        if "$xwininfo" -id "$id" | grep -q 'Map State: IsViewable'; then shown=yes; break; fi
    fi
    kill -0 "$app" 2>/dev/null || break
    sleep 0.5
done
if [ "$shown" = yes ]; then
    sleep 2   # let it paint
    "$xwd" -root -silent >"$snapshot" 2>/dev/null || true
    "$xwininfo" -id "$id" | grep -E 'Width|Height'
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ "$shown" = yes ] || { echo "the Standalone showed no window named Tamsel"; exit 1; }
echo "the Standalone's window is on screen"
