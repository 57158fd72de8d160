// The wiring tools: connect, set a route's depth, disconnect.
#include <variant>

#include "tovix/frontier_builder/tools/graph_edit.hpp"
#include "tovix/graph_compile/domain.hpp"

namespace tovix::frontier_builder {

namespace ng = tovix::node_graph;
using dsp_ir::ModAmount;

namespace {

// GraphInput, or Node(NodeId(7)).
std::string debug_source(const ng::Source& source) {
  // The external input has no node id, so an empty result here is what tells it apart from a node.
  if (const std::optional<ng::NodeId> id = ng::source_node(source))
    return "Node(" + ng::debug_string(*id) + ")";
  return "GraphInput";
}

}  // namespace

// ---- graph_connect ----

std::string_view GraphConnect::description_text() {
  return R"~(Wire a signal. Input: {spec_id, from, to, inlet, amount?}. `from`: "input" (the guitar) or a source node_id. `to`: destination node_id. `inlet`: "audio" or a param name like "cutoff_hz". A PARAM wire is a MOD ROUTE: modulators (lfo/env/curve/adsr) emit a NORMALIZED 0..1 shape, and `amount` (signed −1..1 fraction of the param's range, default 1.0) sets how far it sweeps AROUND the param's own base value — value = clamp(base + amount·span·shape). E.g. lfo→cutoff_hz amount 0.3 wobbles the cutoff up to +30% of its range above the knob. note_hz/gate wires are ABSOLUTE (physical units, no amount). Domains: an `audio` inlet accepts only an AUDIO source (an oscillator/effect output); a PARAM inlet accepts any source, so audio-rate modulation (an oscillator driving "cutoff_hz"/"freq_hz" — FM — with an amount) goes there. Wiring a control-rate source (lfo/phasor/note_hz) into `audio` is REJECTED here with a fix hint — route it to a param, or fold it through an explicit converter op first. BOTH audio and param inlets SUM their sources — wiring a second node ADDS it (not replaces). Wiring a node's output back to an upstream audio inlet closes a FEEDBACK loop (one loop supported). To replace a wire, graph_disconnect the inlet first. See list_node_ops for each op's emitted domain + inlet acceptance. `to` may also be a RACK id with `inlet` set to one of its published ports (graph_publish_port) — the wire then drives every inner target of that port.)~";
}

// Every check that can refuse comes before the calls that add a wire, so a refused request adds
// nothing. Keep new checks above those calls.
EditResult<NoOutput> GraphConnect::edit(ng::NodeGraph& graph, ConnectInput&& input) {
  const ng::NodeId to = input.to;
  // Null means the audio inlet. This one pointer decides both the rack rules and which kind of
  // wire is made at the end, so leave `input.inlet` in place while it is in use.
  const dsp_ir::ArgName* param = ng::inlet_param(input.inlet);
  // Destination: a top-level node (its inlet is not checked here) or a rack's published port.
  const std::optional<ng::GraphItem> item = graph.item(to);
  if (!item) return refuse(node_missing_text(to));
  // The item refers to the rack inside the graph instead of copying it, so it is used only here,
  // before the graph changes. For a plain node the pointer is null and the block is skipped.
  if (const auto* rack = std::get_if<std::reference_wrapper<const ng::Rack>>(&*item)) {
    if (param == nullptr)
      return refuse("can't hand-wire audio into rack " + ng::to_string(to) +
                    " — a rack's audio inlet is managed by graph_create_rack / graph_move_* "
                    "boundary reslicing");
    // On a rack, the param name is read as a port name. Inner params cannot be reached directly by
    // a wire from outside.
    if (rack->get().port(param->view()) == nullptr)
      return refuse("rack " + ng::to_string(to) + " publishes no port " +
                    quote_name(param->view()) +
                    " — graph_publish_port it first (graph_inspect lists a rack's ports)");
  }
  // The guitar input has no node to look up, so it passes. Testing this before the edge check
  // gives a missing source its own clear message.
  if (const std::optional<ng::NodeId> from = ng::source_node(input.from);
      from && !graph.has_item(*from))
    return refuse("source node " + ng::to_string(*from) + " doesn't exist");
  // The wire is judged before it exists, so a control-rate source aimed at `audio` is turned away
  // without having to be removed again.
  if (auto wrong = graph_compile::check_proposed_edge(graph, input.from, to, input.inlet))
    return refuse(wrong->message());

  if (param == nullptr) {
    // An amount on an audio wire is refused and not silently dropped, so the caller learns that it
    // would have had no effect.
    if (input.amount)
      return refuse(
          "`amount` only applies to a param inlet (a mod route) — an audio wire carries the signal "
          "itself");
    graph.connect(input.from, to, input.inlet);
    return NoOutput{};
  }
  // No amount given: an existing route keeps its depth (bound or fixed), a new one gets 1.0.
  const ModAmount amount =
      input.amount ? ModAmount::fixed(*input.amount)
                   : graph.route_amount(input.from, to, param->view()).value_or(ng::unit_amount());
  graph.connect_route(input.from, to, param->view(), amount);
  return NoOutput{};
}

// ---- set_mod_amount ----

std::string_view SetModAmount::description_text() {
  return "Set the AMOUNT of an existing mod route (source → target.param) — how far the modulator "
         "sweeps the "
         "param, as a signed fraction (−1..1) of the param's range around its base value. Errors "
         "if no such wire "
         "exists (graph_connect it first).";
}

EditResult<NoOutput> SetModAmount::edit(ng::NodeGraph& graph, SetModAmountInput&& input) {
  // A missing node is not checked separately. It has no route either, so it ends in the same
  // message.
  if (!graph.set_route_amount(input.from, input.to, input.param, ModAmount::fixed(input.amount)))
    return refuse("no route " + debug_source(input.from) + " → " + ng::to_string(input.to) + "." +
                  input.param + " — graph_connect it first");
  return NoOutput{};
}

// ---- graph_disconnect ----

std::string_view GraphDisconnect::description_text() {
  return R"~(Remove the wire(s) feeding a node's inlet. Input: {spec_id, to, inlet} where inlet is "audio" or a param name.)~";
}

EditResult<NoOutput> GraphDisconnect::edit(ng::NodeGraph& graph, DisconnectInput&& input) {
  // This has no refusal path, so the reply does not say whether a wire was actually removed.
  graph.disconnect(input.to, input.inlet);
  return NoOutput{};
}

}  // namespace tovix::frontier_builder
