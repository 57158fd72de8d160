// JSON declarations of the graph tools' input and output records.
#include "tovix/frontier_builder/tools/graph_records.hpp"

#include "tovix/frontier_builder/tools/graph_frame.hpp"

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below
namespace ng = tovix::node_graph;

namespace {

// `target`: "voice" when absent; its schema is GraphTarget's with the field's description.
template <class T>
auto target_field(GraphTarget T::*member, std::string_view doc) {
  // The default applies when reading, but is kept out of the published schema. The text passed as
  // `doc` is therefore the place where a caller learns which graph is edited when `target` is left
  // out.
  return field("target", member)
      .or_default(GraphTarget::Voice)
      .no_schema_default()
      .doc(std::string(doc));
}

// Ties the custom reader for one id to the schema that advertises it. The two have to change
// together, or callers would be told to send a form the reader does not take. The field itself is
// returned, so a caller can chain more settings, as PortTargetInput does with its description.
template <class T>
auto node_id_field(std::string key, ng::NodeId T::*member) {
  return field(std::move(key), member).read_with(de_node_id).schema(node_id_schema());
}

// The key is fixed as "nodes", so the records that use this helper share one spelling for an id
// list. The reader and the schema again form a pair.
template <class T>
auto node_ids_field(std::vector<ng::NodeId> T::*member, std::string doc) {
  return field("nodes", member)
      .read_with(de_node_id_vec)
      .schema(node_id_vec_schema())
      .doc(std::move(doc));
}

// The inlet is one value on the wire, either "audio" or a param name, and the reader turns it into
// the typed form. Tools that accept only params use a plain field instead, as SetModAmountInput
// does.
template <class T>
auto inlet_field(ng::Inlet T::*member, std::string doc) {
  return field("inlet", member).read_with(de_inlet).schema(inlet_schema()).doc(std::move(doc));
}

// The key is fixed as "from". The value is either "input" or a node id, so it needs its own reader
// and schema rather than those for a plain node id.
template <class T>
auto source_field(ng::Source T::*member, std::string doc) {
  return field("from", member).read_with(de_source).schema(source_schema()).doc(std::move(doc));
}

}  // namespace

// Unknown keys are refused, which matters most for `target`. If a misspelt `target` were ignored,
// the default would apply and the edit would land on the voice graph instead of the master graph,
// with no sign of the mistake. The other input records keep this rule too.
const Descriptor<NodeIdInput>& Describe<NodeIdInput>::get() {
  static const auto d = Record<NodeIdInput>("NodeIdInput",
                                            {
                                                field("spec_id", &NodeIdInput::spec_id),
                                                node_id_field("node_id", &NodeIdInput::node_id),
                                                target_field(&NodeIdInput::target, TARGET_EDIT_DOC),
                                            })
                            .deny_unknown()
                            .doc("`graph_remove_node` / `graph_set_output`: a single target node.");
  return d;
}

// `enabled` carries the wanted state itself, so repeating a call with the same value asks for the
// same state and does not toggle it back. `node_id` may also name a rack, since both kinds are
// addressed by the same id type.
const Descriptor<SetEnabledInput>& Describe<SetEnabledInput>::get() {
  static const auto d =
      Record<SetEnabledInput>("SetEnabledInput",
                              {
                                  field("spec_id", &SetEnabledInput::spec_id),
                                  node_id_field("node_id", &SetEnabledInput::node_id),
                                  field("enabled", &SetEnabledInput::enabled),
                                  target_field(&SetEnabledInput::target, TARGET_LIVES_DOC),
                              })
          .deny_unknown()
          .doc("`graph_set_enabled`: flip a node's (or rack's) bypass switch.");
  return d;
}

// The legal names in `params` depend on the chosen op, so the schema admits any key, and null as
// well as an object. Sorting numbers from structural values is left to the reader and the code
// behind it, so the schema alone will not catch a wrong param name.
const Descriptor<AddNodeInput>& Describe<AddNodeInput>::get() {
  // `rack_id` accepts null, and its schema is the node id schema widened to match. `target` has
  // its own text instead of a shared constant, because this tool can create the master graph, so
  // edits to the shared target texts do not reach it.
  static const auto d =
      Record<AddNodeInput>(
          "AddNodeInput",
          {
              field("spec_id", &AddNodeInput::spec_id),
              field("op", &AddNodeInput::op).doc("The leaf op tag (see `list_node_ops`)."),
              field("params", &AddNodeInput::params)
                  .read_with(de_lenient_params)
                  .schema(Json{{"type", Json::array({"object", "null"})},
                               {"additionalProperties", true}})
                  .doc("Baked params: numbers are scalar params; non-numbers (curve `points`, "
                       "spectral `mode`, …) are "
                       "structural params."),
              field("rack_id", &AddNodeInput::rack_id)
                  .read_with(de_opt_rack_id)
                  .schema(nullable(node_id_schema()))
                  .doc("Optional rack id (see `graph_create_rack` / `graph_inspect`): when set, "
                       "the node is inserted "
                       "into THAT rack's body instead of at the top level. Its id is drawn from "
                       "the tree-unique "
                       "allocator, so it can't collide with a parent leaf."),
              target_field(&AddNodeInput::target,
                           "Which graph to edit: `\"voice\"` (default) or `\"master\"` (the "
                           "synth's shared post-voice "
                           "FX section — global reverb/delay/chorus that run ONCE, not per voice). "
                           "`\"master\"` is "
                           "synth-only and created on first use."),
          })
          .deny_unknown()
          .doc("`graph_add_node`: place a leaf op with its baked numeric params.");
  return d;
}

// The id returned here is the handle for later calls, where it is passed as `node_id`, `to` or
// `from`. As an output record it needs no rule about unknown keys.
const Descriptor<AddNodeOutput>& Describe<AddNodeOutput>::get() {
  static const auto d =
      Record<AddNodeOutput>("AddNodeOutput", {field("node_id", &AddNodeOutput::node_id)});
  return d;
}

// The record declares no range for `value`. A number outside the param's range passes this stage,
// and graph_validate lists such values among its warnings, which do not block.
const Descriptor<SetParamInput>& Describe<SetParamInput>::get() {
  static const auto d =
      Record<SetParamInput>("SetParamInput",
                            {
                                field("spec_id", &SetParamInput::spec_id),
                                node_id_field("node_id", &SetParamInput::node_id),
                                field("arg", &SetParamInput::arg),
                                field("value", &SetParamInput::value),
                                target_field(&SetParamInput::target, TARGET_LIVES_DOC),
                            })
          .deny_unknown()
          .doc("`graph_set_param`: bake a numeric param on a node.");
  return d;
}

// Only the new op travels with the node id. The input has no params and no wires, so a caller who
// also wants other settings has to make further calls, such as graph_set_param.
const Descriptor<SwapOpInput>& Describe<SwapOpInput>::get() {
  static const auto d =
      Record<SwapOpInput>("SwapOpInput",
                          {
                              field("spec_id", &SwapOpInput::spec_id),
                              node_id_field("node_id", &SwapOpInput::node_id),
                              field("op", &SwapOpInput::op),
                              target_field(&SwapOpInput::target, TARGET_LIVES_DOC),
                          })
          .deny_unknown()
          .doc("`graph_swap_op`: change a source node's op in place.");
  return d;
}

// The empty schema object places no limit on `source`: under JSON Schema it accepts the number 42
// as readily as a wavetable object. The accepted forms are spelled out only in the description, so
// a new kind of source has to be added to that text for callers to find it.
const Descriptor<SetSourceInput>& Describe<SetSourceInput>::get() {
  static const auto d =
      Record<SetSourceInput>(
          "SetSourceInput",
          {
              field("spec_id", &SetSourceInput::spec_id),
              node_id_field("node_id", &SetSourceInput::node_id),
              field("source", &SetSourceInput::source)
                  .schema(Json::object())
                  .doc("The oscillator source — a tagged object. Analog: "
                       "`{\"analog\":{\"shape\":\"sine|saw|square|pulse|triangle|soft_saw\"}}`. "
                       "Wavetable: "
                       "`{\"wavetable\":{\"table\":\"<name>\"}}` (or "
                       "`\"formula\":\"f(phase,pos)\"` / "
                       "`\"recipe\":{...}`, or `\"default\"` for a plain sine). Uploaded table: "
                       "`{\"loaded\":{\"sample\":{...}}}`."),
              target_field(&SetSourceInput::target, TARGET_LIVES_DOC),
          })
          .deny_unknown()
          .doc("`graph_set_source`: set an oscillator node's unified source.");
  return d;
}

// `amount` has no declared default, because GraphConnect::edit has to tell an absent amount from
// an explicit 1.0. As an example of the formula, take a range of 0 to 10000 and a base of 1000:
// amount 0.3 gives 2500 at shape 0.5 and 4000 at shape 1, while amount −0.3 at shape 1 gives
// −2000, which is clamped to 0.
const Descriptor<ConnectInput>& Describe<ConnectInput>::get() {
  static const auto d =
      Record<ConnectInput>(
          "ConnectInput",
          {
              field("spec_id", &ConnectInput::spec_id),
              source_field(&ConnectInput::from, "`\"input\"` (the guitar) or a source node_id."),
              node_id_field("to", &ConnectInput::to),
              inlet_field(&ConnectInput::inlet,
                          "`\"audio\"` or a param name like `\"cutoff_hz\"`."),
              field("amount", &ConnectInput::amount)
                  .doc("MOD-ROUTE amount, for a Control/Audio source into a PARAM inlet: a signed "
                       "fraction (−1..1) "
                       "of the target param's catalog range. The target's own value is the BASE "
                       "the route rides on: "
                       "value = clamp(base + amount·span·shape). Omitted = 1.0 (full upward "
                       "sweep). Ignored on "
                       "absolute wires (note_hz / gate — they carry physical units) and invalid on "
                       "an `audio` "
                       "inlet."),
              target_field(&ConnectInput::target, TARGET_EDIT_DOC),
          })
          .deny_unknown()
          .doc("`graph_connect`: wire a source into a destination node's inlet.");
  return d;
}

// There is no `from`, so a wire cannot be singled out. If two nodes feed one inlet and only one
// should go, the caller disconnects the inlet and then connects the other node again.
const Descriptor<DisconnectInput>& Describe<DisconnectInput>::get() {
  static const auto d =
      Record<DisconnectInput>(
          "DisconnectInput",
          {
              field("spec_id", &DisconnectInput::spec_id),
              node_id_field("to", &DisconnectInput::to),
              inlet_field(&DisconnectInput::inlet, "`\"audio\"` or a param name."),
              target_field(&DisconnectInput::target, TARGET_EDIT_DOC),
          })
          .deny_unknown()
          .doc("`graph_disconnect`: drop the wire(s) feeding a node's inlet.");
  return d;
}

// A route is identified by `from`, `to` and `param` together, since several sources can feed the
// same param. The key is `param` and not `inlet` because an audio wire has no depth. The amount
// must be given here, unlike in ConnectInput, as there is nothing else for the call to change.
const Descriptor<SetModAmountInput>& Describe<SetModAmountInput>::get() {
  static const auto d =
      Record<SetModAmountInput>(
          "SetModAmountInput",
          {
              field("spec_id", &SetModAmountInput::spec_id),
              source_field(&SetModAmountInput::from, "`\"input\"` or the route's source node_id."),
              node_id_field("to", &SetModAmountInput::to),
              field("param", &SetModAmountInput::param)
                  .doc("The modulated param on `to` (e.g. `\"cutoff_hz\"`)."),
              field("amount", &SetModAmountInput::amount)
                  .doc("Signed fraction (−1..1) of the target param's catalog range."),
              target_field(&SetModAmountInput::target, TARGET_EDIT_DOC),
          })
          .deny_unknown()
          .doc("`set_mod_amount`: retune an existing route's depth without rewiring.");
  return d;
}

// The ids in `nodes` have to be siblings, meaning they sit at the same level of the graph. The
// caller does not choose the new rack's id, but receives it in the result.
const Descriptor<CreateRackInput>& Describe<CreateRackInput>::get() {
  static const auto d =
      Record<CreateRackInput>(
          "CreateRackInput",
          {
              field("spec_id", &CreateRackInput::spec_id),
              field("name", &CreateRackInput::name).doc("Optional display name for the rack."),
              node_ids_field(&CreateRackInput::nodes,
                             "The sibling leaf node ids to pull into the rack body."),
              target_field(&CreateRackInput::target, TARGET_EDIT_DOC),
          })
          .deny_unknown()
          .doc("`graph_create_rack`: wrap sibling leaves into a new rack.");
  return d;
}

// `rack_id` is what the later rack calls take, and graph_connect also accepts it as `to` once a
// port is published.
const Descriptor<CreateRackOutput>& Describe<CreateRackOutput>::get() {
  static const auto d = Record<CreateRackOutput>(
      "CreateRackOutput",
      {field("rack_id", &CreateRackOutput::rack_id), field("moved", &CreateRackOutput::moved)});
  return d;
}

// Two tools with opposite directions share this record, so the direction comes from the tool
// called and not from the input. The same `nodes` list must hold siblings of the rack in one case
// and leaves of its body in the other. `rack_id` goes through the node id reader because racks and
// nodes use one id type.
const Descriptor<RackMembersInput>& Describe<RackMembersInput>::get() {
  static const auto d =
      Record<RackMembersInput>("RackMembersInput",
                               {
                                   field("spec_id", &RackMembersInput::spec_id),
                                   node_id_field("rack_id", &RackMembersInput::rack_id),
                                   node_ids_field(&RackMembersInput::nodes,
                                                  "The node ids to move across the rack boundary "
                                                  "(siblings for move_into; body leaves "
                                                  "for move_out_of)."),
                                   target_field(&RackMembersInput::target, TARGET_EDIT_DOC),
                               })
          .deny_unknown()
          .doc("`graph_move_into_rack` / `graph_move_out_of_rack`: reslice a rack's members.");
  return d;
}

// No member list is taken, as the rack is dissolved as a whole. To release only some members,
// graph_move_out_of_rack is the tool to use.
const Descriptor<UnwrapRackInput>& Describe<UnwrapRackInput>::get() {
  static const auto d =
      Record<UnwrapRackInput>("UnwrapRackInput",
                              {
                                  field("spec_id", &UnwrapRackInput::spec_id),
                                  node_id_field("rack_id", &UnwrapRackInput::rack_id),
                                  target_field(&UnwrapRackInput::target, TARGET_EDIT_DOC),
                              })
          .deny_unknown()
          .doc("`graph_unwrap_rack`: dissolve a rack back into its parent.");
  return d;
}

// This record appears only nested in the `targets` of PublishPortInput, so it has no `spec_id` or
// `target` of its own and relies on the outer record for both. It refuses unknown keys separately,
// so a stray key inside one entry is caught as well.
const Descriptor<PortTargetInput>& Describe<PortTargetInput>::get() {
  static const auto d =
      Record<PortTargetInput>(
          "PortTargetInput",
          {
              node_id_field("node", &PortTargetInput::node)
                  .doc("A body leaf node id inside the rack."),
              field("arg", &PortTargetInput::arg)
                  .doc("The param arg on that node the port drives (e.g. `\"cutoff_hz\"`)."),
          })
          .deny_unknown()
          .doc("One published-port target off the wire: `arg` on body leaf `node`.");
  return d;
}

// `targets` is a list because one port can drive several params. Publishing "tone" with the
// targets (3, "cutoff_hz") and (5, "mix") lets a single wire into the rack's "tone" inlet move
// both. `label` is only for display, and wires address the port by `port`.
const Descriptor<PublishPortInput>& Describe<PublishPortInput>::get() {
  static const auto d =
      Record<PublishPortInput>(
          "PublishPortInput",
          {
              field("spec_id", &PublishPortInput::spec_id),
              node_id_field("rack_id", &PublishPortInput::rack_id),
              field("port", &PublishPortInput::port)
                  .doc("The outer control name the port is addressed by (`graph_connect` a source "
                       "into the rack's "
                       "`<port>` inlet to drive every target)."),
              field("label", &PublishPortInput::label).doc("Optional human label for the port."),
              field("targets", &PublishPortInput::targets)
                  .doc("The inner `(node, arg)` sites this port drives (≥1)."),
              target_field(&PublishPortInput::target, TARGET_EDIT_DOC),
          })
          .deny_unknown()
          .doc("`graph_publish_port`: expose an inner control on a rack.");
  return d;
}

// The name alone identifies the port within its rack, so neither the label nor the targets are
// repeated here. It must be the name given when the port was published.
const Descriptor<UnpublishPortInput>& Describe<UnpublishPortInput>::get() {
  static const auto d =
      Record<UnpublishPortInput>(
          "UnpublishPortInput",
          {
              field("spec_id", &UnpublishPortInput::spec_id),
              node_id_field("rack_id", &UnpublishPortInput::rack_id),
              field("port", &UnpublishPortInput::port).doc("The published port name to remove."),
              target_field(&UnpublishPortInput::target, TARGET_EDIT_DOC),
          })
          .deny_unknown()
          .doc("`graph_unpublish_port`: drop a published port by name.");
  return d;
}

}  // namespace tovix::json
