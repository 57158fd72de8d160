/*
 * Joins the compiled units of a node list into one unit that gives the output node's signal.
 * `assemble_plan` sorts the nodes so that sources come before their readers and turns each into a
 * plan step, refusing cycles; `assemble` pushes them all into a network and wires them afterwards,
 * so list order does not matter there. Both widen one-output units on two-channel paths with
 * `lift_to_stereo` and choose the port to read with `source_port`. Channel counts are taken from
 * the units themselves, so they have to be worked out before the units are moved out of the list.
 */
#include "tovix/graph_compile/assemble.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "tovix/dsp_exec/plan.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/net.hpp"

namespace tovix::graph_compile {

namespace {

using dsp_exec::PlanBuilder;
using dsp_exec::StepId;
using dsp_exec::Tap;
using units::Network;
using units::UnitBox;

struct Sum {
  template <class V>
  V operator()(V a, V b) const noexcept {
    return a + b;
  }
};

UnitBox adder() {
  return std::make_unique<units::Map<2, 1, Sum>>(Sum{});
}

// The channel count of every node, worked out depth first with an explicit stack so that long
// chains cannot exhaust the call stack. A node met again while its own inputs are being worked
// out (a cycle) counts with its own output count and is not memoised on that path.
class ChannelInference {
 public:
  // Keeps pointers to the nodes' input lists, so the span must outlive this object. The input
  // count is settled before the first `infer`, because the walk uses it as the width of every
  // graph-input source.
  explicit ChannelInference(std::span<const AssemblyNode> nodes) {
    for (const AssemblyNode& n : nodes) {
      inputs_.insert_or_assign(n.id, &n.inputs);
      own_.insert_or_assign(n.id, static_cast<std::uint32_t>(n.unit->outputs()));
    }
    for (const AssemblyNode& n : nodes) {
      const auto first_input = std::find_if(n.inputs.begin(), n.inputs.end(), [](const Source& s) {
        return std::holds_alternative<node_graph::GraphInput>(s);
      });
      if (first_input == n.inputs.end()) continue;
      // One reader of the graph input with several inputs is enough to make the input two channels
      // wide, so the search can stop; readers with one input only raise it to 1.
      if (n.unit->inputs() > 1) {
        counts_.input = 2;
        break;
      }
      counts_.input = 1;
    }
    for (const AssemblyNode& n : nodes) infer(n.id);
  }

  [[nodiscard]] ChannelCounts take() && { return std::move(counts_); }

 private:
  // `result` is the unit's own output count, `widest` the largest count among the sources seen so
  // far, and `next` the index of the source to look at next.
  struct Frame {
    NodeId id;
    std::uint32_t result;
    std::uint32_t widest{0};
    std::size_t next{0};
  };

  // The count of `id` when it needs no walk; otherwise pushes its frame and returns nothing.
  std::optional<std::uint32_t> enter(NodeId id, std::vector<Frame>& stack,
                                     std::set<NodeId>& visiting) {
    if (const auto it = counts_.nodes.find(id); it != counts_.nodes.end()) return it->second;
    const auto own = own_.find(id);
    const std::uint32_t n = own == own_.end() ? 1 : own->second;
    // A unit that already has two or more outputs is settled without looking at its inputs, and
    // its count is capped at 2.
    if (n >= 2) {
      counts_.nodes.insert_or_assign(id, 2U);
      return 2U;
    }
    if (visiting.contains(id)) return n;
    visiting.insert(id);
    stack.push_back(Frame{id, n});
    return std::nullopt;
  }

  // Each turn of the loop works on the top frame. `returned` carries the count of the source just
  // settled, either at once by `enter` or by a frame that was popped, and must be folded into the
  // reader's `widest` before the next source is taken.
  void infer(NodeId start) {
    std::set<NodeId> visiting;
    std::vector<Frame> stack;
    std::optional<std::uint32_t> returned = enter(start, stack, visiting);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (returned) {
        f.widest = std::max(f.widest, *returned);
        returned.reset();
      }
      const auto in = inputs_.find(f.id);
      const std::vector<Source>* sources = in == inputs_.end() ? nullptr : in->second;
      if (sources != nullptr && f.next < sources->size()) {
        // The index moves on before `enter` runs, because pushing a frame can reallocate the stack
        // and leave `f` dangling; the `continue` then fetches the top frame afresh.
        const Source& s = (*sources)[f.next++];
        if (const auto id = node_graph::source_node(s))
          returned = enter(*id, stack, visiting);
        else
          returned = counts_.input;
        continue;
      }
      // One wide source widens the node: own count 1 with sources of 1 and 2 channels gives widest
      // 2, so the node counts as 2. With narrow sources only, it keeps its own count.
      const std::uint32_t r = f.widest >= 2 ? 2U : f.result;
      visiting.erase(f.id);
      counts_.nodes.insert_or_assign(f.id, r);
      stack.pop_back();
      returned = r;
    }
  }

  std::map<NodeId, const std::vector<Source>*> inputs_;
  std::map<NodeId, std::uint32_t> own_;
  ChannelCounts counts_;
};

// The output port of a source that feeds input `channel`, within what the source offers. A node
// on a stereo path whose unit cannot be doubled (several inputs, one output) keeps a single
// output; it is read on port 0.
std::size_t source_port(std::size_t channel, std::uint32_t count, std::size_t outputs) {
  // For channel 1, a source with count 2 and two outputs is read on port 1. With count 1 it is
  // read on port 0, so a mono source feeds both channels. With count 2 but a single output, the
  // second clamp brings port 1 back to 0.
  const std::size_t by_count = count == 0 ? 0 : std::min<std::size_t>(channel, count - 1);
  return outputs == 0 ? 0 : std::min(by_count, outputs - 1);
}

// Topological order of the node list (Kahn's algorithm with a stack); none for a cycle.
std::optional<std::vector<std::size_t>> topo_order(const std::vector<AssemblyNode>& nodes,
                                                   const std::map<NodeId, std::size_t>& index) {
  // Counts wires, not distinct sources: a source listed twice adds 2 here and two entries in
  // `dependents`, so the count still comes down to 0. Sources whose id is not in the list add
  // nothing and do not hold a node back.
  std::vector<std::size_t> pending(nodes.size(), 0);
  std::vector<std::vector<std::size_t>> dependents(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (const Source& s : nodes[i].inputs)
      if (const auto id = node_graph::source_node(s))
        if (const auto it = index.find(*id); it != index.end()) {
          ++pending[i];
          dependents[it->second].push_back(i);
        }
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (pending[i] == 0) stack.push_back(i);
  std::vector<std::size_t> order;
  order.reserve(nodes.size());
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    order.push_back(i);
    for (const std::size_t d : dependents[i])
      if (--pending[d] == 0) stack.push_back(d);
  }
  // Nodes on a cycle, and those fed from it, keep a pending count above 0 and are never pushed,
  // which leaves the order short.
  if (order.size() < nodes.size()) return std::nullopt;
  return order;
}

const GraphCompileError UNRESOLVED{GraphCompileError::UnresolvedCycle{}};

// A wired network under construction, its nodes by graph id.
struct Wiring {
  // Without `counts` the wiring is mono and every source is read on port 0. `at` and `outputs`
  // must be filled for all nodes before the first `connect`, which returns false for an id it
  // cannot find.
  Network& net;
  std::map<NodeId, Network::NodeIndex> at;
  std::map<NodeId, std::size_t> outputs;
  const ChannelCounts* counts{nullptr};

  // Connects `channel` of a source (clamped to what it offers) to the target's input.
  bool connect(const Source& source, std::size_t channel, Network::NodeIndex target,
               std::size_t input) {
    if (const auto id = node_graph::source_node(source)) {
      const auto it = at.find(*id);
      if (it == at.end()) return false;
      const std::uint32_t count = counts == nullptr ? 1 : counts->of(*id);
      net.connect(it->second, source_port(channel, count, outputs[*id]), target, input);
      return true;
    }
    net.connect_input(counts == nullptr ? 0 : source_port(channel, counts->input, net.inputs()),
                      target, input);
    return true;
  }

  // Input `input` of `target` reads the sum of `channel` of every source.
  bool feed(const std::vector<Source>& sources, std::size_t channel, Network::NodeIndex target,
            std::size_t input) {
    // An input without sources is left unconnected, which is not an error.
    if (sources.empty()) return true;
    if (sources.size() == 1) return connect(sources[0], channel, target, input);
    // Adders are chained in source order, so a, b, c becomes (a + b) + c; regrouping could change
    // floating-point rounding.
    Network::NodeIndex last = net.push(adder());
    if (!connect(sources[0], channel, last, 0) || !connect(sources[1], channel, last, 1))
      return false;
    for (std::size_t k = 2; k < sources.size(); ++k) {
      const Network::NodeIndex next = net.push(adder());
      net.connect(last, 0, next, 0);
      if (!connect(sources[k], channel, next, 1)) return false;
      last = next;
    }
    net.connect(last, 0, target, input);
    return true;
  }
};

}  // namespace

ChannelCounts infer_out_channels(std::span<const AssemblyNode> nodes) {
  return ChannelInference(nodes).take();
}

// Gives a one-output unit with at most one input a second channel; any other shape comes back
// unchanged, so callers must read the output count again afterwards.
UnitBox lift_to_stereo(UnitBox unit) {
  const std::size_t in = unit->inputs();
  const std::size_t out = unit->outputs();
  if (out != 1 || in > 1) return unit;
  // A generator is run once and its output split over two pass-throughs, so both channels carry
  // the same signal.
  if (in == 0) {
    units::Net both = units::Net(std::move(unit)) >> (units::Net(units::Pass(1)) ^
                                                      units::Net(units::Pass(1)));
    return std::move(both).into_unit().value();
  }
  // Each channel gets its own unit with its own state, left and right side by side. The clone has
  // to be taken before the original is moved into the net.
  UnitBox copy = unit->clone();
  return std::move(units::Net(std::move(unit)) | units::Net(std::move(copy))).into_unit().value();
}

// A single part is returned as it is, without a network around it. For more, the network is as
// wide as the widest part, and its input is shared among the parts that read one only when no part
// has more than one input.
UnitBox sum_units(std::vector<UnitBox> parts) {
  if (parts.empty()) numeric::broken_invariant("a sum of no units");
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t width = 0;
  for (const UnitBox& u : parts) width = std::max(width, u->inputs());
  auto net = std::make_unique<Network>(width, 1);
  std::vector<Network::NodeIndex> at;
  at.reserve(parts.size());
  for (UnitBox& u : parts) {
    // Has to be read before the next line moves the unit away.
    const bool shares_input = width == 1 && u->inputs() == 1;
    const Network::NodeIndex i = net->push(std::move(u));
    if (shares_input) net->connect_input(0, i, 0);
    at.push_back(i);
  }
  Network::NodeIndex last = net->push(adder());
  net->connect(at[0], 0, last, 0);
  net->connect(at[1], 0, last, 1);
  for (std::size_t k = 2; k < at.size(); ++k) {
    const Network::NodeIndex next = net->push(adder());
    net->connect(last, 0, next, 0);
    net->connect(at[k], 0, next, 1);
    last = next;
  }
  net->connect_output(last, 0, 0);
  return net;
}

std::expected<UnitBox, GraphCompileError> assemble_plan(std::vector<AssemblyNode> nodes,
                                                        NodeId output) {
  // Both the counts and the `stereo` test look into the units, which the loop below moves out.
  const ChannelCounts channels = infer_out_channels(nodes);
  const bool stereo = std::any_of(nodes.begin(), nodes.end(),
                                  [](const AssemblyNode& n) { return n.unit->outputs() > 1; });
  std::map<NodeId, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) index.insert_or_assign(nodes[i].id, i);
  const auto order = topo_order(nodes, index);
  if (!order) return std::unexpected(UNRESOLVED);

  PlanBuilder plan(channels.input, stereo ? 2 : 1);
  struct Placed {
    StepId step;
    std::size_t outputs;
  };
  std::map<NodeId, Placed> placed;
  for (const std::size_t i : *order) {
    AssemblyNode& node = nodes[i];
    UnitBox unit = std::move(node.unit);
    // Doubling happens before the step is added, so `placed` records the port count that later
    // readers are clamped to.
    if (channels.of(node.id) == 2 && unit->outputs() < 2) unit = lift_to_stereo(std::move(unit));
    const std::size_t inputs = unit->inputs();
    const std::size_t outputs = unit->outputs();
    const StepId step = plan.add_unit(std::move(unit));
    placed.insert_or_assign(node.id, Placed{step, outputs});
    // At most two ports are wired. A one-input unit reads channel 0; on a wider one, port 0 reads
    // channel 0 and port 1 channel 1.
    for (std::size_t j = 0; j < std::min<std::size_t>(inputs, 2); ++j) {
      const std::size_t channel = inputs > 1 ? j : 0;
      std::vector<Tap> taps;
      taps.reserve(node.inputs.size());
      for (const Source& s : node.inputs) {
        if (const auto id = node_graph::source_node(s)) {
          const auto it = placed.find(*id);
          // The order puts every listed source before its readers, so only an id that is not in
          // the node list can be missing here.
          if (it == placed.end()) numeric::broken_invariant("no entry found for key");
          if (it->second.outputs == 0) continue;
          taps.push_back(Tap::step_output(
              it->second.step, source_port(channel, channels.of(*id), it->second.outputs)));
        } else {
          taps.push_back(Tap::plan_input(source_port(channel, channels.input, channels.input)));
        }
      }
      plan.set_port_taps(step, j, std::move(taps));
    }
  }
  const auto out = placed.find(output);
  if (out == placed.end()) return std::unexpected(UNRESOLVED);
  const auto read = [&](std::size_t channel) -> std::vector<Tap> {
    if (out->second.outputs == 0) return {};
    return {Tap::step_output(out->second.step,
                             source_port(channel, channels.of(output), out->second.outputs))};
  };
  // In a stereo plan whose output node has a single port, both reads land on port 0 and the two
  // sides are the same.
  plan.set_output_taps(0, read(0));
  if (stereo) plan.set_output_taps(1, read(1));
  return std::make_unique<dsp_exec::ExecPlan>(std::move(plan).build());
}

std::expected<UnitBox, GraphCompileError> assemble(std::vector<AssemblyNode> nodes,
                                                   NodeId output) {
  const bool stereo = std::any_of(nodes.begin(), nodes.end(),
                                  [](const AssemblyNode& n) { return n.unit->outputs() > 1; });
  const bool reads_input = std::any_of(nodes.begin(), nodes.end(), [](const AssemblyNode& n) {
    return std::any_of(n.inputs.begin(), n.inputs.end(), [](const Source& s) {
      return std::holds_alternative<node_graph::GraphInput>(s);
    });
  });
  // Counts are needed only when some unit has several outputs. `wiring` points into this local, so
  // it must stay in place until the last connection is made.
  std::optional<ChannelCounts> channels;
  if (stereo) channels = infer_out_channels(nodes);
  const std::size_t net_inputs = stereo ? channels->input : (reads_input ? 1 : 0);
  auto net = std::make_unique<Network>(net_inputs, stereo ? 2 : 1);
  Wiring wiring{*net, {}, {}, stereo ? &*channels : nullptr};

  std::vector<std::pair<Network::NodeIndex, std::size_t>> at;  // node index, input count
  at.reserve(nodes.size());
  // All units are pushed before any wire is drawn, so a node may read one that stands later in the
  // list.
  for (AssemblyNode& node : nodes) {
    UnitBox unit = std::move(node.unit);
    if (stereo && channels->of(node.id) == 2 && unit->outputs() < 2)
      unit = lift_to_stereo(std::move(unit));
    const std::size_t inputs = unit->inputs();
    const std::size_t outputs = unit->outputs();
    const Network::NodeIndex i = net->push(std::move(unit));
    wiring.at.insert_or_assign(node.id, i);
    wiring.outputs.insert_or_assign(node.id, outputs);
    at.emplace_back(i, inputs);
  }
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const auto [target, inputs] = at[k];
    // A mono network wires only the first input of each unit, a stereo one the first two.
    const std::size_t ports = stereo ? std::min<std::size_t>(inputs, 2) : std::min<std::size_t>(inputs, 1);
    for (std::size_t j = 0; j < ports; ++j) {
      const std::size_t channel = ports > 1 ? j : 0;
      if (!wiring.feed(nodes[k].inputs, channel, target, j)) return std::unexpected(UNRESOLVED);
    }
  }
  const auto out = wiring.at.find(output);
  if (out == wiring.at.end()) return std::unexpected(UNRESOLVED);
  const std::size_t out_ports = wiring.outputs[output];
  // An output node without ports leaves the network's outputs unconnected. Otherwise the second
  // output reads port 1 if there is one, and repeats port 0 if not.
  if (out_ports > 0) {
    net->connect_output(out->second, 0, 0);
    if (stereo)
      net->connect_output(out->second, source_port(1, channels->of(output), out_ports), 1);
  }
  if (!net->ok()) return std::unexpected(UNRESOLVED);
  return net;
}

}  // namespace tovix::graph_compile
