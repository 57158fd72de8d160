// The node control passes, one node at a time: oscillator sources, rates, settings, enumerations,
// directions, sample slots, side-chain keys, shapes of drawable curves.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "surface_text.hpp"
#include "tovix/control_surface/derive.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace tovix::control_surface {
namespace {

using test::add;

// The controls `derive_from_graph` makes for `graph`.
std::vector<SurfaceControl> controls_of(const node_graph::NodeGraph& graph) {
  std::vector<SurfaceControl> controls;
  // The tests below rely on the controls coming back in the order the nodes were added.
  derive_from_graph("voice", graph, module_name_map(graph), {}, controls);
  return controls;
}

// Picks the controls whose render holds an `R`, in list order, and drops their label and node id.
// A position in the result therefore equals a node id only when every node in the graph yields
// exactly one `R`; tests that need the label or the id walk the controls themselves.
template <class R>
std::vector<R> renders(const std::vector<SurfaceControl>& controls) {
  std::vector<R> out;
  for (const SurfaceControl& c : controls)
    if (const auto* r = std::get_if<R>(&c.render)) out.push_back(*r);
  return out;
}

// A sawtooth with a period of 2048 samples, rising from 0 to 2047/2048, so every whole frame of
// that length is the same ramp. Dividing by a power of two is exact in float, which lets the tests
// compare values with plain equality.
dsp_ir::SampleBuffer ramp_sample(std::size_t n, double rate = 48000.0) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i % 2048) / 2048.0f;
  return dsp_ir::SampleBuffer::from_samples(samples, rate);
}

TEST(Passes, OscillatorSources) {
  node_graph::NodeGraph g;
  const auto plain = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto loaded = add(g, "oscillator", {{"freq_hz", 110.0}, {"position", 0.25}, {"phase", 90.0}});
  const auto short_loaded = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto table = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto formula = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto points = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto wavetable_default = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto square = add(g, "oscillator", {{"freq_hz", 110.0}});
  using dsp_ir::OscSource;
  using dsp_ir::StructParam;
  using dsp_ir::WavetableContent;
  test::set_struct(g, loaded, "source", StructParam{OscSource::loaded(ramp_sample(10000))});
  test::set_struct(g, short_loaded, "source", StructParam{OscSource::loaded(ramp_sample(3000))});
  const auto ref = wavetable::TableRef::from_name(wavetable::catalog().front().name);
  ASSERT_TRUE(ref);
  test::set_struct(g, table, "source", StructParam{OscSource::wavetable(WavetableContent::table(*ref))});
  test::set_struct(g, formula, "source", StructParam{OscSource::wavetable(WavetableContent::formula("sin(2*pi*x*(1+pos))"))});
  test::set_struct(g, points, "source",
                   StructParam{OscSource::wavetable(WavetableContent::points({{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}}))});
  test::set_struct(g, wavetable_default, "source", StructParam{OscSource::wavetable(WavetableContent::default_content())});
  test::set_struct(g, square, "source", StructParam{OscSource::analog(dsp_ir::BuiltinCycle::SoftSaw)});

  const std::vector<OscillatorSource> oscs = renders<OscillatorSource>(controls_of(g));
  // Must stay fatal: the lines below use node ids as positions in this list. That works because
  // the graph holds nothing but oscillators, with ids counted from 0 in the order added; a node of
  // another kind placed among them would shift the positions.
  ASSERT_EQ(oscs.size(), 8u);

  EXPECT_EQ(oscs[plain.value].source_name, "Sine");
  EXPECT_EQ(oscs[plain.value].preview, dsp_ir::builtin_bipolar_cycle(dsp_ir::BuiltinCycle::Sine, 96));
  EXPECT_TRUE(oscs[plain.value].frames.empty());
  EXPECT_EQ(oscs[plain.value].source, OscSource::analog(dsp_ir::BuiltinCycle::Sine));

  // 10000 samples in frames of 2048: 4 whole frames; the preview is the first frame.
  const OscillatorSource& l = oscs[loaded.value];
  EXPECT_EQ(l.source_name, "Loaded");
  EXPECT_EQ(l.frames.size(), 4u);
  EXPECT_EQ(l.preview.size(), 96u);
  // Point 48 of 96 lies halfway through the 2048-sample frame, at sample 1024, where the ramp is
  // 1024 / 2048 = 0.5.
  EXPECT_EQ(l.preview[48], 0.5f);
  EXPECT_EQ(l.position, 0.25);
  EXPECT_EQ(l.phase, 90.0);
  EXPECT_TRUE(oscs[short_loaded.value].frames.empty());  // one whole frame only

  EXPECT_EQ(oscs[table.value].source_name, ref->name());
  // Frames are listed when the table changes with position: 16 of them, or none when its recipe
  // does not move.
  EXPECT_EQ(oscs[table.value].frames.size(), ref->recipe().is_moving() ? 16u : 0u);
  EXPECT_EQ(oscs[formula.value].source_name, "Custom");
  EXPECT_EQ(oscs[formula.value].frames.size(), 16u);  // the formula uses the position
  EXPECT_EQ(oscs[points.value].source_name, "Custom");
  EXPECT_TRUE(oscs[points.value].frames.empty());
  EXPECT_EQ(oscs[wavetable_default.value].source_name, "Wavetable");
  // Default wavetable content has its own name but previews as the same sine as an oscillator with
  // no source set.
  EXPECT_EQ(oscs[wavetable_default.value].preview, dsp_ir::builtin_bipolar_cycle(dsp_ir::BuiltinCycle::Sine, 96));
  EXPECT_EQ(oscs[square.value].source_name, "Soft Saw");
}

TEST(Passes, TempoSyncableRates) {
  node_graph::NodeGraph g;
  const auto locked = add(g, "lfo", {{"rate_hz", 3.0}});
  const auto free = add(g, "lfo", {{"rate_hz", 3.0}});
  const auto unbaked = add(g, "phasor");
  const auto delay = add(g, "delay", {{"time_s", 0.3}});
  // A locked sync replaces the rate in the result: an eighth triplet is a third of a quarter-note
  // beat, shown as 0.333333 beats, and the 3 Hz set on the node does not appear.
  test::set_struct(g, locked, "sync", dsp_ir::StructParam{dsp_ir::SyncMode::locked(dsp_ir::Division::EighthTriplet)});
  test::set_struct(g, free, "sync", dsp_ir::StructParam{dsp_ir::SyncMode::free_running()});
  g.bind_param(delay, "time_s", test::wire_of(wire::HostSlot::Macro04));

  std::vector<std::string> lines;
  for (const SurfaceControl& c : controls_of(g)) {
    if (!std::holds_alternative<RateOrSync>(c.render)) continue;
    lines.push_back(c.label + " n" + std::to_string(c.node_id) + " " + test::render_text(c.render));
  }
  // The phasor was added without a rate and shows 0.01, the low end of its range. The delay shows
  // both its macro and its stored 0.3. The wording comes from `render_text`, so a change there
  // must be made here too.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Rate n" + std::to_string(locked.value) + " rate rate_hz bound=- synced 0.333333",
                       "Rate n" + std::to_string(free.value) + " rate rate_hz bound=- free hz 3 [0.01,20]",
                       "Rate n" + std::to_string(unbaked.value) + " rate rate_hz bound=- free hz 0.01 [0.01,20]",
                       "Time n" + std::to_string(delay.value) + " rate time_s bound=macro_04 free s 0.3 [0,2]",
                   }));
  // rate_hz is a setting, but the rate control shows it: no second knob.
  for (const NumberKnob& k : renders<NumberKnob>(controls_of(g))) EXPECT_NE(k.arg, "rate_hz");
}

TEST(Passes, SettingsEnumerationsDirections) {
  node_graph::NodeGraph g;
  const auto tune = add(g, "autotune");
  const auto tuned = add(g, "autotune");
  const auto lfo = add(g, "lfo", {{"rate_hz", 1.0}});
  const auto lp = add(g, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  const auto follower = add(g, "env", {{"attack_s", 0.01}, {"release_s", 0.2}});
  test::set_struct(g, tuned, "scale", dsp_ir::StructParam{dsp_ir::StructParam::EnumChoice{"major"}});
  test::set_struct(g, lfo, "direction", dsp_ir::StructParam{dsp_ir::Direction::Reverse});
  const std::vector<SurfaceControl> controls = controls_of(g);

  std::vector<std::string> enums;
  for (const EnumChoice& e : renders<EnumChoice>(controls)) enums.push_back(e.arg + "=" + e.value);
  // Each autotune yields its key, then its scale. Unset choices show their defaults, c and
  // chromatic; setting the scale of the second node changes that entry alone.
  EXPECT_EQ(enums, (std::vector<std::string>{"key=c", "scale=chromatic", "key=c", "scale=major"}));
  EXPECT_EQ(renders<EnumChoice>(controls)[1].options,
            (std::vector<std::string>{"chromatic", "major", "natural_minor"}));

  const std::vector<DirectionChoice> directions = renders<DirectionChoice>(controls);
  ASSERT_EQ(directions.size(), 1u);
  EXPECT_EQ(directions[0].direction, dsp_ir::Direction::Reverse);

  // Setting-class arguments become knobs with their units; macro-class ones (the lowpass's) none.
  // (An autotune without its key and scale builds no expression, so it lists no tunables.)
  std::vector<std::string> knobs;
  for (const SurfaceControl& c : controls)
    if (const auto* k = std::get_if<NumberKnob>(&c.render))
      knobs.push_back(std::to_string(c.node_id) + ":" + k->arg + ":" + k->unit.value_or("-"));
  // The lfo's phase is listed although the node does not set it, and it has no unit, hence the
  // dash.
  EXPECT_EQ(knobs, (std::vector<std::string>{std::to_string(lfo.value) + ":phase:-",
                                            std::to_string(follower.value) + ":attack_s:s",
                                            std::to_string(follower.value) + ":release_s:s"}));
  (void)lp, (void)tune;
}

TEST(Passes, SampleSlotsAndSidechainKeys) {
  node_graph::NodeGraph g;
  const auto sampler = add(g, "sample");
  const auto granular = add(g, "granular", {{"grain_size_ms", 50.0}, {"density_hz", 20.0}, {"pitch", 1.0}});
  const auto conv = add(g, "convolve");
  const auto empty_sampler = add(g, "sample");
  // Bus numbers are whole and start at 0: 2.7 loses its fraction and gives 2, -1 is raised to 0,
  // and a key with no bus set also gives 0.
  const auto key = add(g, "ext_in", {{"bus", 2.7}});
  const auto negative_key = add(g, "ext_in", {{"bus", -1.0}});
  const auto default_key = add(g, "ext_in");
  // One buffer feeds three kinds of node, so differences between their slots come from the node
  // kind. Its 9600 samples at 48000 per second last 0.2 s, and the loop from 2400 to 7200 becomes
  // the fractions 0.25 and 0.75.
  const dsp_ir::SampleBuffer looped =
      ramp_sample(9600).with_loop(dsp_ir::SampleLoop{2400, 7200}).with_root_hz(440.0);
  test::set_struct(g, sampler, "sample", dsp_ir::StructParam{looped});
  test::set_struct(g, granular, "sample", dsp_ir::StructParam{looped});
  test::set_struct(g, conv, "ir", dsp_ir::StructParam{looped});
  const std::vector<SurfaceControl> controls = controls_of(g);

  std::vector<std::pair<std::string, SampleSlot>> slots;
  for (const SurfaceControl& c : controls)
    if (const auto* s = std::get_if<SampleSlot>(&c.render)) slots.emplace_back(c.label, *s);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0].first, "Sampler");
  EXPECT_EQ(slots[0].second.root_hz, std::optional<double>(440.0));
  EXPECT_EQ(slots[0].second.loop_region, (std::optional<std::pair<float, float>>({0.25f, 0.75f})));
  EXPECT_TRUE(slots[0].second.loopable);
  EXPECT_EQ(slots[0].second.sample_rate, 48000.0);
  EXPECT_EQ(slots[0].second.duration_s, 0.2);
  EXPECT_EQ(slots[0].second.overview.size(), 96u);
  EXPECT_EQ(slots[1].first, "Granular");
  EXPECT_EQ(slots[1].second.root_hz, std::optional<double>(440.0));
  // The granular slot keeps the buffer's root pitch but leaves out its loop; the convolution slot
  // leaves out both.
  EXPECT_FALSE(slots[1].second.loop_region);
  EXPECT_FALSE(slots[1].second.loopable);
  EXPECT_EQ(slots[2].first, "Convolution");
  EXPECT_FALSE(slots[2].second.root_hz);
  EXPECT_FALSE(slots[2].second.loop_region);
  // A sampler without a sample still gets a slot, with an empty overview and zero rate and length.
  // It stays loopable, as that follows from the node kind and not from a loop being set.
  EXPECT_EQ(slots[3].second, (SampleSlot{std::nullopt, {}, 0.0, 0.0, std::nullopt, true}));
  (void)empty_sampler;

  std::vector<std::uint64_t> buses;
  for (const SurfaceControl& c : controls)
    if (const auto* k = std::get_if<SidechainKey>(&c.render)) {
      EXPECT_EQ(c.label, "Key");
      buses.push_back(k->bus);
    }
  EXPECT_EQ(buses, (std::vector<std::uint64_t>{2, 0, 0}));
  (void)key, (void)negative_key, (void)default_key;
}

TEST(Passes, ShapesAndOpVariants) {
  node_graph::NodeGraph g;
  const auto shaper = add(g, "curve_shape");  // a drawable curve without recipe or table content
  const auto env = add(g, "adsr", {{"attack_s", 0.2}, {"sustain", 0.5}});
  const auto lfo = add(g, "lfo", {{"rate_hz", 1.0}, {"phase", 45.0}});
  const std::vector<SurfaceControl> controls = controls_of(g);
  const std::vector<ModShape> shapes = renders<ModShape>(controls);
  // The one shape comes from the lfo, as its phase of 45 confirms; the curve_shape node has no
  // content to draw and yields none.
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].phase, 45.0);

  const std::vector<Adsr> envelopes = renders<Adsr>(controls);
  ASSERT_EQ(envelopes.size(), 1u);
  // The first four values are attack, decay, sustain and release; the last three are the upper
  // limits of attack, decay and release.
  EXPECT_EQ(envelopes[0], (Adsr{0.2, 0.1, 0.5, 0.2, 10.0, 10.0, 10.0}));  // unset decay and release default

  for (const SurfaceControl& c : controls) {
    if (const auto* v = std::get_if<OpVariant>(&c.render)) {
      // An op variant may come from the lfo alone; the envelope and the shaper must not offer one.
      EXPECT_EQ(c.node_id, lfo.value);
      EXPECT_EQ(c.label, "Mod Type");
      EXPECT_EQ(v->preview.size(), 96u);
    }
  }
  (void)shaper, (void)env;
}

}  // namespace
}  // namespace tovix::control_surface
