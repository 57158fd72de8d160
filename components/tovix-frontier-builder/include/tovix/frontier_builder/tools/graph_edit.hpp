// The graph editing tools (import_sample aside, see import_sample.hpp). Each tool's body edits a
// copy of the graph that `target` selects and answers its output record or one refusal text:
//
//   node state     graph_remove_node, graph_set_enabled, graph_set_output
//   node building  graph_add_node
//   node changes   graph_set_param, graph_swap_op, graph_set_source
//   wiring         graph_connect, set_mod_amount, graph_disconnect
//   racks          graph_create_rack, graph_move_into_rack, graph_move_out_of_rack,
//                  graph_unwrap_rack, graph_unpublish_port, and graph_publish_port (which also
//                  relabels the host-macro bindings of its targets, so it edits the whole spec)
//
// Messages write node and rack ids as n7 and quoted names with escapes.
#pragma once

#include <string_view>

#include "tovix/frontier_builder/tools/graph_frame.hpp"
#include "tovix/frontier_builder/tools/graph_records.hpp"

namespace tovix::frontier_builder {

#define TOVIX_GRAPH_EDIT_TOOL(Type, In, Out, Name)                                       \
  class Type final : public GraphEditTool<Type, In> {                                    \
   public:                                                                               \
    using GraphEditTool::GraphEditTool;                                                  \
    static constexpr std::string_view NAME = Name;                                       \
    [[nodiscard]] static std::string_view description_text();                            \
    [[nodiscard]] static EditResult<Out> edit(node_graph::NodeGraph& graph, In&& input); \
  };

// ---- Node state ----
TOVIX_GRAPH_EDIT_TOOL(GraphRemoveNode, NodeIdInput, NoOutput, "graph_remove_node")
TOVIX_GRAPH_EDIT_TOOL(GraphSetEnabled, SetEnabledInput, NoOutput, "graph_set_enabled")
TOVIX_GRAPH_EDIT_TOOL(GraphSetOutput, NodeIdInput, NoOutput, "graph_set_output")

// ---- Node building and changes ----
TOVIX_GRAPH_EDIT_TOOL(GraphAddNode, AddNodeInput, AddNodeOutput, "graph_add_node")
TOVIX_GRAPH_EDIT_TOOL(GraphSetParam, SetParamInput, NoOutput, "graph_set_param")
TOVIX_GRAPH_EDIT_TOOL(GraphSwapOp, SwapOpInput, NoOutput, "graph_swap_op")
TOVIX_GRAPH_EDIT_TOOL(GraphSetSource, SetSourceInput, NoOutput, "graph_set_source")

// ---- Wiring ----
TOVIX_GRAPH_EDIT_TOOL(GraphConnect, ConnectInput, NoOutput, "graph_connect")
TOVIX_GRAPH_EDIT_TOOL(SetModAmount, SetModAmountInput, NoOutput, "set_mod_amount")
TOVIX_GRAPH_EDIT_TOOL(GraphDisconnect, DisconnectInput, NoOutput, "graph_disconnect")

// ---- Racks ----
TOVIX_GRAPH_EDIT_TOOL(GraphCreateRack, CreateRackInput, CreateRackOutput, "graph_create_rack")
TOVIX_GRAPH_EDIT_TOOL(GraphMoveIntoRack, RackMembersInput, NoOutput, "graph_move_into_rack")
TOVIX_GRAPH_EDIT_TOOL(GraphMoveOutOfRack, RackMembersInput, NoOutput, "graph_move_out_of_rack")
TOVIX_GRAPH_EDIT_TOOL(GraphUnwrapRack, UnwrapRackInput, NoOutput, "graph_unwrap_rack")
TOVIX_GRAPH_EDIT_TOOL(GraphUnpublishPort, UnpublishPortInput, NoOutput, "graph_unpublish_port")

#undef TOVIX_GRAPH_EDIT_TOOL

// Publishes a port on a rack and, with a label, renames the host-macro bindings that already
// drive one of its targets (bindings of the edited graph's spec node whose wire is bound on a
// target's argument). Graph and labels change together or not at all.
class GraphPublishPort final : public ToolExecutor {
 public:
  static constexpr std::string_view NAME = "graph_publish_port";

  explicit GraphPublishPort(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return std::string(NAME); }

  // The edit step on a working spec.
  [[nodiscard]] static EditResult<NoOutput> edit(spec::TovixSpec& spec,
                                                 const PublishPortInput& input);

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder
