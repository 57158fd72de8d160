// The controls section: the bindings of host slots to node parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/spec/controls/param_target.hpp"
#include "tovix/spec/controls/spec_node_id.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::spec {

// How a binding came to exist. JSON "authored" or "auto".
enum class BindingOrigin : std::uint8_t {
  Authored = 0,  // made deliberately (bind_macro); shown on the MACROS strip
  Auto = 1,      // made by the automate-all pass; host-automatable only
};

// Musician-facing metadata of a binding; an empty text means "not set".
struct ControlMeta {
  std::string role;
  std::string display;  // "label_only", "normalized_percent", anything else: the first target's value
  std::string group;
  std::optional<std::int32_t> priority;

  friend bool operator==(const ControlMeta&, const ControlMeta&) = default;
};

struct ControlBinding {
  wire::HostSlot slot{};
  std::string label;
  std::optional<ControlMeta> surface;  // JSON key "surface"
  BindingOrigin origin{BindingOrigin::Authored};
  std::vector<ParamTarget> targets;  // target i is driven by the wire <slot>__t<i>

  friend bool operator==(const ControlBinding&, const ControlBinding&) = default;
};

struct ControlSpec {
  std::vector<ControlBinding> bindings;

  friend bool operator==(const ControlSpec&, const ControlSpec&) = default;
};

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::BindingOrigin> {
  static const Descriptor<spec::BindingOrigin>& get();
};
template <>
struct Describe<spec::ControlMeta> {
  static const Descriptor<spec::ControlMeta>& get();
};
template <>
struct Describe<spec::ControlBinding> {
  static const Descriptor<spec::ControlBinding>& get();
};
template <>
struct Describe<spec::ControlSpec> {
  static const Descriptor<spec::ControlSpec>& get();
};
}  // namespace tovix::json
