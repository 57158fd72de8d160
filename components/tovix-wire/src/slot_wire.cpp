/*
 * Converts a slot and target pair to and from text: the slot's table name, `__t` and a decimal
 * number, as in `macro_01__t7`. Parsing splits the text, looks up the slot first and reads the
 * target second, and returns the first failure as a typed error that keeps a copy of the whole
 * text. The string, stream and JSON forms all go through parse, to_key and message, so they agree
 * with one another.
 */
#include "tovix/wire/slot_wire.hpp"

#include <charconv>
#include <optional>
#include <ostream>

#include "tovix/json/json.hpp"

namespace tovix::wire {

namespace {

// parse and to_key share this constant so that written keys read back; the MissingTarget message
// spells the separator out on its own.
constexpr std::string_view TARGET_SEPARATOR = "__t";

// Reads the target part: one optional leading "+", then one or more ASCII digits with a value
// of at most 255. Nothing is trimmed.
std::optional<std::uint8_t> read_target(std::string_view part) noexcept {
  // Only one sign is dropped: `++7` leaves `+7`, which fails the digit test, and a lone `+` leaves
  // nothing.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit means value enters the next step at 255 or less, so it peaks at
    // 2559 and cannot overflow however many digits follow.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

const std::string& BadSlotWire::wire() const noexcept {
  // The explicit return type keeps this a reference into error; a deduced one would be a copy, and
  // the caller would get a dangling reference.
  return std::visit([](const auto& e) -> const std::string& { return e.wire; }, error);
}

// The message templates of the three cases; each field is written in debug quotes.
std::string BadSlotWire::message() const {
  struct Writer {
    std::string operator()(const MissingTarget& e) const {
      return "slot wire " + json::debug_quoted(e.wire) + " is missing a `__t<n>` target suffix";
    }
    std::string operator()(const UnknownSlot& e) const {
      return "slot wire " + json::debug_quoted(e.wire) + " has unknown host slot " +
             json::debug_quoted(e.slot);
    }
    std::string operator()(const NonNumericTarget& e) const {
      return "slot wire " + json::debug_quoted(e.wire) + " has non-numeric target " +
             json::debug_quoted(e.target);
    }
  };
  return std::visit(Writer{}, error);
}

std::expected<SlotWire, BadSlotWire> SlotWire::parse(std::string_view text) {
  // The last separator counts: `macro_01__t1__t2` splits into `macro_01__t1` and `2`, and then
  // fails the slot lookup.
  const std::size_t at = text.rfind(TARGET_SEPARATOR);
  if (at == std::string_view::npos) {
    return std::unexpected(BadSlotWire{BadSlotWire::MissingTarget{std::string(text)}});
  }
  const std::string_view slot_part = text.substr(0, at);
  const std::string_view target_part = text.substr(at + TARGET_SEPARATOR.size());

  const std::optional<HostSlot> slot = host_slot_from_wire(slot_part);
  if (!slot) {
    return std::unexpected(
        BadSlotWire{BadSlotWire::UnknownSlot{std::string(text), std::string(slot_part)}});
  }
  const std::optional<std::uint8_t> target = read_target(target_part);
  if (!target) {
    return std::unexpected(
        BadSlotWire{BadSlotWire::NonNumericTarget{std::string(text), std::string(target_part)}});
  }
  return SlotWire{*slot, *target};
}

std::string SlotWire::to_key() const {
  const std::string_view name = slot_spec(slot).name;
  // Three characters fit the largest target, 255; to_chars adds no terminator, so end marks the
  // length.
  char digits[3];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(target)).ptr;
  std::string key;
  key.reserve(name.size() + TARGET_SEPARATOR.size() + static_cast<std::size_t>(end - digits));
  key.append(name).append(TARGET_SEPARATOR).append(digits, end);
  return key;
}

std::string to_string(const SlotWire& wire) {
  return wire.to_key();
}

std::string to_string(const BadSlotWire& error) {
  return error.message();
}

std::ostream& operator<<(std::ostream& out, const SlotWire& wire) {
  return out << wire.to_key();
}

std::ostream& operator<<(std::ostream& out, const BadSlotWire& error) {
  return out << error.message();
}

}  // namespace tovix::wire

namespace tovix::json {

const Descriptor<wire::SlotWire>& Describe<wire::SlotWire>::get() {
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const Custom<wire::SlotWire> descriptor = text_form<wire::SlotWire>(
      "SlotWire",
      [](std::string_view text) -> std::expected<wire::SlotWire, std::string> {
        auto parsed = wire::SlotWire::parse(text);
        if (!parsed) return std::unexpected(parsed.error().message());
        return *parsed;
      },
      [](const wire::SlotWire& w) { return w.to_key(); },
      Json{{"type", "string"}, {"minLength", 1}});
  return descriptor;
}

}  // namespace tovix::json
