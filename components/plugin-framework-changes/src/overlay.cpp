#include "tovix/plugin_framework_changes/overlay.hpp"

#include <cmath>

namespace tovix::plugin_framework_changes {

void SlotOverlay::clear() noexcept {
  present_.fill(false);
  count_ = 0;
}

void SlotOverlay::set(wire::HostSlot slot, double value) noexcept {
  const auto i = static_cast<std::size_t>(slot);
  if (i >= wire::HOST_SLOT_COUNT) return;
  if (!present_[i]) ++count_;
  present_[i] = true;
  values_[i] = value;
}

void SlotOverlay::assign(const SlotValueMap& map) noexcept {
  clear();
  for (const auto& [key, value] : map) {
    // JSON has no NaN: a value that holds one is no number.
    if (!value.is_number() || std::isnan(value.get<double>())) continue;
    const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(key);
    if (!slot || wire::slot_spec(*slot).name != key) continue;  // the stable id exactly, nothing trimmed
    set(*slot, value.get<double>());
  }
}

}  // namespace tovix::plugin_framework_changes
