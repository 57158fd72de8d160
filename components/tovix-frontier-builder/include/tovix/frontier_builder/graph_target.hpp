// Which inner graph of a spec an edit addresses, and where that graph lives.
//
// An instrument spec has two inner graphs: the per-note voice graph (the first dsp_graph node
// whose role is voice) and the shared master effects graph (the first dsp_graph node whose role is
// fx), created on first use. An effect has only the voice graph. JSON: "voice" or "master" (also
// {"voice": null}); the field that carries it is optional and means "voice" when absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/json/fwd.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

enum class GraphTarget : std::uint8_t { Voice = 0, Master = 1 };

// The id of the master node created on first use.
inline constexpr std::string_view MASTER_NODE_ID = "master";
inline constexpr std::string_view NO_VOICE_GRAPH = "spec has no voice dsp_graph node";
inline constexpr std::string_view MASTER_IS_SYNTH_ONLY =
    "master FX is synth-only — an effect's graph is already a single insert; build FX into the voice graph "
    "directly";

// The index of the first dsp_graph node with the target's role, if any. Never changes the spec.
[[nodiscard]] std::optional<std::size_t> find_graph_node(const spec::TovixSpec& spec,
                                                         GraphTarget target) noexcept;

// The index of the node holding the target graph, or the refusal text. For the master target of
// an instrument without a master node, first appends "master" (dsp_graph, fx, no params, an
// empty graph) and, when connections run from the voice node to the graph_output node, points
// their source at "master" and appends voice -> master (0 -> 0).
[[nodiscard]] std::expected<std::size_t, std::string> resolve_graph_idx(spec::TovixSpec& spec,
                                                                        GraphTarget target);

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::GraphTarget> {
  static const Descriptor<frontier_builder::GraphTarget>& get();
};
}  // namespace tovix::json
