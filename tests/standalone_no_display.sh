#!/usr/bin/env bash
# Without a display the application must say so in one line and exit with 1, not crash.
set -u
app="$1"
out="$(env -u DISPLAY "$app" 2>&1)"
code=$?
echo "exit $code: $out"
[ "$code" -eq 1 ] || { echo "expected exit status 1"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "expected one line"; exit 1; }
[[ "$out" == *"no display found"* ]] || { echo "expected the reason"; exit 1; }
