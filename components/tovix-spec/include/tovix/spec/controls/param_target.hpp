// One target of a control binding: a node's leaf argument driven through a slot wire, with its
// range and the curve that maps a knob position onto that range.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/curve.hpp"
#include "tovix/json/fwd.hpp"
#include "tovix/spec/controls/spec_node_id.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace tovix::spec {

// The shape of the knob-to-value mapping. JSON: {"type": "linear"}, {"type": "log"},
// {"type": "exp", "tau": 4.0}, {"type": "stages", "points": [...]}; the default is linear.
struct TargetCurve {
  struct Linear {
    friend bool operator==(const Linear&, const Linear&) = default;
  };
  struct Log {
    friend bool operator==(const Log&, const Log&) = default;
  };
  struct Exp {
    double tau{0.0};
    friend bool operator==(const Exp&, const Exp&) = default;
  };
  struct Stages {
    std::vector<dsp_ir::CurvePoint> points;
    friend bool operator==(const Stages&, const Stages&) = default;
  };
  std::variant<Linear, Log, Exp, Stages> data;

  [[nodiscard]] bool is_linear() const noexcept { return std::holds_alternative<Linear>(data); }
  friend bool operator==(const TargetCurve&, const TargetCurve&) = default;
};

struct ParamTarget {
  SpecNodeId node_id;     // the dsp_graph node holding the driven leaf
  wire::SlotWire param;   // the binding wire the leaf argument is bound to
  double min{0.0};        // value at knob position 0
  double max{0.0};        // value at knob position 1 (may be below min)
  TargetCurve curve;      // linear unless given
  std::string arg;        // the leaf argument's name, for display only; may be empty

  // The parameter value at knob position `t`: t is clamped to [0, 1] (NaN passes through) and
  // mapped through the range and the curve. A log curve over ends of opposite sign or with a
  // zero end, and an exp curve with |tau| < 1e-9, map linearly. Pure, allocation-free, bounded
  // work: safe on the audio thread.
  [[nodiscard]] double map_normalized(double t) const noexcept;
  // The knob position whose mapped value is `value`: the midpoint of the last interval after 48
  // bisection steps, so always strictly inside (0, 1); 0 when both ends map to the same value
  // (within 2^-52). For a non-monotonic curve, one position that brackets the value.
  [[nodiscard]] double normalized_for(double value) const noexcept;

  friend bool operator==(const ParamTarget&, const ParamTarget&) = default;
};

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::TargetCurve> {
  static const Descriptor<spec::TargetCurve>& get();
};
template <>
struct Describe<spec::ParamTarget> {
  static const Descriptor<spec::ParamTarget>& get();
};
}  // namespace tovix::json
