// Benchmarks of the system's own kernels: the morphing wavetable oscillator, a 16-voice unison
// stack, an FM operator pair, the granular sampler with 64 grains and the pitch corrector.
// Figures are reported per output sample through the "ns_per_sample" counter.
// BM_SlotFormsStill: the lane forms a bound slot puts into a voice (the switch of a bound phase
// modulation, a bound detune's scale of the note frequency given held, a bound gain's scale ending
// the voice), eight lanes each with its own cells, slots still, one 32-frame chunk of a stamped
// group per iteration: the cost of the forms' own looks, reported per chunk.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tovix/dsp_ir/sample.hpp"
#include "tovix/kernels/autotune.hpp"
#include "tovix/kernels/operator.hpp"
#include "tovix/kernels/sampler.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/kernels/wavetable.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace {

using namespace tovix;
using units::BlockBuffer;
using units::MAX_BLOCK;

void per_sample(benchmark::State& state) {
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(MAX_BLOCK) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The 32 frames of the first factory table, as shared band-limited tables.
kernels::MorphTables factory_tables() {
  const auto frames = wavetable::catalog()[0].recipe.render_frames(32);
  return kernels::morph_tables(frames ? *frames : kernels::Cycles(32, std::vector<float>(2048, 0.0f)));
}

// Fills channel `c` with a slow triangle sweep of the morph position (one cycle per 4096 samples).
void move_position(BlockBuffer& in, std::size_t c, std::size_t& t) {
  for (std::size_t i = 0; i < MAX_BLOCK; ++i, ++t) {
    const float p = static_cast<float>(t % 4096) / 2048.0f;
    in.channel(c)[i] = p < 1.0f ? p : 2.0f - p;
  }
}

// Runs an oscillator whose input 1 is the morph position, moving it every block.
void run_moving(benchmark::State& state, units::Unit& osc, BlockBuffer& in, BlockBuffer& out) {
  std::size_t t = 0;
  units::DenormalGuard guard;
  for (auto _ : state) {
    move_position(in, 1, t);
    osc.process(MAX_BLOCK, in.inputs(), out.outputs());
    benchmark::DoNotOptimize(out.channel(0));
  }
  per_sample(state);
}

void BM_WavetableMovingTable(benchmark::State& state) {
  kernels::WavetableOsc osc(factory_tables(), 0.0f);
  osc.set_sample_rate(48000.0);
  osc.reset();
  BlockBuffer in(3), out(1);
  in.clear();
  std::fill_n(in.channel(0), MAX_BLOCK, 220.0f);
  run_moving(state, osc, in, out);
}
BENCHMARK(BM_WavetableMovingTable);

void BM_UnisonStack16(benchmark::State& state) {
  std::vector<float> offsets(16);
  for (std::size_t i = 0; i < 16; ++i) offsets[i] = static_cast<float>(i) / 15.0f * 2.0f - 1.0f;
  kernels::UnisonMorphOsc osc(factory_tables(), offsets, 0.0f, true);
  osc.set_sample_rate(48000.0);
  osc.reset();
  BlockBuffer in(4), out(2);
  std::fill_n(in.channel(0), MAX_BLOCK, 110.0f);
  std::fill_n(in.channel(2), MAX_BLOCK, 25.0f);
  std::fill_n(in.channel(3), MAX_BLOCK, 1.0f);
  run_moving(state, osc, in, out);
}
BENCHMARK(BM_UnisonStack16);

void BM_FmOperatorPair(benchmark::State& state) {
  // A modulator at 2:1 driving the carrier's phase, the modulator with some self-feedback.
  kernels::FmOperator modulator, carrier;
  modulator.set_sample_rate(48000.0);
  carrier.set_sample_rate(48000.0);
  BlockBuffer mod_in(3), mod_out(1), car_in(3), out(1);
  std::fill_n(mod_in.channel(0), MAX_BLOCK, 440.0f);
  std::fill_n(mod_in.channel(1), MAX_BLOCK, 0.0f);
  std::fill_n(mod_in.channel(2), MAX_BLOCK, 0.7f);
  std::fill_n(car_in.channel(0), MAX_BLOCK, 220.0f);
  std::fill_n(car_in.channel(2), MAX_BLOCK, 0.0f);
  units::DenormalGuard guard;
  for (auto _ : state) {
    modulator.process(MAX_BLOCK, mod_in.inputs(), mod_out.outputs());
    for (std::size_t i = 0; i < MAX_BLOCK; ++i) car_in.channel(1)[i] = 2.5f * mod_out.channel(0)[i];
    carrier.process(MAX_BLOCK, car_in.inputs(), out.outputs());
    benchmark::DoNotOptimize(out.channel(0));
  }
  per_sample(state);
}
BENCHMARK(BM_FmOperatorPair);

void BM_Granular64(benchmark::State& state) {
  // 128 grains per second of 500 ms: 64 grains live once settled.
  std::vector<float> samples(48000 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.05f * static_cast<float>(i));
  kernels::GranularSampler g(dsp_ir::SampleBuffer::from_samples(samples, 48000.0));
  g.set_sample_rate(48000.0);
  BlockBuffer in(5), out(1);
  const float values[5] = {0.4f, 500.0f, 1.25f, 128.0f, 0.3f};
  for (std::size_t c = 0; c < 5; ++c) std::fill_n(in.channel(c), MAX_BLOCK, values[c]);
  for (std::size_t i = 0; i < 48000 / MAX_BLOCK; ++i) g.process(MAX_BLOCK, in.inputs(), out.outputs());
  units::DenormalGuard guard;
  for (auto _ : state) {
    g.process(MAX_BLOCK, in.inputs(), out.outputs());
    benchmark::DoNotOptimize(out.channel(0));
  }
  state.counters["grains"] = static_cast<double>(g.live_grains());
  per_sample(state);
}
BENCHMARK(BM_Granular64);

void BM_PitchTrackerAndShifter(benchmark::State& state) {
  auto unit = std::move(kernels::autotune_unit(0, 1, units::Net(units::Constant(1.0f)),
                                                units::Net(units::Constant(0.05f))))
                  .into_unit()
                  .value();
  unit->set_sample_rate(48000.0);
  unit->allocate();
  BlockBuffer in(1), out(1);
  std::size_t t = 0;
  units::DenormalGuard guard;
  for (auto _ : state) {
    for (std::size_t i = 0; i < MAX_BLOCK; ++i, ++t) {
      in.channel(0)[i] = 0.5f * std::sin(6.2831855f * 225.0f * static_cast<float>(t % 48000) / 48000.0f);
    }
    unit->process(MAX_BLOCK, in.inputs(), out.outputs());
    benchmark::DoNotOptimize(out.channel(0));
  }
  per_sample(state);
}
BENCHMARK(BM_PitchTrackerAndShifter);

void BM_SlotFormsStill(benchmark::State& state) {
  constexpr std::size_t LANES = 8;
  constexpr std::size_t CHUNK = 32;
  const kernels::SlotScale::Factor times = [](float v, float param) noexcept { return v * param; };
  std::vector<units::SharedCell> freq, pm, detune, gain;
  std::vector<units::UnitBox> switches, detuned, gains;
  std::vector<units::Unit*> sw_units, det_units, gain_units;
  for (std::size_t l = 0; l < LANES; ++l) {
    freq.push_back(units::make_cell(220.0f + static_cast<float>(l)));
    pm.push_back(units::make_cell(0.0f));
    detune.push_back(units::make_cell(1.0f));
    gain.push_back(units::make_cell(0.5f));
    switches.push_back(std::make_unique<kernels::ZeroSwitch>(pm[l], std::make_unique<units::CellReader>(freq[l]),
                                                             std::make_unique<units::CellReader>(detune[l])));
    detuned.push_back(std::make_unique<kernels::SlotScale>(std::make_unique<units::CellReader>(freq[l]), detune[l],
                                                           times, 1.0f, kernels::SlotScale::Hash::Piped));
    gains.push_back(std::make_unique<kernels::SlotScale>(nullptr, gain[l], times, 1.0f, kernels::SlotScale::Hash::Source));
    sw_units.push_back(switches.back().get());
    det_units.push_back(detuned.back().get());
    gain_units.push_back(gains.back().get());
  }
  auto sw = units::lanes_of(*switches[0]);
  auto det = units::lanes_of(*detuned[0]);
  auto scale = units::lanes_of(*gains[0]);
  const units::LaneGroup sw_group{sw_units.data(), LANES, LANES, 0, 1};
  const units::LaneGroup det_group{det_units.data(), LANES, LANES, 0, 2};
  const units::LaneGroup gain_group{gain_units.data(), LANES, LANES, 0, 3};
  units::LaneBuffer in(1), out(3);
  for (std::size_t i = 0; i < CHUNK * LANES; ++i) in.channel(0)[i] = std::sin(0.01f * static_cast<float>(i));
  float* const sw_out[] = {out.channel(0)};
  float* const det_out[] = {out.channel(1)};
  const bool held = (det->held_outputs() & 1u) != 0;
  for (auto _ : state) {
    sw->run(CHUNK, sw_group, nullptr, sw_out);
    det->run_held(CHUNK, det_group, nullptr, det_out, 0, held ? 1u : 0u);
    scale->run_plus_zero(CHUNK, gain_group, in.inputs(), out.channel(2));
    benchmark::DoNotOptimize(out.channel(0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SlotFormsStill);

}  // namespace

BENCHMARK_MAIN();
