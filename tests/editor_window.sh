#!/usr/bin/env bash
# Runs the editor's window tests on a bare virtual display. Without a window manager the
# server has never heard of WM_PROTOCOLS and WM_STATE, and the framework, which only looks
# these names up, would send an empty atom with its first window and be shut down by the X
# error. Naming them once on the root window makes them exist; the properties go again.
set -eu
tests="$1"; shift
for atom in WM_PROTOCOLS WM_STATE; do
    xprop -root -f "$atom" 32c -set "$atom" 0
    xprop -root -remove "$atom"
done
exec "$tests" --gtest_filter='EditorWindowTest.*' "$@"
