// Hot paths of the execution core: the half-band oversampler at 2x and 4x, a plan run with
// gathered and in-place steps, and a chunked feedback loop.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "tovix/dsp_exec/chunked_feedback.hpp"
#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/units/basic.hpp"

namespace {

using namespace tovix;

constexpr std::size_t BLOCK = 64;

struct Soft {
  float operator()(float x) const { return std::tanh(x); }
};
units::UnitBox soft_clip() { return std::make_unique<units::Map<1, 1, Soft>>(Soft{}); }

// A stable loop body: half of the returned signal r is added to the input, and the sum goes to
// both outputs, one to hear and one to feed back. With a constant input of 1 the sum goes 1, 1.5,
// 1.75 and settles at 2.
struct Feedback {
  std::array<float, 2> operator()(float x, float r) const {
    const float y = x + 0.5f * r;
    return {y, y};
  }
};

std::vector<float> signal() {
  std::vector<float> x(BLOCK);
  for (std::size_t i = 0; i < BLOCK; ++i) x[i] = 0.8f * std::sin(0.05f * float(i));
  return x;
}

// Sizes its buffers from the unit's own port counts, so mono and stereo units share it. Every
// input port reads the same signal.
void run(benchmark::State& state, units::Unit& unit) {
  const auto x = signal();
  std::vector<float> y(BLOCK);
  std::vector<const float*> in(std::max<std::size_t>(1, unit.inputs()), x.data());
  // At least one buffer even for a unit without outputs, since outs[0] is used in the loop.
  std::vector<std::vector<float>> outs(std::max<std::size_t>(1, unit.outputs()),
                                       std::vector<float>(BLOCK));
  std::vector<float*> out;
  // The pointers are taken once outs has its final size; growing it later could leave them
  // dangling.
  for (auto& o : outs) out.push_back(o.data());
  for (auto _ : state) {
    unit.process(BLOCK, in.data(), out.data());
    benchmark::DoNotOptimize(outs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(BLOCK));
}

void BM_Oversampler2x(benchmark::State& state) {
  dsp_exec::BlockOversampler2x os(soft_clip());
  run(state, os);
}
BENCHMARK(BM_Oversampler2x);

void BM_Oversampler4x(benchmark::State& state) {
  dsp_exec::BlockOversampler4x os = dsp_exec::oversampler_4x(soft_clip());
  run(state, os);
}
BENCHMARK(BM_Oversampler4x);

// Stereo in, stereo out: a pass step read in place, two gathered soft clips, a mixing step.
dsp_exec::ExecPlan make_plan() {
  using dsp_exec::Tap;
  dsp_exec::PlanBuilder b(2, 2);
  const auto in = b.add_unit(std::make_unique<units::Pass>(2));
  b.set_port_taps(in, 0, {Tap::plan_input(0)});
  b.set_port_taps(in, 1, {Tap::plan_input(1)});
  const auto l = b.add_unit(soft_clip());
  // Two taps on one port, so this step has no single buffer to read in place and must gather its
  // input.
  b.set_port_taps(l, 0, {Tap::step_output(in, 0), Tap::step_output(in, 1)});
  const auto r = b.add_unit(soft_clip());
  b.set_port_taps(r, 0, {Tap::step_output(in, 1)});
  const auto mix = b.add_unit(std::make_unique<units::Pass>(2));
  // Each port of the mix takes a clipped signal and a plan input, so the plan inputs are still
  // needed after the clips have run.
  b.set_port_taps(mix, 0, {Tap::step_output(l, 0), Tap::plan_input(0)});
  b.set_port_taps(mix, 1, {Tap::step_output(r, 0), Tap::plan_input(1)});
  b.set_output_taps(0, {Tap::step_output(mix, 0)});
  b.set_output_taps(1, {Tap::step_output(mix, 1)});
  return std::move(b).build();
}

void BM_PlanRun(benchmark::State& state) {
  dsp_exec::ExecPlan plan = make_plan();
  run(state, plan);
}
BENCHMARK(BM_PlanRun);

// One frame per iteration, against 64 in BM_PlanRun: multiply this time by 64 to compare them.
void BM_PlanTick(benchmark::State& state) {
  dsp_exec::ExecPlan plan = make_plan();
  const float in[2] = {0.25f, -0.5f};
  float out[2];
  for (auto _ : state) {
    plan.tick(in, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlanTick);

void BM_ChunkedFeedback(benchmark::State& state) {
  // The argument is the loop delay in frames, given in seconds at the rate set below: 441 / 44100
  // is 10 ms. Changing one rate without the other would change the delay in frames.
  dsp_exec::ChunkedFeedback fb(std::make_unique<units::Map<2, 2, Feedback>>(Feedback{}),
                               double(state.range(0)) / 44100.0);
  fb.set_sample_rate(44100.0);
  run(state, fb);
}
// A loop cannot run further ahead than its delay: 1 means frame by frame, 40 splits a 64-frame
// block, and 441 is longer than the block.
BENCHMARK(BM_ChunkedFeedback)->Arg(1)->Arg(40)->Arg(441);

}  // namespace

BENCHMARK_MAIN();
