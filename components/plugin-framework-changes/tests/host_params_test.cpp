// The host parameter set: the 213 slot parameters, the persisted session field, the value formats
// every parameter's texts follow.
#include <gtest/gtest.h>

#include <set>

#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::plugin_framework_changes {
namespace {

using wire::HostSlot;

// Exercises TovixParams directly, without a host or a plug-in instance. The slot table is the
// reference for the parameter list: ids, labels, defaults and order must agree with it row by row.
// The other tests follow the two things that change after construction. Session bytes go through a
// strict text form on save and load, and value formats are swapped from a spec while the parameter
// objects stay where they are. The last test separates the value that was set from the smoothed
// one.
TEST(HostParams, OneParameterPerSlotInSlotOrder) {
  TovixParams params;
  const std::vector<plugin::ParamEntry> list = params.param_list();
  ASSERT_EQ(list.size(), 213u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const wire::SlotSpec& row = wire::SLOTS[i];
    const plugin::ParamEntry& e = list[i];
    EXPECT_EQ(e.id, row.name);
    EXPECT_EQ(e.group, "");
    // The entry points at the parameter inside params instead of a copy, so the list is usable
    // only while params lives.
    EXPECT_EQ(e.param, &params.float_param(row.slot));
    EXPECT_EQ(e.param->name(), row.label);
    EXPECT_EQ(e.param->default_value(), row.default_value);
    EXPECT_EQ(e.param->value(), row.default_value);
    EXPECT_EQ(e.param->range().min, 0.0f);
    EXPECT_EQ(e.param->range().max, 1.0f);
    EXPECT_EQ(e.param->smoothing().style, plugin::Smoothing::Style::Linear);
    EXPECT_EQ(e.param->smoothing().milliseconds, 10.0f);
    EXPECT_EQ(e.param->unit(), "");
    EXPECT_FALSE(e.param->step_size());
    const plugin::ParamFlags& f = e.param->flags();
    EXPECT_FALSE(f.hidden || f.non_automatable || f.bypass || f.read_only || f.enumerated);
    EXPECT_EQ(slot_stable_id(row.slot), row.name);
    ids.insert(e.id);
  }
  // A set drops duplicates, so a full count proves that no two slots share an id.
  EXPECT_EQ(ids.size(), 213u);
  // Spot checks of the table as hosts meet it.
  struct Row {
    std::size_t index;
    const char* id;
    const char* name;
    float default_value;
  };
  // Rows sit at the edges of the slot families, where an offset error would show. Macros start at
  // index 5, so macro_09 is at 5 + 8 = 13 and macro_128 at 5 + 127 = 132. Ids pad to two digits
  // while labels do not: macro_09 is "Macro 9".
  for (const Row& r : {Row{0, "bypass", "Bypass", 0.0f}, Row{1, "input_gain_db", "Input gain", 0.5f},
                       Row{2, "output_gain_db", "Output gain", 0.5f}, Row{3, "mix", "Mix", 1.0f},
                       Row{4, "width", "Width", 0.5f}, Row{13, "macro_09", "Macro 9", 0.5f},
                       Row{14, "macro_10", "Macro 10", 0.5f}, Row{103, "macro_99", "Macro 99", 0.5f},
                       Row{104, "macro_100", "Macro 100", 0.5f}, Row{132, "macro_128", "Macro 128", 0.5f},
                       Row{133, "toggle_01", "Toggle 1", 0.0f}, Row{148, "selector_08", "Selector 8", 0.0f},
                       Row{149, "depth_01", "Depth 1", 0.5f}, Row{212, "depth_64", "Depth 64", 0.5f}}) {
    EXPECT_EQ(list[r.index].id, r.id);
    EXPECT_EQ(list[r.index].param->name(), r.name);
    EXPECT_EQ(list[r.index].param->default_value(), r.default_value);
  }
}

TEST(HostParams, SessionFieldText) {
  EXPECT_EQ(session_field_text({}), "[]");
  const std::vector<std::uint8_t> braces{'{', '}'};
  EXPECT_EQ(session_field_text(braces), "[123,125]");
  EXPECT_EQ(session_field_text(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255}), "[0,9,10,99,100,255]");

  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  const std::optional<std::vector<std::uint8_t>> refused;
  // The text must be one complete JSON array of integers from 0 to 255, with whitespace allowed
  // between tokens. "[-0]" passes because its value is 0, while "[-00]" and "[01]" fail on the
  // leading zero. "[1.0]" and "[1e2]" are refused for their form, even though their values are
  // whole. The last case is too large even for a 64-bit integer, so it must not wrap into range.
  for (const Case& c : std::vector<Case>{
           {"[123,125]", braces},
           {"[]", std::vector<std::uint8_t>{}},
           {" [ 0 ,\t255 ]\n", std::vector<std::uint8_t>{0, 255}},
           {"[256]", refused},
           {"[1,2", refused},
           {"\"[1,2]\"", refused},
           {"[1,2] x", refused},
           {"[1,2][3]", refused},
           {"[-1]", refused},
           {"[-0]", std::vector<std::uint8_t>{0}},
           {"[-00]", refused},
           {"[-5]", refused},
           {"[1.0]", refused},
           {"[1e2]", refused},
           {"[01]", refused},
           {"[1,,2]", refused},
           {"[,]", refused},
           {"[1,]", refused},
           {"[ ]", std::vector<std::uint8_t>{}},
           {"", refused},
           {"{}", refused},
           {"[99999999999999999999]", refused},
       }) {
    EXPECT_EQ(session_bytes_from_field(c.text), c.bytes) << c.text;
  }
}

TEST(HostParams, PersistedFieldSavesAndLoads) {
  TovixParams params;
  EXPECT_EQ(params.save_fields(), (std::map<std::string, std::string>{{"tovix_session_v1", "[]"}}));

  // The unknown key is ignored and is not written back by the next save.
  params.load_fields({{"other", "[1]"}, {"tovix_session_v1", "[123,125]"}});
  EXPECT_EQ(params.session_bytes(), (std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_EQ(params.save_fields(), (std::map<std::string, std::string>{{"tovix_session_v1", "[123,125]"}}));

  // Texts that are no byte array leave the session as it was; so does a state without the field.
  for (const char* bad : {"[256]", "[1,2", "\"abc\"", "[1] trailing"}) {
    params.load_fields({{"tovix_session_v1", bad}});
    EXPECT_EQ(params.session_bytes(), (std::vector<std::uint8_t>{'{', '}'})) << bad;
  }
  params.load_fields({{"unknown", "x"}});
  EXPECT_EQ(params.session_bytes(), (std::vector<std::uint8_t>{'{', '}'}));
}

TEST(HostParams, ValueTextsFollowTheSpecWithoutRebuildingParameters) {
  TovixParams params;
  // Kept to show below that new formats reach the same object; callers may hold this address
  // across spec changes.
  plugin::FloatParam* const macro = &params.float_param(HostSlot::Macro01);
  EXPECT_EQ(macro->value_to_text(0.5f), "0.50");
  // The gain is 0 dB at 0.5 and moves 48 dB per unit: (0.75 - 0.5) * 48 = 12.
  EXPECT_EQ(params.float_param(HostSlot::InputGainDb).value_to_text(0.75f), "+12.0 dB");

  spec::TovixSpec s = spec::empty_shell("fx");
  spec::ControlBinding b;
  b.slot = HostSlot::Macro01;
  b.label = "Cutoff";
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId("fx");
  t.param = wire::SlotWire{HostSlot::Macro01, 0};
  t.min = 0.0;
  t.max = 2400.0;
  t.arg = "cutoff_hz";
  b.targets = {t};
  s.controls.bindings = {b};
  params.set_value_formats_from_spec(s);
  EXPECT_EQ(&params.float_param(HostSlot::Macro01), macro);
  // The target range 0 to 2400 scales the normalized value: 0.5 * 2400 = 1200 Hz, shown in kHz.
  // The way back divides: 600 / 2400 = 0.25.
  EXPECT_EQ(macro->value_to_text(0.5f), "1.20 kHz");
  EXPECT_EQ(macro->text_to_value("600 Hz"), std::optional<float>(0.25f));
  EXPECT_EQ(params.value_formats()->get(HostSlot::Macro01), (SlotValueFormat{SlotValueFormat::Target{t}}));
}

TEST(HostParams, PlainValueIsTheLastSetOneWhileTheSmootherRamps) {
  TovixParams params;
  plugin::FloatParam& p = params.float_param(HostSlot::Macro07);
  // The ramp length in samples depends on the rate: 10 ms at 48000 Hz is 480 samples.
  p.smoothed.set_sample_rate(48000.0f);
  p.set_plain_value(1.0f);
  // Each call advances the smoother by one sample. The first step from the default 0.5 towards 1.0
  // is about 0.5 / 480, so the result lies just above 0.5.
  const double first = params.slot_normalized_01(HostSlot::Macro07, nullptr);
  EXPECT_GT(first, 0.5);
  EXPECT_LT(first, 1.0);
  EXPECT_EQ(params.slot_plain_01(HostSlot::Macro07), 1.0);
  // The smoother reaches the value after 10 ms.
  double v = first;
  // Starts at 1 because the read above already took one of the 480 steps. The ramp must end
  // exactly on the target, with no rounding left over.
  for (int i = 1; i < 480; ++i) v = params.slot_normalized_01(HostSlot::Macro07, nullptr);
  EXPECT_EQ(v, 1.0);
}

}  // namespace
}  // namespace tovix::plugin_framework_changes
