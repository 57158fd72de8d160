// Slot value formats: every writing and reading rule as one table each, and how a spec's
// bindings choose a slot's format.
#include <gtest/gtest.h>

#include <cmath>

#include "tovix/plugin_framework_changes/value_format.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::plugin_framework_changes {
namespace {

using F = SlotValueFormat;
using wire::HostSlot;

// Builds a target on node "fx" with the slot's second wire field at 0. The bounds are stored as
// given, neither ordered nor checked, because later cases need equal bounds (300 to 300) and
// reversed ones (1000 down to 0).
spec::ParamTarget target(std::string arg, double min, double max, HostSlot slot = HostSlot::Macro01) {
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId("fx");
  t.param = wire::SlotWire{slot, 0};
  t.min = min;
  t.max = max;
  t.arg = std::move(arg);
  return t;
}

// Wraps such a target as a format. The slot stays at its Macro01 default, so cases made here
// differ only in argument name and range.
F target_format(std::string arg, double min, double max) { return F{F::Target{target(std::move(arg), min, max)}}; }

// Checks the format each slot has before a spec changes anything. Three expected texts serve five
// inputs, since 1.5 must write the same as 1 and -0.2 the same as 0.
TEST(ValueFormat, DefaultsBySlot) {
  const SlotValueFormatTable table = SlotValueFormatTable::defaults();
  struct Case {
    HostSlot slot;
    const char* at_half;
    const char* at_one;
    const char* at_zero;
  };
  // The on/off rows read "Off" at 0.5 because only values above one half count as on. The gain
  // rows follow 48 × value - 24, so 0.5 gives 0 dB and the ends give ±24 dB.
  for (const Case& c : {Case{HostSlot::Bypass, "Off", "On", "Off"},
                        Case{HostSlot::InputGainDb, "+0.0 dB", "+24.0 dB", "-24.0 dB"},
                        Case{HostSlot::OutputGainDb, "+0.0 dB", "+24.0 dB", "-24.0 dB"},
                        Case{HostSlot::Mix, "50%", "100%", "0%"},
                        Case{HostSlot::Width, "1.00\u00d7", "2.00\u00d7", "0.00\u00d7"},
                        Case{HostSlot::Macro01, "0.50", "1.00", "0.00"},
                        Case{HostSlot::Macro128, "0.50", "1.00", "0.00"},
                        Case{HostSlot::Toggle01, "Off", "On", "Off"},
                        Case{HostSlot::Toggle08, "Off", "On", "Off"},
                        Case{HostSlot::Selector03, "0.50", "1.00", "0.00"},
                        Case{HostSlot::Depth64, "0.50", "1.00", "0.00"}}) {
    const F& f = table.get(c.slot);
    EXPECT_EQ(format_plain(f, 0.5f), c.at_half) << wire::slot_spec(c.slot).name;
    EXPECT_EQ(format_plain(f, 1.0f), c.at_one) << wire::slot_spec(c.slot).name;
    EXPECT_EQ(format_plain(f, 0.0f), c.at_zero) << wire::slot_spec(c.slot).name;
    // Out-of-range input must be clamped before it is scaled: unclamped, 1.5 on a gain slot would
    // come out as 48 × 1.5 - 24 = +48 dB.
    EXPECT_EQ(format_plain(f, 1.5f), c.at_one) << wire::slot_spec(c.slot).name;
    EXPECT_EQ(format_plain(f, -0.2f), c.at_zero) << wire::slot_spec(c.slot).name;
  }
}

// One row per writing rule, from a 0..1 value to text. A target first maps the value into its
// range, min + value × (max - min), and then writes the result in the argument's unit.
TEST(ValueFormat, WritingTable) {
  struct Case {
    F format;
    float value;
    std::string text;
  };
  // Worked rows: 0.625 × 48 - 24 = +6 dB; 0.5 of 0..2400 is 1200, written as 1.20 kHz, while 600
  // stays in Hz; 0.5 of 0..0.5 s is 0.25 s, written as 250 ms. An unknown argument loses only its
  // unit: the text is still the mapped 4.00, not 0.50. NaN writes as zero.
  const std::vector<Case> cases{
      {F{F::Plain{}}, 0.256f, "0.26"},
      {F{F::Percent{}}, 0.256f, "26%"},
      {F{F::OnOff{}}, 0.5f, "Off"},
      {F{F::OnOff{}}, 0.51f, "On"},
      {F{F::Decibels{}}, 0.625f, "+6.0 dB"},
      {F{F::Decibels{}}, 0.25f, "-12.0 dB"},
      {F{F::Multiplier{}}, 0.75f, "1.50\u00d7"},
      {F{F::Label{"Saw"}}, 0.9f, "Saw"},
      {F{F::Label{""}}, 0.1f, ""},
      {target_format("cutoff_hz", 0.0, 2400.0), 0.5f, "1.20 kHz"},
      {target_format("cutoff_hz", 0.0, 2400.0), 0.25f, "600 Hz"},
      {target_format("attack_s", 0.0, 0.5), 0.5f, "250 ms"},
      {target_format("ratio", 0.0, 8.0), 0.5f, "4.0:1"},
      {target_format("", 0.0, 8.0), 0.5f, "4.00"},           // the wire names no argument: a plain number
      {target_format("no_such_arg", 0.0, 8.0), 0.5f, "4.00"},
      {target_format("cutoff_hz", 300.0, 300.0), 0.7f, "300 Hz"},  // an empty range writes its value
      {F{F::Plain{}}, std::nanf(""), "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_plain(c.format, c.value), c.text) << c.text;
}

// The reverse direction, text to a 0..1 value, where an empty optional means the text was not
// understood. A readable number outside the range is clamped, not rejected.
TEST(ValueFormat, ReadingTable) {
  struct Case {
    F format;
    std::string text;
    std::optional<float> value;
  };
  const std::optional<float> none;
  // Cases that are easy to get wrong: a bare "50" under Percent is 50 on the 0..1 scale and clamps
  // to 1, while "50%" is 0.5. Under OnOff "50%" gives 0, as one half is not above one half. "+6
  // dB" gives (6 + 24) / 48 = 0.625, and "125 ms" in 0..0.5 s gives 0.125 / 0.5 = 0.25.
  const std::vector<Case> cases{
      // Plain and Percent: "%" means hundredths, a bare number is the 0..1 value itself.
      {F{F::Plain{}}, "50%", 0.5f},
      {F{F::Plain{}}, "  0.25  ", 0.25f},
      {F{F::Plain{}}, "7", 1.0f},
      {F{F::Plain{}}, "-3", 0.0f},
      {F{F::Plain{}}, "+.5", 0.5f},
      {F{F::Plain{}}, "1e-1", 0.1f},
      {F{F::Plain{}}, "50 %", 0.5f},
      {F{F::Plain{}}, "abc", none},
      {F{F::Plain{}}, "", none},
      {F{F::Plain{}}, "   ", none},
      {F{F::Plain{}}, "nan", none},
      {F{F::Percent{}}, "50", 1.0f},
      {F{F::Percent{}}, "50%", 0.5f},
      {F{F::Percent{}}, "12.5%", 0.125f},
      // OnOff: words in any ASCII case, else a number above one half.
      {F{F::OnOff{}}, "YES", 1.0f},
      {F{F::OnOff{}}, "True", 1.0f},
      {F{F::OnOff{}}, "on", 1.0f},
      {F{F::OnOff{}}, "1", 1.0f},
      {F{F::OnOff{}}, "Off", 0.0f},
      {F{F::OnOff{}}, "no", 0.0f},
      {F{F::OnOff{}}, "FALSE", 0.0f},
      {F{F::OnOff{}}, "0.7", 1.0f},
      {F{F::OnOff{}}, "50%", 0.0f},
      {F{F::OnOff{}}, "maybe", none},
      // Decibels: (d + 24) / 48.
      {F{F::Decibels{}}, "+6 dB", 0.625f},
      {F{F::Decibels{}}, "-24", 0.0f},
      {F{F::Decibels{}}, "-30 db", 0.0f},
      {F{F::Decibels{}}, "12", 0.75f},
      {F{F::Decibels{}}, "loud", none},
      // Multiplier: m / 2.
      {F{F::Multiplier{}}, "1.5x", 0.75f},
      {F{F::Multiplier{}}, "1.5\u00d7", 0.75f},
      {F{F::Multiplier{}}, "3", 1.0f},
      // Label never reads.
      {F{F::Label{"Saw"}}, "Saw", none},
      {F{F::Label{"Saw"}}, "0.5", none},
      // Target: in the argument's unit, clamped into the range, turned back into 0..1.
      {target_format("cutoff_hz", 0.0, 2400.0), "1.2 kHz", 0.5f},
      {target_format("cutoff_hz", 0.0, 2400.0), "6000", 1.0f},
      {target_format("attack_s", 0.0, 0.5), "125 ms", 0.25f},
      {target_format("cutoff_hz", 0.0, 2400.0), "bright", none},
      // An empty range reads as 0, never NaN.
      {target_format("cutoff_hz", 300.0, 300.0), "300", 0.0f},
      {target_format("cutoff_hz", 300.0, 300.0), "5000", 0.0f},
  };
  for (const Case& c : cases) {
    const std::optional<float> v = parse_plain(c.format, c.text);
    // This has to be an ASSERT: it ends the test on a mismatch, so the next line never
    // dereferences an expected value that is empty.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << "\"" << c.text << "\"";
    if (v) EXPECT_NEAR(*v, *c.value, 1e-6f) << "\"" << c.text << "\"";
  }
}

// With min above max the value runs backwards, so the clamp must sort the bounds first, while the
// mapping back to 0..1 must keep their original direction.
TEST(ValueFormat, DownwardTargetRangeClampsBetweenItsBounds) {
  const F down = target_format("cutoff_hz", 1000.0, 0.0);
  EXPECT_NEAR(*parse_plain(down, "5000"), 0.0f, 1e-6f);  // clamped to 1000, the value at 0
  EXPECT_NEAR(*parse_plain(down, "-50"), 1.0f, 1e-6f);   // clamped to 0, the value at 1
  // Inside the range nothing is clamped: (250 - 1000) / (0 - 1000) = 0.75.
  EXPECT_NEAR(*parse_plain(down, "250"), 0.75f, 1e-6f);
}

// Covers the order of choice: a display mode on the surface decides first, then, with no surface,
// a bound target, and last the slot's own default.
TEST(ValueFormat, BindingsChooseTheFormat) {
  spec::ControlBinding label_only;
  label_only.slot = HostSlot::Macro01;
  label_only.label = "";
  label_only.surface = spec::ControlMeta{.display = "label_only"};
  label_only.targets = {target("cutoff_hz", 0.0, 2400.0)};
  EXPECT_EQ(format_for_binding(label_only), (F{F::Label{""}}));
  EXPECT_EQ(format_binding_value(label_only, 0.3f), "");

  // Copies keep the cutoff target, so this shows that the percent display wins even when a target
  // is bound.
  spec::ControlBinding percent = label_only;
  percent.surface->display = "normalized_percent";
  EXPECT_EQ(format_for_binding(percent), (F{F::Percent{}}));

  spec::ControlBinding first_target = label_only;
  first_target.surface->display = "first_target";
  // The second target has another unit and range, so choosing it instead of the first would fail
  // the comparison.
  first_target.targets.push_back(target("attack_s", 0.0, 1.0));
  EXPECT_EQ(format_for_binding(first_target), (F{F::Target{first_target.targets[0]}}));

  // Neither surface nor targets, which leaves only the slot's default, on/off for a toggle.
  spec::ControlBinding bare;
  bare.slot = HostSlot::Toggle02;
  EXPECT_EQ(format_for_binding(bare), (F{F::OnOff{}}));

  // Two bindings on one slot: the table keeps the later one's format; each binding's own value
  // text still uses its own.
  spec::TovixSpec s = spec::empty_shell("fx");
  // Copied from the binding without a surface, so its target alone brings in the Hz format.
  spec::ControlBinding cutoff = bare;
  cutoff.slot = HostSlot::Macro01;
  cutoff.targets = {target("cutoff_hz", 0.0, 2400.0)};
  // The order matters here: with the two swapped, the table would hold the cutoff format for
  // Macro01.
  s.controls.bindings = {cutoff, percent};
  const SlotValueFormatTable table = SlotValueFormatTable::from_spec(s);
  EXPECT_EQ(table.get(HostSlot::Macro01), (F{F::Percent{}}));
  // Slots without a binding in the spec keep their defaults.
  EXPECT_EQ(table.get(HostSlot::Mix), (F{F::Percent{}}));
  EXPECT_EQ(table.get(HostSlot::Macro02), (F{F::Plain{}}));
  EXPECT_EQ(format_binding_value(cutoff, 0.5f), "1.20 kHz");
}

// The callbacks hold the shared cell, not a table, and look up their slot's format on each call. A
// table stored later therefore changes the output of callbacks that were already handed out.
TEST(ValueFormat, CallbacksReadTheCurrentTable) {
  auto cell = std::make_shared<ValueFormatCell>(SlotValueFormatTable::defaults());
  auto [to_text, to_value] = host_formatters(HostSlot::Macro01, cell);
  EXPECT_EQ(to_text(0.5f), "0.50");
  SlotValueFormatTable table = SlotValueFormatTable::defaults();
  table.set(HostSlot::Macro01, F{F::Decibels{}});
  // Must be loaded before the store below, to hold the old table while the cell moves on to the
  // new one.
  const std::shared_ptr<const SlotValueFormatTable> before = cell->load();
  cell->store(table);
  EXPECT_EQ(to_text(0.5f), "+0.0 dB");
  EXPECT_EQ(to_value("+6 dB"), std::optional<float>(0.625f));
  // A reader that loaded the old table keeps it.
  EXPECT_EQ(format_plain(before->get(HostSlot::Macro01), 0.5f), "0.50");
}

}  // namespace
}  // namespace tovix::plugin_framework_changes
