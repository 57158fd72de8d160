/*
 * Builds motion values from bus entries, works out curve rates and content checks, and guards the
 * feedback line with a mutex.
 */
#include "tovix/faceplate/state.hpp"

#include <utility>

#include "tovix/numeric/rules.hpp"

namespace tovix::faceplate {

ModMotionValue ModMotionValue::from_bus(const dsp_exec::ModMotionKey& key, float value) {
  // Limits the unsigned index to the signed maximum, so the casts below cannot turn negative:
  // 3000000000 becomes 2147483647.
  const auto index = numeric::clamp_total(key.index, std::uint32_t{0}, static_cast<std::uint32_t>(INT32_MAX));
  if (key.param) return ModMotionValue{Param{key.node, *key.param, static_cast<std::int32_t>(index), value}};
  return ModMotionValue{Playhead{key.node, static_cast<std::int32_t>(index), value}};
}

bool has_content(const std::vector<SlotState>& slots, const std::optional<spec::VisualSpec>& visual,
                 const control_surface::ControlSurface& surface) noexcept {
  return !slots.empty() || visual.has_value() || !surface.controls.empty();
}

double synced_curve_rate(std::optional<double> tempo_bpm, dsp_ir::Division division) noexcept {
  // A reported tempo of 0.4 counts as 1. With no tempo, a division of 2 beats gives 120 / 60 / 2 =
  // 1 cycle per second.
  const double tempo = tempo_bpm ? numeric::max(*tempo_bpm, 1.0) : 120.0;
  return tempo / 60.0 / dsp_ir::beats(division);
}

void FeedbackStore::set(std::string text, bool is_error) {
  const std::uint64_t seq = seq_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::lock_guard lock(mutex_);
  feedback_ = PresetFeedback{std::move(text), seq, is_error};
}

std::optional<PresetFeedback> FeedbackStore::get() const {
  // The copy is made under the lock, so the caller gets a text and sequence number that belong
  // together.
  const std::lock_guard lock(mutex_);
  return feedback_;
}

}  // namespace tovix::faceplate
