// Random sequences against the spec store and the edit transaction: the store keeps the ids and
// specs that a plain model of registration, eviction and update predicts, whatever the counter's
// starting point; an edit that refuses or throws leaves the stored spec as it was and the store
// usable.
//
// Runs for the fuzz budget of tovix/testing/fuzz.hpp.
#include <chrono>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "fixtures.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/testing/fuzz.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
using tovix::testing::fuzz_deadline;
using tovix::testing::fuzz_seed;

// The store as registration, eviction and update describe it, specs reduced to their names.
struct StoreModel {
  // Oldest first, so the front is the next to be evicted. It holds the same ids as the keys of
  // `names`, each once.
  std::deque<std::string> ids;
  std::map<std::string, std::string> names;
  std::uint32_t counter = 0;

  std::string register_name(const std::string& name) {
    // Room is made before the new id is known, so a full store loses its oldest entry even when
    // the registration then reuses a stored id.
    while (names.size() >= SPEC_STORE_CAPACITY && !ids.empty()) {
      names.erase(ids.front());
      ids.pop_front();
    }
    // The counter stops at its maximum and does not wrap to 0. From then on each registration
    // yields the same last id.
    if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
    const std::string id = spec_id_for(counter);
    // Once the counter has stopped, the id may already be stored. It then keeps its place in the
    // order and just its name changes; if the store was full, it ends one below capacity.
    if (!names.contains(id)) ids.push_back(id);
    names[id] = name;
    return id;
  }
};

TEST(SpecStoreFuzz, FollowsTheModelFromAnyCounter) {
  const std::uint64_t seed = fuzz_seed();
  std::mt19937_64 rng(seed);
  // Draws from 0 to n - 1. `n` must not be 0, because n - 1 would wrap to the largest value.
  auto below = [&rng](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  const auto deadline = fuzz_deadline(0.5);
  std::size_t rounds = 0;
  // Continues until the time is used up and at least 20 rounds are done, so a short budget still
  // gives some coverage.
  while (std::chrono::steady_clock::now() < deadline || rounds < 20) {
    ++rounds;
    // About a third of the rounds start at 0. The others start at most 149 below the maximum, so
    // that 400 steps, about a third of them registrations, often reach the point where the counter
    // stops.
    const std::uint32_t start = below(3) == 0 ? 0u : static_cast<std::uint32_t>(4294967295u - below(150));
    SpecStore store(start);
    StoreModel model;
    model.counter = start;
    for (int step = 0; step < 400; ++step) {
      const std::string where = "seed " + std::to_string(seed) + ", round " + std::to_string(rounds) +
                                ", step " + std::to_string(step);
      // An id that may or may not be stored.
      std::string id = spec_id_for(static_cast<std::uint32_t>(model.counter - below(80)));
      // Now and then an id of the wrong form is used: "spec_1" lacks the padding of "spec_01".
      if (below(10) == 0) id = below(2) ? "spec_1" : "";
      const std::string name = "n" + std::to_string(step);
      switch (below(3)) {
        case 0:
          ASSERT_EQ(store.register_spec(spec::empty_shell(name)), model.register_name(name)) << where;
          break;
        case 1: {
          auto got = store.get(id);
          ASSERT_EQ(got.has_value(), model.names.contains(id)) << where;
          if (got) {
            ASSERT_EQ(got->identity.name, model.names[id]) << where;
          }
          break;
        }
        default: {
          const bool known = model.names.contains(id);
          ASSERT_EQ(store.update(id, spec::empty_shell(name)).has_value(), known) << where;
          // An update changes the name but not the place in `ids`, so a recently updated spec is
          // evicted no later than before.
          if (known) model.names[id] = name;
        }
      }
      ASSERT_EQ(store.ids(), model.ids) << where;
      ASSERT_EQ(store.size(), model.names.size()) << where;
      ASSERT_LE(store.size(), SPEC_STORE_CAPACITY) << where;
      ASSERT_EQ(std::set<std::string>(store.ids().begin(), store.ids().end()).size(), store.ids().size()) << where;
    }
  }
}

TEST(EditTransactionFuzz, RefusalsAndFailuresLeaveTheStoredSpec) {
  const std::uint64_t seed = fuzz_seed();
  std::mt19937_64 rng(seed);
  auto below = [&rng](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  SpecStoreHandle store = store_with(spec::empty_synth_shell("Start"));
  const auto deadline = fuzz_deadline(0.5);
  std::size_t edits = 0;
  while (std::chrono::steady_clock::now() < deadline || edits < 200) {
    ++edits;
    const spec::TovixSpec before = stored(store);
    // Kind 0 succeeds, 1 refuses, and 2 and 3 throw.
    const std::uint64_t kind = below(4);
    const std::string name = "edit " + std::to_string(edits);
    // The working spec is changed before the outcome is decided, so a failing edit has something
    // to undo. `pop_back` needs a node to remove, which the fresh store after each success
    // provides.
    auto edit = [kind, &name](spec::TovixSpec& working) -> EditResult<NoOutput> {
      working.identity.name = name;
      working.graph.nodes.pop_back();
      // The quotes and the newline make the message one that must be escaped in the JSON reply.
      if (kind == 1) return std::unexpected(SoftFail{"refused \"" + name + "\"\n"});
      if (kind == 2) throw std::runtime_error("thrown in " + name);
      // An int is not a std::exception, so a handler for that type alone would let it through.
      if (kind == 3) throw 7;
      return NoOutput{};
    };
    const ToolOutcome outcome = below(2) ? edit_spec_typed(store, "spec_01", edit)
                                         : edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Voice,
                                               [kind](node_graph::NodeGraph& g, int) -> EditResult<NoOutput> {
                                                 // The same pattern one level down, on the voice
                                                 // graph; here kinds 2 and 3 both throw
                                                 // std::length_error.
                                                 g.nodes.clear();
                                                 if (kind == 1) return std::unexpected(SoftFail{"no"});
                                                 if (kind >= 2) throw std::length_error("graph");
                                                 return NoOutput{};
                                               }, 0));
    const std::string where = "seed " + std::to_string(seed) + ", edit " + std::to_string(edits);
    ASSERT_FALSE(store->lock().poisoned()) << where;
    if (kind == 0) {
      ASSERT_TRUE(outcome.is_text()) << where;
      store = store_with(spec::empty_synth_shell("Start"));  // keep something to remove
      continue;
    }
    ASSERT_EQ(stored(store), before) << where;
    // A refusal is a text reply with an `errors` list, while a thrown exception becomes an error
    // outcome.
    if (kind == 1) {
      ASSERT_TRUE(outcome.is_text()) << where;
      ASSERT_TRUE(outcome.message().starts_with(R"({"errors":[")")) << where;
    } else {
      ASSERT_TRUE(outcome.is_error()) << where;
      ASSERT_TRUE(outcome.message().starts_with("internal error: ")) << where;
    }
  }
}

}  // namespace
}  // namespace tovix::frontier_builder
