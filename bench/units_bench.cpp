// Benchmarks of the unit library's hot paths. Each benchmark is its own function; figures are
// reported per voice-sample (or per sample) through the "ns_per_sample" counter.
#include <benchmark/benchmark.h>

#include "voice_patch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "tovix/kernels/envelope.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/units/fft.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/resynth.hpp"
#include "tovix/units/reverb.hpp"
#include "tovix/units/simd.hpp"
#include "tovix/units/svf.hpp"

namespace {

using namespace tovix::units;

constexpr std::size_t VOICES = 64;
constexpr double RATE = 48000.0;

// The voice patch: voice_patch.hpp.
using namespace tovix::bench_patch;

// A counter of nanoseconds per item, `items` to an iteration: the inverted rate of items x 1e-9
// per second (the console prints it with a seconds suffix).
benchmark::Counter nanoseconds_each(double items) {
  return benchmark::Counter(items * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

float voice_pitch(std::size_t k) { return 55.0f * std::exp2(static_cast<float>(k) / 12.0f); }
double lfo_start_phase(std::size_t k) { return static_cast<double>(k) / 64.0; }

// The voice's amplitude envelope: the system's own fixed-argument ADSR over a gate cell, which
// opens after the first block (the envelope starts on a rising gate).
Net amp_envelope(const SharedCell& gate) {
  return Net(CellReader(gate)) >>
         Net(tovix::kernels::curved_adsr_live(ATTACK_S, 0.0f, DECAY_S, 0.0f, SUSTAIN, RELEASE_S, 0.0f));
}

struct Voice {
  UnitBox unit;
  SharedCell gate = make_cell(0.0f);
  Svf<float>* filter{nullptr};  // block-rate path only
  Sine lfo{0.0};
};

// Cutoff law of the patch: 1200 Hz +- 600 Hz.
struct LfoToCutoff {
  float operator()(float x) const noexcept { return CUTOFF_HZ + CUTOFF_DEPTH_HZ * x; }
};

UnitBox finish(Net net) {
  UnitBox u = std::move(net).into_unit().value();
  u->set_sample_rate(RATE);
  u->allocate();
  u->reset();
  return u;
}

std::vector<Voice> block_rate_voices() {
  std::vector<Voice> voices(VOICES);
  for (std::size_t v = 0; v < VOICES; ++v) {
    auto filter = std::make_unique<Svf<float>>(SvfMode::Lowpass, CUTOFF_HZ, Q);
    voices[v].filter = filter.get();
    Net filtered = Net(Constant(voice_pitch(v))) >> Net(saw(0.0)) >> Net(UnitBox(std::move(filter)));
    Net net = (std::move(filtered) | amp_envelope(voices[v].gate)) >> Net(multiply()) >>
              Net(scale_by(GAIN));
    voices[v].unit = finish(std::move(net));
    voices[v].lfo.set_sample_rate(RATE / MAX_BLOCK);
    voices[v].lfo.set_start_phase(lfo_start_phase(v));
    voices[v].lfo.reset();
  }
  return voices;
}

std::vector<Voice> signal_rate_voices() {
  std::vector<Voice> voices(VOICES);
  for (std::size_t v = 0; v < VOICES; ++v) {
    Net osc = Net(Constant(voice_pitch(v))) >> Net(saw(0.0));
    Net cutoff = Net(Constant(LFO_HZ)) >> Net(Sine(lfo_start_phase(v))) >> Net(shaper(LfoToCutoff{}));
    Net filtered = (osc | cutoff | Net(Constant(Q))) >> Net(SvfControl(SvfMode::Lowpass));
    Net net = (std::move(filtered) | amp_envelope(voices[v].gate)) >> Net(multiply()) >>
              Net(scale_by(GAIN));
    voices[v].unit = finish(std::move(net));
  }
  return voices;
}

// Mixes every voice's block into the output block.
void render(std::vector<Voice>& voices, bool block_rate_cutoff, BlockBuffer& scratch, float* mix) {
  simd::fill(mix, MAX_BLOCK, 0.0f);
  for (Voice& voice : voices) {
    if (block_rate_cutoff) {
      const float rate = LFO_HZ;
      float x = 0.0f;
      voice.lfo.tick(&rate, &x);
      voice.filter->set(Setting::cutoff(LfoToCutoff{}(x)));
    }
    voice.unit->process(MAX_BLOCK, nullptr, scratch.outputs());
    const float* out = scratch.channel(0);
    for (std::size_t i = 0; i < MAX_BLOCK; i += simd::LANES) {
      simd::store(mix + i, simd::load(mix + i) + simd::load(out + i));
    }
  }
}

void run_voice_chain(benchmark::State& state, bool block_rate_cutoff) {
  std::vector<Voice> voices = block_rate_cutoff ? block_rate_voices() : signal_rate_voices();
  BlockBuffer scratch(1);
  std::array<float, MAX_BLOCK> mix{};
  DenormalGuard guard;
  // One block with the gates closed, then every note starts.
  render(voices, block_rate_cutoff, scratch, mix.data());
  for (Voice& voice : voices) voice.gate->set(1.0f);
  for (auto _ : state) {
    render(voices, block_rate_cutoff, scratch, mix.data());
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_voice_sample"] = nanoseconds_each(static_cast<double>(VOICES * MAX_BLOCK));
}

// 64 voices of the patch above: band-limited saw -> SVF lowpass (cutoff from the voice's lfo) ->
// ADSR -> gain, summed; 48 kHz, 64-sample blocks. (a) the cutoff is set once per block.
void BM_VoiceChainBlockRateCutoff(benchmark::State& state) { run_voice_chain(state, true); }
BENCHMARK(BM_VoiceChainBlockRateCutoff);

// (b) the cutoff is a per-sample signal input of the control-input SVF.
void BM_VoiceChainSignalCutoff(benchmark::State& state) { run_voice_chain(state, false); }
BENCHMARK(BM_VoiceChainSignalCutoff);

// ---- Single units of the voice chain, one voice (ns per sample) ----

// Runs a unit over 64-sample blocks whose input channels hold the given constant or ramp values.
// `chunk` (a divisor of MAX_BLOCK) splits each block into calls of that many samples, as a voice
// bank rendering in short chunks does.
void run_voice_unit(benchmark::State& state, Unit& unit, const std::vector<std::vector<float>>& input,
                    std::size_t chunk = MAX_BLOCK) {
  unit.set_sample_rate(RATE);
  unit.reset();
  BlockBuffer in(unit.inputs());
  BlockBuffer out(unit.outputs());
  for (std::size_t c = 0; c < unit.inputs(); ++c) {
    for (std::size_t i = 0; i < MAX_BLOCK; ++i) in.channel(c)[i] = input[c][i];
  }
  DenormalGuard guard;
  std::vector<const float*> ip(std::max<std::size_t>(unit.inputs(), 1));
  std::vector<float*> op(std::max<std::size_t>(unit.outputs(), 1));
  for (auto _ : state) {
    for (std::size_t at = 0; at < MAX_BLOCK; at += chunk) {
      for (std::size_t c = 0; c < unit.inputs(); ++c) ip[c] = in.channel(c) + at;
      for (std::size_t c = 0; c < unit.outputs(); ++c) op[c] = out.channel(c) + at;
      unit.process(chunk, ip.data(), op.data());
    }
    benchmark::DoNotOptimize(out.channel(0));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = nanoseconds_each(static_cast<double>(MAX_BLOCK));
}

std::vector<float> steady(float v) { return std::vector<float>(MAX_BLOCK, v); }
std::vector<float> sweep(float from, float step) {
  std::vector<float> x(MAX_BLOCK);
  for (std::size_t i = 0; i < MAX_BLOCK; ++i) x[i] = from + step * static_cast<float>(i);
  return x;
}

void BM_UnitSaw(benchmark::State& state) {
  BandLimitedOsc osc = saw();
  run_voice_unit(state, osc, {steady(220.0f)});
}
BENCHMARK(BM_UnitSaw);

void BM_UnitSineLfo(benchmark::State& state) {
  Sine sine;
  run_voice_unit(state, sine, {steady(2.0f)});
}
BENCHMARK(BM_UnitSineLfo);

void BM_UnitSvfFixed(benchmark::State& state) {
  Svf<float> svf(SvfMode::Lowpass, 1200.0f, 2.0f);
  run_voice_unit(state, svf, {sweep(-1.0f, 0.03f)});
}
BENCHMARK(BM_UnitSvfFixed);

// Cutoff different at every sample, so every sample's coefficients are recomputed.
void BM_UnitSvfControlModulated(benchmark::State& state) {
  SvfControl svf(SvfMode::Lowpass);
  run_voice_unit(state, svf, {sweep(-1.0f, 0.03f), sweep(900.0f, 3.0f), steady(2.0f)});
}
BENCHMARK(BM_UnitSvfControlModulated);

// The same in 32-sample calls, so the per-call cost counts twice as often.
void BM_UnitSvfControlModulatedChunked(benchmark::State& state) {
  SvfControl svf(SvfMode::Lowpass);
  run_voice_unit(state, svf, {sweep(-1.0f, 0.03f), sweep(900.0f, 3.0f), steady(2.0f)}, 32);
}
BENCHMARK(BM_UnitSvfControlModulatedChunked);

// ---- The control-input lowpass in lanes ----

// Eight voices of the control-input lowpass side by side (a group of eight lanes, kept between
// runs as a voice bank keeps it): Q held at 2 and handed on as one frame, each lane's cutoff swept
// so that it differs at every frame, 64-frame blocks; ns per voice-sample. With Arg(1) the sweep
// crosses a quarter of the rate in one lane, where the tangent takes its reciprocal form.
void BM_SvfLanesSweptLowpass(benchmark::State& state) {
  constexpr std::size_t W = 8;
  const bool high = state.range(0) != 0;
  if (!has_eight_lanes()) {
    state.SkipWithError("no eight-lane vectors on this machine");
    return;
  }
  std::vector<UnitBox> units;
  std::vector<Unit*> group;
  for (std::size_t l = 0; l < W; ++l) {
    units.push_back(std::make_unique<SvfControl>(SvfMode::Lowpass));
    units.back()->set_sample_rate(RATE);
    units.back()->allocate();
    units.back()->reset();
    group.push_back(units.back().get());
  }
  const LaneBox form = lanes_of(*units[0]);
  LaneBuffer in(3);
  LaneBuffer out(1);
  for (std::size_t t = 0; t < MAX_BLOCK; ++t) {
    for (std::size_t l = 0; l < W; ++l) {
      const float phase = 0.02f * static_cast<float>(t) + 0.7f * static_cast<float>(l);
      in.channel(0)[t * W + l] = std::sin(0.3f * static_cast<float>(t + 5 * l));
      const float fc = CUTOFF_HZ + CUTOFF_DEPTH_HZ * std::sin(phase);
      in.channel(1)[t * W + l] = high && l == 3 ? 11000.0f + 40.0f * static_cast<float>(t) : fc;
    }
  }
  for (std::size_t l = 0; l < W; ++l) in.channel(2)[l] = Q;
  constexpr std::uint32_t HELD_Q = 1u << 2;
  DenormalGuard guard;
  for (auto _ : state) {
    form->run_held(MAX_BLOCK, LaneGroup{group.data(), W, W, 0, 1}, in.inputs(), out.outputs(), HELD_Q, 0);
    benchmark::DoNotOptimize(out.channel(0));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_voice_sample"] = nanoseconds_each(static_cast<double>(W * MAX_BLOCK));
}
BENCHMARK(BM_SvfLanesSweptLowpass)->Arg(0)->Arg(1);

// ---- The band-limited saw's lane form alone ----

// Voices of a band-limited saw at 55 * 2^(k/12) Hz (voice k), in groups of eight lanes (as the
// voice bank runs them on AVX2 machines, slot by slot), the frequency held over each 64-frame
// block; every lane reads its own table at its own phase. Argument: voices (a multiple of 8).
void BM_SawLanes(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t WIDTH = 8;
  if (!has_eight_lanes()) {
    state.SkipWithError("no eight-lane vectors on this machine");
    return;
  }
  std::vector<UnitBox> units;
  for (std::size_t v = 0; v < voices; ++v) {
    UnitBox u = std::make_unique<BandLimitedOsc>(saw(static_cast<double>(v) / static_cast<double>(voices)));
    u->set_sample_rate(RATE);
    u->allocate();
    u->reset();
    units.push_back(std::move(u));
  }
  std::vector<Unit*> lanes(voices);
  for (std::size_t v = 0; v < voices; ++v) lanes[v] = units[v].get();
  LaneBox form = units[0]->lane_form();
  const std::size_t groups = voices / WIDTH;
  LaneBuffer in(groups);
  LaneBuffer out(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t l = 0; l < WIDTH; ++l) in.channel(g)[l] = voice_pitch(g * WIDTH + l);
  }
  for (auto _ : state) {
    for (std::size_t g = 0; g < groups; ++g) {
      const LaneGroup group{lanes.data() + g * WIDTH, WIDTH, WIDTH, g, 1 + g};
      const float* ip = in.channel(g);
      float* op = out.channel(g);
      form->run_held(MAX_BLOCK, group, &ip, &op, 1, 0);
    }
    benchmark::DoNotOptimize(out.channel(0));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_voice_sample"] = nanoseconds_each(static_cast<double>(voices * MAX_BLOCK));
}
BENCHMARK(BM_SawLanes)->Arg(8)->Arg(32);

// ---- Reverb and spectral units (one function each) ----

// Runs a unit over 64-sample blocks of noise and reports ns per sample.
void run_unit_blocks(benchmark::State& state, Unit& unit) {
  unit.set_sample_rate(RATE);
  unit.allocate();
  unit.reset();
  BlockBuffer in(unit.inputs());
  BlockBuffer out(unit.outputs());
  unsigned seed = 1u;
  for (std::size_t c = 0; c < unit.inputs(); ++c) {
    for (std::size_t i = 0; i < MAX_BLOCK; ++i) {
      seed = seed * 1664525u + 1013904223u;
      in.channel(c)[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
  }
  DenormalGuard guard;
  for (auto _ : state) {
    unit.process(MAX_BLOCK, in.inputs(), out.outputs());
    benchmark::DoNotOptimize(out.channel(0));
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = nanoseconds_each(static_cast<double>(MAX_BLOCK));
}

// Stereo feedback-delay-network reverb (room 20 m, 2 s decay, damping 0.5), 48 kHz; per stereo
// sample.
void BM_FdnReverb(benchmark::State& state) {
  FdnReverb reverb(20.0f, 2.0f, 0.5f);
  run_unit_blocks(state, reverb);
}
BENCHMARK(BM_FdnReverb);

// FFT resynthesis, window 1024, 4x overlap, with a processor that touches every bin (a gain).
void BM_FftResynth1024(benchmark::State& state) {
  Resynth resynth(1024, [](std::span<std::complex<float>> bins) {
    for (auto& b : bins) b *= 0.99f;
  });
  run_unit_blocks(state, resynth);
}
BENCHMARK(BM_FftResynth1024);

// The real FFT wrapper alone: one forward and one inverse transform of the given size per
// iteration; "us_per_transform" is the mean of the two. The sizes: the audio thread's (256,
// 1024); libavutil's longest direct transform (2^18 real points); beyond it (2^19, 2^20: built
// from transforms of 2^9 and 2^10 points); a size whose half is a prime (2 x 100003: a chirp
// transform over 2^18 points).
void BM_RealFft(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  RealFft fft(n);
  std::vector<float> time(n);
  for (std::size_t i = 0; i < n; ++i) time[i] = std::sin(0.1f * static_cast<float>(i));
  std::vector<std::complex<float>> bins(fft.bins());
  const float back = 1.0f / static_cast<float>(n);
  for (auto _ : state) {
    fft.forward(time.data(), bins.data());
    for (auto& b : bins) b *= back;
    fft.inverse(bins.data(), time.data());
    benchmark::DoNotOptimize(time.data());
    benchmark::ClobberMemory();
  }
  state.counters["us_per_transform"] = benchmark::Counter(
      2e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealFft)->Arg(1024)->Arg(256);
BENCHMARK(BM_RealFft)->Arg(1 << 18)->Arg(1 << 19)->Arg(1 << 20)->Arg(200006)->Unit(benchmark::kMillisecond);

}  // namespace

// The eight-lane line kernels as the lfo's lanes run them: a block of 64 frames cut into runs of
// range(0) frames (a run ends where a segment ends), each count carried on from the last run and
// set back to 0 at the block's end as a new segment sets it; range(1): 1 with the clamp.
void BM_LineLanes(benchmark::State& state) {
  const auto run = static_cast<std::size_t>(state.range(0));
  const bool clamp = state.range(1) != 0;
  constexpr std::size_t W = 8;
  alignas(64) std::array<float, W> start{}, slope{}, at{}, base{}, scale{}, lo{}, hi{};
  for (std::size_t l = 0; l < W; ++l) {
    start[l] = 0.1f * static_cast<float>(l);
    slope[l] = 0.001f * static_cast<float>(l + 1);
    base[l] = 200.0f;
    scale[l] = 900.0f;
    lo[l] = 20.0f;
    hi[l] = 20000.0f;
  }
  const LaneAffine affine{base.data(), scale.data(), nullptr, lo.data(), hi.data()};
  alignas(64) std::array<float, MAX_BLOCK * W> out{};
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < MAX_BLOCK; pos += run) {
      const std::size_t r = std::min(run, MAX_BLOCK - pos);
      if (clamp) {
        line_affine_clamp_lanes(out.data() + pos * W, r, W, start.data(), slope.data(), at.data(), affine);
      } else {
        line_lanes(out.data() + pos * W, r, W, start.data(), slope.data(), at.data());
      }
    }
    at.fill(0.0f);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = nanoseconds_each(static_cast<double>(MAX_BLOCK * W));
}
BENCHMARK(BM_LineLanes)->ArgsProduct({{4, 16, 64}, {0, 1}});

// The eight-lane double lines as a voice group's envelopes run them: blocks of 64 frames in which
// the lanes' segments (72 to 120 frames long, as at 48 kHz) end one lane at a time, each end
// giving its lane its next segment. range(0): 1 where every line is flat (notes held on their
// sustain, the frames of a run all the same), 0 where they rise; range(1): 1 with the clamp.
void BM_DoubleLineSegments(benchmark::State& state) {
  const bool flat = state.range(0) != 0;
  const bool clamp = state.range(1) != 0;
  constexpr std::size_t W = 8;
  alignas(64) std::array<float, W> base{}, scale{}, lo{}, hi{};
  base.fill(0.0f);
  scale.fill(1.0f);
  lo.fill(0.0f);
  hi.fill(1.0f);
  const LaneAffine affine{base.data(), scale.data(), nullptr, lo.data(), hi.data()};
  DoubleLines lines{};
  std::uint32_t seed = 12345;
  const auto next_length = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return 72u + (seed >> 16) % 49u;
  };
  for (std::size_t l = 0; l < W; ++l) {
    lines.start[l] = 0.5;
    lines.rise[l] = flat ? 0.0 : 0.01;
    lines.step[l] = 1.0 / 96.0;
    lines.left[l] = 1 + static_cast<std::uint32_t>(l * 13);
  }
  const auto begin = [&](unsigned ending, std::size_t) noexcept {
    for (; ending != 0; ending &= ending - 1) {
      const auto l = static_cast<std::size_t>(__builtin_ctz(ending));
      const std::uint32_t length = next_length();
      lines.start[l] = flat ? 0.5 : 0.5 + 0.001 * static_cast<double>(length);
      lines.step[l] = 1.0 / static_cast<double>(length);
      lines.at[l] = 0.0;
      lines.left[l] = length;
    }
  };
  alignas(64) std::array<float, MAX_BLOCK * W> out{};
  for (auto _ : state) {
    double_line_segments_together(out.data(), MAX_BLOCK, W, W, lines, begin, clamp ? &affine : nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = nanoseconds_each(static_cast<double>(MAX_BLOCK * W));
}
BENCHMARK(BM_DoubleLineSegments)->ArgsProduct({{0, 1}, {0, 1}});

BENCHMARK_MAIN();
