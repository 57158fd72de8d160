// The source builders: frequency, octave and detune laws, start phases, unison voices with their
// positions, phases, pans and gain, wavetable and loaded sources, the sample player's root pitch
// and loop, noise, note pitch, side-chain input, constant and FM operator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_compile/sources.hpp"
#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/kernels/wavetable.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;
using testing::render;
constexpr double SR = 44100.0;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Wraps compilation for the tests below. build() reports a compile error as a test failure but
// still returns a unit, a constant NaN, so callers can use the result without a null check. fail()
// is the reverse and hands back the error.
struct Sources : testing::ResolverFixture {
  units::UnitBox build(const std::string& json) { return build(expr(json)); }
  units::UnitBox build(const dsp_ir::DspExpr& e) {
    LeafResult r = compile_leaf_with_modulators(e, resolver, mods, {});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    // Two things can be absent: the result may hold an error, and a successful result may still
    // hold no unit. Both are checked before the double dereference below.
    if (!r || !r->has_value()) return std::make_unique<units::Constant>(NaN);
    return std::move(**r);
  }
  CompileError fail(const std::string& json) {
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    EXPECT_FALSE(r.has_value()) << json;
    return r ? CompileError::wrong_op("", "") : r.error();
  }
};

// Largest absolute sample, 0 for an empty vector. A NaN sample never replaces p, because std::max
// keeps its first argument when the comparison is false, so finiteness has to be checked
// separately.
float peak(const std::vector<float>& x) {
  float p = 0.0f;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

TEST(SourceLaws, StartPhaseUnisonCountAndPositions) {
  // Degrees become a fraction of a turn in [0, 1): 450 / 360 = 1.25 wraps to 0.25, and -90 becomes
  // 0.75. NaN and 1e30 start at 0.
  const std::pair<float, float> phases[] = {{0, 0},   {90, 0.25f}, {450, 0.25f}, {-90, 0.75f},
                                            {360, 0}, {-720, 0},   {NaN, 0},     {1e30f, 0}};
  for (auto [degrees, s] : phases) EXPECT_FLOAT_EQ(start_phase(degrees), s) << degrees;

  // The count is rounded to the nearest integer, with 2.5 going up to 3, and then kept between 1
  // and 16. NaN plays one voice.
  const std::pair<float, std::size_t> counts[] = {{1, 1},    {0, 1},    {-3, 1},  {NaN, 1},
                                                  {1.4f, 1}, {2.5f, 3}, {40, 16}, {1e30f, 16}};
  for (auto [unison, n] : counts) EXPECT_EQ(unison_count(unison), n) << unison;

  // Positions run evenly from -1 to 1 in steps of 2 / (n - 1), so five voices are 0.5 apart. A
  // single voice has no step to divide by and sits at 0.
  EXPECT_EQ(unison_positions(1), std::vector<float>{0.0f});
  EXPECT_EQ(unison_positions(2), (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(unison_positions(3), (std::vector<float>{-1.0f, 0.0f, 1.0f}));
  EXPECT_EQ(unison_positions(5), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}));
}

TEST(SourceLaws, WithPhaseInstallsTheStartPhase) {
  // Phases wrap into [0, 1); the oscillator starts there and every reset returns it there.
  const std::pair<double, double> cases[] = {{0.25, 0.25}, {1.25, 0.25}, {-0.25, 0.75}, {0.0, 0.0}};
  for (auto [phase, wrapped] : cases) {
    units::UnitBox osc = with_phase(units::Sine(), phase);
    // Looks into the unit that osc owns, so the phase can be read while the unit is run through
    // its general interface.
    const auto& sine = dynamic_cast<const units::Sine&>(*osc);
    EXPECT_NEAR(sine.phase(), wrapped, 1e-9) << phase;
    const float hz[1] = {441.0f};
    float out[1];
    // At 44100 Hz, 441 Hz moves the phase 0.01 per tick, so 37 ticks move it 0.37. The reset is
    // then tried from a phase that differs from the start phase in every row.
    for (int i = 0; i < 37; ++i) osc->tick(hz, out);
    osc->reset();
    EXPECT_NEAR(sine.phase(), wrapped, 1e-9) << phase;
    osc->tick(hz, out);
    // The first output uses the phase before it advances: a start of 0.25 gives sin(pi / 2) = 1
    // and 0.75 gives -1.
    EXPECT_NEAR(out[0], std::sin(units::TAU * wrapped), 1e-6) << phase;
  }
}

TEST_F(Sources, FrequencyOctaveAndDetune) {
  // `live` chooses which detune counts: live_detune through the cell, or detune as a fixed number.
  // The other one is ignored for that row.
  struct Case {
    float freq, detune, octave, live_detune;
    bool live;
    float expected;
  };
  // Octaves are rounded to whole ones, halves away from zero: 1.5 acts as 2, so 440 * 4 = 1760,
  // and -1.5 gives 440 / 4 = 110. A NaN octave acts as 0. A live detune stops at 100 cents either
  // way. In the last row 1200 cents up and one octave down cancel.
  const Case cases[] = {
      {440, 0, 0, 0, false, 440.0f},
      {440, 150, 0, 0, false,
       440.0f * std::exp2(150.0f / 1200.0f)},  // a static detune is not clamped
      {440, 0, 0, 150, true, 440.0f * std::exp2(100.0f / 1200.0f)},  // a live one is
      {440, 0, 0, -150, true, 440.0f * std::exp2(-100.0f / 1200.0f)},
      {440, 0, 1.5f, 0, false, 1760.0f},
      {440, 0, -1.5f, 0, false, 110.0f},
      {440, 0, NaN, 0, false, 440.0f},
      {100, 1200, -1, 0, false, 100.0f},
  };
  for (const Case& c : cases) {
    cell->set(c.live_detune);
    BindableSrc detune = c.live ? BindableSrc::live(cell) : BindableSrc::fixed(c.detune);
    Net net = tuned_freq_source(BindableSrc::fixed(c.freq), std::move(detune), c.octave);
    ASSERT_TRUE(net.ok());
    ASSERT_EQ(net.inputs(), 0u);
    EXPECT_FLOAT_EQ(net.unit()->get_mono(), c.expected)
        << c.freq << " " << c.detune << " " << c.octave;
  }
  // A fully static frequency is one constant; a factor of 1 adds no multiplier.
  Net fixed = tuned_freq_source(BindableSrc::fixed(440), BindableSrc::fixed(0), 0);
  // The concrete type is checked because the value alone could not tell one constant from a chain
  // of multipliers with the same result.
  EXPECT_NE(dynamic_cast<units::Constant*>(fixed.unit()), nullptr);
  Net live = tuned_freq_source(BindableSrc::live(cell), BindableSrc::fixed(0), 0);
  // With no detune and no octave, the reader of the cell is the whole network.
  EXPECT_NE(dynamic_cast<units::CellReader*>(live.unit()), nullptr);
}

TEST_F(Sources, AnalogShapesStartAtTheirPhase) {
  struct Case {
    const char* json;
    float first;
  };
  // The first sample is the sine of the start phase: 90 and 450 degrees both start at the crest,
  // -90 at the trough.
  const Case cases[] = {
      {R"({"op":"oscillator","freq_hz":441,"phase":90})", 1.0f},
      {R"({"op":"oscillator","freq_hz":441,"phase":450})", 1.0f},
      {R"({"op":"oscillator","freq_hz":441,"phase":-90})", -1.0f},
      {R"({"op":"oscillator","freq_hz":441})", 0.0f},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    ASSERT_EQ(unit->inputs(), 0u);
    ASSERT_EQ(unit->outputs(), 1u);
    EXPECT_NEAR(render(*unit, 1)[0], c.first, 1e-6f) << c.json;
    unit->reset();  // back to the start phase
    EXPECT_NEAR(render(*unit, 1)[0], c.first, 1e-6f) << c.json;
  }
  // Every shape plays at its frequency: a 441 Hz tone repeats every 100 samples.
  for (const char* shape : {"sine", "saw", "square", "triangle", "soft_saw", "pulse"}) {
    units::UnitBox unit =
        build(std::string(R"({"op":"oscillator","freq_hz":441,"source":{"analog":{"shape":")") +
              shape + R"("}}})");
    // 600 samples are rendered so that the comparison below can skip the first 300, where a shape
    // may still be settling, and still read 100 samples ahead: the last pair is 499 and 599.
    const std::vector<float> y = render(*unit, 600);
    EXPECT_GT(peak(y), 0.5f) << shape;
    for (std::size_t i = 300; i < 500; ++i)
      EXPECT_NEAR(y[i], y[i + 100], 2e-3f) << shape << " at " << i;
  }
}

TEST_F(Sources, UnisonStacksVoices) {
  // The stack's voices: phases frac(s + i / n), frequencies f 2^(clamp(d, 0, 50) p / 1200).
  std::vector<double> phases;
  // Stands in for an oscillator: it notes the phase each voice is given and returns a Pass, so
  // that the stack's output shows the summing gain alone. It writes to `phases` by reference, so
  // that vector must outlive the stack's construction.
  const VoiceMaker record = [&phases](double phase) {
    phases.push_back(phase);
    return Net(units::Pass(1));
  };
  Net stack = build_unison_stack(record, 4, 0.75, BindableSrc::fixed(0).into_control(),
                                 BindableSrc::fixed(0).into_control(), false);
  // Starting at 0.75 with steps of 1 / 4, the second voice wraps from 1.0 to 0. These values are
  // exact in binary, which is why plain equality works.
  EXPECT_EQ(phases, (std::vector<double>{0.75, 0.0, 0.25, 0.5}));
  ASSERT_EQ(stack.outputs(), 1u);
  EXPECT_FLOAT_EQ(stack.unit()->filter_mono(1.0f), 4.0f / 2.0f);  // n in-phase copies: sqrt(n)

  struct Ratio {
    float detune, position, expected;
  };
  // A detune of 80 is cut to 50 cents and -20 to 0, which leaves the ratio at 1. Position 0.5
  // takes half the detune, so 30 gives 15 cents.
  const Ratio ratios[] = {
      {10, -1, std::exp2(-10.0f / 1200)}, {10, 0, 1.0f},  {10, 1, std::exp2(10.0f / 1200)},
      {80, 1, std::exp2(50.0f / 1200)},   {-20, 1, 1.0f}, {30, 0.5f, std::exp2(15.0f / 1200)}};
  for (const Ratio& r : ratios) {
    EXPECT_FLOAT_EQ(
        unison_ratio_stage(ControlSource::fixed(r.detune), r.position).unit()->filter_mono(100.0f),
        100.0f * r.expected)
        << r.detune << " at " << r.position;
    // The same rows go through a cell, so a live detune must obey the same clamp as a number.
    cell->set(r.detune);
    EXPECT_FLOAT_EQ(
        unison_ratio_stage(ControlSource::live(cell), r.position).unit()->filter_mono(100.0f),
        100.0f * r.expected)
        << "live " << r.detune << " at " << r.position;
  }

  // Pans: q = clamp(w, 0, 1) p, angle (q + 1) pi / 4.
  struct Pan {
    float width, position, left, right;
  };
  const float c45 = std::cos(static_cast<float>(units::PI) / 4.0f);
  // Width 0.5 at position -1 gives q = -0.5 and an angle of pi / 8. Width 3 acts as 1, sending the
  // voice fully to its side, and width 0 puts it in the centre at 0.7071 on both sides.
  const Pan pans[] = {{0.5f, -1, std::cos(0.25f * 0.5f * static_cast<float>(units::PI)),
                       std::sin(0.25f * 0.5f * static_cast<float>(units::PI))},
                      {1, -1, 1, 0},
                      {1, 1, 0, 1},
                      {3, 1, 0, 1},
                      {0, 1, c45, c45}};
  for (const Pan& p : pans) {
    for (bool live : {false, true}) {
      cell->set(p.width);
      auto stage = unison_pan_stage(
          live ? ControlSource::live(cell) : ControlSource::fixed(p.width), true, p.position);
      ASSERT_TRUE(stage.has_value());
      float out[2];
      const float in[2] = {1.0f, 0.0f};
      stage->unit()->tick(in, out);
      EXPECT_NEAR(out[0], p.left, 1e-6f) << p.width << " " << p.position << (live ? " live" : "");
      EXPECT_NEAR(out[1], p.right, 1e-6f) << p.width << " " << p.position << (live ? " live" : "");
    }
  }
  // A mono stack needs no pan stage, so none is returned; the caller has to be ready for the empty
  // result.
  EXPECT_FALSE(unison_pan_stage(ControlSource::fixed(1), false, 1).has_value());
}

TEST_F(Sources, FixedUnisonStackPlaysAsTheLiveOne) {
  // Numbers for detune and width run the stack as one unit; cells holding the same numbers run
  // the network of per-voice maps and buses. Both give the same samples, mono and stereo, in
  // blocks and frame by frame.
  cell->set(0.6f);
  // The live detune and the live width share one cell, so only a width equal to the detune, 0.6,
  // can be bound. Width 0 stays a number in both units because a bound width makes the stack
  // stereo even at 0, and the channel counts would then differ.
  for (const char* width : {"0", "0.6"}) {
    const std::string head =
        R"({"op":"oscillator","freq_hz":220,"source":{"analog":{"shape":"saw"}},"unison":3,)";
    units::UnitBox fixed = build(head + R"("unison_detune":0.6,"unison_width":)" + width + "}");
    units::UnitBox live = build(head + R"("unison_detune":{"bind":"macro_01__t0"},"unison_width":)" +
                                (std::string(width) == "0" ? std::string("0") : R"({"bind":"macro_01__t0"})") + "}");
    ASSERT_EQ(fixed->outputs(), live->outputs()) << width;
    // Cloned before `fixed` is rendered, so the frame-by-frame run further down starts from the
    // same untouched state as the block run.
    units::UnitBox ticked = fixed->clone();
    for (std::size_t c = 0; c < fixed->outputs(); ++c) {
      // Each channel is rendered from new clones. Rendering moves a unit's state on, so reusing
      // one unit would compare the second channel at a later time than the first.
      units::UnitBox a = fixed->clone();
      units::UnitBox b = live->clone();
      const std::vector<float> x = render(*a, 700, 0.0f, c);
      const std::vector<float> y = render(*b, 700, 0.0f, c);
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], y[i]) << width << " " << c << " " << i;
      // Two silent units would also agree on every sample, so the level is checked as well.
      EXPECT_GT(peak(x), 0.3f);
    }
    const std::vector<float> x = render(*fixed, 300);
    for (std::size_t i = 0; i < x.size(); ++i) {
      float out[2] = {0.0f, 0.0f};
      // The stack has no inputs, so there is no input frame to point to.
      ticked->tick(nullptr, out);
      ASSERT_NEAR(out[0], x[i], 1e-6f) << width << " frame " << i;
    }
  }
}

TEST_F(Sources, UnisonChannelsFollowWidthAndPhaseModulation) {
  struct Case {
    std::string json;
    std::size_t outputs;
  };
  // (Saws: four sines a quarter cycle apart would cancel.)
  const std::string saw =
      R"({"op":"oscillator","freq_hz":220,"source":{"analog":{"shape":"saw"}},)";
  const std::string osc = R"({"op":"oscillator","freq_hz":220,)";
  // A width of 1e-7 counts as no width, and -0.0 counts as no phase modulation. A fixed modulation
  // of only 0.001 already selects the phase-modulated form, which has a single channel whatever
  // the width.
  const Case cases[] = {
      {saw + R"("unison":4})", 1u},
      {saw + R"("unison":4,"unison_width":1e-7})", 1u},
      {saw + R"("unison":4,"unison_width":0.5})", 2u},
      {saw + R"("unison":4,"unison_width":{"bind":"macro_01__t0"}})", 2u},  // stereo even at 0
      {saw + R"("unison":4,"unison_width":0.5,"phase_mod":0})", 2u},
      {saw + R"("unison":4,"unison_width":0.5,"phase_mod":-0.0})", 2u},
      {saw + R"("unison":4,"unison_width":0.5,"phase_mod":0.001})", 1u},
      // A slot's phase modulation keeps the stack a modulation of 0 plays (the phase-modulation
      // form gives its one channel on both once the slot moves off 0).
      {saw + R"("unison":4,"unison_width":0.5,"phase_mod":{"bind":"macro_01__t0"}})", 2u},
      // A slot's pulse width keeps the stack a number plays.
      {osc +
           R"("unison":8,"unison_width":0.5,"width":{"bind":"macro_01__t0"},"source":{"analog":{"shape":"pulse"}}})",
       2u},
      {osc + R"("unison":8,"unison_width":0.5,"width":0.3,"source":{"analog":{"shape":"pulse"}}})",
       2u},
      {osc +
           R"("unison":5,"unison_width":0.5,"source":{"wavetable":{"points":[[0,0],[0.5,1],[1,0]]}}})",
       2u},
      {osc + R"("unison":5,"unison_width":0.5,"source":{"wavetable":{"table":"pwm_sweep"}}})", 2u},
      {osc +
           R"("unison":5,"unison_width":0.5,"phase_mod":1,"source":{"wavetable":{"table":"pwm_sweep"}}})",
       1u},
  };
  for (const Case& c : cases) {
    units::UnitBox unit = build(c.json);
    EXPECT_EQ(unit->outputs(), c.outputs) << c.json;
    // Sets the bound arguments to 0 only after the outputs are counted. The bound rows must
    // therefore still sound with a width, pulse width or phase modulation of 0.
    cell->set(0.0f);
    const std::vector<float> y = render(*unit, 512);
    EXPECT_GT(peak(y), 0.05f) << c.json;
    // Voices are summed and divided by the square root of their number, so eight full-scale voices
    // in phase would reach 8 / 2.83 = 2.83. A peak of 4 or more points to a wrong gain.
    EXPECT_LT(peak(y), 4.0f) << c.json;
  }
}

TEST_F(Sources, BoundStaticArgumentsAreRefused) {
  // These arguments shape the network while it is being built: the octave is folded into the
  // frequency factor, and the voice count and start phase are fixed for each voice. None of them
  // has a value that a slot could move later.
  for (const char* arg : {"octave", "unison", "phase"}) {
    EXPECT_EQ(fail(std::string(R"({"op":"oscillator","freq_hz":220,")") + arg +
                   R"(":{"bind":"macro_01__t0"}})"),
              CompileError::not_bindable(arg, {}, "oscillator"));
  }
}

TEST_F(Sources, WavetableContents) {
  // The default content plays a loudness-normalised sine: rms 0.25, so a peak of 0.25 sqrt 2.
  units::UnitBox sine =
      build(R"({"op":"oscillator","freq_hz":441,"source":{"wavetable":"default"}})");
  // 0.25 * 1.41421 = 0.35355; the 0.005 tolerance leaves room for the table and for where the
  // samples fall on the crest.
  EXPECT_NEAR(peak(render(*sine, 2000)), 0.25f * std::sqrt(2.0f), 5e-3f);

  // A recipe that cannot render fails with its own text.
  const CompileError e = fail(
      R"j({"op":"oscillator","freq_hz":220,"source":{"wavetable":{"recipe":{"base":{"kind":"formula","formula":"sin(tau*phase)"},"spectral":[{"kind":"tilt","db_per_octave":-2}]}}}})j");
  // The expected error is put together by the compiler's own bad_recipe() from the recipe error,
  // so op, path and text must all agree.
  EXPECT_EQ(e, bad_recipe("oscillator", wavetable::RecipeError::spectral_on_formula(), {}));

  // Moving contents sweep their frames with the position.
  for (const char* content :
       {R"({"table":"pwm_sweep"})", R"j({"formula":"sin(tau*phase*(1+pos))"})j"}) {
    units::UnitBox at0 = build(
        std::string(R"({"op":"oscillator","freq_hz":441,"position":0,"source":{"wavetable":)") +
        content + "}}");
    units::UnitBox at1 = build(
        std::string(R"({"op":"oscillator","freq_hz":441,"position":1,"source":{"wavetable":)") +
        content + "}}");
    const std::vector<float> a = render(*at0, 400);
    const std::vector<float> b = render(*at1, 400);
    float diff = 0.0f;
    // The largest difference at any sample is enough. Both units start together at the same
    // frequency, so only the position can set them apart.
    for (std::size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
    EXPECT_GT(diff, 0.05f) << content;
  }

  // Equal static cycles share one band-limited table.
  const std::vector<float> cycle = {0.0f, 1.0f, 0.0f, -1.0f};
  // Table handles compare by identity, not by content. Both temporaries live until the comparison
  // ends, so the first table is still held when the second lookup is made.
  EXPECT_EQ(static_cycle_table(cycle), static_cycle_table(cycle));
  EXPECT_NE(static_cycle_table(cycle),
            static_cycle_table(std::vector<float>{0.0f, 1.0f, 0.5f, -1.0f}));
}

TEST_F(Sources, VoicesShareTheirTables) {
  // A static content: one table for all five voices of a unit, and for every unit (synth voice)
  // compiled from the same content.
  const auto content =
      dsp_ir::WavetableContent::points({{0.0, 0.0, 0.0}, {0.5, 1.0, 0.0}, {1.0, 0.0, 0.0}});
  // Repeats by hand what the compiler does with the same points: 256 samples, then loudness
  // normalisation. The lookup below finds the units' table only if every sample matches, so a
  // change to either step in the compiler must be made here too.
  auto cycle = dsp_ir::render_bipolar_cycle(content.cycle_source(), 256, 0.0);
  ASSERT_TRUE(cycle.has_value());
  wavetable::loudness_normalize(*cycle);
  const std::string points =
      R"({"op":"oscillator","freq_hz":220,"unison":5,"source":{"wavetable":{"points":[[0,0],[0.5,1],[1,0]]}}})";
  units::UnitBox first = build(points);
  // Looked up after the first unit is built, so this returns the table its voices already hold.
  // The count of 6 is this handle and five voices; the cache itself adds nothing to it.
  const units::SharedTable table = static_cycle_table(*cycle);
  EXPECT_EQ(table.use_count(), 1 + 5);
  units::UnitBox second = build(points);
  EXPECT_EQ(table.use_count(), 1 + 10);

  // A moving table: 32 frames rendered once, their tables shared by every unit.
  auto frames = wavetable::TableRef::from_name("pwm_sweep")->recipe().render_frames(32);
  ASSERT_TRUE(frames.has_value());
  for (auto& f : *frames) wavetable::loudness_normalize(f);
  const std::string moving =
      R"({"op":"oscillator","freq_hz":220,"unison":3,"source":{"wavetable":{"table":"pwm_sweep"}}})";
  units::UnitBox a = build(moving);
  units::UnitBox b = build(moving);
  // Each unit counts once here although it has three voices, because the voices of a unit share
  // one hold on the frames.
  const kernels::MorphTables tables = kernels::morph_tables(*frames);
  EXPECT_EQ(tables->size(), 32u);
  // Held here, by both units, and by the cache of recently used factory tables.
  EXPECT_EQ(tables.use_count(), 1 + 2 + 1);
  // That cache keeps a factory table's frames between compiles even when no unit holds them.
  a.reset();
  b.reset();
  EXPECT_EQ(tables.use_count(), 1 + 1);
  // A new compile takes the frames from that cache instead of rendering them again, which raises
  // the count from 2 to 3.
  units::UnitBox c = build(moving);
  EXPECT_EQ(tables.use_count(), 1 + 1 + 1);
}

// Builds an oscillator playing the given sample. It parses an ordinary oscillator and then
// replaces its source in place, which keeps the rest of the expression as the parser leaves it.
// get_if cannot be null here, since the op was just parsed as an oscillator.
dsp_ir::DspExpr loaded(dsp_ir::SampleBuffer sample) {
  dsp_ir::DspExpr e = expr(R"({"op":"oscillator","freq_hz":441})");
  e.get_if<dsp_ir::DspExpr::Oscillator>()->source = dsp_ir::OscSource::loaded(std::move(sample));
  return e;
}

TEST_F(Sources, LoadedTables) {
  // A buffer with no samples is not an error: it compiles and plays silence.
  units::UnitBox empty = build(loaded(dsp_ir::SampleBuffer{}));
  EXPECT_EQ(peak(render(*empty, 128)), 0.0f);

  std::vector<float> samples(100);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::sin(6.2831853f * static_cast<float>(i) / 100.0f);
  units::UnitBox short_sample = build(loaded(dsp_ir::SampleBuffer::from_samples(samples, SR)));
  EXPECT_GT(peak(render(*short_sample, 400)), 0.5f);
  // A sample shorter than a frame is one frame; a long one at most 64.
  const kernels::MorphTables one = kernels::morph_tables(kernels::sample_cycles(samples, 2048));
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(one.use_count(), 1 + 1);
  // A million samples would make about 488 frames of 2048, well over the limit of 64.
  const std::vector<float> long_sample(1000000, 0.25f);
  units::UnitBox many = build(loaded(dsp_ir::SampleBuffer::from_samples(long_sample, SR)));
  const kernels::MorphTables cut = kernels::morph_tables(kernels::sample_cycles(long_sample, 2048));
  EXPECT_EQ(cut->size(), 64u);
  EXPECT_EQ(cut.use_count(), 1 + 1);
  EXPECT_GT(peak(render(*many, 64)), 0.0f);
}

// Parses a sample player as a shell, then swaps in the given buffer and sets the speed as a fixed
// number. The buffer is taken by value and moved, so callers can go on using their own copy.
dsp_ir::DspExpr sample_expr(dsp_ir::SampleBuffer buffer, float speed) {
  dsp_ir::DspExpr e = expr(R"({"op":"sample","sample":{"rate":44100,"pcm16":""}})");
  auto* leaf = e.get_if<dsp_ir::DspExpr::Sample>();
  leaf->sample = std::move(buffer);
  leaf->speed = dsp_ir::LeafArg::number(speed);
  return e;
}

TEST_F(Sources, SamplePlayerRootPitchAndLoop) {
  // Each sample holds its own index divided by 1000, so an output value tells the playing
  // position: 0.020 means sample 20.
  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
  const auto buffer = dsp_ir::SampleBuffer::from_samples(ramp, SR);

  // Outside a synth voice: rate `speed`, gate held.
  units::UnitBox plain = build(sample_expr(buffer.with_root_hz(220.0), 1.0f));
  // No note has been registered yet, so the root pitch plays no part: ten steps at speed 1 reach
  // sample 10.
  EXPECT_NEAR(render(*plain, 11)[10], 0.010f, 1e-6f);

  // In a voice: a note at twice the root plays at twice the rate.
  SharedCell note = units::make_cell(440.0f);
  SharedCell gate = units::make_cell(1.0f);
  // From here on the resolver stands for a synth voice, so every unit built below follows this
  // note and gate. The plain case above has to come first.
  resolver.set_note_sources(note, gate, units::make_cell(1.0f));
  units::UnitBox rooted = build(sample_expr(buffer.with_root_hz(220.0), 1.0f));
  // 440 / 220 = 2, so ten steps reach sample 20.
  EXPECT_NEAR(render(*rooted, 11)[10], 0.020f, 1e-6f);
  units::UnitBox rootless = build(sample_expr(buffer, 0.5f));
  // Without a root the note does not change the rate: ten steps at 0.5 reach sample 5.
  EXPECT_NEAR(render(*rootless, 11)[10], 0.005f, 1e-6f);

  // A loop past the end loops up to the last sample; one starting beyond the end is no loop.
  units::UnitBox looped = build(sample_expr(buffer.with_loop(dsp_ir::SampleLoop{900, 5000}), 1.0f));
  const std::vector<float> y = render(*looped, 1200);
  // The loop end of 5000 is cut to the length, 1000. Sample 999 still plays, and the next step
  // goes back to 900.
  EXPECT_NEAR(y[999], 0.999f, 1e-6f);
  EXPECT_NEAR(y[1000], 0.900f, 1e-6f);
  units::UnitBox unlooped =
      build(sample_expr(buffer.with_loop(dsp_ir::SampleLoop{1000, 5000}), 1.0f));
  // The loop would start at 1000, one past the last sample, so it is dropped and the output is 0
  // after the ramp has ended.
  EXPECT_EQ(render(*unlooped, 1200)[1100], 0.0f);  // played to its end

  units::UnitBox empty = build(sample_expr(dsp_ir::SampleBuffer{}, 1.0f));
  EXPECT_EQ(peak(render(*empty, 64)), 0.0f);
}

TEST_F(Sources, GranularPlayer) {
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(0.05f * static_cast<float>(i));
  dsp_ir::DspExpr e = expr(
      R"({"op":"granular","sample":{"rate":44100,"pcm16":""},"grain_size_ms":50,"density_hz":40,"pitch":1})");
  e.get_if<dsp_ir::DspExpr::Granular>()->sample = dsp_ir::SampleBuffer::from_samples(tone, SR);
  // Pitch is given as a signal here: the expression set below marks it as one, and this unit
  // supplies the value.
  mods.arg_units.emplace("pitch", std::make_unique<units::Constant>(1.0f));
  e.get_if<dsp_ir::DspExpr::Granular>()->pitch =
      dsp_ir::LeafArg::expression(expr(R"({"op":"dc","value":1})"));
  units::UnitBox unit = build(e);
  ASSERT_EQ(unit->inputs(), 0u);
  // 8192 samples are about 186 ms, time for some seven grains at 40 per second. Each lasts 50 ms,
  // so on average two overlap.
  EXPECT_GT(peak(render(*unit, 8192)), 0.1f);

  dsp_ir::DspExpr silent = expr(
      R"({"op":"granular","sample":{"rate":44100,"pcm16":""},"grain_size_ms":50,"density_hz":40,"pitch":1})");
  units::UnitBox empty = build(silent);
  EXPECT_EQ(peak(render(*empty, 64)), 0.0f);
}

TEST_F(Sources, NoiseColours) {
  for (const char* op : {"noise", "pink_noise", "brown_noise"}) {
    units::UnitBox unit = build(std::string(R"({"op":")") + op + R"("})");
    ASSERT_EQ(unit->inputs(), 0u);
    ASSERT_EQ(unit->outputs(), 1u);
    const std::vector<float> y = render(*unit, 44100);
    double power = 0.0;
    for (float v : y) {
      // Checked sample by sample because peak() skips NaN and would not report it.
      ASSERT_TRUE(std::isfinite(v)) << op;
      power += static_cast<double>(v) * v;
    }
    // A mean power of 0.001 is an rms of about 0.032, low enough for each colour and still far
    // from silence.
    EXPECT_GT(power / y.size(), 1e-3) << op;
    EXPECT_LT(peak(y), 4.0f) << op;
  }
}

TEST_F(Sources, NotePitchSideChainAndConstant) {
  // Has to run before set_note_sources() below: outside a synth voice there is no note to read,
  // and that is a compile error, not a silent 0 Hz.
  EXPECT_EQ(fail(R"({"op":"note_hz"})"),
            CompileError::unbound_slot("note_hz", {}, "note_hz", "<synth voice>"));
  EXPECT_EQ(
      fail(R"({"op":"note_hz"})").message(),
      "at path []: leaf op \"note_hz\" arg \"note_hz\" is bound to slot \"<synth voice>\" but no "
      "`SharedCell` was registered for that slot");
  SharedCell note = units::make_cell(330.0f);
  resolver.set_note_sources(note, units::make_cell(0.0f), units::make_cell(0.0f));
  units::UnitBox pitch = build(R"({"op":"note_hz"})");
  EXPECT_EQ(render(*pitch, 1)[0], 330.0f);
  note->set(331.0f);  // glide
  // The unit is not rebuilt, so the new pitch must come from the cell on each run.
  EXPECT_EQ(render(*pitch, 1)[0], 331.0f);

  // Built while no bus is registered. Unlike a missing note, a missing side chain is no error and
  // plays silence.
  units::UnitBox unrouted = build(R"({"op":"ext_in","bus":0})");
  EXPECT_EQ(peak(render(*unrouted, 64)), 0.0f);
  auto feed = dsp_exec::ExternalFeed::new_shared();
  resolver.set_external_buses({feed});
  const std::vector<float> block = {0.5f, -0.25f, 0.125f};
  feed->write_block(block);
  // With one bus registered, an index of -1 still reads that bus.
  units::UnitBox side = build(R"({"op":"ext_in","bus":-1})");
  const std::vector<float> y = render(*side, 4);
  // Four samples are asked for but only three were written, and the missing one reads as 0.
  EXPECT_EQ(y, (std::vector<float>{0.5f, -0.25f, 0.125f, 0.0f}));

  units::UnitBox dc = build(R"({"op":"dc","value":0.75})");
  EXPECT_EQ(render(*dc, 1)[0], 0.75f);
  cell->set(-2.0f);
  units::UnitBox live = build(R"({"op":"dc","value":{"bind":"macro_01__t0"}})");
  // The value goes through unlimited: -2 and then 3 come out exactly, the second without a
  // rebuild.
  EXPECT_EQ(render(*live, 1)[0], -2.0f);
  cell->set(3.0f);
  EXPECT_EQ(render(*live, 1)[0], 3.0f);
}

TEST_F(Sources, FmOperatorAndPhaseModulatedShapes) {
  // Without modulation or feedback the operator is a sine.
  units::UnitBox fm = build(R"({"op":"fm_op","freq_hz":441,"phase_mod":0,"feedback":0})");
  const std::vector<float> y = render(*fm, 50);
  for (std::size_t i = 0; i < y.size(); ++i) {
    // At 441 Hz each sample advances the phase by a hundredth of a cycle, starting from 0.
    EXPECT_NEAR(y[i], std::sin(6.2831853 * 441.0 * static_cast<double>(i) / SR), 1e-3) << i;
  }
  // A constant phase offset of pi/2 on the phase-modulated sine starts it at its crest.
  units::UnitBox pm = build(R"({"op":"oscillator","freq_hz":441,"phase_mod":1.5707964})");
  // The modulation is in radians and added to the phase, so pi / 2 gives sin(pi / 2) = 1 on the
  // first sample.
  EXPECT_NEAR(render(*pm, 1)[0], 1.0f, 1e-5f);
  // The pulse under phase modulation is +1 while the width exceeds the phase.
  units::UnitBox pulse = build(
      R"({"op":"oscillator","freq_hz":441,"width":0.25,"phase_mod":0.001,"source":{"analog":{"shape":"pulse"}}})");
  const std::vector<float> p = render(*pulse, 100);
  // Sample 10 is at phase 0.10, below the width of 0.25, and sample 50 is at 0.50, above it. The
  // modulation of 0.001 rad is only there to select this form and hardly moves the edge. The
  // values are exactly 1 and -1 because this form is not smoothed at these points.
  EXPECT_EQ(p[10], 1.0f);
  EXPECT_EQ(p[50], -1.0f);
}

}  // namespace
}  // namespace tovix::dsp_compile
