// "Tovix Probe" as hosts meet it: the built bundle through the CLAP host library, and the three
// Tovix bundles through another host's plug-in scanner.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "support/qtractor_scan.hpp"
#include "support/started.hpp"
#include "tovix/plugin/state.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::probe_shell::test {
namespace {

std::unique_ptr<clap_host::Processor> start(clap_host::Instance& instance, std::uint32_t max_frames) {
  return clap_host::test_support::start(instance, 48000.0, max_frames);
}

// Uses EXPECT with an early return, since gtest's ASSERT macros need a function that returns void.
// After a failure the caller gets an empty record and its own checks on the fields fail as well.
plugin::StateRecord saved(clap_host::Instance& instance) {
  auto bytes = instance.save_state();
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  auto record = plugin::decode_state(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  EXPECT_TRUE(record) << (record ? "" : record.error());
  return record ? *record : plugin::StateRecord{};
}

// The expected texts are literals, not the constants of the header, so a changed constant shows up
// here as a failure.
TEST(ProbeBundle, DescribesThePassThroughProbe) {
  auto probe = make_probe();
  ASSERT_NE(probe, nullptr);
  const clap_host::DescriptorInfo& d = probe->descriptor();
  EXPECT_EQ(d.id, "dev.tovix.probe");
  EXPECT_EQ(d.name, "Tovix Probe");
  EXPECT_EQ(d.vendor, std::optional<std::string>("Tovix"));
  EXPECT_EQ(d.version, std::optional<std::string>("0.2.6"));
  EXPECT_EQ(d.description,
            std::optional<std::string>("Passive audio probe — registers with the local MCP bridge so an agent can read "
                                       "what's flowing through this insert point."));
  EXPECT_TRUE(d.url && !d.url->empty());
  EXPECT_FALSE(d.manual_url);
  EXPECT_FALSE(d.support_url);
  EXPECT_EQ(d.features, (std::vector<std::string>{"analyzer", "utility", "stereo", "mono"}));

  const auto configs = probe->audio_ports_configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].name, "Stereo");
  EXPECT_EQ(configs[1].name, "Mono");
  // Configuration 0 must report 2 channels and configuration 1 must report 1, in the order in
  // which `plugin_info` lists its layouts.
  for (std::uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(configs[k].input_port_count, 1u);
    EXPECT_EQ(configs[k].output_port_count, 1u);
    EXPECT_EQ(configs[k].main_input_channels, std::optional<std::uint32_t>(k == 0 ? 2 : 1));
    EXPECT_EQ(configs[k].main_output_channels, std::optional<std::uint32_t>(k == 0 ? 2 : 1));
  }
  EXPECT_EQ(probe->extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS), nullptr);
  EXPECT_TRUE(probe->params().empty());
}

TEST(ProbeBundle, PassesAudioKeepsOnlyItsIdAndShowsAnEmptyEditor) {
  std::string id;
  std::vector<std::uint8_t> project;
  {
    auto probe = make_probe();
    ASSERT_NE(probe, nullptr);
    // Configuration 1 is mono, which is why only channel 0 of port 0 is filled and read below.
    // CLAP allows this choice only while the plug-in is not active, so it comes before `start`.
    ASSERT_TRUE(probe->select_audio_ports_config(1));
    auto proc = start(*probe, 64);
    ASSERT_NE(proc, nullptr);
    // A ramp from 0 to 0.63 gives every frame its own value, so a shifted, scaled or silent block
    // can't pass. The comparison is exact because both sides compute the same expression.
    for (std::size_t i = 0; i < 64; ++i) proc->audio().input(0, 0)[i] = 0.01f * static_cast<float>(i);
    ASSERT_NE(proc->process(64), CLAP_PROCESS_ERROR);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(proc->audio().output(0, 0)[i], 0.01f * static_cast<float>(i));

    // The host's state holds no parameter, only the id as a JSON string.
    const plugin::StateRecord record = saved(*probe);
    EXPECT_TRUE(record.params.empty());
    ASSERT_EQ(record.fields.size(), 1u);
    const std::string& stored = record.fields.begin()->second;
    EXPECT_EQ(record.fields.begin()->first, "tovix_probe_instance_id");
    // Eight characters of id and the two quotes around them; the id itself is cut out from
    // position 1.
    ASSERT_EQ(stored.size(), 10u);
    EXPECT_EQ(stored.front(), '"');
    EXPECT_EQ(stored.back(), '"');
    id = stored.substr(1, 8);
    // The bytes are copied out of the block because the probe is destroyed at its end, which must
    // happen before the project is opened again: a live probe would still hold the id.
    project = *probe->save_state();

    probe->stop_processing();
    // The window handle is an arbitrary number; `StubEditor::spawn` ignores the parent it is
    // given.
    const auto size = probe->open_editor(clap_host::EditorPlacement{0x1234});
    ASSERT_TRUE(size) << size.error().message();
    EXPECT_EQ(size->width, 320u);
    EXPECT_EQ(size->height, 120u);
    probe->close_editor();
    for (const std::string& v : probe->violations()) ADD_FAILURE() << v;
  }
  // The project reopens with the same id.
  auto again = make_probe();
  ASSERT_NE(again, nullptr);
  // Loaded before activation, so the first initialisation offers the stored id instead of letting
  // the bridge pick one.
  ASSERT_TRUE(again->load_state(project));
  ASSERT_TRUE(again->activate(48000.0, 1, 64));
  EXPECT_EQ(saved(*again).fields.at("tovix_probe_instance_id"), "\"" + id + "\"");

  // The probe keeps no log of its own.
  std::error_code ec;
  // With the error code overload a missing folder gives an empty range instead of an exception, so
  // no folder at all also passes.
  for (const auto& e : fs::directory_iterator(home() / ".tovix" / "logs", ec))
    ADD_FAILURE() << "unexpected log file " << e.path();
}

TEST(ProbeBundle, PassingAudioAllocatesNothing) {
  auto probe = make_probe();
  ASSERT_NE(probe, nullptr);
  auto proc = start(*probe, 256);
  ASSERT_NE(proc, nullptr);
  // These blocks run before counting starts, so one-time allocations on first use don't count
  // against the steady state.
  for (int warm = 0; warm < 4; ++warm) proc->process(256);
  const testing::ThreadAllocationScope scope;
  // Alternates full blocks of 256 frames with short ones of 17, so a change of block length must
  // not allocate either.
  for (int block = 0; block < 100; ++block) ASSERT_NE(proc->process(block % 2 == 0 ? 256 : 17), CLAP_PROCESS_ERROR);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

TEST(Bundles, AnotherHostsScannerListsAllThreeTovixBundles) {
  using clap_host::test_support::qtractor_scanner;
  // A missing scanner fails the test rather than skipping it, and the message says how to get it.
  ASSERT_FALSE(qtractor_scanner().empty()) << "qtractor_plugin_scan not found: install qtractor (scripts/setup.sh)";
  const std::optional<std::string> text =
      clap_host::test_support::qtractor_scan({TOVIX_AI_SYNTH_BUNDLE, TOVIX_DAW_SHELL_BUNDLE, TOVIX_PROBE_BUNDLE}, home());
  ASSERT_TRUE(text) << "the scanner did not finish cleanly";
  // Each fragment is searched for in the whole output, so the order of the scanner's lines doesn't
  // matter. For Tovix FX only the name is checked, not the numbers after it.
  for (const char* line : {"CLAP|Tovix Synth|0:2|1:0|18:0|", "CLAP|Tovix FX|", "CLAP|Tovix Probe|2:2|0:0|0:0|"})
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  for (const char* bundle : {TOVIX_AI_SYNTH_BUNDLE, TOVIX_DAW_SHELL_BUNDLE, TOVIX_PROBE_BUNDLE})
    EXPECT_NE(text->find(std::string("|") + bundle + "|0|"), std::string::npos) << bundle << "\n" << *text;
}

}  // namespace
}  // namespace tovix::probe_shell::test
