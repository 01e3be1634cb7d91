#!/usr/bin/env bash
# Starts the standalone application on the current (virtual) display, waits for its
# window, checks that it keeps running, then closes it.
set -u
app="$1"
log=$(mktemp)
"$app" >"$log" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null; rm -f "$log"' EXIT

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

if [ -n "${TARNWICK_SCREENSHOT:-}" ]; then
    import -window root "$TARNWICK_SCREENSHOT" || true
fi

kill -TERM "$pid"
for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || { echo "standalone window shown and closed"; exit 0; }
    sleep 0.25
done
echo "the application did not close on request"; exit 1
