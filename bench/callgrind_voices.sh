#!/usr/bin/env bash
# Instructions per voice-sample of the instrument benchmarks, counted by callgrind: the steady
# figure on a shared machine, where wall times move by +-20%.
#
#   bench/callgrind_voices.sh [build-dir] [benchmark regex] [benchmark program]
#
# Each matching case of runtime_synth_bench runs under callgrind collecting only inside its timed
# block; the instructions counted are divided by the blocks rendered and by voices x 64 samples.
# The program defaults to runtime_synth_bench; daw_shell_bench counts the plug-in's cases
# (BM_PluginApplied/doc/voices/moving, BM_EngineUnbound/doc/voices) the same way.
# Default regex: the hand chain with block-rate cutoff and the compiled patch at 8, 32, 64 voices.
# valgrind reports no AVX-512 to the program, so these are the counts of the eight-lane kernels; on
# an AVX-512 machine a bank with more than eight voices runs them sixteen lanes wide, which only the
# wall-clock figures of the benchmark itself show.
set -euo pipefail
build=${1:-build}
filter=${2:-'BM_(HandChainBlockRateCutoff|CompiledPatch|HandChain|StarterInstrument)/(8|32|64)$'}
program=${3:-runtime_synth_bench}
bench="$build/bench/$program"
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not built: cmake --build $build --target $program" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
names=$("$bench" --benchmark_list_tests=true | grep -E "$filter" || true)
[ -n "$names" ] || { echo "no benchmark matches $filter" >&2; exit 1; }
printf '%-36s %14s\n' benchmark instr/voice-sample
for name in $names; do
  # The voice count is the case's first argument that follows the document (daw_shell_bench),
  # or its first argument.
  args=${name#*/}
  if [ "$program" = daw_shell_bench ]; then args=${args#*/}; fi
  voices=${args%%/*}
  TOVIX_BENCH_COUNT_BLOCKS=1 valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
    --toggle-collect='*timed_block*' "$bench" --benchmark_filter="^${name}\$" \
    --benchmark_min_time=0.05 >"$out/log" 2>&1
  blocks=$(sed -n 's/^timed blocks: //p' "$out/log")
  total=$(sed -n 's/^summary: //p' "$out/cg")
  awk -v t="$total" -v b="$blocks" -v v="$voices" -v n="$name" \
    'BEGIN { printf "%-36s %14.1f\n", n, t / b / (v * 64) }'
done
