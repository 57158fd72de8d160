#!/usr/bin/env bash
# Instructions per block of the effect plug-in against its engine rendered directly, counted by
# callgrind: the steady figure on a shared machine, where wall times move by +-20%.
#
#   bench/callgrind_fx_shell.sh [build-dir] [block]
#
# Each case of fx_shell_bench runs under callgrind collecting only inside its timed blocks (the
# warm-up after activation, where the engine compiled at the host's rate fades in over the
# starter's first engine, is left out); the instructions counted are divided by the timed blocks.
set -euo pipefail
build=${1:-build}
block=${2:-64}
bench="$build/bench/fx_shell_bench"
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not built: cmake --build $build --target fx_shell_bench" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
declare -A per
printf '%-28s %14s\n' benchmark instr/block
for name in BM_FxEngineDirect BM_FxShellProcess; do
  TOVIX_BENCH_COUNT_BLOCKS=1 valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
    --toggle-collect='*timed_block*' "$bench" --benchmark_filter="^${name}/${block}\$" \
    --benchmark_min_time=0.05 >"$out/log" 2>&1
  blocks=$(sed -n 's/^timed blocks: //p' "$out/log")
  total=$(sed -n 's/^summary: //p' "$out/cg")
  [ -n "$blocks" ] && [ "$blocks" -gt 0 ] || { echo "$name/$block: no timed blocks" >&2; cat "$out/log" >&2; exit 1; }
  per[$name]=$(awk -v t="$total" -v b="$blocks" 'BEGIN { printf "%.0f", t / b }')
  printf '%-28s %14s\n' "$name/$block" "${per[$name]}"
done
awk -v s="${per[BM_FxShellProcess]}" -v d="${per[BM_FxEngineDirect]}" 'BEGIN { printf "%-28s %14.3f\n", "shell / direct", s / d }'
