#!/usr/bin/env bash
# The CLAP build as Qtractor's own plug-in scanner sees it: the program Qtractor runs on every
# plug-in file before it lists it. Qtractor itself cannot be driven here (its session needs the
# kernel's ALSA sequencer, /dev/snd/seq, which a container or a CI machine does not have), but
# its scanner can. Exits 77 (skipped) where Qtractor is not installed.
#
# tests/qtractor_scan.sh <Tarnwick.clap>
set -uo pipefail

clap="$(realpath -e "${1:-}")" || { echo "usage: $0 <Tarnwick.clap>"; exit 2; }
scanner=""
for candidate in /usr/lib/*/qtractor/qtractor_plugin_scan /usr/lib/qtractor/qtractor_plugin_scan; do
    [ -x "$candidate" ] && { scanner="$candidate"; break; }
done
[ -n "$scanner" ] || { echo "SKIPPED: Qtractor's plug-in scanner is not installed (Debian package qtractor)"; exit 77; }

line="$(echo "CLAP:$clap" | timeout 60 "$scanner")"
echo "$line"

# CLAP|name|audio ins:outs|MIDI ins:outs|controls ins:outs|flags|file|index|id
IFS='|' read -r kind name audio midi controls flags file index id <<<"$line"
failures=0
check() { if [ "$2" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: $2, not $3"; failures=$((failures + 1)); fi; }
check "kind" "$kind" CLAP
check "name" "$name" Tarnwick
check "audio inputs:outputs" "$audio" 0:2
check "MIDI inputs:outputs" "$midi" 1:0
check "parameters" "$controls" 96:0
check "a window and its own state" "$flags" GUI,EXT,RT
[ $failures -eq 0 ]
