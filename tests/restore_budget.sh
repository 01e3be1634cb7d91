#!/usr/bin/env bash
# Counts the instructions of each restore in SavedState.RestoreTimeNoLongerGrowsWithTheSquareOfTheAttributeCount
# with callgrind and holds each to the budget the test names in its label: a count, unlike a
# clock, does not depend on what else the machine is doing.
set -euo pipefail

tests="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$work/restore.out" \
    "$tests" --gtest_filter='SavedState.RestoreTimeNoLongerGrowsWithTheSquareOfTheAttributeCount' >"$work/log" 2>&1 \
    || { cat "$work/log"; exit 1; }

measured=0 failed=0

for dump in "$work"/restore.out.*; do
    label="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [[ "$label" == restore\ * ]] || continue
    count="$(sed -n 's/^summary: //p; s/^totals: //p' "$dump" | head -n 1 | awk '{ print $1 }')"
    budget="${label##* budget }"
    verdict=ok

    if [ "$count" -gt "$budget" ]; then
        verdict="OVER BUDGET"
        failed=$((failed + 1))
    fi

    printf '%-40s %14s instructions, budget %14s  %s\n' "${label% budget *}" "$count" "$budget" "$verdict"
    measured=$((measured + 1))
done

if [ "$measured" -lt 5 ]; then
    echo "only $measured restores were measured"
    cat "$work/log"
    exit 1
fi

[ "$failed" -eq 0 ]
