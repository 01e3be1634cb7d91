#!/usr/bin/env bash
# The LV2 build's window in a real host (jalv.gtk3, on a dummy JACK server, under the virtual
# display this script is started in): each scale chosen from the window's own menu gives the
# host window exactly the scaled size, smaller as well as larger, with the plug-in's window
# filling it unstretched.
#
# tests/lv2_window_scale.sh <Tarnwick.lv2 bundle> <plug-in URI>
# Exits 77 (skipped) when jalv.gtk3 or jackd is not installed.
set -uo pipefail

bundle="$(realpath -e "$1")" || { echo "no LV2 bundle at $1"; exit 1; }
uri="$2"

for tool in jalv.gtk3 jackd xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-jalv.XXXXXX")"
server="tarnwick-$$"
cleanup() { kill "${host:-}" "${jack:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

mkdir -p "$tmp/lv2" "$tmp/config" "$tmp/home"
ln -s "$bundle" "$tmp/lv2/$(basename "$bundle")"
export LV2_PATH="$tmp/lv2" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp/home" JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1

jackd -n "$server" --no-realtime -d dummy -r 48000 -p 512 >"$tmp/jack.log" 2>&1 &
jack=$!
sleep 2
jalv.gtk3 "$uri" >"$tmp/jalv.log" 2>&1 &
host=$!

window=""
for _ in $(seq 1 60); do
    window="$(xdotool search --name Tarnwick 2>/dev/null | head -1)"
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { echo "jalv showed no window"; cat "$tmp/jalv.log"; exit 1; }
sleep 3

failures=0
size() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# waitFor <size>: up to 8 seconds for the host window (the plug-in's plus jalv's 25-pixel menu
# bar) to take that size
waitFor() {
    for _ in $(seq 1 16); do
        [ "$(size)" = "$1" ] && return 0
        sleep 0.5
    done
    return 1
}

# choose <button x y> <menu item x y> <size> <what>: the scale button in the header, then an
# entry of its menu; a busy machine may not have shown the menu in time, so it tries again.
choose() {
    for _ in 1 2 3; do
        xdotool mousemove "$1" "$2" click 1
        sleep 2
        xdotool mousemove "$3" "$4" click 1
        if waitFor "$5"; then echo "ok: $6 gives $5"; return; fi
        xdotool key Escape
    done
    echo "FAIL: $6 gives $(size), not $5"
    failures=$((failures + 1))
}

if waitFor 1280x985; then echo "ok: 100 % gives 1280x985"; else echo "FAIL: 100 % gives $(size)"; failures=$((failures + 1)); fi
choose 841 60 845 120 960x745 "100 % to 75 %"
choose 631 51 640 146 1600x1225 "75 % to 125 %"
choose 1025 76 1058 199 1280x985 "125 % to 100 %"

exit $((failures > 0))
