/*
 * Builds morphing wavetable oscillators from a formula or from recorded samples. Either source
 * yields a list of cycles, which morph_tables turns into band-limited tables shared between
 * callers. morph_form then settles the voice count and channel layout, and morph_network wires the
 * control sources into a single or a unison oscillator. Both oscillators read through morph_read
 * and keep a phase, counted in cycles from 0 to 1, and a read hint for each voice.
 */
#include "tovix/kernels/wavetable.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "tovix/kernels/operator.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/wavetable/formula.hpp"

namespace tovix::kernels {

namespace {
constexpr float TWO_PI = 6.2831855f;
constexpr float DEFAULT_PERIOD = static_cast<float>(1.0 / units::DEFAULT_SAMPLE_RATE);

// Fractional part, plus 1 when negative.
float frac(float v) noexcept { return wrap_unit(v); }

// Morph read of one voice (see the file comment).
float morph_read(const std::vector<units::SharedTable>& tables, float f, float rate, float phase,
                 float position, std::uint64_t& hint) noexcept {
  const std::size_t n = tables.size();
  if (n == 0) return 0.0f;
  const float pos = numeric::clamp(position, 0.0f, 1.0f);
  // Spreads position over the gaps between frames: with 5 tables, 0.6 gives m = 2.4, so frames 2
  // and 3 are blended with t = 0.4. At position 1, i1 is held at the last frame.
  const float m = pos * static_cast<float>(n - 1);
  const float fl = floor_f32(m);
  // NaN positions read the first frame.
  const std::size_t i0 = fl >= 0.0f ? std::min(static_cast<std::size_t>(fl), n - 1) : 0;
  const std::size_t i1 = std::min(i0 + 1, n - 1);
  const float t = m - static_cast<float>(i0);
  // Copied before the first read, so both frames start from the same hint and only the first
  // frame's read can change the caller's.
  std::uint64_t h1 = hint;
  const float a0 = tables[i0]->read_at(f, rate, phase, hint);
  // With nothing to blend the result is a0 exactly (table samples are finite).
  if (i1 == i0 || t == 0.0f) return a0;
  const float a1 = tables[i1]->read_at(f, rate, phase, h1);
  return (a1 - a0) * t + a0;
}

// Process-wide cache of built table sets, keyed by the cycles' content.
struct TableCache {
  // Guards entries, and stays locked while a missing set is built, so simultaneous requests for
  // the same cycles end in one build.
  std::mutex mutex;
  // A multimap, since different cycles may share a hash; the stored copy of the cycles settles
  // which entry matches. The weak pointers let a set die with its last user.
  std::unordered_multimap<std::uint64_t, std::pair<Cycles, std::weak_ptr<const std::vector<units::SharedTable>>>>
      entries;
};

std::uint64_t content_hash(const Cycles& cycles) noexcept {
  std::uint64_t h = units::ROOT_HASH;
  for (const auto& c : cycles) {
    // Hashing each length first separates sets that hold the same samples split at different
    // places, such as {1, 2}, {3} and {1}, {2, 3}.
    h = units::hash_step(h, c.size());
    for (float v : c) h = units::hash_step(h, std::bit_cast<std::uint32_t>(v));
  }
  return h;
}
}  // namespace

// Linear interpolation around a closed loop. An empty cycle becomes n zeros, and a cycle that
// already has n samples is copied unchanged.
std::vector<float> resample_cycle(std::span<const float> cycle, std::size_t n) {
  const std::size_t m = cycle.size();
  if (m == 0) return std::vector<float>(n, 0.0f);
  if (m == n) return {cycle.begin(), cycle.end()};
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(n) * static_cast<float>(m);
    const float fl = std::floor(x);
    // The modulo keeps the index in range if float rounding brings x up to m.
    const std::size_t j = static_cast<std::size_t>(fl) % m;
    // The last sample blends into the first: going from 4 samples to 8, i = 7 gives x = 3.5,
    // halfway between samples 3 and 0.
    const std::size_t j2 = j + 1 == m ? 0 : j + 1;
    const float t = x - fl;
    out[i] = t * cycle[j2] + (1.0f - t) * cycle[j];
  }
  return out;
}

Cycles formula_morph_cycles(std::string_view formula) {
  Cycles cycles;
  cycles.reserve(FORMULA_MORPH_FRAMES);
  for (std::size_t i = 0; i < FORMULA_MORPH_FRAMES; ++i) {
    // Dividing by the frame count less one makes the last frame land on exactly 1.
    const double pos = static_cast<double>(i) / static_cast<double>(FORMULA_MORPH_FRAMES - 1);
    auto cycle = wavetable::formula_cycle(formula, MORPH_CYCLE_SIZE, pos);
    // A formula that yields no cycle leaves a silent frame, so the number of frames stays fixed.
    cycles.push_back(cycle ? std::move(*cycle) : std::vector<float>(MORPH_CYCLE_SIZE, 0.0f));
  }
  return cycles;
}

Cycles sample_cycles(std::span<const float> samples, std::uint32_t frame_size) {
  const std::size_t len = samples.size();
  const std::size_t e = frame_size < 3 ? 2 : frame_size;
  // A trailing partial frame is not counted, but input shorter than one frame still makes one
  // cycle.
  const std::size_t whole = std::max<std::size_t>(len / e, 1);
  const std::size_t n = std::min(whole, MAX_SAMPLE_CYCLES);
  Cycles cycles;
  cycles.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Picks frames evenly, keeping the first and last: 10 whole frames with room for 4 give 0, 3,
    // 6 and 9. The n == 1 case avoids dividing by zero.
    const std::size_t s = n == 1 ? 0 : k * (whole - 1) / (n - 1);
    // Empty input gives start = end = 0 and hence one empty cycle, which resample_cycle later
    // turns into silence.
    const std::size_t start = std::min(s * e, len == 0 ? 0 : len - 1);
    const std::size_t end = std::min(start + e, len);
    cycles.emplace_back(end > start ? std::vector<float>(samples.begin() + start, samples.begin() + end)
                                    : std::vector<float>{});
  }
  return cycles;
}

MorphTables morph_tables(const Cycles& cycles) {
  static TableCache cache;
  const std::uint64_t key = content_hash(cycles);
  std::lock_guard lock(cache.mutex);
  auto [lo, hi] = cache.entries.equal_range(key);
  for (auto it = lo; it != hi; ++it) {
    if (it->second.first != cycles) continue;
    // The last holder may have let go already; lock() then returns null and the set is built again
    // below.
    if (auto live = it->second.second.lock()) return live;
  }
  // Forget sets nobody holds any more.
  std::erase_if(cache.entries, [](const auto& e) { return e.second.second.expired(); });
  auto tables = std::make_shared<std::vector<units::SharedTable>>();
  tables->reserve(cycles.size());
  for (const auto& c : cycles) {
    tables->push_back(units::BandLimitedTable::from_cycle(resample_cycle(c, MORPH_CYCLE_SIZE)));
  }
  MorphTables shared = std::move(tables);
  // Only a weak reference is stored, so the returned pointer is what keeps the tables alive.
  cache.entries.emplace(key, std::make_pair(cycles, std::weak_ptr(shared)));
  return shared;
}

MorphForm morph_form(float unison, bool phase_mod_is_fixed_zero, bool width_is_live, float width_fixed) noexcept {
  const float v = std::isnan(unison) ? 0.0f : std::round(unison);
  // Phase modulation that is not fixed at zero forces a single voice, because the unison
  // oscillator has no phase input.
  if (v < 2.0f || !phase_mod_is_fixed_zero) return {1, false};
  // Comparing as floats first keeps huge or infinite values out of the integer conversion.
  const std::size_t n = v >= static_cast<float>(MAX_UNISON_VOICES) ? MAX_UNISON_VOICES : static_cast<std::size_t>(v);
  // A live width needs two channels even if it currently sits at 0.
  return {n, width_is_live || width_fixed > 0.000001f};
}

units::Net morph_network(MorphTables tables, MorphForm form, float start_degrees, std::span<const float> offsets,
                         MorphSources sources) {
  const float p0 = start_phase_from_degrees(start_degrees);
  if (form.voices < 2) {
    // The stacking order must match the indices that step reads: frequency, position, phase
    // modulation.
    return (std::move(sources.freq) | std::move(sources.position) | std::move(sources.phase_mod)) >>
           units::Net(WavetableOsc(std::move(tables), p0));
  }
  // No voice may lack an offset. The oscillator copies the offsets, so the span need only last for
  // this call.
  const std::size_t n = std::min({form.voices, offsets.size(), MAX_UNISON_VOICES});
  return (std::move(sources.freq) | std::move(sources.position) | std::move(sources.spread) |
          std::move(sources.width)) >>
         units::Net(UnisonMorphOsc(std::move(tables), offsets.first(n), p0, form.stereo));
}

// ---- WavetableOsc ----

WavetableOsc::WavetableOsc(MorphTables tables, std::optional<float> initial_phase) noexcept
    : UnitBase(3, 1),
      tables_(std::move(tables)),
      initial_phase_(initial_phase),
      sample_period_(DEFAULT_PERIOD),
      sample_rate_(static_cast<float>(units::DEFAULT_SAMPLE_RATE)) {}

float WavetableOsc::step(float f, float position, float pm) noexcept {
  // Modulation is in radians and shifts only this read; it never accumulates in phase_. A pm of pi
  // reads half a cycle ahead.
  const float phi = frac(pm / TWO_PI + phase_);
  const float y = morph_read(*tables_, f, sample_rate_, phi, position, read_hint_);
  // Advancing after the read makes the first output fall on the starting phase.
  phase_ = frac(f * sample_period_ + phase_);
  return y;
}

void WavetableOsc::tick(const float* input, float* output) noexcept {
  output[0] = step(input[0], input[1], input[2]);
}

void WavetableOsc::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i], input[2][i]);
}

void WavetableOsc::set_sample_rate(double rate) {
  // The floor of 1 keeps the period finite for a zero or negative rate.
  const double r = numeric::max(rate, 1.0);
  sample_period_ = static_cast<float>(1.0 / r);
  sample_rate_ = static_cast<float>(r);
}

void WavetableOsc::reset() noexcept {
  if (initial_phase_) {
    phase_ = *initial_phase_;
  } else {
    // Without a fixed start, the phase comes from the seed: the top 24 hash bits fit a float
    // exactly, and scaling by 2^-24 puts them in [0, 1).
    phase_ = static_cast<float>(units::hash_step(seed_, ID) >> 40) * 0x1p-24f;
  }
  read_hint_ = 0;
}

std::uint64_t WavetableOsc::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t h = units::hash_step(hash, ID);
  // A probe only computes the hash. Otherwise the new seed is stored before reset, which derives
  // the starting phase from it.
  if (!probe) {
    seed_ = h;
    reset();
  }
  return h;
}

// ---- UnisonMorphOsc ----

UnisonMorphOsc::UnisonMorphOsc(MorphTables tables, std::span<const float> offsets, float base_phase,
                               bool stereo) noexcept
    : UnitBase(4, stereo ? 2 : 1),
      tables_(std::move(tables)),
      voices_(std::clamp<std::size_t>(offsets.size(), 1, MAX_UNISON_VOICES)),
      stereo_(stereo),
      base_phase_(base_phase),
      gain_(1.0f / std::sqrt(static_cast<float>(voices_))),
      sample_period_(DEFAULT_PERIOD),
      sample_rate_(static_cast<float>(units::DEFAULT_SAMPLE_RATE)) {
  // The second bound matters for empty offsets, where voices_ is still 1.
  for (std::size_t v = 0; v < voices_ && v < offsets.size(); ++v) offsets_[v] = offsets[v];
}

void UnisonMorphOsc::step(const float* in, float* out) noexcept {
  const float f = in[0];
  const float spread = numeric::clamp(in[2], 0.0f, 50.0f);
  // Ratios are recomputed only when spread changes, which spares an exp2 per voice on every
  // sample.
  if (spread != last_spread_) {
    // Spread is in cents: offset 1 at spread 12 gives 2^0.01, about 1.007 times the frequency.
    for (std::size_t v = 0; v < voices_; ++v) ratio_[v] = std::exp2(offsets_[v] * spread / 1200.0f);
    last_spread_ = spread;
  }
  if (stereo_) {
    const float width = numeric::clamp(in[3], 0.0f, 1.0f);
    if (width != last_width_) {
      for (std::size_t v = 0; v < voices_; ++v) {
        const float pan = numeric::clamp(offsets_[v] * width, -1.0f, 1.0f);
        // Maps pan -1..1 to 0..pi/2 for equal power: the centre gives pi/4, or about 0.707 on each
        // side.
        const float theta = (pan + 1.0f) * 0.5f * (3.14159265f / 2.0f);
        left_[v] = std::cos(theta);
        right_[v] = std::sin(theta);
      }
      last_width_ = width;
    }
  }
  const auto& tables = *tables_;
  float left = 0.0f;
  float right = 0.0f;
  for (std::size_t v = 0; v < voices_; ++v) {
    const float fv = f * ratio_[v];
    const float s = morph_read(tables, fv, sample_rate_, phases_[v], in[1], read_hints_[v]);
    phases_[v] = frac(fv * sample_period_ + phases_[v]);
    if (stereo_) {
      left += s * left_[v];
      right += s * right_[v];
    } else {
      left += s;
    }
  }
  // The gain is one over the square root of the voice count, so 4 voices are summed at 0.5.
  out[0] = gain_ * left;
  if (stereo_) out[1] = gain_ * right;
}

void UnisonMorphOsc::tick(const float* input, float* output) noexcept { step(input, output); }

void UnisonMorphOsc::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  float in[4];
  float out[2];
  for (std::size_t i = 0; i < n; ++i) {
    // All four inputs are read even in mono, where step ignores width.
    for (std::size_t c = 0; c < 4; ++c) in[c] = input[c][i];
    step(in, out);
    output[0][i] = out[0];
    if (stereo_) output[1][i] = out[1];
  }
}

void UnisonMorphOsc::set_sample_rate(double rate) {
  const double r = numeric::max(rate, 1.0);
  sample_period_ = static_cast<float>(1.0 / r);
  sample_rate_ = static_cast<float>(r);
}

void UnisonMorphOsc::reset() noexcept {
  for (std::size_t v = 0; v < voices_; ++v) {
    // Spaces the voices evenly around the cycle: 4 voices from base 0.1 start at 0.1, 0.35, 0.6
    // and 0.85.
    phases_[v] = frac(static_cast<float>(v) / static_cast<float>(voices_) + base_phase_);
    read_hints_[v] = 0;
  }
}

}  // namespace tovix::kernels
