#!/usr/bin/env bash
# Starts the standalone application on the current (virtual) display, waits for its
# window, checks that it keeps running, then closes it. With "fits" as the second argument
# it also checks that the whole window lies on the screen, as it opens for a new user.
set -u
app="$1"
check="${2:-}"
log=$(mktemp)
config=$(mktemp -d)    # a new user's settings: none

# The virtual display may still be coming up when this starts.
for _ in $(seq 1 100); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.1
done
XDG_CONFIG_HOME="$config" "$app" >"$log" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null; rm -rf "$log" "$config"' EXIT

found=""
for _ in $(seq 1 60); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the application exited early:"; cat "$log"; exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"Tarnwick"'; then
        found=yes; break
    fi
    sleep 0.5
done

[ -n "$found" ] || { echo "no window titled Tarnwick appeared"; cat "$log"; exit 1; }

sleep 3
kill -0 "$pid" 2>/dev/null || { echo "the application did not keep running"; cat "$log"; exit 1; }

if [ "$check" = fits ]; then
    screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    window=$(xwininfo -root -tree | awk '/"Tarnwick"/ { print; exit }')
    read -r screenWidth screenHeight <<<"$screen"
    # A line of the tree reads: 0x... "Tarnwick": ("..." "...")  968x754+202+10  +202+10
    geometry=$(grep -oE '[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+' <<<"$window" | head -n 1)
    width=${geometry%%x*}; rest=${geometry#*x}
    height=$(grep -oE '^[0-9]+' <<<"$rest")
    position=$(xwininfo -id "$(awk '{ print $1 }' <<<"$window")" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x, y }')
    read -r left top <<<"$position"
    echo "screen ${screenWidth}x${screenHeight}; window ${width}x${height} at ${left},${top}"
    if [ "$left" -lt 0 ] || [ "$top" -lt 0 ] || [ $((left + width)) -gt "$screenWidth" ] || [ $((top + height)) -gt "$screenHeight" ]; then
        echo "the window does not fit the screen"; exit 1
    fi
fi

if [ -n "${TARNWICK_SCREENSHOT:-}" ]; then
    import -window root "$TARNWICK_SCREENSHOT" || true
fi

kill -TERM "$pid"
for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || { echo "standalone window shown and closed"; exit 0; }
    sleep 0.25
done
echo "the application did not close on request"; exit 1
