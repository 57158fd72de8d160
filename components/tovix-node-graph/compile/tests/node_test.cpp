#include "tovix/graph_compile/node.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "render.hpp"
#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/dsp_ir/db.hpp"
#include "tovix/graph_compile/assemble.hpp"
#include "tovix/graph_compile/modulated_param.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/pan.hpp"
#include "voice_fixture.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using dsp_compile::StaticBindResolver;
using json::Json;
using units::Net;
using units::UnitBox;

constexpr std::size_t FRAMES = 300;

UnitBox must(CompileResult r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : UnitBox(std::make_unique<units::Pass>(1));
}

// The graph's output node, compiled loop-free without live cells, over `x`.
Channels run(const NodeGraph& g, const std::vector<float>& x) {
  const StaticBindResolver r;
  GraphCompileOptions o;
  return render(must(compile_acyclic(g, r, *g.output, o)), {x}, x.size());
}

// The modulator a wired parameter gets, built by hand: the stored value plus each scaled source,
// clamped to the argument's range.
UnitBox clamped_sum(std::vector<UnitBox> terms, float lo, float hi) {
  return chain(sum_units(std::move(terms)),
               std::make_unique<units::Map<1, 1, std::function<float(float)>>>(
                   std::function<float(float)>([lo, hi](float x) { return std::clamp(x, lo, hi); })));
}

UnitBox scaled(UnitBox source, float by) {
  return chain(std::move(source), std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::scale_by(by)));
}

UnitBox gain_db_with(UnitBox modulator, const dsp_compile::BindResolver& r) {
  dsp_compile::Modulators mods;
  mods.arg_units.emplace("gain_db", std::move(modulator));
  return leaf(Json{{"op", "gain_db"}, {"gain_db", Json{{"op", "pass"}}}}, r, std::move(mods));
}

void expect_same(const Channels& a, const Channels& b, float tolerance = 0.0f) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t c = 0; c < a.size(); ++c) {
    ASSERT_EQ(a[c].size(), b[c].size());
    for (std::size_t i = 0; i < a[c].size(); ++i) {
      if (tolerance == 0.0f)
        ASSERT_FLOAT_EQ(a[c][i], b[c][i]) << "channel " << c << " frame " << i;
      else
        ASSERT_NEAR(a[c][i], b[c][i], tolerance) << "channel " << c << " frame " << i;
    }
  }
}

// input -> 1 gain_db (-12 dB), modulated by 2 (a control-domain converter of the input).
NodeGraph modulated_gain(dsp_ir::ModAmount amount) {
  NodeGraph g;
  place(g, 1, "gain_db", {{"gain_db", -12.0}});
  place(g, 2, "db_to_lin");
  audio(g, INPUT, 1);
  audio(g, INPUT, 2);
  g.edges.push_back(node_graph::Edge{from(2), n(1), node_graph::param_inlet("gain_db"), amount});
  g.output = n(1);
  return g;
}

TEST(CompileAcyclic, ScaledSourceMovesTheParameterAroundItsValueWithinTheRange) {
  const StaticBindResolver r;
  GraphCompileOptions o;
  const auto x = test_signal(FRAMES);
  for (const double amount : {0.1, 1.0}) {
    const NodeGraph g = modulated_gain(dsp_ir::ModAmount::fixed(amount));
    UnitBox compiled = must(compile_acyclic(g, r, n(1), o));
    EXPECT_EQ(compiled->inputs(), 1U);
    EXPECT_EQ(compiled->outputs(), 1U);

    std::vector<UnitBox> terms;
    terms.push_back(std::make_unique<units::Constant>(-12.0f));
    terms.push_back(scaled(leaf(Json{{"op", "db_to_lin"}}), static_cast<float>(amount) * 96.0f));
    UnitBox by_hand = gain_db_with(clamped_sum(std::move(terms), -48.0f, 48.0f), r);
    expect_same(render(compiled, {x}, FRAMES), render(by_hand, {x}, FRAMES));
  }
}

TEST(ParameterModulator, OneUnitSumsAsTheAdderChainDoesInBlocksAndFrames) {
  // Pitch (unscaled), a base read from a cell, an lfo at a fixed depth and one at a live depth,
  // clamped: the same figures as the chain of constant, scalers, adders and clamp, block by
  // block and frame by frame.
  const StaticBindResolver r;
  const units::SharedCell base = units::make_cell(300.0f);
  const units::SharedCell depth = units::make_cell(0.5f);
  const auto lfo = [&](double hz) { return leaf(Json{{"op", "lfo"}, {"rate_hz", hz}}, r); };
  const auto fused = [&] {
    std::vector<UnitBox> raw;
    raw.push_back(std::make_unique<units::Constant>(110.0f));
    std::vector<ScaledSource> scaled;
    scaled.push_back(ScaledSource{lfo(7.0), 400.0f, {}});
    scaled.push_back(ScaledSource{lfo(3.0), 1000.0f, depth});
    return parameter_modulator(std::move(raw), 0.0f, base, std::move(scaled), 20.0f, 900.0f);
  };
  std::vector<UnitBox> terms;
  terms.push_back(std::make_unique<units::Constant>(110.0f));
  terms.push_back(std::make_unique<units::CellReader>(base));
  terms.push_back(scaled(lfo(7.0), 400.0f));
  terms.push_back(((Net(lfo(3.0)) | Net(units::CellReader(depth))) >>
                   Net(units::map<2, 1>([](float x, float d) { return d * x * 1000.0f; })))
                      .into_unit()
                      .value());
  UnitBox by_hand = clamped_sum(std::move(terms), 20.0f, 900.0f);
  UnitBox blocks = fused();
  constexpr std::size_t LONG = 2000;
  const Channels expected = render(by_hand, {}, LONG);
  expect_same(render(blocks, {}, LONG), expected);
  EXPECT_EQ(*std::max_element(expected[0].begin(), expected[0].end()), 900.0f);
  UnitBox frames = fused();
  for (std::size_t i = 0; i < LONG; ++i) {
    float y = 0.0f;
    frames->tick(nullptr, &y);
    ASSERT_FLOAT_EQ(y, expected[0][i]) << i;
  }
}

TEST(ParameterModulator, LanesGiveEachParameterItsOwnFigures) {
  // Parameters side by side in lanes, each over its own lfo (a control-rate shape whose
  // segments end at other samples in every lane) at a fixed or a live depth, with bases and
  // depths that move between blocks (or, in every other lane, a fixed base of the lane's own),
  // clamped into a range whose top the sweep reaches; a metered lfo's bus turns on and off.
  const StaticBindResolver r;
  std::vector<units::SharedCell> bases;
  std::vector<units::SharedCell> depths;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) {
    bases.push_back(units::make_cell(300.0f + 20.0f * static_cast<float>(l)));
    depths.push_back(units::make_cell(0.5f));
  }
  const auto meters = dsp_exec::PresenceBus::new_shared();
  dsp_exec::PresenceInstaller installer("lfo", meters);
  const auto before = [&](std::size_t b) {
    meters->set_enabled(b % 4 == 2);
    for (std::size_t l = 0; l < bases.size(); ++l) {
      bases[l]->set(300.0f + 30.0f * static_cast<float>((b + l) % 4));
      depths[l]->set(0.25f * static_cast<float>((b * 3 + l) % 5));
    }
  };
  // A fast lfo steps every sample; slower ones hold each step for 7 and for 46 samples, so a
  // block starts at most one step in a lane (blocks no longer than a step) or several.
  struct Case {
    bool live;
    double rate;
    bool fixed_even;  // even lanes without a base cell
    bool metered;     // the lfo in a presence tap
  };
  for (const auto& [live, rate, fixed_even, metered] :
       {Case{false, 30.0, false, false}, Case{true, 30.0, false, false}, Case{false, 3.0, false, false},
        Case{true, 0.5, false, false}, Case{false, 3.0, true, false}, Case{true, 30.0, true, true}}) {
    const auto make = [&, live = live, rate = rate, fixed_even = fixed_even, metered = metered](std::size_t l) {
      const double phase = 40.0 * static_cast<double>(l);
      std::vector<ScaledSource> scaled;
      UnitBox lfo = leaf(Json{{"op", "lfo"}, {"rate_hz", rate}, {"phase", phase}}, r);
      if (metered) lfo = installer.wrap(0, std::move(lfo));
      scaled.push_back(ScaledSource{std::move(lfo), 700.0f, live ? depths[l] : units::SharedCell{}});
      const bool fixed = fixed_even && l % 2 == 0;
      UnitBox u = parameter_modulator({}, fixed ? 250.0f + 40.0f * static_cast<float>(l) : 0.0f,
                                      fixed ? units::SharedCell{} : bases[l], std::move(scaled), 20.0f, 900.0f);
      u->set_sample_rate(48000.0);
      u->allocate();
      u->reset();
      units::BlockBuffer out(1);
      for (std::size_t k = 0; k < l; ++k) u->process(7, nullptr, out.outputs());
      return u;
    };
    EXPECT_NE(make(0)->lane_form(), nullptr);
    ::tovix::testing::expect_lanes_match_everywhere(
        std::string(live ? "live depth" : "fixed depth") + " at " + std::to_string(rate) + " Hz" +
            (fixed_even ? ", fixed bases" : "") + (metered ? ", metered" : ""),
        make, {}, before);
  }
}

TEST(CompileAcyclic, DepthAndRangeFigures) {
  // input -> 1 gain_db, its gain moved by 2 dc (control) with amount a: the gain is
  // clamp(base + a × 96 × c, -48, 48) dB, the base being the stored value, a live slot's value,
  // or the baked value of a slot without a cell; a live depth is taken as it stands.
  struct Case {
    const char* name;
    double stored;
    double amount;
    double c;
    float expected_db;
    bool bound = false;
    bool live = false;
    float cell = 0.0f;
    std::optional<float> live_depth = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"around the stored value", -12.0, 0.25, 0.5, 0.0f},
      {"negative source", 6.0, 0.5, -0.25, -6.0f},
      {"clamped at the top", -12.0, 1.0, 1.0, 48.0f},
      {"clamped at the bottom", -12.0, -1.0, 1.0, -48.0f},
      {"amount clamped to one", -12.0, 3.0, 0.25, 12.0f},
      {"base from a live slot", -12.0, 0.25, 0.5, 22.0f, true, true, 10.0f},
      {"baked base without a cell", -12.0, 0.25, 0.5, 0.0f, true, false},
      {"live depth beyond one", -12.0, 0.5, 0.125, 12.0f, false, false, 0.0f, 2.0f},
  };
  const auto x = test_signal(FRAMES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeGraph g;
    place(g, 1, "gain_db", {{"gain_db", c.stored}});
    place(g, 2, "dc", {{"value", c.c}});
    audio(g, INPUT, 1);
    if (c.live_depth) {
      g.edges.push_back(node_graph::Edge{from(2), n(1), node_graph::param_inlet("gain_db"),
                                         dsp_ir::ModAmount::bound(slot_wire("macro_02__t0"),
                                                                  c.amount)});
    } else {
      route(g, from(2), 1, "gain_db", c.amount);
    }
    g.output = n(1);
    if (c.bound) {
      ASSERT_TRUE(g.bind_param(n(1), "gain_db", slot_wire("macro_01__t0")));
    }
    StaticBindResolver r;
    if (c.live) r.slots.emplace("macro_01__t0", units::make_cell(c.cell));
    if (c.live_depth) r.slots.emplace("macro_02__t0", units::make_cell(*c.live_depth));
    GraphCompileOptions o;
    const Channels y = render(must(compile_acyclic(g, r, n(1), o)), {x}, FRAMES);
    const float gain = dsp_ir::db_to_linear(c.expected_db);
    for (std::size_t i = 0; i < FRAMES; ++i) ASSERT_FLOAT_EQ(y[0][i], x[i] * gain) << i;
  }
}

TEST(CompileAcyclic, AbsentArgumentIsBasedAtItsRangeMinimum) {
  // scale's offset defaults to 0 over [-20000, 20000]; modulated while absent, its base is
  // -20000: 0.25 of the span above it is -10000, not the default's +10000.
  NodeGraph g;
  place(g, 1, "scale");
  place(g, 2, "dc", {{"value", 0.25}});
  audio(g, INPUT, 1);
  route(g, from(2), 1, "offset", 1.0);
  g.output = n(1);
  const auto x = test_signal(FRAMES);
  const Channels y = run(g, x);
  for (std::size_t i = 0; i < FRAMES; ++i) ASSERT_FLOAT_EQ(y[0][i], x[i] - 10000.0f) << i;
}

TEST(CompileAcyclic, BoundDepthFollowsItsCellOrFallsBackToTheBakedDepth) {
  const NodeGraph g =
      modulated_gain(dsp_ir::ModAmount::bound(slot_wire("macro_02__t0"), 0.25));
  const auto x = test_signal(FRAMES);
  GraphCompileOptions o;

  StaticBindResolver none;
  const Channels baked = render(must(compile_acyclic(g, none, n(1), o)), {x}, FRAMES);

  StaticBindResolver live;
  const units::SharedCell depth = units::make_cell(0.25f);
  live.slots.emplace("macro_02__t0", depth);
  UnitBox compiled = must(compile_acyclic(g, live, n(1), o));
  expect_same(render(compiled, {x}, FRAMES), baked, 1e-5f);

  // The cell moves the depth, unclamped: 0 leaves the stored value alone.
  compiled->reset();
  depth->set(0.0f);
  const Channels flat = render(compiled, {x}, FRAMES);
  const float g12 = dsp_ir::db_to_linear(-12.0f);
  for (std::size_t i = 0; i < FRAMES; ++i) ASSERT_FLOAT_EQ(flat[0][i], x[i] * g12) << i;
}

TEST(CompileAcyclic, SourcesOfUndeterminedDomainReplaceTheParameter) {
  // A scale with no audio input has no domain of its own: its offset becomes the gain outright.
  NodeGraph g;
  place(g, 1, "gain_db", {{"gain_db", -12.0}});
  place(g, 2, "scale", {{"factor", 1.0}, {"offset", -6.0}});
  audio(g, INPUT, 1);
  route(g, from(2), 1, "gain_db", 0.5);
  g.output = n(1);
  const auto x = test_signal(FRAMES);
  const Channels y = run(g, x);
  const float g6 = dsp_ir::db_to_linear(-6.0f);
  for (std::size_t i = 0; i < FRAMES; ++i) ASSERT_FLOAT_EQ(y[0][i], x[i] * g6) << i;
}

TEST(CompileAcyclic, StereoSourceIsFoldedToMonoBeforeScaling) {
  NodeGraph g;
  place(g, 1, "gain_db", {{"gain_db", -12.0}});
  place(g, 2, "pan", {{"pan", 0.3}});
  audio(g, INPUT, 1);
  audio(g, INPUT, 2);
  route(g, from(2), 1, "gain_db", 0.1);
  g.output = n(1);
  const StaticBindResolver r;
  GraphCompileOptions o;
  const auto x = test_signal(FRAMES);
  std::vector<UnitBox> terms;
  terms.push_back(std::make_unique<units::Constant>(-12.0f));
  terms.push_back(scaled(mono_fold(leaf(Json{{"op", "pan"}, {"pan", 0.3}})), 0.1f * 96.0f));
  UnitBox by_hand = gain_db_with(clamped_sum(std::move(terms), -48.0f, 48.0f), r);
  expect_same(render(must(compile_acyclic(g, r, n(1), o)), {x}, FRAMES),
              render(by_hand, {x}, FRAMES));
}

TEST(CompileAcyclic, SignalInletsSumTheirSourcesUnscaled) {
  // drywet fully wet: its output is the sum of the two chains wired into `wet`.
  NodeGraph g;
  place(g, 1, "drywet", {{"mix", 1.0}});
  place(g, 2, "gain_db", {{"gain_db", 0.0}});
  place(g, 3, "gain_db", {{"gain_db", -6.0}});
  audio(g, INPUT, 1);
  audio(g, INPUT, 2);
  audio(g, INPUT, 3);
  route(g, from(2), 1, "wet", 0.01);
  route(g, from(3), 1, "wet", 0.01);
  g.output = n(1);
  const auto x = test_signal(FRAMES);
  const Channels y = run(g, x);
  const float g6 = dsp_ir::db_to_linear(-6.0f);
  for (std::size_t i = 0; i < FRAMES; ++i) ASSERT_NEAR(y[0][i], x[i] + x[i] * g6, 1e-6f) << i;

  // A stereo chain summed into the inlet is not folded: its left output joins the sum.
  NodeGraph s;
  place(s, 1, "drywet", {{"mix", 1.0}});
  place(s, 2, "pan", {{"pan", 0.6}});
  place(s, 3, "gain_db", {{"gain_db", -6.0}});
  for (const std::uint32_t id : {1U, 2U, 3U}) audio(s, INPUT, id);
  route(s, from(2), 1, "wet", 0.01);
  route(s, from(3), 1, "wet", 0.01);
  s.output = n(1);
  const Channels left = render(leaf(Json{{"op", "pan"}, {"pan", 0.6}}), {x}, FRAMES);
  const Channels ys = run(s, x);
  for (std::size_t i = 0; i < FRAMES; ++i)
    ASSERT_NEAR(ys[0][i], left[0][i] + x[i] * g6, 1e-6f) << i;
}

TEST(CompileAcyclic, OneSourceIntoSeveralParametersRunsOneCopyPerWire) {
  // 2 lfo moves cutoff and q of 1 lowpass and the gain of 3 vca: three copies of the lfo, each
  // started from the same state, exactly as three lfos built by hand.
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}});
  place(g, 2, "lfo", {{"rate_hz", 3.0}, {"phase", 0.0}});
  place(g, 3, "vca", {{"gain", 0.5}});
  audio(g, INPUT, 1);
  audio(g, from(1), 3);
  route(g, from(2), 1, "cutoff_hz", 0.1);
  route(g, from(2), 1, "q", 0.05);
  route(g, from(2), 3, "gain", 0.2);
  g.output = n(3);
  const StaticBindResolver r;

  const auto lfo = [&] {
    return leaf(Json{{"op", "lfo"}, {"rate_hz", 3.0}, {"phase", 0.0}}, r);
  };
  const Json pass = Json{{"op", "pass"}};
  dsp_compile::Modulators filter;
  filter.arg_units.emplace(
      "cutoff_hz", voice::modulator(lfo(), 1200.0f,
                                    0.1f * static_cast<float>(20000.0 - 20.0), 20.0f, 20000.0f));
  filter.arg_units.emplace(
      "q", voice::modulator(lfo(), 0.7f, 0.05f * static_cast<float>(10.0 - 0.1), 0.1f, 10.0f));
  dsp_compile::Modulators amp;
  amp.arg_units.emplace("gain", voice::modulator(lfo(), 0.5f, 0.2f, 0.0f, 1.0f));
  dsp_exec::PlanBuilder plan(1, 1);
  const auto lp = plan.add_unit(leaf(
      Json{{"op", "lowpass_hz"}, {"cutoff_hz", pass}, {"q", pass}}, r, std::move(filter)));
  const auto vca = plan.add_unit(leaf(Json{{"op", "vca"}, {"gain", pass}}, r, std::move(amp)));
  plan.set_port_taps(lp, 0, {dsp_exec::Tap::plan_input(0)});
  plan.set_port_taps(vca, 0, {dsp_exec::Tap::step_output(lp, 0)});
  plan.set_output_taps(0, {dsp_exec::Tap::step_output(vca, 0)});
  UnitBox by_hand = std::make_unique<dsp_exec::ExecPlan>(std::move(plan).build());

  GraphCompileOptions o;
  UnitBox compiled = must(compile_acyclic(g, r, n(3), o));
  constexpr std::size_t LONG = 3000;
  const auto x = test_signal(LONG);
  expect_same(render(compiled, {x}, LONG), render(by_hand, {x}, LONG));
}

TEST(CompileNode, RefusalsCarryTheirTexts) {
  const StaticBindResolver r;
  GraphCompileOptions o;
  NodeGraph g;
  place(g, 1, "gain_db", {{"gain_db", 0.0}});
  place(g, 2, "gain_db", {{"gain_db", 0.0}});
  audio(g, INPUT, 1);
  route(g, INPUT, 1, "gain_db");
  route(g, from(1), 2, "nope");
  const auto text = [&](NodeId id) { return compile_node(g, id, r, StereoAudio::Off, o).error().message(); };
  EXPECT_EQ(text(n(1)),
            "modulator: node n1's param \"gain_db\" is wired to the raw graph input \u2014 wire it "
            "through a generator/follower node instead");
  EXPECT_EQ(text(n(2)), "modulator: node n2 (gain_db) has no param \"nope\" to modulate");
  EXPECT_EQ(text(n(9)), "modulator: node n9 has no catalog op");

  // Signal inlets refuse the raw input too.
  NodeGraph w;
  place(w, 1, "drywet");
  place(w, 2, "compressor",
        {{"threshold_db", -20.0}, {"ratio", 4.0}, {"attack_s", 0.01}, {"release_s", 0.1},
         {"makeup_db", 0.0}});
  audio(w, INPUT, 1);
  audio(w, INPUT, 2);
  route(w, INPUT, 1, "wet");
  route(w, INPUT, 2, "key");
  EXPECT_EQ(compile_node(w, n(1), r, StereoAudio::Off, o).error().message(),
            "modulator: node n1's param \"wet\" is wired to the raw graph input \u2014 wire it "
            "through a generator/follower node instead");
  EXPECT_EQ(compile_node(w, n(2), r, StereoAudio::Off, o).error().message(),
            "modulator: node n2's param \"key\" is wired to the raw graph input \u2014 wire it "
            "through a generator/follower node instead");

  // An expression that cannot be read, and the leaf factory's own errors as they are.
  NodeGraph missing;
  place(missing, 1, "saturate");
  EXPECT_TRUE(compile_node(missing, n(1), r, StereoAudio::Off, o)
                  .error()
                  .message()
                  .starts_with("modulator: node n1 (saturate) → IR: "));
  NodeGraph unbound;
  place(unbound, 1, "gain_db", {{"gain_db", 0.0}});
  ASSERT_TRUE(unbound.bind_param(n(1), "gain_db", slot_wire("macro_01__t0")));
  const auto e = compile_node(unbound, n(1), r, StereoAudio::Off, o);
  ASSERT_FALSE(e);
  const auto* c = e.error().get_if<GraphCompileError::Compile>();
  ASSERT_NE(c, nullptr) << e.error().message();
  EXPECT_NE(c->error.get_if<dsp_compile::CompileError::UnboundSlot>(), nullptr);
}

TEST(CompileNode, DisabledProcessorPassesItsInputAndIgnoresItsWires) {
  NodeGraph g;
  place(g, 1, "saturate", {{"drive", 50.0}}).enabled = false;
  audio(g, INPUT, 1);
  route(g, INPUT, 1, "drive");  // would be refused on an enabled node
  g.output = n(1);
  const auto x = test_signal(FRAMES);
  expect_same(run(g, x), {x});
}

TEST(CompileNode, AmpFollowingAnAudioRateSignalIsOversampled) {
  // 1 vca whose gain follows 2 (audio: a gain stage of the input) or 3 (control).
  NodeGraph g;
  place(g, 1, "vca", {{"gain", 0.5}});
  place(g, 2, "gain_db", {{"gain_db", 0.0}});
  place(g, 3, "db_to_lin");
  place(g, 4, "vca", {{"gain", 0.5}});
  for (const std::uint32_t id : {1U, 2U, 3U, 4U}) audio(g, INPUT, id);
  route(g, from(2), 1, "gain", 0.5);
  route(g, from(3), 4, "gain", 0.5);
  EXPECT_FALSE(unit_is_ring_mod_safe(g, n(1)));
  EXPECT_TRUE(unit_is_ring_mod_safe(g, n(4)));
  EXPECT_TRUE(unit_is_ring_mod_safe(g, n(2)));
  EXPECT_TRUE(unit_is_ring_mod_safe(g, n(9)));

  const StaticBindResolver r;
  GraphCompileOptions o;
  o.oversample = 2;
  const auto x = test_signal(FRAMES);
  // The same vca compiled at 1x, then oversampled by hand.
  GraphCompileOptions plain;
  UnitBox by_hand =
      dsp_compile::oversample_unit(must(compile_node(g, n(1), r, StereoAudio::Off, plain)), 2);
  expect_same(render(must(compile_node(g, n(1), r, StereoAudio::Off, o)), {x}, FRAMES),
              render(by_hand, {x}, FRAMES));
  expect_same(render(must(compile_node(g, n(4), r, StereoAudio::Off, o)), {x}, FRAMES),
              render(must(compile_node(g, n(4), r, StereoAudio::Off, plain)), {x}, FRAMES));
}

TEST(CompileNode, InstallersMeterNodesAndPublishModulatedParameters) {
  NodeGraph g = modulated_gain(dsp_ir::ModAmount::fixed(0.1));
  const auto presence = dsp_exec::PresenceBus::new_shared();
  const auto motion = dsp_exec::ModMotionBus::new_shared();
  presence->set_enabled(true);
  motion->set_enabled(true);
  GraphCompileOptions o;
  o.presence.emplace("voice", presence);
  o.mod_motion.emplace("voice", motion);
  const StaticBindResolver r;
  UnitBox unit = must(compile_acyclic(g, r, n(1), o));
  render(unit, {test_signal(64)}, 64);
  std::vector<std::uint32_t> metered;
  for (const auto& level : presence->levels()) metered.push_back(level.index);
  std::sort(metered.begin(), metered.end());
  EXPECT_EQ(metered, (std::vector<std::uint32_t>{1, 2}));
  const auto published = motion->snapshot();
  ASSERT_EQ(published.size(), 1U);
  EXPECT_EQ(published[0].first, (dsp_exec::ModMotionKey{"voice", 1, "gain_db"}));
}

TEST(CompileAcyclic, AmpOnAStereoPathIsOneTwoChannelUnit) {
  // input -> 1 pan -> 2 amp with its level bound to a live slot. The amp compiles to its
  // two-channel form under one control and sounds like a doubled mono amp.
  struct Case {
    const char* op;
    const char* arg;
    double value;
  };
  for (const Case& c : {Case{"gain_db", "gain_db", -3.0}, Case{"vca", "gain", 0.6},
                        Case{"bitcrush", "bits", 5.0}}) {
    SCOPED_TRACE(c.op);
    NodeGraph g;
    place(g, 1, "pan", {{"pan", -0.4}});
    place(g, 2, c.op, {{c.arg, c.value}});
    audio(g, INPUT, 1);
    audio(g, from(1), 2);
    ASSERT_TRUE(g.bind_param(n(2), c.arg, slot_wire("macro_01__t0")));
    g.output = n(2);
    StaticBindResolver r;
    r.slots.emplace("macro_01__t0", units::make_cell(static_cast<float>(c.value)));
    GraphCompileOptions o;
    UnitBox compiled = must(compile_acyclic(g, r, n(2), o));
    const auto& plan = dynamic_cast<const dsp_exec::ExecPlan&>(*compiled);
    ASSERT_EQ(plan.steps().size(), 2U);
    EXPECT_EQ(plan.steps()[1].input_count, 2U);
    EXPECT_EQ(plan.steps()[1].output_count, 2U);

    UnitBox by_hand =
        chain(leaf(Json{{"op", "pan"}, {"pan", -0.4}}),
              lift_to_stereo(leaf(Json{{"op", c.op}, {c.arg, Json{{"bind", "macro_01__t0"}}}}, r)));
    const auto x = test_signal(FRAMES);
    expect_same(render(compiled, {x}, FRAMES), render(by_hand, {x}, FRAMES));
  }
}

TEST(CompileAcyclic, GraphInputIsStereoWhenATwoInputNodeReadsIt) {
  // input -> 1 mid_side (width 1: unchanged) -> 3 gain_db 0 dB; input -> 2 gain_db -6 dB -> 3.
  // The input is stereo, so 2 and 3 run on both channels: each side is x + x × g(-6 dB).
  NodeGraph g;
  place(g, 1, "mid_side", {{"width", 1.0}});
  place(g, 2, "gain_db", {{"gain_db", -6.0}});
  place(g, 3, "gain_db", {{"gain_db", 0.0}});
  audio(g, INPUT, 1);
  audio(g, INPUT, 2);
  audio(g, from(1), 3);
  audio(g, from(2), 3);
  g.output = n(3);
  const StaticBindResolver r;
  GraphCompileOptions o;
  UnitBox compiled = must(compile_acyclic(g, r, n(3), o));
  ASSERT_EQ(compiled->inputs(), 2U);
  ASSERT_EQ(compiled->outputs(), 2U);
  const auto left = test_signal(FRAMES);
  const auto right = test_signal(FRAMES, 40.0f);
  const Channels y = render(compiled, {left, right}, FRAMES);
  const float g6 = dsp_ir::db_to_linear(-6.0f);
  for (std::size_t i = 0; i < FRAMES; ++i) {
    ASSERT_NEAR(y[0][i], left[i] + left[i] * g6, 1e-6f) << i;
    ASSERT_NEAR(y[1][i], right[i] + right[i] * g6, 1e-6f) << i;
  }

  // Read by one-input nodes only, the input is mono.
  g.output = n(2);
  EXPECT_EQ(must(compile_acyclic(g, r, n(2), o))->inputs(), 1U);
}

TEST(CompileAcyclic, ModulationFanOutIsBounded) {
  // Twenty levels, each node driving both parameters of the next: 2^20 copies of the first.
  NodeGraph g;
  constexpr std::uint32_t LEVELS = 20;
  for (std::uint32_t i = 1; i <= LEVELS; ++i) {
    place(g, i, "scale");
    audio(g, INPUT, i);
    if (i > 1) {
      route(g, from(i - 1), i, "factor", 0.001);
      route(g, from(i - 1), i, "offset", 0.001);
    }
  }
  const StaticBindResolver r;
  GraphCompileOptions o;
  const auto e = compile_acyclic(g, r, n(LEVELS), o);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "modulator: the graph needs more than 2048 units (1 for nodes on the audio path, 2048 "
            "for copies of modulator chains) \u2014 every wire into a parameter compiles its own copy "
            "of the source's chain, and chains that modulate several parameters of the next node "
            "multiply");
  // Ten levels stay well inside the bound.
  EXPECT_TRUE(compile_acyclic(g, r, n(10), o));
}

TEST(CompileAcyclic, ALongPlainChainIsRefusedForItsLength) {
  // gain_db nodes in series, no parameter wires at all: the refusal counts nodes, not wires.
  const auto series = [](std::uint32_t length) {
    NodeGraph g;
    for (std::uint32_t i = 1; i <= length; ++i) {
      place(g, i, "gain_db", {{"gain_db", 0.0}});
      audio(g, i == 1 ? INPUT : from(i - 1), i);
    }
    g.output = n(length);
    return g;
  };
  const StaticBindResolver r;
  GraphCompileOptions o;
  const NodeGraph longest = series(MAX_GRAPH_UNITS);
  EXPECT_TRUE(compile_acyclic(longest, r, *longest.output, o));
  const NodeGraph too_long = series(2100);
  const auto e = compile_acyclic(too_long, r, *too_long.output, o);
  ASSERT_FALSE(e);
  const std::string expected =
      "modulator: the graph has 2100 nodes on its audio path, more than the 2048 units one "
      "compile builds";
  EXPECT_EQ(e.error().message(), expected);
  // The whole compile passes the same text on, with or without a feedback loop on the path.
  const auto whole = compile_graph_with(too_long, r, {});
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().message().ends_with(expected)) << whole.error().message();
  NodeGraph looped = delay_ring("gain_db", {{"gain_db", -6.0}});
  for (std::uint32_t i = 3; i <= 2100; ++i) {
    place(looped, i, "gain_db", {{"gain_db", 0.0}});
    audio(looped, from(i - 1), i);
  }
  looped.output = n(2100);
  const auto loop = compile_graph_with(looped, r, {});
  ASSERT_FALSE(loop);
  // (the compile works on a repaired copy, which may hold a node more)
  EXPECT_TRUE(loop.error().message().ends_with(" nodes on its audio path, more than the 2048 units one compile builds"))
      << loop.error().message();

  // A stereo path builds its amps a second time as two-channel units; that work is named too.
  NodeGraph stereo;
  place(stereo, 1, "widener", {{"width", 1.0}});
  audio(stereo, INPUT, 1);
  for (std::uint32_t i = 2; i <= 1100; ++i) {
    place(stereo, i, "gain_db", {{"gain_db", 0.0}});
    audio(stereo, from(i - 1), i);
  }
  stereo.output = n(1100);
  const auto twice = compile_acyclic(stereo, r, n(1100), o);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(),
            "modulator: the graph needs more than 2048 units (1100 for nodes on the audio path, "
            "949 for their two-channel rebuilds)");
}

TEST(CompileAcyclic, ModulationNestingIsBounded) {
  // Each node drives one parameter of the next: the compile nests one level per node.
  const auto chain_of = [](std::uint32_t levels) {
    NodeGraph g;
    for (std::uint32_t i = 1; i <= levels; ++i) {
      place(g, i, "scale");
      audio(g, INPUT, i);
      if (i > 1) route(g, from(i - 1), i, "factor", 0.001);
    }
    return g;
  };
  const StaticBindResolver r;
  GraphCompileOptions o;
  EXPECT_TRUE(compile_acyclic(chain_of(MAX_MODULATION_DEPTH), r, n(MAX_MODULATION_DEPTH), o));
  const auto e = compile_acyclic(chain_of(MAX_MODULATION_DEPTH + 1), r,
                                 n(MAX_MODULATION_DEPTH + 1), o);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "modulator: node n1 sits more than 64 modulators deep — a modulator of a "
            "modulator of … nests too far");
}

TEST(CompileNode, ReentryThroughAModulationLoopIsAnError) {
  // 2 drives a parameter of 1, and 1 feeds 2's audio: compiling 1 needs 2, which needs 1.
  NodeGraph g;
  place(g, 1, "scale");
  place(g, 2, "scale");
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  route(g, from(2), 1, "factor", 0.5);
  const StaticBindResolver r;
  GraphCompileOptions o;
  const auto e = compile_node(g, n(1), r, StereoAudio::Off, o);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "modulator: node n1 is reached again while it is being compiled \u2014 its output "
            "feeds its own parameters");
}

}  // namespace
}  // namespace tovix::graph_compile
