// Every faceplate action as the backend carries it out: host gestures for slots and bound node
// arguments, spec edits with one undo step each (and none when nothing changes), preset and sample
// actions with their feedback lines and standard-error lines, and edits that fail to compile.
#include <gtest/gtest.h>

#include <fstream>

#include "faceplate_fixture.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/control_surface/derive.hpp"
#include "tovix/daw_shell/faceplate_tovix/state_builder.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/plugin_framework_changes/surface.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell::test {
namespace {

using wire::HostSlot;

// The depth of a route, fixed or baked.
double depth_of(const ng::ModAmount& a) {
  // A fixed depth sits in the variant as a plain double. A bound one carries the depth baked into
  // the spec, which need not be where its slot stands now.
  if (const auto* d = std::get_if<double>(&a.data)) return *d;
  return std::get<ng::ModAmount::Bound>(a.data).baked;
}

// Gives nullopt both when the node has no such setting and when the setting holds another type, so
// a wrong T looks the same as an absent setting. The value is copied out, so it stays valid after
// the node or spec it was read from is gone.
template <class T>
std::optional<T> struct_value(const ng::Node& n, std::string_view name) {
  // Looked up with find, so asking for an absent setting leaves the node as it was.
  const auto it = n.struct_params.find(name);
  if (it == n.struct_params.end()) return std::nullopt;
  const T* v = std::get_if<T>(&it->second.data);
  return v != nullptr ? std::optional<T>(*v) : std::nullopt;
}

// An effect whose only node picks a key and a scale (the auto-tune).
spec::TovixSpec tuner() {
  // The tuner is this graph's one node, which the enum test addresses as node 0. Its key starts at
  // "c" and its scale at "major", so choosing "d" later is a real change.
  ng::NodeGraph g;
  const ng::NodeId t = g.add_node_full("autotune", {}, {{"key", json::Json("c")}, {"scale", json::Json("major")}});
  g.connect(ng::Source(ng::GraphInput{}), t, ng::Inlet(ng::AudioInlet{}));
  g.output = t;
  return spec::assemble("Tuner", spec::TovixFamily::Utility, std::move(g));
}

// A spec that reads but does not compile: its voice graph's output is no node.
spec::TovixSpec broken(spec::TovixSpec s) {
  // The spec comes in by value, so the caller's own copy keeps its valid output. It must have a
  // spec node "fx" that holds a voice graph, since both are dereferenced unchecked. Id 99 is far
  // above any node the small graphs here contain.
  s.graph.node_mut(spec::SpecNodeId("fx"))->dsp->output = ng::NodeId(99);
  return s;
}

// Seven actions go in and four gestures come out. The padded name is trimmed, 1.7 is clamped to 1,
// and NaN, the slot number past the range and the wrongly cased name are dropped. The expected
// list is exact, so a dropped action that leaked through would show as an extra entry.
TEST(FaceplateDispatch, SlotGesturesReachTheHostNormalised) {
  Face f;
  f.dispatch(Action::BeginSlotEdit{"macro_01"});
  f.dispatch(Action::SetSlot{" macro_01 ", 0.25f});
  f.dispatch(Action::SetSlot{"macro_01", 1.7f});
  f.dispatch(Action::SetSlot{"macro_01", std::nanf("")});
  f.dispatch(Action::EndSlotEdit{"macro_01"});
  f.dispatch(Action::BeginSlotEdit{"macro_129"});
  f.dispatch(Action::SetSlot{"Macro_01", 0.5f});
  EXPECT_EQ(f.gestures(), (std::vector<std::string>{"begin macro_01", "set macro_01 0.250000", "set macro_01 1.000000",
                                                     "end macro_01"}));
  // Slot moves belong to the host, so they add nothing to the faceplate's own undo history.
  EXPECT_EQ(f.undo_steps(), 0u);
}

TEST(FaceplateDispatch, ABoundArgumentMovesItsKnobAndAnUnboundOneEditsTheSpec) {
  Face f;
  f.apply(filter_synth());
  // Counted after the apply, so the checks below measure only what the dispatched edits add.
  const std::size_t steps = f.undo_steps();
  const spec::TovixSpec before = f.live();
  const std::optional<wire::SlotWire> wire = wire_of(f, LFO, "rate_hz");
  ASSERT_TRUE(wire);  // the apply path exposed the rate on a macro
  // The target holds the range that maps the argument's plain value to the slot's 0 to 1 position.
  // It is read from the live spec so the test need not hard-code that range.
  const spec::ParamTarget target = *fpt::bound_target(before, *wire)->target;
  const std::string slot(wire::slot_spec(wire->slot).name);

  // One argument edit has to produce a whole begin, set and end gesture by itself, because no
  // separate begin or end action is sent for it.
  f.dispatch(Action::SetNodeArg{"fx", "rate_hz", 5.0, LFO});
  // The value is narrowed to float before it is printed, to match the precision the slot is set
  // with. Printing the double directly could differ in the sixth decimal.
  const std::string set = "set " + slot + " " + std::to_string(static_cast<float>(target.normalized_for(5.0)));
  EXPECT_EQ(f.gestures(), (std::vector<std::string>{"begin " + slot, set, "end " + slot}));
  // The spec keeps its baked rate: moving a bound argument changes the slot's position, not the
  // document.
  EXPECT_EQ(f.live(), before);
  EXPECT_EQ(f.undo_steps(), steps);

  // The lfo's phase is fixed at construction, never on a knob: the spec changes, one undo step.
  f.dispatch(Action::SetNodeArg{"fx", "phase", 90.0, LFO});
  // Reading the gestures above also emptied the list, so this sees only what the phase edit sent.
  EXPECT_TRUE(f.gestures().empty());
  EXPECT_EQ(f.node(LFO).baked("phase"), 90.0);
  EXPECT_EQ(f.undo_steps(), steps + 1);
  // Nothing to set: no step.
  f.dispatch(Action::SetNodeArg{"fx", "no_such_arg", 1.0, LFO});
  // Both an unknown argument on a real node and a spec node that does not exist are ignored
  // without an undo step.
  f.dispatch(Action::SetNodeArg{"nowhere", "phase", 1.0, LFO});
  EXPECT_EQ(f.undo_steps(), steps + 1);
}

// ---- What a player sees of the controls --------------------------------------------------------------

// Where every control sits, on the faceplate and in the host's list: the controls in order with
// their boxes, captions and kinds (and slots), the shown slots with their captions, and the host's
// rows with their names and groups.
std::vector<std::string> layout_of(const Face& f) {
  // The lines leave out every value, so turning a knob must not change the result, while a control
  // that is added, removed, renamed or reordered does. Plain strings also make a failed comparison
  // readable.
  std::vector<std::string> out;
  const faceplate::FaceplateState s = f.backend->snapshot();
  for (const control_surface::SurfaceControl& c : s.surface.controls) {
    // The index of the render variant stands for the control's kind, so a knob that turns into
    // another sort of control counts as a layout change even if its caption stays.
    std::string line = "control " + c.module + " | " + c.label + " | " + std::to_string(c.render.index());
    if (const auto* k = std::get_if<control_surface::HostSlotKnob>(&c.render)) line += " | " + k->slot;
    out.push_back(std::move(line));
  }
  for (const faceplate::SlotState& slot : s.slots) out.push_back("slot " + slot.slot + " | " + slot.label);
  // The host rows are derived from the live spec rather than from the snapshot, so both views of
  // the controls are covered. A row without a name or group prints the same as one where it is
  // empty.
  for (const auto& [id, row] : pfc::host_param_surface(f.live()).rows)
    out.push_back("host " + id + " | " + row.name.value_or("") + " | " + row.module.value_or(""));
  return out;
}

// A running count of engines installed. Tests compare it before and after an action: an equal
// count means that no new engine went in. The engine lock is held only for this one expression.
std::uint64_t engine_installs(const Face& f) { return f.targets().engine->lock_engine()->installs(); }

// A fresh instance shows from the start what applying its starter gives: the same document with
// the same bindings, the same controls and host rows, the knobs at the same values.
TEST(FaceplateLayout, AFreshInstanceShowsWhatAnApplyOfItsStarterGives) {
  // One face is left exactly as constructed and the other goes through an install and then an
  // apply of the same starter, so any difference comes from what the apply path adds.
  const Face fresh;
  Face applied;
  applied.install(spec::empty_synth_shell("New Synth"));
  applied.apply(spec::empty_synth_shell("New Synth"));
  EXPECT_EQ(fresh.live(), applied.live());
  EXPECT_EQ(layout_of(fresh), layout_of(applied));
  const std::vector<faceplate::SlotState> shown = fresh.backend->snapshot().slots;
  // Checking the size first keeps two empty lists from comparing equal below. The 13 slots are the
  // starter's 13 bindings, and with the five shell slots they make the 18 host rows.
  ASSERT_EQ(shown.size(), 13u);
  EXPECT_EQ(shown, applied.backend->snapshot().slots);  // values and value texts included
  // The host rows: the five shell slots, then the starter's knobs.
  EXPECT_EQ(pfc::host_param_surface(fresh.live()).visible().size(), 18u);
}

// Turning a knob moves its slot and compiles nothing; an edit that must compile but adds or
// removes no control leaves every control and host row where it was; undo brings back the very
// layout the instance started with.
TEST(FaceplateLayout, EditsThatAddOrRemoveNoControlKeepEveryControlWhereItWas) {
  Face f;
  const spec::TovixSpec starter = f.live();
  const std::vector<std::string> first = layout_of(f);
  const std::uint64_t installs = engine_installs(f);
  // Guards the fixed index 7 used next. The label check after it stops the test if the starter's
  // bindings are ever reordered, rather than letting it turn some other knob.
  ASSERT_EQ(starter.controls.bindings.size(), 13u);
  const std::string attack(wire::slot_spec(starter.controls.bindings[7].slot).name);
  ASSERT_EQ(starter.controls.bindings[7].label, "Attack");

  // The knob itself (a slot gesture) and the argument it shows (a node edit the faceplate sends
  // for a setting knob): both only move the slot.
  f.dispatch(Action::BeginSlotEdit{attack});
  f.dispatch(Action::SetSlot{attack, 0.3f});
  f.dispatch(Action::EndSlotEdit{attack});
  // Sets the attack time through its node argument instead of its slot. As the argument is bound,
  // this becomes a second full gesture on the host.
  f.dispatch(Action::SetNodeArg{"fx", "attack_s", 0.05, 2});
  // Three gestures from the slot actions and three from the single argument edit.
  EXPECT_EQ(f.gestures().size(), 6u);
  EXPECT_EQ(engine_installs(f), installs);
  EXPECT_EQ(f.undo_steps(), 0u);
  // The spec still equals the starter although the attack moved twice, because the new position
  // lives in the slot and not in the document.
  EXPECT_EQ(f.live(), starter);
  EXPECT_EQ(layout_of(f), first);

  // Edits that compile a new engine and add no control.
  f.dispatch(Action::SetVoiceField{"voice_count", 4.0});
  f.dispatch(Action::SetNodeSource{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Square), "fx", 1});
  EXPECT_EQ(f.undo_steps(), 2u);
  // Only growth is required, so the test does not fix how many installs one edit takes.
  EXPECT_GT(engine_installs(f), installs);
  EXPECT_EQ(layout_of(f), first);

  // Undo runs newest first: this takes back the square wave, and the next one the voice count.
  // Only after both can the document equal the starter again.
  f.dispatch(Action::Undo{});
  EXPECT_EQ(layout_of(f), first);
  f.dispatch(Action::Undo{});
  EXPECT_EQ(f.live(), starter);
  EXPECT_EQ(layout_of(f), first);
}

// A modulation depth the apply path exposed on a depth slot is turned like any bound knob: the
// matrix's drag moves the slot (the row shows where it went), compiles nothing, and leaves every
// control and host row where it was.
TEST(FaceplateLayout, ABoundDepthMovesItsSlot) {
  Face f;
  f.apply(filter_synth());
  const spec::TovixSpec before = f.live();
  const std::vector<std::string> first = layout_of(f);
  const std::uint64_t installs = engine_installs(f);
  // The route is looked up by its source, its destination node and the argument it modulates. The
  // test stops here if the synth lacks it, as the steps below dereference the result.
  const std::optional<ng::ModAmount> amount =
      before.graph.node(spec::SpecNodeId("fx"))->dsp->route_amount(ng::source_of(ng::NodeId(LFO)), ng::NodeId(FILTER), "cutoff_hz");
  ASSERT_TRUE(amount);
  // Points into the local copy of the amount, so it stays usable after the dispatch below.
  const auto* bound = std::get_if<ng::ModAmount::Bound>(&amount->data);
  ASSERT_NE(bound, nullptr);
  const std::string slot(wire::slot_spec(bound->wire.slot).name);

  f.dispatch(Action::SetModAmount{"fx", "cutoff_hz", 0.25, LFO, FILTER});
  // Depth 0.25 lands at 0.625 on the slot, as a range from -1 to 1 gives: (0.25 + 1) / 2 = 0.625.
  // The faceplate therefore sends the normalised position, not the depth itself.
  EXPECT_EQ(f.gestures(), (std::vector<std::string>{"begin " + slot, "set " + slot + " " + std::to_string(0.625f), "end " + slot}));
  EXPECT_EQ(engine_installs(f), installs);
  EXPECT_EQ(f.live(), before);
  EXPECT_EQ(layout_of(f), first);
  f.targets().params->float_param(bound->wire.slot).set_normalized_value(0.625f);  // what the host does with it
  const faceplate::FaceplateState s = f.backend->snapshot();
  // Matched by argument name alone, so the first route into a "cutoff_hz" is the one checked.
  const auto row = std::ranges::find_if(s.surface.mod_routes, [](const control_surface::ModRouteControl& r) {
    return r.arg == "cutoff_hz";
  });
  ASSERT_NE(row, s.surface.mod_routes.end());
  // The row has to show the slot's position turned back into a depth, 2 * 0.625 - 1 = 0.25, since
  // the spec still holds the baked depth.
  EXPECT_DOUBLE_EQ(row->amount, 0.25);
}

TEST(FaceplateDispatch, PresetsSaveListAndLoadWithTheirFeedback) {
  Face f;
  f.apply(filter_synth("Pad Source"));
  // A name of nothing but spaces counts as empty. The player gets a feedback line, but standard
  // error stays silent because nothing was attempted.
  EXPECT_EQ(stderr_of([&] { f.dispatch(Action::SavePreset{"  "}); }), "");
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Enter a preset name before saving.", 1, true}));

  // The outer spaces are trimmed and the slash becomes an underscore, so a typed name cannot point
  // into a subfolder. The feedback quotes the name as it was stored.
  f.dispatch(Action::SavePreset{" Warm/Pad "});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Saved preset \"Warm_Pad\".", 2, false}));
  EXPECT_TRUE(fs::is_regular_file(preset_dir() / "Warm_Pad.txs"));
  const std::vector<std::string> names = f.backend->snapshot().preset_names;
  EXPECT_NE(std::find(names.begin(), names.end(), "Warm_Pad"), names.end());

  // Another document goes live first, so finding "Pad Source" at the end shows that the load
  // replaced it.
  f.apply(spec::empty_synth_shell("Something Else"));
  f.dispatch(Action::LoadPreset{""});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Pick a preset to load.", 3, true}));
  // Loading turns the typed name into a file name the same way saving does, so "Warm/Pad" finds
  // Warm_Pad.txs. The feedback here repeats the name as typed. The sequence number rises with
  // every message, errors included.
  f.dispatch(Action::LoadPreset{"Warm/Pad"});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Loaded preset \"Warm/Pad\".", 4, false}));
  EXPECT_EQ(f.live().identity.name, "Pad Source");
}

// Each failure has to reach the player as feedback and standard error as a line. The two wordings
// differ in prefix and ending, so both are checked in full where the text is known.
TEST(FaceplateDispatch, PresetsOfTheWrongKindMissingOrBrokenAreReportedTwice) {
  Face f;
  write_preset("only-effect.txf", spec::empty_shell("An Effect"));
  // The file has the instrument's extension but an effect inside, which shows that the kind is
  // judged from the contents as well as the name.
  write_preset("effect-inside.txs", spec::empty_shell("An Effect"));
  write_preset("no-compile.txs", uncompilable(filter_synth()));
  const spec::TovixSpec before = f.live();

  // The instrument looks for ".txs" only.
  std::string err = stderr_of([&] { f.dispatch(Action::LoadPreset{"only-effect"}); });
  const std::string missing = "preset " + json::debug_quoted((preset_dir() / "only-effect.txs").string()) + " not found";
  EXPECT_EQ(f.feedback()->text, "Load failed for \"only-effect\": " + missing);
  EXPECT_TRUE(f.feedback()->is_error);
  EXPECT_EQ(err, "tovix: load preset \"only-effect\" failed: " + missing + "\n");

  err = stderr_of([&] { f.dispatch(Action::LoadPreset{"effect-inside"}); });
  const std::string mismatch = "Preset \"effect-inside\" is effect; this instrument expects synth (.txs).";
  EXPECT_EQ(f.feedback()->text, mismatch);
  EXPECT_EQ(err, "tovix: " + mismatch + "; not loading\n");

  err = stderr_of([&] { f.dispatch(Action::LoadPreset{"no-compile"}); });
  ASSERT_TRUE(f.feedback()->text.starts_with("Preset \"no-compile\" failed to compile: ")) << f.feedback()->text;
  // The compiler's own wording is taken from the feedback rather than written out here. The test
  // then requires a non-empty reason and the same reason on standard error. The prefix is asserted
  // first because substr throws when the text is shorter than the offset.
  const std::string why = f.feedback()->text.substr(std::string("Preset \"no-compile\" failed to compile: ").size());
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(err, "tovix: preset \"no-compile\" did not compile: " + why + "\n");
  // None of the three failed loads may have touched the live document.
  EXPECT_EQ(f.live(), before);

  // A folder that cannot be written.
  const fs::path dir = preset_dir();
  // The real folder is moved aside and a plain file put in its place, so the preset's path cannot
  // be created for writing.
  const fs::path aside = dir.string() + ".aside";
  fs::rename(dir, aside);
  std::ofstream(dir) << "not a folder";
  err = stderr_of([&] { f.dispatch(Action::SavePreset{"Blocked"}); });
  // The folder is put back before any check on the result. A failed ASSERT leaves the test at
  // once, and later tests would then find a plain file where the preset folder belongs.
  fs::remove(dir);
  fs::rename(aside, dir);
  ASSERT_TRUE(f.feedback()->text.starts_with("Save failed for \"Blocked\": failed to write ")) << f.feedback()->text;
  const std::string save_why = f.feedback()->text.substr(std::string("Save failed for \"Blocked\": ").size());
  EXPECT_EQ(err, "tovix save preset failed: " + save_why + "\n");
}

TEST(FaceplateDispatch, TheEffectBuildListsLoadsAndStartsEffects) {
  Face f(fpt::FaceplateKind::effect());
  // The same name exists under both extensions, so loading "both-kinds" shows which file the
  // effect build picks.
  write_preset("both-kinds.txs", filter_synth());
  write_preset("both-kinds.txf", spec::empty_shell("Effect Preset"));
  write_preset("synth-inside.txf", filter_synth());
  write_preset("synth-only.txs", filter_synth());
  const std::vector<std::string> names = f.backend->snapshot().preset_names;
  EXPECT_NE(std::find(names.begin(), names.end(), "both-kinds"), names.end());
  // The list goes by extension alone: a synth saved as .txf is offered and is refused only when it
  // is loaded.
  EXPECT_NE(std::find(names.begin(), names.end(), "synth-inside"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "synth-only"), names.end());
  // Holds for the entire list rather than just this test's files, since the folder may contain
  // presets written by other tests.
  for (const std::string& n : names) EXPECT_TRUE(fs::exists(preset_dir() / (n + ".txf"))) << n;

  const std::string err = stderr_of([&] { f.dispatch(Action::LoadPreset{"synth-inside"}); });
  EXPECT_EQ(f.feedback()->text, "Preset \"synth-inside\" is synth; this instrument expects effect (.txf).");
  EXPECT_FALSE(err.empty());
  f.dispatch(Action::LoadPreset{"both-kinds"});
  EXPECT_EQ(f.live().identity.name, "Effect Preset");
  // The action's name says synth, but the document it starts comes from the faceplate's kind, here
  // the effect starter.
  f.dispatch(Action::NewSynth{});
  EXPECT_EQ(f.live().identity.name, "New Tovix");
  EXPECT_FALSE(f.live().is_synth());
}

TEST(FaceplateDispatch, TheNewDocumentReplacesTheSpecAndLeavesTheHostParametersAlone) {
  Face f;
  f.apply(filter_synth());
  // The overlay is given an entry first, so finding it empty afterwards shows that the new
  // document cleared it.
  f.targets().overlay->replace({{"macro_05", json::Json(0.9)}});
  f.dispatch(Action::NewSynth{});
  EXPECT_EQ(f.live().identity.name, "New Synth");
  EXPECT_TRUE(f.targets().overlay->empty());
  f.dispatch(Action::Undo{});
  EXPECT_EQ(f.live().identity.name, "Filter Synth");

  // A document that does not compile changes nothing, the overlay included.
  Face g(fpt::FaceplateKind{dss::PatchKind::Synth, [] { return uncompilable(spec::empty_synth_shell("Broken")); }});
  g.targets().overlay->replace({{"macro_05", json::Json(0.9)}});
  g.dispatch(Action::NewSynth{});
  // The live document is still the one the face was constructed with, although this kind's own
  // starter is named "Broken".
  EXPECT_EQ(g.live().identity.name, "New Synth");
  EXPECT_FALSE(g.targets().overlay->empty());
  EXPECT_EQ(g.undo_steps(), 0u);
}

TEST(FaceplateDispatch, VoiceFieldsAreClampedAndAlwaysApplied) {
  struct Case {
    std::string field;
    double value;
    std::function<bool(const spec::SynthConfig&)> holds;
  };
  // NaN fails every ordered comparison, so it must end up on the Poly side of the mode threshold
  // rather than switch to Mono.
  const double nan = std::nan("");
  // Voice counts are rounded and held within 1 to 32: 3.6 gives 4, 40.6 gives 32 and -3 gives 1.
  // Mode and legato switch on from 0.5 upwards, and glide stops at 5 seconds.
  const Case cases[] = {
      {"voice_count", 40.6, [](const spec::SynthConfig& c) { return c.voice_count == 32; }},
      {"voice_count", -3.0, [](const spec::SynthConfig& c) { return c.voice_count == 1; }},
      {"voice_count", 3.6, [](const spec::SynthConfig& c) { return c.voice_count == 4; }},
      {"mode", 0.5, [](const spec::SynthConfig& c) { return c.mode == spec::SynthMode::Mono; }},
      {"mode", 0.3, [](const spec::SynthConfig& c) { return c.mode == spec::SynthMode::Poly; }},
      {"mode", 0.9, [](const spec::SynthConfig& c) { return c.mode == spec::SynthMode::Mono; }},
      {"mode", nan, [](const spec::SynthConfig& c) { return c.mode == spec::SynthMode::Poly; }},
      {"legato", 0.5, [](const spec::SynthConfig& c) { return c.legato; }},
      {"legato", 0.49, [](const spec::SynthConfig& c) { return !c.legato; }},
      {"glide_s", 9.0, [](const spec::SynthConfig& c) { return c.glide_s == 5.0; }},
      {"glide_s", 0.25, [](const spec::SynthConfig& c) { return c.glide_s == 0.25; }},
  };
  Face f;
  // The cases share one face, so their order matters. The NaN mode, for example, follows 0.9,
  // which left the synth in Mono, so reading Poly afterwards proves that the value was written.
  for (const Case& c : cases) {
    f.dispatch(Action::SetVoiceField{c.field, c.value});
    EXPECT_TRUE(c.holds(*f.live().synth)) << c.field << " " << c.value;
  }
  const std::size_t steps = f.undo_steps();
  // A field name that is not known adds no undo step.
  f.dispatch(Action::SetVoiceField{"tuning", 1.0});
  EXPECT_EQ(f.undo_steps(), steps);

  // This instrument face holds a spec without voice settings, so a voice edit has nothing to write
  // to and must leave the document alone.
  Face fx;
  fx.apply(spec::empty_shell("No Voices"));
  const spec::TovixSpec before = fx.live();
  fx.dispatch(Action::SetVoiceField{"voice_count", 4.0});
  EXPECT_EQ(fx.live(), before);
}

TEST(FaceplateDispatch, NodeSettingsChangeOnlyWhenTheyDiffer) {
  Face f;
  f.apply(filter_synth());
  std::size_t steps = f.undo_steps();
  // Dispatches one action and checks that the history grew by exactly one step or not at all. The
  // baseline is then read afresh, so one wrong result does not make all the later steps fail too.
  const auto step = [&](Action a, bool changes, const char* what) {
    f.dispatch(std::move(a));
    EXPECT_EQ(f.undo_steps(), steps + (changes ? 1 : 0)) << what;
    steps = f.undo_steps();
  };
  using dsp_ir::Direction;
  step(Action::SetNodeDirection{"fx", LFO, 0}, false, "forward is the default");
  step(Action::SetNodeDirection{"fx", LFO, 1}, true, "reverse");
  EXPECT_EQ(struct_value<Direction>(f.node(LFO), "direction"), Direction::Reverse);
  step(Action::SetNodeDirection{"fx", LFO, 2}, true, "ping-pong");
  step(Action::SetNodeDirection{"fx", LFO, 0}, true, "forward again");
  // Going back to the default removes the setting instead of storing "forward", so the node ends
  // up as it began and an edit to forward can be recognised as no change.
  EXPECT_FALSE(f.node(LFO).struct_params.contains("direction"));
  step(Action::SetNodeDirection{"fx", LFO, 7}, false, "no such direction");
  step(Action::SetNodeDirection{"fx", FILTER, 1}, false, "a filter has no direction");

  using dsp_ir::SyncMode;
  // With the lock off, the division passed along is ignored: a free rate stays free whatever
  // number comes with it.
  step(Action::SetNodeSettingSync{"fx", "rate_hz", LFO, false, 3}, false, "already free");
  step(Action::SetNodeSettingSync{"fx", "rate_hz", LFO, true, 3}, true, "lock to a quarter");
  EXPECT_EQ(struct_value<SyncMode>(f.node(LFO), "sync"), SyncMode::locked(dsp_ir::Division::Quarter));
  step(Action::SetNodeSettingSync{"fx", "rate_hz", LFO, true, 3}, false, "already a quarter");
  step(Action::SetNodeSettingSync{"fx", "phase", LFO, true, 5}, false, "the phase cannot sync");
  step(Action::SetNodeSettingSync{"fx", "rate_hz", LFO, false, 0}, true, "free again");
  // As with the direction, a free rate is kept as an absent setting.
  EXPECT_FALSE(f.node(LFO).struct_params.contains("sync"));

  step(Action::SetNodeEnabled{"fx", FILTER, false}, true, "filter off");
  EXPECT_FALSE(f.node(FILTER).enabled);
  step(Action::SetNodeEnabled{"fx", 99, false}, false, "no such node");

  step(Action::SwapNodeOp{"fx", "highpass_hz", FILTER}, true, "another filter");
  // The swap keeps the node's id, so FILTER still addresses the same place in the graph under its
  // new op.
  EXPECT_EQ(f.node(FILTER).op.name(), "highpass_hz");
  step(Action::SwapNodeOp{"fx", "adsr", FILTER}, false, "not a variant");

  step(Action::SetNodeTable{"fx", "no_such_table", LFO}, false, "unknown table");
  step(Action::SetNodeTable{"fx", "juno_pwm", LFO}, true, "a factory table");
  const auto content = struct_value<dsp_ir::WavetableContent>(f.node(LFO), "content");
  ASSERT_TRUE(content);
  // Checks which alternative of the content variant a factory table is stored as. The number
  // follows the variant's declaration order, so it changes if alternatives are inserted before it.
  EXPECT_EQ(content->data.index(), 4u);
  step(Action::SetNodeTable{"fx", "juno_pwm", FILTER}, false, "a filter has no content");

  step(Action::SetNodeSource{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw), "fx", OSC}, true, "saw");
  EXPECT_EQ(struct_value<dsp_ir::OscSource>(f.node(OSC), "source"), dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw));
  step(Action::SetNodeSource{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw), "fx", LFO}, false, "an lfo has no source");

  // The envelope's route into the amp's gain keeps a fixed depth (no slot ever moves it); the
  // lfo's depth is bound to a slot, which a depth edit moves instead (FaceplateLayout).
  const spec::TovixSpec routed = f.live();
  const ng::NodeGraph& g = *routed.graph.node(spec::SpecNodeId("fx"))->dsp;
  // The route must exist beforehand, otherwise the depth edit below would be refused for the same
  // reason as the one from OSC.
  ASSERT_TRUE(g.route_amount(ng::source_of(ng::NodeId(ADSR)), ng::NodeId(VCA), "gain"));
  step(Action::SetModAmount{"fx", "gain", 0.25, ADSR, VCA}, true, "route depth");
  const spec::TovixSpec deeper = f.live();
  // The graph is fetched again after the edit. The first reference points into the earlier copy,
  // which still holds the old depth.
  const ng::NodeGraph& after = *deeper.graph.node(spec::SpecNodeId("fx"))->dsp;
  EXPECT_EQ(depth_of(*after.route_amount(ng::source_of(ng::NodeId(ADSR)), ng::NodeId(VCA), "gain")), 0.25);
  // There is no route from the oscillator into the gain, and a depth edit does not create one.
  step(Action::SetModAmount{"fx", "gain", 0.25, OSC, VCA}, false, "no such route");
  step(Action::SetModAmount{"fx", "cutoff_hz", 0.25, LFO, FILTER}, false, "a bound depth");

  step(Action::SetNodeArg{"fx", "phase", 45.0, SHAPE}, true, "a plain argument");
  step(Action::SetNodeArg{"other", "phase", 45.0, SHAPE}, false, "no such spec node");
}

TEST(FaceplateDispatch, EnumSettingsTakeOnlyTheirChoices) {
  Face f;
  f.apply(tuner());
  std::size_t steps = f.undo_steps();
  f.dispatch(Action::SetStructEnum{"fx", "key", "d", 0});
  // The expected count is raised in the same expression, so it is already the baseline for the
  // refused edits that follow.
  EXPECT_EQ(f.undo_steps(), ++steps);
  EXPECT_EQ(struct_value<dsp_ir::StructParam::EnumChoice>(f.node(0), "key")->name, "d");
  // Four ways to change nothing: a key outside the choices, the key that is already set, a scale
  // outside the choices and a setting the node does not have.
  for (const auto& [arg, value] : std::vector<std::pair<std::string, std::string>>{
           {"key", "h"}, {"key", "d"}, {"scale", "dorian"}, {"nothing", "c"}}) {
    f.dispatch(Action::SetStructEnum{"fx", arg, value, 0});
    EXPECT_EQ(f.undo_steps(), steps) << arg << " " << value;
  }
}

TEST(FaceplateDispatch, BarLockingASlotLocksTheRatesItDrives) {
  Face f;
  f.apply(filter_synth());
  const std::string slot(wire::slot_spec(wire_of(f, LFO, "rate_hz")->slot).name);
  std::size_t steps = f.undo_steps();
  // The slot is named, not the node: the lock follows the slot's binding to the lfo's rate and
  // writes the sync setting there. Division 5 is an eighth, as 3 was a quarter in the settings
  // test.
  f.dispatch(Action::BarLockSlot{slot, true, 5});
  EXPECT_EQ(struct_value<dsp_ir::SyncMode>(f.node(LFO), "sync"), dsp_ir::SyncMode::locked(dsp_ir::Division::Eighth));
  EXPECT_EQ(f.undo_steps(), ++steps);
  f.dispatch(Action::BarLockSlot{slot, true, 5});
  EXPECT_EQ(f.undo_steps(), steps);  // locking twice: one step
  f.dispatch(Action::BarLockSlot{slot, false, 0});
  // Unlocking removes the sync setting, and with it goes the node's only trace of the lock.
  EXPECT_FALSE(f.node(LFO).struct_params.contains("sync"));
  EXPECT_EQ(f.undo_steps(), ++steps);
  // A slot without a binding, a binding that drives no rate, no slot at all.
  const std::string cutoff(wire::slot_spec(wire_of(f, FILTER, "cutoff_hz")->slot).name);
  for (const std::string& s : {std::string("macro_128"), cutoff, std::string("volume")}) {
    f.dispatch(Action::BarLockSlot{s, true, 3});
    EXPECT_EQ(f.undo_steps(), steps) << s;
  }
}

TEST(FaceplateDispatch, CurvesNeedAPathTwoPointsAndADrawingToHoldThem) {
  Face f;
  f.apply(filter_synth());
  const spec::TovixSpec before = f.live();
  const std::size_t steps = f.undo_steps();
  // One point is too few for a curve. The next edit has enough points but an empty path, so it
  // names no node.
  f.dispatch(Action::SetCurve{"fx", {SHAPE}, {{0, 0, 0}}});
  f.dispatch(Action::SetCurve{"fx", {}, {{0, 0, 0}, {1, 1, 0}}});
  f.dispatch(Action::SetCurve{"fx", {LFO}, {{0, 0, 0}, {1, 1, 0}}});  // not drawable
  // One coordinate that is not a number is enough to refuse the whole curve.
  f.dispatch(Action::SetCurve{"fx", {SHAPE}, {{0, std::nan(""), 0}, {1, 1, 0}}});
  // The curve shaper draws through its own points, not a "content" setting: the write is refused.
  f.dispatch(Action::SetCurve{"fx", {SHAPE}, {{0, -0.2, 0}, {1, 1.4, 0}}});
  // Checked once for all five edits: none of them undoes another, so a single accepted one would
  // show up here or in the step count.
  EXPECT_EQ(f.live(), before);
  EXPECT_EQ(f.undo_steps(), steps);
}

TEST(FaceplateDispatch, SampleLoopsAreFractionsOfTheSample) {
  Face f;
  f.apply(sampler_synth(1000));
  // Reads the live node anew on each call, so it reports the state after the latest edit. It
  // relies on node 0 having a sample.
  const auto loop = [&]() { return struct_value<dsp_ir::SampleBuffer>(f.node(0), "sample")->loop_region(); };
  // With 1000 samples, 0.25 gives frame 250, and 1.2 is held to 1, giving 1000. The end may
  // therefore equal the sample's length.
  f.dispatch(Action::SetSampleLoop{"fx", {0}, true, 0.25f, 1.2f});
  EXPECT_EQ(loop(), (dsp_ir::SampleLoop{250, 1000}));
  f.dispatch(Action::SetSampleLoop{"fx", {0}, true, 0.75f, 0.25f});
  EXPECT_EQ(loop(), std::nullopt);  // a start past the end: one-shot
  // The start is held to 0 and the end falls at 500. This also puts a loop back, so that the next
  // edit has one to remove.
  f.dispatch(Action::SetSampleLoop{"fx", {0}, true, -1.0f, 0.5f});
  EXPECT_EQ(loop(), (dsp_ir::SampleLoop{0, 500}));
  // With the loop switched off, its fractions are ignored, even though they would make a valid
  // region.
  f.dispatch(Action::SetSampleLoop{"fx", {0}, false, 0.1f, 0.9f});
  EXPECT_EQ(loop(), std::nullopt);
  const spec::TovixSpec before = f.live();
  // An empty path and a node that is not in the graph are both ignored.
  f.dispatch(Action::SetSampleLoop{"fx", {}, true, 0.1f, 0.9f});
  f.dispatch(Action::SetSampleLoop{"fx", {7}, true, 0.1f, 0.9f});
  EXPECT_EQ(f.live(), before);
}

TEST(FaceplateDispatch, SampleLoadsReportWhatHappened) {
  Face f;
  f.apply(sampler_synth(1000));
  const fs::path dir = home() / "samples";
  // An output stream does not create folders, so this one has to exist before the files are
  // written.
  fs::create_directories(dir);
  std::vector<float> tone(4800);
  // A sine at half scale. At 48000 samples a second, 0.0575 radians per sample is about 439 Hz,
  // and the 4800 samples last a tenth of a second.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(0.0575 * static_cast<double>(i)));
  const std::vector<std::uint8_t> wav = audio_probe::encode_wav(tone, 48000.0f);
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // it is loaded. Binary mode keeps the sample bytes from being altered as line endings.
  std::ofstream(dir / "tone.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  std::ofstream(dir / "text.wav") << "not audio at all";

  f.dispatch(Action::LoadSample{"fx", {0}, (dir / "tone.wav").string(), std::nullopt});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Loaded sample into sample", 1, false}));
  // The length went from 1000 to 4800, so the file's sample really replaced the one the synth was
  // built with.
  EXPECT_EQ(struct_value<dsp_ir::SampleBuffer>(f.node(0), "sample")->size(), 4800u);

  // The extension alone does not make a sample: the bytes are examined, and the reason for
  // refusing them reaches the player.
  f.dispatch(Action::LoadSample{"fx", {0}, (dir / "text.wav").string(), std::nullopt});
  EXPECT_EQ(f.feedback(), (faceplate::PresetFeedback{"Sample load failed: not a RIFF/WAVE file", 2, true}));
  f.dispatch(Action::LoadSample{"fx", {0}, (dir / "missing.wav").string(), std::nullopt});
  EXPECT_EQ(f.feedback()->text, "Sample load failed: io: No such file or directory (os error 2)");
  // The editor read the file already: its outcome is used, the path is not read again.
  f.dispatch(Action::LoadSample{"fx", {0}, "/picked.wav", faceplate::SampleRead(std::unexpected("not a regular file"))});
  EXPECT_EQ(f.feedback()->text, "Sample load failed: not a regular file");
  f.dispatch(Action::LoadSample{"fx", {0}, "/picked.wav", faceplate::SampleRead(dsp_ir::SampleBuffer::from_samples(tone, 24000.0))});
  EXPECT_EQ(f.feedback()->text, "Loaded sample into sample");
  // The buffer keeps the rate it came with. 24000 differs from the 48000 of the file loaded
  // earlier, so the old sample cannot pass for the new one.
  EXPECT_EQ(struct_value<dsp_ir::SampleBuffer>(f.node(0), "sample")->rate(), 24000.0);

  // No sample argument, no node, no path: nothing happens and nothing shows.
  const std::uint64_t seq = f.feedback()->seq;
  f.dispatch(Action::LoadSample{"fx", {1}, (dir / "tone.wav").string(), std::nullopt});
  f.dispatch(Action::LoadSample{"nowhere", {0}, (dir / "tone.wav").string(), std::nullopt});
  f.dispatch(Action::LoadSample{"fx", {}, (dir / "tone.wav").string(), std::nullopt});
  // The sequence number is compared because it would also reveal a message whose text merely
  // repeats the last one.
  EXPECT_EQ(f.feedback()->seq, seq);

  // A spec that does not compile with the sample in it: the compile error, never "Loaded".
  f.install(broken(sampler_synth(1000)));
  f.dispatch(Action::LoadSample{"fx", {0}, (dir / "tone.wav").string(), std::nullopt});
  EXPECT_TRUE(f.feedback()->is_error);
  EXPECT_TRUE(f.feedback()->text.starts_with("Sample load failed: ")) << f.feedback()->text;
  // The reason must name the spec node at fault, so the player is told about the graph rather than
  // the sample.
  EXPECT_NE(f.feedback()->text.find("dsp_graph node fx"), std::string::npos) << f.feedback()->text;
}

TEST(FaceplateDispatch, ASampleTooLargeToEmbedIsRefusedWithItsReason) {
  ng::NodeGraph g;
  const ng::NodeId conv = g.push_node(*dsp_ir::Op::from_name("convolve"), {}, {});
  // A short impulse response of 64 samples lets the spec compile first, so the refusal below can
  // only come from the size of the replacement.
  g.set_struct_param(conv, "ir", dsp_ir::StructParam{dsp_ir::SampleBuffer::from_samples(std::vector<float>(64, 0.1f), 48000.0)});
  g.connect(ng::Source(ng::GraphInput{}), conv, ng::Inlet(ng::AudioInlet{}));
  g.output = conv;
  Face f;
  f.apply(spec::assemble("Room", spec::TovixFamily::Utility, std::move(g)));
  const spec::TovixSpec before = f.live();
  // The sample is handed over already read, so no such file is needed. Its 4,000,000 samples are
  // about 83 seconds at 48000 a second, or 16 MB as four-byte floats.
  f.dispatch(Action::LoadSample{"fx", {conv.value}, "/huge.wav",
                                faceplate::SampleRead(dsp_ir::SampleBuffer::from_samples(std::vector<float>(4'000'000), 48000.0))});
  EXPECT_TRUE(f.feedback()->text.starts_with("sample too large to embed: ")) << f.feedback()->text;
  EXPECT_TRUE(f.feedback()->is_error);
  // The refusal leaves the short response in place.
  EXPECT_EQ(f.live(), before);
}

// The actions follow each other with no snapshot taken in between, so each must work on the spec
// and history the previous one left. The voice count goes from 8 to 4, back to 8, then to 4 again.
TEST(FaceplateDispatch, ActionsOfOneFrameSeeEachOthersSpecAndHistorySteps) {
  Face f;
  f.dispatch(Action::SetVoiceField{"voice_count", 4.0});
  f.dispatch(Action::Undo{});
  EXPECT_EQ(f.live().synth->voice_count, 8u);
  f.dispatch(Action::Redo{});
  EXPECT_EQ(f.live().synth->voice_count, 4u);
  f.dispatch(Action::Redo{});  // nothing left to redo
  EXPECT_EQ(f.live().synth->voice_count, 4u);
}

TEST(FaceplateDispatch, AnEditThatDoesNotCompileChangesNothingAndIsLogged) {
  // Logging has to be running before the edit, since the last check reads the line it writes.
  observability::init("synth");
  Face f;
  const spec::TovixSpec live = broken(spec::empty_synth_shell("Broken Live"));
  // A spec that does not compile can be made live by installing it, which the dispatch path would
  // refuse. Every edit to it then fails, even a valid one such as setting three voices.
  f.install(live);
  const auto engine = f.targets().engine->control_bridge();
  f.dispatch(Action::SetVoiceField{"voice_count", 3.0});
  EXPECT_EQ(f.live(), live);
  EXPECT_EQ(f.undo_steps(), 0u);
  // The engine's bridge is the same as before, so the failed edit did not swap the running engine.
  EXPECT_EQ(f.targets().engine->control_bridge(), engine);
  // Unlike a failed preset or sample load, a failed edit shows the player no message, so the log
  // line is the only report checked here.
  EXPECT_FALSE(f.feedback());
  EXPECT_FALSE(own_log_lines_with({"faceplate edit did not compile", "edit=\"set_voice_field\""}).empty());
}

TEST(FaceplateDispatch, DiagnosticsAreSwitchedForTheWholeProcess) {
  Face f;
  // The switch outlives this face, so the value found is kept and put back at the end for the
  // tests that follow. The checks are EXPECTs, which let the test go on to that restore after a
  // failure.
  const bool was = observability::diagnostics_enabled();
  f.dispatch(Action::SetDiagnostics{!was});
  EXPECT_EQ(observability::diagnostics_enabled(), !was);
  // The snapshot has to show the process-wide value, so the faceplate's display agrees with the
  // switch.
  EXPECT_EQ(f.backend->snapshot().diagnostics_enabled, !was);
  f.dispatch(Action::SetDiagnostics{was});
  EXPECT_EQ(observability::diagnostics_enabled(), was);
}

}  // namespace
}  // namespace tovix::daw_shell::test
