// The host parameter surface: rows, projections and the change signature (SipHash-1-3 figures
// computed outside this code base).
#include <gtest/gtest.h>

#include "tovix/plugin_framework_changes/surface.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::plugin_framework_changes {
namespace {

using wire::HostSlot;

spec::ControlBinding binding(HostSlot slot, std::string label, std::vector<spec::ParamTarget> targets = {}) {
  spec::ControlBinding b;
  b.slot = slot;
  b.label = std::move(label);
  b.targets = std::move(targets);
  return b;
}

spec::ParamTarget target(HostSlot slot, std::uint8_t index = 0) {
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId("fx");
  t.param = wire::SlotWire{slot, index};
  t.max = 1.0;
  return t;
}

// A lowpass whose cutoff macro_05 drives and a vca whose gain macro_02 drives.
spec::TovixSpec bound_spec() {
  node_graph::NodeGraph g;
  const auto lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}}, {});
  const auto vca = g.add_node_full("vca", {}, {});
  g.bind_param(lp, "cutoff_hz", wire::SlotWire{HostSlot::Macro05, 0});
  g.bind_param(vca, "gain", wire::SlotWire{HostSlot::Macro02, 0});
  return spec::assemble("t", spec::TovixFamily::Utility, g);
}

std::vector<std::string> shell_ids() { return {"bypass", "input_gain_db", "output_gain_db", "mix", "width"}; }

TEST(HostSurface, ShellRowsAlone) {
  const HostParamSurface surface = host_param_surface(spec::empty_shell("fx"));
  EXPECT_EQ(surface.visible(), shell_ids());
  EXPECT_TRUE(surface.names().empty());
  EXPECT_TRUE(surface.modules().empty());
  EXPECT_EQ(surface.signature(), 0x847ea6475dc2212dULL);
  EXPECT_EQ(HostParamSurface{}.signature(), 0u);
}

TEST(HostSurface, BindingsAddRowsAndUpdateExistingOnes) {
  spec::TovixSpec s = bound_spec();
  s.controls.bindings = {binding(HostSlot::Mix, "Blend", {target(HostSlot::Mix)}),
                         binding(HostSlot::Macro05, "Tone", {target(HostSlot::Macro05)}),
                         binding(HostSlot::Macro02, "", {target(HostSlot::Macro02)})};
  const HostParamSurface surface = host_param_surface(s);
  std::vector<std::string> visible = shell_ids();
  visible.insert(visible.end(), {"macro_05", "macro_02"});
  EXPECT_EQ(surface.visible(), visible);
  EXPECT_EQ(surface.names(), (std::map<std::string, std::string>{{"mix", "Blend"}, {"macro_05", "Tone"}}));
  EXPECT_EQ(surface.modules(), (std::map<std::string, std::string>{{"macro_02", "Amp"}, {"macro_05", "Lowpass"}}));
  EXPECT_EQ(surface.signature(), 0xf37e81e33e4ddc61ULL);
  // Unchanged spec, unchanged signature.
  EXPECT_EQ(host_param_surface(s).signature(), surface.signature());

  // Renaming a binding changes the signature.
  spec::TovixSpec renamed = s;
  renamed.controls.bindings[1].label = "Colour";
  EXPECT_NE(host_param_surface(renamed).signature(), surface.signature());
  // Swapping two bindings on different slots moves their rows: another signature with the same
  // names and modules.
  spec::TovixSpec swapped = s;
  std::swap(swapped.controls.bindings[1], swapped.controls.bindings[2]);
  const HostParamSurface other = host_param_surface(swapped);
  EXPECT_EQ(other.names(), surface.names());
  EXPECT_EQ(other.modules(), surface.modules());
  EXPECT_NE(other.signature(), surface.signature());
}

TEST(HostSurface, RepeatedSlotsKeepTheirFirstPlace) {
  node_graph::NodeGraph voice;
  const auto lp = voice.add_node_full("lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}}, {});
  voice.bind_param(lp, "cutoff_hz", wire::SlotWire{HostSlot::Macro03, 1});
  spec::TovixSpec s = spec::assemble("t", spec::TovixFamily::Utility, voice);
  s.controls.bindings = {binding(HostSlot::Macro03, "Tone"), binding(HostSlot::Macro04, "Other"),
                         binding(HostSlot::Macro03, "", {target(HostSlot::Macro03, 1)})};
  const HostParamSurface surface = host_param_surface(s);
  ASSERT_EQ(surface.rows.size(), 7u);
  EXPECT_EQ(surface.rows[5].first, "macro_03");
  // The empty label keeps the name Tone; the later binding brings the module.
  EXPECT_EQ(surface.rows[5].second, (SlotSurface{"Tone", "Lowpass"}));
  EXPECT_EQ(surface.rows[6].first, "macro_04");
}

TEST(HostSurface, RowHash) {
  EXPECT_EQ(row_hash("visible", "bypass", "0"), 0xa466a4a898214932ULL);
  // Texts longer than the stack buffer hash the same way.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\u00e9";
  EXPECT_EQ(row_hash("name", "macro_01", long_name), 0x48ccc7c8d26f7a02ULL);
}

}  // namespace
}  // namespace tovix::plugin_framework_changes
