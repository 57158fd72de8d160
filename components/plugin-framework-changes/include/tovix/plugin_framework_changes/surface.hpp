// The host parameter surface: which slot parameters a host should show, in which order, under
// which display names and modules, derived from a spec; and its change signature.
//
// The five shell slots always come first ("bypass", "input_gain_db", "output_gain_db", "mix",
// "width"), then one row per further slot that a binding names, in binding order. A row's name is
// the label of the last binding of its slot that has one, its module the heading of the slot's
// owner (`host_param_modules` of the control surface). Slots without a row are meant to be hidden.
//
// A shell stores the three projections in the framework (param_info.hpp), in the order names,
// visible list, modules, and pushes a new surface only when `signature` changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/spec/spec.hpp"

namespace tovix::plugin_framework_changes {

struct SlotSurface {
  std::optional<std::string> name;    // replaces the parameter's own name
  std::optional<std::string> module;  // the host's parameter group
  friend bool operator==(const SlotSurface&, const SlotSurface&) = default;
};

struct HostParamSurface {
  std::vector<std::pair<std::string, SlotSurface>> rows;  // (slot id, surface), each id once

  // Slot id -> display name, for the rows that have one.
  [[nodiscard]] std::map<std::string, std::string> names() const;
  // Slot id -> module, for the rows that have one.
  [[nodiscard]] std::map<std::string, std::string> modules() const;
  // The slot ids in row order.
  [[nodiscard]] std::vector<std::string> visible() const;
  // 0 for no rows; else the exclusive or over the rows (position i) of row_hash("visible", id, i
  // in decimal), row_hash("name", id, name) and row_hash("module", id, module) for the parts a row
  // has. Moving a row changes it. A change detector within one process, never stored.
  [[nodiscard]] std::uint64_t signature() const;

  friend bool operator==(const HostParamSurface&, const HostParamSurface&) = default;
};

[[nodiscard]] HostParamSurface host_param_surface(const spec::TovixSpec& spec);

// SipHash-1-3 with both keys zero over a, 0xFF, b, 0xFF, c, 0xFF.
[[nodiscard]] std::uint64_t row_hash(std::string_view a, std::string_view b, std::string_view c);

}  // namespace tovix::plugin_framework_changes
