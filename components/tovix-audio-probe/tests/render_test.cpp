/*
 * Checks the renderers that turn a spec and a stimulus into samples, and the built-in clips,
 * instruments and tones used with them. Helpers build specs that are broken in one chosen way, and
 * tests pair them with a second reason to refuse, so the error that comes back tells which check
 * ran first. Timing tests use low rates, where a millisecond is a few samples and block edges can
 * be counted by hand. Many checks compare whole renders for equality, which relies on fresh
 * renderers giving the same samples for the same input.
 */
#include "tovix/audio_probe/render.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "fallback_tone.hpp"
#include "tovix/audio_probe/capture.hpp"
#include "tovix/audio_probe/clips.hpp"
#include "tovix/audio_probe/instruments.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::audio_probe {

// GoogleTest finds this through the namespace of RenderError, so it has to stay outside the
// unnamed namespace below. Otherwise a failed comparison would not print the message.
void PrintTo(const RenderError& e, std::ostream* os) { *os << e.message(); }

namespace {

namespace ng = node_graph;

MidiStimulus clip_of(std::vector<ClipNote> notes, std::uint32_t release_ms) {
  return MidiStimulus{midi::Clip{std::move(notes), release_ms}};
}

// The error of a render that must fail (a sentinel text when it succeeded).
RenderError refusal(const RenderResult& r) { return r ? RenderError::bad_stimulus("(rendered)") : r.error(); }

spec::TovixSpec pluck() { return *instruments::by_name("pluck"); }

// An instrument whose voice lacks its graph: the voice bank does not compile.
spec::TovixSpec broken_synth() {
  // The synth settings stay in place, so this spec passes the effect check and the length check
  // and fails at compiling.
  spec::TovixSpec s = pluck();
  for (auto& n : s.graph.nodes) n.dsp.reset();
  return s;
}

// An effect whose two nodes feed each other.
spec::TovixSpec cyclic_effect() {
  // The copy of node 1 gets an id of its own, and the assignment replaces the shell's connections
  // instead of adding to them. The output is still fed, so the cycle is the fault that gets
  // reported.
  spec::TovixSpec s = spec::empty_shell("loop");
  spec::NodeSpec second = s.graph.nodes[1];
  second.id = spec::SpecNodeId("fx2");
  s.graph.nodes.push_back(second);
  s.graph.connections = {spec::conn("fx", "fx2"), spec::conn("fx2", "fx"), spec::conn("fx", "out_node")};
  return s;
}

// Returns the length when all samples are zero, so callers compare with the size before they use
// the index. The comparison is exact: the faintest nonzero sample counts as sound.
std::size_t first_sound(const std::vector<float>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0.0f) return i;
  return v.size();
}

// std::max keeps its first argument when the second is NaN, so NaN samples do not show in the
// peak. Tests that care about them check isfinite separately.
float peak_of(std::span<const float> v) {
  float p = 0.0f;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

TEST(RenderError, DisplayTexts) {
  EXPECT_EQ(RenderError::compile_failed("graph contains a cycle").message(), "compile failed: graph contains a cycle");
  EXPECT_EQ(RenderError::bad_stimulus(RenderError::ZERO_LENGTH).message(), "bad stimulus: zero-length stimulus");
  EXPECT_EQ(RenderError::bad_stimulus(RenderError::EFFECT_SPEC).message(),
            "bad stimulus: synth render called against an effect spec (spec.synth = None)");
}

TEST(SynthRenderer, RefusalsComeInTheirOrder) {
  const SynthRenderer r{32};
  // A clip without notes and without release lasts 0 samples. It is paired with specs that would
  // be refused anyway, to show which refusal comes first.
  const MidiStimulus empty = clip_of({}, 0);
  // The effect check comes first, then the length, and both before anything is compiled.
  EXPECT_EQ(refusal(r.render(spec::empty_shell("fx"), empty, 48000)), RenderError::bad_stimulus(RenderError::EFFECT_SPEC));
  EXPECT_EQ(refusal(r.render(broken_synth(), empty, 48000)), RenderError::bad_stimulus(RenderError::ZERO_LENGTH));
  // An idle stimulus has a length, so the render gets as far as compiling.
  const auto failed = r.render(broken_synth(), MidiStimulus{midi::Idle{}}, 48000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, RenderError::Kind::CompileFailed);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(failed.error().message().rfind("compile failed: dsp_graph node ", 0), 0u) << failed.error().message();
}

TEST(SynthRenderer, LengthsPastTheCapAreRefusedBeforeAllocating) {
  const SynthRenderer r{32};
  // The times add up to 4294967795 ms. In 32 bits that would wrap to 499 ms and pass as a short
  // render, so the sum has to be made in a wider type.
  const MidiStimulus endless{midi::SingleNote{60, 100, 500, 4294967295u}};
  EXPECT_EQ(refusal(r.render(pluck(), endless, 48000)), RenderError::bad_stimulus(RenderError::TOO_LONG));
  EXPECT_EQ(refusal(r.render(pluck(), MidiStimulus{midi::Idle{}}, 3.0e38f)),
            RenderError::bad_stimulus(RenderError::RATE_TOO_HIGH));
  EXPECT_EQ(refusal(EffectRenderer{256}.render(spec::empty_shell("fx"), AudioStimulus{audio::Impulse{}}, 768001.0f)),
            RenderError::bad_stimulus(RenderError::RATE_TOO_HIGH));
  // 60 s exactly is still rendered, a sample more is not (at a low rate, to keep the test quick).
  const auto minute = r.render(pluck(), MidiStimulus{midi::SingleNote{60, 100, 10, 59990}}, 100);
  ASSERT_TRUE(minute) << minute.error().message();
  EXPECT_EQ(minute->samples.size(), 6000u);
  EXPECT_EQ(refusal(r.render(pluck(), MidiStimulus{midi::SingleNote{60, 100, 10, 60000}}, 100)),
            RenderError::bad_stimulus(RenderError::TOO_LONG));
}

TEST(SynthRenderer, EventsAtOrAfterTheEndAreNeverApplied) {
  // At 1 kHz the 5 s cap is 5000 samples, and the last block of 32 holds samples 4992 to 4999. A
  // note struck at the end (or after it) must not sound early in that block: the render is the
  // silence of a clip without notes.
  const spec::TovixSpec keys = *instruments::by_name("keys");
  // A release of 5000 ms gives the silent clip the same 5000 samples to which the late clips are
  // cut. The vectors can then be compared whole.
  const auto silent = SynthRenderer{32}.render(keys, clip_of({}, 5000), 1000);
  ASSERT_TRUE(silent) << silent.error().message();
  for (std::uint32_t at : {5000u, 5010u}) {
    const auto late =
        SynthRenderer{32}.render(keys, clip_of({ClipNote{at, 1000, 60, 127}}, 0), 1000);
    ASSERT_TRUE(late) << late.error().message();
    EXPECT_EQ(late->samples, silent->samples) << at;
  }
  // One inside the last block still starts at that block's start.
  const auto inside =
      SynthRenderer{32}.render(keys, clip_of({ClipNote{4995, 1000, 60, 127}}, 0), 1000);
  ASSERT_TRUE(inside);
  // The last block is cut to the 8 samples from 4992 on. The note at 4995 is applied at 4992, so
  // it must be heard within them.
  EXPECT_GT(peak_of(std::span(inside->samples).subspan(4992)), 0.01f);
}

TEST(Renderers, HostileBlockSizesAndRatesAreValues) {
  // A block size past the largest counts as the largest: the same render, nothing allocated for
  // the size asked.
  const MidiStimulus note{midi::SingleNote{60, 100, 50, 50}};
  const auto huge = SynthRenderer{SIZE_MAX}.render(pluck(), note, 8000);
  const auto largest = SynthRenderer{MAX_RENDER_BLOCK}.render(pluck(), note, 8000);
  ASSERT_TRUE(huge && largest);
  EXPECT_EQ(huge->samples, largest->samples);
  EXPECT_EQ(huge->idle_peak, largest->idle_peak);
  // The idle measurement renders in blocks of its own, so the limit on block size has to hold
  // there too.
  EXPECT_EQ(measure_idle_peak(pluck(), 8000, SIZE_MAX),
            measure_idle_peak(pluck(), 8000, MAX_RENDER_BLOCK));
  const auto effect = EffectRenderer{SIZE_MAX}.render(spec::empty_shell("pass"),
                                                      AudioStimulus{audio::Impulse{}}, 8000);
  ASSERT_TRUE(effect) << effect.error().message();
  // The impulse stimulus lasts 100 ms, which is 800 samples at 8000 Hz, however large the block.
  EXPECT_EQ(effect->samples.size(), 800u);
  // Rates no buffer could be made for give no samples instead of ending the process.
  for (float rate : {1.0e30f, std::numeric_limits<float>::infinity()}) {
    // These two return plain sample vectors without an error, so an empty vector is how they
    // refuse. The renderer reports the same rates as an error.
    EXPECT_TRUE(synth_di("melody", "keys", rate).empty());
    EXPECT_TRUE(fallback_tone(rate).empty());
    EXPECT_EQ(refusal(EffectRenderer{256}.render(spec::empty_shell("fx"),
                                                 AudioStimulus{audio::DrumLoop{}}, rate)),
              RenderError::bad_stimulus(RenderError::RATE_TOO_HIGH));
  }
  // The limit itself is still accepted: half a second at 768000 Hz.
  EXPECT_EQ(fallback_tone(MAX_RENDER_RATE).size(), 384000u);
}

TEST(SynthRenderer, RendersExactlyTheTotalWithTheIdlePeak) {
  const auto r = SynthRenderer{32}.render(pluck(), MidiStimulus{midi::SingleNote{57, 127, 100, 200}}, 48000);
  ASSERT_TRUE(r) << r.error().message();
  // 100 ms of note and 200 ms of release at 48 kHz, with nothing added for the rest of the last
  // block or for the idle measurement.
  EXPECT_EQ(r->samples.size(), 4800u + 9600u);
  EXPECT_EQ(r->sample_rate, 48000.0f);
  ASSERT_TRUE(r->idle_peak.has_value());
  EXPECT_LT(*r->idle_peak, 1e-3f);  // the pluck's release ends well within a second
  EXPECT_GT(peak_of(r->samples), 0.05f);
  for (float x : r->samples) ASSERT_TRUE(std::isfinite(x));
  // The render is deterministic.
  EXPECT_EQ(SynthRenderer{32}.render(pluck(), MidiStimulus{midi::SingleNote{57, 127, 100, 200}}, 48000)->samples,
            r->samples);
}

TEST(SynthRenderer, IdlePeakShowsADrone) {
  // Full sustain and a release of 8 s: the sound is still strong when the idle level is measured,
  // long after a pluck has died away.
  const instruments::Envelope hold_forever{{{"attack_s", 0.001}, {"decay_s", 0.1}, {"sustain", 1.0}, {"release_s", 8.0}}};
  const spec::TovixSpec drone = spec::synth_from_voice(
      "Drone", instruments::build_voice(dsp_ir::BuiltinCycle::Saw, hold_forever, 3000.0, 0.7), spec::SynthConfig{});
  EXPECT_GT(measure_idle_peak(drone, 48000, 32), 0.05f);
  EXPECT_LT(measure_idle_peak(pluck(), 48000, 32), 1e-3f);
  // A spec that does not compile also measures 0, so a result of 0 alone does not prove that an
  // instrument falls silent.
  EXPECT_EQ(measure_idle_peak(broken_synth(), 48000, 32), 0.0f);
}

TEST(SynthRenderer, EventsApplyAtTheStartOfTheirBlock) {
  // At 10 kHz a millisecond is 10 samples: note-ons at samples 10 and 40.
  const spec::TovixSpec synth = spec::empty_synth_shell("Starter");
  // Sample 10 lies in the block from 0 to 31 and sample 40 in the one from 32 to 63, so the notes
  // are applied at samples 0 and 32. The 30 samples between them become one block of 32.
  const auto at_10 = SynthRenderer{32}.render(synth, clip_of({ClipNote{1, 20, 60, 127}}, 0), 10000);
  const auto at_40 = SynthRenderer{32}.render(synth, clip_of({ClipNote{4, 20, 60, 127}}, 0), 10000);
  ASSERT_TRUE(at_10 && at_40);
  // Fresh engines render the same note the same way: the second is the first moved by one block.
  const std::size_t start = first_sound(at_10->samples);
  ASSERT_LT(start, at_10->samples.size());
  EXPECT_EQ(first_sound(at_40->samples), start + 32);
  // The renders last 210 and 240 samples. The bound comes from the longer one and stops at index
  // 207 of the shorter, so both accesses stay inside.
  for (std::size_t i = 0; i + 32 < at_40->samples.size(); ++i) ASSERT_EQ(at_40->samples[i + 32], at_10->samples[i]) << i;
  // A note started and released inside one block is released before that block renders.
  const auto short_note = SynthRenderer{32}.render(synth, clip_of({ClipNote{0, 1, 60, 127}}, 10), 10000);
  const auto long_note = SynthRenderer{32}.render(synth, clip_of({ClipNote{0, 10, 60, 127}}, 0), 10000);
  ASSERT_TRUE(short_note && long_note);
  EXPECT_NE(std::vector<float>(short_note->samples.begin(), short_note->samples.begin() + 96),
            std::vector<float>(long_note->samples.begin(), long_note->samples.begin() + 96));
}

TEST(EffectRenderer, OutputIsExactlyTheStimulusLength) {
  const EffectRenderer r{256};
  const auto pass = r.render(spec::empty_shell("pass"), AudioStimulus{audio::Impulse{}}, 48000);
  ASSERT_TRUE(pass) << pass.error().message();
  EXPECT_EQ(pass->samples.size(), 4800u);
  // The idle peak belongs to synth renders, so an effect leaves it unset instead of reporting 0.
  EXPECT_FALSE(pass->idle_peak.has_value());
  EXPECT_EQ(pass->sample_rate, 48000.0f);
  EXPECT_GT(peak_of(pass->samples), 0.5f);
  // An odd length in blocks of 7, a rate kept as asked.
  const auto odd = EffectRenderer{7}.render(spec::empty_shell("pass"), AudioStimulus{audio::SineTone{100, 3, -6}}, 1000);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->samples.size(), 3u);
}

TEST(EffectRenderer, RefusesEmptyStimuliAndReportsCompileErrors) {
  const EffectRenderer r{256};
  // 1 ms at 500 Hz is half a sample and comes out as length 0. The spec has a cycle as well, so
  // this error shows that the length is checked before compiling.
  EXPECT_EQ(refusal(r.render(cyclic_effect(), AudioStimulus{audio::WhiteNoise{1, -12}}, 500)),
            RenderError::bad_stimulus(RenderError::ZERO_LENGTH));
  EXPECT_EQ(refusal(r.render(cyclic_effect(), AudioStimulus{audio::Impulse{}}, 48000)),
            RenderError::compile_failed("graph contains a cycle"));
}

// A level above the highest test level is refused before anything is rendered; at that level the
// loudest signal and every measurement of it through a pass-through stay finite.
TEST(EffectRenderer, LevelsAboveTheHighestTestLevelAreRefused) {
  const EffectRenderer r{256};
  // Five seconds at the highest rate are 3840000 samples per stimulus, so sums of squares at a
  // gain of 1000 are put to the test as well as single samples.
  const std::vector<AudioStimulus> loudest{AudioStimulus{audio::WhiteNoise{5000, MAX_TEST_LEVEL_DB}},
                                           AudioStimulus{audio::SineTone{440, 5000, MAX_TEST_LEVEL_DB}},
                                           AudioStimulus{audio::LogChirp{20, 20000, 5000, MAX_TEST_LEVEL_DB}}};
  for (const AudioStimulus& stimulus : loudest) {
    const auto rendered = r.render(spec::empty_shell("pass"), stimulus, 768000.0f);
    ASSERT_TRUE(rendered) << rendered.error().message();
    const AudioCaptureSummary summary = from_samples(rendered->samples, 768000.0f, "t", 64, IncludePcm::No);
    for (float v : {summary.scalars.peak, summary.scalars.rms, summary.scalars.crest_factor_db,
                    summary.scalars.spectral_centroid_hz, summary.scalars.spectral_rolloff_85_hz})
      EXPECT_TRUE(std::isfinite(v)) << json::to_text(summary.scalars);
    // 60 dB is a factor of 1000, so a peak above 500 shows that the signal was not clipped to full
    // scale on its way.
    EXPECT_GT(summary.scalars.peak, 500.0f);
  }
  struct Case {
    AudioStimulus stimulus;
    const char* message;
  };
  // NaN needs care: a plain test for greater than the limit is false for it and would let it
  // through. The value 60.5 makes sure that a small excess is refused too.
  const Case refused[] = {
      {AudioStimulus{audio::WhiteNoise{100, 1000.0f}}, "bad stimulus: level_db 1000 is above the highest test level, 60 dBFS"},
      {AudioStimulus{audio::SineTone{440, 100, 60.5f}}, "bad stimulus: level_db 60.5 is above the highest test level, 60 dBFS"},
      {AudioStimulus{audio::LogChirp{20, 200, 100, std::numeric_limits<float>::infinity()}},
       "bad stimulus: level_db inf is above the highest test level, 60 dBFS"},
      {AudioStimulus{audio::WhiteNoise{100, std::numeric_limits<float>::quiet_NaN()}},
       "bad stimulus: level_db nan is above the highest test level, 60 dBFS"},
  };
  for (const Case& c : refused) {
    const auto rendered = r.render(cyclic_effect(), c.stimulus, 48000.0f);  // refused before compiling
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().message(), c.message);
  }
  // Quiet levels have no floor.
  const auto silent = r.render(spec::empty_shell("pass"), AudioStimulus{audio::WhiteNoise{10, -1000.0f}}, 48000.0f);
  ASSERT_TRUE(silent);
  EXPECT_EQ(peak_of(silent->samples), 0.0f);
}

TEST(DemoMaterial, ClipsByExactName) {
  // Capitals, a trailing space and a hyphen in place of the underscore are all refused, so the
  // lookup neither trims nor folds case.
  for (const char* name : {"Melody", "melody ", "", "bass-riff"}) EXPECT_FALSE(clips::by_name(name)) << name;
  for (std::string_view name : clips::NAMES) EXPECT_TRUE(clips::by_name(name)) << name;
  const auto melody = clips::by_name("melody");
  ASSERT_TRUE(melody);
  const auto& clip = std::get<midi::Clip>(melody->data);
  EXPECT_EQ(clip.notes.size(), 6u);
  EXPECT_EQ(clip.release_ms, 500u);
  EXPECT_EQ(clips::by_name("bass_riff"), clips::bass_riff());
  EXPECT_EQ(clips::by_name("arp_up"), clips::arp_up());
  // The stimulus is kept in a variable because arp refers into it. Taking the reference from the
  // returned temporary would leave it dangling.
  const MidiStimulus arp_stimulus = clips::arp_up();
  const auto& arp = std::get<midi::Clip>(arp_stimulus.data);
  ASSERT_EQ(arp.notes.size(), 12u);
  // Fields are start, length, pitch and velocity. This last note starts at 2750 ms, 11 steps of
  // 250, and ends at 2970 ms.
  EXPECT_EQ(arp.notes[11], (ClipNote{2750, 220, 52, 100}));
  EXPECT_EQ(std::get<midi::Clip>(clips::by_name("chord_progression")->data).notes[4], (ClipNote{1000, 950, 45, 100}));
}

TEST(DemoMaterial, InstrumentsByExactName) {
  EXPECT_FALSE(instruments::by_name("Pad"));
  const auto keys = instruments::by_name("keys");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->identity.name, "Keys");
  ASSERT_TRUE(keys->synth);
  EXPECT_EQ(keys->synth->oversample, spec::Oversample::X2);
  EXPECT_FALSE(keys->synth->legato);
  // The voice graph sits in the second node of the spec. The reference is valid while keys lives.
  const ng::NodeGraph& voice = *keys->graph.nodes[1].dsp;
  ASSERT_EQ(voice.nodes.size(), 5u);
  EXPECT_EQ(voice.output, ng::NodeId{4});
  EXPECT_EQ(voice.nodes[2].baked("cutoff_hz"), 4000.0);
  EXPECT_EQ(voice.nodes[3].baked("sustain"), 0.55);
  ASSERT_EQ(voice.nodes[1].struct_params.size(), 1u);
  EXPECT_EQ(voice.nodes[1].struct_params.begin()->second,
            dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Triangle)});
  // A parameter that was not set has no baked value at all, which differs from a baked default.
  // The pad below does set its unison.
  EXPECT_FALSE(voice.nodes[1].baked("unison"));
  EXPECT_EQ(voice.edges.size(), 4u);

  // Copied into a variable first, since by_name returns a temporary and the reference on the next
  // line must outlive it.
  const spec::TovixSpec pad_spec = *instruments::by_name("pad");
  const ng::NodeGraph& pad = *pad_spec.graph.nodes[1].dsp;
  EXPECT_EQ(pad.nodes[1].baked("unison"), 3.0);
  EXPECT_EQ(pad.nodes[1].baked("unison_detune"), 14.0);
  EXPECT_EQ(pad.nodes[1].baked("unison_width"), 0.6);
  EXPECT_EQ(instruments::pad("Warm").identity.name, "Warm");
}

TEST(SynthDi, LengthsNamesAndFallbacks) {
  struct Case {
    const char* clip;
    std::size_t length;
  };
  // The lengths include the release: 161760 samples are 3370 ms, which is 400 ms past the end of
  // the last arp_up note at 2970 ms.
  for (const Case& c : {Case{"bass_riff", 208320}, Case{"arp_up", 161760}, Case{"melody", 189120},
                        Case{"chord_progression", 213600}}) {
    const std::vector<float> di = synth_di(c.clip, "keys", 48000);
    EXPECT_EQ(di.size(), c.length) << c.clip;
    EXPECT_GT(peak_of(di), 0.01f) << c.clip;
  }
  EXPECT_EQ(synth_di("", "", 8000), synth_di("bass_riff", "pluck", 8000));
  // An unknown instrument name falls back to pluck and is not reported, unlike
  // instruments::by_name, which returns nothing for it.
  EXPECT_EQ(synth_di("melody", "organ", 8000), synth_di("melody", "pluck", 8000));
}

TEST(SynthDi, FallbackToneIsHalfASecondOf220Hz) {
  const std::vector<float> tone = fallback_tone(48000);
  ASSERT_EQ(tone.size(), 24000u);
  EXPECT_EQ(tone[0], 0.0f);
  EXPECT_NEAR(peak_of(tone), 0.3f, 1e-4f);
  // A period is about 218.2 samples, so steps of 997 land on different phases of the wave. That
  // makes 25 points spread over the whole tone, enough to catch a drift in pitch without comparing
  // all 24000 samples.
  for (std::size_t j = 0; j < tone.size(); j += 997) EXPECT_NEAR(tone[j], 0.3 * std::sin(2 * M_PI * 220 * j / 48000.0), 1e-3);
}

}  // namespace
}  // namespace tovix::audio_probe
