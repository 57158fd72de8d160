// The state one graph compile shares across nodes, modulator sub-graphs and loops: the graph's
// index, the domain memo, the unit budget and the nodes being compiled right now.
#pragma once

#include <optional>

#include <cstddef>
#include <vector>

#include "graph_index.hpp"
#include "tovix/graph_compile/assemble.hpp"
#include "domain_detail.hpp"
#include "tovix/graph_compile/node.hpp"

namespace tovix::graph_compile::detail {

struct CompileContext {
  CompileContext(const NodeGraph& g, const dsp_compile::BindResolver& r, GraphCompileOptions& o)
      : graph(g), index(g), resolver(r), options(o) {}

  const NodeGraph& graph;
  GraphIndex index;
  const dsp_compile::BindResolver& resolver;
  GraphCompileOptions& options;
  DomainMemo domains;
  // Node units built so far, by what asked for them: the nodes on the audio path, their second
  // build as two-channel units, and the nodes of modulator chains (one copy per parameter wire).
  std::size_t path_units{0};
  std::size_t stereo_units{0};
  std::size_t modulator_units{0};
  std::vector<NodeId> in_progress;    // the nodes whose compile has not returned yet
};

// The refusal of an audio path that alone holds more nodes than one compile builds units; none
// when it fits.
[[nodiscard]] std::optional<GraphCompileError> audio_path_too_long(std::size_t nodes);

[[nodiscard]] CompileResult compile_node(CompileContext& cx, NodeId id, StereoAudio stereo);
[[nodiscard]] CompileResult compile_acyclic(CompileContext& cx, NodeId output);
// The sources of the audio edges into `id`, in edge order.
[[nodiscard]] std::vector<Source> audio_sources(const GraphIndex& index, NodeId id);

}  // namespace tovix::graph_compile::detail
