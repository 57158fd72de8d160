// Slot value formats: how each host slot's 0..1 value is written as text and how typed text is
// read back, decided per slot from the spec's control bindings. The host reads them through the
// value-to-text and text-to-value callbacks of every slot parameter (`host_formatters`), the
// faceplate through `format_binding_value`.
//
// Index
//   SlotValueFormat          one of seven formats: Plain, Percent, OnOff, Decibels, Multiplier,
//                            Label (a fixed text), Target (a binding's first target, in its unit)
//   SlotValueFormatTable     a format per slot: the defaults, or those of a spec
//   ValueFormatCell          the current table, swapped whole, read by copying a pointer
//   format_for_binding       the format one binding asks for
//   format_plain, parse_plain, format_binding_value
//   host_formatters          the callback pair of one slot's host parameter
//
// Texts: Plain "0.50", Percent "50%", OnOff "On"/"Off", Decibels "+0.0 dB", Multiplier "1.00×";
// values are clamped to 0..1 before writing, and typed values are clamped into 0..1.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tovix/plugin/param.hpp"
#include "tovix/spec/controls.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::plugin_framework_changes {

using wire::HostSlot;

struct SlotValueFormat {
  struct Plain {
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  struct Percent {
    friend bool operator==(const Percent&, const Percent&) = default;
  };
  struct OnOff {
    friend bool operator==(const OnOff&, const OnOff&) = default;
  };
  struct Decibels {
    friend bool operator==(const Decibels&, const Decibels&) = default;
  };
  struct Multiplier {
    friend bool operator==(const Multiplier&, const Multiplier&) = default;
  };
  struct Label {
    std::string text;
    friend bool operator==(const Label&, const Label&) = default;
  };
  struct Target {
    spec::ParamTarget target;
    friend bool operator==(const Target&, const Target&) = default;
  };
  std::variant<Plain, Percent, OnOff, Decibels, Multiplier, Label, Target> data;

  // The format a slot has when no binding decides: bypass and the toggles OnOff, the two gains
  // Decibels, mix Percent, width Multiplier, every other slot Plain.
  [[nodiscard]] static SlotValueFormat default_for(HostSlot slot) noexcept;

  friend bool operator==(const SlotValueFormat&, const SlotValueFormat&) = default;
};

class SlotValueFormatTable {
 public:
  // Every slot at its default format.
  [[nodiscard]] static SlotValueFormatTable defaults();
  // The defaults, then for each binding of the spec in document order its slot's format replaced
  // by `format_for_binding` (the last binding of a slot decides).
  [[nodiscard]] static SlotValueFormatTable from_spec(const spec::TovixSpec& spec);

  // The slot's format; its default format when the table holds none for it.
  [[nodiscard]] const SlotValueFormat& get(HostSlot slot) const noexcept;
  void set(HostSlot slot, SlotValueFormat format);

  friend bool operator==(const SlotValueFormatTable&, const SlotValueFormatTable&) = default;

 private:
  std::array<std::optional<SlotValueFormat>, wire::HOST_SLOT_COUNT> formats_{};
};

// The table every parameter's text callbacks read: replaced whole in one exchange of a shared
// pointer; a reader that loaded the previous table keeps it alive until it is done with it. The
// exchange and each load hold a mutex for the pointer copy only (the new table is built before,
// the old one released after), so neither side waits for more than that copy.
class ValueFormatCell {
 public:
  explicit ValueFormatCell(SlotValueFormatTable table);
  [[nodiscard]] std::shared_ptr<const SlotValueFormatTable> load() const;
  void store(SlotValueFormatTable table);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const SlotValueFormatTable> table_;
};

// By the first rule that applies: surface display "label_only" -> Label (the binding's label,
// empty included); "normalized_percent" -> Percent; at least one target -> Target (the first);
// else the slot's default format.
[[nodiscard]] SlotValueFormat format_for_binding(const spec::ControlBinding& binding);

// The text of `value` (clamped to 0..1; NaN counts as 0).
[[nodiscard]] std::string format_plain(const SlotValueFormat& format, float value);

// The 0..1 value a typed text means, or none when it cannot be read (a Label never reads).
[[nodiscard]] std::optional<float> parse_plain(const SlotValueFormat& format, std::string_view text);

// `format_plain` with the binding's own format (not the table's).
[[nodiscard]] std::string format_binding_value(const spec::ControlBinding& binding, float value);

// The value-to-text and text-to-value callbacks of the slot's host parameter: each loads the
// cell's current table at every call. Thread-safe; they share the cell.
[[nodiscard]] std::pair<plugin::ValueToText, plugin::TextToValue> host_formatters(
    HostSlot slot, std::shared_ptr<const ValueFormatCell> cell);

}  // namespace tovix::plugin_framework_changes
