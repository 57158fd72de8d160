// The apply path, the undo history and the persisted session record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "targets.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::daw_shell_state {
namespace {

using test::broken;
using test::make_targets;
using test::named;
using wire::HostSlot;

std::pair<std::size_t, std::size_t> sizes(std::size_t undo, std::size_t redo) { return {undo, redo}; }

std::string live_name(const SwapTargets& t) { return t.cell.clone_spec().identity.name; }

TovixSessionStateV1 stored(const SwapTargets& t) {
  auto r = TovixSessionStateV1::from_json_bytes(t.params->session_bytes());
  EXPECT_TRUE(r) << (r ? "" : r.error().message_with_position());
  return r ? *r : TovixSessionStateV1{};
}

TEST(ApplyPath, InstallsTheSpecPublishesItAndPersistsTheSession) {
  const SwapTargets t = make_targets();
  const auto bridge_before = t.engine->control_bridge();
  ASSERT_TRUE(apply_spec(named("a"), t));
  EXPECT_EQ(live_name(t), "a");
  EXPECT_NE(t.engine->control_bridge(), bridge_before);
  EXPECT_EQ(t.cell.load_snapshot_full()->routes.bridge(), t.engine->control_bridge());
  EXPECT_EQ(stored(t).tovix, t.cell.clone_spec());
  EXPECT_EQ(t.history->sizes(), sizes(1, 0));
}

TEST(ApplyPath, ASpecThatFailsToCompileChangesNothing) {
  const SwapTargets t = make_targets();
  ASSERT_TRUE(apply_spec(named("a"), t));
  t.overlay->set_entry("macro_01", 0.3);
  const auto bridge = t.engine->control_bridge();
  const auto bytes = t.params->session_bytes();
  const auto overlay = t.overlay->copy();
  const auto snapshot = t.cell.load_snapshot_full().get();

  const ApplyResult r = apply_spec(broken(), t);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(live_name(t), "a");
  EXPECT_EQ(t.engine->control_bridge(), bridge);
  EXPECT_EQ(t.cell.load_snapshot_full().get(), snapshot);
  EXPECT_EQ(t.params->session_bytes(), bytes);
  EXPECT_EQ(t.overlay->copy(), overlay);
  EXPECT_EQ(t.history->sizes(), sizes(1, 0));

  // A restored session that fails leaves the overlay's entries alone as well.
  TovixSessionStateV1 state;
  state.tovix = broken();
  EXPECT_FALSE(apply_session_state(std::move(state), t));
  EXPECT_EQ(t.overlay->copy(), overlay);
}

TEST(History, KeepsTheLast64SpecsAndStepsBackAndForth) {
  const SwapTargets t = make_targets(named("start"));
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(apply_spec(named("v" + std::to_string(i)), t));
  {
    const std::lock_guard lock(t.history->mutex);
    ASSERT_EQ(t.history->lists.undo.size(), 64u);
    EXPECT_EQ(t.history->lists.undo.front().identity.name, "v0");  // "start" fell off
    EXPECT_EQ(t.history->lists.undo.back().identity.name, "v63");
  }

  ASSERT_TRUE(undo_spec(t));
  EXPECT_EQ(live_name(t), "v63");
  EXPECT_EQ(t.history->sizes(), sizes(63, 1));
  EXPECT_EQ(stored(t).tovix.identity.name, "v63");  // every step persists
  ASSERT_TRUE(redo_spec(t));
  EXPECT_EQ(live_name(t), "v64");
  EXPECT_EQ(t.history->sizes(), sizes(64, 0));
  EXPECT_FALSE(redo_spec(t));

  // Undo everything: the lists together never exceed 64.
  int steps = 0;
  while (undo_spec(t)) ++steps;
  EXPECT_EQ(steps, 64);
  EXPECT_EQ(live_name(t), "v0");
  EXPECT_EQ(t.history->sizes(), sizes(0, 64));

  // A new recorded apply after an undo empties redo.
  ASSERT_TRUE(apply_spec(named("fresh"), t));
  EXPECT_EQ(t.history->sizes(), sizes(1, 0));
  EXPECT_FALSE(redo_spec(t));
}

TEST(History, EqualSpecsAndEmptyListsLeaveTheHistoryAlone) {
  const SwapTargets t = make_targets(named("start"));
  // Nothing to undo: no compile, no persist.
  const auto bridge = t.engine->control_bridge();
  EXPECT_FALSE(undo_spec(t));
  EXPECT_EQ(t.engine->control_bridge(), bridge);
  EXPECT_TRUE(t.params->session_bytes().empty());

  ASSERT_TRUE(apply_spec(named("a"), t));
  ASSERT_TRUE(undo_spec(t));
  ASSERT_EQ(t.history->sizes(), sizes(0, 1));
  // Applying the live spec again recompiles and persists, but records nothing and keeps redo.
  const auto before = t.engine->control_bridge();
  ASSERT_TRUE(apply_spec(t.cell.clone_spec(), t));
  EXPECT_NE(t.engine->control_bridge(), before);
  EXPECT_EQ(t.history->sizes(), sizes(0, 1));
}

TEST(History, AStepThatNoLongerCompilesIsDropped) {
  const SwapTargets t = make_targets(named("start"));
  {
    const std::lock_guard lock(t.history->mutex);
    t.history->lists.undo.push_back(broken());
  }
  EXPECT_FALSE(undo_spec(t));
  EXPECT_EQ(live_name(t), "start");
  EXPECT_EQ(t.history->sizes(), sizes(0, 0));
}

TEST(ApplyPath, SeedsNewBindingsAndRestoredSlotValuesReplaceTheOverlay) {
  const SwapTargets t = make_targets();
  // The starter instrument's free arguments are bound to macros on the way in, and their knobs
  // are seeded where the arguments rest.
  ASSERT_TRUE(apply_spec(spec::empty_synth_shell("synth"), t));
  const SlotValueMap seeds = t.overlay->copy();
  const spec::TovixSpec live = t.cell.clone_spec();
  ASSERT_FALSE(live.controls.bindings.empty());
  EXPECT_FALSE(seeds.empty());
  for (const auto& [key, value] : seeds) {
    EXPECT_TRUE(std::ranges::any_of(live.controls.bindings, [&key](const spec::ControlBinding& b) {
      return plugin_framework_changes::slot_stable_id(b.slot) == key;
    })) << key;
    EXPECT_TRUE(value.is_number()) << key;
  }

  // A restored session replaces the whole overlay with its slot values, empty included.
  t.overlay->set_entry("macro_99", 0.1);
  TovixSessionStateV1 state;
  state.tovix = t.cell.clone_spec();
  ASSERT_TRUE(apply_session_state(state, t));
  EXPECT_TRUE(t.overlay->empty());
  state.slot_values["macro_01"] = 0.75;
  ASSERT_TRUE(apply_session_state(state, t));
  EXPECT_EQ(t.overlay->copy(), state.slot_values);
  // ... and the record persisted holds them.
  EXPECT_EQ(stored(t).slot_values.at("macro_01"), 0.75);

  // A record of a bound document (as the system writes them) gives exactly its values, though
  // every binding is new against the live spec of a fresh instance: their seeds are overwritten.
  for (const bool named : {true, false}) {
    const SwapTargets fresh = make_targets();
    TovixSessionStateV1 record;
    record.tovix = live;
    if (named) record.slot_values["macro_05"] = 0.3;
    ASSERT_TRUE(apply_session_state(record, fresh));
    EXPECT_EQ(fresh.overlay->copy(), record.slot_values) << named;
  }

  // A document that comes without bindings is bound on the way in; those new knobs start where
  // their arguments rest unless the record names a value, so it still sounds as it says.
  const SwapTargets fresh = make_targets();
  TovixSessionStateV1 unbound;
  unbound.tovix = spec::empty_synth_shell("synth");
  unbound.slot_values["macro_01"] = 0.75;
  ASSERT_TRUE(apply_session_state(unbound, fresh));
  SlotValueMap expected = seeds;
  expected["macro_01"] = 0.75;
  EXPECT_EQ(fresh.overlay->copy(), expected);

  // ... except where the host moved the slot (a project saved with the unedited starter, whose
  // hidden macro_05 the host had set): the host's value stays, nothing covers it.
  const SwapTargets moved = make_targets();
  moved.params->float_param(HostSlot::Macro05).set_normalized_value(0.3f);
  TovixSessionStateV1 starter;
  starter.tovix = spec::empty_synth_shell("synth");
  ASSERT_TRUE(apply_session_state(starter, moved));
  expected = seeds;
  expected.erase("macro_05");
  EXPECT_EQ(moved.overlay->copy(), expected);
  EXPECT_FLOAT_EQ(moved.params->float_param(HostSlot::Macro05).value(), 0.3f);
}

// An effect whose first binding has no target and whose second drives the pass node.
spec::TovixSpec with_bindings() {
  spec::TovixSpec s = named("bound");
  spec::ControlBinding empty;
  empty.slot = HostSlot::Macro03;
  spec::ControlBinding bound;
  bound.slot = HostSlot::Macro01;
  spec::ParamTarget target;
  target.node_id = spec::SpecNodeId("fx");
  target.param = wire::SlotWire{HostSlot::Macro01, 0};
  target.max = 1.0;
  bound.targets = {target};
  spec::ControlBinding depth = bound;
  depth.slot = HostSlot::Depth01;
  s.controls.bindings = {empty, bound, depth};
  return s;
}

TEST(Capture, TakesBoundSlotsFromTheOverlayElseFromTheHostParameters) {
  const SwapTargets t = make_targets();
  t.params->float_param(HostSlot::Macro01).set_plain_value(0.25f);
  t.params->float_param(HostSlot::Depth01).set_plain_value(0.1f);
  t.params->float_param(HostSlot::Macro03).set_plain_value(0.9f);
  TovixSessionStateV1 state = capture_session_state(*t.params, {}, with_bindings());
  EXPECT_EQ(state.slot_values.size(), 2u);  // a binding without targets adds nothing
  EXPECT_EQ(state.slot_values.at("macro_01"), 0.25);
  EXPECT_EQ(state.slot_values.at("depth_01"), static_cast<double>(0.1f));
  EXPECT_EQ(state.schema_version, 1u);
  EXPECT_TRUE(state.instance_id.empty());

  const SlotValueMap overlay{{"macro_01", 1.5}, {"depth_01", "not a number"}};
  state = capture_session_state(*t.params, overlay, with_bindings());
  EXPECT_EQ(state.slot_values.at("macro_01"), 1.0);
  EXPECT_EQ(state.slot_values.at("depth_01"), static_cast<double>(0.1f));
}

TEST(Persist, TheInstanceIdGoesIntoTheStoredRecordOrAFreshCapture) {
  const SwapTargets t = make_targets();
  ASSERT_TRUE(persist_instance_id(t, "0a1b2c3d", named("given")));
  TovixSessionStateV1 first = stored(t);
  EXPECT_EQ(first.instance_id, "0a1b2c3d");
  EXPECT_EQ(first.tovix.identity.name, "given");

  // With a record stored, only its id changes (its spec stays, whatever spec is given).
  ASSERT_TRUE(persist_instance_id(t, "99999999", named("other")));
  TovixSessionStateV1 second = stored(t);
  EXPECT_EQ(second.instance_id, "99999999");
  second.instance_id = first.instance_id;
  EXPECT_EQ(second, first);

  // Later applies keep the stored id.
  ASSERT_TRUE(apply_spec(named("next"), t));
  EXPECT_EQ(stored(t).instance_id, "99999999");
}

TEST(Persist, UnreadableStoredBytesAreNeverWrittenOverUntilTheSessionChanges) {
  const SwapTargets t = make_targets();
  const std::vector<std::uint8_t> garbage{'{', 'x'};
  t.params->set_session_bytes(garbage);
  t.session->hold_unreadable(garbage);
  EXPECT_FALSE(persist_instance_id(t, "0a1b2c3d", t.cell.clone_spec()));
  EXPECT_FALSE(persist_session(t, t.cell.clone_spec()));
  EXPECT_FALSE(repersist_session(t));
  EXPECT_EQ(t.params->session_bytes(), garbage);

  // A deliberate change is persisted; the unreadable bytes stay kept beside it.
  ASSERT_TRUE(apply_spec(named("chosen"), t));
  EXPECT_FALSE(t.session->held());
  EXPECT_EQ(stored(t).tovix.identity.name, "chosen");
  EXPECT_EQ(t.session->kept(), garbage);
}

TEST(Persist, ASaveRewritesTheSlotValuesOnlyOfTheRecordOfTheLiveSpec) {
  SwapTargets t = make_targets();
  EXPECT_FALSE(repersist_session(t));  // nothing stored yet: nothing to bring up to date

  ASSERT_TRUE(apply_spec(with_bindings(), t));
  ASSERT_TRUE(persist_instance_id(t, "0a1b2c3d", t.cell.clone_spec()));
  t.overlay->replace({});
  t.params->float_param(HostSlot::Macro01).set_plain_value(0.625f);
  ASSERT_TRUE(repersist_session(t));
  EXPECT_EQ(stored(t).slot_values.at("macro_01"), 0.625);
  EXPECT_EQ(stored(t).instance_id, "0a1b2c3d");

  // A record of another spec (a state loaded but not yet applied) is left as it is.
  TovixSessionStateV1 other;
  other.tovix = named("loaded");
  t.params->set_session_bytes(other.to_json_bytes());
  EXPECT_FALSE(repersist_session(t));
  EXPECT_EQ(stored(t), other);
}

// Two editors apply specs while the audio thread renders: every apply is whole, so what runs, what
// the cell holds and what is persisted end up describing the same spec.
TEST(ApplyPath, ConcurrentAppliesStayWholeWhileAudioRuns) {
  const SwapTargets t = make_targets(spec::empty_synth_shell("start"));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    SlotOverlay copy;
    std::uint64_t seen = 0;
    std::vector<float> in(64, 0.0f), l(64), r(64);
    while (!stop.load()) {
      auto engine = t.engine->lock_engine();
      const SnapshotHandle snapshot = t.cell.load_snapshot_full();
      t.overlay->refresh(copy, seen);
      const SlotOverlay* overlay = copy.empty() ? nullptr : &copy;
      auto hook = [&] { plugin_framework_changes::push_automation_routes_per_sample(*t.params, snapshot->routes, overlay); };
      engine->process_stereo_sample_accurate(in, in, l, r, 64, hook);
    }
  });
  const auto editor = [&](const std::string& prefix) {
    for (int i = 0; i < 12; ++i) {
      spec::TovixSpec s = i % 2 == 0 ? spec::empty_synth_shell(prefix + std::to_string(i)) : named(prefix + std::to_string(i));
      EXPECT_TRUE(apply_spec(std::move(s), t));
      if (i % 4 == 3) undo_spec(t);
    }
  };
  std::thread a(editor, "a");
  std::thread b(editor, "b");
  a.join();
  b.join();
  stop = true;
  audio.join();

  const spec::TovixSpec live = t.cell.clone_spec();
  EXPECT_EQ(stored(t).tovix, live);
  EXPECT_EQ(t.cell.load_snapshot_full()->synth, live.is_synth());
  EXPECT_EQ(t.cell.load_snapshot_full()->routes.bridge(), t.engine->control_bridge());
  const auto [undo, redo] = t.history->sizes();
  EXPECT_LE(undo + redo, HISTORY_LIMIT);
}

}  // namespace
}  // namespace tovix::daw_shell_state
