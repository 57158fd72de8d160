// The live spec cell and its audio snapshot, and the overlay as the audio thread sees it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "targets.hpp"
#include "tovix/daw_shell_state/active_spec.hpp"
#include "tovix/daw_shell_state/overlay.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::daw_shell_state {
namespace {

using wire::HostSlot;

std::shared_ptr<runtime::ControlBridge> bridge_of(const spec::TovixSpec& s) {
  return runtime::ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
}

spec::ControlBinding binding(HostSlot slot, bool with_target) {
  spec::ControlBinding b;
  b.slot = slot;
  if (with_target) {
    spec::ParamTarget t;
    t.node_id = spec::SpecNodeId("fx");
    t.param = wire::SlotWire{slot, 0};
    b.targets = {t};
  }
  return b;
}

TEST(AudioSnapshot, FlagsFollowTheSpec) {
  const spec::TovixSpec effect = spec::empty_shell("fx");
  AudioSpecSnapshot s = build_audio_snapshot(effect, bridge_of(effect));
  EXPECT_TRUE(s.routes.routes.empty());
  EXPECT_FALSE(s.mix_slot_bound);
  EXPECT_FALSE(s.synth);

  spec::TovixSpec mix = effect;
  mix.controls.bindings = {binding(HostSlot::Mix, false)};
  EXPECT_FALSE(build_audio_snapshot(mix, bridge_of(mix)).mix_slot_bound);
  mix.controls.bindings.push_back(binding(HostSlot::Mix, true));
  EXPECT_TRUE(build_audio_snapshot(mix, bridge_of(mix)).mix_slot_bound);

  const spec::TovixSpec synth = spec::empty_synth_shell("s");
  EXPECT_TRUE(build_audio_snapshot(synth, bridge_of(synth)).synth);
}

TEST(ActiveSpecCell, CloneWaitsForTheGuardAndSetPublishesTheSnapshotFirst) {
  const spec::TovixSpec first = spec::empty_shell("first");
  const ActiveSpecCell cell(first, bridge_of(first));
  std::atomic<bool> cloned{false};
  std::thread reader;
  {
    const SpecGuard guard = cell.lock();
    reader = std::thread([&] {
      (void)cell.clone_spec();
      cloned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cloned.load());
    EXPECT_EQ(guard->identity.name, "first");
  }
  reader.join();
  EXPECT_TRUE(cloned.load());

  const spec::TovixSpec synth = spec::empty_synth_shell("second");
  const auto source = cell.live_spec_source();
  cell.set(synth, bridge_of(synth));
  EXPECT_EQ(source().identity.name, "second");
  EXPECT_TRUE(cell.load_snapshot_full()->synth);
}

TEST(ActiveSpecCell, ASnapshotInUseOutlivesItsReplacementAndIsFreedByAWriter) {
  const spec::TovixSpec a = spec::empty_shell("a");
  const spec::TovixSpec b = spec::empty_synth_shell("b");
  const ActiveSpecCell cell(a, bridge_of(a));
  {
    const SnapshotHandle held = cell.load_snapshot_full();
    cell.set(b, bridge_of(b));
    cell.set(a, bridge_of(a));
    EXPECT_FALSE(held->synth);  // still the first snapshot, intact
    EXPECT_EQ(cell.retired_count(), 1u);  // the first is kept for the reader; "b" is gone
    // Releasing it frees nothing on the reader's side ...
    testing::AllocationScope scope;
    {
      const SnapshotHandle again = cell.load_snapshot_full();
      EXPECT_FALSE(again->synth);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
  }
  EXPECT_EQ(cell.retired_count(), 1u);
  // ... the next writer does.
  cell.set(b, bridge_of(b));
  EXPECT_EQ(cell.retired_count(), 0u);
}

TEST(ActiveSpecCell, ReadersNeverSeeAFreedSnapshotWhileWritersReplaceThem) {
  const spec::TovixSpec effect = spec::empty_shell("e");
  const spec::TovixSpec synth = spec::empty_synth_shell("s");
  const ActiveSpecCell cell(effect, bridge_of(effect));
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const SnapshotHandle s = cell.load_snapshot_full();
        // The flags and the bridge of a live snapshot are readable throughout.
        if (s->routes.bridge == nullptr || (s->synth && s->mix_slot_bound)) ADD_FAILURE();
        reads.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    // Replace snapshots only once the readers are running, so the two really overlap.
    while (reads.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      const spec::TovixSpec& s = i % 2 == 0 ? synth : effect;
      cell.set(s, bridge_of(s));
    }
  });
  writer.join();
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_LE(cell.retired_count(), 3u);  // at most one per reader still waits
  cell.set(effect, bridge_of(effect));
  EXPECT_EQ(cell.retired_count(), 0u);
}

TEST(SlotValueOverlay, TheAudioCopyFollowsChangesAndNeverWaitsForAWriter) {
  SlotValueOverlay overlay;
  SlotOverlay copy;
  std::uint64_t seen = 0;
  EXPECT_TRUE(overlay.refresh(copy, seen));  // the first block takes the (empty) overlay
  EXPECT_FALSE(overlay.refresh(copy, seen));  // unchanged: nothing to do
  overlay.set_entry("macro_01", 0.5);
  overlay.set_entry("not_a_slot", 0.5);
  {
    testing::AllocationScope scope;
    EXPECT_TRUE(overlay.refresh(copy, seen));
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_EQ(copy.get(HostSlot::Macro01), 0.5);
  EXPECT_EQ(copy.size(), 1u);

  // While a writer holds the overlay, the audio thread keeps its copy and tries again later.
  bool refreshed_inside = true;
  const bool drained = overlay.drain([&](const SlotValueMap& entries) {
    EXPECT_EQ(entries.size(), 2u);
    std::thread audio([&] { refreshed_inside = overlay.refresh(copy, seen); });
    audio.join();
  });
  EXPECT_TRUE(drained);
  EXPECT_FALSE(refreshed_inside);
  EXPECT_EQ(copy.get(HostSlot::Macro01), 0.5);
  EXPECT_TRUE(overlay.refresh(copy, seen));
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(overlay.drain([](const SlotValueMap&) { ADD_FAILURE(); }));
}

}  // namespace
}  // namespace tovix::daw_shell_state
