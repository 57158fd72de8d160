/*
 * Turns a slot's 0..1 value into display text and typed text back into a 0..1 value. A spec's
 * bindings choose the formats, and a table holds them on top of defaults for unbound slots. A cell
 * publishes a whole table at a time, and the host callbacks load the current one on each call, so
 * a new spec takes effect without new callbacks. Formatting and parsing dispatch on the same
 * variant, and their scalings must stay inverse to each other.
 */
#include "tovix/plugin_framework_changes/value_format.hpp"

#include <cmath>
#include <cstdio>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::plugin_framework_changes {

namespace {

using Format = SlotValueFormat;

std::string printed(const char* pattern, double value, std::string_view suffix = {}) {
  char buffer[64];
  // snprintf returns the length the full text would have had, so the count is capped at the 63
  // characters the buffer can hold. A negative result leaves just the suffix.
  const int n = std::snprintf(buffer, sizeof buffer, pattern, value);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(std::min(n, 63)) : 0);
  text += suffix;
  return text;
}

// The argument name a target's unit comes from: its `arg`, else its wire's text form (which no
// catalogue argument bears, so it reads as a plain number).
dsp_ir::ArgUnit target_unit(const spec::ParamTarget& target) {
  const std::string name = target.arg.empty() ? target.param.to_key() : target.arg;
  return dsp_ir::arg_unit(name).value_or(dsp_ir::ArgUnit::Plain);
}

// A decimal number as the formats read it; NaN never reads as a value.
std::optional<double> decimal(std::string_view text) {
  const std::optional<double> v = dsp_ir::parse_number(text);
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

std::optional<double> unit_value(dsp_ir::ArgUnit unit, std::string_view text) {
  const std::optional<double> v = dsp_ir::parse(unit, text);
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

// Typed values outside the range go to the nearest end: "150%" becomes 1.
float unit_interval(double v) { return static_cast<float>(numeric::clamp(v, 0.0, 1.0)); }

// Plain and Percent: "50%" is 0.5, a bare number is the 0..1 value itself.
std::optional<double> percent_or_plain(std::string_view text) {
  if (text.ends_with('%')) {
    const std::optional<double> v = decimal(json::trim_white_space(text.substr(0, text.size() - 1)));
    if (!v) return std::nullopt;
    return *v / 100.0;
  }
  return decimal(text);
}

// Changes ASCII letters alone, so the result does not depend on the locale and other UTF-8 bytes
// pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

SlotValueFormat SlotValueFormat::default_for(HostSlot slot) noexcept {
  switch (slot) {
    case HostSlot::Bypass: return {OnOff{}};
    case HostSlot::InputGainDb:
    case HostSlot::OutputGainDb: return {Decibels{}};
    case HostSlot::Mix: return {Percent{}};
    case HostSlot::Width: return {Multiplier{}};
    default: break;
  }
  if (wire::slot_spec(slot).group == wire::SlotGroup::Toggle) return {OnOff{}};
  return {Plain{}};
}

SlotValueFormatTable SlotValueFormatTable::defaults() {
  SlotValueFormatTable table;
  for (const wire::SlotSpec& row : wire::SLOTS) table.set(row.slot, SlotValueFormat::default_for(row.slot));
  return table;
}

// Starting from the defaults gives unbound slots a format. When two bindings name the same slot,
// the later one wins.
SlotValueFormatTable SlotValueFormatTable::from_spec(const spec::TovixSpec& spec) {
  SlotValueFormatTable table = defaults();
  for (const spec::ControlBinding& binding : spec.controls.bindings) table.set(binding.slot, format_for_binding(binding));
  return table;
}

// An empty entry falls back to the slot's default, and a slot value out of range to the default of
// entry 0. The fallback is read through formats_ directly, which relies on wire::SLOTS having a
// row for that slot.
const SlotValueFormat& SlotValueFormatTable::get(HostSlot slot) const noexcept {
  const auto i = static_cast<std::size_t>(slot);
  if (i < formats_.size() && formats_[i]) return *formats_[i];
  static const SlotValueFormatTable fallback = defaults();
  return *fallback.formats_[i < formats_.size() ? i : 0];
}

void SlotValueFormatTable::set(HostSlot slot, SlotValueFormat format) {
  const auto i = static_cast<std::size_t>(slot);
  if (i < formats_.size()) formats_[i] = std::move(format);
}

ValueFormatCell::ValueFormatCell(SlotValueFormatTable table)
    : table_(std::make_shared<const SlotValueFormatTable>(std::move(table))) {}

// The caller gets shared ownership, so it can read its table without the lock while store
// publishes another one.
std::shared_ptr<const SlotValueFormatTable> ValueFormatCell::load() const {
  const std::lock_guard lock(mutex_);
  return table_;
}

void ValueFormatCell::store(SlotValueFormatTable table) {
  // The new table is allocated before the lock is taken, so readers wait for no more than a
  // pointer swap.
  std::shared_ptr<const SlotValueFormatTable> next = std::make_shared<const SlotValueFormatTable>(std::move(table));
  {
    const std::lock_guard lock(mutex_);
    table_.swap(next);
  }
  // `next` now holds the previous table; it goes here unless a reader still holds it.
}

// A recognised display choice comes first, then the first target, then the slot's default. Another
// display value falls through to the target, and targets after the first do not affect the text.
SlotValueFormat format_for_binding(const spec::ControlBinding& binding) {
  if (binding.surface) {
    if (binding.surface->display == "label_only") return {Format::Label{binding.label}};
    if (binding.surface->display == "normalized_percent") return {Format::Percent{}};
  }
  if (!binding.targets.empty()) return {Format::Target{binding.targets.front()}};
  return SlotValueFormat::default_for(binding.slot);
}

// At 0.5 the fixed formats give "0.50", "50%", "Off" (the threshold is strict), "+0.0 dB" and
// "1.00" with a multiplication sign.
std::string format_plain(const SlotValueFormat& format, float value) {
  const float v = numeric::clamp_or(value, 0.0f, 1.0f, 0.0f);
  return std::visit(
      [v](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Format::Plain>) {
          return printed("%.2f", v);
        } else if constexpr (std::is_same_v<F, Format::Percent>) {
          return printed("%.0f", v * 100.0f, "%");
        } else if constexpr (std::is_same_v<F, Format::OnOff>) {
          return v > 0.5f ? "On" : "Off";
        } else if constexpr (std::is_same_v<F, Format::Decibels>) {
          // The range 0..1 covers -24 to +24 dB: 0.75 gives 0.75 * 48 - 24, shown as "+12.0 dB".
          return printed("%+.1f", v * 48.0f - 24.0f, " dB");
        } else if constexpr (std::is_same_v<F, Format::Multiplier>) {
          return printed("%.2f", v * 2.0f, "\u00d7");
        } else if constexpr (std::is_same_v<F, Format::Label>) {
          return f.text;
        } else {
          return dsp_ir::format(target_unit(f.target), f.target.map_normalized(static_cast<double>(v)));
        }
      },
      format.data);
}

// Empty or unreadable text gives no value instead of a default, so the caller can tell a refusal
// from a real 0.
std::optional<float> parse_plain(const SlotValueFormat& format, std::string_view text) {
  text = json::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  return std::visit(
      [text](const auto& f) -> std::optional<float> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Format::Plain> || std::is_same_v<F, Format::Percent>) {
          // Percent slots share the plain reading, so "50%" is 0.5 but a bare "50" is 50 and
          // clamps to 1.
          const std::optional<double> v = percent_or_plain(text);
          if (!v) return std::nullopt;
          return unit_interval(*v);
        } else if constexpr (std::is_same_v<F, Format::OnOff>) {
          const std::string word = ascii_lower(text);
          if (word == "1" || word == "on" || word == "yes" || word == "true") return 1.0f;
          if (word == "0" || word == "off" || word == "no" || word == "false") return 0.0f;
          // Numbers outside the word list use the same strict threshold as format_plain: "75%" is
          // on and "0.5" is off.
          const std::optional<double> v = percent_or_plain(text);
          if (!v) return std::nullopt;
          return unit_interval(*v) > 0.5f ? 1.0f : 0.0f;
        } else if constexpr (std::is_same_v<F, Format::Decibels>) {
          const std::optional<double> db = unit_value(dsp_ir::ArgUnit::Db, text);
          if (!db) return std::nullopt;
          // Inverts the formatting scale: 6 dB gives 30 / 48 = 0.625, which format_plain shows as
          // "+6.0 dB" again.
          return unit_interval((*db + 24.0) / 48.0);
        } else if constexpr (std::is_same_v<F, Format::Multiplier>) {
          const std::optional<double> m = unit_value(dsp_ir::ArgUnit::Multiplier, text);
          if (!m) return std::nullopt;
          return unit_interval(*m * 0.5);
        } else if constexpr (std::is_same_v<F, Format::Label>) {
          // A label shows the same text for any value, so there is nothing to read back.
          return std::nullopt;
        } else {
          const std::optional<double> x = unit_value(target_unit(f.target), text);
          if (!x) return std::nullopt;
          // The value is brought into the target's range before the curve is inverted, so an entry
          // beyond either end is treated as that end.
          const double clamped = numeric::clamp_total(*x, f.target.min, f.target.max);
          return static_cast<float>(f.target.normalized_for(clamped));
        }
      },
      format.data);
}

std::string format_binding_value(const spec::ControlBinding& binding, float value) {
  return format_plain(format_for_binding(binding), value);
}

std::pair<plugin::ValueToText, plugin::TextToValue> host_formatters(HostSlot slot,
                                                                    std::shared_ptr<const ValueFormatCell> cell) {
  plugin::ValueToText to_text = [slot, cell](float value) {
    // The local pointer keeps the table alive while the reference returned by get is in use, even
    // if a new table is stored meanwhile.
    const std::shared_ptr<const SlotValueFormatTable> table = cell->load();
    return format_plain(table->get(slot), value);
  };
  // The cell is moved here because to_text has already taken its copy; moving it first would leave
  // to_text with a null pointer.
  plugin::TextToValue to_value = [slot, cell = std::move(cell)](std::string_view text) {
    const std::shared_ptr<const SlotValueFormatTable> table = cell->load();
    return parse_plain(table->get(slot), text);
  };
  return {std::move(to_text), std::move(to_value)};
}

}  // namespace tovix::plugin_framework_changes
