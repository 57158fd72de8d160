/*
 * Generates oscillator samples from a phase kept in cycles, with modulation inputs in radians
 * divided by TWO_PI before they are added. The scalar steps set the reference result; the vector
 * code repeats the wave and pulse steps for a group of units at once, copying each unit's phase
 * into a lane before the run and back after it. A further unit feeds an oscillator from sources
 * that take no input, running the sources first into a buffer and then the oscillator on that
 * buffer. Its lane form keeps the same order, with one lane group per member.
 */
#include "tovix/kernels/operator.hpp"

#include <cmath>
#include <cstring>

#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::kernels {

namespace {
constexpr float TWO_PI = dsp_ir::TWO_PI_F32;

// f is in cycles per second and period in seconds, so their product is the cycles moved in one
// sample. Floor, not truncation, keeps negative frequencies in range: 0.1 - 0.3 = -0.2 has floor
// -1 and gives 0.8. A tiny negative sum can still round up to exactly 1.0, so the steps reduce the
// phase again when they read it.
float advance(float phase, float f, float period) noexcept {
  const float v = phase + f * period;
  return v - floor_f32(v);
}
// The division is done in double and narrowed afterwards. A rate below 1, zero included, counts as
// 1, so the period is at most one second and not infinite.
float period_of(double rate) noexcept { return static_cast<float>(1.0 / numeric::max(rate, 1.0)); }
}  // namespace

// Whole turns drop out and negative angles count back from the end of the cycle: 450 degrees gives
// 0.25 and -90 gives 0.75.
float start_phase_from_degrees(float degrees) noexcept { return wrap_unit(degrees / 360.0f); }

// ---- FmOperator ----

float FmOperator::step(float f, float m, float b) noexcept {
  // The half turns the sum of the last two outputs into their mean. With b = 2, k is 1, and
  // outputs 0.5 and 0.3 add 0.8 radians, which is 2 times their mean of 0.4.
  const float k = numeric::min(numeric::max(b, 0.0f), 8.0f) * 0.5f;
  // Feedback and m are both radians and are divided together; phase_ is already in cycles and
  // stays outside the division.
  const float q = ((older_output_ + last_output_) * k + m) / TWO_PI + phase_;
  // The second reduction turns a value that rounded up to 1.0 into 0.
  const float p = wrap_unit(wrap_unit(q));
  const float y = std::sin(p * TWO_PI);
  // Only the frequency moves the stored phase. Modulation and feedback shift the reading of this
  // one sample, so they leave no lasting drift in pitch or phase.
  phase_ = advance(phase_, f, sample_period_);
  // The older output has to be saved before last_output_ is overwritten; the other way round both
  // would hold y and the averaging of two samples would be lost.
  older_output_ = last_output_;
  last_output_ = y;
  return y;
}

// The channels are frequency, phase modulation and feedback amount. Each frame needs the outputs
// of the two frames before it, so the frames have to run in order.
void FmOperator::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i], input[2][i]);
}

// ---- PhaseModWave ----

float PhaseModWave::step(float f, float m) noexcept {
  // Without the second reduction a sum such as -1e-9 would read as 1.0, and the saw would put out
  // 1 where the cycle's start gives -1.
  const float p = wrap_unit(wrap_unit(m / TWO_PI + phase_));
  float y;
  switch (shape_) {
    case dsp_ir::BuiltinCycle::Sine:
      y = std::sin(p * TWO_PI);
      break;
    // Both saws are the same plain ramp, from -1 at p = 0 through 0 at p = 0.5 towards 1.
    case dsp_ir::BuiltinCycle::Saw:
    case dsp_ir::BuiltinCycle::SoftSaw:
      y = 2.0f * p - 1.0f;
      break;
    // Starts at the bottom: p = 0 gives -1, 0.25 gives 0, 0.5 gives 1 and 0.75 gives 0 again.
    case dsp_ir::BuiltinCycle::Triangle:
      y = 1.0f - 4.0f * std::fabs(p - 0.5f);
      break;
    case dsp_ir::BuiltinCycle::Square:
    case dsp_ir::BuiltinCycle::Pulse:
    // Any shape without a formula of its own becomes a square with equal halves. wave_kind has to
    // make the same choices, or a unit would sound different in lanes.
    default:
      y = p < 0.5f ? 1.0f : -1.0f;
      break;
  }
  phase_ = advance(phase_, f, sample_period_);
  return y;
}

void PhaseModWave::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i]);
}

// Only the period changes; the phase is kept, so a new rate does not make the wave jump.
void PhaseModWave::set_sample_rate(double rate) { sample_period_ = period_of(rate); }

// ---- PhaseModPulse ----

float PhaseModPulse::step(float f, float w, float m) noexcept {
  // The phase is advanced first here, so the value from before the advance is kept for this
  // frame's output; the first frame then sounds at the starting phase.
  const float old = phase_;
  phase_ = advance(phase_, f, sample_period_);
  const float p = wrap_unit(old + m / TWO_PI);
  // The limits leave both levels in the cycle even for widths of 0 or 1. The comparison below is
  // strict: at width 0.25, p = 0.1 gives 1 and p = 0.25 gives -1.
  const float width = numeric::min(numeric::max(w, 0.01f), 0.99f);
  return width > p ? 1.0f : -1.0f;
}

// The width is channel 1 and the phase modulation channel 2, while PhaseModWave has its modulation
// in channel 1. PmLanes::run_group needs its pulse flag for this difference.
void PhaseModPulse::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i], input[2][i]);
}

void PhaseModPulse::set_sample_rate(double rate) { sample_period_ = period_of(rate); }

// ---- lanes ----
//
// The units' steps on vectors of lanes: every operation of the scalar step, in its order, lane by
// lane (trunc, floor and the reduction as their exact scalar forms; the sine through the same
// library call per lane).

namespace {

// The wide vectors never cross a call (their helpers are always inlined); the note on their ABI
// comes at the end of the file, so it is off from here on.
#pragma GCC diagnostic ignored "-Wpsabi"

using F4 = units::simd::F4;
using F8 = float __attribute__((vector_size(32)));

// Pairs a float vector with the integer vector of the same lane count and size. fabs_v needs it to
// mask bits, and trunc_v to hold comparison masks and converted values.
template <class V>
struct IntsOf;
template <>
struct IntsOf<F4> {
  using I = units::simd::I4;
};
template <>
struct IntsOf<F8> {
  using I = std::int32_t __attribute__((vector_size(32)));
};
template <class V>
using IntsV = typename IntsOf<V>::I;

// Adding a scalar to a vector spreads it over the lanes. As the sum starts from +0, a negative
// zero would come out as positive zero.
template <class V>
[[gnu::always_inline]] inline V splat_v(float x) noexcept {
  return V{} + x;
}
// Clears each lane's sign bit through an integer copy, which leaves the rest of the value
// untouched, NaN included.
template <class V>
[[gnu::always_inline]] inline V fabs_v(V v) noexcept {
  IntsV<V> bits;
  std::memcpy(&bits, &v, sizeof v);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// trunc_f32 lane by lane: the conversion through int32 below 2^23 (a value at or above it is left
// out of the conversion), the value itself above, NaN for infinities and NaN.
template <class V>
[[gnu::always_inline]] inline V trunc_v(V v) noexcept {
  using I = IntsV<V>;
  // From 2^23 up a float has no fraction bits, so such values are already whole. A comparison with
  // NaN is false, so NaN lanes land on the large side together with infinities.
  const I small = fabs_v(v) < splat_v<V>(8388608.0f);
  // Large lanes are set to 0 before the conversion because a float that does not fit an int32 has
  // no defined result; their value comes from the other branch below.
  const V whole = __builtin_convertvector(__builtin_convertvector(small ? v : V{}, I), V);
  // The difference is 0 for a finite value and NaN for an infinity or NaN, so one comparison
  // separates the two cases.
  const V d = v - v;
  return small ? whole : (d == V{} ? v : d);
}
// Truncation moves towards zero, so a negative fraction ends one too high: -0.2 truncates to 0, is
// below it, and gives -1. A whole -2 stays -2.
template <class V>
[[gnu::always_inline]] inline V floor_v(V v) noexcept {
  const V t = trunc_v(v);
  return v < t ? t - splat_v<V>(1.0f) : t;
}
// Reduces to a unit cycle: 1.25 gives 0.25 and -0.25 gives 0.75. Like the scalar reduction it can
// round a tiny negative value up to 1.0, which is why pm_chunk applies it twice for the waves.
template <class V>
[[gnu::always_inline]] inline V wrap_v(V v) noexcept {
  const V r = v - trunc_v(v);
  return r < V{} ? r + splat_v<V>(1.0f) : r;
}

// The lanes' interleaved channels (a held channel has a stride of 0: its first frame serves every
// frame) and each lane's phase and sample period.
struct PmLaneIo {
  // Lane l of frame i lies at f[i * f_stride + l]; w and m are laid out the same way with their
  // own strides.
  const float* f;
  std::size_t f_stride;
  const float* w;  // pulses only
  std::size_t w_stride;
  const float* m;
  std::size_t m_stride;
  float* y;
  // Lanes in a frame and the stride of y. Whole vectors are loaded and stored, so it has to be a
  // multiple of the vector's lane count, or the last chunk would run past the frame.
  std::size_t width;
  // Read at the start of a chunk and overwritten at its end.
  float* phase;
  const float* period;
};

enum class WaveKind { Sine, Saw, Triangle, Square, Pulse };

// Folds the shapes as PhaseModWave::step does. The Pulse shape becomes Square because that unit
// has no width input; WaveKind::Pulse comes only from PhaseModPulseLanes.
WaveKind wave_kind(dsp_ir::BuiltinCycle shape) noexcept {
  switch (shape) {
    case dsp_ir::BuiltinCycle::Sine:
      return WaveKind::Sine;
    case dsp_ir::BuiltinCycle::Saw:
    case dsp_ir::BuiltinCycle::SoftSaw:
      return WaveKind::Saw;
    case dsp_ir::BuiltinCycle::Triangle:
      return WaveKind::Triangle;
    default:
      return WaveKind::Square;
  }
}

// The W lanes from c0 on, n frames.
template <class V, WaveKind K>
[[gnu::always_inline]] inline void pm_chunk(std::size_t n, const PmLaneIo& io, std::size_t c0) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  const V two_pi = splat_v<V>(TWO_PI);
  const V one = splat_v<V>(1.0f);
  // The phases stay in a local vector for all n frames and are stored once after the loop. That
  // works because a chunk finishes every frame of its lanes before the next chunk starts.
  V ph = units::lane_load<V>(io.phase + c0);
  const V period = units::lane_load<V>(io.period + c0);
  for (std::size_t i = 0; i < n; ++i) {
    const V f = units::lane_load<V>(io.f + i * io.f_stride + c0);
    const V m = units::lane_load<V>(io.m + i * io.m_stride + c0);
    V y;
    if constexpr (K == WaveKind::Pulse) {
      // Same order as PhaseModPulse::step: keep the old phase, advance, then reduce once. A second
      // reduction would turn a rounded 1.0 into 0 and flip that sample against the scalar step.
      const V old = ph;
      const V v = ph + f * period;
      ph = v - floor_v(v);
      const V p = wrap_v(old + m / two_pi);
      // numeric::max(w, 0.01) then numeric::min(., 0.99): a NaN width gives 0.01.
      const V w = units::lane_load<V>(io.w + i * io.w_stride + c0);
      const V lo = splat_v<V>(0.01f);
      const V hi = splat_v<V>(0.99f);
      // Comparisons give a mask per lane, so the choice is made without branches; w != w is true
      // only for NaN.
      const V above = ((w < lo) | (w != w)) ? lo : w;
      const V width = hi < above ? hi : above;
      y = width > p ? one : -one;
    } else {
      const V p = wrap_v(wrap_v(m / two_pi + ph));
      if constexpr (K == WaveKind::Sine) {
        const V x = p * two_pi;
        // Only the scaling above is done on the vector; the sine is called lane by lane.
        for (std::size_t l = 0; l < W; ++l) y[l] = std::sin(x[l]);
      } else if constexpr (K == WaveKind::Saw) {
        y = splat_v<V>(2.0f) * p - one;
      } else if constexpr (K == WaveKind::Triangle) {
        y = one - splat_v<V>(4.0f) * fabs_v(p - splat_v<V>(0.5f));
      } else {
        y = p < splat_v<V>(0.5f) ? one : -one;
      }
      const V v = ph + f * period;
      ph = v - floor_v(v);
    }
    // The output has a full stride even when every input is held, because the phase moves on each
    // frame.
    units::lane_store(io.y + i * io.width + c0, y);
  }
  units::lane_store(io.phase + c0, ph);
}

// Takes the lanes W at a time: a width of 8 makes chunks at 0 and 4 with F4, and one chunk with
// F8. The kind is chosen once per chunk, so the frame loop holds no test of it.
template <class V>
[[gnu::always_inline]] inline void pm_lanes_of(WaveKind kind, std::size_t n, const PmLaneIo& io) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t c0 = 0; c0 < io.width; c0 += W) {
    switch (kind) {
      case WaveKind::Sine:
        pm_chunk<V, WaveKind::Sine>(n, io, c0);
        break;
      case WaveKind::Saw:
        pm_chunk<V, WaveKind::Saw>(n, io, c0);
        break;
      case WaveKind::Triangle:
        pm_chunk<V, WaveKind::Triangle>(n, io, c0);
        break;
      case WaveKind::Square:
        pm_chunk<V, WaveKind::Square>(n, io, c0);
        break;
      case WaveKind::Pulse:
        pm_chunk<V, WaveKind::Pulse>(n, io, c0);
        break;
    }
  }
}

void pm_lanes_narrow(WaveKind kind, std::size_t n, const PmLaneIo& io) noexcept { pm_lanes_of<F4>(kind, n, io); }

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// The attribute enables AVX2 for this function alone, and the always-inlined helpers are built
// into it with those instructions. It may be called only after the run-time check in run_pm_lanes.
__attribute__((target("avx2"))) void pm_lanes_wide(WaveKind kind, std::size_t n, const PmLaneIo& io) noexcept {
  pm_lanes_of<F8>(kind, n, io);
}
constexpr bool HAS_WIDE = true;
#else
// Keeps the call in run_pm_lanes valid on other builds, where HAS_WIDE is false and the narrow
// form is chosen.
void pm_lanes_wide(WaveKind kind, std::size_t n, const PmLaneIo& io) noexcept { pm_lanes_of<F4>(kind, n, io); }
constexpr bool HAS_WIDE = false;
#endif

// Eight-lane vectors need at least eight lanes in the group as well as a machine that has them; a
// group of four would be read past its end.
void run_pm_lanes(WaveKind kind, std::size_t n, const PmLaneIo& io) noexcept {
  if (HAS_WIDE && io.width >= 8 && units::has_eight_lanes()) {
    pm_lanes_wide(kind, n, io);
  } else {
    pm_lanes_narrow(kind, n, io);
  }
}

// Bit k of held stands for channel k. With held = 0b101 and width 8 the strides are 0, 8 and 0.
std::size_t stride_of(std::uint32_t held, unsigned channel, std::size_t width) noexcept {
  return (held >> channel & 1u) != 0 ? 0 : width;
}

}  // namespace

// Each lane's phase is read from its unit at the start of a run and written back at the end;
// `pulse`: the second input is the pulse width, then the phase modulation.
class PmLanes {
 public:
  template <class U>
  static void run_group(WaveKind kind, bool pulse, std::size_t n, const units::LaneGroup& group,
                        const float* const* in, float* const* out, std::uint32_t held_in) noexcept;
};

template <class U>
void PmLanes::run_group(WaveKind kind, bool pulse, std::size_t n, const units::LaneGroup& group,
                        const float* const* in, float* const* out, std::uint32_t held_in) noexcept {
  // Leaves the phases alone; the held form would otherwise read a first frame that need not exist.
  if (n == 0) return;
  const std::size_t w = group.width;
  alignas(64) float phase[units::MAX_LANES];
  alignas(64) float period[units::MAX_LANES];
  // Lanes up to the full width are loaded, so units has to hold a valid pointer for the filler
  // lanes past count too.
  for (std::size_t l = 0; l < w; ++l) {
    const auto& u = *static_cast<const U*>(group.units[l]);
    phase[l] = u.phase_;
    period[l] = u.sample_period_;
  }
  const std::size_t pm = pulse ? 2 : 1;
  const PmLaneIo io{in[0],
                    stride_of(held_in, 0, w),
                    pulse ? in[1] : nullptr,
                    pulse ? stride_of(held_in, 1, w) : 0,
                    in[pm],
                    stride_of(held_in, static_cast<unsigned>(pm), w),
                    out[0],
                    w,
                    phase,
                    period};
  run_pm_lanes(kind, n, io);
  // Filler lanes are computed but not written back, so only the group's real units move on.
  for (std::size_t l = 0; l < group.count; ++l) static_cast<U*>(group.units[l])->phase_ = phase[l];
}

class PhaseModWaveLanes final : public units::LaneUnit {
 public:
  explicit PhaseModWaveLanes(const PhaseModWave& unit) noexcept : shape_(unit.shape_) {}
  // All lanes of a group share one kernel, so the shapes have to match exactly; Saw and SoftSaw
  // are kept apart though their kernel is the same. The type test comes first because the cast
  // relies on it.
  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    return unit.type_id() == PhaseModWave::ID && static_cast<const PhaseModWave&>(unit).shape_ == shape_;
  }
  [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return 0b11; }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_held(n, group, in, out, 0, 0);
  }
  // The last argument, the held outputs, is ignored: a full block is written in any case.
  void run_held(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out,
                std::uint32_t held_in, std::uint32_t) noexcept override {
    PmLanes::run_group<PhaseModWave>(wave_kind(shape_), false, n, group, in, out, held_in);
  }

 private:
  dsp_ir::BuiltinCycle shape_;
};

class PhaseModPulseLanes final : public units::LaneUnit {
 public:
  // A pulse has no shape to compare, so its type is enough; width and frequency arrive as inputs
  // per lane.
  [[nodiscard]] bool accepts(const units::Unit& unit) const override { return unit.type_id() == PhaseModPulse::ID; }
  [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return 0b111; }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_held(n, group, in, out, 0, 0);
  }
  void run_held(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out,
                std::uint32_t held_in, std::uint32_t) noexcept override {
    PmLanes::run_group<PhaseModPulse>(WaveKind::Pulse, true, n, group, in, out, held_in);
  }
};

std::unique_ptr<units::LaneUnit> PhaseModWave::lane_form() const { return std::make_unique<PhaseModWaveLanes>(*this); }
std::unique_ptr<units::LaneUnit> PhaseModPulse::lane_form() const { return std::make_unique<PhaseModPulseLanes>(); }

// ---- an oscillator fed by its sources ----

FedOscillator::FedOscillator(std::vector<units::UnitBox> sources, units::UnitBox oscillator)
    : UnitBase(0, oscillator->outputs()),
      sources_(std::move(sources)),
      oscillator_(std::move(oscillator)),
      feed_(sources_.size()) {
  // tick and route use arrays of MAX_SOURCES entries, so a larger count would overrun them. The
  // oscillator is already used in the initialisers, so it has to be non-null before this check.
  if (sources_.empty() || sources_.size() > MAX_SOURCES || sources_.size() != oscillator_->inputs())
    numeric::broken_invariant("a fed oscillator has one source per input, at most three");
  for (const units::UnitBox& s : sources_) {
    if (s->inputs() != 0 || s->outputs() != 1)
      numeric::broken_invariant("a fed oscillator's sources take no input and give one output");
  }
}

// Both the oscillator and the sources are cloned, so the copy runs on state of its own.
FedOscillator::FedOscillator(const FedOscillator& other)
    : UnitBase(other), oscillator_(other.oscillator_->clone()), feed_(other.feed_) {
  for (const units::UnitBox& s : other.sources_) sources_.push_back(s->clone());
}

// Source k writes frame[k], which is the oscillator's input k, so the order of the sources is the
// order of the inputs.
void FedOscillator::tick(const float* input, float* output) noexcept {
  float frame[MAX_SOURCES];
  for (std::size_t k = 0; k < sources_.size(); ++k) sources_[k]->tick(input, frame + k);
  oscillator_->tick(frame, output);
}

// Runs each source over the whole block before the oscillator starts, so n has to fit in feed_.
void FedOscillator::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  if (n == 0) return;
  float* const* feed = feed_.outputs();
  for (std::size_t k = 0; k < sources_.size(); ++k) sources_[k]->process(n, input, feed + k);
  oscillator_->process(n, feed_.inputs(), output);
}

// Members in the order of the pipe of the sources' stack into the oscillator.
void FedOscillator::set_sample_rate(double rate) {
  for (units::UnitBox& s : sources_) s->set_sample_rate(rate);
  oscillator_->set_sample_rate(rate);
}
void FedOscillator::reset() noexcept {
  for (units::UnitBox& s : sources_) s->reset();
  oscillator_->reset();
}
void FedOscillator::set(const units::Setting& setting) noexcept {
  for (units::UnitBox& s : sources_) s->set(setting);
  oscillator_->set(setting);
}
void FedOscillator::allocate() {
  for (units::UnitBox& s : sources_) s->allocate();
  oscillator_->allocate();
}

// As pipe(stack(stack(s0, s1), s2), oscillator): the pipe's step, one stack step per source past
// the first (outermost first), then the members in order.
std::uint64_t FedOscillator::ping(bool probe, std::uint64_t hash) {
  // Three sources hash as pipe, stack, stack, s0, s1, s2, oscillator; a single source has no stack
  // step. Changing this order would break the match with the unfused pipe.
  std::uint64_t h = units::hash_step(hash, units::PIPE_ID);
  for (std::size_t k = 1; k < sources_.size(); ++k) h = units::hash_step(h, units::STACK_ID);
  for (units::UnitBox& s : sources_) h = s->ping(probe, h);
  return oscillator_->ping(probe, h);
}

// The sources take no input and get an empty span; each fills one entry of mid, which the
// oscillator then reads as its inputs.
void FedOscillator::route(std::span<const units::SignalInfo>, std::span<units::SignalInfo> outputs) const {
  units::SignalInfo mid[MAX_SOURCES];
  for (std::size_t k = 0; k < sources_.size(); ++k) sources_[k]->route({}, std::span<units::SignalInfo>(mid + k, 1));
  oscillator_->route(std::span<const units::SignalInfo>(mid, sources_.size()), outputs);
}

// Each source's lanes into a channel of its own, then the oscillator's lanes; a source that gives
// its output held hands it on held where the oscillator takes it so.
class FedOscillator::Lanes final : public units::LaneUnit {
 public:
  explicit Lanes(const FedOscillator& unit)
      : oscillator_(units::lanes_of(*unit.oscillator_)),
        count_(unit.sources_.size()),
        feed_(unit.sources_.size()),
        members_(unit.sources_.size() + 1) {
    for (std::size_t k = 0; k < count_; ++k) {
      sources_[k] = units::lanes_of(*unit.sources_[k]);
      // Both sides have to agree: source k can give its output held and the oscillator can take
      // input k held. If that is so for sources 0 and 2 alone, held_ is 0b101.
      if ((sources_[k]->held_outputs() & 1u) != 0 && (oscillator_->held_inputs() >> k & 1u) != 0) held_ |= 1u << k;
    }
  }
  // The source counts are compared before the loop, so index k is valid in both units; then each
  // member must be accepted by its own lane form.
  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    if (unit.type_id() != FedOscillator::ID) return false;
    const auto& f = static_cast<const FedOscillator&>(unit);
    if (f.sources_.size() != count_ || !oscillator_->accepts(*f.oscillator_)) return false;
    for (std::size_t k = 0; k < count_; ++k)
      if (!sources_[k]->accepts(*f.sources_[k])) return false;
    return true;
  }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    if (n == 0) return;
    const std::size_t count = count_;
    // Lists the members of one unit, sources first and the oscillator last, with member k at k *
    // STRIDE. group(group, k) below relies on the same numbering.
    members_.update(group, [count](units::Unit& unit, units::Unit** found) {
      const auto& f = static_cast<const FedOscillator&>(unit);
      for (std::size_t k = 0; k < count; ++k) found[k * units::LaneMembers::STRIDE] = f.sources_[k].get();
      found[count * units::LaneMembers::STRIDE] = f.oscillator_.get();
    });
    float* const* feed = feed_.outputs();
    for (std::size_t k = 0; k < count; ++k) {
      const units::LaneGroup g = members_.group(group, k);
      if ((held_ >> k & 1u) != 0) {
        sources_[k]->run_held(n, g, in, feed + k, 0, 1u);
      } else {
        sources_[k]->run(n, g, in, feed + k);
      }
    }
    const units::LaneGroup g = members_.group(group, count);
    // A held channel counts only in its first frame, so the oscillator has to be told the same
    // mask the sources were run with.
    if (held_ != 0) {
      oscillator_->run_held(n, g, feed_.inputs(), out, held_, 0);
    } else {
      oscillator_->run(n, g, feed_.inputs(), out);
    }
  }

 private:
  units::LaneBox sources_[MAX_SOURCES];
  units::LaneBox oscillator_;
  std::size_t count_;
  std::uint32_t held_{0};  // the sources that go held
  units::LaneBuffer feed_;
  units::LaneMembers members_;
};

std::unique_ptr<units::LaneUnit> FedOscillator::lane_form() const { return std::make_unique<Lanes>(*this); }

}  // namespace tovix::kernels
