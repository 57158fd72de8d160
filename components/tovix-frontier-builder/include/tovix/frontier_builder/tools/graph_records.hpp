// The input and output records of the graph editing tools.
//
// Every input record is a JSON object (or an array of its values in field order) whose unknown
// fields are refused; `spec_id` is a required string and `target`, where present, is optional and
// "voice" when absent. Node ids, lists of them, rack ids, params, inlets and wire sources go
// through the lenient readers of graph_frame.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/frontier_builder/graph_target.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::frontier_builder {

// graph_remove_node, graph_set_output
struct NodeIdInput {
  std::string spec_id;
  node_graph::NodeId node_id;
  GraphTarget target{GraphTarget::Voice};
};

// graph_set_enabled
struct SetEnabledInput {
  std::string spec_id;
  node_graph::NodeId node_id;
  bool enabled{true};
  GraphTarget target{GraphTarget::Voice};
};

// graph_add_node
struct AddNodeInput {
  std::string spec_id;
  std::string op;
  std::optional<json::Json> params;  // an object when present
  std::optional<node_graph::NodeId> rack_id;
  GraphTarget target{GraphTarget::Voice};
};

struct AddNodeOutput {
  std::uint32_t node_id{0};
};

// graph_set_param
struct SetParamInput {
  std::string spec_id;
  node_graph::NodeId node_id;
  std::string arg;
  double value{0.0};
  GraphTarget target{GraphTarget::Voice};
};

// graph_swap_op
struct SwapOpInput {
  std::string spec_id;
  node_graph::NodeId node_id;
  std::string op;
  GraphTarget target{GraphTarget::Voice};
};

// graph_set_source
struct SetSourceInput {
  std::string spec_id;
  node_graph::NodeId node_id;
  json::Json source;  // read as an oscillator source by the edit
  GraphTarget target{GraphTarget::Voice};
};

// graph_connect
struct ConnectInput {
  std::string spec_id;
  node_graph::Source from{node_graph::GraphInput{}};
  node_graph::NodeId to;
  node_graph::Inlet inlet{node_graph::AudioInlet{}};
  std::optional<double> amount;
  GraphTarget target{GraphTarget::Voice};
};

// graph_disconnect
struct DisconnectInput {
  std::string spec_id;
  node_graph::NodeId to;
  node_graph::Inlet inlet{node_graph::AudioInlet{}};
  GraphTarget target{GraphTarget::Voice};
};

// set_mod_amount
struct SetModAmountInput {
  std::string spec_id;
  node_graph::Source from{node_graph::GraphInput{}};
  node_graph::NodeId to;
  std::string param;
  double amount{0.0};
  GraphTarget target{GraphTarget::Voice};
};

// graph_create_rack
struct CreateRackInput {
  std::string spec_id;
  std::optional<std::string> name;
  std::vector<node_graph::NodeId> nodes;
  GraphTarget target{GraphTarget::Voice};
};

struct CreateRackOutput {
  std::uint32_t rack_id{0};
  std::vector<std::uint32_t> moved;  // the input's node ids, as given
};

// graph_move_into_rack, graph_move_out_of_rack
struct RackMembersInput {
  std::string spec_id;
  node_graph::NodeId rack_id;
  std::vector<node_graph::NodeId> nodes;
  GraphTarget target{GraphTarget::Voice};
};

// graph_unwrap_rack
struct UnwrapRackInput {
  std::string spec_id;
  node_graph::NodeId rack_id;
  GraphTarget target{GraphTarget::Voice};
};

// One target of graph_publish_port: `arg` on body leaf `node`.
struct PortTargetInput {
  node_graph::NodeId node;
  std::string arg;
};

// graph_publish_port
struct PublishPortInput {
  std::string spec_id;
  node_graph::NodeId rack_id;
  std::string port;
  std::optional<std::string> label;
  std::vector<PortTargetInput> targets;
  GraphTarget target{GraphTarget::Voice};
};

// graph_unpublish_port
struct UnpublishPortInput {
  std::string spec_id;
  node_graph::NodeId rack_id;
  std::string port;
  GraphTarget target{GraphTarget::Voice};
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
#define TOVIX_GRAPH_RECORD(T)                            \
  template <>                                            \
  struct Describe<frontier_builder::T> {                 \
    static const Descriptor<frontier_builder::T>& get(); \
  };
TOVIX_GRAPH_RECORD(NodeIdInput)
TOVIX_GRAPH_RECORD(SetEnabledInput)
TOVIX_GRAPH_RECORD(AddNodeInput)
TOVIX_GRAPH_RECORD(AddNodeOutput)
TOVIX_GRAPH_RECORD(SetParamInput)
TOVIX_GRAPH_RECORD(SwapOpInput)
TOVIX_GRAPH_RECORD(SetSourceInput)
TOVIX_GRAPH_RECORD(ConnectInput)
TOVIX_GRAPH_RECORD(DisconnectInput)
TOVIX_GRAPH_RECORD(SetModAmountInput)
TOVIX_GRAPH_RECORD(CreateRackInput)
TOVIX_GRAPH_RECORD(CreateRackOutput)
TOVIX_GRAPH_RECORD(RackMembersInput)
TOVIX_GRAPH_RECORD(UnwrapRackInput)
TOVIX_GRAPH_RECORD(PortTargetInput)
TOVIX_GRAPH_RECORD(PublishPortInput)
TOVIX_GRAPH_RECORD(UnpublishPortInput)
#undef TOVIX_GRAPH_RECORD
}  // namespace tovix::json
