// Builders of the ops that make sound from nothing: oscillators (analog shapes, wavetables and
// loaded tables, with octave, detune, unison, start phase and phase modulation), the FM operator,
// the three noise colours, the voice pitch, the side-chain input, the constant, and the sample
// and granular players; with the unison stack and the wavetable sources they use.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "builder_support.hpp"
#include "tovix/dsp_compile/leaf_args.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_compile/sources.hpp"
#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/dsp_ir/leaf_access.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/kernels/operator.hpp"
#include "tovix/kernels/sampler.hpp"
#include "tovix/kernels/wavetable.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/filter.hpp"
#include "tovix/units/follow.hpp"
#include "tovix/units/noise.hpp"
#include "tovix/units/pan.hpp"
#include "tovix/units/simd.hpp"
#include "tovix/units/svf.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::dsp_compile {

using namespace builder_support;
using dsp_ir::BuiltinCycle;

// ---------------------------------------------------------------------------------------------
// Start phase, unison count, frequency
// ---------------------------------------------------------------------------------------------

float start_phase(float degrees) noexcept {
  // Infinite and NaN angles start at 0, since the fraction below would be NaN for them. Otherwise
  // the result is the fraction of a turn in [0, 1): 450 degrees gives x = 1.25 and s = 0.25, and
  // -90 gives s = -0.25, which the next step lifts to 0.75.
  if (!std::isfinite(degrees)) return 0.0f;
  const float x = degrees / 360.0f;
  // trunc rounds towards zero, so the fraction keeps the sign of x and a negative angle needs the
  // added turn below.
  float s = x - std::trunc(x);
  if (s < 0.0f) s += 1.0f;
  return s < 1.0f ? s : 0.0f;  // a tiny negative fraction rounds up to a whole turn
}

// The number of voices a unison setting asks for: rounded to the nearest whole number, at least 1
// and at most MAX_UNISON_VOICES. Zero and negative settings mean a single voice, so callers can
// divide by the result.
std::size_t unison_count(float unison) noexcept {
  const auto n = numeric::round_to<std::int64_t>(unison);
  if (n <= 1) return 1;
  return static_cast<std::size_t>(std::min<std::int64_t>(n, kernels::MAX_UNISON_VOICES));
}

namespace {

// Bounds a detune that can move while playing, from a slot or a signal, to 100 cents either way.
// tuned_freq_source does not apply it to a detune given as a number.
constexpr float MAX_LIVE_DETUNE_CENTS = 100.0f;
constexpr float MAX_UNISON_DETUNE_CENTS = 50.0f;

// 2^round(octave) as an integer power of two (NaN counts as 0).
float octave_factor(float octave) noexcept {
  return std::ldexp(1.0f, numeric::round_to<std::int32_t>(octave));
}

float cents_factor(float cents) noexcept {
  return std::exp2(cents / 1200.0f);
}

}  // namespace

namespace {

// Keeps a moving detune within the live range, with 0 cents, no detune, as the fallback value.
float live_cents(float c) noexcept {
  return numeric::clamp_or(c, -MAX_LIVE_DETUNE_CENTS, MAX_LIVE_DETUNE_CENTS, 0.0f);
}
// A slot's detune as the factor on a fixed frequency, and on a frequency signal (where a factor
// within 1e-7 of 1 leaves the signal as it is, as a number's does).
float detune_factor(float cents, float octave_factor) noexcept { return octave_factor * cents_factor(live_cents(cents)); }
// Snaps a factor next to 1 to exactly 1, which lets callers test the result with == and keeps a
// slot at rest sounding like a number that adds no multiplier.
float detune_factor_near_one(float cents, float octave_factor) noexcept {
  const float m = detune_factor(cents, octave_factor);
  return std::fabs(m - 1.0f) < 1e-7f ? 1.0f : m;
}

}  // namespace

// Gives the frequency an oscillator plays: the base frequency times the octave factor times the
// detune factor. The detune decides the form: a number folds into a constant or a plain
// multiplier, a slot becomes a SlotScale, and a signal is worked out sample by sample.
Net tuned_freq_source(BindableSrc freq, BindableSrc detune, float octave) {
  const float k = octave_factor(octave);
  const float* f = freq.static_value();
  const float* d = detune.static_value();
  // With both known, the product is folded at build time: 110 Hz, octave 2 and 1200 cents give 110
  // * 4 * 2 = 880 Hz.
  if (f != nullptr && d != nullptr) return Net(units::Constant(*f * k * cents_factor(*d)));
  if (detune.is_live()) {
    // A slot's detune: the frequency times the factor of the slot's value, worked out once a block
    // and hashed as the number's form is (a constant, the frequency alone, or it times a factor).
    SharedCell cell = std::get<BindableSrc::Live>(detune.source).cell;
    // Taken as a flag before freq is moved on the next line; f must not be read through after
    // that.
    const bool fixed = f != nullptr;
    auto source = std::move(freq).into_net().into_unit();
    if (!source) return Net::failed(source.error());
    // The slot's value at build time is used here only to pick the hash. The unit gets the cell
    // itself and goes on following it.
    const float m = detune_factor_near_one(cell->get(), k);
    // The exact comparison with 1 works because detune_factor_near_one returns exactly 1 for
    // factors close to it.
    const auto hash = fixed || m == 1.0f ? kernels::SlotScale::Hash::Source : kernels::SlotScale::Hash::Piped;
    // A fixed frequency takes the factor without the snap to 1, as the folded constant above
    // multiplies by the exact product. A frequency signal takes the snapped one, as the multiplier
    // at the end of this function is left out near 1.
    return Net(std::make_unique<kernels::SlotScale>(std::move(*source), std::move(cell),
                                                    fixed ? &detune_factor : &detune_factor_near_one, k, hash));
  }
  Net net = std::move(freq).into_net();
  // Neither a number nor a slot, so the detune is a signal. It is folded to one channel because
  // the map takes exactly two inputs, hertz and then cents.
  if (d == nullptr) {
    Net cents = mono_fold(std::move(detune).into_net());
    return (std::move(net) | std::move(cents)) >> Net(units::map<2, 1>([k](float hz, float c) {
             return hz * k * cents_factor(live_cents(c));
           }));
  }
  // Here the frequency moves and the detune is a number, so one fixed factor serves for the whole
  // run.
  const float m = k * cents_factor(*d);
  // Such a factor changes nothing audible, so the network goes without the multiplier.
  if (std::fabs(m - 1.0f) < 1e-7f) return net;
  return std::move(net) >> Net(units::scale_by(m));
}

// ---------------------------------------------------------------------------------------------
// Unison stacks
// ---------------------------------------------------------------------------------------------

std::vector<float> unison_positions(std::size_t n) {
  // A lone voice sits in the centre. Returning early also avoids dividing by last, which would be
  // 0 for one voice.
  if (n <= 1) return {0.0f};
  std::vector<float> p(n);
  const auto last = static_cast<float>(n - 1);
  // Spreads the voices evenly from -1 to 1: three voices get -1, 0, 1, and four get -1, -1/3, 1/3,
  // 1. The positions are symmetric, so detune and pan are balanced around the centre.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<float>(i) / last * 2.0f - 1.0f;
  return p;
}

namespace {

// The factor on a voice's frequency: the detune, held to 0..50 cents, scaled by the voice's
// position. At 20 cents the voice at -1 gets 2^(-20/1200), about 0.9885, the one at 1 about
// 1.0116, and a centre voice exactly 1. The outermost voices are therefore at most 100 cents
// apart.
float voice_ratio(float cents, float position) noexcept {
  return cents_factor(numeric::clamp_or(cents, 0.0f, MAX_UNISON_DETUNE_CENTS, 0.0f) * position);
}

// Equal-power pan gains of a voice, from its position scaled by the width. Width 0 puts each voice
// in the centre, width 1 puts the outer voices hard left and hard right.
units::PanGains voice_pan(float width, float position) noexcept {
  const float q =
      numeric::clamp(numeric::clamp_or(width, 0.0f, 1.0f, 0.0f) * position, -1.0f, 1.0f);
  // Maps q from -1..1 to an angle from 0 to a quarter circle. q = -1 gives gains (1, 0), q = 0
  // gives about (0.707, 0.707) and q = 1 gives (0, 1); the squares sum to 1, so the power stays
  // level across the field.
  const float a = (q + 1.0f) * 0.5f * (static_cast<float>(units::PI) / 2.0f);
  return {std::cos(a), std::sin(a)};
}

}  // namespace

Net unison_ratio_stage(const ControlSource& detune, float position) {
  // A number's ratio is worked out once here, which leaves a plain multiplier. Otherwise the
  // control's reader is stacked beside the frequency as the second input of the map.
  if (const float* d = detune.static_value())
    return Net(units::scale_by(voice_ratio(*d, position)));
  // The ratio is recomputed only when the detune changes.
  return (Net(units::Pass(1)) | detune.reader()) >>
         Net(units::map<2, 1>([position, last = std::numeric_limits<float>::quiet_NaN(),
                               ratio = 1.0f](float f, float d) mutable {
           // last starts as NaN, which equals nothing, so the first sample is sure to compute the
           // ratio. Written as d != last in any form that treats NaN as equal, the first ratio
           // could stay at its initial 1.
           if (!(d == last)) {
             last = d;
             ratio = voice_ratio(d, position);
           }
           return f * ratio;
         }));
}

std::optional<Net> unison_pan_stage(const ControlSource& width, bool stereo, float position) {
  // A mono stack has no pan stage; the caller then adds the voice to the sum as it is.
  if (!stereo) return std::nullopt;
  if (const float* w = width.static_value()) {
    const units::PanGains g = voice_pan(*w, position);
    // The branch sends the one voice signal to both multipliers, which gives a left and a right
    // output.
    return Net(units::scale_by(g.left)) ^ Net(units::scale_by(g.right));
  }
  // The gains are recomputed only when the width changes.
  return (Net(units::Pass(1)) | width.reader()) >>
         Net(units::map<2, 2>([position, last = std::numeric_limits<float>::quiet_NaN(),
                               g = units::PanGains{}](float x, float w) mutable {
           // The same NaN start as in unison_ratio_stage: the first sample always computes the
           // gains, so the empty initial ones are never heard.
           if (!(w == last)) {
             last = w;
             g = voice_pan(w, position);
           }
           return std::array<float, 2>{x * g.left, x * g.right};
         }));
}

namespace {

// A stack whose detune and width are numbers or slots, as one unit: for each voice in order, the
// input frequency times the voice's ratio into its oscillator, the output times the left and
// right pan gains (mono: as it is) added onto the sum of the voices before it, and the sum times
// 1/sqrt(n). The figures of the network of ratio, pan and gain multipliers summed by buses. A
// slot's detune or width is read once a block and sets the ratios or gains a number of its value
// gives; a slot's width at or below 1e-6 gives the mono sum on both channels, as that number builds
// a mono stack.
class StaticUnisonStack final : public units::UnitBase<StaticUnisonStack> {
 public:
  // Returned as the type id and mixed in first by ping, ahead of the voices' own hashes.
  static constexpr std::uint64_t ID = 0x5ac0000000000001ULL;

  // One voice of the stack. The ratio and pan are present values that follow() overwrites when a
  // slot drives them; the position never changes and is kept so that they can be worked out again.
  struct Voice {
    UnitBox osc;  // one input (frequency), one output
    float ratio;
    units::PanGains pan;
    float position;
  };
  // The slots' cells, or null where the argument is a number.
  struct Slots {
    SharedCell detune;
    SharedCell width;
  };

  // Expects at least one voice, each with one input and one output, which build_unison_stack
  // checks first. With no voices, process would scale an output that nothing had written.
  StaticUnisonStack(std::vector<Voice> voices, bool stereo, float gain, Slots slots = {})
      : units::UnitBase<StaticUnisonStack>(1, stereo ? 2 : 1),
        voices_(std::move(voices)),
        stereo_(stereo),
        gain_(gain),
        slots_(std::move(slots)) {
    // Forced, because the last values start at 0 and a slot that holds 0 would look unmoved. The
    // builder's placeholder ratios and gains of 1 would then stay in use.
    follow(true);
  }

  // A copy gets its own oscillators but the same cell handles, so both stacks follow the same
  // slots. The last values travel with the ratios and gains they produced, which keeps the change
  // test in follow() valid. The scratch buffers are left out because process fills them before
  // reading them.
  StaticUnisonStack(const StaticUnisonStack& other)
      : units::UnitBase<StaticUnisonStack>(other),
        stereo_(other.stereo_),
        gain_(other.gain_),
        slots_(other.slots_),
        last_detune_(other.last_detune_),
        last_width_(other.last_width_),
        mono_now_(other.mono_now_) {
    // The oscillators carry running state such as their phase, so each is cloned rather than
    // shared.
    for (const Voice& v : other.voices_) voices_.push_back(Voice{v.osc->clone(), v.ratio, v.pan, v.position});
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }

  // The one-sample form of process, with the same order of sums and gains. follow() runs on each
  // call, so a slot is looked at per sample here rather than per block.
  void tick(const float* input, float* output) noexcept override {
    follow();
    // A stereo stack whose width slot is at rest keeps two outputs but sums in mono; the pan gains
    // would otherwise lower each channel to about 0.707 of the mono sum.
    const bool panned = stereo_ && !mono_now_;
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      const Voice& v = voices_[i];
      const float f = input[0] * v.ratio;
      float y = 0.0f;
      v.osc->tick(&f, &y);
      const float l = panned ? y * v.pan.left : y;
      // The first voice is assigned rather than added to 0, since 0 + -0 is +0 and would lose the
      // sign of a negative zero. process does the same by copying the first voice.
      left = i == 0 ? l : left + l;
      if (panned) {
        const float r = y * v.pan.right;
        right = i == 0 ? r : right + r;
      }
    }
    output[0] = left * gain_;
    if (panned) output[1] = right * gain_;
    if (stereo_ && !panned) output[1] = output[0];
  }

  // Builds each voice's frequency in freq_, runs its oscillator into voice_ and accumulates into
  // the outputs, then applies the gain. n must not exceed MAX_BLOCK, the size of both scratch
  // buffers. The input is read again for each voice after the outputs have been written, so the
  // input and output buffers must not overlap.
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    using namespace units::simd;
    follow();
    const bool panned = stereo_ && !mono_now_;
    float* freq = freq_.data();
    float* y = voice_.data();
    float* const in[1] = {freq};
    float* const out[1] = {y};
    float* left = output[0];
    float* right = panned ? output[1] : nullptr;
    const float* f = input[0];
    // The part of the block that fills whole lanes; the mask relies on LANES being a power of two.
    // With 4 lanes and n = 10, whole is 8 and the scalar loops handle the last 2 samples.
    const std::size_t whole = n & ~(LANES - 1);
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      const Voice& v = voices_[i];
      const float ratio = v.ratio;
      const F4 ratio4 = splat(ratio);
      for (std::size_t k = 0; k < whole; k += LANES) store(freq + k, load(f + k) * ratio4);
      for (std::size_t k = whole; k < n; ++k) freq[k] = f[k] * ratio;
      v.osc->process(n, in, out);
      // The first voice overwrites the outputs, so they need no clearing and whatever the caller
      // left in them does not matter.
      const bool first = i == 0;
      if (!panned) {
        if (first) {
          copy(left, y, n);
        } else {
          for (std::size_t k = 0; k < whole; k += LANES) store(left + k, load(left + k) + load(y + k));
          for (std::size_t k = whole; k < n; ++k) left[k] = left[k] + y[k];
        }
        // Without panning only the left buffer is summed; the right pointer is null here and must
        // not be touched.
        continue;
      }
      const float gl = v.pan.left;
      const float gr = v.pan.right;
      const F4 gl4 = splat(gl);
      const F4 gr4 = splat(gr);
      if (first) {
        for (std::size_t k = 0; k < whole; k += LANES) {
          const F4 x = load(y + k);
          store(left + k, x * gl4);
          store(right + k, x * gr4);
        }
      } else {
        for (std::size_t k = 0; k < whole; k += LANES) {
          const F4 x = load(y + k);
          store(left + k, load(left + k) + x * gl4);
          store(right + k, load(right + k) + x * gr4);
        }
      }
      // The tail of both cases above, with the same arithmetic as the lanes, so a sample's value
      // does not depend on where the block is cut.
      for (std::size_t k = whole; k < n; ++k) {
        left[k] = first ? y[k] * gl : left[k] + y[k] * gl;
        right[k] = first ? y[k] * gr : right[k] + y[k] * gr;
      }
    }
    const float g = gain_;
    const F4 g4 = splat(g);
    // The gain comes after the sum, as in tick, and on the right channel only where it was summed
    // separately.
    for (std::size_t c = 0; c < (panned ? 2u : 1u); ++c) {
      float* o = output[c];
      for (std::size_t k = 0; k < whole; k += LANES) store(o + k, load(o + k) * g4);
      for (std::size_t k = whole; k < n; ++k) o[k] = o[k] * g;
    }
    // Must follow the gain loop, so that the second channel receives the scaled sum.
    if (stereo_ && !panned) copy(output[1], output[0], n);
  }

  void set_sample_rate(double rate) override {
    for (Voice& v : voices_) v.osc->set_sample_rate(rate);
  }
  // Restarts the oscillators only. The ratios and pan gains belong to the arguments, not to the
  // playing state, and stay as they are.
  void reset() noexcept override {
    for (Voice& v : voices_) v.osc->reset();
  }
  void set(const units::Setting& setting) noexcept override {
    for (Voice& v : voices_) v.osc->set(setting);
  }
  void allocate() override {
    for (Voice& v : voices_) v.osc->allocate();
  }
  // Chains the hash through the voices in their order, so the number of voices, their order and
  // their oscillators all enter it. The ratios, pan gains and overall gain do not.
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    std::uint64_t h = units::hash_step(hash, ID);
    for (Voice& v : voices_) h = v.osc->ping(probe, h);
    return h;
  }

 private:
  // The slots' present values into the ratios and pan gains, where they moved (all of them with
  // `force`, as the stack is built).
  void follow(bool force = false) noexcept {
    // Without a detune slot the ratios remain those the builder worked out from the number.
    if (slots_.detune) {
      const float d = slots_.detune->get();
      // Compares bits, not values: a slot holding NaN matches itself and is not recomputed each
      // time, while a change between 0 and -0 merely costs one extra update.
      if (force || std::bit_cast<std::uint32_t>(d) != std::bit_cast<std::uint32_t>(last_detune_)) {
        last_detune_ = d;
        for (Voice& v : voices_) v.ratio = voice_ratio(d, v.position);
      }
    }
    if (slots_.width) {
      const float w = slots_.width->get();
      if (force || std::bit_cast<std::uint32_t>(w) != std::bit_cast<std::uint32_t>(last_width_)) {
        last_width_ = w;
        // Written as a negated comparison so that NaN also counts as no width. The threshold is
        // the one voices() uses to choose a mono stack for a number.
        mono_now_ = !(w > 1e-6f);
        for (Voice& v : voices_) v.pan = voice_pan(w, v.position);
      }
    }
  }

  std::vector<Voice> voices_;
  bool stereo_;
  float gain_;
  Slots slots_;
  // These hold real slot values only once the constructor's forced follow() has run; the zeros are
  // not a sign that a slot was read.
  float last_detune_{0.0f};
  float last_width_{0.0f};
  // Changed only by a width slot. A stack with a number for its width leaves it false and is mono
  // or stereo by stereo_ alone.
  bool mono_now_{false};
  // Working space for one voice at a time: its frequency input here and its output in voice_.
  // Nothing in them is carried from one block to the next.
  std::array<float, units::MAX_BLOCK> freq_{};
  std::array<float, units::MAX_BLOCK> voice_{};
};

}  // namespace

// Builds n detuned and panned copies of the maker's voice, fed by one frequency input. Numbers and
// slots give the compact StaticUnisonStack; a control with a bridge, or a voice that is not one
// input to one output, gives the network of separate stages.
Net build_unison_stack(const VoiceMaker& make, std::size_t n, double start,
                       ControlWithBridge detune, ControlWithBridge width, bool stereo) {
  const std::vector<float> positions = unison_positions(n);
  const float* fixed_detune = detune.control.static_value();
  const float* fixed_width = width.control.static_value();
  if (!detune.bridge && !width.bridge) {
    std::vector<StaticUnisonStack::Voice> voices;
    voices.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Start phases are spread evenly over a turn so that the voices do not all begin at the same
      // point of the cycle. With start 0.9 and four voices they are 0.9, 0.15, 0.4 and 0.65.
      const double phase = units::wrap_phase(start + static_cast<double>(i) / static_cast<double>(n));
      auto osc = make(phase).into_unit();
      if (!osc) return Net::failed(osc.error());
      // The compact stack hands each oscillator a single frequency and a single output buffer, so
      // another shape cannot go into it. Clearing the list is what sends the build on to the
      // network below.
      if ((*osc)->inputs() != 1 || (*osc)->outputs() != 1) {
        voices.clear();
        break;
      }
      // For a width slot these gains are placeholders: the stack's constructor reads the slot and
      // replaces them. A mono stack never applies them.
      const units::PanGains pan =
          stereo && fixed_width != nullptr ? voice_pan(*fixed_width, positions[i]) : units::PanGains{1.0f, 1.0f};
      // Likewise 1 until the constructor has read a detune slot.
      const float ratio = fixed_detune != nullptr ? voice_ratio(*fixed_detune, positions[i]) : 1.0f;
      voices.push_back({std::move(*osc), ratio, pan, positions[i]});
    }
    StaticUnisonStack::Slots slots;
    if (const SharedCell* c = detune.control.cell()) slots.detune = *c;
    // A mono stack has no use for the width, so its slot is not handed over and follow() does no
    // pan work for it.
    if (const SharedCell* c = width.control.cell(); c != nullptr && stereo) slots.width = *c;
    if (!voices.empty())
      return Net(std::make_unique<StaticUnisonStack>(std::move(voices), stereo,
                                                     1.0f / std::sqrt(static_cast<float>(n)), std::move(slots)));
  }
  // The general form: each voice is ratio stage, oscillator and, in stereo, pan stage. The maker
  // is called afresh here, so oscillators made by an abandoned first attempt are not reused.
  std::optional<Net> sum;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = units::wrap_phase(start + static_cast<double>(i) / static_cast<double>(n));
    Net voice = unison_ratio_stage(detune.control, positions[i]) >> make(phase);
    if (auto pan = unison_pan_stage(width.control, stereo, positions[i])) {
      voice = std::move(voice) >> std::move(*pan);
    }
    // The bus feeds the same input to both sides and adds their outputs, so the stack keeps a
    // single frequency input however many voices it has.
    sum = sum ? (std::move(*sum) & std::move(voice)) : std::move(voice);
  }
  // Reached only with n = 0, which unison_count rules out.
  if (!sum) numeric::broken_invariant("n >= 1 copy");
  // Keeps the power of n voices with unrelated phases near that of one: 4 voices are scaled by 0.5
  // and 16 by 0.25.
  const float g = 1.0f / std::sqrt(static_cast<float>(n));
  Net gain = stereo ? Net(units::scale_by(g)) | Net(units::scale_by(g)) : Net(units::scale_by(g));
  Net net = std::move(*sum) >> std::move(gain);
  // Each bridge is attached once around the finished stack, although every voice reads the control
  // it belongs to.
  net = with_bridge(std::move(net), std::move(detune.bridge));
  return with_bridge(std::move(net), std::move(width.bridge));
}

namespace {

// The stack for a voice maker, or the maker's single voice, fed by the frequency network.
Net voices(const VoiceMaker& make, Net freq, std::size_t count, double start,
           BindableSrc unison_detune, BindableSrc unison_width) {
  // A single voice goes straight from the frequency into the oscillator; the unison detune and
  // width have nothing to act on and are dropped.
  if (count <= 1) return std::move(freq) >> make(start);
  const float* w = unison_width.static_value();
  // The channel count is settled here and cannot change later. A width that can move therefore
  // always gets two channels, even if it starts at 0; only a number at or below 1e-6 gives a mono
  // stack.
  const bool stereo = w == nullptr || *w > 1e-6f;
  return std::move(freq) >> build_unison_stack(make, count, start,
                                               std::move(unison_detune).into_control(),
                                               std::move(unison_width).into_control(), stereo);
}

// The fixed 6000 Hz, Q 0.5 lowpass that softens the saw.
Net soft_saw_filter() {
  return Net(units::Svf<float>(units::SvfMode::Lowpass, 6000.0f, 0.5f));
}

// Returns a function that builds a new oscillator on every call, so unison voices share no state
// and each starts at its own phase.
VoiceMaker analog_maker(BuiltinCycle shape) {
  switch (shape) {
    case BuiltinCycle::Sine:
      return [](double phase) { return Net(units::Sine(phase)); };
    case BuiltinCycle::Saw:
      return [](double phase) { return Net(with_phase(units::saw(), phase)); };
    case BuiltinCycle::Square:
      return [](double phase) { return Net(with_phase(units::square(), phase)); };
    case BuiltinCycle::Triangle:
      return [](double phase) { return Net(with_phase(units::triangle(), phase)); };
    case BuiltinCycle::SoftSaw:
    case BuiltinCycle::Pulse:  // the pulse has its own builder; never asked here
      break;
  }
  // The filter is part of the voice, so each unison voice has its own filter state, and the voice
  // still has one input and one output.
  return [](double phase) { return Net(with_phase(units::saw(), phase)) >> soft_saw_filter(); };
}

}  // namespace

// The common path of the unmodulated shapes: octave and detune are applied once ahead of the
// stack, so all voices share one tuned frequency and the unison ratios multiply on top of it.
Net osc_family(const VoiceMaker& make, BindableSrc freq, BindableSrc detune,
               BindableSrc unison_detune, BindableSrc unison_width, float octave, float unison,
               float phase) {
  Net f = tuned_freq_source(std::move(freq), std::move(detune), octave);
  return voices(make, std::move(f), unison_count(unison), start_phase(phase),
                std::move(unison_detune), std::move(unison_width));
}

// The pulse needs a second input for its width, which the one-input voices of a unison stack lack.
// For a number or slot the width is therefore read inside each voice; a width that is a signal is
// wired into a single oscillator, whatever the unison count.
Net build_pulse_osc(BindableSrc freq, BindableSrc width, BindableSrc detune,
                    BindableSrc unison_detune, BindableSrc unison_width, float octave,
                    float unison, float phase) {
  const double s = start_phase(phase);
  Net f = tuned_freq_source(std::move(freq), std::move(detune), octave);
  const std::size_t count = unison_count(unison);
  if (count > 1) {
    if (width.static_value() != nullptr || width.is_live()) {
      // A number's width, or a slot's: every voice of the stack reads it where the number stood.
      ControlSource c = std::move(width).into_control().control;
      // Captures the control by copy, so each call can make its own reader after this function has
      // returned.
      VoiceMaker make = [c](double voice_phase) {
        // Pass carries the frequency through as the first input and the reader supplies the width
        // as the second. Seen from outside the voice has one input, as the unison stack requires.
        return (Net(units::Pass(1)) | c.reader()) >> Net(with_phase(units::PulseOsc(), voice_phase));
      };
      return voices(make, std::move(f), count, s, std::move(unison_detune),
                    std::move(unison_width));
    }
  }
  // The single voice, with frequency and width in the same order. The width is folded to one
  // channel so that the oscillator gets exactly two inputs.
  return (std::move(f) | mono_fold(std::move(width).into_net())) >>
         Net(with_phase(units::PulseOsc(), s));
}

// ---------------------------------------------------------------------------------------------
// Wavetable sources
// ---------------------------------------------------------------------------------------------

bool phase_mod_present(const BindableSrc& phase_mod) noexcept {
  // Only the number 0 counts as no modulation. A slot or signal has no static value and is taken
  // as present, because it may move off 0 while playing.
  const float* v = phase_mod.static_value();
  return v == nullptr || *v != 0.0f;
}

namespace {

// The morphing oscillator over built frame tables.
Net morph_from_tables(WavetableArgs args, const kernels::MorphTables& tables) {
  // The width is examined before the arguments are moved into networks below; the pointer looks
  // into args.unison_width.
  const float* width = args.unison_width.static_value();
  const kernels::MorphForm form =
      kernels::morph_form(args.unison, !phase_mod_present(args.phase_mod), width == nullptr,
                          width != nullptr ? *width : 0.0f);
  const float s = start_phase(args.phase);
  Net freq = tuned_freq_source(std::move(args.freq), std::move(args.detune), args.octave);
  Net position = mono_fold(std::move(args.position).into_net());
  // One voice takes frequency, position and phase modulation, in that order. The stacking order is
  // the oscillator's input order, so the two must change together.
  if (form.voices <= 1) {
    Net inputs =
        std::move(freq) | std::move(position) | mono_fold(std::move(args.phase_mod).into_net());
    return std::move(inputs) >> Net(kernels::WavetableOsc(tables, s));
  }
  // The unison form takes the unison detune and width where the single voice takes phase
  // modulation, so args.phase_mod is left unused here.
  const std::vector<float> offsets = unison_positions(form.voices);
  Net inputs = std::move(freq) | std::move(position) |
               mono_fold(std::move(args.unison_detune).into_net()) |
               mono_fold(std::move(args.unison_width).into_net());
  return std::move(inputs) >> Net(kernels::UnisonMorphOsc(tables, offsets, s, form.stereo));
}

}  // namespace

std::expected<Net, CompileError> morph_from_cycles(WavetableArgs args,
                                                   const std::vector<std::vector<float>>& cycles,
                                                   const dsp_ir::Path&) {
  return morph_from_tables(std::move(args), kernels::morph_tables(cycles));
}

// Returns the band-limited table of a cycle, shared by all holders of an identical cycle. The
// cache keeps only weak references, so a table is freed when its last holder goes.
units::SharedTable static_cycle_table(std::span<const float> cycle) {
  // Keyed by the bits of the cycle's samples (a total order, NaN included); entries nobody holds
  // any more are dropped on the next miss.
  static std::mutex mutex;
  static std::map<std::vector<std::uint32_t>, std::weak_ptr<const units::BandLimitedTable>> cache;
  // Comparing floats directly would break the map's ordering as soon as a NaN appeared. With bits,
  // 0 and -0 are simply different keys.
  std::vector<std::uint32_t> key(cycle.size());
  std::transform(cycle.begin(), cycle.end(), key.begin(),
                 [](float x) { return std::bit_cast<std::uint32_t>(x); });
  // Held through the build of a missing table, so two threads asking for the same cycle end up
  // with one table. The key is made beforehand to keep that work outside the lock.
  const std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) {
    // An entry may outlive its table. lock() then gives null, and the table is built again below.
    if (auto live = it->second.lock()) return live;
  }
  std::erase_if(cache, [](const auto& e) { return e.second.expired(); });
  units::SharedTable table = units::BandLimitedTable::from_cycle(cycle);
  cache.insert_or_assign(std::move(key), table);
  return table;
}

namespace {

constexpr std::size_t MOVING_FRAMES = 32;
constexpr std::size_t STATIC_CYCLE_SIZE = 256;

// The recipe whose frames a moving content sweeps, or null for a formula.
const wavetable::Recipe* moving_recipe(const dsp_ir::WavetableContent& content) {
  // The returned pointer is borrowed from the content or the table it refers to, so neither may go
  // away while the recipe is in use.
  if (const auto* r = std::get_if<wavetable::Recipe>(&content.data)) return r;
  if (const auto* t = std::get_if<wavetable::TableRef>(&content.data)) return &t->recipe();
  return nullptr;
}

// The frame tables of a recipe: MOVING_FRAMES frames rendered, loudness-normalised and
// band-limited.
std::expected<kernels::MorphTables, wavetable::RecipeError> recipe_tables(const wavetable::Recipe& recipe) {
  auto frames = recipe.render_frames(MOVING_FRAMES);
  if (!frames) return std::unexpected(std::move(frames.error()));
  // Each frame is normalised by itself and before the tables are made, so the level stays even as
  // the position sweeps across frames.
  for (auto& frame : *frames) wavetable::loudness_normalize(frame);
  return kernels::morph_tables(*frames);
}

// The frame tables of a moving factory table. Its frames never change, and rendering and
// band-limiting them takes tens of milliseconds, so the tables of the few factory tables used
// last stay alive between compiles (an authoring session compiles the same patch again and again).
std::expected<kernels::MorphTables, wavetable::RecipeError> factory_tables(const wavetable::TableRef& table) {
  constexpr std::size_t KEPT = 8;
  static std::mutex mutex;
  // Entries are recognised by the address of their catalog entry, not by comparing contents. The
  // order of the list is the order of last use.
  static std::vector<std::pair<const wavetable::CatalogEntry*, kernels::MorphTables>> recent;  // newest last
  const wavetable::CatalogEntry* entry = &table.entry();
  {
    const std::lock_guard lock(mutex);
    auto it = std::find_if(recent.begin(), recent.end(), [entry](const auto& e) { return e.first == entry; });
    if (it != recent.end()) {
      // Moves the hit to the end and shifts the later ones down: with A, B, C and a hit on A the
      // list becomes B, C, A. The front is thus the entry unused for longest.
      std::rotate(it, it + 1, recent.end());
      return recent.back().second;
    }
  }
  // Rendered without the lock, so that a slow build does not hold up other threads that only need
  // a finished table. A failure is returned and not remembered.
  auto built = recipe_tables(table.recipe());
  if (!built) return built;
  const std::lock_guard lock(mutex);
  // Looked up a second time because another thread may have added the same table while this one
  // was rendering; a duplicate would take up one of the kept places.
  if (std::none_of(recent.begin(), recent.end(), [entry](const auto& e) { return e.first == entry; })) {
    if (recent.size() >= KEPT) recent.erase(recent.begin());
    recent.emplace_back(entry, *built);
  }
  return built;
}

}  // namespace

std::expected<Net, CompileError> build_wavetable_source(const dsp_ir::WavetableContent& content,
                                                        WavetableArgs args,
                                                        const dsp_ir::Path& path) {
  // Content that changes with the position needs a set of frames to morph between; fixed content
  // is a single cycle and takes the cheaper route further down.
  if (content.is_position_dependent()) {
    if (const auto* formula = std::get_if<std::string>(&content.data)) {
      return morph_from_cycles(std::move(args), kernels::formula_morph_cycles(*formula), path);
    }
    const wavetable::Recipe* recipe = moving_recipe(content);
    if (recipe == nullptr) numeric::broken_invariant("only formulas, recipes and tables move");
    const auto* table = std::get_if<wavetable::TableRef>(&content.data);
    // Only factory tables are kept between compiles. A recipe written in the patch is rendered
    // each time.
    auto tables = table != nullptr ? factory_tables(*table) : recipe_tables(*recipe);
    if (!tables) return std::unexpected(bad_recipe("oscillator", tables.error(), path));
    return morph_from_tables(std::move(args), *tables);
  }

  // The position has no effect on this content, so one cycle rendered at position 0 stands for all
  // of it.
  auto cycle = dsp_ir::render_bipolar_cycle(content.cycle_source(), STATIC_CYCLE_SIZE, 0.0);
  if (!cycle) return std::unexpected(bad_recipe("oscillator", cycle.error(), path));
  wavetable::loudness_normalize(*cycle);
  // Phase modulation runs on the morphing oscillator with the one cycle as its only frame.
  // Position and unison are set to fixed neutral values, which makes it a single voice.
  if (phase_mod_present(args.phase_mod)) {
    args.position = BindableSrc::fixed(0.0f);
    args.unison_detune = BindableSrc::fixed(0.0f);
    args.unison_width = BindableSrc::fixed(0.0f);
    args.unison = 1.0f;
    return morph_from_cycles(std::move(args), {std::move(*cycle)}, path);
  }
  // All unison voices hold the same table through the maker's capture, so it is built once however
  // many voices play it.
  units::SharedTable table = static_cycle_table(*cycle);
  VoiceMaker make = [table](double phase) {
    return Net(with_phase(units::BandLimitedOsc(table), phase));
  };
  Net freq = tuned_freq_source(std::move(args.freq), std::move(args.detune), args.octave);
  return voices(make, std::move(freq), unison_count(args.unison), start_phase(args.phase),
                std::move(args.unison_detune), std::move(args.unison_width));
}

// ---------------------------------------------------------------------------------------------
// Transport helpers
// ---------------------------------------------------------------------------------------------

Net tap_playhead(Net unit, const std::optional<dsp_exec::ModMotionPublisher>& playhead) {
  if (!playhead) return unit;
  // The tap wraps a unit, not a network, so the network is turned into one first and a failure
  // there is passed on.
  auto boxed = std::move(unit).into_unit();
  if (!boxed) return Net::failed(boxed.error());
  return Net(playhead->tap(std::move(*boxed)));
}

Net idle_hold(Net unit, const SharedCell& run, float idle) {
  // With no run cell there is nothing to hold for, and the unit is returned as it came.
  if (!run) return unit;
  // Read before the unit is moved into the new network below.
  const std::size_t ins = unit.inputs();
  // Smooths the run value so that starting and stopping glide instead of jumping. Starting from
  // zero means the output begins at the idle value.
  Net gate = Net(units::CellReader(run)) >> Net(units::Follow(0.008f, units::FollowStart::Zero));
  // A unit with inputs is branched with the gate, and a branch needs the same inputs on both
  // sides, so the Sink takes the gate side's copy and discards it. A unit without inputs can
  // simply be stacked with the gate.
  Net fed = ins == 0 ? std::move(unit) | std::move(gate)
                     : std::move(unit) ^ (std::move(gate) | Net(units::Sink(ins)));
  // Crossfades between the idle value and the unit: g = 0 gives idle, g = 1 gives x, and with idle
  // 0.5, x 0.9 and g 0.5 the result is 0.7. The unit must have one output, as the gate is the
  // map's second input.
  return std::move(fed) >>
         Net(units::map<2, 1>([idle](float x, float g) { return g * (x - idle) + idle; }));
}

// ---------------------------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------------------------

LeafResult build_noise(const DspExpr& expr, const BindResolver&, Modulators&,
                       const dsp_ir::Path& path) {
  if (dsp_ir::op_tag(expr) != "noise") return no_unit();
  return finish(Net(units::WhiteNoise()), path);
}

LeafResult build_pink_noise(const DspExpr& expr, const BindResolver&, Modulators&,
                            const dsp_ir::Path& path) {
  if (dsp_ir::op_tag(expr) != "pink_noise") return no_unit();
  // White noise has equal power per hertz; the filter tilts it towards the lows to give pink.
  return finish(Net(units::WhiteNoise()) >> Net(units::PinkFilter()), path);
}

LeafResult build_brown_noise(const DspExpr& expr, const BindResolver&, Modulators&,
                             const dsp_ir::Path& path) {
  if (dsp_ir::op_tag(expr) != "brown_noise") return no_unit();
  // Above the corner a one-pole lowpass falls by about 6 dB per octave, the slope of brown noise.
  // Below it the response is flat, so the output does not drift away as a pure running sum of
  // noise would.
  constexpr float CORNER_HZ = 10.0f;
  // Makes up for the level lost in the filter, which removes most of the white noise's power.
  constexpr float LEVEL = 13.7f;
  return finish(Net(units::WhiteNoise()) >> Net(units::OnePoleLowpass(CORNER_HZ)) >>
                    Net(units::scale_by(LEVEL)),
                path);
}

LeafResult build_note_hz(const DspExpr& expr, const BindResolver& resolver, Modulators&,
                         const dsp_ir::Path& path) {
  if (dsp_ir::op_tag(expr) != "note_hz") return no_unit();
  // The pitch belongs to a synth voice. Where the resolver has none the op is a compile error
  // rather than a silent default.
  SharedCell cell = resolver.note_hz();
  if (!cell)
    return std::unexpected(CompileError::unbound_slot("note_hz", path, "note_hz", "<synth voice>"));
  return finish(Net(units::CellReader(std::move(cell))), path);
}

LeafResult build_ext_in(const DspExpr& expr, const BindResolver& resolver, Modulators&,
                        const dsp_ir::Path& path) {
  if (!is_op<ExtInArgs>(expr)) return no_unit();
  auto args = ExtInArgs::from_expr(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Negative bus numbers become bus 0, and the saturating cast keeps a huge one within the range
  // of the index type.
  const auto bus = numeric::saturating_cast<std::size_t>(numeric::max(args->bus, 0.0f));
  if (SharedFeed feed = resolver.external_feed(bus)) {
    return finish(Net(dsp_exec::ExternalInput(std::move(feed))), path);
  }
  // A bus without a feed plays silence, so a patch with a side-chain input still compiles where
  // nothing is connected.
  return finish(Net(units::Constant(0.0f)), path);
}

LeafResult build_dc(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                    const dsp_ir::Path& path) {
  if (!is_op<DcArgs>(expr)) return no_unit();
  auto args = DcArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // A number becomes a plain Constant; slots and signals keep the network that follows them.
  if (const float* v = args->value.static_value()) return finish(Net(units::Constant(*v)), path);
  return finish(std::move(args->value).into_net(), path);
}

LeafResult build_fm_op(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                       const dsp_ir::Path& path) {
  if (!is_op<FmOpArgs>(expr)) return no_unit();
  auto args = FmOpArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Stacked in the operator's input order: frequency, phase modulation, feedback.
  Net inputs = std::move(args->freq_hz).into_net() | std::move(args->phase_mod).into_net() |
               std::move(args->feedback).into_net();
  return finish(std::move(inputs) >> Net(kernels::FmOperator()), path);
}

namespace {

// A start phase in degrees the phase-modulation kernels can take (a non-finite one starts at 0).
float kernel_degrees(float degrees) noexcept {
  // Unlike start_phase this stays in degrees and is not wrapped to one turn.
  return std::isfinite(degrees) ? degrees : 0.0f;
}

// The oscillator fed by its argument sources, as the pipe of their stack into it (which is what
// it falls back to where a source takes an input or gives more than one output): in lanes.
Net fed_oscillator(std::vector<Net> sources, Net oscillator) {
  // Every source must be a plain one-output generator and there must be room for all of them;
  // otherwise the ordinary pipe is built. The list must not be empty, since that pipe starts from
  // its first source.
  bool fits = oscillator.ok() && sources.size() <= kernels::FedOscillator::MAX_SOURCES;
  for (const Net& s : sources) fits = fits && s.ok() && s.inputs() == 0 && s.outputs() == 1;
  if (!fits) {
    Net stacked = std::move(sources[0]);
    for (std::size_t k = 1; k < sources.size(); ++k) stacked = std::move(stacked) | std::move(sources[k]);
    return std::move(stacked) >> std::move(oscillator);
  }
  std::vector<units::UnitBox> units;
  // The ok() checks above come first so that value() is called here on networks known to have been
  // built.
  for (Net& s : sources) units.push_back(std::move(s).into_unit().value());
  return Net(std::make_unique<kernels::FedOscillator>(std::move(units), std::move(oscillator).into_unit().value()));
}

Net phase_mod_analog(BuiltinCycle shape, OscillatorArgs& a) {
  Net freq = tuned_freq_source(std::move(a.freq_hz), std::move(a.detune), a.octave);
  Net pm = mono_fold(std::move(a.phase_mod).into_net());
  const float degrees = kernel_degrees(a.phase);
  std::vector<Net> sources;
  sources.push_back(std::move(freq));
  // The pulse takes frequency, width and phase modulation; the other shapes take frequency and
  // phase modulation. The order in which sources are pushed is the order of the oscillator's
  // inputs.
  if (shape == BuiltinCycle::Pulse) {
    sources.push_back(mono_fold(std::move(a.width).into_net()));
    sources.push_back(std::move(pm));
    return fed_oscillator(std::move(sources), Net(kernels::PhaseModPulse(degrees)));
  }
  sources.push_back(std::move(pm));
  Net osc = fed_oscillator(std::move(sources), Net(kernels::PhaseModWave(shape, degrees)));
  // The filter follows the modulated wave, in the same place as in the unmodulated soft saw.
  if (shape == BuiltinCycle::SoftSaw) return std::move(osc) >> soft_saw_filter();
  return osc;
}

WavetableArgs wavetable_args(OscillatorArgs& a, bool phase_mod) {
  // The initialisers follow the field order of WavetableArgs. The sources are moved out, so the
  // caller must not use those of a again.
  WavetableArgs w{std::move(a.freq_hz),
                  std::move(a.position),
                  std::move(a.detune),
                  std::move(a.unison_detune),
                  std::move(a.unison_width),
                  std::move(a.phase_mod),
                  a.octave,
                  a.unison,
                  a.phase};
  // The phase-modulated form plays one voice, so the unison settings are neutralised here before
  // the form is chosen from them.
  if (phase_mod) {
    w.unison = 1.0f;
    w.unison_detune = BindableSrc::fixed(0.0f);
    w.unison_width = BindableSrc::fixed(0.0f);
  }
  return w;
}

LeafResult net_result(std::expected<Net, CompileError> net, const dsp_ir::Path& path) {
  if (!net) return std::unexpected(std::move(net.error()));
  return finish(std::move(*net), path);
}

}  // namespace

namespace {

// The oscillator's network for its arguments: the phase-modulation form when `pm`.
std::expected<Net, CompileError> oscillator_net(const DspExpr::Oscillator& leaf, OscillatorArgs& a, bool pm,
                                                const dsp_ir::Path& path) {
  // Picks the builder by the kind of source: an analog shape, wavetable content, or a loaded
  // table. Most of a is moved out on the way, so one set of arguments serves for one call.
  if (const auto* analog = std::get_if<dsp_ir::AnalogSource>(&leaf.source.data)) {
    const BuiltinCycle shape = analog->shape;
    if (pm) return phase_mod_analog(shape, a);
    if (shape == BuiltinCycle::Pulse) {
      return build_pulse_osc(std::move(a.freq_hz), std::move(a.width), std::move(a.detune),
                             std::move(a.unison_detune), std::move(a.unison_width), a.octave, a.unison, a.phase);
    }
    return osc_family(analog_maker(shape), std::move(a.freq_hz), std::move(a.detune), std::move(a.unison_detune),
                      std::move(a.unison_width), a.octave, a.unison, a.phase);
  }
  if (const auto* content = std::get_if<dsp_ir::WavetableContent>(&leaf.source.data)) {
    return build_wavetable_source(*content, wavetable_args(a, pm), path);
  }
  const dsp_ir::SampleBuffer& sample = std::get<dsp_ir::LoadedSource>(leaf.source.data).sample;
  // A loaded table without samples has no cycles to cut, so it plays silence.
  if (sample.size() == 0) return Net(units::Constant(0.0f));
  return morph_from_cycles(wavetable_args(a, pm), kernels::sample_cycles(sample.samples(), sample.frame_size()),
                           path);
}

// The record's copy for a second reading of the same arguments: a clone of every modulator unit.
Modulators twin_of(const Modulators& modulators) {
  Modulators twin;
  for (const auto& [name, unit] : modulators.arg_units) {
    // Empty entries are left out of the twin, since there is no unit to clone.
    if (unit) twin.arg_units.emplace(name, unit->clone());
  }
  twin.playhead = modulators.playhead;
  twin.oversample = modulators.oversample;
  twin.stereo_audio = modulators.stereo_audio;
  return twin;
}

}  // namespace

LeafResult build_oscillator(const DspExpr& expr, const BindResolver& resolver,
                            Modulators& modulators, const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Oscillator>();
  if (leaf == nullptr) return no_unit();
  const dsp_ir::LeafArg* pm_arg = dsp_ir::leaf_arg(expr, "phase_mod");
  const bool pm_bound = pm_arg != nullptr && pm_arg->is_bind();
  // The clones must be made before the first reading, which is given the original modulators and
  // may take units out of them. Without a bound phase modulation no second reading follows, so the
  // cloning is spared.
  Modulators twin = pm_bound ? twin_of(modulators) : Modulators{};
  auto read = OscillatorArgs::from_expr(expr, resolver, modulators, path);
  if (!read) return std::unexpected(std::move(read.error()));
  OscillatorArgs& a = *read;
  // A number or signal settles the form at build time, so one network is enough. Only a slot can
  // move between zero and non-zero and needs both.
  if (!pm_bound || !a.phase_mod.is_live()) {
    return net_result(oscillator_net(*leaf, a, phase_mod_present(a.phase_mod), path), path);
  }
  // A slot's phase modulation: the oscillator a modulation of 0 plays while the slot holds 0, the
  // phase-modulation form once it moves off 0.
  auto read_twin = OscillatorArgs::from_expr(expr, resolver, twin, path);
  if (!read_twin) return std::unexpected(std::move(read_twin.error()));
  // The cell must be taken out before the next line replaces the slot with a fixed 0. The twin
  // keeps its live modulation for the second network.
  SharedCell cell = std::get<BindableSrc::Live>(a.phase_mod.source).cell;
  a.phase_mod = BindableSrc::fixed(0.0f);
  auto plain = oscillator_net(*leaf, a, false, path);
  if (!plain) return std::unexpected(std::move(plain.error()));
  auto modulated = oscillator_net(*leaf, *read_twin, true, path);
  if (!modulated) return std::unexpected(std::move(modulated.error()));
  auto plain_unit = finish_net(std::move(*plain), path);
  if (!plain_unit) return std::unexpected(std::move(plain_unit.error()));
  auto modulated_unit = finish_net(std::move(*modulated), path);
  if (!modulated_unit) return std::unexpected(std::move(modulated_unit.error()));
  // The switch reads the slot and chooses between the two finished units, the plain one first and
  // the modulated one second.
  return unit_result(std::make_unique<kernels::ZeroSwitch>(std::move(cell), std::move(*plain_unit),
                                                           std::move(*modulated_unit)));
}

// ---------------------------------------------------------------------------------------------
// Sample and granular players
// ---------------------------------------------------------------------------------------------

LeafResult build_sample(const DspExpr& expr, const BindResolver& resolver, Modulators&,
                        const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Sample>();
  if (leaf == nullptr) return no_unit();
  const dsp_ir::SampleBuffer& wave = leaf->sample;
  // An empty sample plays silence, and its arguments are not even read.
  if (wave.size() == 0) return finish(Net(units::Constant(0.0f)), path);
  auto args = SampleArgs::from_expr(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float speed = args->speed;

  std::optional<std::pair<double, double>> loop;
  if (const auto& region = wave.loop_region()) {
    // The loop end is held to the length of the sample: a region of 100 to 5000 in a sample of
    // 4000 loops from 100 to 4000. One that starts at 4500 is then empty and gives no loop at all.
    const std::uint64_t end = std::min<std::uint64_t>(region->end, wave.size());
    if (region->start < end)
      loop.emplace(static_cast<double>(region->start), static_cast<double>(end));
  }

  Net rate = Net(units::Constant(speed));
  SharedCell note = resolver.note_hz();
  // With a known root pitch and a voice pitch the playing rate follows the note. The test for a
  // positive root also guards the division below. If either is missing, the sample plays at its
  // plain speed.
  if (wave.root_hz() && *wave.root_hz() > 0.0 && note) {
    // The rate is note / root * speed: for a root of 440 Hz, a note of 880 Hz at speed 1 plays at
    // rate 2, an octave up.
    const float factor = speed * (1.0f / static_cast<float>(*wave.root_hz()));
    rate = Net(units::CellReader(std::move(note))) >> Net(units::scale_by(factor));
  }
  SharedCell gate_cell = resolver.gate();
  // Without a gate the player sees a constant 1, as if the note were held for good.
  Net gate = gate_cell ? Net(units::CellReader(std::move(gate_cell))) : Net(units::Constant(1.0f));
  return finish((std::move(rate) | std::move(gate)) >> Net(kernels::VariSampler(wave, loop)), path);
}

LeafResult build_granular(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                          const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Granular>();
  if (leaf == nullptr) return no_unit();
  if (leaf->sample.size() == 0) return finish(Net(units::Constant(0.0f)), path);
  auto args = GranularArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // The sampler's inputs in order: position, grain size, pitch, density and jitter. Reordering the
  // stack would feed one control into another.
  Net inputs = std::move(args->position).into_net() |
               mono_fold(std::move(args->grain_size_ms).into_net()) |
               mono_fold(std::move(args->pitch).into_net()) |
               mono_fold(std::move(args->density_hz).into_net()) |
               mono_fold(std::move(args->jitter).into_net());
  return finish(std::move(inputs) >> Net(kernels::GranularSampler(leaf->sample)), path);
}

}  // namespace tovix::dsp_compile
