/*
 * Turns surface controls and host slots into labelled fields. control_field maps a control's
 * render variant to a widget; grouped_fields runs it over a module's indices, pairing integer
 * steppers on the way, and node_editor_shelf wraps the result for the rack. macro_field starts
 * from a slot instead, and borrows modulation and motion from the surface control behind the same
 * parameter. Knobs are given positions within a range, while readouts are printed from the real
 * value or taken ready-made from the slot. A null element means there is nothing to draw, so
 * callers must test for it.
 */
#include "tovix/gui_faceplate/fields.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "elements.hpp"
#include "tovix/gui_faceplate/face.hpp"
#include "tovix/gui_widgets/face/curve_controls.hpp"
#include "tovix/gui_widgets/face/osc_source.hpp"
#include "tovix/gui_widgets/face/pickers.hpp"
#include "tovix/gui_widgets/face/sample.hpp"
#include "tovix/gui_widgets/face/shelf.hpp"
#include "tovix/gui_widgets/face/value_controls.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_faceplate {

namespace n = tovix::numeric;
namespace cs = tovix::control_surface;
namespace w = tovix::gui_widgets::face;
using design::Vec2;

namespace {

// Indexed by dsp_ir::index, so the order must follow that of Division. With fewer labels than
// DIVISION_COUNT this would still compile and leave empty labels at the end.
constexpr std::array<std::string_view, dsp_ir::DIVISION_COUNT> DIVISION_LABELS{
    "1/1", "1/2", "1/2T", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "1/64",
};

// Field sizes.
constexpr Vec2 KNOB_FIELD{70, 72};
// 22 points taller than a plain knob field, which makes room for the sync toggle under the
// control.
constexpr Vec2 RATE_FIELD{70, 94};
constexpr Vec2 PICKER_FIELD{176, 72};
constexpr Vec2 PREVIEW_FIELD{176, 106};
constexpr Vec2 SAMPLE_FIELD{176, 128};
constexpr Vec2 STEPPER_FIELD{118, 72};
// Two steppers stacked in one box take 94 points, against 2 x 72 = 144 as separate fields.
constexpr Vec2 STEPPER_PAIR{118, 94};
constexpr Vec2 PREVIEW_SIZE{176, 92};
constexpr float KNOB_SIDE = 40.0f;
constexpr float PICKER_WIDTH = 150.0f;
constexpr float STEPPER_WIDTH = 104.0f;
constexpr float LED_DIAMETER = 18.0f;
// Compared with the raw level, before the square root that sets the lamp.
constexpr double BUS_LIVE_LEVEL = 0.0001;
// Modulation smaller than this draws no arc.
constexpr float MODULATION_EPSILON = 1.1920929e-07f;

// `format` must hold exactly one conversion, for a double. snprintf writes at most 63 characters
// and the terminator, so a huge number is cut short rather than overrunning the buffer.
std::string printed(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

ElementPtr framed(const SurfaceControl& c, ElementPtr control, std::string_view readout, Vec2 size) {
  return w::field(c.label, std::move(control), readout, size.x, size.y);
}

// The place of `value` among `options`, 0 when it is not there.
std::size_t position_in(std::span<const std::string> options, std::string_view value) noexcept {
  const auto it = std::find(options.begin(), options.end(), value);
  // A value missing from the list therefore looks the same as the first option.
  return it == options.end() ? 0 : static_cast<std::size_t>(it - options.begin());
}

// (value − min) / (max − min), 0 when the range is empty or reversed.
float range_position(double value, double min, double max) noexcept {
  // Written as a negation so that a NaN bound ends here too. Past this point 5 in 0 to 20 gives
  // 0.25, and a value outside the range gives a result outside 0 to 1, since nothing is clamped.
  if (!(max > min)) return 0.0f;
  return static_cast<float>((value - min) / (max - min));
}

// The result points into `slots` and lasts only as long as that storage; it is null when no slot
// has the name.
const SlotState* find_slot(std::span<const SlotState> slots, std::string_view name) noexcept {
  const auto it = std::find_if(slots.begin(), slots.end(), [&](const SlotState& s) { return s.slot == name; });
  return it == slots.end() ? nullptr : &*it;
}

// A slot's knob without modulation: its position and default.
std::unique_ptr<w::Knob> plain_slot_knob(const SlotState& slot) {
  // Slot values serve as knob positions directly, with no range to map. A slot without a default
  // uses its current value as one.
  return std::make_unique<w::Knob>(w::KnobBinding{w::KnobBinding::Slot{slot.slot, slot.target}},
                                   slot.default_value.value_or(slot.value), std::nullopt, std::nullopt, slot.value,
                                   KNOB_SIDE);
}

// The view borrows the control's string, which must outlive it; both callers format it at once.
std::optional<std::string_view> unit_of(const std::optional<std::string>& unit) noexcept {
  if (!unit) return std::nullopt;
  return std::string_view(*unit);
}

// The wavetable position a preview shows: the live one while the engine publishes it.
double live_position(const SurfaceControl& c, double position, const FieldContext& context) {
  // Motion published under the key "position" wins over the stored position and is first held to 0
  // to 1.
  if (const auto m = motion_value(context.motion, c.graph, c.node_id, "position")) return n::clamp_total(*m, 0.0f, 1.0f);
  return position;
}

// The signed value is drawn inside the widget, so control_field passes an empty readout for it.
ElementPtr stepper(const SurfaceControl& c, const cs::IntegerStepper& s) {
  return std::make_unique<w::Stepper>(format_int(s.value), c.graph, s.arg, s.value, s.min, s.max, c.node_id,
                                      STEPPER_WIDTH);
}

}  // namespace

std::string format_value(std::optional<std::string_view> unit, double value) {
  // Units must match exactly, in lower case. 0.25 s prints as "250 ms", 1.5 s as "1.50 s", 440 hz
  // as "440 Hz" and 2500 hz as "2.50 kHz". The branch is chosen before rounding, so 999.6 hz reads
  // "1000 Hz".
  if (unit == "s") return value < 1.0 ? printed("%.0f ms", value * 1000.0) : printed("%.2f s", value);
  if (unit == "hz") return value >= 1000.0 ? printed("%.2f kHz", value / 1000.0) : printed("%.0f Hz", value);
  // The plus flag puts a sign on gains as well: 3 becomes "+3.0 dB". A missing or unknown unit
  // falls through to two plain decimals.
  if (unit == "db") return printed("%+.1f dB", value);
  return printed("%.2f", value);
}

// 5 gives "+5", -3 gives "-3" and 0 stays "0".
std::string format_int(std::int64_t value) { return value > 0 ? "+" + std::to_string(value) : std::to_string(value); }

std::string_view division_label(dsp_ir::Division division) noexcept { return DIVISION_LABELS[dsp_ir::index(division)]; }

std::optional<float> motion_value(std::span<const faceplate::ModMotionValue> motion, std::string_view node,
                                  std::uint32_t index, std::string_view arg) noexcept {
  for (const auto& m : motion) {
    const auto* p = std::get_if<faceplate::ModMotionValue::Param>(&m.data);
    // Comparing as signed 64-bit integers keeps a negative index from wrapping round to match a
    // real one. Entries that hold something other than Param are skipped, and the first match
    // wins.
    if (p != nullptr && p->node == node && static_cast<std::int64_t>(p->index) == index && p->param == arg) return p->value;
  }
  return std::nullopt;
}

// The control is a division stepper when the rate is synced, the bound slot's knob when it is free
// and bound, and a knob on the node's own argument when it is free and unbound. The sync toggle
// sits beneath all three, so the rate can be switched either way.
ElementPtr synced_rate_field(const SurfaceControl& c, const cs::RateOrSync& rate, std::span<const SlotState> slots) {
  ElementPtr control;
  std::string readout;
  const auto* locked = std::get_if<cs::RateTiming::Synced>(&rate.timing.data);
  if (locked != nullptr) {
    control = std::make_unique<w::DivisionStepper>(c.graph, rate.arg, locked->beats, c.node_id);
    // The beats may lie between two divisions, so the label names the nearest one while the
    // stepper gets the exact number.
    readout = std::string(division_label(dsp_ir::nearest_division(locked->beats)));
  } else {
    const auto& free = std::get<cs::RateTiming::Free>(rate.timing.data);
    if (rate.bound_slot) {
      const SlotState* slot = find_slot(slots, *rate.bound_slot);
      // The bound slot is not among `slots`. On this null, macro_field falls back to the slot's
      // ordinary control and grouped_fields leaves the field out.
      if (slot == nullptr) return nullptr;
      control = plain_slot_knob(*slot);
      readout = slot->value_text;
    } else {
      // The current value serves as both the default and the position, which is why the same
      // range_position appears twice.
      control = std::make_unique<w::Knob>(
          w::KnobBinding{w::KnobBinding::NodeArg{c.graph, rate.arg, free.value, free.min, free.max, c.node_id}},
          range_position(free.value, free.min, free.max), std::nullopt, std::nullopt,
          range_position(free.value, free.min, free.max), KNOB_SIDE);
      readout = format_value(unit_of(free.unit), free.value);
    }
  }
  // `locked` is null while the rate runs free, so the toggle is then handed 1 beat in place of a
  // stored length.
  auto column = el::stack(el::COLUMN, el::CENTRE, el::GAP_4)
                    .child(std::move(control))
                    .child(std::make_unique<w::SyncToggle>(c.graph, rate.arg, locked != nullptr ? locked->beats : 1.0,
                                                           c.node_id, locked != nullptr));
  return framed(c, el::boxed(std::move(column)), readout, RATE_FIELD);
}

ElementPtr control_field(const SurfaceControl& c, const FieldContext& context) {
  // The chain is resolved at compile time for each type the variant can hold. `r` arrives as a
  // const reference, so without the decay no is_same test would match and every control would come
  // out null.
  return std::visit(
      [&](const auto& r) -> ElementPtr {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, cs::HostSlotKnob>) {
          const SlotState* slot = find_slot(context.slots, r.slot);
          if (slot == nullptr) return nullptr;
          return framed(c, macro_knob(*slot, context.controls, context.motion), slot->value_text, KNOB_FIELD);
        } else if constexpr (std::is_same_v<R, cs::RateOrSync>) {
          return synced_rate_field(c, r, context.slots);
        } else if constexpr (std::is_same_v<R, cs::DirectionChoice>) {
          return framed(c, std::make_unique<w::DirectionSwitch>(c.graph, c.node_id, static_cast<std::uint8_t>(r.direction)),
                        "", KNOB_FIELD);
        } else if constexpr (std::is_same_v<R, cs::EnumChoice>) {
          auto picker = std::make_unique<w::EnumStrPicker>(r.arg, r.options, c.graph, position_in(r.options, r.value), c.node_id);
          picker->width = PICKER_WIDTH;
          return framed(c, std::move(picker), "", PICKER_FIELD);
        } else if constexpr (std::is_same_v<R, cs::NumberKnob>) {
          std::optional<float> modulation;
          // Modulation is already a fraction of the row's range, the same scale as the knob's
          // position, so it goes in without conversion.
          if (r.modulation) modulation = static_cast<float>(*r.modulation);
          // The default comes from `initial` and the position from `value`, over the same range.
          // In 0 to 200, an initial of 50 and a value of 100 give 0.25 and 0.5, while the readout
          // prints the 100 itself.
          auto knob = std::make_unique<w::Knob>(
              w::KnobBinding{w::KnobBinding::NodeArg{c.graph, r.arg, r.initial, r.min, r.max, c.node_id}},
              range_position(r.initial, r.min, r.max), modulation, motion_value(context.motion, c.graph, c.node_id, r.arg),
              range_position(r.value, r.min, r.max), KNOB_SIDE);
          return framed(c, std::move(knob), format_value(unit_of(r.unit), r.value), KNOB_FIELD);
        } else if constexpr (std::is_same_v<R, cs::IntegerStepper>) {
          return framed(c, stepper(c, r), "", STEPPER_FIELD);
        } else if constexpr (std::is_same_v<R, cs::OpVariant>) {
          return framed(c,
                        std::make_unique<w::Selector>(r.variants, r.preview, c.graph, position_in(r.variants, r.op),
                                                      c.node_id, PICKER_WIDTH),
                        "", PICKER_FIELD);
        } else if constexpr (std::is_same_v<R, cs::OscillatorSource>) {
          return framed(c,
                        std::make_unique<w::OscSourceControl>(r.source, r.source_name, r.preview, r.frames, c.graph,
                                                              live_position(c, r.position, context), PREVIEW_SIZE, c.node_id),
                        "", PREVIEW_FIELD);
        } else if constexpr (std::is_same_v<R, cs::SampleSlot>) {
          const w::SampleLoop loop = r.loop_region ? w::SampleLoop{true, r.loop_region->first, r.loop_region->second}
                                                   : w::SampleLoop{};
          // root_hz is passed in two parts: 0.0 fills in for a missing root, and the last argument
          // says whether there was one.
          auto view = w::SampleView::make(c.graph, {c.node_id}, r.overview, loop, r.loopable, r.sample_rate,
                                          r.root_hz.value_or(0.0), r.duration_s, r.root_hz.has_value());
          return framed(c, el::boxed(std::move(view)), "", SAMPLE_FIELD);
        } else if constexpr (std::is_same_v<R, cs::WavetableChoice>) {
          return framed(c, std::make_unique<w::TableBrowser>(r.preview, c.graph, r.table, c.node_id, PREVIEW_FIELD.x), "",
                        PREVIEW_FIELD);
        } else if constexpr (std::is_same_v<R, cs::SidechainKey>) {
          // A bus beyond the supplied levels reads as silent instead of indexing past the end.
          const float level = r.bus < context.external_levels.size() ? context.external_levels[r.bus] : 0.0f;
          const std::string readout =
              "bus " + std::to_string(r.bus) + (level > BUS_LIVE_LEVEL ? " \u00b7 live" : " \u00b7 no signal");
          // A level of 0.04 lights the lamp at 0.2, and levels of 1 and above light it fully.
          const float lamp = n::min(std::sqrt(std::fabs(level)), 1.0f);
          return framed(c, std::make_unique<w::Led>(lamp, LED_DIAMETER), readout, KNOB_FIELD);
        } else {
          return nullptr;  // power, envelope and modulator shape are drawn elsewhere
        }
      },
      c.render);
}

// The bare form of a stepper, used in pairs: it carries its own caption and no frame, because the
// pair shares one sized box. Other kinds of control give null.
ElementPtr stepper_unit(const SurfaceControl& c) {
  const auto* s = std::get_if<cs::IntegerStepper>(&c.render);
  if (s == nullptr) return nullptr;
  auto column = el::stack(el::COLUMN, el::CENTRE, el::GAP_2)
                    .child(el::boxed(el::Text(c.label, el::CAPTION).uppercase()))
                    .child(stepper(c, *s));
  return el::accessible(c.label, gui_widgets::face::ROLE_PANEL, el::boxed(std::move(column)));
}

// Pairs an integer stepper with the next unused one, however far along it is, and puts the pair
// where its first member stood. Stepper A, a knob, stepper B and stepper C come out as the pair A
// and B, the knob, then C alone in an ordinary field.
std::vector<ElementPtr> grouped_fields(std::span<const std::size_t> indices, const FieldContext& context) {
  std::vector<ElementPtr> out;
  std::vector<bool> used(indices.size(), false);
  const auto is_stepper = [&](std::size_t k) {
    return std::holds_alternative<cs::IntegerStepper>(context.controls[indices[k]].render);
  };
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (used[k]) continue;
    used[k] = true;
    if (is_stepper(k) && k + 1 < indices.size()) {
      // Other controls between the two steppers are stepped over without being marked, so the
      // outer loop still reaches them.
      std::size_t partner = k + 1;
      while (partner < indices.size() && (used[partner] || !is_stepper(partner))) ++partner;
      if (partner < indices.size()) {
        ElementPtr a = stepper_unit(context.controls[indices[k]]);
        ElementPtr b = stepper_unit(context.controls[indices[partner]]);
        if (a && b) {
          // Marked once both units exist; the mark keeps the outer loop from drawing the partner a
          // second time.
          used[partner] = true;
          auto pair = el::stack(el::COLUMN, el::CENTRE, el::GAP_4).child(std::move(a)).child(std::move(b));
          out.push_back(el::sized(STEPPER_PAIR.x, STEPPER_PAIR.y, el::boxed(std::move(pair))));
          continue;
        }
      }
    }
    // Null fields are dropped, so the result can be shorter than `indices`. A module that holds
    // nothing but a power toggle gives no fields at all.
    if (ElementPtr f = control_field(context.controls[indices[k]], context)) out.push_back(std::move(f));
  }
  return out;
}

// `indices` must not be empty and is expected to cover one node: its first control supplies the
// title and the depth for the whole shelf.
ElementPtr node_editor_shelf(const FaceplateState& snapshot, std::span<const faceplate_topology::TopoNode> topology_nodes,
                             std::span<const std::size_t> indices, float width) {
  const auto& controls = snapshot.surface.controls;
  const SurfaceControl& first = controls[indices.front()];
  // module_subtitle takes a Group, so the span is copied into one.
  const Group group(indices.begin(), indices.end());
  w::Shelf shelf;
  shelf.children = grouped_fields(indices, FieldContext::of(snapshot));
  shelf.title = first.module;
  shelf.subtitle = module_subtitle(controls, group);
  for (const std::size_t i : indices) {
    // control_field draws nothing for a power toggle; it appears here instead, as the lamp on the
    // shelf. The first one wins, as in power_of, so the rail and the shelf show the same state.
    if (const auto* power = std::get_if<cs::PowerToggle>(&controls[i].render)) {
      shelf.trailing = std::make_unique<w::JewelLamp>(controls[i].graph, controls[i].node_id, "POWER", LED_DIAMETER, power->enabled);
      break;
    }
  }
  shelf.bordered = 1;
  // Tone 1 marks a module at the greatest depth, the same test global_body uses to find the
  // output.
  shelf.border_tone = depth_of(topology_nodes, node_ref(first)) == deepest(topology_nodes) ? 1 : 0;
  shelf.wrap_width = width;
  return std::move(shelf).view();
}

// `height` covers the panel with its padding and caption, not just the child, so a taller child
// needs a larger value from the caller.
ElementPtr section(std::string title, ElementPtr child, float height) {
  auto column = el::stack(el::COLUMN, el::START, el::GAP_4).child(el::text(std::move(title), el::CAPTION)).child(std::move(child));
  return el::sized(std::nullopt, height, el::panel(el::boxed(std::move(column)), el::GAP_12));
}

std::unique_ptr<w::Knob> macro_knob(const SlotState& slot, std::span<const SurfaceControl> controls,
                                    std::span<const faceplate::ModMotionValue> motion) {
  std::unique_ptr<w::Knob> knob = plain_slot_knob(slot);
  // Without a target there is no parameter to look up on the surface, so the knob stays plain.
  if (!slot.target) return knob;
  const spec::ParamTarget& target = *slot.target;
  // A target that names no argument is matched by its parameter's key instead.
  const std::string key = target.arg.empty() ? target.param.to_key() : target.arg;
  for (const SurfaceControl& c : controls) {
    const auto* row = std::get_if<cs::NumberKnob>(&c.render);
    // Rows without modulation are passed over, so a parameter that nothing modulates leaves the
    // knob without an arc and without motion.
    if (row == nullptr || !row->modulation || c.graph != target.node_id.value || row->arg != key) continue;
    if (!(row->min < row->max)) break;
    const double range = row->max - row->min;
    // Modulation is a fraction of the row's range, but the knob uses the target's scale, so both
    // ends are converted and then subtracted. On a row of 0 to 100 at 40 with modulation 0.25 the
    // ends are 40 and 65; a target that maps 0 to 200 linearly turns them into 0.2 and 0.325, a
    // depth of 0.125. Scaling the fraction alone would go wrong on a curved target.
    const auto depth = static_cast<float>(target.normalized_for(row->value + *row->modulation * range) -
                                          target.normalized_for(row->value));
    if (std::fabs(depth) > MODULATION_EPSILON) knob->modulation = depth;
    if (const auto m = motion_value(motion, c.graph, c.node_id, key)) {
      // Motion takes the same route: 0.5 on a row of 0 to 100 means 50, which is then placed on
      // the target's scale.
      knob->motion = static_cast<float>(target.normalized_for(row->min + static_cast<double>(*m) * range));
    }
    break;
  }
  return knob;
}

// A slot bound to a rate control shows that control's field, sync toggle included; other slots get
// a widget chosen by kind.
ElementPtr macro_field(const SlotState& slot, const FaceplateState& snapshot) {
  for (const SurfaceControl& c : snapshot.surface.controls) {
    const auto* rate = std::get_if<cs::RateOrSync>(&c.render);
    if (rate == nullptr || rate->bound_slot != slot.slot) continue;
    // is_synced_rate_slot makes the same match when macro_strip sets its height, so the two must
    // change together.
    if (ElementPtr f = synced_rate_field(c, *rate, snapshot.slots)) return f;
    // Reached when the rate field came back null; the slot's kind then decides.
    break;
  }
  ElementPtr control;
  // Kind 1 is a fader and kind 2 a toggle that counts as on from 0.5 upward. Other kinds get a
  // knob with whatever modulation macro_knob finds.
  switch (slot.kind) {
    case 1: control = std::make_unique<w::Fader>(slot.slot, Vec2{30, 56}, slot.value); break;
    case 2: control = std::make_unique<w::Toggle>(slot.slot, Vec2{44, 24}, slot.value >= 0.5f); break;
    default: control = macro_knob(slot, snapshot.surface.controls, snapshot.mod_motion); break;
  }
  return w::field(slot.label, std::move(control), slot.value_text, KNOB_FIELD.x, KNOB_FIELD.y);
}

}  // namespace tovix::gui_faceplate
