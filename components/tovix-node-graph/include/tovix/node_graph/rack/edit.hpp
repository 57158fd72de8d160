// The error of every rack edit. The edits themselves are members of NodeGraph (graph.hpp):
// `push_node_into_rack`, `publish_port`, `unpublish_port`, `create_rack`, `move_into_rack`,
// `move_out_of_rack` and `unwrap_rack`.
#pragma once

#include <string>
#include <variant>

#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/port_name.hpp"

namespace tovix::node_graph {

// Carries one refusal of a rack edit as a tagged value: the variant says which rule stopped the
// edit, and its alternative holds the ids or names involved. A caller can branch on the held
// alternative or show the text from `message`. Equality is defaulted at both levels, so whole
// errors can be compared, payload included.
struct RackEditError {
  struct EmptySelection {
    friend bool operator==(const EmptySelection&, const EmptySelection&) = default;
  };
  struct NotALeaf {
    NodeId id;
    friend bool operator==(const NotALeaf&, const NotALeaf&) = default;
  };
  struct NoRack {
    NodeId rack;
    friend bool operator==(const NoRack&, const NoRack&) = default;
  };
  struct NotInRack {
    NodeId rack;
    NodeId node;
    friend bool operator==(const NotInRack&, const NotInRack&) = default;
  };
  struct AmbiguousBoundary {
    // Lets one alternative cover both directions; a value left at its default reads as the
    // incoming side, and two values with different flags are unequal.
    bool outgoing{false};
    friend bool operator==(const AmbiguousBoundary&, const AmbiguousBoundary&) = default;
  };
  struct ParamWireCrossing {
    NodeId node;
    friend bool operator==(const ParamWireCrossing&, const ParamWireCrossing&) = default;
  };
  struct PortWithoutTarget {
    friend bool operator==(const PortWithoutTarget&, const PortWithoutTarget&) = default;
  };
  struct UnresolvedTarget {
    NodeId node;
    ArgName arg;
    friend bool operator==(const UnresolvedTarget&, const UnresolvedTarget&) = default;
  };
  struct PortExists {
    PortName port;
    friend bool operator==(const PortExists&, const PortExists&) = default;
  };
  struct NoSuchPort {
    PortName port;
    friend bool operator==(const NoSuchPort&, const NoSuchPort&) = default;
  };
  struct ModulatorMember {
    NodeId id;
    friend bool operator==(const ModulatorMember&, const ModulatorMember&) = default;
  };
  struct SourceMember {
    NodeId id;
    friend bool operator==(const SourceMember&, const SourceMember&) = default;
  };
  // A default-constructed error holds EmptySelection, since a variant starts with its first
  // alternative; reordering the list changes that default.
  std::variant<EmptySelection, NotALeaf, NoRack, NotInRack, AmbiguousBoundary, ParamWireCrossing,
               PortWithoutTarget, UnresolvedTarget, PortExists, NoSuchPort, ModulatorMember,
               SourceMember>
      error;

  // The fixed display text ("the selection is empty", "no rack n99 at this level", ...).
  [[nodiscard]] std::string message() const;
  // The held alternative counts as well as its fields: NoRack with id 5 differs from NotALeaf with
  // id 5.
  friend bool operator==(const RackEditError&, const RackEditError&) = default;
};

}  // namespace tovix::node_graph
