// The spec-derived parts of the faceplate snapshot: one `SlotState` per shown host-slot binding,
// one `CurveState` per drawable curve and the depths the modulation rows show, read from a spec
// and the host parameters.
#pragma once

#include <optional>
#include <vector>

#include "tovix/control_surface/model.hpp"
#include "tovix/faceplate/state.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell::faceplate_tovix {

// For every binding in order that has a target and whose slot is not a depth slot: its slot's
// name, label, first target, current value (unsmoothed, 0..1) and its text in the binding's own
// format, the slot's default and kind, the binding's origin. A slot bound twice shows twice.
[[nodiscard]] std::vector<faceplate::SlotState> slots_for(const spec::TovixSpec& spec,
                                                          const plugin_framework_changes::TovixParams& params);

// For every dsp graph of the spec in order and every top-level node of it whose op is a drawable
// curve: its drawn points (the "content" setting's points, clamped), its rate, and its baked
// "low", "high" and "phase" (0, 1 and 0 when absent).
[[nodiscard]] std::vector<faceplate::CurveState> curves_for(const spec::TovixSpec& spec,
                                                            const plugin_framework_changes::TovixParams& params,
                                                            const runtime::TransportClock& transport);

// The rate a curve node shows. When its "rate_hz" is bound to a wire that a binding target uses:
// locked to the host tempo at the division of the first graph whose nodes sync to that wire
// (tempo raised to 1 bpm; 120 bpm without a valid tempo), else the target's mapping of its slot's
// current value. Otherwise the baked "rate_hz", or 1.
[[nodiscard]] double curve_rate(const spec::TovixSpec& spec, const plugin_framework_changes::TovixParams& params,
                                const node_graph::Node& node, std::optional<double> tempo_bpm);

// The first target, over the bindings in order and each binding's targets in order, that `wire`
// drives; with its binding.
struct BoundTarget {
  const spec::ControlBinding* binding = nullptr;
  const spec::ParamTarget* target = nullptr;
};
[[nodiscard]] std::optional<BoundTarget> bound_target(const spec::TovixSpec& spec, const wire::SlotWire& wire);

// The binding target that moves the depth of the route from graph node `from` into argument `arg`
// of graph node `to` in the graph of spec node `node`: the route's depth is bound to a wire that
// a binding target uses. None for a fixed depth, a missing route or graph.
[[nodiscard]] std::optional<BoundTarget> bound_depth(const spec::TovixSpec& spec, std::string_view node,
                                                     std::uint32_t from, std::uint32_t to, std::string_view arg);

// Sets the amount of every route whose depth a binding moves to that binding's mapping of its
// slot's current value (within -1..1), so a row shows where its slot stands; other rows keep the
// spec's depth.
void show_bound_depths(const spec::TovixSpec& spec, const plugin_framework_changes::TovixParams& params,
                       std::vector<control_surface::ModRouteControl>& routes);

}  // namespace tovix::daw_shell::faceplate_tovix
