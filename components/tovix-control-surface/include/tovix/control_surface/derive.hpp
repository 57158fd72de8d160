// Deriving the control surface of a spec (model.hpp). `derive` is a pure function of the spec:
// nothing is cached, and every caller recomputes it when it needs it, so the label and heading a
// tool reports are the ones the faceplate shows.
//
// Order of `controls`: for each dsp_graph node of the spec in document order, the node controls
// of `derive_from_graph`, then one control per rack port, then one per host-slot binding, then
// the knobs of parameters that only modulation reaches; each node or rack with controls gets a
// "Power" toggle right before its first control.
//
// The module naming (modules.hpp) and the waveform previews (previews.hpp) are part of the same
// derivation and come with this header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/control_surface/model.hpp"
#include "tovix/control_surface/modules.hpp"
#include "tovix/control_surface/previews.hpp"
#include "tovix/control_surface/waveform.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::control_surface {

// Depths of the top-level nodes and racks of a graph, as the graph analysis counts them.
using Depths = std::map<NodeId, std::uint32_t>;

// The control surface of `spec`. Never fails on a spec the reader accepts.
[[nodiscard]] ControlSurface derive(const spec::TovixSpec& spec);

// Appends the controls the top-level nodes of `graph` offer by themselves, in eleven passes:
// envelopes, modulator shapes, wavetable contents, oscillator sources, setting-class arguments,
// tempo-syncable rates, directions, enumerations, op variants, sample slots, side-chain keys.
void derive_from_graph(std::string_view graph_name, const NodeGraph& graph, const ModuleNames& module_names,
                       const Depths& depths, std::vector<SurfaceControl>& controls);

// One control of node (or rack) `node_id`: heading from `module_names` (else "Settings"), depth
// from `depths` (else 0), category of the top-level node's op (else utility).
[[nodiscard]] SurfaceControl surface_control(std::string_view graph_name, const NodeGraph& graph,
                                             const ModuleNames& module_names, const Depths& depths, NodeId node_id,
                                             std::string label, RenderSurface render);

}  // namespace tovix::control_surface
