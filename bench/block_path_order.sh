#!/usr/bin/env bash
# Writes the bundles' block-path order: the functions of the "Tovix Synth" bundle that its steady
# blocks run, hottest first, one linker section name a line, for the bundles' link to place next to
# each other (bundles/clap_bundle.cmake).
#
#   bench/block_path_order.sh [build-dir] [output]
#
# The code of a block then fills consecutive lines, and fits the first-level instruction cache,
# instead of lying among the rest of the bundle. Run it again after a change moves the block's
# work to other functions: a function the list no longer names is only placed as it comes.
# The cases: the peers' patch applied at 8 and 64 voices (slots still, slots moving) and the
# starter at 8 voices, each block counted by callgrind inside the benchmark's timed block.
set -euo pipefail
build=${1:-build}
output=${2:-$(dirname "$0")/../bundles/block_path.order}
bench="$build/bench/daw_shell_bench"
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not built: cmake --build $build --target daw_shell_bench" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
k=0
for name in 'BM_PluginApplied/1/8/0' 'BM_PluginApplied/1/64/0' 'BM_PluginApplied/1/8/1' 'BM_PluginApplied/0/8/0'; do
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$out/cg.$k" --toggle-collect='*timed_block*' \
    "$bench" --benchmark_filter="^${name}\$" --benchmark_min_time=0.05 >"$out/log.$k" 2>&1 ||
    { cat "$out/log.$k" >&2; exit 1; }
  k=$((k + 1))
done
# Each function's own instructions in the bundle, case by case: the first case's functions hottest
# first, then those only a later case runs, so that the usual block's code lies in one stretch.
python3 - "$out" "$output" "$build" <<'PY'
import glob, re, sys
order = []
placed = set()
for path in sorted(glob.glob(sys.argv[1] + '/cg.*'), key=lambda p: int(p.rsplit('.', 1)[1])):
    names, objects, costs = {}, {}, {}
    ob = fn = None
    skip = False
    for line in open(path):
        m = re.match(r'^(c?)(ob|fn)=\((\d+)\)(?: (.*))?', line.rstrip('\n'))
        if m:
            table = objects if m.group(2) == 'ob' else names
            if m.group(4) is not None:
                table[m.group(3)] = m.group(4)
            if not m.group(1):
                if m.group(2) == 'ob': ob = objects[m.group(3)]
                else: fn = names[m.group(3)]
            continue
        if line.startswith('calls='):
            skip = True  # the next line is the call's inclusive cost
            continue
        if not line[:1].isdigit() and not line[:1] in '+-*':
            continue
        if skip:
            skip = False
            continue
        # (A part the compiler split off as rarely run, "name.cold", stays where it put it.)
        if ob and ob.endswith('tovix-ai-synth.clap') and fn and fn.startswith('_Z') and not fn.endswith('.cold'):
            costs[fn] = costs.get(fn, 0) + int(line.split()[-1])
    for f in sorted(costs, key=lambda f: -costs[f]):
        if f not in placed:
            placed.add(f)
            order.append(f)
# Each function's section, as the compiler named it in the bundle's objects: a function it put
# among the rarely run ones (.text.unlikely.*, what is marked cold) stays there.
import subprocess
section_of = {}
objects = glob.glob(sys.argv[3] + '/components/**/*.a', recursive=True) + \
          glob.glob(sys.argv[3] + '/bundles/**/*.o', recursive=True)
for obj in objects:
    table = subprocess.run(['objdump', '-t', obj], capture_output=True, text=True).stdout
    for line in table.splitlines():
        parts = line.split()
        if len(parts) >= 6 and parts[-3].startswith('.text') and ' F ' in line:
            section_of.setdefault(parts[-1], parts[-3])
written = []
for f in order:
    section = section_of.get(f)
    if section is None:
        # A constructor or destructor is named by one of its aliases, its section by another.
        section = section_of.get(re.sub(r'(C1|D1)E', lambda m: ('C2' if m.group(1) == 'C1' else 'D2') + 'E', f, count=1))
    if section is None or section == '.text' or section.startswith('.text.unlikely'):
        continue
    if section not in written:
        written.append(section)
with open(sys.argv[2], 'w') as out:
    for section in written:
        out.write(section + '\n')
print(f'{len(written)} functions written to {sys.argv[2]}')
PY
