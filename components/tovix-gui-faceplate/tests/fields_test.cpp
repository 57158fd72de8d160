/*
 * Checks the fields that stand for single controls: the text of a value, the size and read-out of
 * each kind, the pairing of integer steppers, and the macro fields driven by host slots. Most
 * tests put a row into a snapshot, build a field from the row and a context made of that snapshot,
 * then measure or paint it. A null field is a valid answer and means that the control is not shown
 * as a field.
 */
#include "tovix/gui_faceplate/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "face_fixture.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/spec/controls/param_target.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace gf = tovix::gui_faceplate;
namespace fp = tovix::faceplate;
namespace d = tovix::design;
namespace ir = tovix::dsp_ir;
using namespace gf::testing;
using A = fp::FaceplateAction;

namespace {

// `beats` is the length of one cycle. The slot, if given, names the host slot that drives the
// rate.
cs::RateOrSync locked_rate(double beats, std::optional<std::string> slot = std::nullopt) {
  return cs::RateOrSync{"rate_hz", std::move(slot), cs::RateTiming{cs::RateTiming::Synced{beats}}};
}

// The same argument name as the locked rate but with a value in hertz, so a test can switch the
// timing and leave the rest alike.
cs::RateOrSync free_rate(double value, std::optional<std::string> slot = std::nullopt) {
  return cs::RateOrSync{"rate_hz", std::move(slot), cs::RateTiming{cs::RateTiming::Free{"hz", value, 0.01, 20.0}}};
}

gf::FieldContext context(const fp::FaceplateState& s) { return gf::FieldContext::of(s); }

// Takes the element over and drops it after measuring, so a field passed in by move cannot be
// painted afterwards.
d::Vec2 measured(gf::ElementPtr e) { return measure(*e); }

}  // namespace

TEST(Fields, ValueTexts) {
  struct Case {
    std::optional<std::string_view> unit;
    double value;
    const char* text;
  };
  // The unit steps are chosen on the value before rounding: 999.6 is below 1000 and reads "1000
  // Hz", while 1000.0 reads "1.00 kHz". Decibels carry their sign even when they round to zero. A
  // unit without a rule of its own, such as semitones, gives two plain decimals.
  const Case cases[] = {
      {"s", 0.25, "250 ms"},   {"s", 1.0, "1.00 s"},    {"hz", 999.6, "1000 Hz"}, {"hz", 1000.0, "1.00 kHz"},
      {"db", 3.0, "+3.0 dB"},  {"db", -0.04, "-0.0 dB"}, {std::nullopt, 0.5, "0.50"}, {"semitones", 2.0, "2.00"},
      {"hz", 12345.0, "12.35 kHz"},
  };
  for (const Case& c : cases) EXPECT_EQ(gf::format_value(c.unit, c.value), c.text) << c.value;
  EXPECT_EQ(gf::format_int(5), "+5");
  // Zero has no sign, unlike the positive values.
  EXPECT_EQ(gf::format_int(0), "0");
  EXPECT_EQ(gf::format_int(-3), "-3");
  const char* labels[] = {"1/1", "1/2", "1/2T", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "1/64"};
  // The loop reads one label per division, so the table of 12 must grow with `DIVISION_COUNT`; a
  // missing entry would be read past its end.
  for (std::size_t i = 0; i < ir::DIVISION_COUNT; ++i) EXPECT_EQ(gf::division_label(ir::DIVISIONS[i]), labels[i]);
}

TEST(Fields, EveryKindHasItsFieldSize) {
  fp::FaceplateState s;
  // Only `macro_01` exists in the snapshot, which is why the knob for `macro_02` has no field.
  s.slots = {slot("macro_01", "Cutoff", 0.5f)};
  ir::OscSource saw;
  struct Case {
    cs::RenderSurface render;
    std::optional<d::Vec2> size;  // none: no field
  };
  // Small fields are 70 wide and choices 176. Most are 72 high; a locked rate needs 94 to fit its
  // division. The envelope and the shape have no field here because the dock shows them in an
  // editor.
  const Case cases[] = {
      {cs::HostSlotKnob{"macro_01"}, d::Vec2{70, 72}},
      {cs::HostSlotKnob{"macro_02"}, std::nullopt},  // the slot is not in the snapshot
      {locked_rate(1.0), d::Vec2{70, 94}},
      {cs::DirectionChoice{}, d::Vec2{70, 72}},
      {cs::EnumChoice{"mode", "low_pass", {"low_pass", "high_pass"}}, d::Vec2{176, 72}},
      {cs::PowerToggle{true}, std::nullopt},
      {number("cutoff_hz", 1000, 20, 20000, "hz"), d::Vec2{70, 72}},
      {cs::IntegerStepper{"octave", std::nullopt, 0, -4, 4}, d::Vec2{118, 72}},
      {cs::Adsr{}, std::nullopt},
      {cs::ModShape{}, std::nullopt},
      {cs::OpVariant{"lowpass_hz", {"lowpass_hz", "highpass_hz"}, {}, OpCategory::Filter}, d::Vec2{176, 72}},
      {cs::OscillatorSource{saw, "Saw", {}, {}, 0.0, 0.0}, d::Vec2{176, 106}},
      {cs::SampleSlot{}, d::Vec2{176, 128}},
      {cs::WavetableChoice{{}, "juno_pwm"}, d::Vec2{176, 106}},
      {cs::SidechainKey{0}, d::Vec2{70, 72}},
  };
  for (const Case& c : cases) {
    const cs::SurfaceControl r = row("v", 1, "Filter", "Knob", c.render);
    // The row enters the snapshot before the context is made from it, so the field and its context
    // agree about the controls.
    s.surface.controls = {r};
    gf::ElementPtr f = gf::control_field(r, context(s));
    // Checks both directions: a kind with a size must give a field, and a kind without one must
    // give null.
    ASSERT_EQ(f != nullptr, c.size.has_value()) << "kind " << c.render.index();
    if (f) {
      EXPECT_EQ(measured(std::move(f)), *c.size) << "kind " << c.render.index();
    }
  }
}

TEST(Fields, ReadOuts) {
  fp::FaceplateState s;
  // One level means that bus 0 is the only one with a signal to report.
  s.external_levels = {0.25f};
  s.slots = {slot("macro_01", "Rate", 0.3f)};
  struct Case {
    cs::RenderSurface render;
    const char* readout;
  };
  // The 1.5 beats lie 0.17 from 1/2T and 0.5 from both 1/4 and 1/2. The slot at 0.3 reads "v30",
  // which tells the slot's own text apart from the rate's "2 Hz".
  const Case cases[] = {
      {cs::SidechainKey{0}, "bus 0 \u00b7 live"},
      {cs::SidechainKey{3}, "bus 3 \u00b7 no signal"},  // beyond the levels
      {number("time_s", 0.25, 0.0, 2.0, "s"), "250 ms"},
      {locked_rate(1.5), "1/2T"},                       // 4/3 beats is the nearest division
      {locked_rate(1.0, "macro_01"), "1/4"},            // locked: the division, whatever the slot
      {free_rate(2.0, "macro_01"), "v30"},              // free with its rate slot: the slot's text
      {free_rate(2.0), "2 Hz"},
      {cs::HostSlotKnob{"macro_01"}, "v30"},
  };
  for (const Case& c : cases) {
    const cs::SurfaceControl r = row("v", 1, "LFO", "Rate", c.render, OpCategory::Modulator);
    s.surface.controls = {r};
    gf::ElementPtr f = gf::control_field(r, context(s));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(paint(*f).drew(c.readout)) << c.readout;
  }
  // A free rate naming a slot the snapshot lacks has no field at all.
  const cs::SurfaceControl orphan = row("v", 1, "LFO", "Rate", free_rate(2.0, "macro_09"));
  // The rate has a usable value of 2 Hz, but the slot it names comes first, and without that slot
  // nothing is shown.
  EXPECT_EQ(gf::control_field(orphan, context(s)), nullptr);
}

TEST(Fields, AnEnumValueOffTheListSelectsTheFirstOption) {
  fp::FaceplateState s;
  const cs::SurfaceControl r = row("v", 1, "Filter", "Mode", cs::EnumChoice{"mode", "band_pass", {"low_pass", "high_pass"}});
  gf::ElementPtr f = gf::control_field(r, context(s));
  const Frame frame = paint(*f);
  // The option's identifier `low_pass` is shown as words. The closed field draws the selected
  // option alone, so the other text must be missing.
  EXPECT_TRUE(frame.drew("Low Pass"));
  EXPECT_FALSE(frame.drew("High Pass"));
}

TEST(Fields, IntegerSteppersPairUp) {
  fp::FaceplateState s;
  const auto step = [](std::string label) {
    return row("v", 1, "Osc", std::move(label), cs::IntegerStepper{"octave", std::nullopt, 1, -4, 4}, OpCategory::Oscillator);
  };
  // The knob between Octave and Unison shows that steppers pair across other controls. The third
  // stepper is left without a partner.
  s.surface.controls = {step("Octave"), row("v", 1, "Osc", "Detune", number("detune", 0, -1, 1)), step("Unison"), step("Voices")};
  const std::vector<std::size_t> indices{0, 1, 2, 3};
  std::vector<gf::ElementPtr> fields = gf::grouped_fields(indices, context(s));
  // Four rows give three fields, and the pair stands where its first stepper was, ahead of Detune.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(measured(std::move(fields[0])), (d::Vec2{118, 94}));  // Octave with Unison
  EXPECT_EQ(measured(std::move(fields[1])), (d::Vec2{70, 72}));   // Detune
  EXPECT_EQ(measured(std::move(fields[2])), (d::Vec2{118, 72}));  // Voices alone
  // The pair shows both captions upper-cased and the values with their sign.
  std::vector<gf::ElementPtr> again = gf::grouped_fields(indices, context(s));
  const Frame frame = paint(*again[0]);
  EXPECT_TRUE(frame.drew("OCTAVE"));
  EXPECT_TRUE(frame.drew("UNISON"));
  EXPECT_TRUE(frame.drew("+1"));
  EXPECT_EQ(gf::stepper_unit(row("v", 1, "Osc", "Detune", number("detune", 0, -1, 1))), nullptr);
}

TEST(Fields, MacroFieldsFollowTheSlotsKind) {
  fp::FaceplateState s;
  s.slots = {slot("toggle_01", "Drive", 0.5f, 2), slot("selector_01", "Shape", 0.2f, 3), slot("mix", "Mix", 0.7f, 1)};
  // Finds a control by the size of its clickable area, which differs by slot kind. It returns a
  // copy, because some callers pass a temporary frame.
  const auto item_of_size = [](const Frame& f, d::Vec2 size) -> std::optional<d::ItemRecord> {
    for (const auto& i : f.record.items) {
      if (i.rect.size() == size) return i;
    }
    return std::nullopt;
  };
  // A toggle at 0.5 shows on: a click turns it off.
  {
    // One headless instance serves the first paint and the click, and the click's target comes
    // from the first frame.
    d::Headless h({400, 200});
    gf::ElementPtr toggle = gf::macro_field(s.slots[0], s);
    const Frame first = paint(h, *toggle);
    const auto area = item_of_size(first, {44, 24});
    ASSERT_TRUE(area.has_value());
    std::vector<gf::FaceplateMsg> all;
    const auto build = [&](d::Ui& ui) {
      gf::ElementPtr e = gf::macro_field(s.slots[0], s);
      // The field is placed at the origin with its usual 70 × 72, so the area found in the first
      // frame is still under the click. The messages of all frames gather in `all`.
      e->paint(ui, d::DEFAULT_THEME, d::Rect::from_min_size({0, 0}, {70, 72}), all);
    };
    h.click(area->rect.center(), build);
    // The change of value is the middle one of three messages. The slot stood at 0.5, which counts
    // as on, so the click sends 0.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(*all[1].action(), A(A::SetSlot{"toggle_01", 0.0f}));
  }
  // A selector slot gets a knob (40 points), a mix slot a fader (30 × 56).
  EXPECT_TRUE(item_of_size(paint(*gf::macro_field(s.slots[1], s)), {40, 40}).has_value());
  EXPECT_TRUE(item_of_size(paint(*gf::macro_field(s.slots[2], s)), {30, 56}).has_value());
  EXPECT_EQ(measured(gf::macro_field(s.slots[2], s)), (d::Vec2{70, 72}));
  // A slot that is the rate slot of a synced rate shows that rate, 94 high.
  s.surface.controls = {row("v", 2, "LFO", "Rate", locked_rate(1.0, "selector_01"), OpCategory::Modulator)};
  // The slot's own value of 0.2 no longer matters for the text; the locked rate of 1 beat supplies
  // "1/4".
  EXPECT_TRUE(paint(*gf::macro_field(s.slots[1], s)).drew("1/4"));
  EXPECT_EQ(measured(gf::macro_field(s.slots[1], s)), (d::Vec2{70, 94}));
}

TEST(Fields, AMacroKnobShowsTheModulationOfTheArgumentItDrives) {
  tovix::spec::ParamTarget target;
  target.node_id = tovix::spec::SpecNodeId("v");
  target.param = *tovix::wire::SlotWire::parse("macro_01__t0");
  // A logarithmic range makes equal steps in hertz unequal on the knob, so a depth passed on
  // without conversion would fail the checks below.
  target.min = 20.0;
  target.max = 20000.0;
  target.curve.data = tovix::spec::TargetCurve::Log{};
  target.arg = "cutoff_hz";
  fp::SlotState knob_slot = slot("macro_01", "Cutoff", 0.4f);
  knob_slot.target = target;

  cs::NumberKnob modulated = number("cutoff_hz", 1000.0, 20.0, 20000.0, "hz");
  modulated.modulation = 0.25;
  const std::vector<cs::SurfaceControl> controls = {
      row("v", 3, "Filter", "Cutoff", number("cutoff_hz", 500.0, 20.0, 20000.0)),  // not modulated
      row("w", 3, "Filter", "Cutoff", modulated),                                    // another spec node
      row("v", 3, "Filter", "Cutoff", modulated),
  };
  const std::vector<fp::ModMotionValue> motion = {fp::ModMotionValue{fp::ModMotionValue::Param{"v", "cutoff_hz", 3, 0.5f}}};
  // The first row matches but has no modulation, and the second belongs to another node. The third
  // is the one that has to be found.
  const auto knob = gf::macro_knob(knob_slot, controls, motion);
  const double range = 20000.0 - 20.0;
  ASSERT_TRUE(knob->modulation.has_value());
  // The arc is a difference of two knob positions: that of 1000 + 0.25 × 19980 = 5995 Hz less that
  // of 1000 Hz.
  EXPECT_FLOAT_EQ(*knob->modulation,
                  static_cast<float>(target.normalized_for(1000.0 + 0.25 * range) - target.normalized_for(1000.0)));
  ASSERT_TRUE(knob->motion.has_value());
  // The motion of 0.5 is a share of the range in hertz, 20 + 0.5 × 19980 = 10010, and is then
  // turned into a knob position.
  EXPECT_FLOAT_EQ(*knob->motion, static_cast<float>(target.normalized_for(20.0 + 0.5 * range)));
  // The position comes from the slot's value, not from the 1000 Hz of the control it drives.
  EXPECT_EQ(knob->position, 0.4f);
  EXPECT_EQ(knob->default_position, 0.5f);

  // An empty argument name keys by the wire; no depth, no arc.
  knob_slot.target->arg.clear();
  // The row now bears the wire's name, which is what the lookup uses once the argument name is
  // empty.
  cs::NumberKnob by_wire = number("macro_01__t0", 1000.0, 20.0, 20000.0);
  by_wire.modulation = 0.0;
  const std::vector<cs::SurfaceControl> wired = {row("v", 3, "Filter", "Cutoff", by_wire)};
  const auto flat = gf::macro_knob(knob_slot, wired, {});
  EXPECT_FALSE(flat->modulation.has_value());
  EXPECT_FALSE(flat->motion.has_value());
  // Without a target: position and default only.
  const auto bare = gf::macro_knob(slot("macro_02", "X", 0.1f), controls, motion);
  EXPECT_FALSE(bare->modulation.has_value());
}
