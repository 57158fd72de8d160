// Plug-in parameters: float parameters with a linear range, optional steps, smoothing and value
// texts, and the parameter-set interface through which a plug-in hands them to the framework.
//
// What it offers:
// - `FloatParam`: one host parameter. Its value is an atomic cell that the host (automation,
//   state loads) and the editor (gestures through the GUI context) write and that any thread
//   reads without a lock; `smoothed` is its smoother, stepped once per sample on the audio thread.
//   Host modulation is an offset on top of the value the host set: `value()` includes it,
//   `unmodulated_value()` does not (the state stores the latter).
// - `Smoother`: linear smoothing over a time in milliseconds towards the latest value.
// - `ParamSet`: what a plug-in gives the framework: its parameter list (text id, parameter, group)
//   in a stable order, and its persisted fields (key -> text) saved and loaded with the host state.
//
// The framework turns each text id into the numeric id hosts see (`param_hash`); ids must be
// unique within a plug-in. Plain values are what hosts see as the parameter's value.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::plugin {

// How a parameter's value moves on the audio thread after a change.
struct Smoothing {
  enum class Style : std::uint8_t { None, Linear };
  Style style = Style::None;
  float milliseconds = 0.0f;

  static constexpr Smoothing none() noexcept { return {}; }
  static constexpr Smoothing linear(float ms) noexcept { return {Style::Linear, ms}; }
};

// Steps a parameter's value towards its latest target, one sample per `next`. The target is an
// atomic cell written by whichever thread changes the parameter; everything else belongs to the
// audio thread (and to the main thread while the plug-in is inactive).
//
// Once `is_smoothing` is false, `next` returns `current` and changes nothing until the target
// moves or the smoother is reset; an owner that counts those changes (`count_changes_in`) can
// tell that without looking at the smoother.
class Smoother {
 public:
  explicit Smoother(Smoothing smoothing = {}) noexcept
      : smoothing_(smoothing), ramp_samples_(ramp_samples(smoothing, sample_rate_)) {}
  Smoother(const Smoother&) = delete;
  Smoother& operator=(const Smoother&) = delete;

  // The next value: one step towards the target (the target itself once reached).
  float next() noexcept {
    const float target = target_.load(std::memory_order_relaxed);
    if (target != ramp_target_) return start_ramp(target);
    if (steps_left_ == 0) return current_;
    return step();
  }
  // Fills `out` with consecutive `next` values.
  void next_block(float* out, std::size_t count) noexcept;
  // The value the last `next` returned (the reset value before any step).
  [[nodiscard]] float current() const noexcept { return current_; }
  // Steps left until the target is reached (0 when settled).
  [[nodiscard]] std::uint32_t steps_left() const noexcept { return steps_left_; }
  [[nodiscard]] bool is_smoothing() const noexcept {
    return steps_left_ > 0 || target_.load(std::memory_order_relaxed) != ramp_target_;
  }
  [[nodiscard]] float target() const noexcept { return target_.load(std::memory_order_relaxed); }
  [[nodiscard]] Smoothing smoothing() const noexcept { return smoothing_; }

  // The ramp as plain values, for an owner that steps many smoothers side by side (audio thread).
  // While the target equals `ramp_target`, `next` does exactly this: when steps_left > 0, one step
  // less, and current becomes ramp_target on the last step, else current + step; it returns
  // current. `follow_ramp` puts back where such steps left the ramp.
  struct Ramp {
    float current = 0.0f;
    float step = 0.0f;
    float ramp_target = 0.0f;
    std::uint32_t steps_left = 0;
  };
  [[nodiscard]] Ramp ramp() const noexcept { return Ramp{current_, step_, ramp_target_, steps_left_}; }
  // When the target has moved since the ramp began, sets up the ramp towards it without taking a
  // step, as `next` would before its step: the step that follows is the ramp's first, and the
  // next `next` returns what it would have returned without this call.
  void take_target() noexcept {
    const float target = target_.load(std::memory_order_relaxed);
    if (target != ramp_target_) set_up_ramp(target);
  }
  void follow_ramp(float current, std::uint32_t steps_left) noexcept {
    current_ = current;
    steps_left_ = steps_left;
  }

  // Framework side: a new target from any thread; a jump to `value` with no ramp; the rate the
  // ramp length is counted in.
  void set_target(float value) noexcept {
    target_.store(value, std::memory_order_relaxed);
    count_change();
  }
  void reset(float value) noexcept;
  void set_sample_rate(float sample_rate) noexcept {
    sample_rate_ = sample_rate;
    ramp_samples_ = ramp_samples(smoothing_, sample_rate);
  }

  // Every later `set_target` and `reset` adds one to `counter` after its stores (release order),
  // so a reader that loads the count (acquire) before looking at smoothers and later finds it
  // unchanged knows that no target moved and no reset happened in between. Set once, before the
  // smoother is shared; several smoothers may share one counter. None by default.
  void count_changes_in(std::atomic<std::uint64_t>* counter) noexcept { changes_ = counter; }

 private:
  float start_ramp(float target) noexcept;  // a new target seen by `next`: ramp set up, first step
  // (Inline: owners that set up many ramps at once call it in their loops.)
  void set_up_ramp(float target) noexcept {
    ramp_target_ = target;
    const double samples = ramp_samples_;
    if (!(samples >= 1.0) || !std::isfinite(current_)) {
      current_ = target;
      steps_left_ = 0;
      return;
    }
    steps_left_ = samples > 4.0e9 ? 4'000'000'000u : static_cast<std::uint32_t>(samples);
    step_ = static_cast<float>((static_cast<double>(target) - current_) / steps_left_);
  }
  // The length of a ramp in samples (not yet limited), worked out when the rate is set.
  [[nodiscard]] static double ramp_samples(Smoothing smoothing, float sample_rate) noexcept;
  float step() noexcept {
    --steps_left_;
    current_ = steps_left_ == 0 ? ramp_target_ : current_ + step_;
    return current_;
  }
  void count_change() noexcept {
    if (changes_ != nullptr) changes_->fetch_add(1, std::memory_order_release);
  }

  Smoothing smoothing_;
  std::atomic<float> target_{0.0f};
  float sample_rate_ = 48000.0f;
  double ramp_samples_ = 0.0;
  float current_ = 0.0f;
  float step_ = 0.0f;
  float ramp_target_ = 0.0f;  // the target the current ramp runs to
  std::uint32_t steps_left_ = 0;
  std::atomic<std::uint64_t>* changes_ = nullptr;
};

// Plain value -> text (the unit is appended by the framework), and text -> plain value.
using ValueToText = std::function<std::string(float value)>;
using TextToValue = std::function<std::optional<float>(std::string_view text)>;

// Named flags of a parameter. By default a parameter is automatable and modulatable by the host.
struct ParamFlags {
  bool hidden = false;           // not shown by hosts
  bool non_automatable = false;  // hosts neither automate nor modulate it
  bool bypass = false;           // the plug-in's bypass switch (stepped 0/1)
  bool read_only = false;        // only the plug-in changes it
  bool enumerated = false;       // stepped with a text for every value
};

struct FloatRange {
  float min = 0.0f;
  float max = 1.0f;
};

struct FloatParamSettings {
  std::string name;
  float default_value = 0.0f;
  FloatRange range{};
  Smoothing smoothing{};
  std::string unit;                  // appended to value texts, e.g. " dB"
  std::optional<float> step_size;    // values snap to min + k * step_size
  ParamFlags flags{};
  ValueToText value_to_text;         // empty: two decimals ("0.50")
  TextToValue text_to_value;         // empty: a leading decimal number, unit and spaces ignored
};

class FloatParam {
 public:
  explicit FloatParam(FloatParamSettings settings);
  FloatParam(const FloatParam&) = delete;
  FloatParam& operator=(const FloatParam&) = delete;

  // The current plain value with host modulation; lock-free, any thread.
  [[nodiscard]] float value() const noexcept { return modulated_.load(std::memory_order_relaxed); }
  // The value the host or the editor last set, without modulation.
  [[nodiscard]] float unmodulated_value() const noexcept { return plain_.load(std::memory_order_relaxed); }
  [[nodiscard]] float normalized_value() const noexcept { return preview_normalized(value()); }
  [[nodiscard]] float modulation_offset() const noexcept { return modulation_.load(std::memory_order_relaxed); }

  [[nodiscard]] const std::string& name() const noexcept { return settings_.name; }
  [[nodiscard]] const std::string& unit() const noexcept { return settings_.unit; }
  [[nodiscard]] float default_value() const noexcept { return default_; }
  [[nodiscard]] FloatRange range() const noexcept { return settings_.range; }
  [[nodiscard]] const std::optional<float>& step_size() const noexcept { return settings_.step_size; }
  [[nodiscard]] const ParamFlags& flags() const noexcept { return settings_.flags; }
  [[nodiscard]] Smoothing smoothing() const noexcept { return settings_.smoothing; }

  // Conversions without changing the parameter: clamped to the range and snapped to steps.
  [[nodiscard]] float preview_normalized(float plain) const noexcept;
  [[nodiscard]] float preview_plain(float normalized) const noexcept;
  [[nodiscard]] float clamp_plain(float plain) const noexcept;

  // The value's text, unit included; and a text read back into a plain value (nothing when the
  // text means no value in range).
  [[nodiscard]] std::string value_to_text(float plain) const;
  [[nodiscard]] std::optional<float> text_to_value(std::string_view text) const;

  // Framework side (an editor changes values through the GUI context, so that the host learns of
  // it). Non-finite values are ignored. Each sets the smoother's target.
  void set_plain_value(float plain) noexcept;
  void set_normalized_value(float normalized) noexcept { set_plain_value(preview_plain(normalized)); }
  void set_modulation_offset(float offset) noexcept;

  // Stepped once per sample on the audio thread.
  Smoother smoothed;

 private:
  void publish() noexcept;

  FloatParamSettings settings_;
  float default_ = 0.0f;
  std::atomic<float> plain_{0.0f};
  std::atomic<float> modulation_{0.0f};
  std::atomic<float> modulated_{0.0f};
};

// One entry of a plug-in's parameter list.
struct ParamEntry {
  std::string id;  // the stable text id (stored in projects through the state)
  FloatParam* param = nullptr;
  std::string group;  // module path shown to hosts ("" = top level)
};

// What a plug-in hands to the framework. The parameters must live as long as the set.
class ParamSet {
 public:
  virtual ~ParamSet() = default;
  // The parameters in a stable order (their indices for hosts). Asked for once per instance.
  [[nodiscard]] virtual std::vector<ParamEntry> param_list() = 0;
  // Persisted fields saved with the host state (main thread).
  [[nodiscard]] virtual std::map<std::string, std::string> save_fields() { return {}; }
  // Persisted fields of a loaded state, before the plug-in is (re)initialised (main thread).
  virtual void load_fields(const std::map<std::string, std::string>& fields) { (void)fields; }
};

// The numeric id hosts see for a text id: FNV-1a over its bytes, never CLAP_INVALID_ID.
[[nodiscard]] std::uint32_t param_hash(std::string_view id) noexcept;

}  // namespace tovix::plugin
