#!/bin/sh
# The Standalone starts under wine on the virtual display and shows its window:
#   StandaloneWindow.sh WINE-RUN Tamsel.exe XWININFO XWD SNAPSHOT.xwd
# Passes once a mapped window named "Tamsel" is on screen (within 60 s); the screen
# is then saved to SNAPSHOT.xwd for a look (xwud -in SNAPSHOT.xwd).
set -u
wine=$1 exe=$2 xwininfo=$3 xwd=$4 snapshot=$5
"$wine" "$exe" >/dev/null 2>&1 &
app=$!

# The id of a mapped window named "Tamsel", if one is on screen. wine makes windows
# of that name that are never mapped, and windows come and go while it starts, so
# every match is asked about, and an id that has gone meanwhile is passed over.
# (xwininfo -id with no id would wait for a click: never call it without one.)
shownWindow() {
    for id in $(timeout 10 "$xwininfo" -root -tree 2>/dev/null | grep '"Tamsel": ' | awk '{ print $1 }'); do
        if timeout 10 "$xwininfo" -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            return
        fi
    done
}

id=
for _ in $(seq 120); do
    id=$(shownWindow)
    [ -z "$id" ] || break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.5
done
if [ -n "$id" ]; then
    sleep 2   # let it paint
    timeout 30 "$xwd" -root -silent >"$snapshot" 2>/dev/null || true
    timeout 10 "$xwininfo" -id "$id" | grep -E 'Width|Height'
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ -n "$id" ] || { echo "the Standalone showed no window named Tamsel"; exit 1; }
echo "the Standalone's window is on screen"
