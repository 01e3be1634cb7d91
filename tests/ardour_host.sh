#!/usr/bin/env bash
# Both plug-in builds in a real host, Ardour 7, run headless on its dummy audio backend:
#  1. a 48 kHz session at 90 BPM with a MIDI track holding the LV2 build and one holding the
#     VST3 build;
#  2. a state with a running, host-synced sequencer (at a tempo of its own, 132 BPM), a sound
#     and a pattern (tests/ardour/state.recipe) written into both plug-ins' saved state;
#  3. the session opened: both tracks silent while the transport stands, sounding while it
#     rolls, silent again once it has stopped; one parameter set through the host; saved,
#     opened again and saved again: every parameter and step must come back as written, with
#     the host's change;
#  4. each track exported alone from beat 1.5: every note must start on the host's sixteenth
#     grid (counted from the session's beat 0) within 1 ms, on the steps of the pattern;
#  5. a second session (tests/ardour/controllers.recipe) where a processor of the host's own
#     kind sends an expressive controller's notes, pressure on one note's channel and a learned
#     controller: the meters must show each reach the plug-in (tests/ardour/controllers.lua).
# Every file the host writes, its configuration and plug-in caches included, stays in a
# temporary folder that is removed at the end.
#
# tests/ardour_host.sh <Tarnwick.lv2 bundle> <Tarnwick.vst3 bundle> <HostCheck tool>
# Exits 77 (skipped) when Ardour's headless Lua session tool is not installed.
set -uo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 <LV2 bundle> <VST3 bundle> <HostCheck tool>"
    exit 2
fi

lv2_bundle="$(realpath -e "$1")" || { echo "no LV2 bundle at $1"; exit 1; }
vst3_bundle="$(realpath -e "$2")" || { echo "no VST3 bundle at $2"; exit 1; }
tool="$(realpath -e "$3")" || { echo "no HostCheck tool at $3"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scripts="$here/ardour"
recipe="$scripts/state.recipe"

if ! command -v ardour7-lua >/dev/null; then
    echo "SKIPPED: ardour7-lua is not installed (Debian package ardour)"
    exit 77
fi

command -v ardour7-export >/dev/null || { echo "ardour7-export is missing, though ardour7-lua is installed"; exit 1; }

scanner=""
for candidate in /usr/lib/ardour7/ardour-vst3-scanner /usr/lib/*/ardour7/ardour-vst3-scanner; do
    [ -x "$candidate" ] && { scanner="$candidate"; break; }
done
[ -n "$scanner" ] || { echo "Ardour's VST3 scanner (ardour-vst3-scanner) is missing"; exit 1; }

started=$(date +%s)
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-ardour.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The host's whole world: its configuration, caches and plug-in folders.
home="$tmp/home"
mkdir -p "$home/.lv2" "$home/.vst3" "$home/.config" "$home/.cache" "$home/.local/share"
ln -s "$lv2_bundle" "$home/.lv2/$(basename "$lv2_bundle")"
ln -s "$vst3_bundle" "$home/.vst3/$(basename "$vst3_bundle")"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
export LV2_PATH="$home/.lv2" VST3_PATH="$home/.vst3"
unset JACK_DEFAULT_SERVER

session="$tmp/session"
name="host"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs one of Ardour's tools with a time limit; shows what our scripts print, and all of it
# when the tool fails.
run_host() {
    local label="$1"
    shift
    local log="$tmp/$label.log"
    timeout --kill-after=10 180 "$@" >"$log" 2>&1
    local status=$?
    host_status=$status
    grep -v -E '^\[WARNING\]: No synth for midi-audition|^Butler drops pool trash|^lua/(unknown|audioengine) ' "$log" | sed 's/^/  /'
    if [ $status -ne 0 ]; then
        echo "$label: $1 exited with $status"
        return 1
    fi
}

# The headless host looks VST3 plug-ins up only in its scan cache, which this fills.
echo "== scanning the VST3 bundle"
LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    run_host vst3-scan "$scanner" -f "$home/.vst3/$(basename "$vst3_bundle")" || exit 1
vst3_uid="$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]*\)".*/\1/p' "$home"/.cache/ardour7/vst/*.v3i 2>/dev/null | head -n 1)"
[ -n "$vst3_uid" ] || { echo "the VST3 scan left no plug-in in the host's cache"; exit 1; }

lv2_uri="$(awk '/^<.*>$/ { subject = $0 } /a lv2:Plugin/ { gsub (/[<>]/, "", subject); print subject; exit }' "$lv2_bundle/manifest.ttl")"
[ -n "$lv2_uri" ] || { echo "no plug-in URI in $lv2_bundle/manifest.ttl"; exit 1; }
echo "  LV2 $lv2_uri, VST3 $vst3_uid"

echo "== the factory bank as the host lists it, in both formats"
run_host presets ardour7-lua "$scripts/presets.lua" "$tmp/presets-session" "$lv2_uri" "$vst3_uid" \
    "Default" "Init" "Bass: Iron Stepper" "FX: Tension Riser" "Pad: Slow Tide" || fail "the host's preset list"
# Right after the load the host shows the preset as loaded, not as edited.
edited="$(grep -o 'parameter-changed-since-last-preset="[01]"' "$tmp/presets-session/presets.ardour" 2>/dev/null | sort | uniq -c | tr -s ' ')"
[ "$edited" = ' 2 parameter-changed-since-last-preset="0"' ] || fail "the host takes a preset just loaded for an edited one: $edited"

echo "== creating the session (90 BPM, range from beat 1.5 for two bars)"
run_host create ardour7-lua "$scripts/create_session.lua" "$session" "$name" "$lv2_uri" "$vst3_uid" 90 1.5 8 "$tmp/grid" || exit 1
read -r beat0 sixteenth range_start range_end <"$tmp/grid" || { echo "the session script wrote no grid"; exit 1; }

# The command-line export plays the session range; the Lua bindings make only range markers.
sed -i 's/\(<Location [^>]*\)name="range1"\([^>]*\)flags="IsRangeMarker"/\1name="session"\2flags="IsSessionRange"/' "$session/$name.ardour"
grep -q 'flags="IsSessionRange"' "$session/$name.ardour" || { echo "could not set the session range"; exit 1; }

echo "== writing the test state into both plug-ins"
for format in lv2 vst3; do
    "$tool" extract "$session" "$name" "$format" "$tmp/$format-default.xml" \
        && "$tool" make-state "$tmp/$format-default.xml" "$recipe" "$tmp/$format-written.xml" \
        && "$tool" inject "$session" "$name" "$format" "$tmp/$format-written.xml" \
        || { echo "could not write the $format state"; exit 1; }
done

echo "== playing, setting a parameter through the host, saving, opening and saving again"
# The gate: 0.4 of a step, 0.3888889 normalised over its range 0.05..0.95.
run_host play ardour7-lua "$scripts/play_and_save.lua" "$session" "$name" "$range_start" \
    sequencerGate "Sequencer Gate" 0.4 0.3888889 \
    "sequencerGate=0.4,sequencerBpm=132,sequencerSync=1,osc1Wave=2,osc2Wave=3,cutoff=2400,output=-3,sub=0.3" || fail "the host run"

echo "== the saved states"
for snapshot in "$name" reloaded; do
    for format in lv2 vst3; do
        echo " $format, snapshot $snapshot:"
        "$tool" extract "$session" "$snapshot" "$format" "$tmp/$format-$snapshot.xml" \
            && "$tool" check-state "$tmp/$format-$snapshot.xml" "$tmp/$format-written.xml" sequencerGate=0.4 \
            || fail "the $format state saved in $snapshot differs from the one written"
    done
done

echo "== exporting each track alone from beat 1.5 (sample $range_start) to $range_end"
tolerance=$((48000 / 1000))
for format in lv2 vst3; do
    echo " $format:"
    # Ardour 7.3's exporter now and then dies in its heap handling ("double free or
    # corruption", "free(): invalid pointer"), as its Lua export does even in a session
    # without any plug-in; such a crash is tried again, twice at most, and said so.
    exported=""
    for attempt in 1 2 3; do
        if run_host "export-$format" ardour7-export -b float -o "$tmp/$format.wav" "$session" "$format-only"; then
            exported=yes
            break
        fi
        # 134: aborted by the C library's heap checks; 139: a segmentation fault.
        [ "$host_status" -eq 134 ] || [ "$host_status" -eq 139 ] || break
        echo "  (the exporter crashed; attempt $((attempt + 1)))"
        rm -f "$tmp/$format.wav"
    done
    if [ -n "$exported" ]; then
        # The grid in the file: its first sample is the range's start.
        "$tool" onsets "$tmp/$format.wav" "$recipe" --period "$sixteenth" --origin $((beat0 - range_start)) --tolerance "$tolerance" \
            || fail "the $format notes are not where the host's grid and the pattern put them"
    else
        fail "the $format export"
    fi
done

echo "== controllers through the host: an expressive controller's notes and a learned controller"
# A processor of the host's own kind before each plug-in plays the messages; the host finds it
# among its user scripts.
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts"
cp "$scripts/controller_sender.lua" "$XDG_CONFIG_HOME/ardour7/scripts/tarnwick_controller_sender.lua"
if run_host create-controllers ardour7-lua "$scripts/create_session.lua" "$tmp/controllers" controllers "$lv2_uri" "$vst3_uid" 90 1.5 8 "$tmp/grid-controllers"; then
    written=yes
    for format in lv2 vst3; do
        "$tool" extract "$tmp/controllers" controllers "$format" "$tmp/$format-controllers-default.xml" \
            && "$tool" make-state "$tmp/$format-controllers-default.xml" "$scripts/controllers.recipe" "$tmp/$format-controllers.xml" \
            && "$tool" inject "$tmp/controllers" controllers "$format" "$tmp/$format-controllers.xml" \
            || { written=""; fail "could not write the $format controller state"; }
    done
    [ -z "$written" ] || run_host controllers ardour7-lua "$scripts/controllers.lua" "$tmp/controllers" controllers \
        || fail "controllers through the host"
else
    fail "the controller session"
fi

echo "== took $(($(date +%s) - started)) s"
if [ $failures -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "both plug-in builds kept their state and followed the host's transport"
