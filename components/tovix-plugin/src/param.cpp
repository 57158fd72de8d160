/*
 * Keeps float parameters within their range, ramps them towards new values, converts them to and
 * from text and hashes parameter ids. A change to the base value or the modulation offset is
 * stored first and then published: the sum of both is clamped, kept as the modulated value and
 * given to the smoother as its target. Base and offset stay apart, so setting the offset to zero
 * brings the base value back.
 */
#include "tovix/plugin/param.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tovix::plugin {

// ---- Smoother -----------------------------------------------------------------------------------

double Smoother::ramp_samples(Smoothing smoothing, float sample_rate) noexcept {
  // Linear smoothing of 10 ms at 48000 Hz gives 480 samples; any other style gives 0, which means
  // no ramp.
  return smoothing.style == Smoothing::Style::Linear
             ? std::round(static_cast<double>(smoothing.milliseconds) * sample_rate / 1000.0)
             : 0.0;
}

// Returns the first value of the ramp, already one step along, or the current value when the
// set-up leaves no steps.
float Smoother::start_ramp(float target) noexcept {
  set_up_ramp(target);
  return steps_left_ == 0 ? current_ : step();
}

void Smoother::next_block(float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = next();
}

// Jumps without a ramp: target and current value become equal and no steps remain.
void Smoother::reset(float value) noexcept {
  target_.store(value, std::memory_order_relaxed);
  ramp_target_ = value;
  current_ = value;
  step_ = 0.0f;
  steps_left_ = 0;
  count_change();
}

// ---- FloatParam ---------------------------------------------------------------------------------

FloatParam::FloatParam(FloatParamSettings settings) : smoothed(settings.smoothing), settings_(std::move(settings)) {
  // Reversed bounds are swapped, because std::clamp needs the lower one first.
  if (!(settings_.range.min <= settings_.range.max)) std::swap(settings_.range.min, settings_.range.max);
  // The negated test also drops a NaN step. A zero step would make clamp_plain divide by zero.
  if (settings_.step_size && !(*settings_.step_size > 0.0f)) settings_.step_size.reset();
  // Must follow the two corrections above, since clamping uses both range and step.
  default_ = clamp_plain(settings_.default_value);
  plain_.store(default_, std::memory_order_relaxed);
  modulated_.store(default_, std::memory_order_relaxed);
  smoothed.reset(default_);
}

float FloatParam::clamp_plain(float plain) const noexcept {
  const FloatRange r = settings_.range;
  if (std::isnan(plain)) return r.min;
  float v = std::clamp(plain, r.min, r.max);
  if (settings_.step_size) {
    const float step = *settings_.step_size;
    // Steps count from the minimum, not from zero: with range 1 to 3 and step 0.5, 2.2 is 2.4
    // steps up, rounds to 2 and gives 2.0.
    v = r.min + static_cast<float>(std::round((static_cast<double>(v) - r.min) / step)) * step;
    // Rounding can overshoot: with range 0 to 1 and step 0.6, 1 rounds to two steps, 1.2, and is
    // cut back to 1.
    v = std::clamp(v, r.min, r.max);
  }
  return v;
}

float FloatParam::preview_normalized(float plain) const noexcept {
  const FloatRange r = settings_.range;
  // A range of zero width would divide by zero below.
  if (!(r.max > r.min)) return 0.0f;
  return std::clamp((clamp_plain(plain) - r.min) / (r.max - r.min), 0.0f, 1.0f);
}

float FloatParam::preview_plain(float normalized) const noexcept {
  const FloatRange r = settings_.range;
  const float n = std::isnan(normalized) ? 0.0f : std::clamp(normalized, 0.0f, 1.0f);
  return clamp_plain(r.min + n * (r.max - r.min));
}

void FloatParam::publish() noexcept {
  // The sum is limited, not the offset: base 0.8 with offset 0.5 in a range of 0 to 1 gives 1.
  const float v = clamp_plain(plain_.load(std::memory_order_relaxed) + modulation_.load(std::memory_order_relaxed));
  modulated_.store(v, std::memory_order_relaxed);
  smoothed.set_target(v);
}

void FloatParam::set_plain_value(float plain) noexcept {
  // Infinity and NaN are dropped and the previous value stays.
  if (!std::isfinite(plain)) return;
  plain_.store(clamp_plain(plain), std::memory_order_relaxed);
  publish();
}

void FloatParam::set_modulation_offset(float offset) noexcept {
  if (!std::isfinite(offset)) return;
  modulation_.store(offset, std::memory_order_relaxed);
  publish();
}

std::string FloatParam::value_to_text(float plain) const {
  std::string text;
  if (settings_.value_to_text) {
    text = settings_.value_to_text(plain);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(plain));
    text = buf;
  }
  // The unit is added to custom text too, so a custom formatter should leave it out.
  return text + settings_.unit;
}

std::optional<float> FloatParam::text_to_value(std::string_view text) const {
  if (settings_.text_to_value) {
    const std::optional<float> v = settings_.text_to_value(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return clamp_plain(*v);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::string_view unit = settings_.unit;
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  // With unit " dB", the inputs "3.5", "3.5dB" and "3.5 dB" pass, while "3.5 Hz" is refused. The
  // comparison is case-sensitive.
  if (!rest.empty() && rest != unit) return std::nullopt;
  return clamp_plain(v);
}

// 32-bit FNV-1a over the bytes of the id. CLAP reserves the all-ones value as the invalid id, so
// that result is moved down by one; build_param_slots catches any resulting clash.
std::uint32_t param_hash(std::string_view id) noexcept {
  std::uint32_t h = 2166136261u;
  for (const char c : id) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h == 0xFFFFFFFFu ? 0xFFFFFFFEu : h;
}

}  // namespace tovix::plugin
