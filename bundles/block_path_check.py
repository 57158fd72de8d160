#!/usr/bin/env python3
"""Checks that a bundle's link placed the block path as its order file says.

    block_path_check.py BUNDLE ORDER_FILE

The functions of the order file that the bundle defines must lie in the file's order, one after
the other: between the first and the last of them, no other function of the bundle. Functions the
file names that the bundle no longer has are passed over (the list is only a layout hint), but at
least half of the list must be found, or the list is stale and should be written again with
bench/block_path_order.sh.
"""
import subprocess, sys

bundle, order_file = sys.argv[1], sys.argv[2]
wanted = [l.strip()[len('.text.'):] for l in open(order_file) if l.strip().startswith('.text.')]
symbols = []
for line in subprocess.run(['nm', '--defined-only', '-n', '-S', bundle], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 4 and parts[2] in 'tTwW':
        symbols.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
address = {name: (a, size) for a, size, name in symbols}
found = [w for w in wanted if w in address]
if len(found) * 2 < len(wanted):
    sys.exit(f'only {len(found)} of the {len(wanted)} functions of {order_file} are in {bundle}: '
             'write the list again (bench/block_path_order.sh)')
# Aliases (a constructor's two names) are one function: each place once, as first listed.
seen = set()
unique = []
for f in found:
    if address[f][0] not in seen:
        seen.add(address[f][0])
        unique.append(f)
found = unique
places = [address[f][0] for f in found]
for earlier, later, name in zip(places, places[1:], found[1:]):
    if later <= earlier:
        sys.exit(f'{name} lies before the function listed ahead of it: the order was not applied')
first, last = places[0], places[-1]
between = [name for a, size, name in symbols if first <= a <= last and size > 0 and a not in seen]
if between:
    sys.exit(f'{len(between)} other functions lie among the block path, e.g. {between[0]}')
span = last + address[found[-1]][1] - first
print(f'{len(found)} of {len(wanted)} listed functions in order, {span} bytes from the first to the end of the last')
