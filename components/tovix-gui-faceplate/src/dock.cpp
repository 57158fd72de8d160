/*
 * Builds the dock band of the faceplate: a row of tabs for the modulation sources, the editors of
 * the selected source beneath it, and the output display at the right. `dock_band` lays out the
 * tabs and asks `unit_row` for the selected source, which puts a shape editor first and then the
 * fields of that source's rows. Everything is rebuilt from the snapshot on each call and nothing
 * is kept between frames. The moving position drawn in a shape comes from `exact_playhead`, which
 * prefers the engine's published value and otherwise derives one from the host's beat position.
 */
#include "tovix/gui_faceplate/dock.hpp"

#include <cmath>
#include <variant>

#include "elements.hpp"
#include "tovix/control_surface/waveform.hpp"
#include "tovix/gui_faceplate/fields.hpp"
#include "tovix/gui_widgets/face/curve_controls.hpp"
#include "tovix/gui_widgets/face/osc_source.hpp"
#include "tovix/gui_widgets/face/pickers.hpp"
#include "tovix/gui_widgets/face/status.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_faceplate {

namespace n = tovix::numeric;
namespace cs = tovix::control_surface;
namespace w = tovix::gui_widgets::face;
namespace topo = tovix::faceplate_topology;
using cs::SurfaceControl;

namespace {

// Used to predict the width of the tab row, so it has to stay equal to the gap the tabs are
// stacked with in `dock_band`; otherwise the choice between a plain and a scrolling strip goes
// wrong.
constexpr float TAB_GAP = 8.0f;
constexpr float MOD_CAPTION_WIDTH = 40.0f;
constexpr float SHAPE_BOX_WIDTH = 220.0f;
constexpr float SHAPE_BOX_HEIGHT = 112.0f;
constexpr design::Vec2 ENVELOPE_SIZE{196, 96};
constexpr design::Vec2 MOD_PREVIEW_SIZE{200, 100};
constexpr float UNIT_WRAP_WIDTH = 620.0f;
constexpr float UNIT_PICKER_WIDTH = 150.0f;
constexpr float UNIT_TABLE_WIDTH = 176.0f;
// The shortest tempo-locked length a playhead divides by.
constexpr double MIN_LOCK_BEATS = 0.001;

// Both the node id and the graph must match, since a `NodeRef` is the pair; comparing the id alone
// could pick up a row of another graph.
bool at(const SurfaceControl& c, const NodeRef& node) noexcept { return c.node_id == node.index && c.graph == node.node; }

// The fraction of v in [0, 1), also for negative v.
double fraction(double v) noexcept { return v - std::floor(v); }

ElementPtr output_block(const FaceplateState& s) {
  return el::sized(OUTPUT_BLOCK_WIDTH, DOCK_HEIGHT,
                   el::region("region:output", el::panel(std::make_unique<w::OutputDisplay>(s.spectrum, s.output_peak), el::GAP_12)));
}

// Operator and wavetable rows get pickers sized for the dock here; all other rows go to
// `control_field`, which returns null for rows drawn elsewhere, such as the envelope and the
// modulator shape. The caller has to expect that null.
ElementPtr mod_unit(const SurfaceControl& c, const FaceplateState& s) {
  if (const auto* op = std::get_if<cs::OpVariant>(&c.render)) {
    const auto it = std::find(op->variants.begin(), op->variants.end(), op->op);
    // An operator missing from the list selects entry 0, so the selector gets index 0 instead of
    // one past the end.
    const std::size_t selected = it == op->variants.end() ? 0 : static_cast<std::size_t>(it - op->variants.begin());
    return w::field(c.label, std::make_unique<w::Selector>(op->variants, std::vector<float>{}, c.graph, selected, c.node_id, UNIT_PICKER_WIDTH),
                    "", 176.0f, 72.0f);
  }
  if (const auto* table = std::get_if<cs::WavetableChoice>(&c.render)) {
    return w::field(c.label, std::make_unique<w::TableBrowser>(std::vector<float>{}, c.graph, table->table, c.node_id, UNIT_TABLE_WIDTH),
                    "", 176.0f, 106.0f);
  }
  return control_field(c, FieldContext::of(s));
}

// The shape editor of the active source, with its accessibility label; null when it has none.
std::pair<ElementPtr, std::string> shape_editor(const FaceplateState& s, const NodeRef& active) {
  // The first envelope or modulator shape in surface order wins, and the search ends there. Rows
  // of the node outside the modulation source categories are passed over.
  for (const SurfaceControl& c : s.surface.controls) {
    if (!at(c, active) || !topo::is_mod_source(c.category)) continue;
    if (const auto* env = std::get_if<cs::Adsr>(&c.render)) {
      const gui_widgets::EnvelopeValues values{env->attack_s,     env->decay_s,     env->sustain,      env->release_s,
                                               env->attack_max_s, env->decay_max_s, env->release_max_s};
      return {std::make_unique<w::Envelope>(c.graph, values, ENVELOPE_SIZE, c.node_id), c.module + " envelope"};
    }
    if (const auto* shape = std::get_if<cs::ModShape>(&c.render)) {
      return {std::make_unique<w::ModSourcePreview>(cs::unipolar_to_bipolar(shape->cycle), exact_playhead(s, active, shape->phase),
                                                    shape->phase, MOD_PREVIEW_SIZE),
              c.module + " modulation shape"};
    }
  }
  // Reached when no row gave a shape: a drawn curve belongs to the source if its graph matches and
  // its path starts with the source's index. The emptiness test has to come first, because
  // `front()` on an empty path is undefined.
  for (const auto& curve : s.curves) {
    if (curve.path.empty() || curve.node != active.node || curve.path.front() != active.index) continue;
    auto editor = std::make_unique<w::Curve>(w::Curve::from_state(curve));
    editor->playhead = exact_playhead(s, active, curve.phase);
    return {std::move(editor), "LFO curve"};
  }
  return {ElementPtr{}, std::string{}};
}

// Returns null when the source has neither a shape nor a field, so the caller adds no empty box.
// The shape's own row does not show up a second time among the units, because `mod_unit` yields
// null for it.
ElementPtr unit_row(const FaceplateState& s, const NodeRef& active) {
  const auto& controls = s.surface.controls;
  auto row = el::stack(el::ROW, el::START, el::GAP_16);
  bool any = false;
  if (auto [editor, label] = shape_editor(s, active); editor) {
    auto column = el::stack(el::COLUMN, el::START, el::GAP_2)
                      .child(el::accessible(label, gui_widgets::face::ROLE_IMAGE_BUTTON,
                                            el::sized(SHAPE_BOX_WIDTH, SHAPE_BOX_HEIGHT, std::move(editor))))
                      .child(el::text("SHAPE", el::NOTE));
    el::add(row, el::boxed(std::move(column)));
    any = true;
  }
  std::vector<ElementPtr> units;
  std::string module = "mod";
  bool named = false;
  for (const SurfaceControl& c : controls) {
    if (!at(c, active) || !topo::is_mod_source(c.category)) continue;
    // The region is named after the first matching row, even if that row produces no field. A
    // source that has just a curve and no matching row keeps the name "mod".
    if (!named) {
      module = c.module;
      named = true;
    }
    if (ElementPtr u = mod_unit(c, s)) units.push_back(std::move(u));
  }
  if (!units.empty()) {
    el::add(row, std::make_unique<el::Wrap>(std::move(units), UNIT_WRAP_WIDTH, el::GAP_12, el::GAP_12));
    any = true;
  }
  if (!any) return nullptr;
  return el::region("unit:" + module, el::boxed(std::move(row)));
}

}  // namespace

// Gives the position within the cycle as 0..1, or nothing when it cannot be known: no published
// playhead and either a free-running rate, no rate row, or no beat position from the host. `phase`
// is in degrees.
std::optional<float> exact_playhead(const FaceplateState& s, const NodeRef& node, double phase) {
  for (const auto& m : s.mod_motion) {
    const auto* p = std::get_if<faceplate::ModMotionValue::Playhead>(&m.data);
    if (p != nullptr && p->node == node.node && static_cast<std::int64_t>(p->index) == node.index) return p->value;
  }
  std::optional<double> beats;
  std::optional<dsp_ir::Direction> direction;
  for (const SurfaceControl& c : s.surface.controls) {
    if (!at(c, node)) continue;
    if (const auto* rate = std::get_if<cs::RateOrSync>(&c.render); rate != nullptr && !beats) {
      const auto* locked = std::get_if<cs::RateTiming::Synced>(&rate->timing.data);
      // NaN marks a rate that was found but runs free. It fills `beats`, so a later rate row of
      // the same node cannot replace the first, and the test after the loop turns it into "no
      // playhead".
      beats = locked != nullptr ? std::optional<double>(locked->beats) : std::optional<double>(std::nan(""));
    }
    if (const auto* d = std::get_if<cs::DirectionChoice>(&c.render); d != nullptr && !direction) direction = d->direction;
  }
  if (!beats || std::isnan(*beats) || !s.transport.beat_position) return std::nullopt;
  // The lower bound keeps a locked length of zero from dividing by zero; it is then treated as
  // 0.001 beats.
  const double p = *s.transport.beat_position / n::max(*beats, MIN_LOCK_BEATS);
  // The phase is added as a fraction of a turn and the sum wrapped again. At beat 5 with a length
  // of 4 beats and phase 0, p is 1.25 and t is 0.25; a phase of 270 degrees gives 0.25 + 0.75,
  // which wraps to 0.
  const double t = fraction(fraction(p) + phase / 360.0);
  switch (direction.value_or(dsp_ir::Direction::Forward)) {
    case dsp_ir::Direction::Reverse: return static_cast<float>(1.0 - t);
    // Folds the cycle into a triangle that rises to 1 at t = 0.5 and falls back to 0: t = 0.25
    // gives 0.5, and t = 0.75 gives 0.5 again.
    case dsp_ir::Direction::PingPong: return static_cast<float>(1.0 - std::fabs(2.0 * t - 1.0));
    default: return static_cast<float>(t);
  }
}

ElementPtr dock_band(const FaceplateState& s, const std::optional<NodeRef>& active_tab, std::span<const Group> mod_groups,
                     float width) {
  // Without modulation sources the band holds just the output block and keeps its height.
  if (mod_groups.empty()) return el::sized(std::nullopt, DOCK_HEIGHT, output_block(s));
  const auto& controls = s.surface.controls;
  const PresenceIndex presence = presence_index(s.presence);
  const float budget = width - MOD_TAB_RESERVE;

  auto tabs = el::stack(el::ROW, el::CENTRE, el::GAP_8);
  for (const Group& g : mod_groups) {
    // Each group must hold at least one valid index into the surface's rows; its first row
    // supplies the tab's title and node.
    const SurfaceControl& first = controls[g.front()];
    const NodeRef ref = node_ref(first);
    const Presence p = presence_of(presence, ref);
    auto tab = std::make_unique<w::Tab>(first.module, spec::SpecNodeId(ref.node), ref.index, p.level, MOD_TAB_HEIGHT,
                                        active_tab == ref, p.alarm, power_of(controls, g));
    el::add(tabs, el::sized(MOD_TAB_WIDTH, std::nullopt, std::move(tab)));
  }
  const auto count = static_cast<float>(mod_groups.size());
  // There is one gap fewer than tabs: three tabs need three tab widths plus 16 points. A row that
  // fits the budget exactly is not made to scroll.
  const float needed = count * MOD_TAB_WIDTH + n::max(count - 1.0f, 0.0f) * TAB_GAP;
  ElementPtr tab_strip;
  if (needed > budget) {
    tab_strip = el::sized(budget, MOD_TAB_ROW_HEIGHT,
                          std::make_unique<el::Scroll>("mod-strip-overflow", el::boxed(std::move(tabs)), MOD_TAB_ROW_HEIGHT, el::HORIZONTAL));
  } else {
    tab_strip = el::boxed(std::move(tabs));
  }
  auto tab_row = el::stack(el::ROW, el::CENTRE, el::GAP_8)
                     .child(el::sized(MOD_CAPTION_WIDTH, std::nullopt, el::text("MOD", el::CAPTION)))
                     .child(std::move(tab_strip));
  auto dock = el::stack(el::COLUMN, el::START, el::GAP_8).child(el::boxed(std::move(tab_row)));
  if (active_tab) {
    // A selected node with nothing to edit yields null here, and the dock shows the tabs alone.
    if (ElementPtr units = unit_row(s, *active_tab)) el::add(dock, std::move(units));
  }
  ElementPtr modulation =
      el::sized(std::nullopt, DOCK_HEIGHT, el::region("region:modulation", el::panel(el::boxed(std::move(dock)), el::GAP_16)));
  // The modulation panel flexes into the width left over, while the output block keeps its fixed
  // width.
  return el::boxed(el::stack(el::ROW, el::START, el::GAP_12).flex(std::move(modulation), 1.0f).child(output_block(s)));
}

}  // namespace tovix::gui_faceplate
