// The slot-value overlay as the audio path reads it.
//
// The plug-in keeps an overlay of slot values it has set but not yet handed to the host (seed
// values of new bindings, the slot values of a restored session): a map from text key (a slot's
// stable id) to JSON value, `SlotValueMap`. Once per block the audio path takes a private copy of
// it, `SlotOverlay`: a fixed table of one value per slot, filled from the map without allocating,
// so the copy can be kept ready and refilled on the audio thread.
//
// A map entry gives its slot a value only when its key equals the slot's stable id byte for byte
// ("macro_01"; no trimming) and its value is a JSON number; any other entry is absent for the
// audio path. Values are kept as given; readers clamp them to 0..1.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "tovix/json/value.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::plugin_framework_changes {

// Text key -> JSON value, in key order: the overlay as the plug-in keeps it (also the form of a
// JSON object's members).
using SlotValueMap = std::map<std::string, json::Json, std::less<>>;
static_assert(std::is_same_v<SlotValueMap, json::Json::object_t>, "a JSON object's members are a SlotValueMap");

class SlotOverlay {
 public:
  // Refills the table from `map` (see above). Allocates nothing.
  void assign(const SlotValueMap& map) noexcept;
  void clear() noexcept;
  void set(wire::HostSlot slot, double value) noexcept;
  [[nodiscard]] std::optional<double> get(wire::HostSlot slot) const noexcept {
    const auto i = static_cast<std::size_t>(slot);
    if (i >= wire::HOST_SLOT_COUNT || !present_[i]) return std::nullopt;
    return values_[i];
  }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return count_; }

  [[nodiscard]] static SlotOverlay from_map(const SlotValueMap& map) noexcept {
    SlotOverlay overlay;
    overlay.assign(map);
    return overlay;
  }

 private:
  std::array<double, wire::HOST_SLOT_COUNT> values_{};
  std::array<bool, wire::HOST_SLOT_COUNT> present_{};
  std::size_t count_ = 0;
};

}  // namespace tovix::plugin_framework_changes
