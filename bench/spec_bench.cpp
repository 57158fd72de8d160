// The per-sample cost of mapping a knob position through each target curve (the automation
// routes do this once per sample and route), and of the 48-step inverse used by the host's
// value parsing and slot seeding.
#include <benchmark/benchmark.h>

#include <vector>

#include "tovix/spec/controls.hpp"

namespace {

using tovix::spec::ParamTarget;
using tovix::spec::SpecNodeId;
using tovix::spec::TargetCurve;

ParamTarget target(TargetCurve curve) {
  return ParamTarget{SpecNodeId("fx"), tovix::wire::SlotWire{tovix::wire::HostSlot::Macro01, 0}, 20.0, 20000.0,
                     std::move(curve), "cutoff_hz"};
}

ParamTarget curve_of(int which) {
  switch (which) {
    case 0: return target(TargetCurve{});
    case 1: return target(TargetCurve{TargetCurve::Log{}});
    case 2: return target(TargetCurve{TargetCurve::Exp{4.0}});
    default:
      return target(TargetCurve{TargetCurve::Stages{
          {{0.0, 0.0, 0.0}, {0.3, 0.1, 0.5}, {0.6, 0.5, 0.0}, {1.0, 1.0, -0.5}}}});
  }
}

void BM_MapNormalized(benchmark::State& state) {
  const ParamTarget t = curve_of(static_cast<int>(state.range(0)));
  double position = 0.0;
  for (auto _ : state) {
    position += 0.0001;
    if (position > 1.0) position = 0.0;
    benchmark::DoNotOptimize(t.map_normalized(position));
  }
}
BENCHMARK(BM_MapNormalized)->ArgName("curve")->DenseRange(0, 3);

void BM_NormalizedFor(benchmark::State& state) {
  const ParamTarget t = curve_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(t.normalized_for(1234.5));
}
BENCHMARK(BM_NormalizedFor)->ArgName("curve")->DenseRange(0, 3);

}  // namespace
BENCHMARK_MAIN();
