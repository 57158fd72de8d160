// Slot wires: the binding wire that ties a host slot to one numbered target, written as the
// slot's name, "__t" and the target index ("macro_01__t0"). Control targets, bound node
// arguments and bound modulation amounts name their slot and target by it, and the runtime keys
// its shared per-slot value cells by it.
//
// Parsing, formatting and hashing are pure functions over immutable data; a successful parse
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "tovix/wire/host_slot.hpp"
#include "tovix/json/fwd.hpp"

namespace tovix::wire {

// Why a text is no slot wire. Every case keeps the whole text given to the parser, unchanged.
struct BadSlotWire {
  // The text holds no "__t".
  struct MissingTarget {
    std::string wire;
    friend bool operator==(const MissingTarget&, const MissingTarget&) = default;
  };
  // The text before the last "__t" names no slot; `slot` is that text as it stood, untrimmed.
  struct UnknownSlot {
    std::string wire;
    std::string slot;
    friend bool operator==(const UnknownSlot&, const UnknownSlot&) = default;
  };
  // The text after the last "__t" is no decimal number from 0 to 255; `target` is that text.
  struct NonNumericTarget {
    std::string wire;
    std::string target;
    friend bool operator==(const NonNumericTarget&, const NonNumericTarget&) = default;
  };

  std::variant<MissingTarget, UnknownSlot, NonNumericTarget> error;

  // The complete text that was given to the parser.
  [[nodiscard]] const std::string& wire() const noexcept;
  // The display text, e.g. slot wire "macro_01" is missing a `__t<n>` target suffix.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const BadSlotWire&, const BadSlotWire&) = default;
};

// A host slot and the index of the target it drives.
struct SlotWire {
  HostSlot slot{};
  std::uint8_t target{0};

  // Reads "<slot name>__t<n>". The split is at the last "__t"; the slot part is trimmed of
  // Unicode White_Space and looked up like `host_slot_from_wire` (before the target is read);
  // the target part is an unsigned decimal with at most one leading "+", leading zeros allowed,
  // no blanks, at most 255.
  [[nodiscard]] static std::expected<SlotWire, BadSlotWire> parse(std::string_view text);

  // The text form: the slot's name, "__t", the target in decimal without leading zeros.
  [[nodiscard]] std::string to_key() const;

  friend bool operator==(const SlotWire&, const SlotWire&) = default;
};

// Display forms: a wire shows as its text form, a parse error as its message.
[[nodiscard]] std::string to_string(const SlotWire& wire);
[[nodiscard]] std::string to_string(const BadSlotWire& error);
std::ostream& operator<<(std::ostream& out, const SlotWire& wire);
std::ostream& operator<<(std::ostream& out, const BadSlotWire& error);

}  // namespace tovix::wire

namespace tovix::json {
// JSON form of a wire: its text form as a string; reading passes the string, untrimmed, to
// SlotWire::parse and fails with that parser's message word for word. Schema "SlotWire":
// {"type": "string", "minLength": 1}. Use it through tovix/json/json.hpp.
template <>
struct Describe<wire::SlotWire> {
  static const Descriptor<wire::SlotWire>& get();
};
}  // namespace tovix::json

template <>
struct std::hash<tovix::wire::SlotWire> {
  std::size_t operator()(const tovix::wire::SlotWire& wire) const noexcept {
    const auto packed = static_cast<std::uint16_t>((static_cast<unsigned>(wire.slot) << 8) |
                                                   static_cast<unsigned>(wire.target));
    return std::hash<std::uint16_t>{}(packed);
  }
};
