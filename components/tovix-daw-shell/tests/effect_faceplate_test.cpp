// The faceplate of "Tovix FX": the backend the effect build's editor gets, over an effect plug-in
// object. Knobs bound to a host slot move the host's parameter and leave the spec alone, other
// edits change the spec with one undo step; presets are ".txf" files, and an instrument found
// under that extension is refused with its reason; "new" starts the empty effect. The editor opens
// through the built bundle's gui extension.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "faceplate_fixture.hpp"
#include "tovix/daw_shell/faceplate_tovix/state_builder.hpp"
#include "tovix/spec/starter.hpp"

#include "support/editor_window.hpp"  // last: X11

namespace tovix::daw_shell::test {
namespace {

using wire::HostSlot;

constexpr std::uint32_t FILTER_NODE = 0;
constexpr std::uint32_t CRUSH_NODE = 1;

// in -> lowpass_hz -> bitcrush -> out, the cutoff on macro_01 (20 Hz .. 20 kHz); the crusher's
// downsampling is fixed at construction, so never on a knob.
spec::TovixSpec swept_filter(std::string_view name = "Swept Filter") {
  ng::NodeGraph g;
  const ng::NodeId f = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.707}}, {});
  const ng::NodeId crush = g.add_node_full("bitcrush", {{"bits", 12.0}}, {});
  g.connect(ng::Source(ng::GraphInput{}), f, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(f), crush, ng::Inlet(ng::AudioInlet{}));
  g.output = crush;
  const wire::SlotWire wire{HostSlot::Macro01, 0};
  EXPECT_TRUE(g.bind_param(f, "cutoff_hz", wire));
  spec::TovixSpec s = spec::assemble(name, spec::TovixFamily::Utility, std::move(g));
  spec::ParamTarget target;
  target.node_id = spec::SpecNodeId("fx");
  target.param = wire;
  target.min = 20.0;
  target.max = 20000.0;
  spec::ControlBinding cutoff;
  cutoff.slot = HostSlot::Macro01;
  cutoff.label = "Cutoff";
  cutoff.targets = {target};
  s.controls.bindings = {cutoff};
  return s;
}

std::vector<std::string> listed(Face& f) { return f.backend->snapshot().preset_names; }
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(EffectFaceplate, IsTheEffectBuildsBackend) {
  Face f(ShellVariant::effect());
  EXPECT_EQ(f.backend->kind().presets, dss::PatchKind::Effect);
  const faceplate::FaceplateState s = f.backend->snapshot();
  EXPECT_EQ(s.name, "New Tovix");
  EXPECT_FALSE(s.is_synth);
}

TEST(EffectFaceplate, ABoundKnobMovesTheHostParameterAndAnUnboundOneEditsTheSpec) {
  Face f(ShellVariant::effect());
  f.apply(swept_filter());
  ASSERT_EQ(f.node(FILTER_NODE).bind("cutoff_hz"), (wire::SlotWire{HostSlot::Macro01, 0}));
  const spec::TovixSpec before = f.live();
  const std::size_t steps = f.undo_steps();
  (void)f.gestures();

  // Dragging the slot's own knob, then the node's bound argument: gestures only, one begin, set
  // and end per value for the argument.
  f.dispatch(Action::BeginSlotEdit{"macro_01"});
  f.dispatch(Action::SetSlot{"macro_01", 0.5f});
  f.dispatch(Action::EndSlotEdit{"macro_01"});
  const spec::ParamTarget target = *fpt::bound_target(before, {HostSlot::Macro01, 0})->target;
  const std::string set_5k = "set macro_01 " + std::to_string(static_cast<float>(target.normalized_for(5000.0)));
  f.dispatch(Action::SetNodeArg{"fx", "cutoff_hz", 5000.0, FILTER_NODE});
  f.dispatch(Action::SetNodeArg{"fx", "cutoff_hz", 90000.0, FILTER_NODE});  // past the range: the top
  EXPECT_EQ(f.gestures(), (std::vector<std::string>{"begin macro_01", "set macro_01 0.500000", "end macro_01",
                                                     "begin macro_01", set_5k, "end macro_01", "begin macro_01",
                                                     "set macro_01 1.000000", "end macro_01"}));
  EXPECT_EQ(f.live(), before);
  EXPECT_EQ(f.undo_steps(), steps);

  ASSERT_FALSE(f.node(CRUSH_NODE).bind("downsample"));
  f.dispatch(Action::SetNodeArg{"fx", "downsample", 4.0, CRUSH_NODE});
  EXPECT_TRUE(f.gestures().empty());
  EXPECT_EQ(f.node(CRUSH_NODE).baked("downsample"), 4.0);
  EXPECT_EQ(f.undo_steps(), steps + 1);
  f.dispatch(Action::Undo{});
  EXPECT_EQ(f.live(), before);
}

TEST(EffectFaceplate, PresetsAreEffectFilesAndAnInstrumentAmongThemIsRefused) {
  Face f(ShellVariant::effect());
  f.apply(swept_filter("Band Sweep"));
  write_preset("fx-both.txs", filter_synth("Synth Twin"));
  write_preset("fx-both.txf", spec::empty_shell("Effect Twin"));
  write_preset("fx-synth-only.txs", filter_synth());
  write_preset("fx-synth-inside.txf", filter_synth("Hidden Synth"));

  // Saving an effect writes a ".txf" file, which the list shows; ".txs" files are never listed.
  f.dispatch(Action::SavePreset{"Band Sweep"});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Saved preset \"Band Sweep\".", 1, false}));
  EXPECT_TRUE(fs::is_regular_file(preset_dir() / "Band Sweep.txf"));
  EXPECT_FALSE(fs::exists(preset_dir() / "Band Sweep.txs"));
  const std::vector<std::string> names = listed(f);
  EXPECT_TRUE(contains(names, "Band Sweep"));
  EXPECT_TRUE(contains(names, "fx-both"));
  EXPECT_TRUE(contains(names, "fx-synth-inside"));
  EXPECT_FALSE(contains(names, "fx-synth-only"));
  for (const std::string& n : names) EXPECT_TRUE(fs::exists(preset_dir() / (n + ".txf"))) << n;

  const spec::TovixSpec before = f.live();
  const std::size_t steps = f.undo_steps();
  std::string err = stderr_of([&] { f.dispatch(Action::LoadPreset{"fx-synth-inside"}); });
  const std::string mismatch = "Preset \"fx-synth-inside\" is synth; this instrument expects effect (.txf).";
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{mismatch, 2, true}));
  EXPECT_EQ(err, "tovix: " + mismatch + "; not loading\n");
  EXPECT_EQ(f.live(), before);
  EXPECT_EQ(f.undo_steps(), steps);

  err = stderr_of([&] { f.dispatch(Action::LoadPreset{"fx-synth-only"}); });
  const std::string missing =
      "preset " + json::debug_quoted((preset_dir() / "fx-synth-only.txf").string()) + " not found";
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Load failed for \"fx-synth-only\": " + missing, 3, true}));
  EXPECT_EQ(err, "tovix: load preset \"fx-synth-only\" failed: " + missing + "\n");
  EXPECT_EQ(f.live(), before);

  // The effect of a name held by both kinds.
  EXPECT_EQ(stderr_of([&] { f.dispatch(Action::LoadPreset{"fx-both"}); }), "");
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Loaded preset \"fx-both\".", 4, false}));
  EXPECT_EQ(f.live().identity.name, "Effect Twin");
  f.dispatch(Action::LoadPreset{"Band Sweep"});
  EXPECT_EQ(f.live().identity.name, "Band Sweep");

  f.dispatch(Action::SavePreset{""});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Enter a preset name before saving.", 6, true}));
  f.dispatch(Action::LoadPreset{""});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Pick a preset to load.", 7, true}));
}

TEST(EffectFaceplate, NewInstallsTheEmptyEffectAndClearsTheOverlay) {
  Face f(ShellVariant::effect());
  f.apply(swept_filter());
  const spec::TovixSpec before = f.live();
  f.targets().overlay->replace({{"macro_01", json::Json(0.9)}, {"width", json::Json(0.2)}});
  f.dispatch(Action::NewSynth{});
  const spec::TovixSpec fresh = f.live();
  EXPECT_EQ(fresh, spec::empty_shell("New Tovix"));
  EXPECT_FALSE(fresh.is_synth());
  std::vector<std::string> nodes;
  for (const spec::NodeSpec& n : fresh.graph.nodes) nodes.push_back(n.id.value);
  EXPECT_EQ(nodes, (std::vector<std::string>{"in_node", "fx", "out_node"}));
  const ng::NodeGraph& g = *fresh.graph.node(spec::SpecNodeId("fx"))->dsp;
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes.front().op.name(), "pass");
  EXPECT_TRUE(f.targets().overlay->empty());
  f.dispatch(Action::Undo{});
  EXPECT_EQ(f.live(), before);
}

TEST(EffectFaceplate, ALoopIsSetInFramesOfTheImpulse) {
  ng::NodeGraph g;
  const ng::NodeId conv = g.push_node(*dsp_ir::Op::from_name("convolve"), {}, {});
  g.set_struct_param(conv, "ir",
                     dsp_ir::StructParam{dsp_ir::SampleBuffer::from_samples(std::vector<float>(48000, 0.01f), 48000.0)});
  g.connect(ng::Source(ng::GraphInput{}), conv, ng::Inlet(ng::AudioInlet{}));
  g.output = conv;
  Face f(ShellVariant::effect());
  f.apply(spec::assemble("Room", spec::TovixFamily::Utility, std::move(g)));
  f.dispatch(Action::SetSampleLoop{"fx", {conv.value}, true, 0.25f, 0.75f});
  const ng::Node n = f.node(conv.value);
  const auto ir = n.struct_params.find("ir");
  ASSERT_NE(ir, n.struct_params.end());
  EXPECT_EQ(std::get<dsp_ir::SampleBuffer>(ir->second.data).loop_region(), (dsp_ir::SampleLoop{12000, 36000}));
}

// The built bundle's editor in a host window: it opens at the faceplate's size, draws while the
// effect processes, shows the effect's starter and closes cleanly.
TEST(EffectFaceplate, TheBundlesEditorOpensInAHostWindowAndCloses) {
  TOVIX_REQUIRE_DISPLAY();
  gui_faceplate::testing::HostWindow window;
  ASSERT_NE(window.x, nullptr);
  auto fx = make_fx();
  ASSERT_NE(fx, nullptr);
  auto audio = start(*fx, 48000.0, 256);
  ASSERT_NE(audio, nullptr);
  const auto size = fx->open_editor(clap_host::EditorPlacement{window.window});
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(size->width, 1200u);
  EXPECT_EQ(size->height, 576u);
  ASSERT_EQ(window.children().size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (window.pixels(window.children().front()).empty() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_NE(audio->process(256), CLAP_PROCESS_ERROR);
    fx->run_main_thread();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(window.pixels(window.children().front()).empty());  // the backend's first frames ran
  EXPECT_EQ(fx->requests().param_rescans.load(), 0u);  // the host had the surface's list already
  fx->close_editor();
  EXPECT_FALSE(fx->editor_open());
  EXPECT_TRUE(window.emptied());
  for (const std::string& v : fx->violations()) ADD_FAILURE() << "host rule broken: " << v;
}

}  // namespace
}  // namespace tovix::daw_shell::test
