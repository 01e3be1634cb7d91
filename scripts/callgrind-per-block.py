#!/usr/bin/env python3
"""Instructions per timed block from a callgrind output file of TarnwickBenchmarks.

Google Benchmark's printed iteration count leaves out its calibration runs, so the total is
divided by the number of calls callgrind recorded for the timed function instead.

    scripts/callgrind-per-block.py callgrind.out.1234 [function-name-part ...]
"""
import re
import subprocess
import sys

path = sys.argv[1]
lines = open(path).read().split('\n')
names, calls = {}, {}

for i, line in enumerate(lines):
    named = re.match(r'c?fn=\((\d+)\)(?: (.*))?', line)

    if named and named.group(2):
        names[named.group(1)] = named.group(2)

    if line.startswith('cfn=') and i + 1 < len(lines) and lines[i + 1].startswith('calls='):
        callee = re.match(r'cfn=\((\d+)\)', line).group(1)
        calls[callee] = calls.get(callee, 0) + int(lines[i + 1].split('=')[1].split()[0])

blocks = sum(n for callee, n in calls.items() if 'timedBlock' in names.get(callee, '')) or 1
report = subprocess.run(['callgrind_annotate', '--inclusive=yes', path], capture_output=True, text=True).stdout

def inclusive(part):
    for line in report.split('\n'):
        if part in line and line.strip()[:1].isdigit():
            return int(line.split()[0].replace(',', ''))
    return 0

print(f'{blocks} blocks, {inclusive("timedBlock") // blocks} instructions per block')

for part in sys.argv[2:]:
    print(f'  {inclusive(part) // blocks:>10}  {part}')
