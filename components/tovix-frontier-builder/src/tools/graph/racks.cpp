// The rack tools: create, move members in and out, unwrap, publish and unpublish ports.
#include <algorithm>

#include "tovix/frontier_builder/tools/graph_edit.hpp"

namespace tovix::frontier_builder {

namespace ng = tovix::node_graph;

namespace {

// Turns a graph error into the soft failure that the edits in this file return. As a bare
// std::unexpected it fits an edit with an output record as well as one without.
std::unexpected<SoftFail> refused(const ng::RackEditError& error) {
  return refuse(error.message());
}

}  // namespace

// ---- graph_create_rack ----

std::string_view GraphCreateRack::description_text() {
  return "Group sibling leaf nodes into a RACK — a named sub-graph with a stable id and a curated "
         "control surface. "
         "Input: {spec_id, name?, nodes:[id...]}. Returns {rack_id, moved:[id...], diagnostics, "
         "warnings}. "
         "Leaf-to-leaf wires among the members move inside; a single external audio feed becomes "
         "the rack's audio "
         "inlet and a single member feeding outside becomes its output — so wrapping a chain is a "
         "pure "
         "reorganization (the compiled audio path is unchanged; racks flatten away before "
         "compile). Rejects "
         "(soft-fail, graph unchanged) an ambiguous audio boundary (>1 external feed or >1 "
         "egress), a param wire "
         "crossing OUT of the selection (an inner node driving an outer param) — publish a port "
         "first, a MODULATOR "
         "member (lfo/envelope/curve): modulators live in the modulators section, never inside a "
         "rack, or a SOURCE "
         "member (oscillator/sampler/noise): sources are the head of the chain and keep their full "
         "UI as their own "
         "module — leave them out. A modulator that drives a param of the RACKED selection is "
         "handled "
         "automatically: its crossing wire auto-publishes a port and rewires to the rack's port "
         "inlet (audio "
         "unchanged). Racks are for USER LEGIBILITY: prefer SEVERAL small semantic racks (Source / "
         "Voicing / "
         "Dynamics — one function per box) over one 'god rack' that swallows the whole voice, and "
         "name each. Use "
         "for a reusable multi-stage effect; then graph_publish_port to expose its knobs.";
}

// The grouping and its checks are done by the graph; this edit passes the request in and builds
// the reply. The name is moved because it isn't needed again, but the node list is passed without
// a move since the reply is made from it.
EditResult<CreateRackOutput> GraphCreateRack::edit(ng::NodeGraph& graph, CreateRackInput&& input) {
  auto rack = graph.create_rack(std::move(input.name), input.nodes);
  if (!rack) return refused(rack.error());
  CreateRackOutput out{rack->value, {}};
  out.moved.reserve(input.nodes.size());
  // The reply repeats the requested ids in the order they were given, not a list read back from
  // the new rack. That holds because this point is reached only after create_rack has accepted the
  // request.
  for (const ng::NodeId id : input.nodes) out.moved.push_back(id.value);
  return out;
}

// ---- graph_move_into_rack ----

std::string_view GraphMoveIntoRack::description_text() {
  return "Move sibling leaf nodes INTO an existing rack's body. Input: {spec_id, rack_id, "
         "nodes:[id...]}. The rack "
         "keeps its id and ports; the audio boundary is re-sliced around the enlarged member set "
         "(member binds ride "
         "along). Soft-fails on an unknown rack, a member that isn't a sibling leaf, a MODULATOR "
         "member "
         "(lfo/envelope/curve) or SOURCE member (oscillator/sampler/noise) — neither can be "
         "racked, or an "
         "ambiguous/crossing boundary — the graph is left unchanged.";
}

// The graph checks the members and moves them in one call. The result is kept in the `if` so its
// error can be read for the refusal; success has nothing to report.
EditResult<NoOutput> GraphMoveIntoRack::edit(ng::NodeGraph& graph, RackMembersInput&& input) {
  if (auto moved = graph.move_into_rack(input.rack_id, input.nodes); !moved)
    return refused(moved.error());
  return NoOutput{};
}

// ---- graph_move_out_of_rack ----

std::string_view GraphMoveOutOfRack::description_text() {
  return "Move body leaf nodes OUT of a rack, back to the parent level. Input: {spec_id, rack_id, "
         "nodes:[id...]}. A "
         "published port whose target left the body is dropped and its default baked onto that "
         "target. Soft-fails "
         "on an unknown rack, a node that isn't a leaf inside the body, or an ambiguous boundary — "
         "the graph is "
         "left unchanged.";
}

// Takes the same input record as the move into a rack, with `nodes` now naming members of the
// rack's body.
EditResult<NoOutput> GraphMoveOutOfRack::edit(ng::NodeGraph& graph, RackMembersInput&& input) {
  if (auto moved = graph.move_out_of_rack(input.rack_id, input.nodes); !moved)
    return refused(moved.error());
  return NoOutput{};
}

// ---- graph_unwrap_rack ----

std::string_view GraphUnwrapRack::description_text() {
  return "Dissolve a rack: splice its body back into the parent (audio-preserving). Input: "
         "{spec_id, rack_id}. Each "
         "wired port expands its outer wire onto its inner targets and each unwired port bakes its "
         "default onto "
         "them — exactly what compile's flatten does — so the sound is unchanged. Soft-fails on an "
         "unknown rack.";
}

// Needs the rack id alone. The splicing is left to the graph, and a failure there comes back as
// its message.
EditResult<NoOutput> GraphUnwrapRack::edit(ng::NodeGraph& graph, UnwrapRackInput&& input) {
  if (auto unwrapped = graph.unwrap_rack(input.rack_id); !unwrapped)
    return refused(unwrapped.error());
  return NoOutput{};
}

// ---- graph_unpublish_port ----

std::string_view GraphUnpublishPort::description_text() {
  return "Remove a published port from a rack by name. Input: {spec_id, rack_id, port}. The port's "
         "targets keep "
         "their current baked params (which the default was seeded from), so the tone is "
         "unchanged. Soft-fails on "
         "an unknown rack or an unknown port name.";
}

// The port is found by its published name within the given rack. This edit leaves the host's
// control bindings alone, so a label that publishing put on a macro is not taken back here.
EditResult<NoOutput> GraphUnpublishPort::edit(ng::NodeGraph& graph, UnpublishPortInput&& input) {
  if (auto removed = graph.unpublish_port(input.rack_id, input.port); !removed)
    return refused(removed.error());
  return NoOutput{};
}

// ---- graph_publish_port ----

ToolDescription GraphPublishPort::description() const {
  // The schema comes from the record that execute parses with, so the fields of the two agree. The
  // tool builds its own description because it takes the whole spec in its edit, not just a graph
  // as the other rack tools do.
  return {std::string(NAME),
          "Publish an outer CONTROL on a rack that drives one or more inner params. Input: "
          "{spec_id, rack_id, port, "
          "label?, targets:[{node, arg}]}. `port` is the outer name; graph_connect a source "
          "(LFO/knob) into the "
          "rack's `<port>` param inlet to drive EVERY target at once (the wire fans out at "
          "flatten). A `label` also "
          "RENAMES any host macro already bound to a target, so the faceplate knob shows the "
          "port's name instead of "
          "the raw arg label. With no outer wire, the port bakes its default (seeded from the "
          "first target's "
          "current baked value) onto its targets. Soft-fails (graph unchanged) on an unknown rack, "
          "an empty "
          "`targets`, a duplicate port name, or a target that doesn't resolve to a body leaf with "
          "that arg.",
          input_schema_for<PublishPortInput>()};
}

// Goes through edit_spec_typed with the whole spec, because publishing with a label also changes
// the control bindings, which lie outside the graph.
ToolOutcome GraphPublishPort::execute(const json::Json& arguments) const {
  auto input = parse_input<PublishPortInput>(arguments, NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  // The lambda holds the parsed input by reference, so the edit has to run before this function
  // returns.
  return edit_spec_typed(store_, input->spec_id, [&in = *input](spec::TovixSpec& working) {
    return GraphPublishPort::edit(working, in);
  });
}

// Publishes on a copy of the graph, then renames the matching bindings, then writes the copy back.
// Each refusal comes before the first change to `spec`, so a failed call leaves both graph and
// bindings as they were. Keep any new check that can fail above the renaming.
EditResult<NoOutput> GraphPublishPort::edit(spec::TovixSpec& spec, const PublishPortInput& input) {
  auto idx = resolve_graph_idx(spec, input.target);
  if (!idx) return std::unexpected(SoftFail{std::move(idx.error())});
  // A reference into the node list, used until the end of the function. Adding or removing nodes
  // in between could leave it dangling.
  spec::NodeSpec& holder = spec.graph.nodes[*idx];
  // Takes a copy to work on; a holder without a graph starts from an empty one.
  ng::NodeGraph graph = holder.dsp ? *holder.dsp : ng::NodeGraph{};

  std::vector<ng::PortTarget> targets;
  targets.reserve(input.targets.size());
  for (const PortTargetInput& t : input.targets)
    targets.push_back(ng::PortTarget{t.node, dsp_ir::ArgName(t.arg)});
  // Has to succeed before any label is changed, or a refused port would still have renamed macros.
  if (auto published =
          graph.publish_port(input.rack_id, ng::PortName(input.port), input.label, targets);
      !published)
    return refused(published.error());

  // Without a label the port is still published, and the existing macros keep their names.
  if (input.label) {
    // The wires bound on the targets' arguments name the host macros that already drive them.
    std::vector<wire::SlotWire> wires;
    // The pointer leads into the local copy, so it must not be used once that copy is moved back
    // into the holder.
    const ng::Rack* rack = graph.rack(input.rack_id);
    for (const ng::PortTarget& t : targets) {
      // Targets are ids inside the rack, so they are looked up in its body and not at the top
      // level of the graph.
      const ng::Node* node = rack != nullptr ? rack->body.node(t.node) : nullptr;
      if (node == nullptr) continue;
      // An argument with no binding adds nothing to the list. If no target is bound, the list
      // stays empty and the loop below renames nothing.
      if (const std::optional<wire::SlotWire> bound = node->bind(t.arg.view()))
        wires.push_back(*bound);
    }
    // Goes through all bindings and doesn't stop at the first match, so when two macros drive
    // targets of this port, both get the same label.
    for (spec::ControlBinding& binding : spec.controls.bindings) {
      const bool drives_a_target = std::any_of(
          binding.targets.begin(), binding.targets.end(), [&](const spec::ParamTarget& p) {
            // The node id must match as well as the wire, so an equal wire on another node of the
            // spec doesn't cause a renaming.
            return p.node_id == holder.id &&
                   std::find(wires.begin(), wires.end(), p.param) != wires.end();
          });
      // One matching target is enough. A macro that also drives parameters outside this port is
      // renamed too, since the label belongs to the binding as a whole.
      if (drives_a_target) binding.label = *input.label;
    }
  }
  // The edited copy replaces the holder's graph as the last step, and is moved because nothing
  // reads it afterwards.
  holder.dsp = std::move(graph);
  return NoOutput{};
}

}  // namespace tovix::frontier_builder
