// Node compilation: one node of a rack-free graph becomes one unit of the unit library. The
// node's own settings become its leaf expression; every parameter edge into it becomes a
// modulator unit that computes the parameter's whole value per sample; the leaf factory builds
// the leaf from both. The loop-free compiler compiles every node on the audio path to the output
// and assembles them into an execution plan.
//
// A modulation source is compiled as the loop-free graph that ends at it, so every parameter
// edge runs its own copy of its source's sub-graph, started from the same state. Fan-out and
// nesting are bounded: one compile builds at most MAX_GRAPH_UNITS node units and follows
// modulators at most MAX_MODULATION_DEPTH deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::graph_compile {

// The most node units one compile builds (modulator copies and two-channel rebuilds included)
// before it gives up: a modulator that drives two parameters of the next node, twenty levels deep,
// would otherwise ask for a million copies. An audio path with more nodes than this is refused
// before anything is built. Either refusal says what it counted.
inline constexpr std::size_t MAX_GRAPH_UNITS = 2048;

// The deepest nesting of modulators (a source of a parameter of a source of a parameter, ...)
// one compile follows: the compile recurses once per level.
inline constexpr std::size_t MAX_MODULATION_DEPTH = 64;

// Whether an amp on a stereo path is built as one two-channel unit under one mono control
// (gain_db, vca and bitcrush honour it; other ops ignore it).
enum class StereoAudio : std::uint8_t { Off, On };

using CompileResult = std::expected<units::UnitBox, GraphCompileError>;

// One node's unit: a disabled node as a pass-through (or silence when its op takes no audio),
// else its leaf with one modulator per wired parameter, oversampled when it is an amp following
// an audio-rate signal, and metered when the options carry a presence installer.
[[nodiscard]] CompileResult compile_node(const NodeGraph& graph, NodeId id,
                                         const dsp_compile::BindResolver& resolver,
                                         StereoAudio stereo, GraphCompileOptions& options);

// The loop-free graph that ends at `output` as one execution plan; amps on a stereo path are
// built as two-channel units.
[[nodiscard]] CompileResult compile_acyclic(const NodeGraph& graph,
                                            const dsp_compile::BindResolver& resolver,
                                            NodeId output, GraphCompileOptions& options);

// False for a gain_db or vca node whose parameters follow an audio-rate signal (it then acts as a
// ring modulator); true otherwise, a missing node included.
[[nodiscard]] bool unit_is_ring_mod_safe(const NodeGraph& graph, NodeId id);

// A two-output unit followed by (left + right) × 0.5; any other unit unchanged.
[[nodiscard]] units::UnitBox mono_fold(units::UnitBox unit);

}  // namespace tovix::graph_compile
