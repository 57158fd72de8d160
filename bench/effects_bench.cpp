// Offline renders of the effect leaves as the engine runs them: 60 seconds of stereo at 48 kHz
// in 64-sample blocks on one core. Each benchmark builds its leaf through the leaf factory, sets
// the rate, and reports the seconds per 60-second render ("render_s").
//
//   BM_HallReverb60s      reverb_stereo with static hall settings (the library's FDN reverb)
//   BM_SpectralShift60s   spectral pitch shift +7 semitones, window 1024, 4x overlap; one mono
//                         unit per channel
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_compile/modulators.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/units/unit.hpp"

namespace {

using namespace tovix;

constexpr double RATE = 48000.0;
constexpr std::size_t FRAMES = 60 * 48000;
constexpr std::size_t BLOCK = units::MAX_BLOCK;

units::UnitBox leaf(const char* json) {
  auto value = json::parse_value(json);
  auto expr = dsp_ir::read_expr(*value);
  dsp_compile::StaticBindResolver resolver;
  dsp_compile::Modulators mods;
  auto unit = dsp_compile::compile_leaf_with_modulators(*expr, resolver, mods, {});
  units::UnitBox u = std::move(**unit);
  u->set_sample_rate(RATE);
  u->allocate();
  return u;
}

// Two channels of decorrelated noise-like input (a cheap integer hash), one block at a time.
struct StereoInput {
  std::vector<float> left = std::vector<float>(FRAMES);
  std::vector<float> right = std::vector<float>(FRAMES);
  StereoInput() {
    std::uint32_t s = 0x12345678u;
    for (std::size_t i = 0; i < FRAMES; ++i) {
      s = s * 1664525u + 1013904223u;
      left[i] = static_cast<float>(static_cast<std::int32_t>(s)) * (0.25f / 2147483648.0f);
      s = s * 1664525u + 1013904223u;
      right[i] = static_cast<float>(static_cast<std::int32_t>(s)) * (0.25f / 2147483648.0f);
    }
  }
};
const StereoInput& input() {
  static const StereoInput in;
  return in;
}

void report(benchmark::State& state) {
  state.counters["render_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HallReverb60s(benchmark::State& state) {
  units::UnitBox reverb = leaf(
      R"({"op":"reverb_stereo","room_size":30,"time_s":3.5,"damping":0.4,"mix":1})");
  const StereoInput& in = input();
  std::array<float, BLOCK> out_l{};
  std::array<float, BLOCK> out_r{};
  units::DenormalGuard guard;
  for (auto _ : state) {
    reverb->reset();
    for (std::size_t at = 0; at < FRAMES; at += BLOCK) {
      const float* ins[2] = {in.left.data() + at, in.right.data() + at};
      float* outs[2] = {out_l.data(), out_r.data()};
      reverb->process(BLOCK, ins, outs);
    }
    benchmark::DoNotOptimize(out_l);
    benchmark::DoNotOptimize(out_r);
  }
  report(state);
}
BENCHMARK(BM_HallReverb60s)->Unit(benchmark::kMillisecond);

void BM_SpectralShift60s(benchmark::State& state) {
  const char* json = R"({"op":"spectral","mode":{"type":"pitch_shift","semitones":7}})";
  units::UnitBox left = leaf(json);
  units::UnitBox right = leaf(json);
  const StereoInput& in = input();
  std::array<float, BLOCK> out_l{};
  std::array<float, BLOCK> out_r{};
  units::DenormalGuard guard;
  for (auto _ : state) {
    left->reset();
    right->reset();
    for (std::size_t at = 0; at < FRAMES; at += BLOCK) {
      const float* in_l = in.left.data() + at;
      const float* in_r = in.right.data() + at;
      float* o_l = out_l.data();
      float* o_r = out_r.data();
      left->process(BLOCK, &in_l, &o_l);
      right->process(BLOCK, &in_r, &o_r);
    }
    benchmark::DoNotOptimize(out_l);
    benchmark::DoNotOptimize(out_r);
  }
  report(state);
}
BENCHMARK(BM_SpectralShift60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
