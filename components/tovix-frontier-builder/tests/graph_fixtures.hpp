// Helpers of the graph tool tests: a store with one spec and the graph tools over it, calls that
// return parsed replies, refusals checked to leave the stored spec alone, and a small voice.
#pragma once

#include <string>
#include <string_view>

#include "fixtures.hpp"
#include "tovix/frontier_builder/graph_target.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"

namespace tovix::frontier_builder::testing {

inline ng::NodeId n(std::uint32_t id) {
  return ng::NodeId(id);
}

struct GraphTools {
  SpecStoreHandle store;
  ToolRegistry registry;

  explicit GraphTools(spec::TovixSpec spec) : store(store_with(std::move(spec))) {
    register_graph_tools(registry, store);
  }

  [[nodiscard]] ToolOutcome call(std::string_view tool, std::string_view arguments) const {
    const ToolExecutor* t = registry.get(tool);
    EXPECT_NE(t, nullptr) << tool;
    return t != nullptr ? run(*t, arguments) : ToolOutcome::error("no tool");
  }

  // A successful reply, parsed.
  [[nodiscard]] Json reply(std::string_view tool, std::string_view arguments) const {
    const std::string text = text_of(call(tool, arguments));
    return parse(text);
  }

  // A successful edit: its reply has no "errors" and carries the diagnostics lists.
  [[nodiscard]] Json edit(std::string_view tool, std::string_view arguments) const {
    Json r = reply(tool, arguments);
    EXPECT_FALSE(r.contains("errors")) << tool << " " << arguments << " -> " << r.dump();
    EXPECT_TRUE(r.contains("diagnostics") && r.contains("warnings")) << r.dump();
    return r;
  }

  // The one message of a refusal; the stored spec must be unchanged.
  [[nodiscard]] std::string refusal(std::string_view tool, std::string_view arguments) const {
    const spec::TovixSpec before = stored(store);
    const std::string text = text_of(call(tool, arguments));
    const Json r = parse(text);
    EXPECT_TRUE(r.is_object() && r.size() == 1 && r.contains("errors") && r["errors"].size() == 1)
        << tool << " " << arguments << " -> " << text;
    EXPECT_EQ(stored(store), before) << tool << " stored something while refusing";
    return r.contains("errors") && !r["errors"].empty() ? r["errors"][0].get<std::string>()
                                                        : std::string();
  }

  // The stored graph of the target's node (empty when it holds none).
  [[nodiscard]] ng::NodeGraph graph(GraphTarget target = GraphTarget::Voice) const {
    const spec::TovixSpec s = stored(store);
    const auto idx = find_graph_node(s, target);
    if (!idx || !s.graph.nodes[*idx].dsp) return ng::NodeGraph{};
    return *s.graph.nodes[*idx].dsp;
  }

  // A copy of a node of the voice graph's top level or of a rack body there.
  [[nodiscard]] ng::Node leaf(ng::NodeId id) const {
    const ng::NodeGraph g = graph();
    const ng::Node* found = g.leaf(id);
    EXPECT_NE(found, nullptr) << ng::to_string(id);
    return found != nullptr ? *found : ng::Node(id, *dsp_ir::Op::from_name("pass"));
  }
};

// input -> 0 lowpass_hz (cutoff 1000, q 0.7) -> 1 vca -> output; 2 lfo drives 0.cutoff_hz by 0.5.
inline ng::NodeGraph small_voice() {
  ng::NodeGraph g;
  const ng::NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 2.0}}, {});
  g.connect(ng::GraphInput{}, filter, ng::AudioInlet{});
  g.connect(ng::source_of(filter), vca, ng::AudioInlet{});
  g.connect_route(ng::source_of(lfo), filter, "cutoff_hz", dsp_ir::ModAmount::fixed(0.5));
  g.output = vca;
  return g;
}

}  // namespace tovix::frontier_builder::testing
