// list_dsp_ops and describe_dsp_op.
#include "tovix/frontier_builder/tools/discovery.hpp"

namespace tovix::frontier_builder {

namespace {

constexpr std::string_view LIST_NAME = "list_dsp_ops";
constexpr std::string_view DESCRIBE_NAME = "describe_dsp_op";

}  // namespace

// Turns a catalog argument into an entry that owns its strings, choosing the shape by the kind of
// range. `name` and `doc` are built once up front and moved in exactly one branch, so none of the
// branches sees an emptied string.
ArgEntry ArgEntry::of(const dsp_ir::LeafArgDef& arg) {
  std::string name(arg.name);
  std::string doc(arg.description);
  if (const auto* f = std::get_if<dsp_ir::FloatRange>(&arg.range)) {
    return ArgEntry{Float{std::move(name), f->min, f->max, std::move(doc)}};
  }
  if (const auto* i = std::get_if<dsp_ir::IntRange>(&arg.range)) {
    return ArgEntry{Int{std::move(name), i->min, i->max, std::move(doc)}};
  }
  // Neither float nor int, so it must be an enum. Using get instead of get_if means that a new
  // range type without a branch here throws std::bad_variant_access and does not yield a wrong
  // entry.
  const auto& e = std::get<dsp_ir::EnumRange>(arg.range);
  // The allowed values are copied one by one into owned strings, in catalog order.
  return ArgEntry{Enum{std::move(name), std::vector<std::string>(e.allowed.begin(), e.allowed.end()), std::move(doc)}};
}

// Builds the entry for both tools, with `doc` as the one difference between them. The listing
// leaves it out to keep a reply covering the whole catalog short, while the detail view includes
// it.
OpEntry OpEntry::of(const dsp_ir::LeafOpDef& op, Doc doc) {
  OpEntry out;
  out.op = std::string(op.name);
  // When skipped, the field keeps its default, and the descriptor's omit_default() then drops it
  // from the JSON instead of sending an empty text.
  if (doc == Doc::With) out.doc = std::string(op.description);
  // Inputs come first, then outputs: an op with two inputs and one output is reported as 2, 1.
  // Swapping them would still compile, so the order needs care.
  out.arity = {op.inputs, op.outputs};
  out.kind = std::string(dsp_ir::name_of(op.kind));
  out.signal = SignalDescription::of(op);
  out.args.reserve(op.args.size());
  // Keeps the order in which the catalog declares the arguments.
  for (const dsp_ir::LeafArgDef& arg : op.args) out.args.push_back(ArgEntry::of(arg));
  return out;
}

// Quotes the requested name so that odd spacing in it is visible, and points to the tool that
// lists the valid ones.
std::string unknown_dsp_op_text(std::string_view name) {
  return "dsp op " + json::debug_quoted(name) + " is not in the catalog. Use list_dsp_ops to see the leaf ops.";
}

ToolDescription ListDspOps::description() const {
  return {std::string(LIST_NAME),
          "Return the dsp leaf-op vocabulary: `ops` (name, arity, kind, arg ranges). These are the nodes you place "
          "with `graph_add_node`; wire them together with `graph_connect` (audio edges) — topology is the graph's "
          "edges, there are no combinator ops. (See also `list_node_ops` for the graph-authoring view.)",
          input_schema_for<NoInput>()};
}

ToolOutcome ListDspOps::execute(const json::Json& arguments) const {
  // The lambda captures nothing: the result depends only on the catalog, not on any state of the
  // tool.
  return execute_typed<NoInput>(LIST_NAME, arguments, NullArguments::AsEmptyObject,
                                [](NoInput) -> std::expected<ListDspOpsOutput, std::string> {
                                  ListDspOpsOutput out;
                                  out.ops.reserve(dsp_ir::LEAF_OPS.size());
                                  // Entries follow the order of the catalog, with no sorting or
                                  // filtering.
                                  for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS)
                                    out.ops.push_back(OpEntry::of(op, OpEntry::Doc::Without));
                                  return out;
                                });
}

ToolDescription DescribeDspOp::description() const {
  return {std::string(DESCRIBE_NAME),
          "Detail one dsp leaf op (sine_hz, lowpass_hz, …): doc, arity, kind, `signal` (emitted domain + "
          "audio-inlet acceptance + idle/dc), and arg ranges. Input: {\"op\": \"<tag>\"}.",
          input_schema_for<DescribeDspOpInput>()};
}

ToolOutcome DescribeDspOp::execute(const json::Json& arguments) const {
  return execute_typed<DescribeDspOpInput>(
      DESCRIBE_NAME, arguments, NullArguments::AsEmptyObject,
      [](DescribeDspOpInput in) -> std::expected<OpEntry, std::string> {
        // A linear search through the catalog, ending at the first match. The comparison is exact,
        // so "Sine_hz" does not find "sine_hz".
        for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS) {
          if (op.name == in.op) return OpEntry::of(op, OpEntry::Doc::With);
        }
        // Reached only after the whole catalog has been tried. The name goes into the message
        // exactly as the caller sent it.
        return std::unexpected(unknown_dsp_op_text(in.op));
      });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

// ArgEntry is a struct around a single variant, and the wrapper describes it as that variant, so
// no `data` level appears in the JSON. The tag sits beside the fields: a float argument reads as
// {"kind": "float", "name": ..., "min": ..., "max": ..., "doc": ...}. A range type added to
// ArgEntry::of needs a case here as well.
const Descriptor<ArgEntry>& Describe<ArgEntry>::get() {
  using V = decltype(ArgEntry::data);
  static const auto d = wrapper(
      "ArgEntry", &ArgEntry::data,
      internally_tagged<V>("ArgEntry", "kind",
                           struct_case("float", field("name", &ArgEntry::Float::name),
                                       field("min", &ArgEntry::Float::min), field("max", &ArgEntry::Float::max),
                                       field("doc", &ArgEntry::Float::doc)),
                           struct_case("int", field("name", &ArgEntry::Int::name), field("min", &ArgEntry::Int::min),
                                       field("max", &ArgEntry::Int::max), field("doc", &ArgEntry::Int::doc)),
                           struct_case("enum", field("name", &ArgEntry::Enum::name),
                                       field("allowed", &ArgEntry::Enum::allowed),
                                       field("doc", &ArgEntry::Enum::doc))));
  return d;
}

// Only `doc` may be absent. The other fields are written even when empty, so an op without
// arguments still has an `args` list.
const Descriptor<OpEntry>& Describe<OpEntry>::get() {
  static const auto d = Record<OpEntry>("OpEntry", {
                                                       field("op", &OpEntry::op),
                                                       field("doc", &OpEntry::doc).omit_default(),
                                                       field("arity", &OpEntry::arity),
                                                       field("kind", &OpEntry::kind),
                                                       field("signal", &OpEntry::signal),
                                                       field("args", &OpEntry::args),
                                                   });
  return d;
}

const Descriptor<ListDspOpsOutput>& Describe<ListDspOpsOutput>::get() {
  static const auto d = Record<ListDspOpsOutput>("ListDspOpsOutput", {field("ops", &ListDspOpsOutput::ops)});
  return d;
}

// Unknown members are denied, so a misspelt key next to `op` is reported and not silently dropped.
const Descriptor<DescribeDspOpInput>& Describe<DescribeDspOpInput>::get() {
  static const auto d =
      Record<DescribeDspOpInput>("DescribeDspOpInput",
                                 {field("op", &DescribeDspOpInput::op).doc("A leaf op tag (sine_hz, lowpass_hz, …).")})
          .deny_unknown()
          .doc("Input for `describe_dsp_op`: the leaf op tag to detail.");
  return d;
}

}  // namespace tovix::json
