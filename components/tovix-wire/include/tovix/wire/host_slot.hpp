// Host automation slots: the fixed bank of 213 host parameters that the instrument and the
// effect expose, and the table `SLOTS` that is the single source of each slot's id, label,
// default, control kind and family.
//
// Index:
//   HostSlot, VisualControlKind, SlotGroup, SlotSpec   the values and one table row
//   SLOTS                                              the table, in HostSlot order
//   slot_spec, host_slot_from_wire                     the two lookups
//   json::Describe<HostSlot>                           JSON form and schema (tovix/json/json.hpp)
//
// Everything here is immutable data and pure functions: any thread may call them without locks,
// and no lookup allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tovix/json/fwd.hpp"

namespace tovix::wire {

inline constexpr std::size_t HOST_SLOT_COUNT = 213;

// One host-automatable slot; its numeric value is the position of its row in `SLOTS`, its text
// form is that row's `name`. The numbered families run Macro01..Macro128, Toggle01..Toggle08,
// Selector01..Selector08 and Depth01..Depth64.
// clang-format off
enum class HostSlot : std::uint8_t {
  Bypass, InputGainDb, OutputGainDb, Mix, Width,
  Macro01, Macro02, Macro03, Macro04, Macro05, Macro06, Macro07, Macro08,
  Macro09, Macro10, Macro11, Macro12, Macro13, Macro14, Macro15, Macro16,
  Macro17, Macro18, Macro19, Macro20, Macro21, Macro22, Macro23, Macro24,
  Macro25, Macro26, Macro27, Macro28, Macro29, Macro30, Macro31, Macro32,
  Macro33, Macro34, Macro35, Macro36, Macro37, Macro38, Macro39, Macro40,
  Macro41, Macro42, Macro43, Macro44, Macro45, Macro46, Macro47, Macro48,
  Macro49, Macro50, Macro51, Macro52, Macro53, Macro54, Macro55, Macro56,
  Macro57, Macro58, Macro59, Macro60, Macro61, Macro62, Macro63, Macro64,
  Macro65, Macro66, Macro67, Macro68, Macro69, Macro70, Macro71, Macro72,
  Macro73, Macro74, Macro75, Macro76, Macro77, Macro78, Macro79, Macro80,
  Macro81, Macro82, Macro83, Macro84, Macro85, Macro86, Macro87, Macro88,
  Macro89, Macro90, Macro91, Macro92, Macro93, Macro94, Macro95, Macro96,
  Macro97, Macro98, Macro99, Macro100, Macro101, Macro102, Macro103, Macro104,
  Macro105, Macro106, Macro107, Macro108, Macro109, Macro110, Macro111, Macro112,
  Macro113, Macro114, Macro115, Macro116, Macro117, Macro118, Macro119, Macro120,
  Macro121, Macro122, Macro123, Macro124, Macro125, Macro126, Macro127, Macro128,
  Toggle01, Toggle02, Toggle03, Toggle04, Toggle05, Toggle06, Toggle07, Toggle08,
  Selector01, Selector02, Selector03, Selector04, Selector05, Selector06, Selector07, Selector08,
  Depth01, Depth02, Depth03, Depth04, Depth05, Depth06, Depth07, Depth08,
  Depth09, Depth10, Depth11, Depth12, Depth13, Depth14, Depth15, Depth16,
  Depth17, Depth18, Depth19, Depth20, Depth21, Depth22, Depth23, Depth24,
  Depth25, Depth26, Depth27, Depth28, Depth29, Depth30, Depth31, Depth32,
  Depth33, Depth34, Depth35, Depth36, Depth37, Depth38, Depth39, Depth40,
  Depth41, Depth42, Depth43, Depth44, Depth45, Depth46, Depth47, Depth48,
  Depth49, Depth50, Depth51, Depth52, Depth53, Depth54, Depth55, Depth56,
  Depth57, Depth58, Depth59, Depth60, Depth61, Depth62, Depth63, Depth64,
};
// clang-format on

// The control that draws a slot.
enum class VisualControlKind : std::uint8_t {
  Knob = 0,
  Fader = 1,
  Toggle = 2,
  Selector = 3,  // a knob in the faceplate's slot strip
  Led = 4,       // no slot uses it today
};

// The family of a slot.
enum class SlotGroup : std::uint8_t {
  Shell = 0,  // bypass, input/output gain, mix, width
  Macro = 1,
  Toggle = 2,
  Selector = 3,
  Depth = 4,
};

// One row of `SLOTS`.
struct SlotSpec {
  std::string_view name;   // stable snake_case id: JSON form and host parameter id
  std::string_view label;  // display label
  float default_value;     // default host value, normalised to 0..1
  HostSlot slot;           // equals the row position
  VisualControlKind kind;
  SlotGroup group;
};

// The 213 rows in HostSlot order; the texts have static storage.
extern const std::array<SlotSpec, HOST_SLOT_COUNT> SLOTS;

// The row of `slot`, found by scanning from the first row. Every value of HostSlot has a row; a
// value without one stops the program ("every HostSlot has a SLOTS row").
[[nodiscard]] const SlotSpec& slot_spec(HostSlot slot) noexcept;

// The slot whose name equals `text` once leading and trailing Unicode White_Space is removed
// (U+0009..U+000D, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000; not the zero-width space U+200B). Names compare exactly and case-sensitively;
// no match gives an empty result.
[[nodiscard]] std::optional<HostSlot> host_slot_from_wire(std::string_view text) noexcept;

}  // namespace tovix::wire

namespace tovix::json {
// JSON form of a slot: written as its name ("macro_01"); read from the exact name (nothing trimmed
// or case-folded) or from a one-member object {"name": null}. Schema "HostSlot": the names as a
// string enumeration, "width" in an alternative of its own that carries its description. Use it
// through tovix/json/json.hpp (from_value, from_text, to_value, to_text, schemas).
template <>
struct Describe<wire::HostSlot> {
  static const Descriptor<wire::HostSlot>& get();
};
}  // namespace tovix::json
