// The registries of an instance.
#include "tovix/frontier_builder/registry.hpp"

#include <algorithm>

#include "fixtures.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

TEST(Registries, ToolsAndFamilies) {
  const ToolRegistry standard = standard_registry_full(new_spec_store(), AudioProbeWiring{});
  const ToolRegistry synth = synth_registry_full(new_spec_store(), AudioProbeWiring{});
  // The tools built so far; the registries grow as further tool sets are registered.
  ToolRegistry graph_tools;
  register_graph_tools(graph_tools, new_spec_store());
  std::vector<std::string> expected{"bind_macro",   "inspect_spec",     "list_tunable_args",
                                    "propose_spec", "read_diagnostics", "set_faceplate",
                                    "unbind_macro"};
  for (const std::string& name : graph_tools.names()) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(standard.names(), expected);
  EXPECT_EQ(synth.size(), standard.size() + 1);
  EXPECT_EQ(monitor_only_registry(nullptr).size(), 0u);
  for (const std::string& name : synth.names()) {
    EXPECT_EQ(synth.get(name)->family(),
              name == "set_synth_config" ? ToolFamily::Synth : ToolFamily::Any)
        << name;
  }
  EXPECT_NE(standard.get("propose_spec"), nullptr);
  EXPECT_NE(synth.get("propose_spec"), nullptr);
  EXPECT_EQ(standard.get("set_synth_config"), nullptr);
}

TEST(Registries, RegistriesOfOneInstanceShareItsStore) {
  const SpecStoreHandle store = new_spec_store();
  {
    auto lock = store->lock();
    lock->register_spec(spec::empty_shell("Shared"));
  }
  {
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

TEST(Registries, AMonitorsLiveSpecIsTheEmptyEffect) {
  const AudioProbeWiring wiring = monitor_wiring(nullptr);
  EXPECT_FALSE(wiring.instance_id);
  const spec::TovixSpec live = wiring.live_spec();
  EXPECT_EQ(live, empty_effect_spec());
  EXPECT_EQ(live.identity.name, "New Tovix");
  EXPECT_FALSE(live.synth);
  ASSERT_EQ(live.graph.nodes.size(), 3u);
  EXPECT_EQ(live.graph.nodes[1].dsp->nodes.at(0).op.name(), "pass");
}

}  // namespace
}  // namespace tovix::frontier_builder
