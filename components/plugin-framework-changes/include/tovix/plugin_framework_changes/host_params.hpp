// The host parameter set of a Tovix plug-in: one automatable, normalised float parameter per host
// slot (213, in slot order), the persisted field that carries the instance's session bytes
// through the host's project, and the value formats every parameter's texts follow.
//
// What a shell does with it:
//   auto params = std::make_shared<TovixParams>();      // hand it to the framework as ParamSet
//   params->set_value_formats_from_spec(spec);          // whenever a spec becomes current
//   params->float_param(slot)                           // gestures through the GUI context
//   params->slot_plain_01(slot)                         // the value the host or editor last set
//   params->session_bytes() / set_session_bytes(...)    // the persisted session record
//   params->slot_normalized_01(slot, overlay)           // audio thread: one value per sample
//
// Parameter ids are the slots' stable ids ("bypass", "macro_01", ... `slot_stable_id`), names
// their `SLOTS` labels, defaults their `SLOTS` defaults; range 0..1, linear smoothing over 10 ms,
// no unit, no steps, no flags. The persisted field "tovix_session_v1" holds the session bytes as
// a compact JSON array of byte values ("[123,125]"; "[]" when empty).
//
// Threads: parameter values are the framework's atomic cells (any thread); `session` is guarded
// by its mutex (main thread, the shell's apply path); the value formats are swapped whole and
// read by copying a shared pointer (the audio thread never reads them); `slot_normalized_01`
// belongs to the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/plugin/param.hpp"
#include "tovix/plugin_framework_changes/overlay.hpp"
#include "tovix/plugin_framework_changes/value_format.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::plugin_framework_changes {

// The key of the persisted session field.
inline constexpr std::string_view SESSION_FIELD_KEY = "tovix_session_v1";

// The slot's stable id: its `SLOTS` name (static storage). Host parameter id, overlay key and key
// of the session's slot values.
[[nodiscard]] std::string_view slot_stable_id(HostSlot slot) noexcept;

// The field text of session bytes: "[" + the bytes in decimal, comma-separated + "]".
[[nodiscard]] std::string session_field_text(std::span<const std::uint8_t> bytes);
// The bytes of a field text: a JSON array of integers 0..255 (white space allowed between the
// tokens) with nothing after it; none for anything else. Reads in one pass, memory bounded by
// the result.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> session_bytes_from_field(std::string_view text);

// One slot's host parameter with the settings above, its texts following `formats`.
[[nodiscard]] std::unique_ptr<plugin::FloatParam> slot_param(HostSlot slot, std::shared_ptr<const ValueFormatCell> formats);

class TovixParams final : public plugin::ParamSet {
 public:
  // Every slot parameter at its default, an empty session, the default value formats.
  TovixParams();

  [[nodiscard]] plugin::FloatParam& float_param(HostSlot slot) noexcept { return *slot_params_[index(slot)]; }
  [[nodiscard]] const plugin::FloatParam& float_param(HostSlot slot) const noexcept {
    return *slot_params_[index(slot)];
  }
  // The value the host or a gesture last set (host modulation included), not smoothed.
  [[nodiscard]] double slot_plain_01(HostSlot slot) const noexcept { return float_param(slot).value(); }

  // Audio thread: the slot's value for this sample: the overlay's value for the slot clamped to
  // 0..1 when it has one (the smoother is left alone), else the parameter's next smoothed value
  // (one smoother step per call).
  [[nodiscard]] double slot_normalized_01(HostSlot slot, const SlotOverlay* overlay) noexcept {
    if (overlay != nullptr) {
      if (const std::optional<double> v = overlay->get(slot)) return *v < 0.0 ? 0.0 : (*v > 1.0 ? 1.0 : *v);
    }
    return static_cast<double>(float_param(slot).smoothed.next());
  }

  // Swaps in the value formats of `spec`; no parameter is rebuilt.
  void set_value_formats_from_spec(const spec::TovixSpec& spec);
  [[nodiscard]] std::shared_ptr<const SlotValueFormatTable> value_formats() const { return value_formats_->load(); }
  [[nodiscard]] std::shared_ptr<const ValueFormatCell> value_format_cell() const noexcept { return value_formats_; }

  // The session bytes (a copy, taken under the field's mutex) and their replacement.
  [[nodiscard]] std::vector<std::uint8_t> session_bytes() const;
  void set_session_bytes(std::vector<std::uint8_t> bytes);

  // ---- plugin::ParamSet ----
  // 213 entries in slot order: (stable id, parameter, empty group).
  [[nodiscard]] std::vector<plugin::ParamEntry> param_list() override;
  // {"tovix_session_v1": the session's field text}; no entry when the text cannot be made.
  [[nodiscard]] std::map<std::string, std::string> save_fields() override;
  // The session field, when its text reads, replaces the session bytes; other keys are ignored.
  void load_fields(const std::map<std::string, std::string>& fields) override;

 private:
  static std::size_t index(HostSlot slot) noexcept { return static_cast<std::size_t>(slot); }

  std::shared_ptr<ValueFormatCell> value_formats_;
  mutable std::mutex session_mutex_;
  std::vector<std::uint8_t> session_;
  std::array<std::unique_ptr<plugin::FloatParam>, wire::HOST_SLOT_COUNT> slot_params_;
};

}  // namespace tovix::plugin_framework_changes
