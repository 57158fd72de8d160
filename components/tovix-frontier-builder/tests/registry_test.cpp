// The registries of an instance.
#include "tovix/frontier_builder/registry.hpp"

#include <algorithm>

#include "fixtures.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// Builds the full effect and synth registries and checks them against a hand-written list of 24
// names plus whatever `register_graph_tools` adds. A new tool outside the graph set has to be
// entered in that list.
TEST(Registries, ToolsAndFamilies) {
  const ToolRegistry standard = standard_registry_full(new_spec_store(), AudioProbeWiring{});
  const ToolRegistry synth = synth_registry_full(new_spec_store(), AudioProbeWiring{});
  ToolRegistry graph_tools;
  register_graph_tools(graph_tools, new_spec_store());
  std::vector<std::string> expected{
      "analyze_reference", "bind_macro",        "compare_to_reference", "compile_check",
      "delete_reference",  "describe_dsp_op",   "get_exemplar",         "get_tovix_spec_template",
      "inspect_spec",      "inspect_wavetable", "list_dsp_ops",         "list_exemplars",
      "list_references",   "list_tunable_args", "list_wavetables",      "load_reference",
      "open_exemplar",     "propose_spec",      "read_audio_output",    "read_diagnostics",
      "render_test_signal", "set_faceplate",    "unbind_macro",         "validate_spec"};
  for (const std::string& name : graph_tools.names()) expected.push_back(name);
  // The comparison below is by position, so it also pins that `names()` comes back sorted. The
  // size of 44 then leaves 20 names for the graph tools (44 - 24).
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(standard.names(), expected);
  EXPECT_EQ(standard.size(), 44u);
  EXPECT_EQ(synth.size(), 46u);
  EXPECT_NE(synth.get("render_test_notes"), nullptr);
  EXPECT_NE(synth.get("set_synth_config"), nullptr);
  EXPECT_EQ(standard.get("render_test_notes"), nullptr);
  EXPECT_EQ(standard.get("set_synth_config"), nullptr);
  const ToolRegistry monitor = monitor_only_registry(nullptr);
  EXPECT_EQ(monitor.names(), std::vector<std::string>{"read_audio_output"});
  // Being present only in the synth registry does not give a tool the Synth family:
  // `render_test_notes` is looked up above as synth-only, yet it has to report Any here.
  for (const std::string& name : synth.names()) {
    EXPECT_EQ(synth.get(name)->family(),
              name == "set_synth_config" ? ToolFamily::Synth : ToolFamily::Any)
        << name;
  }
  EXPECT_NE(standard.get("propose_spec"), nullptr);
  EXPECT_NE(synth.get("propose_spec"), nullptr);
}

TEST(Registries, RegistriesOfOneInstanceShareItsStore) {
  const SpecStoreHandle store = new_spec_store();
  {
    // The inner block ends the lock before the tools below work on the same store.
    auto lock = store->lock();
    lock->register_spec(spec::empty_shell("Shared"));
  }
  {
    // This registry is gone when the block ends, so the new title can reach the second registry
    // only through the shared store.
    const ToolRegistry first = synth_registry_full(store, AudioProbeWiring{});
    EXPECT_TRUE(
        text_of(run(*first.get("set_faceplate"), R"({"spec_id":"spec_01","title":"Renamed"})"))
            .size() > 0);
  }
  const ToolRegistry second = synth_registry_full(store, AudioProbeWiring{});
  EXPECT_NE(text_of(run(*second.get("inspect_spec"), R"({"spec_id":"spec_01"})"))
                .find(R"("name":"Renamed")"),
            std::string::npos);
  // The read tool of the registry reads under the wiring's id.
  const ToolRegistry with_id =
      standard_registry_full(store, AudioProbeWiring{}.with_instance_id("abc"));
  EXPECT_NE(text_of(run(*with_id.get("read_diagnostics"), "{}")).find(R"("instance":"abc")"),
            std::string::npos);
}

TEST(Registries, AMonitorsLiveSpecIsTheEmptyEffectTemplate) {
  const AudioProbeWiring wiring = monitor_wiring(nullptr);
  // The monitor's wiring has no instance id, unlike the `with_instance_id("abc")` wiring in the
  // test above.
  EXPECT_FALSE(wiring.instance_id);
  const spec::TovixSpec live = wiring.live_spec();
  EXPECT_EQ(live, empty_tovix_spec_template());
  EXPECT_EQ(live.identity.name, "New Tovix");
  EXPECT_FALSE(live.synth);
}

}  // namespace
}  // namespace tovix::frontier_builder
