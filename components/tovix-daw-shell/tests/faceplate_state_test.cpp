// What the faceplate shows of the plug-in: slot and curve states derived from the live spec, the
// tempo sync of the nodes a slot drives, the whole snapshot, and the tick that hands pending slot
// values and the host parameter surface to the host.
#include <gtest/gtest.h>

#include <fstream>

#include "faceplate_fixture.hpp"
#include "tovix/daw_shell/faceplate_tovix/curves.hpp"
#include "tovix/daw_shell/faceplate_tovix/state_builder.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/observability/telemetry.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell::test {
namespace {

using wire::HostSlot;
using wire::SlotWire;

spec::ParamTarget target(std::string node, SlotWire wire, double min, double max) {
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId(std::move(node));
  t.param = wire;
  t.min = min;
  t.max = max;
  return t;
}

spec::ControlBinding binding(HostSlot slot, std::string label, std::vector<spec::ParamTarget> targets,
                             spec::BindingOrigin origin = spec::BindingOrigin::Authored) {
  spec::ControlBinding b;
  b.slot = slot;
  b.label = std::move(label);
  b.origin = origin;
  b.targets = std::move(targets);
  return b;
}

ng::NodeGraph& voice_of(spec::TovixSpec& s) { return *s.graph.node_mut(spec::SpecNodeId("fx"))->dsp; }

TEST(FaceplateSlots, OneStatePerShownBindingWithItsValueAndSlotFacts) {
  spec::TovixSpec s = filter_synth();
  spec::ControlBinding cutoff = binding(HostSlot::Macro01, "Cutoff", {target("fx", {HostSlot::Macro01, 0}, 20, 20000)});
  cutoff.surface = spec::ControlMeta{"", "normalized_percent", "", std::nullopt};
  s.controls.bindings = {
      cutoff,
      binding(HostSlot::Depth03, "Depth", {target("fx", {HostSlot::Depth03, 0}, -1, 1)}),
      binding(HostSlot::Macro02, "Nothing driven", {}),
      binding(HostSlot::Toggle01, "Hold", {target("fx", {HostSlot::Toggle01, 0}, 0, 1)}, spec::BindingOrigin::Auto),
      binding(HostSlot::Macro01, "Cutoff again", {target("fx", {HostSlot::Macro01, 1}, 0, 1)}),
  };
  pfc::TovixParams params;
  params.float_param(HostSlot::Macro01).set_normalized_value(0.25f);

  const std::vector<faceplate::SlotState> slots = fpt::slots_for(s, params);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].slot, "macro_01");
  EXPECT_EQ(slots[0].label, "Cutoff");
  EXPECT_EQ(slots[0].target, s.controls.bindings[0].targets[0]);
  EXPECT_EQ(slots[0].value, 0.25f);
  EXPECT_EQ(slots[0].value_text, "25%");
  EXPECT_EQ(slots[0].default_value, wire::slot_spec(HostSlot::Macro01).default_value);
  EXPECT_EQ(slots[0].kind, 0);
  EXPECT_EQ(slots[0].origin, spec::BindingOrigin::Authored);
  EXPECT_EQ(slots[1].slot, "toggle_01");
  EXPECT_EQ(slots[1].kind, 2);
  EXPECT_EQ(slots[1].origin, spec::BindingOrigin::Auto);
  EXPECT_EQ(slots[2].label, "Cutoff again");  // a slot bound twice shows twice
  EXPECT_EQ(slots[2].value, 0.25f);
}

TEST(FaceplateCurves, ADrawableNodeShowsItsClampedPointsAndSettings) {
  spec::TovixSpec s = filter_synth();
  pfc::TovixParams params;
  const auto clock = runtime::TransportClock::new_shared();
  std::vector<faceplate::CurveState> curves = fpt::curves_for(s, params, *clock);
  // Only the curve shaper is drawable (the lfo's content is no drawing); nothing set: no points.
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_EQ(curves[0], (faceplate::CurveState{"fx", {SHAPE}, {}, 1.0, 0.0, 1.0, 0.0}));

  // Drawn content, as a stored document may hold it, and a phase.
  static const dsp_ir::StructArgDef content{dsp_ir::StructKind::Content, {}, "content", false};
  ng::Node* shape = voice_of(s).node(ng::NodeId(SHAPE));
  shape->struct_params.emplace(
      ng::StructArg(content),
      dsp_ir::StructParam{dsp_ir::WavetableContent::points({{0.0, -0.2, 0.0}, {0.5, 1.7, 3.0}, {1.0, 0.5, -0.5}})});
  ASSERT_TRUE(voice_of(s).set_param(ng::NodeId(SHAPE), "phase", 90.0));
  curves = fpt::curves_for(s, params, *clock);
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_EQ(curves[0].points, (std::vector<faceplate::CurvePoint>{{0, 0, 0}, {0.5, 1.0, 1.0}, {1, 0.5, -0.5}}));
  EXPECT_EQ(curves[0].phase, 90.0);
}

TEST(FaceplateCurves, ARateBoundToASyncedWireFollowsTheTempo) {
  spec::TovixSpec s = filter_synth();
  ng::NodeGraph& g = voice_of(s);
  ASSERT_TRUE(g.bind_param(ng::NodeId(LFO), "rate_hz", SlotWire{HostSlot::Macro01, 0}));
  s.controls.bindings = {binding(HostSlot::Macro01, "Rate", {target("fx", {HostSlot::Macro01, 0}, 0.1, 20.1)})};
  ASSERT_TRUE(g.set_struct_param(ng::NodeId(LFO), "sync", dsp_ir::StructParam{dsp_ir::SyncMode::locked(dsp_ir::Division::Quarter)}));
  pfc::TovixParams params;
  params.float_param(HostSlot::Macro01).set_normalized_value(0.5f);
  const ng::Node lfo = *g.node(ng::NodeId(LFO));

  EXPECT_DOUBLE_EQ(fpt::curve_rate(s, params, lfo, 90.0), 1.5);
  EXPECT_DOUBLE_EQ(fpt::curve_rate(s, params, lfo, std::nullopt), 2.0);  // no tempo: 120 bpm
  EXPECT_DOUBLE_EQ(fpt::curve_rate(s, params, lfo, 0.5), 1.0 / 60.0);   // the tempo is raised to 1
  // Free running: the target's mapping of the slot's value.
  ASSERT_TRUE(g.clear_struct_param(ng::NodeId(LFO), "sync"));
  EXPECT_DOUBLE_EQ(fpt::curve_rate(s, params, *g.node(ng::NodeId(LFO)), 90.0), 10.1);
  // No target uses the wire: the baked rate; no rate at all: 1.
  s.controls.bindings.clear();
  EXPECT_DOUBLE_EQ(fpt::curve_rate(s, params, *g.node(ng::NodeId(LFO)), 90.0), 2.0);
  EXPECT_DOUBLE_EQ(fpt::curve_rate(s, params, *g.node(ng::NodeId(SHAPE)), 90.0), 1.0);
}

TEST(FaceplateCurves, TheSyncedTargetOfAWireAndLockingEveryNodeItDrives) {
  ng::NodeGraph g;
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 1.0}}, {});
  const ng::NodeId phasor = g.add_node_full("phasor", {{"rate_hz", 1.0}}, {});
  const ng::NodeId other = g.add_node_full("lfo", {{"rate_hz", 1.0}}, {});
  const ng::NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 500.0}}, {});
  ASSERT_TRUE(g.bind_param(lfo, "rate_hz", SlotWire{HostSlot::Macro01, 0}));
  ASSERT_TRUE(g.bind_param(phasor, "rate_hz", SlotWire{HostSlot::Macro01, 1}));
  ASSERT_TRUE(g.bind_param(other, "rate_hz", SlotWire{HostSlot::Macro02, 0}));
  ASSERT_TRUE(g.bind_param(filter, "cutoff_hz", SlotWire{HostSlot::Macro03, 0}));

  EXPECT_EQ(fpt::synced_target_for_wire(g, HostSlot::Macro01, 0), (fpt::SyncedTarget{"rate_hz", lfo.value, std::nullopt}));
  EXPECT_EQ(fpt::synced_target_for_wire(g, HostSlot::Macro01, 2), std::nullopt);
  EXPECT_EQ(fpt::synced_target_for_wire(g, HostSlot::Macro03, 0), std::nullopt);  // a filter has no rate to sync

  const std::vector<SlotWire> wires{{HostSlot::Macro01, 0}, {HostSlot::Macro01, 1}, {HostSlot::Macro03, 0}};
  const auto sync_of = [&](ng::NodeId id) -> std::optional<dsp_ir::SyncMode> {
    const ng::Node* n = g.node(id);
    const auto it = n->struct_params.find("sync");
    if (it == n->struct_params.end()) return std::nullopt;
    return std::get<dsp_ir::SyncMode>(it->second.data);
  };
  EXPECT_TRUE(fpt::bar_lock_graph_syncables(g, wires, dsp_ir::Division::Quarter));
  EXPECT_EQ(sync_of(lfo), dsp_ir::SyncMode::locked(dsp_ir::Division::Quarter));
  EXPECT_EQ(sync_of(phasor), dsp_ir::SyncMode::locked(dsp_ir::Division::Quarter));
  EXPECT_EQ(sync_of(other), std::nullopt);  // driven by another slot
  EXPECT_EQ(fpt::synced_target_for_wire(g, HostSlot::Macro01, 0)->division, dsp_ir::Division::Quarter);
  EXPECT_FALSE(fpt::bar_lock_graph_syncables(g, wires, dsp_ir::Division::Quarter));
  EXPECT_TRUE(fpt::bar_lock_graph_syncables(g, wires, dsp_ir::Division::Eighth));
  EXPECT_EQ(sync_of(lfo), dsp_ir::SyncMode::locked(dsp_ir::Division::Eighth));
  // Freeing removes the setting; free nodes stay as they are.
  EXPECT_TRUE(fpt::bar_lock_graph_syncables(g, wires, std::nullopt));
  EXPECT_EQ(sync_of(lfo), std::nullopt);
  EXPECT_EQ(sync_of(phasor), std::nullopt);
  EXPECT_FALSE(fpt::bar_lock_graph_syncables(g, wires, std::nullopt));
}

TEST(FaceplateSnapshot, TheStarterBeforeActivation) {
  Face f;
  const faceplate::FaceplateState s = f.backend->snapshot();
  EXPECT_EQ(s.name, "New Synth");
  EXPECT_TRUE(s.is_synth);
  EXPECT_EQ(s.slots.size(), 13u);  // the starter's knobs are bound from the start
  EXPECT_FALSE(s.surface.controls.empty());
  EXPECT_TRUE(s.has_content);
  EXPECT_FALSE(s.instance_id);
  EXPECT_FALSE(s.diagnostics);
  EXPECT_FALSE(s.preset_feedback);
  EXPECT_EQ(s.transport, faceplate::TransportState{});
  EXPECT_EQ(s.scope.size(), 512u);
  EXPECT_EQ(s.spectrum.size(), 128u);
  EXPECT_EQ(s.external_levels, std::vector<float>{0.0f});
  EXPECT_EQ(s.output_peak, 0.0f);
  // An editor showing makes the engine publish presence and modulation motion.
  EXPECT_TRUE(f.host->presence()->enabled());
  EXPECT_TRUE(f.host->mod_motion()->enabled());
}

TEST(FaceplateSnapshot, AnEffectWithNothingToShowHasNoContent) {
  Face f;
  f.install(spec::empty_shell("Plain"));
  const faceplate::FaceplateState s = f.backend->snapshot();
  EXPECT_EQ(s.name, "Plain");
  EXPECT_FALSE(s.is_synth);
  EXPECT_TRUE(s.slots.empty());
  EXPECT_FALSE(s.visual);
  EXPECT_FALSE(s.has_content);
}

TEST(FaceplateSnapshot, TransportMeterAndFeedbackAsLastSeen) {
  Face f;
  f.host->transport_clock()->publish(runtime::TransportSnapshot{90.0, 2.25, std::nullopt, std::nullopt, true});
  f.host->peak_meter()->store(0.42f);
  faceplate::FaceplateState s = f.backend->snapshot();
  EXPECT_EQ(s.transport, (faceplate::TransportState{2.25, 90.0, true}));
  EXPECT_EQ(s.output_peak, 0.42f);
  // An invalid tempo is absent; a beat position that is not finite too.
  f.host->transport_clock()->publish(runtime::TransportSnapshot{-1.0, std::nan(""), std::nullopt, std::nullopt, false});
  EXPECT_EQ(f.backend->snapshot().transport, faceplate::TransportState{});

  // Two lines in one frame: the later one, with the next sequence number, shows.
  f.backend->set_preset_feedback(false, "first");
  f.backend->set_preset_feedback(true, "second");
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"second", 2, true}));

  // Each window's backend keeps its own line.
  const faceplate::BackendPtr other = fpt::backend_factory(fpt::EditorHandles::of(*f.host), fpt::FaceplateKind::instrument())(f.gui);
  EXPECT_FALSE(other->snapshot().preset_feedback);
  dynamic_cast<fpt::TovixFaceplate&>(*other).set_preset_feedback(false, "other");
  EXPECT_EQ(other->snapshot().preset_feedback, (faceplate::PresetFeedback{"other", 1, false}));
  EXPECT_EQ(f.feedback()->text, "second");
}

TEST(FaceplateSnapshot, DiagnosticsOnlyWhenOnAndTheInstanceIsKnown) {
  Face f;
  const bool was = observability::diagnostics_enabled();
  observability::set_diagnostics(true);
  EXPECT_FALSE(f.backend->snapshot().diagnostics);  // no instance id yet
  f.host->instance_id()->set("face-diag-1");
  EXPECT_FALSE(f.backend->snapshot().diagnostics);  // not registered with telemetry
  {
    const observability::telemetry::TelemetryHandle handle =
        observability::telemetry::register_instance("face-diag-1", "synth");
    const faceplate::FaceplateState s = f.backend->snapshot();
    EXPECT_TRUE(s.diagnostics_enabled);
    EXPECT_EQ(s.instance_id, std::optional<std::string>("face-diag-1"));
    EXPECT_EQ(s.diagnostics, faceplate::DiagnosticsState{});  // no sample taken yet
    observability::set_diagnostics(false);
    EXPECT_FALSE(f.backend->snapshot().diagnostics);
    EXPECT_FALSE(f.backend->snapshot().diagnostics_enabled);
  }
  observability::set_diagnostics(was);
}

TEST(FaceplateTick, PendingSlotValuesReachTheHostOnceAndTheOverlayEmpties) {
  Face f;
  f.backend->tick();
  (void)f.gestures();
  f.backend->tick();
  EXPECT_TRUE(f.gestures().empty());  // an empty overlay touches no parameter

  f.targets().overlay->replace({{"macro_01", json::Json(0.25)},
                                {"macro_02", json::Json(1.7)},
                                {"toggle_01", json::Json("on")},
                                {"no_such_slot", json::Json(0.5)}});
  f.backend->tick();
  EXPECT_EQ(f.gestures(), (std::vector<std::string>{"begin macro_01", "set macro_01 0.250000", "end macro_01",
                                                     "begin macro_02", "set macro_02 1.000000", "end macro_02"}));
  EXPECT_TRUE(f.targets().overlay->empty());
  f.backend->tick();
  EXPECT_TRUE(f.gestures().empty());
}

TEST(FaceplateTick, TheHostHearsOfTheParameterSurfaceOnlyWhenItChanged) {
  Face f;
  f.backend->tick();
  // Names, the visible list and groups: the framework hears of each (it decides what the host
  // is told), and no rescan is asked for directly.
  EXPECT_EQ(f.list_changes(), 3);
  EXPECT_TRUE(f.rescans().empty());
  EXPECT_EQ(f.host->params()->param_list().size(), 213u);
  f.backend->tick();
  EXPECT_EQ(f.list_changes(), 0);

  f.apply(filter_synth());
  f.backend->tick();
  EXPECT_EQ(f.list_changes(), 3);
  // The host now sees the shell slots and one parameter per bound slot, under its label.
  const std::shared_ptr<pfc::DynamicParamInfo>& info = f.host->param_info();
  const spec::TovixSpec live = f.live();
  EXPECT_EQ(info->count(213), 5u + live.controls.bindings.size());
  f.backend->tick();
  EXPECT_EQ(f.list_changes(), 0);

  // A new backend (a window opened again) announces at its first tick.
  const faceplate::BackendPtr again = fpt::backend_factory(fpt::EditorHandles::of(*f.host), fpt::FaceplateKind::instrument())(f.gui);
  again->tick();
  EXPECT_EQ(f.list_changes(), 3);
}

TEST(FaceplatePresetList, TheFolderIsListedOnChangeOrOnceASecondNotEveryFrame) {
  const fs::path dir = home() / "preset-list";
  fs::create_directories(dir);
  const dss::PresetLibrary library(dir);
  std::ofstream(dir / "a.txs") << "{}";
  fpt::PresetListCache cache;
  const auto t0 = fpt::PresetListCache::Clock::now();
  EXPECT_EQ(cache.names(library, dss::PatchKind::Synth, t0), std::vector<std::string>{"a"});
  EXPECT_EQ(cache.names(library, dss::PatchKind::Synth, t0 + std::chrono::milliseconds(500)).size(), 1u);
  EXPECT_EQ(cache.listings(), 1u);

  // A preset added: the folder's time moves (set here, as the file system's clock is coarse).
  std::ofstream(dir / "b.txs") << "{}";
  fs::last_write_time(dir, fs::last_write_time(dir) + std::chrono::seconds(1));
  EXPECT_EQ(cache.names(library, dss::PatchKind::Synth, t0 + std::chrono::milliseconds(600)).size(), 2u);
  EXPECT_EQ(cache.listings(), 2u);
  // Once a second regardless; another kind, or an invalidation, at once.
  (void)cache.names(library, dss::PatchKind::Synth, t0 + std::chrono::milliseconds(1700));
  EXPECT_EQ(cache.listings(), 3u);
  EXPECT_TRUE(cache.names(library, dss::PatchKind::Effect, t0 + std::chrono::milliseconds(1700)).empty());
  EXPECT_EQ(cache.listings(), 4u);
  cache.invalidate();
  (void)cache.names(library, dss::PatchKind::Effect, t0 + std::chrono::milliseconds(1700));
  EXPECT_EQ(cache.listings(), 5u);

  // The backend lists through it: frames in a row read the folder once.
  Face f;
  (void)f.backend->snapshot();
  (void)f.backend->snapshot();
  (void)f.backend->snapshot();
  EXPECT_EQ(f.backend->preset_list().listings(), 1u);
}

}  // namespace
}  // namespace tovix::daw_shell::test
