// The instance registry: ids, handles, the logical clock, the listing and its summaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "session_double.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/mcp_bridge/instances.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::mcp_bridge {
namespace {

using testing::SessionDouble;
using testing::session_of;
using testing::TapDouble;
namespace fs = std::filesystem;
namespace ng = tovix::node_graph;

// The guard that lock() returns lives only until the end of this statement, so the registry is
// free again before the caller adds or removes anything.
std::size_t entered() {
  return lock()->instances.size();
}

TEST(InstanceIds, MintedPreferredAndReused) {
  // lock() reaches one registry shared by the whole process, so the test compares sizes with this
  // starting value and not with fixed numbers.
  const std::size_t before = entered();
  {
    InstanceHandle a = add(session_of(spec::empty_shell("A")), nullptr, std::nullopt);
    InstanceHandle b = add(session_of(spec::empty_shell("B")), nullptr, std::nullopt);
    EXPECT_TRUE(is_minted_id(a.id())) << a.id();
    EXPECT_TRUE(is_minted_id(b.id())) << b.id();
    EXPECT_NE(a.id(), b.id());

    InstanceHandle kept = add(session_of(spec::empty_shell("C")), nullptr, std::string("0123abcd"));
    EXPECT_EQ(kept.id(), "0123abcd");
    // The handle kept still holds this id, so the second request for it gets a freshly minted id
    // and does not replace the first entry.
    InstanceHandle again =
        add(session_of(spec::empty_shell("D")), nullptr, std::string("0123abcd"));
    EXPECT_NE(again.id(), "0123abcd");
    EXPECT_TRUE(is_minted_id(again.id()));
    // Only an id of the minted form is taken from a project.
    for (const char* preferred :
         {"", "project-7", "0123ABCD", "0123abc", "0123abcde", "../../x1", "0123abc\n"}) {
      // The last preferred string is seven hex digits and a newline, eight characters in all, so a
      // check of the length alone would let it through. Each h drops its entry at the end of its
      // pass.
      InstanceHandle h = add(session_of(spec::empty_shell("E")), nullptr, std::string(preferred));
      EXPECT_TRUE(is_minted_id(h.id())) << preferred;
      EXPECT_NE(h.id(), preferred);
    }
    // The four are a, b, kept and again; the handles made in the loop are already gone.
    EXPECT_EQ(entered(), before + 4);
  }
  // Leaving the inner scope destroyed the four handles, and each took its own entry out.
  EXPECT_EQ(entered(), before);
}

TEST(InstanceIds, MintedFormIsEightLowerCaseHexDigits) {
  EXPECT_EQ(mint_id(7, 1, 0).size(), 8u);
  // Equal arguments give an equal id, so the result depends on nothing but the three values passed
  // in.
  EXPECT_EQ(mint_id(7, 1, 0), mint_id(7, 1, 0));
  std::set<std::string> seen;
  // Only the counter changes here, so it alone has to keep the ids apart: 100 counters must give
  // 100 distinct strings.
  for (std::uint32_t counter = 0; counter < 100; ++counter) seen.insert(mint_id(7, counter, 12345));
  EXPECT_EQ(seen.size(), 100u);
  for (const std::string& id : seen) EXPECT_TRUE(is_minted_id(id)) << id;
}

TEST(InstanceHandles, DroppingRemovesOnceAndMovesCarryTheEntry) {
  const std::size_t before = entered();
  // The optional lets the test destroy the handle at a chosen moment with reset().
  std::optional<InstanceHandle> first(
      add(session_of(spec::empty_shell("A")), nullptr, std::nullopt));
  const std::string id = first->id();
  // Moving out of the optional leaves it engaged, so the reset below still runs the destructor of
  // the emptied handle.
  InstanceHandle moved = std::move(*first);
  first.reset();  // the moved-from handle removes nothing
  EXPECT_TRUE(lock()->instances.contains(id));
  // This removes the entry by id while the handle moved still carries that id, which sets up the
  // stale drop below.
  remove(id);
  EXPECT_FALSE(lock()->instances.contains(id));
  // Dropping a handle whose id is no longer entered changes nothing.
  InstanceHandle other = add(session_of(spec::empty_shell("B")), nullptr, std::nullopt);
  { InstanceHandle stale = std::move(moved); }
  // Only the entry of other is left. Had the stale handle removed something that was not its own,
  // the size would be back at before.
  EXPECT_EQ(entered(), before + 1);
}

TEST(InstanceListing, RecordsOfPluginsAndMonitors) {
  spec::TovixSpec synth = spec::empty_synth_shell("Lead");
  InstanceHandle a = add(session_of(spec::empty_shell("Pass FX")), nullptr, std::nullopt);
  InstanceHandle b = add(session_of(synth), nullptr, std::nullopt);
  InstanceHandle m =
      add_monitor(std::make_shared<TapDouble>("probe:bus 3"), "Tovix Probe", std::nullopt);
  std::map<std::string, InstanceMeta> by_id;
  // Keying the records by id makes the checks independent of the listing's order and of entries
  // made elsewhere.
  for (InstanceMeta& meta : list(*lock())) by_id[meta.id] = std::move(meta);
  // The check comes before the lookups because operator[] would insert a blank record for an
  // absent id.
  ASSERT_TRUE(by_id.contains(a.id()) && by_id.contains(b.id()) && by_id.contains(m.id()));
  EXPECT_EQ(by_id[a.id()].name, "Pass FX");
  EXPECT_EQ(by_id[a.id()].family, mcp_rendezvous::InstanceFamily::Effect);
  EXPECT_EQ(by_id[a.id()].summary, "pass");
  EXPECT_EQ(by_id[b.id()].family, mcp_rendezvous::InstanceFamily::Synth);
  EXPECT_EQ(by_id[b.id()].summary, "synth: note_hz → oscillator → adsr → vca");
  EXPECT_EQ(by_id[m.id()].name, "Tovix Probe");
  EXPECT_EQ(by_id[m.id()].family, mcp_rendezvous::InstanceFamily::Monitor);
  EXPECT_EQ(by_id[m.id()].summary, "monitor: probe:bus 3");
  // Entered one after the other: later is larger.
  EXPECT_LT(by_id[a.id()].touched, by_id[b.id()].touched);
  EXPECT_LT(by_id[b.id()].touched, by_id[m.id()].touched);
}

TEST(Summaries, FirstDspGraphOnly) {
  spec::TovixSpec empty_graph = spec::empty_shell("E");
  // The first DSP graph exists but has no nodes, and a later one holds a reverb. The summary still
  // has to be "empty", so the search does not move on to the next graph that has content.
  empty_graph.graph.node_mut(spec::SpecNodeId("fx"))->dsp = ng::NodeGraph{};
  ng::NodeGraph later;
  later.add_node_full("reverb", {}, {});
  empty_graph.graph.nodes.push_back(spec::NodeSpec{
      spec::SpecNodeId("later"), spec::NodeType::DspGraph, spec::SynthRole::Voice, {}, later});
  EXPECT_EQ(summarize(empty_graph), "empty");
  spec::TovixSpec synth_no_graph = spec::empty_synth_shell("S");
  // Here the node stays but its graph is absent, which counts as empty too; the synth prefix is
  // kept.
  synth_no_graph.graph.node_mut(spec::SpecNodeId("fx"))->dsp.reset();
  EXPECT_EQ(summarize(synth_no_graph), "synth: empty");
  spec::TovixSpec none = spec::empty_shell("N");
  // With no DSP graph node left at all, the summary falls back to the same word.
  std::erase_if(none.graph.nodes,
                [](const spec::NodeSpec& n) { return n.type == spec::NodeType::DspGraph; });
  EXPECT_EQ(summarize(none), "empty");
}

// Listing (registry, then each live spec cell), registration and removal (registry only) and tool
// calls (live spec cell only, registry released) all at once: nothing waits on a lock in the
// other order. Run under ThreadSanitizer, this also checks the order of the two locks.
TEST(InstanceRegistry, ListingRegistrationAndCallsRunTogether) {
  // One session serves kept and every instance added in the loop, so all three threads compete for
  // the same live spec cell.
  auto session =
      std::make_shared<SessionDouble>(spec::empty_shell("Shared"), fs::temp_directory_path());
  InstanceHandle kept = add(session, nullptr, std::nullopt);
  std::atomic<bool> stop{false};
  std::atomic<int> listed{0};
  std::atomic<int> called{0};
  std::thread lister([&] {
    for (; !stop; ++listed) (void)dispatch(BridgeRequest::list_instances());
  });
  std::thread caller([&] {
    for (; !stop; ++called) (void)dispatch(BridgeRequest::call(kept.id(), "sync_live"));
  });
  // The loop goes on while any of the three counts is short: with 200 added but only 30 listed it
  // keeps adding, so the threads really overlap even when one starts late.
  for (int added = 0; added < 200 || listed < 50 || called < 50; ++added) {
    InstanceHandle h = add(session, nullptr, std::nullopt);
    session->with_live_spec([](const spec::TovixSpec&) {});
  }
  // The flag must be set before the joins, since both threads loop until they see it.
  stop = true;
  lister.join();
  caller.join();
  EXPECT_TRUE(lock()->instances.contains(kept.id()));
}

}  // namespace
}  // namespace tovix::mcp_bridge
