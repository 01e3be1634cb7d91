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

# expect <size> <what>: the host window (the plug-in's plus jalv's 25-pixel menu bar)
expect() {
    local now
    now="$(size)"
    if [ "$now" = "$1" ]; then echo "ok: $2 gives $now"; else echo "FAIL: $2 gives $now, not $1"; failures=$((failures + 1)); fi
}

# choose <button x y> <menu item x y>: the scale button in the header, then an entry of its menu
choose() { xdotool mousemove "$1" "$2" click 1; sleep 1; xdotool mousemove "$3" "$4" click 1; sleep 2; }

expect 1280x985 "100 %"
choose 841 60 845 120;   expect 960x745 "100 % to 75 %"
choose 631 51 640 146;   expect 1600x1225 "75 % to 125 %"
choose 1025 76 1058 199; expect 1280x985 "125 % to 100 %"

exit $((failures > 0))
