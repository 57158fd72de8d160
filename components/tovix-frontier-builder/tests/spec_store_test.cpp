// The spec store: ids, oldest-first eviction, copies, the saturated counter, poisoning.
#include <stdexcept>

#include "fixtures.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

spec::TovixSpec named(std::string name) {
  return spec::empty_shell(name);
}

TEST(SpecStore, IdsCarryAtLeastTwoDigits) {
  SpecStore store;
  std::vector<std::string> ids;
  // The counter is padded to two digits and never cut: the 1st spec gets "spec_01", the 10th
  // "spec_10" and the 100th "spec_100".
  for (int i = 0; i < 100; ++i) ids.push_back(store.register_spec(named("s")));
  EXPECT_EQ(ids[0], "spec_01");
  EXPECT_EQ(ids[8], "spec_09");
  EXPECT_EQ(ids[9], "spec_10");
  EXPECT_EQ(ids[99], "spec_100");
  EXPECT_EQ(store.size(), SPEC_STORE_CAPACITY);
}

TEST(SpecStore, EvictsInOrderOfRegistrationOnly) {
  SpecStore store;
  // Fills the store exactly to its capacity, so nothing is evicted yet and the next registration
  // is the first that has to drop a spec.
  for (int i = 1; i <= 64; ++i) store.register_spec(named("s" + std::to_string(i)));
  EXPECT_EQ(store.size(), 64u);
  EXPECT_TRUE(store.contains("spec_01"));
  // Reading or changing a spec does not make it younger.
  ASSERT_TRUE(store.get("spec_01"));
  ASSERT_TRUE(store.update("spec_02", named("edited")));
  // The 65th spec pushes out "spec_01" although it was just read, and the 66th pushes out
  // "spec_02" although it was just updated. "spec_03" is then the oldest.
  EXPECT_EQ(store.register_spec(named("s65")), "spec_65");
  EXPECT_FALSE(store.contains("spec_01"));
  EXPECT_EQ(store.get("spec_01").error().message(), "unknown spec_id \"spec_01\"");
  EXPECT_EQ(store.get("spec_65")->identity.name, "s65");
  EXPECT_EQ(store.register_spec(named("s66")), "spec_66");
  EXPECT_FALSE(store.contains("spec_02"));
  EXPECT_EQ(store.size(), 64u);
  EXPECT_EQ(store.ids().front(), "spec_03");
}

TEST(SpecStore, GetCopiesAndUpdateOfAnUnknownIdChangesNothing) {
  SpecStore store;
  const std::string id = store.register_spec(named("kept"));
  auto copy = store.get(id);
  ASSERT_TRUE(copy);
  // Changes the caller's copy only; the next line reads the store again to show that the name
  // there is still "kept".
  copy->identity.name = "changed";
  EXPECT_EQ(store.get(id)->identity.name, "kept");
  // An update never inserts. The error carries the unknown id, and the size stays 1.
  EXPECT_EQ(store.update("spec_99", named("x")).error(), SpecStoreError{"spec_99"});
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get(id)->identity.name, "kept");
  // The id is written as a quoted literal.
  EXPECT_EQ(SpecStoreError{"a\"b\\c\n"}.message(), R"(unknown spec_id "a\"b\\c\n")");
}

TEST(SpecStore, SaturatedCounterReplacesUnderOneIdListedOnce) {
  // Starts the counter one below the largest 32-bit unsigned value. The first registration reaches
  // 4294967295, and later ones stay there instead of wrapping to 0, so they reuse the same id.
  SpecStore store(4294967294u);
  EXPECT_EQ(store.register_spec(named("a")), "spec_4294967295");
  EXPECT_EQ(store.register_spec(named("b")), "spec_4294967295");
  EXPECT_EQ(store.register_spec(named("c")), "spec_4294967295");
  EXPECT_EQ(store.counter(), 4294967295u);
  EXPECT_EQ(store.size(), 1u);
  // Reusing the id must not add it to the eviction order again. A second entry would make the list
  // longer than the set of stored specs.
  EXPECT_EQ(store.ids(), (std::deque<std::string>{"spec_4294967295"}));
  EXPECT_EQ(store.get("spec_4294967295")->identity.name, "c");
}

TEST(SharedSpecStore, AFailureWhileLockedPoisonsForGood) {
  SpecStoreHandle store = new_spec_store();
  {
    auto lock = store->lock();
    EXPECT_FALSE(lock.poisoned());
    lock->register_spec(named("a"));
  }
  // The exception passes through the scope of `lock`, so the lock is released by unwinding and not
  // by a normal end of the block, unlike the block above that left the store unpoisoned.
  EXPECT_THROW(
      {
        auto lock = store->lock();
        throw std::runtime_error("while holding the store");
      },
      std::runtime_error);
  EXPECT_TRUE(store->lock().poisoned());
  // Asked a second time because taking and releasing the lock normally must not clear the poison.
  EXPECT_TRUE(store->lock().poisoned());
  EXPECT_FALSE(new_spec_store()->lock().poisoned());  // other stores keep working
}

}  // namespace
}  // namespace tovix::frontier_builder
