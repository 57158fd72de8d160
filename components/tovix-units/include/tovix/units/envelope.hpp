// Control-rate envelope: a unit that evaluates a function of time at the ends of short segments
// and interpolates linearly in between.
//
// The unit keeps a clock in seconds from construction or reset. It works in successive segments
// of about ENVELOPE_INTERVAL_S; each segment's length is that interval scaled by a factor in
// [0.75, 1.25] drawn from a generator seeded by the unit's hash, so that many envelopes do not
// evaluate on the same samples. At the start of a segment it reads its inputs (for example a
// gate) and evaluates the function at the segment's END time with them (the very first segment
// also evaluates it at time 0 for its start value); it then outputs a straight line from the
// previous end value to the new one, one step per sample.
//
// The function is either f(double t) -> float (a unit with no inputs) or
// f(double t, const float* inputs) -> float (a unit with `inputs` inputs). It may keep state of
// its own; it is called on the audio thread and must not allocate.
//
//   auto ramp = make_envelope([](double t) { return float(std::fmod(2.0 * t, 1.0)); });
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/lane_hold.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

// Nominal length of one envelope segment in seconds.
inline constexpr double ENVELOPE_INTERVAL_S = 0.002;

inline constexpr std::uint64_t ENVELOPE_ID = 0x75a2000000000004ULL;

namespace detail {

// Segment-length factors in [0.75, 1.25) from a 64-bit seed (splitmix64).
class JitterSource {
 public:
  explicit JitterSource(std::uint64_t seed = 0) noexcept : state_(seed) {}
  [[nodiscard]] double next_factor() noexcept {
    const double u = static_cast<double>(next_bits(state_)) * 0x1.0p-53;  // [0, 1)
    return 0.75 + 0.5 * u;
  }
  // The generator's step on a state (a 64-bit integer, or a vector of them stepped lane by lane):
  // the state moved on, and the 53 bits of the next factor.
  template <class U>
  [[gnu::always_inline]] static U next_bits(U& state) noexcept {
    state += 0x9e3779b97f4a7c15ULL;
    U z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return z >> 11;
  }
  // The state, for the lane form that steps several generators together in vectors.
  [[nodiscard]] std::uint64_t& state() noexcept { return state_; }
  [[nodiscard]] std::uint64_t state() const noexcept { return state_; }

 private:
  std::uint64_t state_;
};

// 1 / n for the segment lengths n below RECIPROCAL_LENGTHS, worked out when compiled (the
// correctly rounded quotient, as the division gives it at run time): a segment start looks its
// step up instead of waiting on a division.
inline constexpr std::uint32_t RECIPROCAL_LENGTHS = 1024;
inline constexpr std::array<double, RECIPROCAL_LENGTHS> RECIPROCALS = [] {
  std::array<double, RECIPROCAL_LENGTHS> r{};
  for (std::uint32_t n = 1; n < RECIPROCAL_LENGTHS; ++n) r[n] = 1.0 / static_cast<double>(n);
  return r;
}();

}  // namespace detail

template <class F>
class Envelope final : public UnitBase<Envelope<F>> {
  static constexpr bool TIME_ONLY = std::is_invocable_r_v<float, F&, double>;
  class Lanes;

 public:
  class KeptLines;
  // `inputs` is the number of inputs handed to the function (0 for a function of time only).
  Envelope(std::size_t inputs, F function)
      : UnitBase<Envelope<F>>(inputs, 1), function_(std::move(function)), frame_(inputs) {
    static_assert(TIME_ONLY || std::is_invocable_r_v<float, F&, double, const float*>,
                  "an envelope function takes (double t) or (double t, const float* inputs)");
    seed_ = hash_step(ROOT_HASH, ENVELOPE_ID);
    jitter_ = detail::JitterSource(seed_);
  }
  Envelope(const Envelope&) = default;
  Envelope(Envelope&&) = default;
  ~Envelope() override { hold_.settle(); }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ENVELOPE_ID; }

  void tick(const float* input, float* output) noexcept override {
    hold_.settle();
    output[0] = next(input);
  }

  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    hold_.settle();
    const std::size_t ins = frame_.size();
    float* out = output[0];
    for (std::size_t i = 0; i < n;) {
      if (remaining_ == 0) {
        for (std::size_t c = 0; c < ins; ++c) frame_[c] = input[c][i];
        begin_segment(frame_.data());
      }
      const std::size_t take = std::min<std::size_t>(remaining_, n - i);
      emit_run(out + i, take);
      i += take;
    }
  }

  void set_sample_rate(double rate) override {
    hold_.settle();
    sample_period_ = 1.0 / numeric::max(rate, 1.0);
  }

  void reset() noexcept override {
    hold_.settle();
    clock_ = 0.0;
    remaining_ = 0;
    started_ = false;
    jitter_ = detail::JitterSource(seed_);
  }

  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    const std::uint64_t h = hash_step(hash, ENVELOPE_ID);
    if (!probe) {
      seed_ = h;
      jitter_ = detail::JitterSource(seed_);
    }
    return h;
  }

  [[nodiscard]] std::unique_ptr<LaneUnit> lane_form() const override { return std::make_unique<Lanes>(this->inputs()); }

  // The function object (for inspection in tests and by its owner on control threads).
  [[nodiscard]] F& function() noexcept { return function_; }

  // For a function that says when its inputs turn it (`gate_turns(inputs)`, e.g. a gate that
  // opens): when they do on the sample about to be processed, the segment under way ends there,
  // the line held at the value it has reached, and the function hears the sample's time
  // (`turn_at(t)`) before the next segment's evaluation, which follows at once. The owner calls
  // it with the inputs of that sample, ahead of its processing.
  void turn(const float* inputs) noexcept
    requires requires(F& f) {
      { f.gate_turns(inputs) } -> std::convertible_to<bool>;
      f.turn_at(0.0);
    }
  {
    hold_.settle();
    if (!started_ || !function_.gate_turns(inputs)) return;
    if (remaining_ != 0) {
      const std::uint32_t done = length_ - remaining_;
      const double f = static_cast<double>(done) * step_;
      end_value_ = static_cast<float>(static_cast<double>(start_value_) +
                                      (static_cast<double>(end_value_) - static_cast<double>(start_value_)) * f);
      clock_ -= static_cast<double>(remaining_) * sample_period_;
      remaining_ = 0;
    }
    function_.turn_at(clock_);
  }

 private:
  [[gnu::always_inline]] float call(double t, const float* inputs) noexcept {
    if constexpr (TIME_ONLY) {
      (void)inputs;
      return static_cast<float>(function_(t));
    } else {
      return static_cast<float>(function_(t, inputs));
    }
  }

  float next(const float* input) noexcept {
    if (remaining_ == 0) begin_segment(input);
    return emit();
  }

  [[gnu::always_inline]] void begin_segment(const float* inputs) noexcept {
    if (!started_) {
      start_value_ = call(0.0, inputs);
      end_value_ = start_value_;
      started_ = true;
    } else {
      start_value_ = end_value_;
    }
    segment_figures(jitter_, sample_period_, clock_, length_, step_);
    remaining_ = length_;
    end_value_ = call(clock_, inputs);
  }

  // A segment start's figures: the next factor, the length in samples, its step and the clock
  // moved on to the segment's end.
  [[gnu::always_inline]] static void segment_figures(detail::JitterSource& jitter, double sample_period,
                                                     double& clock, std::uint32_t& length, double& step) noexcept {
    const double seconds = ENVELOPE_INTERVAL_S * jitter.next_factor();
    const double ratio = seconds / sample_period;
    if (ratio > 0.0 && ratio < 1e9) [[likely]] {
      // The figures of the general form below in whole numbers: the ratio rounded half away
      // from 0, at least 1.
      const auto whole = static_cast<std::uint32_t>(ratio);
      length = std::max(whole + (ratio - static_cast<double>(whole) >= 0.5 ? 1u : 0u), 1u);
    } else {
      const double samples = numeric::round_half_away(ratio);
      length = samples < 1.0 ? 1u : static_cast<std::uint32_t>(numeric::min(samples, 1e9));
    }
    step = length < detail::RECIPROCAL_LENGTHS ? detail::RECIPROCALS[length] : 1.0 / static_cast<double>(length);
    clock += static_cast<double>(length) * sample_period;
  }

  // `take` samples of the current segment, two at a time: the figures of `emit`.
  void emit_run(float* out, std::size_t take) noexcept {
    using D2 = double __attribute__((vector_size(16)));
    const double done = static_cast<double>(length_ - remaining_);
    const double start = static_cast<double>(start_value_);
    const double rise = static_cast<double>(end_value_) - start;
    std::size_t k = 0;
    D2 at = D2{done, done + 1.0};
    for (; k + 2 <= take; k += 2) {
      const D2 v = D2{start, start} + D2{rise, rise} * (at * D2{step_, step_});
      out[k] = static_cast<float>(v[0]);
      out[k + 1] = static_cast<float>(v[1]);
      at = at + D2{2.0, 2.0};
    }
    for (; k < take; ++k) out[k] = static_cast<float>(start + rise * ((done + static_cast<double>(k)) * step_));
    remaining_ -= static_cast<std::uint32_t>(take);
  }

  float emit() noexcept {
    const std::uint32_t done = length_ - remaining_;
    --remaining_;
    const double f = static_cast<double>(done) * step_;
    const double v = static_cast<double>(start_value_) +
                     (static_cast<double>(end_value_) - static_cast<double>(start_value_)) * f;
    return static_cast<float>(v);
  }

  // the lane form that keeps the count left of the current segment while the unit runs in lanes
  // (first, so that a copy brings the original up to date before its state is copied)
  LaneHold hold_;
  // parameters
  F function_;
  double sample_period_{1.0 / DEFAULT_SAMPLE_RATE};
  std::uint64_t seed_{0};
  // state
  std::vector<float> frame_;  // one input frame, gathered at a segment start in block processing
  detail::JitterSource jitter_;
  double clock_{0};          // end time of the current segment
  float start_value_{0};
  float end_value_{0};
  std::uint32_t length_{1};
  double step_{1};  // 1 / length_
  std::uint32_t remaining_{0};
  bool started_{false};
};

// Envelopes side by side: n samples of a group's envelopes (`lanes[l]`, for the group's live
// lanes l, the envelope of lane l's unit), lane l's samples what its own `process` gives over a
// block whose input frame at sample i is `frame_at(l, i)` (asked for only where a segment starts).
// `out` holds n frames of the group's width (lane l's sample i at i * width + l); idle lanes read
// as 0. Each lane's straight line start + rise * (k * step) at k = done, done + 1, ... (the
// figures of `emit_run`: the same double arithmetic, each value rounded to float) runs over
// stretches in which no lane starts a segment; a lane's line is read again from its envelope only
// when it starts one. While a slot's stamp holds, the lines and the envelopes' segment state (the
// counts left, the generators, the clocks, the lengths, steps and end values) are kept here
// between runs (see LaneHold); an envelope gets them back when something else needs it. The lanes
// whose segments end on the same sample start their next ones together: the figures of
// begin_segment in vectors where the machine has them (segment_starts_together), then each
// lane's function.
template <class F>
class Envelope<F>::KeptLines final : public LaneKeeper {
 public:
  KeptLines() = default;
  KeptLines(const KeptLines&) = delete;
  KeptLines& operator=(const KeptLines&) = delete;
  ~KeptLines() {
    for (std::size_t s = 0; s < LANE_SLOTS; ++s) give_back(s);
  }

  // (rare: a slot's envelopes change, one is read, or the group has no stamp)
  [[gnu::cold, gnu::noinline]] void give_back(std::size_t slot) noexcept override {
    Kept& k = kept_[slot];
    k.units.give_back([&](std::size_t l, Envelope& e) {
      e.remaining_ = k.lines.left[l];
      e.jitter_.state() = k.starts.jitter[l];
      e.clock_ = k.starts.clock[l];
      e.length_ = k.starts.length[l];
      e.step_ = k.starts.step[l];
      e.start_value_ = static_cast<float>(k.lines.start[l]);
      e.end_value_ = k.end[l];
      e.started_ = ((k.started >> l) & 1u) != 0;
    });
  }

  // True when the slot keeps the group's envelopes from the last run (nothing has read or changed
  // them since).
  [[nodiscard]] bool holds(const LaneGroup& group) const noexcept {
    return kept_[group.slot % LANE_SLOTS].units.holds(group);
  }

  // With an `affine`, the values are taken through it as double_line_segments_affine_clamp does.
  template <class FrameAt>
  void run(std::size_t n, const LaneGroup& group, Envelope* const* lanes, FrameAt&& frame_at, float* out,
           const LaneAffine* affine = nullptr) noexcept {
    run_kept(n, group, holds(group), lanes, frame_at, out, affine);
  }
  // The same for a caller that has just asked `holds(group)` (`kept`, its answer) and changed
  // nothing of the envelopes since.
  template <class FrameAt>
  void run_kept(std::size_t n, const LaneGroup& group, bool kept, Envelope* const* lanes, FrameAt&& frame_at,
                float* out, const LaneAffine* affine = nullptr) noexcept {
    const std::size_t slot = group.slot % LANE_SLOTS;
    const std::size_t count = group.count;
    Kept& k = kept_[slot];
    // Idle lanes' lines are 0 from the take on (start, rise and step 0), so that their values
    // stay 0 however far their count runs: nothing of theirs needs setting again while kept.
    if (!kept) [[unlikely]] take(k, group, lanes);
    double_line_segments_together(out, n, group.width, count, k.lines, [&](unsigned ending, std::size_t pos) noexcept {
      begin_lines(k, ending, lanes, frame_at, pos);
    }, affine);
    // Without a stamp nothing says the envelopes stay: they get their counts back at once.
    if (group.stamp == 0) [[unlikely]] give_back(slot);
  }

 private:
  struct Kept {
    DoubleLines lines{};
    SegmentStarts starts{};
    float end[MAX_LANES] = {};  // the current segments' end values
    unsigned started = 0;       // bit l: lane l's envelope has its first value
    KeptUnits<Envelope, &Envelope::hold_> units;
  };

  // The next segments of the lanes in `ending`: begin_segment's figures for all of them (together
  // in vectors where the machine can, else lane by lane), then each lane's function at its
  // segment's ends, called as begin_segment calls it, and the lane's line from the first sample.
  template <class FrameAt>
  static void begin_lines(Kept& k, unsigned ending, Envelope* const* lanes, FrameAt& frame_at,
                          std::size_t pos) noexcept {
    if (!segment_starts_together(k.starts, ending, ENVELOPE_INTERVAL_S)) [[unlikely]] starts_one_by_one(k, ending);
    for (unsigned m = ending; m != 0; m &= m - 1) {
      const auto l = static_cast<std::size_t>(__builtin_ctz(m));
      Envelope& e = *lanes[l];
      const float* inputs = frame_at(l, pos);
      float start = k.end[l];
      if (((k.started >> l) & 1u) == 0) [[unlikely]] {
        start = e.call(0.0, inputs);
        k.started |= 1u << l;
      }
      const float end = e.call(k.starts.clock[l], inputs);
      k.end[l] = end;
      k.lines.start[l] = static_cast<double>(start);
      k.lines.rise[l] = static_cast<double>(end) - static_cast<double>(start);
      k.lines.step[l] = k.starts.step[l];
      k.lines.at[l] = 0.0;
      k.lines.left[l] = k.starts.length[l];
    }
  }

  // begin_segment's figures lane by lane, on machines without the vector form.
  // (rare: out of the segment starts' hot lines)
  [[gnu::cold, gnu::noinline]] static void starts_one_by_one(Kept& k, unsigned ending) noexcept {
    for (unsigned m = ending; m != 0; m &= m - 1) {
      const auto l = static_cast<std::size_t>(__builtin_ctz(m));
      detail::JitterSource jitter(k.starts.jitter[l]);
      segment_figures(jitter, k.starts.period[l], k.starts.clock[l], k.starts.length[l], k.starts.step[l]);
      k.starts.jitter[l] = jitter.state();
    }
  }

  static void line(Kept& k, std::size_t l, const Envelope& e) noexcept {
    k.lines.start[l] = static_cast<double>(e.start_value_);
    k.lines.rise[l] = static_cast<double>(e.end_value_) - k.lines.start[l];
    k.lines.step[l] = e.step_;
    k.lines.at[l] = static_cast<double>(e.length_ - e.remaining_);
    k.lines.left[l] = e.remaining_;
    k.starts.jitter[l] = e.jitter_.state();
    k.starts.period[l] = e.sample_period_;
    k.starts.clock[l] = e.clock_;
    k.starts.length[l] = e.length_;
    k.starts.step[l] = e.step_;
    k.end[l] = e.end_value_;
    if (e.started_) k.started |= 1u << l;
  }

  // Reads the live lanes' lines into the slot (after giving back what it kept) and holds them;
  // idle lanes' lines are 0. (rare: out of the block's hot lines)
  [[gnu::cold, gnu::noinline]] void take(Kept& k, const LaneGroup& group, Envelope* const* lanes) noexcept {
    give_back(group.slot % LANE_SLOTS);
    k.lines = DoubleLines{};
    k.starts = SegmentStarts{};
    k.started = 0;
    k.units.take(this, group, [&](std::size_t l) -> Envelope& { return *lanes[l]; },
                 [&](std::size_t l, const Envelope& e) { line(k, l, e); });
  }

  Kept kept_[LANE_SLOTS];
};

// Envelopes side by side, each taking its input frame from its lane of the inputs.
template <class F>
class Envelope<F>::Lanes final : public LaneUnit {
 public:
  explicit Lanes(std::size_t inputs) : inputs_(inputs), frames_(inputs * MAX_LANES) {}
  [[nodiscard]] bool accepts(const Unit& unit) const override {
    return dynamic_cast<const Envelope*>(&unit) != nullptr && unit.inputs() == inputs_;
  }
  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    Envelope* lanes[MAX_LANES];
    for (std::size_t l = 0; l < group.count; ++l) lanes[l] = static_cast<Envelope*>(group.units[l]);
    const std::size_t w = group.width;
    lines_.run(
        n, group, lanes,
        [&](std::size_t l, std::size_t i) {
          float* frame = frames_.data() + l * inputs_;
          for (std::size_t c = 0; c < inputs_; ++c) frame[c] = in[c][i * w + l];
          return static_cast<const float*>(frame);
        },
        out[0]);
  }

 private:
  std::size_t inputs_;
  std::vector<float> frames_;
  KeptLines lines_;
};

// An envelope over f(double t) with no inputs.
template <class F>
[[nodiscard]] Envelope<std::decay_t<F>> make_envelope(F&& function) {
  return Envelope<std::decay_t<F>>(0, std::forward<F>(function));
}

// An envelope over f(double t, const float* inputs) with `inputs` inputs.
template <class F>
[[nodiscard]] Envelope<std::decay_t<F>> make_envelope(std::size_t inputs, F&& function) {
  return Envelope<std::decay_t<F>>(inputs, std::forward<F>(function));
}

}  // namespace tovix::units
