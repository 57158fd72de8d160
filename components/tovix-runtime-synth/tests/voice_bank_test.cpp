#include "tovix/runtime_synth/voice_bank.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "bank_fixture.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::runtime_synth {
namespace {

using testing::ProbeBank;

constexpr float RATE = 48000.0f;

BankSettings poly(float rate = RATE) { return {.sample_rate = rate}; }
BankSettings mono(double glide_s, bool legato, bool retrigger = false) {
  return {.sample_rate = RATE, .glide_s = glide_s, .mono = true, .legato = legato, .retrigger = retrigger};
}

TEST(NoteFrequency, FollowsEqualTemperament) {
  EXPECT_FLOAT_EQ(note_frequency(69), 440.0f);
  EXPECT_FLOAT_EQ(note_frequency(81), 880.0f);
  EXPECT_NEAR(note_frequency(60), 261.6256f, 1e-3f);
}

// Legs' cells made together: each leg its own fresh cells (the transport's as a fresh set of
// transport cells has them), and any one handle keeps them usable after every other is gone.
TEST(LegCells, MadeTogetherYetEachLegsOwn) {
  std::vector<LegCells> many = LegCells::make_many(5);
  ASSERT_EQ(many.size(), 5u);
  EXPECT_TRUE(LegCells::make_many(0).empty());
  const runtime::TransportCells fresh = runtime::TransportCells::fresh();
  const auto all = [](const LegCells& c) {
    return std::array<const units::SharedCell*, 6>{&c.note.note_hz,     &c.note.gate,          &c.note.velocity,
                                                   &c.transport.beats, &c.transport.playing, &c.transport.bpm};
  };
  const float starts[6] = {440.0f, 0.0f, 1.0f, fresh.beats->get(), fresh.playing->get(), fresh.bpm->get()};
  for (std::size_t i = 0; i < many.size(); ++i) {
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_EQ((*all(many[i])[c])->get(), starts[c]) << "leg " << i << ", cell " << c;
      (*all(many[i])[c])->set(static_cast<float>(10 * i + c));
    }
  }
  for (std::size_t i = 0; i < many.size(); ++i) {
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ((*all(many[i])[c])->get(), static_cast<float>(10 * i + c));
  }
  const units::SharedCell kept = many[3].transport.playing;
  many.clear();
  EXPECT_EQ(kept->get(), 34.0f);
  kept->set(7.0f);
  EXPECT_EQ(kept->get(), 7.0f);
  const NoteCells one = NoteCells::make();
  EXPECT_EQ(one.note_hz->get(), 440.0f);
  EXPECT_EQ(one.gate->get(), 0.0f);
  EXPECT_EQ(one.velocity->get(), 1.0f);
}

// Allocation order in poly mode, step by step on a four-voice bank. Each step plays or releases a
// note and names the voice that must hold the newest note.
TEST(VoiceBankPoly, AllocationAndStealingOrder) {
  ProbeBank b(4, poly(), 1, /*gated=*/true);
  for (auto& c : b.controls) c->level->set(0.0f);  // silent: steals start at once
  struct Step {
    bool on;
    std::uint8_t note;
    std::size_t render;
    int expect_voice;  // voice playing `note` afterwards (-1: none checked)
  };
  const std::vector<Step> steps = {
      {true, 60, 10, 0},  {true, 61, 10, 1},  {true, 62, 10, 2}, {true, 63, 10, 3},
      // all busy and gated: the oldest start (voice 0) is stolen
      {true, 64, 10, 0},
      // released voices: the one released first wins, ties to the lower index
      {false, 62, 5, -1}, {false, 61, 5, -1}, {true, 65, 10, 2},
      // all gated except voice 1 (released at the earlier stamp of its own)
      {true, 66, 10, 1},
  };
  // Keep the released voices alive: quiet voices are freed after 5 ms, so render little.
  for (const auto& s : steps) {
    if (s.on) b->note_on(s.note, 1.0f); else b->note_off(s.note);
    b.render(s.render);
    if (s.expect_voice >= 0) {
      EXPECT_EQ(b.voice(static_cast<std::size_t>(s.expect_voice)).note, s.note) << "note " << int(s.note);
      EXPECT_TRUE(b.voice(static_cast<std::size_t>(s.expect_voice)).gate);
    }
  }
}

// Two voices released over 2 s ago: the first by index is reused, not the oldest release (which
// the plain released-voice rule would pick).
TEST(VoiceBankPoly, LongReleasedVoiceReusedFirst) {
  ProbeBank b(3, poly(), 1, /*gated=*/false);  // always audible: nothing frees itself
  b->note_on(60, 1.0f);
  b->note_on(61, 1.0f);
  b->note_on(62, 1.0f);
  b.render(64);
  b->note_off(61);  // voice 1, the oldest release
  b.render(static_cast<std::size_t>(RATE));
  b->note_off(60);  // voice 0, one second later
  b.render(static_cast<std::size_t>(2.5f * RATE));
  b->note_on(70, 1.0f);
  EXPECT_TRUE(b.voice(0).queued);
  EXPECT_FALSE(b.voice(1).queued);

  ProbeBank c(3, poly(), 1, /*gated=*/false);
  c->note_on(60, 1.0f);
  c->note_on(61, 1.0f);
  c->note_on(62, 1.0f);
  c.render(64);
  c->note_off(61);
  c.render(64);
  c->note_off(60);
  c.render(64);
  c->note_on(70, 1.0f);  // nothing released 2 s ago: the oldest release wins
  EXPECT_TRUE(c.voice(1).queued);
  EXPECT_FALSE(c.voice(0).queued);
}

// A stolen audible voice fades out over 4 ms (192 samples at 48 kHz), then the queued note starts
// with its units reset even in continuous phase mode.
TEST(VoiceBankPoly, AudibleStealDeclicksThenStartsQueuedNote) {
  ProbeBank b(1, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b.render(128);
  const int resets_before = b.logs[0]->resets;
  b->note_on(72, 0.5f);
  EXPECT_TRUE(b.voice(0).declicking);
  EXPECT_EQ(b.voice(0).note, 60) << "the old note sounds until the declick ends";
  b.render(190);
  EXPECT_EQ(b.voice(0).note, 60);
  EXPECT_NEAR(b.voice(0).declick_gain, 2.0f / 192.0f, 1e-4f);
  b.render(4);
  EXPECT_EQ(b.voice(0).note, 72);
  EXPECT_FALSE(b.voice(0).declicking);
  EXPECT_EQ(b.logs[0]->resets, resets_before + 1);
  EXPECT_FLOAT_EQ(b.voice(0).legs[0].velocity->get(), 0.5f);
}

TEST(VoiceBankPoly, SilentStealStartsAtOnce) {
  ProbeBank b(1, poly(), 1, /*gated=*/true);
  b.controls[0]->level->set(0.0f);
  b->note_on(60, 1.0f);
  b.render(64);
  b->note_on(72, 1.0f);
  EXPECT_FALSE(b.voice(0).declicking);
  EXPECT_EQ(b.voice(0).note, 72);
  EXPECT_EQ(b.logs[0]->resets, 0) << "continuous phase: a direct start keeps the units";
}

TEST(VoiceBankPoly, NoteOffWhileQueuedStartsReleased) {
  ProbeBank b(1, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b.render(64);
  const std::uint64_t render_start = b->sample_counter();
  b->note_on(72, 1.0f);
  b->note_off(72);
  EXPECT_TRUE(b.voice(0).queued_released);
  b.render(64);  // the declick (192 samples) is not over yet
  b.render(192);
  EXPECT_EQ(b.voice(0).note, 72);
  EXPECT_FALSE(b.voice(0).gate);
  ASSERT_TRUE(b.voice(0).release_stamp);
  EXPECT_GT(*b.voice(0).release_stamp, render_start);
  EXPECT_EQ(*b.voice(0).release_stamp, b.voice(0).start_stamp);
}

// A note queued over an earlier queued note that was already released starts held.
TEST(VoiceBankPoly, RequeuedNoteDoesNotInheritAnEarlierRelease) {
  ProbeBank b(1, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b.render(64);
  b->note_on(72, 1.0f);
  b->note_off(72);
  b.render(32);  // still declicking
  b->note_on(74, 1.0f);
  EXPECT_FALSE(b.voice(0).queued_released);
  b.render(256);
  EXPECT_EQ(b.voice(0).note, 74);
  EXPECT_TRUE(b.voice(0).gate);
}

TEST(VoiceBankRender, NoteStartCarriesOneSampleGatePulse) {
  ProbeBank b(2, poly());
  b->note_on(60, 1.0f);
  b.render(64);
  const auto& log = *b.logs[0];
  ASSERT_GE(log.calls, 3);
  EXPECT_EQ(log.lens[0], 1u);
  EXPECT_EQ(log.gates[0], 0.0f);
  EXPECT_EQ(log.lens[1], 32u);
  EXPECT_EQ(log.gates[1], 1.0f);
  EXPECT_EQ(log.lens[2], 31u);
  EXPECT_EQ(b.logs[1]->calls, 0) << "free voices do not run";
  EXPECT_EQ(b->active_count(), 1u);
}

TEST(VoiceBankRender, QuietReleaseFreesAfterHoldWithoutCounting) {
  ProbeBank b(1, poly(), 1, /*gated=*/true);  // silent as soon as the gate closes
  b->note_on(60, 1.0f);
  b.render(64);
  b->note_off(60);
  const std::size_t hold = static_cast<std::size_t>(0.005f * RATE);  // 240
  b.render(hold - 32);
  EXPECT_TRUE(b.voice(0).active);
  b.render(64);
  EXPECT_FALSE(b.voice(0).active);
  EXPECT_EQ(b->ended_count(), 0u);
  EXPECT_EQ(b.logs[0]->resets, 0) << "a quiet release keeps the units";
}

// Still audible 10 s after release: fades out linearly over 50 ms and counts as ended.
TEST(VoiceBankRender, ForcedFadeAfterTenSeconds) {
  ProbeBank b(1, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b.render(64);
  b->note_off(60);
  b.render(static_cast<std::size_t>(10.0f * RATE) + 128);
  ASSERT_TRUE(b.voice(0).fading);  // since the start of the last 64-sample block
  b.render(1200 - 64);
  EXPECT_NEAR(b.voice(0).fade_gain, 0.5f, 1e-3f) << "linear over 50 ms";
  b.render(1198);
  EXPECT_TRUE(b.voice(0).active);
  EXPECT_EQ(b->ended_count(), 0u);
  b.render(4);
  EXPECT_FALSE(b.voice(0).active);
  EXPECT_EQ(b->ended_count(), 1u);
  EXPECT_GE(b.logs[0]->resets, 1);
}

TEST(VoiceBankRender, NanFreesOnlyItsOwnVoice) {
  ProbeBank b(2, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b->note_on(64, 1.0f);
  b.render(64);
  b.controls[1]->nan->set(1.0f);
  const auto out = b.render(64);
  EXPECT_TRUE(b.voice(0).active);
  EXPECT_FALSE(b.voice(1).active);
  EXPECT_EQ(b->ended_count(), 1u);
  for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

// The DC blocker passes a step's first sample whole, and the limiter bends it: 3.0 comes out as
// 1.5 + 0.5 tanh(3). A constant offset then decays away.
TEST(VoiceBankRender, DcBlockerAndLimiter) {
  ProbeBank b(1, poly(), 1, /*gated=*/false);
  b.controls[0]->level->set(3.0f / 0.7f);
  b->note_on(60, 1.0f);
  auto out = b.render(64);
  EXPECT_NEAR(out[0], 1.5f + 0.5f * std::tanh(3.0f), 2e-4f);
  out = b.render(48000);
  EXPECT_LT(std::fabs(out.back()), 1e-3f);
}

// The limiter bends only what goes out: the DC blocker runs on from its own unlimited value. A
// loud level that jumps between host blocks of uneven lengths (a one-sample chunk for the note's
// pulse, then chunks of 32 and fewer) against the blocker and the limiter worked sample by sample
// on each channel, bit for bit: a mono render; a stereo render of a mono voice (both channels
// equal throughout); and a stereo voice whose right level is the left's in some blocks and not in
// others, so that the channels are equal again while the blockers' states are not. The bank
// reports a block within the knee exactly when no sample of it took the limiter (the last block:
// the right alone, of the stereo voice, jumps beyond it).
TEST(VoiceBankRender, LimiterLeavesTheDcBlockerAlone) {
  const float levels[] = {3.0f / 0.7f, 0.2f / 0.7f, -2.5f / 0.7f, 2.9f / 0.7f, 2.9f / 0.7f, 0.1f, 0.1f};
  const float rights[] = {3.0f / 0.7f, -1.0f, -2.5f / 0.7f, 2.9f / 0.7f, 0.3f, 0.1f, 3.0f / 0.7f};
  const std::size_t lengths[] = {50, 37, 64, 3, 71, 64, 40};
  struct Case {
    const char* name;
    std::size_t outputs;
    bool stereo;
  };
  for (const Case c : {Case{"mono", 1, false}, Case{"mono voice, stereo", 1, true}, Case{"stereo voice", 2, true}}) {
    ProbeBank b(1, poly(), c.outputs, /*gated=*/false);
    b->note_on(60, 1.0f);
    float x_prev[2] = {0.0f, 0.0f};
    float y[2] = {0.0f, 0.0f};
    std::size_t limited = 0;
    for (std::size_t block = 0; block < std::size(levels); ++block) {
      b.controls[0]->level->set(levels[block]);
      b.controls[0]->right->set(rights[block]);
      std::array<float, 71> l{}, r{};
      const std::size_t n = lengths[block];
      b->render(l.data(), c.stereo ? r.data() : nullptr, n);
      const float v = levels[block];
      const float x[2] = {c.outputs == 2 ? v * 0.7f : c.stereo ? (v * CENTRE_PAN) * 1.0f * 0.7f : v * 0.7f,
                          c.outputs == 2 ? rights[block] * 0.7f : (v * CENTRE_PAN) * 1.0f * 0.7f};
      bool beyond = false;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t ch = 0; ch < (c.stereo ? 2u : 1u); ++ch) {
          y[ch] = VoiceBank::DC_POLE * y[ch] + (x[ch] - x_prev[ch]);
          x_prev[ch] = x[ch];
          beyond |= !(std::fabs(y[ch]) <= 1.5f);
          const float want = std::fabs(y[ch]) <= 1.5f ? y[ch] : soft_limit(y[ch]);
          limited += want != y[ch] ? 1 : 0;
          ASSERT_EQ((ch == 0 ? l : r)[i], want) << c.name << ", channel " << ch << ", block " << block << ", frame " << i;
        }
      }
      EXPECT_EQ(b->rendered_within_knee(), !beyond) << c.name << ", block " << block;
    }
    EXPECT_GT(limited, 50u) << c.name << ": the levels should take the limiter for more than a block";
  }
}

TEST(VoiceBankRender, ChannelLayouts) {
  struct Case {
    const char* name;
    std::size_t outputs;
    bool stereo_render;
    float left, right;  // first-sample output for levels 0.5 (out 0) and 0.3 (out 1)
  };
  const Case cases[] = {
      {"stereo graph, mono render: mean", 2, false, 0.7f * 0.4f, 0.0f},
      {"stereo graph, stereo render", 2, true, 0.7f * 0.5f, 0.7f * 0.3f},
      {"mono graph, stereo render: centre pan", 1, true, 0.7f * 0.5f * CENTRE_PAN, 0.7f * 0.5f * CENTRE_PAN},
      {"mono graph, mono render: unscaled", 1, false, 0.7f * 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    ProbeBank b(1, poly(), c.outputs, /*gated=*/false);
    b.controls[0]->right->set(0.3f);
    b->note_on(60, 1.0f);
    float l[8]{}, r[8]{};
    b->render(l, c.stereo_render ? r : nullptr, 8);
    EXPECT_NEAR(l[0], c.left, 1e-6f) << c.name;
    if (c.stereo_render) {
      EXPECT_NEAR(r[0], c.right, 1e-6f) << c.name;
    }
  }
}

// A bank at rest (no voice sounding, the DC blocker back at +0) writes +0 into every sample it
// renders, mono or stereo, in whole chunks and in a block's shorter last one: a bank never played,
// and one whose note ended long enough ago for the blocker's tail to die away.
TEST(VoiceBankRender, ABankAtRestWritesPositiveZeros) {
  for (const bool played : {false, true}) {
    for (const bool stereo : {false, true}) {
      ProbeBank b(2, poly());
      if (played) {
        b->note_on(60, 1.0f);
        b.render(640);
        b->note_off(60);
        b.render(6 * 48000);
        ASSERT_EQ(b->active_count(), 0u);
      }
      for (const std::size_t n : {64u, 45u, 64u}) {
        std::vector<float> l(n, std::numeric_limits<float>::quiet_NaN());
        std::vector<float> r(n, std::numeric_limits<float>::quiet_NaN());
        b->render(l.data(), stereo ? r.data() : nullptr, n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(l[i]), 0u) << "played " << played << ", stereo " << stereo << ", frame " << i;
          if (stereo) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(r[i]), 0u) << "played " << played << ", frame " << i;
          }
        }
      }
    }
  }
}

TEST(VoiceBankRender, EmptyRenderTouchesOnlyBlockStartState) {
  ProbeBank b(1, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b.render(64);
  const auto counter = b->sample_counter();
  const int calls = b.logs[0]->calls;
  b->render(nullptr, nullptr, 0);
  EXPECT_EQ(b->sample_counter(), counter);
  EXPECT_EQ(b.logs[0]->calls, calls);
  EXPECT_EQ(b.voice(0).peak, 0.0f);
  EXPECT_EQ(b->active_count(), 1u);
}

TEST(VoiceBankRender, HookRunsOncePerFrameBeforeVoices) {
  ProbeBank b(2, poly());
  b->note_on(60, 1.0f);
  int frames = 0;
  auto hook = [&frames] { ++frames; };
  float out[100];
  b->render(out, nullptr, 100, hook);
  EXPECT_EQ(frames, 100);
}

// A hook with a chunk form gets each chunk's frames at once (a note start's gate pulse makes a
// chunk of one frame), and its per-frame form is not called.
TEST(VoiceBankRender, HookWithAChunkFormGetsWholeChunks) {
  ProbeBank b(2, poly());
  b->note_on(60, 1.0f);
  int single = 0;
  std::vector<std::size_t> chunks;
  auto frame = [&single] { ++single; };
  auto frames = [&chunks](std::size_t n) { chunks.push_back(n); };
  float out[100];
  b->render(out, nullptr, 100, runtime::FrameHook(frame, frames));
  EXPECT_EQ(single, 0);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), 1u);
  std::size_t total = 0;
  for (const std::size_t n : chunks) {
    EXPECT_LE(n, 32u);
    total += n;
  }
  EXPECT_EQ(total, 100u);
  EXPECT_GT(chunks.size(), 2u);
  EXPECT_LT(chunks.size(), 10u);
}

// Mono mode: the first note starts at its pitch; an overlapping note glides from it at the glide
// time's exponential rate; glide 0 jumps.
TEST(VoiceBankMono, GlideFromFirstNote) {
  ProbeBank b(1, mono(0.05, /*legato=*/true));
  b->note_on(57, 1.0f);  // 220 Hz
  b.render(64);
  EXPECT_FLOAT_EQ(b.logs[0]->pitches[0], 220.0f);
  b->note_on(69, 1.0f);  // 440 Hz, legato: no pulse
  b.render(64);
  const auto& log = *b.logs[0];
  const double coef = 1.0 - std::exp(-1.0 / (0.05 * 48000.0));
  // The chunk sees the value after its first glide step; 2 chunks of 32 steps came before.
  const double expect = 440.0 + (220.0 - 440.0) * std::pow(1.0 - coef, 1);
  const int first_b = log.calls - 2;
  EXPECT_NEAR(log.pitches[first_b], expect, 0.01);
  const double after_32 = 440.0 + (220.0 - 440.0) * std::pow(1.0 - coef, 33);
  EXPECT_NEAR(log.pitches[first_b + 1], after_32, 0.01);

  ProbeBank j(1, mono(0.0, /*legato=*/true));
  j->note_on(57, 1.0f);
  j.render(64);
  j->note_on(69, 1.0f);
  j.render(64);
  EXPECT_FLOAT_EQ(j.logs[0]->pitches[j.logs[0]->calls - 1], 440.0f);
}

TEST(VoiceBankMono, LegatoChangesPitchWithoutRestart) {
  ProbeBank b(1, mono(0.0, /*legato=*/true, /*retrigger=*/true));
  b->note_on(60, 1.0f);
  b.render(64);
  const int resets = b.logs[0]->resets;
  b->note_on(64, 1.0f);  // B while A held
  EXPECT_FALSE(b.voice(0).retrigger_pulse);
  EXPECT_EQ(b.logs[0]->resets, resets);
  EXPECT_EQ(b.voice(0).note, 64);
  b->note_off(64);  // back to A
  EXPECT_EQ(b.voice(0).note, 60);
  EXPECT_FALSE(b.voice(0).retrigger_pulse);
  b->note_on(64, 1.0f);
  b->note_off(60);  // releasing A while B is held re-applies B
  EXPECT_EQ(b.voice(0).note, 64);
  EXPECT_TRUE(b.voice(0).gate);
  EXPECT_EQ(b.logs[0]->resets, resets);
  b->note_off(64);
  EXPECT_FALSE(b.voice(0).gate);
  EXPECT_TRUE(b.voice(0).release_stamp);
}

TEST(VoiceBankMono, NonLegatoReleaseOfOtherNoteRetriggersSoundingNote) {
  ProbeBank b(1, mono(0.0, /*legato=*/false, /*retrigger=*/true));
  b->note_on(60, 1.0f);
  b.render(64);
  b->note_on(64, 1.0f);
  EXPECT_TRUE(b.voice(0).retrigger_pulse);
  b.render(64);
  const int resets = b.logs[0]->resets;
  b->note_off(60);  // not the sounding note
  EXPECT_EQ(b.voice(0).note, 64);
  EXPECT_TRUE(b.voice(0).retrigger_pulse);
  EXPECT_EQ(b.logs[0]->resets, resets + 1);
}

TEST(VoiceBankNotes, AllNotesOffReleasesGatedAndQueued) {
  ProbeBank b(2, poly(), 1, /*gated=*/false);
  b->note_on(60, 1.0f);
  b->note_on(62, 1.0f);
  b.render(64);
  b->note_on(64, 1.0f);  // steals voice 0 (audible): queued
  b->all_notes_off();
  EXPECT_FALSE(b.voice(0).gate);
  EXPECT_FALSE(b.voice(1).gate);
  EXPECT_TRUE(b.voice(0).queued_released);
  EXPECT_TRUE(b->held_notes().empty());
}

// Note handling, stealing, declicks, fades, faults and the master path allocate nothing.
TEST(VoiceBankRealTime, NoAllocationThroughNotesStealsAndRender) {
  ProbeBank b(4, poly(), 2, /*gated=*/false);
  ProbeBank m(1, mono(0.02, /*legato=*/false, /*retrigger=*/true));
  std::vector<float> l(64), r(64);
  const ::tovix::testing::AllocationScope scope;
  for (int round = 0; round < 20; ++round) {
    for (std::uint8_t n = 0; n < 6; ++n) b->note_on(static_cast<std::uint8_t>(48 + n + round), 1.0f);
    b->render(l.data(), r.data(), 64);
    b->note_off(static_cast<std::uint8_t>(48 + round));
    b->render(l.data(), nullptr, 64);
    m->note_on(static_cast<std::uint8_t>(60 + round % 5), 0.8f);
    m->note_off(static_cast<std::uint8_t>(60 + (round + 2) % 5));
    m->render(l.data(), nullptr, 64);
  }
  b.controls[2]->nan->set(1.0f);
  b->render(l.data(), r.data(), 64);
  b->all_notes_off();
  b->render(l.data(), r.data(), 64);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
}  // namespace tovix::runtime_synth
