// The node control passes: what the top-level nodes of one dsp graph offer by themselves.
#include <cmath>
#include <cstdint>

#include "internal.hpp"
#include "tovix/control_surface/derive.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/graph_compile/tunables.hpp"
#include "tovix/node_graph/surface.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::control_surface {

namespace detail {

// Only the text is chosen here; a linear gain labelled "db" is not converted by this function.
std::optional<std::string> unit_text(std::string_view arg) {
  const std::optional<dsp_ir::ArgUnit> unit = dsp_ir::arg_unit(arg);
  if (!unit) return std::nullopt;
  switch (*unit) {
    case dsp_ir::ArgUnit::Hz: return "hz";
    case dsp_ir::ArgUnit::Seconds: return "s";
    case dsp_ir::ArgUnit::Db:
    case dsp_ir::ArgUnit::LinearGain: return "db";
    default: return std::nullopt;
  }
}

std::string arg_caption(std::string_view op, std::string_view arg) {
  if (const std::optional<std::string_view> label = dsp_ir::arg_label(op, arg)) return std::string(*label);
  return std::string(arg);
}

}  // namespace detail

namespace {

using dsp_ir::OpCategory;
using dsp_ir::StructParam;
using node_graph::Node;

// Gives null both when the parameter is absent and when it holds another type, so callers treat
// the two alike. The pointer refers into the node and is valid only while the node's parameter is
// left unchanged.
template <class T>
const T* struct_value(const Node& node, std::string_view name) {
  const auto it = node.struct_params.find(name);
  return it != node.struct_params.end() ? std::get_if<T>(&it->second.data) : nullptr;
}

std::int64_t rounded(double x) { return numeric::round_to<std::int64_t>(x); }

double range_max_or(std::string_view op, std::string_view arg, double fallback) {
  const std::optional<std::pair<double, double>> range = dsp_ir::arg_range(op, arg);
  return range ? range->second : fallback;
}

std::string_view category_short_name(OpCategory category) {
  switch (category) {
    case OpCategory::Oscillator: return "Osc";
    case OpCategory::Noise: return "Noise";
    case OpCategory::Filter: return "Filter";
    case OpCategory::Envelope: return "Envelope";
    case OpCategory::Modulator: return "Mod";
    case OpCategory::Amp: return "Amp";
    case OpCategory::Effect: return "Effect";
    case OpCategory::Utility: return "Utility";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "Utility";
}

std::string_view shape_name(dsp_ir::BuiltinCycle shape) {
  switch (shape) {
    case dsp_ir::BuiltinCycle::Sine: return "Sine";
    case dsp_ir::BuiltinCycle::Saw: return "Saw";
    case dsp_ir::BuiltinCycle::Square: return "Square";
    case dsp_ir::BuiltinCycle::Pulse: return "Pulse";
    case dsp_ir::BuiltinCycle::Triangle: return "Triangle";
    case dsp_ir::BuiltinCycle::SoftSaw: return "Soft Saw";
  }
  return "Sine";
}

// The bipolar form of a modulator's cycle, or an empty list.
std::vector<float> bipolar_cycle_of(const Node& node) {
  const std::optional<std::vector<float>> cycle = modulator_unipolar_cycle(node);
  return cycle ? unipolar_to_bipolar(*cycle) : std::vector<float>{};
}

// Everything the passes share.
struct Walk {
  // The walk owns nothing: it holds a view and references to the arguments of derive_from_graph
  // and must not be kept after that call.
  std::string_view graph_name;
  const NodeGraph& graph;
  const ModuleNames& module_names;
  const Depths& depths;
  std::vector<SurfaceControl>& controls;

  // The passes add controls through here and only ever append, so the order of the calls is the
  // order in the list. surface_control fills in the heading, depth and category from the id.
  void add(NodeId id, std::string label, RenderSurface render) {
    controls.push_back(surface_control(graph_name, graph, module_names, depths, id, std::move(label), std::move(render)));
  }
};

// Arguments without a baked value show fixed defaults: 0.01 s attack, 0.1 s decay, 0.8 sustain and
// 0.2 s release. The upper limits are looked up under "adsr" whatever envelope op the node has,
// with 10 s when that argument has no range.
void envelopes(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    if (node.op->category != OpCategory::Envelope) continue;
    Adsr adsr;
    adsr.attack_s = node.baked("attack_s").value_or(0.01);
    adsr.decay_s = node.baked("decay_s").value_or(0.1);
    adsr.sustain = node.baked("sustain").value_or(0.8);
    adsr.release_s = node.baked("release_s").value_or(0.2);
    adsr.attack_max_s = range_max_or("adsr", "attack_s", 10.0);
    adsr.decay_max_s = range_max_or("adsr", "decay_s", 10.0);
    adsr.release_max_s = range_max_or("adsr", "release_s", 10.0);
    w.add(node.id, "Envelope", adsr);
  }
}

// Adds a Shape picture for the envelopes and modulators that modulator_unipolar_cycle can draw. A
// node it returns no cycle for gets no Shape control, not an empty one.
void modulator_shapes(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    const OpCategory category = node.op->category;
    if (category != OpCategory::Envelope && category != OpCategory::Modulator) continue;
    // A drawable curve gets a Shape here only when its content is a recipe or a table. With a
    // formula, the default or no content at all it is passed over.
    if (node.op.is_drawable_curve()) {
      const auto* content = struct_value<dsp_ir::WavetableContent>(node, "content");
      const bool recipe_or_table = content != nullptr && (std::holds_alternative<wavetable::Recipe>(content->data) ||
                                                          std::holds_alternative<wavetable::TableRef>(content->data));
      if (!recipe_or_table) continue;
    }
    std::optional<std::vector<float>> cycle = modulator_unipolar_cycle(node);
    if (!cycle) continue;
    w.add(node.id, "Shape", ModShape{std::move(*cycle), node.baked("phase").value_or(0.0)});
  }
}

void wavetable_contents(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    const dsp_ir::StructArgDef* arg = node.op.content_struct_arg();
    if (arg == nullptr) continue;
    // The table name stays unset unless the content refers to a table, so a formula or a recipe
    // still gets a control, just without a name.
    WavetableChoice choice;
    if (const auto* content = struct_value<dsp_ir::WavetableContent>(node, arg->name)) {
      if (const auto* table = std::get_if<wavetable::TableRef>(&content->data)) choice.table = std::string(table->name());
    }
    // Only modulators get a preview in this control; for other categories it is left as
    // constructed.
    if (node.op->category == OpCategory::Modulator) choice.preview = bipolar_cycle_of(node);
    w.add(node.id, "Wavetable", std::move(choice));
  }
}

// The preview and frames of a loaded sample: frames of the buffer's frame size (at least 2, at
// most the sample count).
void loaded_pictures(const dsp_ir::SampleBuffer& sample, OscillatorSource& out) {
  const std::size_t count = sample.size();
  // An empty buffer would make the length below 0, and the division by it undefined.
  if (count == 0) return;
  // The lower limit is applied first and the sample count last, so the count wins: a frame size of
  // 0 gives 2, a frame size of 4096 over 1000 samples gives 1000, and a buffer of one sample gives
  // 1. The result never exceeds the count, which first() requires.
  const std::size_t length = std::min<std::size_t>(std::max<std::size_t>(sample.frame_size(), 2), count);
  out.preview = resample(sample.samples().first(length), PREVIEW_POINTS);
  // Samples after the last whole frame are left out of the frames. 5000 samples at a length of
  // 2048 make 2 whole frames and leave 904 unused; 40 whole frames are thinned to 16. A single
  // frame is already shown by the preview, so it gets no frame list.
  const std::size_t whole = count / length;
  if (whole >= 2) out.frames = sample_frames(sample, length, whole, std::min(whole, PREVIEW_FRAMES));
}

// Draws the still picture at position 0 and, for content that changes with position, the morph
// frames. A failed preview leaves that picture empty but does not stop the frames.
void wavetable_pictures(const dsp_ir::WavetableContent& content, OscillatorSource& out) {
  auto preview = dsp_ir::render_bipolar_cycle(content.cycle_source(), PREVIEW_POINTS, 0.0);
  if (preview) out.preview = std::move(*preview);
  if (!content.is_position_dependent()) return;
  if (const auto* formula = std::get_if<std::string>(&content.data)) {
    out.frames = osc_source_frames(*formula);
  } else if (const auto* recipe = std::get_if<wavetable::Recipe>(&content.data)) {
    // A recipe that does not move would give equal pictures along the morph, so the preview alone
    // stands for it.
    if (recipe->is_moving()) out.frames = recipe_frames(*recipe);
  } else if (const auto* table = std::get_if<wavetable::TableRef>(&content.data)) {
    if (table->recipe().is_moving()) out.frames = recipe_frames(table->recipe());
  }
}

void oscillator_sources(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    if (node.op.source_struct_arg() == nullptr) continue;
    OscillatorSource osc;
    if (const auto* source = struct_value<dsp_ir::OscSource>(node, "source")) {
      osc.source = *source;
    } else {
      // A node without a usable "source" is shown as an analog sine, and the code below then
      // handles it like a stored one.
      osc.source = dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Sine);
    }
    // The pointers taken here refer into osc.source, so it must not be reassigned until the
    // pictures are done. The two picture helpers receive osc as their output and write only
    // preview and frames.
    if (const auto* analog = std::get_if<dsp_ir::OscSource::Analog>(&osc.source.data)) {
      osc.source_name = shape_name(analog->shape);
      osc.preview = dsp_ir::builtin_bipolar_cycle(analog->shape, PREVIEW_POINTS);
    } else if (const auto* loaded = std::get_if<dsp_ir::OscSource::Loaded>(&osc.source.data)) {
      osc.source_name = "Loaded";
      loaded_pictures(loaded->sample, osc);
    } else if (const auto* content = std::get_if<dsp_ir::WavetableContent>(&osc.source.data)) {
      if (std::holds_alternative<dsp_ir::WavetableContent::Default>(content->data)) {
        osc.source_name = "Wavetable";
      } else if (const auto* table = std::get_if<wavetable::TableRef>(&content->data)) {
        osc.source_name = table->name();
      } else {
        // Content that is neither the default nor a named table ends here, such as a formula or a
        // recipe.
        osc.source_name = "Custom";
      }
      wavetable_pictures(*content, osc);
    }
    osc.position = node.baked("position").value_or(0.0);
    osc.phase = node.baked("phase").value_or(0.0);
    w.add(node.id, "Oscillator", std::move(osc));
  }
}

bool is_tempo_syncable(const dsp_ir::LeafArgDef& arg) { return arg.sync != dsp_ir::SyncRole::None; }

// Turns the tunables of class Setting into steppers or knobs. An op or argument the catalogue does
// not know still gets a knob, because the value and limits come from the tunable itself.
void setting_arguments(Walk& w, const node_graph::SurfacePrimitives& primitives) {
  for (const auto& [id, tunable] : primitives.tunables) {
    if (tunable.control_class != dsp_ir::ControlClass::Setting) continue;
    const dsp_ir::LeafOpDef* op = dsp_ir::lookup(tunable.op);
    const dsp_ir::LeafArgDef* arg = op != nullptr ? dsp_ir::find_arg(*op, tunable.arg) : nullptr;
    // tempo_rates handles these arguments; keeping them here would show the same one twice.
    if (arg != nullptr && is_tempo_syncable(*arg)) continue;
    RenderSurface render;
    if (arg != nullptr && std::holds_alternative<dsp_ir::IntRange>(arg->range)) {
      render = IntegerStepper{tunable.arg, detail::unit_text(tunable.arg), rounded(tunable.current_value),
                              rounded(tunable.min), rounded(tunable.max)};
    } else {
      render = NumberKnob{std::nullopt,         tunable.arg, detail::unit_text(tunable.arg), tunable.current_value,
                          tunable.current_value, tunable.min, tunable.max};
    }
    w.add(id, detail::arg_caption(tunable.op, tunable.arg), std::move(render));
  }
}

// Adds one control per tempo-syncable argument, which shows either a musical length in beats or a
// free value with its range, plus the host slot if the argument is bound.
void tempo_rates(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    for (const dsp_ir::LeafArgDef& arg : node.op->args) {
      if (!is_tempo_syncable(arg)) continue;
      RateOrSync rate;
      rate.arg = arg.name;
      // Naming the slot here is what lets binding_controls leave out a separate knob for the same
      // binding.
      if (const std::optional<wire::SlotWire> bound = node.bind(arg.name))
        rate.bound_slot = std::string(wire::slot_spec(bound->slot).name);
      const dsp_ir::SyncMode* sync = nullptr;
      if (const dsp_ir::StructArgDef* sync_arg = node.op.sync_struct_arg())
        sync = struct_value<dsp_ir::SyncMode>(node, sync_arg->name);
      // A chosen division takes priority over the free value, and the argument's range is then not
      // needed.
      if (sync != nullptr && sync->division()) {
        rate.timing.data = RateTiming::Synced{dsp_ir::beats(*sync->division())};
      } else {
        const std::optional<std::pair<double, double>> range = dsp_ir::range_bounds(arg.range);
        // A free rate cannot be drawn without bounds, so such an argument gets no control, even
        // when it is bound to a slot.
        if (!range) continue;
        // Without a baked value the control shows the lower bound of the range.
        rate.timing.data = RateTiming::Free{detail::unit_text(arg.name), node.baked(arg.name).value_or(range->first),
                                            range->first, range->second};
      }
      w.add(node.id, detail::arg_caption(node.op.name(), arg.name), std::move(rate));
    }
  }
}

void directions(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    const dsp_ir::StructArgDef* arg = node.op.direction_struct_arg();
    if (arg == nullptr) continue;
    const auto* direction = struct_value<dsp_ir::Direction>(node, arg->name);
    w.add(node.id, "Direction", DirectionChoice{direction != nullptr ? *direction : dsp_ir::Direction::Forward});
  }
}

// Shows the stored choice, or the first option when nothing of the right type is stored. An
// argument with neither gets no control, as there would be no value to show.
void enumerations(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    for (const dsp_ir::StructArgDef& arg : node.op->struct_args) {
      if (arg.kind != dsp_ir::StructKind::Enum) continue;
      EnumChoice choice;
      choice.arg = arg.name;
      if (const auto* value = struct_value<StructParam::EnumChoice>(node, arg.name)) {
        choice.value = value->name;
      } else if (!arg.options.empty()) {
        choice.value = arg.options.front();
      } else {
        continue;
      }
      choice.options.assign(arg.options.begin(), arg.options.end());
      w.add(node.id, detail::arg_caption(node.op.name(), arg.name), std::move(choice));
    }
  }
}

// Adds one control per op selector, labelled by category, such as "Osc Type" or "Mod Type". Only
// modulators get a preview, and it is an empty list when the cycle cannot be rendered.
void op_variants(Walk& w, const node_graph::SurfacePrimitives& primitives) {
  for (const node_graph::OpSelector& selector : primitives.selectors) {
    OpVariant variant;
    variant.op = selector.op;
    variant.variants = selector.variants;
    variant.category = selector.category;
    if (selector.category == OpCategory::Modulator) {
      if (const Node* node = w.graph.node(selector.node)) variant.preview = bipolar_cycle_of(*node);
    }
    w.add(selector.node, std::string(category_short_name(selector.category)) + " Type", std::move(variant));
  }
}

void sample_slots(Walk& w) {
  constexpr std::uint8_t SAMPLE_MEDIA = 4;
  for (const Node& node : w.graph.nodes) {
    const dsp_ir::StructArgDef* arg = node.op.sample_struct_arg();
    // Both tests are needed: the op's media value has to match, and the argument supplies the name
    // under which the buffer is stored.
    if (node.op->media != SAMPLE_MEDIA || arg == nullptr) continue;
    SampleSlot slot;
    slot.loopable = node.op.name() == "sample";
    const auto* sample = struct_value<dsp_ir::SampleBuffer>(node, arg->name);
    // An empty or missing sample still gets a slot, only without picture, rate or duration. The
    // size test also keeps count above zero for the divisions below.
    if (sample != nullptr && sample->size() > 0) {
      const auto count = static_cast<double>(sample->size());
      slot.overview = buffer_overview(sample->samples());
      slot.sample_rate = sample->rate();
      slot.duration_s = sample->rate() > 0.0 ? count / sample->rate() : 0.0;
      // This goes by the argument's name, while loopable goes by the op's name, so the two need
      // not agree on a node.
      if (arg->name == "sample") slot.root_hz = sample->root_hz();
      if (sample->loop_region() && slot.loopable) {
        const dsp_ir::SampleLoop& loop = *sample->loop_region();
        // The loop is given as fractions of the whole sample: 12000 to 36000 in 48000 samples
        // becomes 0.25 to 0.75. Dividing in doubles before narrowing matters for long samples,
        // since a 32-bit real cannot hold every index above 16777216.
        slot.loop_region = std::pair(static_cast<float>(static_cast<double>(loop.start) / count),
                                     static_cast<float>(static_cast<double>(loop.end) / count));
      }
    }
    w.add(node.id, op_display(node.op.name()), std::move(slot));
  }
}

void sidechain_keys(Walk& w) {
  for (const Node& node : w.graph.nodes) {
    if (node.op.name() != "ext_in") continue;
    const double bus = node.baked("bus").value_or(0.0);
    // Zero, negative and NaN values all fail the comparison and give 0. A value too large for the
    // integer type is limited by the cast instead of overflowing.
    w.add(node.id, "Key", SidechainKey{bus > 0.0 ? numeric::saturating_cast<std::uint64_t>(bus) : 0});
  }
}

}  // namespace

// Builds a complete control from an id and a finished render. An id missing from the maps gets the
// heading "Settings" and depth 0, and an id that is no node gets the Utility category, so the call
// has no failure result.
SurfaceControl surface_control(std::string_view graph_name, const NodeGraph& graph, const ModuleNames& module_names,
                               const Depths& depths, NodeId node_id, std::string label, RenderSurface render) {
  SurfaceControl control;
  control.render = std::move(render);
  control.graph = std::string(graph_name);
  const auto heading = module_names.find(node_id);
  control.module = heading != module_names.end() ? heading->second : std::string("Settings");
  control.label = std::move(label);
  control.node_id = node_id.value;
  const auto depth = depths.find(node_id);
  control.depth = depth != depths.end() ? depth->second : 0;
  const node_graph::Node* node = graph.node(node_id);
  control.category = node != nullptr ? node->op->category : OpCategory::Utility;
  return control;
}

void derive_from_graph(std::string_view graph_name, const NodeGraph& graph, const ModuleNames& module_names,
                       const Depths& depths, std::vector<SurfaceControl>& controls) {
  Walk w{graph_name, graph, module_names, depths, controls};
  // Computed once and shared by setting_arguments and op_variants.
  const node_graph::SurfacePrimitives primitives =
      node_graph::surface_primitives(graph, graph_compile::graph_tunables(graph));
  // The order of these calls is the order of the controls in the result. Each pass walks the graph
  // anew, so the controls of one node are not necessarily next to each other.
  envelopes(w);
  modulator_shapes(w);
  wavetable_contents(w);
  oscillator_sources(w);
  setting_arguments(w, primitives);
  tempo_rates(w);
  directions(w);
  enumerations(w);
  op_variants(w, primitives);
  sample_slots(w);
  sidechain_keys(w);
}

}  // namespace tovix::control_surface
