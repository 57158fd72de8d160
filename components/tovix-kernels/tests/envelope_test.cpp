#include "tovix/kernels/envelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "kernel_run.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"
#include "tovix/testing/lanes.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

// Inputs of AdsrVar: gate, attack, decay, sustain, release, three curves.
Channels adsr_inputs(const Signal& gate, float a, float d, float s, float r, float ac = 0.0f,
                     float dc = 0.0f, float rc = 0.0f) {
  const std::size_t n = gate.size();
  return {gate,          Signal(n, a),  Signal(n, d),  Signal(n, s),
          Signal(n, r),  Signal(n, ac), Signal(n, dc), Signal(n, rc)};
}

TEST(CurveShape, FixedPointsOfTheCurves) {
  struct Case {
    float x, c, expect;
  } cases[] = {
      {0.0f, 3.0f, 0.0f},         {1.0f, 3.0f, 1.0f},      {0.3f, 0.0005f, 0.3f},  // near 0: linear
      {0.5f, -4.0f, 0.1192029f},  {0.5f, 4.0f, 0.8807971f},
      {0.5f, 3.5f, 0.8519528f},  // 1 - 0.5 * this = 0.5740 (decay halfway, sustain 0.5)
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(curve_shape(c.x, c.c), c.expect, 1e-6f) << c.x << " " << c.c;
    if (c.x > 0.0f && c.x < 1.0f) {
      EXPECT_NEAR(curve_progress(curve_shape(c.x, c.c), c.c), c.x, 1e-5f);
    }
  }
  EXPECT_NEAR(1.0f - 0.5f * curve_shape(0.5f, 3.5f), 0.5740f, 1e-4f);
}

TEST(AdsrVar, FiguresAt44100) {
  // Attack 0 is floored at 0.1 ms: each step adds (1/44100) / 0.0001.
  AdsrVar adsr;
  const Signal gate(10, 1.0f);
  const auto y = EXPECT_BLOCKS_MATCH_TICKS(adsr, adsr_inputs(gate, 0.0f, 1.0f, 0.5f, 1.0f), 10)[0];
  const float expect[] = {0.2267574f, 0.4535147f, 0.6802721f, 0.9070295f, 1.0f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(y[i], expect[i], 2e-6f) << i;
  EXPECT_EQ(y[4], 1.0f);
  EXPECT_LT(y[5], 1.0f);  // decay begins on the next sample

  // Decay with curve 3.5 to sustain 0.5: halfway through the decay the level is 0.5740.
  AdsrVar d;
  const Signal g2(5 + 882, 1.0f);
  const auto y2 = testing::run_ticks(d, adsr_inputs(g2, 0.0f, 0.02f, 0.5f, 1.0f, 0.0f, 3.5f), g2.size())[0];
  EXPECT_NEAR(y2[4 + 441], 0.5740f, 1e-3f);
  EXPECT_EQ(d.stage(), AdsrStage::Sustain);

  // Release 0 ends within five samples.
  AdsrVar r;
  const Signal g3 = testing::runs({{1.0f, 10}, {0.0f, 6}});
  const auto y3 = testing::run_ticks(r, adsr_inputs(g3, 0.0f, 0.0f, 0.8f, 0.0f), g3.size())[0];
  EXPECT_EQ(y3[9], 0.8f);
  EXPECT_NEAR(y3[10], 0.8f * (1.0f - 0.2267574f), 1e-6f);
  EXPECT_EQ(y3[14], 0.0f);
  EXPECT_EQ(r.stage(), AdsrStage::Idle);
}

TEST(AdsrVar, RetriggerContinuesFromThePresentLevel) {
  // Linear attack of 441 samples; the gate falls near 0.4, the release runs to about 0.3, then
  // the gate rises again: the attack goes on from there without a jump.
  AdsrVar adsr;
  const float step = static_cast<float>(1.0 / 44100.0) / 0.01f;
  const Signal gate = testing::runs({{1.0f, 176}, {0.0f, 110}, {1.0f, 20}});
  const auto y = testing::run_ticks(adsr, adsr_inputs(gate, 0.01f, 0.1f, 0.5f, 0.01f), gate.size())[0];
  EXPECT_NEAR(y[175], 0.4f, 0.01f);
  EXPECT_NEAR(y[285], 0.3f, 0.01f);
  EXPECT_LT(y[285], y[175]);
  EXPECT_NEAR(y[286], y[285] + step, 1e-5f);
  EXPECT_NEAR(y[305], y[285] + 20 * step, 1e-4f);
}

TEST(AdsrVar, SustainIsLiveUntilTheRelease) {
  AdsrVar adsr;
  const std::size_t n = 600;
  Signal gate = testing::runs({{1.0f, 400}, {0.0f, 200}});
  Channels in = adsr_inputs(gate, 0.0f, 0.001f, 0.5f, 0.5f);
  for (std::size_t i = 300; i < n; ++i) in[3][i] = 0.8f;  // sustain moved in Sustain
  for (std::size_t i = 450; i < n; ++i) in[3][i] = 0.1f;  // and during the release
  const auto y = testing::run_ticks(adsr, in, n)[0];
  EXPECT_EQ(y[299], 0.5f);
  EXPECT_EQ(y[300], 0.8f);
  // The release falls linearly from 0.8 over 0.5 s whatever the sustain does.
  const float step = static_cast<float>(1.0 / 44100.0) / 0.5f;
  EXPECT_NEAR(y[460], 0.8f * (1.0f - 61 * step), 1e-5f);
}

TEST(AdsrVar, CurvesAreClampedToEight) {
  AdsrVar a, b;
  const Signal gate = testing::runs({{1.0f, 300}, {0.0f, 300}});
  const auto ya = testing::run_ticks(a, adsr_inputs(gate, 0.003f, 0.002f, 0.3f, 0.004f, 20.0f, -20.0f, 20.0f), 600)[0];
  const auto yb = testing::run_ticks(b, adsr_inputs(gate, 0.003f, 0.002f, 0.3f, 0.004f, 8.0f, -8.0f, 8.0f), 600)[0];
  EXPECT_EQ(ya, yb);
  a.reset();
  EXPECT_EQ(a.stage(), AdsrStage::Idle);
  EXPECT_EQ(a.level(), 0.0f);
}

// ---- fixed-argument envelope ----

Signal run_fixed(CurvedAdsr& env, const Signal& gate) {
  Channels in{gate};
  auto y = testing::run_blocks(env, in, gate.size())[0];
  EXPECT_EQ(testing::last_allocations(), 0u);
  return y;
}

TEST(CurvedAdsr, StartsOnlyAfterTheGateWasLow) {
  auto env = curved_adsr_live(0.01f, 0.0f, 0.01f, 0.0f, 0.5f, 0.05f, 0.0f);
  // High from the start: nothing until it falls and rises.
  const auto held = run_fixed(env, Signal(4000, 1.0f));
  EXPECT_EQ(*std::max_element(held.begin(), held.end()), 0.0f);
  const auto y = run_fixed(env, testing::runs({{0.0f, 200}, {1.0f, 4000}}));
  // The attack begins where the gate rises: a segment starts on that sample, its line from 0.
  EXPECT_EQ(y[199], 0.0f);
  EXPECT_EQ(y[200], 0.0f);
  EXPECT_GT(y[201], 0.0f);
  EXPECT_GT(y[200 + 60], y[201]);
  EXPECT_NEAR(y[4199], 0.5f, 1e-6f);
}

TEST(CurvedAdsr, OneSampleGateDipRetriggers) {
  // Sustain 0: the held note has died away; a gate low for one sample must restart the attack
  // wherever the dip falls relative to the 2 ms evaluation grid.
  for (std::size_t dip = 3000; dip < 3100; dip += 9) {
    auto env = curved_adsr_live(0.005f, 0.0f, 0.005f, 0.0f, 0.0f, 0.01f, 0.0f);
    Signal gate = testing::runs({{0.0f, 10}, {1.0f, 4000}});
    gate[dip] = 0.0f;
    const auto y = run_fixed(env, gate);
    EXPECT_EQ(y[dip - 1], 0.0f) << dip;
    // The contour's peak of 1 at 5 ms is sampled by evaluations 1.5 to 2.5 ms apart from the
    // rise: at least 0.7 of it is reached.
    EXPECT_GT(*std::max_element(y.begin() + dip, y.end()), 0.7f) << "dip at " << dip;
  }
}

TEST(CurvedAdsr, ReleaseDuringAttackKeepsTheContourRunning) {
  // Attack 100 ms, release 50 ms, gate falls after 20 ms: the output rises a little longer while
  // the release factor falls, then is 0 once the release time has passed.
  auto env = curved_adsr_live(0.1f, 0.0f, 0.1f, 0.0f, 1.0f, 0.05f, 0.0f);
  const auto y = run_fixed(env, testing::runs({{0.0f, 10}, {1.0f, 882}, {0.0f, 4410}}));
  const auto peak = std::max_element(y.begin(), y.end()) - y.begin();
  EXPECT_GT(peak, 892);
  EXPECT_LT(y[peak], 0.3f);
  EXPECT_EQ(y[892 + 2205 + 300], 0.0f);
  EXPECT_EQ(y.back(), 0.0f);
}

TEST(CurvedAdsr, CopiesShareTheirTimeCellsAndResetKeepsThem) {
  auto env = curved_adsr_live(0.001f, 0.0f, 0.001f, 0.0f, 2.0f, 0.001f, 0.0f);
  EXPECT_EQ(env.function().sustain, 1.0f);  // clamped
  run_fixed(env, testing::runs({{0.0f, 100}, {1.0f, 400}}));
  auto copy = env.clone();
  auto& c = static_cast<CurvedAdsr&>(*copy);
  EXPECT_EQ(c.function().release_time, env.function().release_time);
  EXPECT_EQ(c.function().note_on_time, env.function().note_on_time);
  EXPECT_TRUE(env.function().started);
  env.reset();
  EXPECT_TRUE(env.function().started);
  EXPECT_EQ(env.function().release_time->get(), -1.0f);
}

TEST(CurvedAdsr, BlocksAndFramesAgree) {
  // Blocks whose gate stays high or low run through the envelope's block loop, blocks in which
  // it crosses run frame by frame: both give the figures of a frame-by-frame run, one-sample dips
  // and rises at block edges included.
  Signal gate = testing::runs({{0.0f, 100}, {1.0f, 3000}, {0.0f, 1500}, {1.0f, 2000}, {0.0f, 900}});
  for (const std::size_t at : {1000u, 1063u, 1064u, 5500u, 5567u}) gate[at] = 0.0f;
  gate[4700] = 1.0f;
  auto blocks = curved_adsr_live(0.004f, 2.0f, 0.02f, -3.0f, 0.6f, 0.01f, 1.0f);
  auto frames = curved_adsr_live(0.004f, 2.0f, 0.02f, -3.0f, 0.6f, 0.01f, 1.0f);
  const Signal a = run_fixed(blocks, gate);
  const Signal b = testing::run_ticks(frames, Channels{gate}, gate.size())[0];
  for (std::size_t i = 0; i < gate.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.9f);
}

TEST(GatedAdsr, PlaysAsACellReaderPipedIntoTheEnvelope) {
  // Same samples and the same segment jitter as the composed pipe, also once an enclosing
  // network hands both a new hash; blocks and frames alike, the gate moving between blocks.
  const units::SharedCell gate = units::make_cell(0.0f);
  const auto envelope = [] { return curved_adsr_live(0.004f, 1.0f, 0.03f, 0.0f, 0.5f, 0.02f, -2.0f); };
  units::UnitBox piped = (units::Net(units::CellReader(gate)) >> units::Net(envelope())).into_unit().value();
  units::UnitBox gated = std::make_unique<GatedAdsr>(gate, envelope());
  for (const bool repinged : {false, true}) {
    if (repinged) {
      piped->ping(false, 12345);
      gated->ping(false, 12345);
    }
    piped->reset();
    gated->reset();
    units::UnitBox piped_frames = piped->clone();
    units::UnitBox gated_frames = gated->clone();
    const std::size_t blocks = 200;
    for (std::size_t b = 0; b < blocks; ++b) {
      gate->set(b % 70 < 50 && b % 70 > 2 ? 1.0f : 0.0f);
      const Signal a = testing::run_blocks(*piped, {}, 32)[0];
      const Signal c = testing::run_blocks(*gated, {}, 32)[0];
      const Signal d = testing::run_ticks(*gated_frames, {}, 32)[0];
      const Signal e = testing::run_ticks(*piped_frames, {}, 32)[0];
      for (std::size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(a[i], c[i]) << repinged << " block " << b << " at " << i;
        ASSERT_EQ(d[i], e[i]) << repinged << " block " << b << " at " << i;
      }
    }
  }
}

TEST(GatedAdsr, LanesPlayAsEachEnvelopeAlone) {
  // Envelopes side by side, each with its own gate cell (pressed, released and pressed again at
  // different blocks, so that lanes sit in different stages) and its own segment jitter, give
  // each envelope's own samples.
  std::vector<units::SharedCell> gates;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) gates.push_back(units::make_cell(0.0f));
  const auto make = [&](std::size_t l) -> units::UnitBox {
    auto u = std::make_unique<GatedAdsr>(gates[l], curved_adsr_live(0.004f, 1.0f, 0.003f, -2.0f, 0.5f, 0.002f, 2.0f));
    u->ping(false, 777 + l);
    u->set_sample_rate(48000.0);
    u->reset();
    return u;
  };
  const auto before = [&](std::size_t b) {
    for (std::size_t l = 0; l < gates.size(); ++l) gates[l]->set((b + l) % 5 < 3 ? 1.0f : 0.0f);
  };
  ::tovix::testing::expect_lanes_match_everywhere("gated adsr", make, {}, before);
  EXPECT_NE(units::lanes_of(*make(0)), nullptr);
  EXPECT_NE(make(0)->lane_form(), nullptr);
}

TEST(GatedAdsr, LanesHearAGateTurnedWhileAUnitRanOnItsOwn) {
  // A group kept from run to run (one stamp) whose gates stay high: lane 0's unit runs a block on
  // its own in between, released there, and its gate is high again at the next lane run, as it was
  // at the last one. The lanes must find the note retriggered, as the unit alone does.
  constexpr std::size_t WIDTH = 4;
  constexpr std::size_t N = 32;
  std::vector<units::SharedCell> gates;
  std::vector<units::UnitBox> lanes;
  std::vector<units::UnitBox> alone;
  for (std::size_t l = 0; l < WIDTH; ++l) {
    gates.push_back(units::make_cell(0.0f));
    lanes.push_back(std::make_unique<GatedAdsr>(gates[l], curved_adsr_live(0.002f, 0.0f, 0.002f, 0.0f, 0.5f,
                                                                            0.05f, 0.0f)));
    lanes[l]->ping(false, 40 + l);
    lanes[l]->set_sample_rate(48000.0);
    lanes[l]->reset();
    alone.push_back(lanes[l]->clone());
  }
  units::LaneBox form = units::lanes_of(*lanes[0]);
  std::vector<units::Unit*> group;
  for (const units::UnitBox& u : lanes) group.push_back(u.get());
  units::LaneBuffer lout(1);
  units::BlockBuffer sout(1);
  const auto run_lanes = [&](std::size_t b) {
    form->run(N, units::LaneGroup{group.data(), WIDTH, WIDTH, 0, 1}, nullptr, lout.outputs());
    for (std::size_t l = 0; l < WIDTH; ++l) {
      alone[l]->process(N, nullptr, sout.outputs());
      for (std::size_t t = 0; t < N; ++t)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(lout.channel(0)[t * WIDTH + l]),
                  std::bit_cast<std::uint32_t>(sout.channel(0)[t]))
            << "block " << b << ", lane " << l << ", sample " << t;
    }
  };
  for (std::size_t b = 0; b < 12; ++b) {
    for (std::size_t l = 0; l < WIDTH; ++l) gates[l]->set(b == 0 ? 0.0f : 1.0f);
    if (b == 8) {
      // Lane 0 on its own, its gate low: the note is released there.
      gates[0]->set(0.0f);
      lanes[0]->process(N, nullptr, sout.outputs());
      alone[0]->process(N, nullptr, sout.outputs());
      gates[0]->set(1.0f);
    }
    run_lanes(b);
  }
}

// The contour as first written: both times read from their cells at every use, each curve's
// shape worked out in full (both exponentials) at every evaluation.
struct ContourAsWritten {
  CurvedAdsrFunction a;
  float operator()(double clock, const float* gate_in) {
    const float t = static_cast<float>(clock);
    const float g = gate_in[0];
    if (a.started && (t < a.note_on_time->get() || t < a.release_time->get())) {
      a.started = false;
      a.note_on_time->set(0.0f);
      a.release_time->set(-1.0f);
    }
    if (a.low_seen && a.release_time->get() < 0.0f) a.release_time->set(t);
    a.low_seen = false;
    if (g > 0.0f && a.release_time->get() >= 0.0f) {
      a.started = true;
      a.note_on_time->set(t);
      a.release_time->set(-1.0f);
    } else if (!(g > 0.0f) && a.release_time->get() < 0.0f) {
      a.release_time->set(t);
    }
    if (!a.started) return 0.0f;
    const float e = t - a.note_on_time->get();
    float held;
    if (a.attack > e) {
      held = a.attack > 0.0f ? curve_shape(e / a.attack, a.attack_curve) : 1.0f;
    } else if (a.decay > e - a.attack) {
      const float x = a.decay > 0.0f ? (e - a.attack) / a.decay : 1.0f;
      held = 1.0f - (1.0f - a.sustain) * curve_shape(x, a.decay_curve);
    } else {
      held = a.sustain;
    }
    const float released_at = a.release_time->get();
    if (released_at < 0.0f) return held;
    const float r = a.release > 0.0f ? std::clamp((t - released_at) / a.release, 0.0f, 1.0f) : 1.0f;
    return held * (1.0f - curve_shape(r, a.release_curve));
  }
};

TEST(CurvedAdsr, FunctionGivesTheFiguresOfTheContourAsWritten) {
  // Through every stage (attack, decay, sustain, release to its end and long after, a retrigger
  // in the release, a dip seen between evaluations, a clock that restarts), for curves flat,
  // nearly flat, at the clamp limits and beyond them (where the end of the release is worked out
  // in full), each evaluation's bits are those of the contour as first written. Curves change
  // between notes too, as a function's owner may change them.
  struct Curves {
    float attack, decay, release;
  } curves[] = {{0.0f, 0.0f, 0.0f},   {0.0005f, -0.0009f, 0.0009f}, {8.0f, -8.0f, 8.0f},
                {-8.0f, 8.0f, -8.0f}, {2.0f, -3.0f, 1.0f},          {20.0f, -30.0f, 40.0f},
                {0.0f, 0.0f, -90.0f}, {0.0f, 5.0f, NAN}};
  for (const auto& c : curves) {
    CurvedAdsr made = curved_adsr_live(0.01f, c.attack, 0.02f, c.decay, 0.4f, 0.015f, c.release);
    CurvedAdsrFunction f = made.function();
    CurvedAdsrFunction start = made.function();
    start.note_on_time = units::make_cell(0.0f);
    start.release_time = units::make_cell(-1.0f);
    f.note_on_time = units::make_cell(0.0f);
    f.release_time = units::make_cell(-1.0f);
    ContourAsWritten want{start};
    double clock = 0.0;
    for (std::size_t i = 0; i < 400; ++i) {
      // Low, then a note of ~60 ms, released for ~40 ms, pressed again in the release, released
      // again until long after its end; the clock restarts at 260.
      const bool high = (i >= 3 && i < 60) || (i >= 80 && i < 90) || (i >= 270 && i < 300);
      const float gate = high ? 1.0f : (i % 7 == 0 ? -1.0f : 0.0f);
      if (i == 85) f.low_seen = want.a.low_seen = true;  // a dip between two evaluations
      if (i == 150) {
        f.release_curve = want.a.release_curve = c.release * 0.5f;
        f.attack_curve = want.a.attack_curve = c.attack + 1.0f;
      }
      if (i == 260) clock = 0.0;
      clock += 0.001 * (1.0 + static_cast<double>(i % 5) * 0.25);
      const float got = f(clock, &gate);
      const float expect = want(clock, &gate);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expect))
          << "curves " << c.attack << " " << c.decay << " " << c.release << ", evaluation " << i;
      ASSERT_EQ(f.started, want.a.started) << i;
      ASSERT_EQ(f.note_on_time->get(), want.a.note_on_time->get()) << i;
      ASSERT_EQ(f.release_time->get(), want.a.release_time->get()) << i;
    }
  }
}

// Every note held for a few blocks (so that the lanes have nothing to look at), then a single
// lane's gate released and pressed again while every other lane holds: that lane turns where its
// own unit would, whichever lane of the group it is in.
TEST(GatedAdsr, LanesHearASingleLaneTurnWhileTheOthersHold) {
  std::vector<units::SharedCell> gates;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) gates.push_back(units::make_cell(1.0f));
  const auto make = [&](std::size_t l) -> units::UnitBox {
    auto u = std::make_unique<GatedAdsr>(gates[l], curved_adsr_live(0.001f, 1.0f, 0.001f, -2.0f, 0.6f, 0.002f, 2.0f));
    u->ping(false, 91 + 13 * l);
    u->set_sample_rate(48000.0);
    u->reset();
    return u;
  };
  for (const std::size_t turning : {0u, 3u, 4u, 5u, 7u, 9u, 15u}) {
    const auto before = [&](std::size_t b) {
      for (std::size_t l = 0; l < gates.size(); ++l) gates[l]->set(l == turning && b >= 5 && b < 8 ? 0.0f : 1.0f);
    };
    ::tovix::testing::expect_lanes_match_everywhere("lane " + std::to_string(turning) + " turning", make, {}, before);
  }
}

TEST(GatedAdsr, LanesPlayAsEachEnvelopeAloneThroughEveryStage) {
  // Lanes with their own arguments, curves, segment jitter and gate pattern: some press and
  // release mid-run while others hold or stay low, releases run to their end and on, notes are
  // pressed again in the release; at sample rates whose segments end in nearly every block or
  // only every few blocks, so that in sixteen lanes segments end on different frames.
  std::vector<units::SharedCell> gates;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) gates.push_back(units::make_cell(0.0f));
  struct Args {
    float attack, attack_curve, decay, decay_curve, sustain, release, release_curve;
  } args[] = {{0.001f, 0.0f, 0.002f, 0.0f, 0.5f, 0.002f, 0.0f},   {0.003f, 8.0f, 0.001f, -8.0f, 0.2f, 0.001f, 8.0f},
              {0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, 0.0f},         {0.002f, -2.0f, 0.004f, 3.0f, 1.0f, 0.003f, -8.0f},
              {0.0005f, 1.0f, 0.0005f, 0.0f, 0.0f, 0.0005f, 0.0004f}};
  // Gate of lane l before block b: a few patterns, shifted lane by lane. A gate low only for
  // the blocks of 1, 5 and 3 samples dips between two evaluations: the next one must retrigger.
  const auto gate_of = [](std::size_t l, std::size_t b) {
    switch (l % 5) {
      case 0: return b != 0 && b != 3 && b != 5 && b != 9;  // held, with short dips
      case 1: return (b + l) % 5 < 3;                       // pressed and released every few blocks
      case 2: return b >= 2 && b < 6;                       // one note, released in the middle of the run
      case 3: return b % 2 == 1;                            // pressed and released block by block
      default: return l % 10 == 4 && b > 0;                 // held throughout, or never pressed
    }
  };
  for (const double rate : {8000.0, 48000.0, 96000.0}) {
    const auto make = [&](std::size_t l) -> units::UnitBox {
      const Args& a = args[l % std::size(args)];
      auto u = std::make_unique<GatedAdsr>(gates[l], curved_adsr_live(a.attack, a.attack_curve, a.decay, a.decay_curve,
                                                                      a.sustain, a.release, a.release_curve));
      u->ping(false, 31 * l + 5);
      u->set_sample_rate(rate);
      u->reset();
      return u;
    };
    const auto before = [&](std::size_t b) {
      for (std::size_t l = 0; l < gates.size(); ++l) gates[l]->set(gate_of(l, b) ? 1.0f : 0.0f);
    };
    ::tovix::testing::expect_lanes_match_everywhere("gated adsr at " + std::to_string(rate), make, {}, before);
  }
}

TEST(GatedAdsr, LanesThroughAClampGiveTheirValuesThenTheClamp) {
  // A kept group whose envelopes are taken through a parameter's clamp as they are written gives,
  // bit for bit, the same group's values with the clamp run over them after: gates pressed,
  // released and held (attack, decay, sustain and release, segments ending inside blocks), blocks
  // of a whole chunk, a few samples and one, a clamp that cuts the top and the bottom off, with a
  // depth, and one with a lane's range inverted; all lanes live or one idle.
  const std::size_t w = units::lane_width() >= 8 ? 8 : 4;
  struct Clamp {
    const char* what;
    float base, scale, depth, lo, hi;
    bool with_depth, inverted;
  } clamps[] = {{"ordered", 0.05f, 0.9f, 1.0f, 0.1f, 0.8f, false, false},
                {"with depth", 1.0f, 0.5f, -1.0f, 0.6f, 0.9f, true, false},
                {"one lane inverted", 0.0f, 1.0f, 1.0f, 0.2f, 0.7f, false, true}};
  const std::size_t blocks[] = {32, 32, 7, 1, 32, 32, 13, 32, 32, 32, 5, 32};
  for (const Clamp& c : clamps) {
    for (const std::size_t live : {w, w - 1}) {
      std::vector<units::SharedCell> gates;
      std::vector<units::UnitBox> one, two;
      for (std::size_t l = 0; l < w; ++l) {
        gates.push_back(units::make_cell(0.0f));
        auto u = std::make_unique<GatedAdsr>(gates[l], curved_adsr_live(0.001f * static_cast<float>(l % 3), 1.0f,
                                                                        0.002f, -2.0f, 0.5f, 0.001f, 2.0f));
        u->ping(false, 91 + l);
        u->set_sample_rate(48000.0);
        u->reset();
        two.push_back(u->clone());
        one.push_back(std::move(u));
      }
      std::vector<units::Unit*> group_one, group_two;
      for (std::size_t l = 0; l < w; ++l) {
        group_one.push_back(one[l < live ? l : 0].get());
        group_two.push_back(two[l < live ? l : 0].get());
      }
      const units::LaneBox form_one = units::lanes_of(*one[0]);
      const units::LaneBox form_two = units::lanes_of(*two[0]);
      ASSERT_NE(form_one, nullptr);
      float base[units::MAX_LANES], scale[units::MAX_LANES], depth[units::MAX_LANES], lo[units::MAX_LANES],
          hi[units::MAX_LANES];
      for (std::size_t l = 0; l < w; ++l) {
        base[l] = c.base;
        scale[l] = c.scale;
        depth[l] = c.depth;
        lo[l] = c.inverted && l == 1 ? c.hi : c.lo;
        hi[l] = c.inverted && l == 1 ? c.lo : c.hi;
      }
      const units::LaneAffine affine{base, scale, c.with_depth ? depth : nullptr, lo, hi};
      units::LaneBuffer out_one(1), out_two(1);
      for (std::size_t b = 0; b < std::size(blocks); ++b) {
        const std::size_t n = blocks[b];
        for (std::size_t l = 0; l < w; ++l) gates[l]->set(b >= 1 + l % 3 && b < 8 + l % 4 ? 1.0f : 0.0f);
        form_one->run_affine_clamp(n, units::LaneGroup{group_one.data(), live, w, 0, 1}, nullptr, out_one.outputs(),
                                   affine);
        form_two->run(n, units::LaneGroup{group_two.data(), live, w, 0, 1}, nullptr, out_two.outputs());
        units::affine_clamp_lanes(n, w, out_two.channel(0), affine);
        for (std::size_t t = 0; t < n; ++t) {
          for (std::size_t l = 0; l < live; ++l) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out_one.channel(0)[t * w + l]),
                      std::bit_cast<std::uint32_t>(out_two.channel(0)[t * w + l]))
                << c.what << ", " << live << " live, block " << b << ", lane " << l << ", sample " << t;
          }
        }
      }
    }
  }
}

TEST(CurvedAdsr, ResetEndsTheNoteInsteadOfReplayingIt) {
  // The clock restarts at a reset while the recorded note times stay; the note they belong to
  // must not replay (nor read negative progress) as the new clock catches up with them.
  struct Case {
    const char* what;
    Signal before, after;
    std::size_t silent_until;  // samples after the reset that stay 0
  } cases[] = {
      {"released note, gate low after", testing::runs({{0.0f, 200}, {1.0f, 44100}, {0.0f, 4410}}),
       Signal(88200, 0.0f), 88200},
      {"held note, gate held through", testing::runs({{0.0f, 200}, {1.0f, 44100}}), Signal(88200, 1.0f),
       88200},
      {"held note, new press after", testing::runs({{0.0f, 200}, {1.0f, 44100}}),
       testing::runs({{0.0f, 1000}, {1.0f, 40000}}), 1000},
  };
  for (const auto& c : cases) {
    auto env = curved_adsr_live(0.01f, 0.0f, 0.01f, 0.0f, 0.5f, 0.05f, 0.0f);
    run_fixed(env, c.before);
    env.reset();
    const auto y = run_fixed(env, c.after);
    EXPECT_EQ(*std::max_element(y.begin(), y.begin() + c.silent_until), 0.0f) << c.what;
    EXPECT_GE(*std::min_element(y.begin(), y.end()), 0.0f) << c.what;
    if (c.silent_until < y.size()) {
      // A new press plays the note from the start: attack towards 1 (read every ~2 ms), then
      // the sustain of 0.5.
      EXPECT_GT(*std::max_element(y.begin(), y.end()), 0.9f) << c.what;
      EXPECT_NEAR(y.back(), 0.5f, 1e-6f) << c.what;
    }
  }
}

TEST(CurvedAdsr, BoundArgumentMovedWhileTheNoteSustainsPlaysFromTheNextEvaluation) {
  // A note held on its sustain whose bound argument moves: from the next evaluation on, the
  // envelope plays what it would have played with the new value from the start (back into the
  // attack or the decay, a new sustain, a new curve for the release to come).
  struct Args {
    float attack, attack_curve, decay, decay_curve, sustain, release, release_curve;
  };
  const Args was{0.005f, 1.0f, 0.01f, -2.0f, 0.5f, 0.02f, 2.0f};
  struct Case {
    const char* what;
    Args now;
  } cases[] = {
      {"attack", {10.0f, 1.0f, 0.01f, -2.0f, 0.5f, 0.02f, 2.0f}},
      {"decay", {0.005f, 1.0f, 10.0f, -2.0f, 0.5f, 0.02f, 2.0f}},
      {"sustain", {0.005f, 1.0f, 0.01f, -2.0f, 0.25f, 0.02f, 2.0f}},
      {"release curve", {0.005f, 1.0f, 0.01f, -2.0f, 0.5f, 0.02f, -5.0f}},
      {"attack curve and decay curve", {0.005f, 7.0f, 0.01f, 3.0f, 0.5f, 0.02f, 2.0f}},
  };
  const auto bound = [](const Args& a) {
    auto cells = std::make_shared<AdsrArgCells>();
    cells->attack = units::make_cell(a.attack);
    cells->attack_curve = units::make_cell(a.attack_curve);
    cells->decay = units::make_cell(a.decay);
    cells->decay_curve = units::make_cell(a.decay_curve);
    cells->sustain = units::make_cell(a.sustain);
    cells->release = units::make_cell(a.release);
    cells->release_curve = units::make_cell(a.release_curve);
    return cells;
  };
  constexpr std::size_t PART = 4800;
  constexpr std::size_t SETTLED = 480;  // past the segment under way at the move, and the next
  for (const Case& c : cases) {
    const auto cells = bound(was);
    auto moved = curved_adsr_bound(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, cells);
    auto want = curved_adsr_bound(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, bound(c.now));
    const Signal pressed = testing::runs({{0.0f, 200}, {1.0f, PART}});
    const Signal before = run_fixed(moved, pressed);
    run_fixed(want, pressed);
    EXPECT_EQ(before.back(), was.sustain) << c.what;
    cells->attack->set(c.now.attack);
    cells->attack_curve->set(c.now.attack_curve);
    cells->decay->set(c.now.decay);
    cells->decay_curve->set(c.now.decay_curve);
    cells->sustain->set(c.now.sustain);
    cells->release->set(c.now.release);
    cells->release_curve->set(c.now.release_curve);
    for (const float gate : {1.0f, 0.0f}) {
      const Signal got = run_fixed(moved, Signal(PART, gate));
      const Signal expect = run_fixed(want, Signal(PART, gate));
      for (std::size_t i = gate > 0.0f ? SETTLED : 0; i < PART; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expect[i]))
            << c.what << ", gate " << gate << ", sample " << i;
    }
  }
}

}  // namespace
}  // namespace tovix::kernels
