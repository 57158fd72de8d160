// The node tools: remove, bypass, output, add, set a param, swap an op, set an oscillator source.
#include <charconv>
#include <cmath>
#include <limits>

#include "tovix/frontier_builder/tools/graph_edit.hpp"

namespace tovix::frontier_builder {

namespace ng = tovix::node_graph;
using dsp_ir::StructParam;

namespace {

// ---- Numeric text ----

// The decimal exponent of the first significant digit of a decimal mantissa (digits with an
// optional point), or none when every digit is zero.
std::optional<long long> leading_exponent(std::string_view mantissa) {
  // Without a point `find` gives npos, and substr(0, npos) takes the whole mantissa as the integer
  // part.
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  const std::size_t first = whole.find_first_not_of('0');
  // The exponent is the number of digits after the first nonzero one: "250" gives 3 - 0 - 1 = 2,
  // and "007.5" gives 3 - 2 - 1 = 0.
  if (first != std::string_view::npos) return static_cast<long long>(whole.size() - first) - 1;
  const std::size_t first_fraction = fraction.find_first_not_of('0');
  if (first_fraction == std::string_view::npos) return std::nullopt;
  // Reached when the integer part is empty or all zeros. "0.004" has its first nonzero digit at
  // index 2 of the fraction, giving -2 - 1 = -3.
  return -static_cast<long long>(first_fraction) - 1;
}

// The value of a text that is entirely a decimal floating-point number: an optional sign, digits
// with an optional point and fraction (not both sides empty), an optional exponent; no blanks.
// A value beyond the double range is none: a number too large to hold is not a number here.
std::optional<double> decimal_text_value(std::string_view text) {
  // The text is checked by hand before std::from_chars sees it, since from_chars would also take
  // "inf" and "nan" and would stop quietly at trailing characters. The sign is split off here
  // because from_chars doesn't accept a leading plus; it is put back at the end.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  // Counts digits on both sides of the point together, so ".5" and "5." pass while ".", "-" and
  // the empty text fail the check below.
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view mantissa = text.substr(mantissa_start, i - mantissa_start);
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    const std::size_t exponent_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The exponent is capped at a thousand million, so a long run of exponent digits can't
      // overflow. The loop still consumes the remaining digits, and the cap is far beyond the
      // double range, so the outcome is unchanged for mantissas of ordinary length.
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
      ++i;
    }
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  // Leftover characters mean the text is not wholly a number: "1.5 ", "0x10" and "1,5" all end
  // here.
  if (i != text.size()) return std::nullopt;

  const std::string_view unsigned_text = text.substr(mantissa_start);
  double value = 0.0;
  // from_chars gives the same out-of-range error for values too large and too small and leaves
  // `value` alone, which is why the size is worked out separately below.
  const auto [end, ec] =
      std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is refused; too small rounds to zero, as the JSON reader reads such numbers.
    const std::optional<long long> lead = leading_exponent(mantissa);
    // An out-of-range value lies far from 1, so the sign of its total exponent tells which way it
    // went. "25e400" gives 1 + 400 = 401 and is refused; "0.001e-400" gives -3 - 400 = -403 and
    // becomes zero.
    if (lead && *lead + exponent > 0) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc{} || end != unsigned_text.data() + unsigned_text.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  // A negative text that rounded to zero comes back as negative zero.
  return negative ? -value : value;
}

// A param value that counts as numeric: a JSON number, or a string of decimal number text; the
// value must be finite.
std::optional<double> numeric_param(const json::Json& value) {
  // None doesn't mean an error here: GraphAddNode::edit takes it as the sign that the entry is a
  // structured argument. That covers objects, arrays, booleans, null, strings that aren't numbers
  // and numbers that aren't finite.
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (value.is_string()) return decimal_text_value(value.get_ref<const std::string&>());
  return std::nullopt;
}

// A value in plain decimal notation, shortest form, no exponent (0.5, 3, 100000000000000000000).
std::string plain_decimal(double value) {
  // The largest doubles have 309 digits before the point and the smallest need over 320 places
  // after it, so 400 characters hold any finite value with its sign.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return json::number_text(value);
  // to_chars writes no terminating zero, so the string is built from the two pointers.
  return std::string(buffer, end);
}

}  // namespace

// ---- graph_remove_node ----

std::string_view GraphRemoveNode::description_text() {
  return "Delete a node and every wire touching it. Input: {spec_id, node_id}.";
}

// Makes no check of the id and has no refusal of its own, unlike the other edits here.
EditResult<NoOutput> GraphRemoveNode::edit(ng::NodeGraph& graph, NodeIdInput&& input) {
  graph.remove_node(input.node_id);
  return NoOutput{};
}

// ---- graph_set_enabled ----

std::string_view GraphSetEnabled::description_text() {
  return "Flip a node's (or rack's) BYPASS switch. Input: {spec_id, node_id, enabled}. `enabled: "
         "false` compiles "
         "the item as SILENCE (a source: oscillator/noise/lfo — a muted modulator leaves its "
         "targets at their base "
         "value) or a PASSTHROUGH (a processor or a whole rack — audio flows through unchanged). "
         "Structure, params, "
         "wires, and binds all survive the toggle, so use it to A/B what a node contributes to the "
         "sound, then flip "
         "it back on. Recompiles.";
}

// One id may name a node or a rack. The graph does the lookup and the change in one call, and
// false is reported as a missing item.
EditResult<NoOutput> GraphSetEnabled::edit(ng::NodeGraph& graph, SetEnabledInput&& input) {
  if (!graph.set_enabled(input.node_id, input.enabled))
    return refuse("no node or rack " + ng::to_string(input.node_id) + " exists");
  return NoOutput{};
}

// ---- graph_set_output ----

std::string_view GraphSetOutput::description_text() {
  return "Mark which node's output is the tovix's output (the final node). Input: {spec_id, "
         "node_id}.";
}

// The output is a plain field that the assignment doesn't check, so the node must be looked up
// first. On refusal the old output stays.
EditResult<NoOutput> GraphSetOutput::edit(ng::NodeGraph& graph, NodeIdInput&& input) {
  if (!graph.has_node(input.node_id)) return refuse(node_missing_text(input.node_id));
  graph.output = input.node_id;
  return NoOutput{};
}

// ---- graph_add_node ----

std::string_view GraphAddNode::description_text() {
  return "Add a leaf op node (see list_node_ops) with its baked numeric params. Input: {spec_id, "
         "op, params?, "
         "rack_id?}. Edits the stable spec_id in place; returns {node_id, diagnostics, warnings}. "
         "The node is "
         "unwired until graph_connect. Pass `rack_id` to place the node INSIDE that rack's body "
         "(from "
         "graph_create_rack) instead of at the top level.";
}

// Works in two phases: all parameters are sorted and checked into local maps, then the node is
// pushed. A refusal over any parameter therefore leaves the graph as it was, with no
// half-configured node.
EditResult<AddNodeOutput> GraphAddNode::edit(ng::NodeGraph& graph, AddNodeInput&& input) {
  const std::optional<dsp_ir::Op> op = dsp_ir::Op::from_name(input.op);
  if (!op) return refuse("unknown op " + quote_name(input.op) + " (see list_node_ops)");

  ng::ArgValues values;
  ng::StructMap structs;
  // The first bad entry ends the call, so with several mistakes the refusal names the one with the
  // lowest key. Without params the node is pushed with both maps empty.
  if (input.params) {
    // An object's entries come in ascending byte order of their keys.
    for (const auto& [key, value] : input.params->items()) {
      // The form of the value, not the key, decides which kind of argument is looked up. The
      // string "440" counts as a number, so it is sought among the numeric args and refused if the
      // key names a struct arg.
      if (const std::optional<double> number = numeric_param(value)) {
        const dsp_ir::LeafArgDef* def = op->arg(key);
        if (def == nullptr)
          return refuse("op " + quote_name(input.op) + " has no arg " + quote_name(key) +
                        " (see list_node_ops)");
        values.insert_or_assign(ng::Arg(*def), *number);
        continue;
      }
      // Whatever isn't numeric must match a struct arg. Its definition is also what from_json uses
      // to read the value, so the lookup has to come first.
      const dsp_ir::StructArgDef* def = op->struct_arg(key);
      if (def == nullptr)
        return refuse("op " + quote_name(input.op) + " has no struct arg " + quote_name(key) +
                      " (see list_node_ops)");
      auto param = StructParam::from_json(*def, json::View(value));
      if (!param) return refuse("struct arg " + quote_name(key) + ": " + param.error().text());
      structs.insert_or_assign(ng::StructArg(*def), std::move(*param));
    }
  }

  // `structs` is moved here or in the rack branch below. This return keeps the two apart, so the
  // map is not used after being moved.
  if (!input.rack_id) return AddNodeOutput{graph.push_node(*op, values, std::move(structs)).value};
  // No id means that the rack was not found at this level, and the new node was not placed.
  const std::optional<ng::NodeId> id =
      graph.push_node_into_rack(*input.rack_id, *op, values, std::move(structs));
  if (!id)
    return refuse("no rack " + ng::to_string(*input.rack_id) +
                  " at this level (see graph_inspect racks)");
  return AddNodeOutput{id->value};
}

// ---- graph_set_param ----

std::string_view GraphSetParam::description_text() {
  return "Set a numeric param on a node. Input: {spec_id, node_id, arg, value}. On a plain arg "
         "this bakes the "
         "value; on a host-bound arg (every arg is auto-bound under automate-all) it sets the "
         "base/rest value the "
         "knob seeds from, keeping the automation lane — so authoring a value always drives audio, "
         "no "
         "unbind/rebind needed.";
}

// The id may be a leaf node or a rack. The name is checked against the leaf's args or the rack's
// published ports before anything is set, so each kind of mistake gets its own message. A false
// from set_param after that means the value itself could not be set.
EditResult<NoOutput> GraphSetParam::edit(ng::NodeGraph& graph, SetParamInput&& input) {
  const ng::NodeId id = input.node_id;
  if (const ng::Node* node = graph.leaf(id)) {
    if (node->op.arg(input.arg) == nullptr)
      return refuse("node " + ng::to_string(id) + " (" + std::string(node->op.name()) +
                    ") has no arg " + quote_name(input.arg));
  } else if (const ng::Rack* rack = graph.rack(id)) {
    if (rack->port(input.arg) == nullptr)
      return refuse("rack " + ng::to_string(id) + " has no published port " +
                    quote_name(input.arg));
  } else {
    return refuse(node_missing_text(id));
  }
  // The value is printed without an exponent, so 0.00001 appears that way in the refusal and not
  // as 1e-05.
  if (!graph.set_param(id, input.arg, input.value))
    return refuse("couldn't set node " + ng::to_string(id) + " arg " + quote_name(input.arg) +
                  " to " + plain_decimal(input.value));
  return NoOutput{};
}

// ---- graph_swap_op ----

std::string_view GraphSwapOp::description_text() {
  return "Change a SOURCE node's op in place to an interchangeable variant (e.g. a filter type: "
         "lowpass_hz↔highpass_hz↔bandpass_hz), preserving all wiring and params. Input: {spec_id, "
         "node_id, op}. "
         "Use `list_tunable_args`'s `swappable` list to see which nodes are swappable and the "
         "allowed `op` values. "
         "NOTE: an oscillator's sound is NOT an op swap — it's one op whose source you set with "
         "`graph_set_source`. This is a discrete 'setting' edit — it recompiles, it doesn't "
         "automate.";
}

// The graph decides whether the swap is allowed, and its own error message is passed on unchanged.
EditResult<NoOutput> GraphSwapOp::edit(ng::NodeGraph& graph, SwapOpInput&& input) {
  if (auto swapped = graph.swap_op(input.node_id, input.op); !swapped)
    return refuse(swapped.error().message());
  return NoOutput{};
}

// ---- graph_set_source ----

std::string_view GraphSetSource::description_text() {
  return R"~(Set an `oscillator` node's SOURCE — the sound it makes. Input: {spec_id, node_id, source}. `source` is a tagged object: {"analog":{"shape":"sine|saw|square|pulse|triangle|soft_saw"}} for a stock analog shape, {"wavetable":{"table":"<name from list_wavetables>"}} for a factory table (or {"wavetable":{"formula":"f(phase,pos)"}} / {"wavetable":{"recipe":{...}}} for a custom cycle), or {"loaded":{"sample":{...}}} for an uploaded table. This is how you pick an oscillator's waveform/wavetable — the analog shapes and the wavetables are one selector now, and switching never drops the node's other settings. Recompiles.)~";
}

EditResult<NoOutput> GraphSetSource::edit(ng::NodeGraph& graph, SetSourceInput&& input) {
  // The source is read before the node is looked at. A string holding JSON text stands for the
  // value it encodes; any other string is read as it stands (a bare variant name).
  json::Json value = std::move(input.source);
  // A string containing {"analog":{"shape":"saw"}} becomes that object. Text that fails to parse
  // is no error yet: `value` keeps the string, and from_value gets to judge it.
  if (value.is_string()) {
    if (auto decoded = json::parse_value(value.get_ref<const std::string&>()))
      value = std::move(*decoded);
  }
  // Because this comes first, a bad source is what gets reported even if the node is missing as
  // well.
  auto source = json::from_value<dsp_ir::OscSource>(value);
  if (!source) return refuse("invalid source: " + source.error().bare_message());

  const ng::Node* node = graph.node(input.node_id);
  // A missing node and a node whose op has no source argument both leave `def` null, so one check
  // and one message cover the two cases. After it, `def->name` supplies the argument's name, so
  // none is spelled out here.
  const dsp_ir::StructArgDef* def = node != nullptr ? node->op.source_struct_arg() : nullptr;
  if (def == nullptr)
    return refuse("node " + ng::to_string(input.node_id) +
                  " is not an oscillator (no `source` arg)");
  if (!graph.set_struct_param(input.node_id, def->name, StructParam{std::move(*source)}))
    return refuse(node_missing_text(input.node_id));
  return NoOutput{};
}

}  // namespace tovix::frontier_builder
