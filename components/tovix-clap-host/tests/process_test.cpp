// Processing through the host library: block sizes and sample rates, smoothing, sample-accurate
// events, split blocks, and hostile event streams.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "fixture.hpp"

namespace tovix::clap_host {
namespace {

using test::pid;

// One instance goes through all 49 pairs of rate and size, activated afresh for each. The main
// input carries a test pattern, the second port a constant per channel, so any sample that is
// lost, shifted or swapped between channels breaks an exact comparison.
TEST(Process, EveryBlockSizeAndSampleRateGivesTheExactOutput) {
  const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
  const std::uint32_t sizes[] = {1, 2, 3, 64, 441, 4096, 16384};
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  for (const double rate : rates) {
    for (const std::uint32_t size : sizes) {
      auto proc = test::start(*fx, rate, size);
      ASSERT_NE(proc, nullptr);
      for (int block = 0; block < 2; ++block) {
        for (std::uint32_t i = 0; i < size; ++i) {
          // 37 and 101 share no factor, so the pattern takes 101 different values before it
          // repeats, from -0.5 to about 0.495. Sample 1 of block 0 is 37 / 101 - 0.5, about
          // -0.134; adding `block` makes the second block differ from the first.
          const float x = static_cast<float>((i * 37 + block) % 101) / 101.0f - 0.5f;
          proc->audio().input(0, 0)[i] = x;
          proc->audio().input(0, 1)[i] = -x;
          proc->audio().input(1, 0)[i] = 0.5f;
          proc->audio().input(1, 1)[i] = 0.25f;
        }
        ASSERT_EQ(proc->process(size), CLAP_PROCESS_TAIL) << rate << " " << size;
        for (std::uint32_t i = 0; i < size; ++i) {
          // The second port arrives at half level on top of the main input: 0.5 gives 0.25 on the
          // left, 0.25 gives 0.125 on the right. The main input comes through unchanged at the
          // default gain.
          ASSERT_EQ(proc->audio().output(0, 0)[i], proc->audio().input(0, 0)[i] + 0.25f) << rate << " " << size << " " << i;
          ASSERT_EQ(proc->audio().output(0, 1)[i], proc->audio().input(0, 1)[i] + 0.125f);
        }
      }
      // Rate and maximum block size are fixed by an activation, so the instance must be inactive
      // before the next pair can be set.
      fx->deactivate();
    }
  }
  test::expect_no_violations(*fx);
}

// The gain starts at 0.5, which passes a signal of 1.0 unchanged, and goes to 1.0, which doubles
// it. The ramp is measured in samples: 80 at 8 kHz, 480 at 48 kHz, 3840 at 384 kHz.
TEST(Process, GainChangesRampOverTenMillisecondsAtEveryRate) {
  for (const double rate : {8000.0, 48000.0, 384000.0}) {
    auto fx = test::make_instance(test::FX);
    ASSERT_NE(fx, nullptr);
    const auto steps = static_cast<std::uint32_t>(std::lround(rate * 0.01));
    auto proc = test::start(*fx, rate, 8192);
    ASSERT_NE(proc, nullptr);
    for (std::uint32_t i = 0; i < 8192; ++i) proc->audio().input(0, 0)[i] = 1.0f;
    proc->input_events().param_value(0, pid("gain"), 1.0);
    std::uint32_t done = 0;
    // The longest check is 3850 samples, so a single block of 8192 covers each of the three rates.
    while (done < steps + 10) {
      proc->process(8192);
      for (std::uint32_t i = 0; i < 8192 && done < steps + 10; ++i, ++done) {
        // The change is at time 0, so sample 0 already holds the first step: at 8 kHz 2 * (0.5 +
        // 0.5 / 80) = 1.0125, and sample 79 reaches 2.0. Multiplying by 0.5 before dividing by
        // `steps` keeps the division out of integers.
        const float expected = done + 1 >= steps ? 2.0f : 2.0f * (0.5f + 0.5f * (done + 1) / steps);
        ASSERT_NEAR(proc->audio().output(0, 0)[i], expected, 1e-3) << rate << " " << done;
        // On the way up a small rounding error is allowed; from the last step on the output must
        // be exactly the target, with no residue of the ramp.
        if (done + 1 >= steps) {
          ASSERT_EQ(proc->audio().output(0, 0)[i], 2.0f);
        }
      }
    }
  }
}

TEST(Process, NotesAndParameterChangesTakeEffectOnTheirOwnSample) {
  auto synth = test::make_instance(test::SYNTH);
  ASSERT_NE(synth, nullptr);
  auto proc = test::start(*synth, 48000.0, 64);
  ASSERT_NE(proc, nullptr);
  // A note of velocity 1.0 sounds at 0.01 under the default gain, with no attack. The note-off
  // names no note id (-1 matches any), so it ends the note by its key.
  proc->input_events().note_on(10, 60, 1.0, 0, 0, 7);
  proc->input_events().param_value(20, pid("gain"), 1.0);
  proc->input_events().note_off(40, 60, 0.0, 0, 0, -1);
  proc->process(64);
  const std::span<const float> out = proc->audio().output(0, 0);
  EXPECT_EQ(out[9], 0.0f);
  EXPECT_EQ(out[10], 0.01f);
  EXPECT_EQ(out[19], 0.01f);
  EXPECT_GT(out[20], 0.01f);  // the ramp starts on the change's sample
  EXPECT_EQ(out[39] > 0.0f, true);
  EXPECT_EQ(out[40], 0.0f);
  // The ended note goes back to the host at the time it ended.
  ASSERT_EQ(proc->output_events().size(), 1u);
  // The cast is valid because the header is the first member of a note event; the type check below
  // confirms that it is one.
  const auto* end = reinterpret_cast<const clap_event_note_t*>(proc->output_events().get(0));
  EXPECT_EQ(end->header.type, CLAP_EVENT_NOTE_END);
  EXPECT_EQ(end->header.time, 40u);
  EXPECT_EQ(end->key, 60);
}

// The activation allows 256 frames, so 1000 frames need at least four pieces, and event times must
// be made relative to their piece on the way in and to the whole block on the way out.
TEST(Process, BlocksLongerThanTheActivationMaximumAreSplitWithTheirEvents) {
  auto synth = test::make_instance(test::SYNTH);
  ASSERT_NE(synth, nullptr);
  auto proc = test::start(*synth, 48000.0, 256, 1000);
  ASSERT_NE(proc, nullptr);
  proc->input_events().note_on(300, 64, 0.5);
  proc->input_events().note_on(999, 65, 1.0);
  proc->input_events().note_off(700, 64);
  proc->input_events().note_on(5000, 66, 1.0);  // after the block: lands on its last sample
  proc->process(1000);
  const std::span<const float> out = proc->audio().output(0, 1);
  EXPECT_EQ(out[299], 0.0f);
  EXPECT_EQ(out[300], 0.005f);
  EXPECT_EQ(out[699], 0.005f);
  EXPECT_EQ(out[700], 0.0f);
  EXPECT_EQ(out[998], 0.0f);
  // Keys 65 and 66 together, 0.01 each: the note queued for time 5000 was moved to sample 999.
  EXPECT_EQ(out[999], 0.02f);
  EXPECT_EQ(proc->steady_time(), 1000);
  ASSERT_EQ(proc->output_events().size(), 1u);
  // 700 counts from the start of the whole block, not from the piece in which the note ended.
  EXPECT_EQ(proc->output_events().get(0)->time, 700u);
  // Events were taken: the next block starts from the held notes alone.
  proc->process(10);
  // Key 64 has ended; keys 65 and 66 are still held and sound from the first sample.
  EXPECT_EQ(proc->audio().output(0, 0)[0], 0.02f);
}

// The same signal through one piece and through pieces of every length: the same samples, and
// after either block the port tables point at every channel's first frame again.
TEST(Process, OnePieceAndSplitBlocksGiveTheSameSamplesAndLeaveTheTablesAtTheStart) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  constexpr std::uint32_t FRAMES = 300;
  std::vector<std::vector<float>> outputs;
  // The unsplit run must come first, since it is the reference for the others. A maximum of 1
  // makes 300 pieces, 7 leaves a rest of 6 frames, 64 a rest of 44, and 299 a rest of a single
  // frame.
  for (const std::uint32_t max : {FRAMES, 1u, 7u, 64u, 299u}) {
    auto proc = test::start(*fx, 48000.0, max, FRAMES);
    ASSERT_NE(proc, nullptr);
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
      const float x = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
      proc->audio().input(0, 0)[i] = x;
      proc->audio().input(0, 1)[i] = -x;
      proc->audio().input(1, 0)[i] = 0.5f;
      proc->audio().input(1, 1)[i] = 0.25f;
    }
    ASSERT_EQ(proc->process(FRAMES), CLAP_PROCESS_TAIL) << max;
    EXPECT_EQ(proc->steady_time(), FRAMES) << max;
    std::vector<float> out;
    for (std::uint32_t c = 0; c < 2; ++c) {
      const std::span<const float> channel = proc->audio().output(0, c);
      out.insert(out.end(), channel.begin(), channel.begin() + FRAMES);
    }
    outputs.push_back(std::move(out));
    // A table left pointing into the middle of a channel would make the next block read and write
    // at the wrong frames.
    for (std::uint32_t port = 0; port < 2; ++port)
      for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_EQ(proc->audio().inputs()[port].data32[c], proc->audio().input(port, c).data()) << max;
    for (std::uint32_t c = 0; c < 2; ++c)
      EXPECT_EQ(proc->audio().outputs()[0].data32[c], proc->audio().output(0, c).data()) << max;
    fx->deactivate();
  }
  for (std::size_t k = 1; k < outputs.size(); ++k) EXPECT_EQ(outputs[k], outputs[0]) << k;
}

// Event streams a host might send by mistake or on purpose: values out of range or not numbers,
// unknown ids, foreign cookies, keys and velocities out of range, raw MIDI, short events.
TEST(Process, RandomParameterValuesAndEventsNeverBreakThePlugin) {
  // The fixed seed repeats the same events on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(32);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.5f, 0.0f, 1.0f};
  for (const char* id : {test::FX, test::SYNTH}) {
    auto instance = test::make_instance(id);
    ASSERT_NE(instance, nullptr);
    const std::vector<ParamInfo> params = instance->params();
    auto proc = test::start(*instance, 44100.0, 512);
    ASSERT_NE(proc, nullptr);
    std::uniform_int_distribution<int> pick(0, 1 << 30);
    for (int block = 0; block < 300; ++block) {
      const std::uint32_t frames = 1 + static_cast<std::uint32_t>(pick(rng) % 512);
      EventList& in = proc->input_events();
      for (int e = pick(rng) % 40; e > 0; --e) {
        // Times reach up to 19 samples beyond the first one past the block.
        const auto time = static_cast<std::uint32_t>(pick(rng) % (frames + 20));
        const ParamInfo& p = params[static_cast<std::size_t>(pick(rng)) % params.size()];
        const clap_id param = pick(rng) % 5 == 0 ? static_cast<clap_id>(pick(rng)) : p.id;
        void* cookie = nullptr;
        // The cookie is the parameter's own, an arbitrary multiple of 8, an address one byte into
        // the first parameter's cookie, or null. A plug-in that followed it unchecked would read
        // foreign memory.
        switch (pick(rng) % 4) {
          case 0: cookie = p.cookie; break;
          case 1: cookie = reinterpret_cast<void*>(static_cast<std::uintptr_t>(pick(rng)) * 8); break;
          case 2: cookie = static_cast<char*>(params[0].cookie) + 1; break;
          default: break;
        }
        // Half the values are the specials; the others run from -100.00 to 100.00 in steps of
        // 0.01.
        const double value = pick(rng) % 2 == 0 ? specials[static_cast<std::size_t>(pick(rng)) % std::size(specials)]
                                                : (pick(rng) % 20001 - 10000) / 100.0;
        switch (pick(rng) % 8) {
          case 0: in.param_value(time, param, value, cookie); break;
          case 1: in.param_mod(time, param, value, cookie); break;
          // Keys run from -16 to 143, on both sides of the valid 0 to 127, and the velocity may be
          // NaN or infinite.
          case 2: in.note_on(time, static_cast<std::int16_t>(pick(rng) % 160 - 16), value, static_cast<std::int16_t>(pick(rng) % 20 - 2)); break;
          case 3: in.note_off(time, static_cast<std::int16_t>(pick(rng) % 160 - 16)); break;
          case 4: in.note_choke(time, static_cast<std::int16_t>(pick(rng) % 160 - 16)); break;
          case 5:
            in.midi(time, static_cast<std::uint8_t>(pick(rng)), static_cast<std::uint8_t>(pick(rng)),
                    static_cast<std::uint8_t>(pick(rng)));
            break;
          case 6: in.param_gesture(time, param, pick(rng) % 2 == 0); break;
          default: {
            // A header that claims a parameter event but is too short to hold one.
            const clap_event_header_t shortened{sizeof(clap_event_header_t), time, CLAP_CORE_EVENT_SPACE_ID,
                                                static_cast<std::uint16_t>(pick(rng) % 13), 0};
            // The type is one of 0 to 12, but the size covers the header alone, so a reader must
            // check the size before it reads any field beyond the header.
            in.push(shortened);
          }
        }
      }
      for (std::uint32_t i = 0; i < frames; ++i) proc->audio().input(0, 0)[i] = 0.5f;
      const clap_process_status status = proc->process(frames);
      ASSERT_NE(status, CLAP_PROCESS_ERROR);
      for (std::uint32_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(proc->audio().output(0, 0)[i])) << id;
      instance->run_main_thread();
      // An empty result means an error; having no restart to do is not one. Answering requests
      // after each block lets later events meet a restarted instance too.
      ASSERT_TRUE(instance->restart_if_requested().has_value());
    }
    for (const ParamInfo& p : params) {
      const std::optional<double> v = instance->param_value(p.id);
      ASSERT_TRUE(v.has_value());
      // NaN fails both comparisons, so a stored NaN is caught here as well as a value out of
      // range.
      EXPECT_TRUE(*v >= p.min_value && *v <= p.max_value) << p.name << " " << *v;
    }
    test::expect_no_violations(*instance);
  }
}

// A host list that is not sorted and names times past the block.
TEST(Process, UnsortedEventsAndTimesPastTheBlockAreStillDelivered) {
  auto synth = test::make_instance(test::SYNTH);
  ASSERT_NE(synth, nullptr);
  ASSERT_TRUE(synth->activate(48000.0, 1, 32));
  ASSERT_TRUE(synth->start_processing());
  struct List {
    std::vector<clap_event_note_t> notes;
  } list;
  const auto note = [](std::uint32_t time, std::int16_t key) {
    return clap_event_note_t{{sizeof(clap_event_note_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0},
                             -1, 0, 0, key, 1.0};
  };
  list.notes = {note(20, 1), note(5, 2), note(1000, 3), note(0, 4)};
  // CLAP takes plain function pointers, so the lambdas capture nothing and find the list through
  // `ctx`; `list` must outlive the `process` call.
  const clap_input_events_t in{&list, [](const clap_input_events_t* l) -> std::uint32_t {
                                 return static_cast<std::uint32_t>(static_cast<const List*>(l->ctx)->notes.size());
                               },
                               [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                                 return &static_cast<const List*>(l->ctx)->notes.at(i).header;
                               }};
  AudioBuffers audio({2}, {2}, 32);
  EventList out;
  const clap_process_t p{0, 32, nullptr, audio.inputs(), audio.outputs(), 1, 1, &in, out.output()};
  EXPECT_EQ(synth->process(p), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  // All four notes sound by the end of the block.
  EXPECT_EQ(audio.output(0, 0)[31], 0.04f);
  // The note for time 0 stands last in the list, behind later times, so it is expected to sound
  // late rather than on its own sample.
  EXPECT_EQ(audio.output(0, 0)[0], 0.0f);
}

}  // namespace
}  // namespace tovix::clap_host
