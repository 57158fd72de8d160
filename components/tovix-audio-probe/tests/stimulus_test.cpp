/*
 * Checks how MIDI and audio test stimuli are read from JSON, written back, described by a schema,
 * and turned into timed note events or sample buffers. The event tests go from JSON text through
 * midi_from to events(rate) and compare sample positions; the render tests build the stimulus
 * directly and call render(rate). The reading tests cover two modes: buffered accepts a variant's
 * index as its kind, direct refuses it. The order of the variants therefore matters in the index
 * tags, in the unknown-variant messages and in the schema's oneOf list, and these tests fix it in
 * all three.
 */
#include "tovix/audio_probe/stimulus.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovix/audio_probe/di_loops.hpp"
#include "tovix/json/json.hpp"

namespace tovix::audio_probe {
namespace {

using testing::parse;
using Kind = StimulusEvent::Kind;

// Arguments are pitch, velocity and sample position; off has no velocity.
StimulusEvent on(std::uint8_t p, std::uint8_t v, std::uint64_t at) { return StimulusEvent::note_on(p, v, at); }
StimulusEvent off(std::uint8_t p, std::uint64_t at) { return StimulusEvent::note_off(p, at); }

MidiStimulus midi_from(std::string_view text, json::ReadMode mode = json::ReadMode::direct) {
  auto r = json::from_value<MidiStimulus>(parse(text), {mode});
  // Records the failure with the offending text and carries on with a default stimulus, so the
  // remaining cases of a test still run.
  if (!r) ADD_FAILURE() << text << ": " << r.error().bare_message();
  return r ? *r : MidiStimulus{};
}

std::string midi_error(std::string_view text, json::ReadMode mode = json::ReadMode::direct) {
  auto r = json::from_value<MidiStimulus>(parse(text), {mode});
  // The marker matches none of the expected messages, so input that is wrongly accepted shows up
  // as a plain text mismatch.
  return r ? "(read)" : r.error().bare_message();
}

std::string audio_error(std::string_view text, json::ReadMode mode = json::ReadMode::direct) {
  auto r = json::from_value<AudioStimulus>(parse(text), {mode});
  return r ? "(read)" : r.error().bare_message();
}

// ---- MidiStimulus reading ----

TEST(MidiStimulusJson, ReadsObjectsWithDefaultsAndIgnoresStrayKeys) {
  // Fields left out take their defaults, here velocity 100 and release 500.
  EXPECT_EQ(midi_from(R"({"kind":"single_note","pitch":60,"duration_ms":500})"),
            (MidiStimulus{midi::SingleNote{60, 100, 500, 500}}));
  // The kind may come last, so the fields before it have to be held until the variant is known.
  EXPECT_EQ(midi_from(R"({"pitch":60,"extra":[1],"duration_ms":5,"kind":"single_note"})"),
            (MidiStimulus{midi::SingleNote{60, 100, 5, 500}}));
  EXPECT_EQ(midi_from(R"({"kind":"idle","extra":1})"), (MidiStimulus{midi::Idle{500}}));
  // In field order: pitch 36, default velocity 100, count 4, note 100 ms, default gap 60 ms and
  // default release 500 ms.
  EXPECT_EQ(midi_from(R"({"kind":"retrigger","pitch":36,"count":4,"note_ms":100})"),
            (MidiStimulus{midi::Retrigger{36, 100, 4, 100, 60, 500}}));
  // Values beyond MIDI's range read unchanged; only the field widths are checked.
  EXPECT_EQ(midi_from(R"({"kind":"chord","pitches":[200,0],"velocity":255,"duration_ms":0})"),
            (MidiStimulus{midi::Chord{{200, 0}, 255, 0, 500}}));
}

TEST(MidiStimulusJson, ReadsPositionalForms) {
  // After the kind, values fill the fields in declaration order, and defaulted fields may be left
  // off the end. Here 60, 90 and 250 are pitch, velocity and duration.
  EXPECT_EQ(midi_from(R"(["single_note", 60, 90, 250])"), (MidiStimulus{midi::SingleNote{60, 90, 250, 500}}));
  // Notes within one list may mix the positional and the object form. The first note leaves out
  // its velocity and gets 100.
  EXPECT_EQ(midi_from(R"(["clip", [[0, 100, 60], {"at_ms": 5, "dur_ms": 6, "pitch": 7, "velocity": 8}], 0])"),
            (MidiStimulus{midi::Clip{{ClipNote{0, 100, 60, 100}, ClipNote{5, 6, 7, 8}}, 0}}));
  // Index 7 is the eighth variant, idle. An index is accepted as the kind in buffered mode alone.
  EXPECT_EQ(midi_from(R"([7])", json::ReadMode::buffered), (MidiStimulus{midi::Idle{500}}));
}

TEST(MidiStimulusJson, RefusalsUseTheReaderMessages) {
  struct Case {
    const char* text;
    json::ReadMode mode;
    const char* message;
  };
  const auto direct = json::ReadMode::direct;
  const auto buffered = json::ReadMode::buffered;
  // In the "invalid length" messages the number is the position of the first required field that
  // is missing, not the length of the array. ["single_note", 60] supplies pitch, velocity then
  // takes its default, and duration_ms at position 2 has none, hence "invalid length 2".
  // ["retrigger", 60, 100, 4] stops at note_ms, position 3. Changing which fields have defaults,
  // or their order, changes these numbers.
  const Case cases[] = {
      {R"(5)", direct, "invalid type: integer `5`, expected internally tagged enum MidiStimulus"},
      {R"("idle")", direct, "invalid type: string \"idle\", expected internally tagged enum MidiStimulus"},
      {R"({"pitch":60})", direct, "missing field `kind`"},
      {R"([])", direct, "missing field `kind`"},
      {R"({"kind":7})", direct, "invalid type: integer `7`, expected variant identifier"},
      {R"({"kind":"Idle"})", direct,
       "unknown variant `Idle`, expected one of `single_note`, `chord`, `pitch_sweep`, `two_note`, "
       "`velocity_sweep`, `clip`, `retrigger`, `idle`"},
      {R"({"kind":8})", buffered, "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"kind":"single_note","pitch":60})", direct, "missing field `duration_ms`"},
      {R"({"kind":"single_note","pitch":300,"duration_ms":1})", direct, "invalid value: integer `300`, expected u8"},
      {R"({"kind":"single_note","pitch":-1,"duration_ms":1})", direct, "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"single_note","pitch":60.0,"duration_ms":1})", direct,
       "invalid type: floating point `60.0`, expected u8"},
      {R"({"kind":"single_note","pitch":60,"velocity":null,"duration_ms":1})", direct,
       "invalid type: null, expected u8"},
      {R"({"kind":"retrigger","pitch":1,"count":4294967296,"note_ms":1})", direct,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"chord","pitches":"x","duration_ms":1})", direct, "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"clip","notes":[5]})", direct, "invalid type: integer `5`, expected struct ClipNote"},
      {R"({"kind":"clip","notes":[[0, 100]]})", direct, "invalid length 2, expected struct ClipNote with 4 elements"},
      {R"(["single_note", 60])", direct,
       "invalid length 2, expected struct variant MidiStimulus::SingleNote with 4 elements"},
      {R"(["retrigger", 60, 100, 4])", direct,
       "invalid length 3, expected struct variant MidiStimulus::Retrigger with 6 elements"},
      {R"(["clip"])", direct, "invalid length 0, expected struct variant MidiStimulus::Clip with 2 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(midi_error(c.text, c.mode), c.message) << c.text;
}

TEST(MidiStimulusJson, WritesEveryFieldWithSortedKeysAndReadsBack) {
  const MidiStimulus single{midi::SingleNote{60, 100, 500, 500}};
  // Keys come out in alphabetical order, not declaration order, and fields that hold their default
  // value are still written.
  EXPECT_EQ(json::to_text(single), R"({"duration_ms":500,"kind":"single_note","pitch":60,"release_ms":500,"velocity":100})");
  const MidiStimulus clip{midi::Clip{{ClipNote{10, 20, 30, 40}}, 7}};
  EXPECT_EQ(json::print(json::to_value(clip)),
            R"({"kind":"clip","notes":[{"at_ms":10,"dur_ms":20,"pitch":30,"velocity":40}],"release_ms":7})");
  // Each stimulus makes the round trip twice, once through a JSON value and once through text,
  // since those are separate entry points.
  for (const MidiStimulus& s : {single, clip, MidiStimulus{midi::Idle{3}},
                                MidiStimulus{midi::VelocitySweep{1, {2, 3}, 4, 5}}}) {
    EXPECT_EQ(json::from_value<MidiStimulus>(json::to_value(s)).value(), s);
    EXPECT_EQ(json::from_text<MidiStimulus>(json::to_text(s)).value(), s);
  }
}

TEST(MidiStimulusJson, SchemaCarriesTheDescriptionsInPlace) {
  const json::Json s = json::input_schema<MidiStimulus>();
  // The descriptions are compared word for word, so rewording one in the stimulus definition means
  // changing it here as well.
  EXPECT_EQ(s["description"],
            "Test sequences for a synth voice graph.\n\nEach variant emits a deterministic sequence of "
            "[`StimulusEvent`]s the renderer dispatches against a sibling-compiled `VoiceBank`. The render block then "
            "captures the resulting audio.\n\nDurations are total wall-clock; per-event timing is derived from each "
            "variant's semantics.");
  // Entries stand in variant order: 0 is single_note, 3 two_note, 5 clip, 6 retrigger and 7 idle.
  const json::Json& kinds = s["oneOf"];
  ASSERT_EQ(kinds.size(), 8u);
  const json::Json& single = kinds[0];
  EXPECT_EQ(single["type"], "object");
  EXPECT_EQ(single["properties"]["kind"], parse(R"({"type":"string","enum":["single_note"]})"));
  EXPECT_EQ(single["properties"]["pitch"], parse(R"({"type":"integer","format":"uint8","minimum":0})"));
  EXPECT_EQ(single["properties"]["velocity"]["default"], 100);
  EXPECT_EQ(single["properties"]["duration_ms"], parse(R"({"type":"integer","format":"uint32","minimum":0})"));
  // Lists, in alphabetical order, the kind and the fields that have no default; velocity and
  // release_ms are therefore absent.
  EXPECT_EQ(single["required"], parse(R"(["duration_ms","kind","pitch"])"));
  // The reader ignores stray keys, so the schema must not claim to forbid them.
  EXPECT_FALSE(single.contains("additionalProperties"));
  EXPECT_EQ(single["description"],
            "One note. `duration_ms` is how long the note is held (gate high); `release_ms` is how long after note-off "
            "the renderer keeps capturing audio so envelope tails are present in the response.");
  EXPECT_EQ(kinds[3]["properties"]["hold_ms"]["description"],
            "How long each note is held (the second note-on lands at `hold_ms`).");
  EXPECT_EQ(kinds[6]["properties"]["count"]["description"], "How many times to strike the note (clamped to 1..=32).");
  EXPECT_EQ(kinds[6]["properties"]["gap_ms"]["default"], 60);
  EXPECT_EQ(kinds[7]["properties"]["duration_ms"]["default"], 500);
  // Idle's duration has a default, so its kind alone is enough.
  EXPECT_EQ(kinds[7]["required"], parse(R"(["kind"])"));
  const json::Json& note = kinds[5]["properties"]["notes"]["items"];
  EXPECT_EQ(note["description"], "One note in a [`MidiStimulus::Clip`]: struck at `at_ms`, held for `dur_ms`.");
  EXPECT_EQ(note["required"], parse(R"(["at_ms","dur_ms","pitch"])"));
  EXPECT_EQ(note["properties"]["pitch"]["description"], "MIDI pitch (0–127).");
  EXPECT_EQ(note["properties"]["velocity"]["default"], 100);
  EXPECT_TRUE(kinds[5]["description"].get<std::string>().find(R"(The canonical "play it something real" stimulus)") !=
              std::string::npos);
}

// ---- Expansion ----

TEST(MidiStimulusEvents, TimesAndTotalsAtTheStatedRates) {
  // Rows give the JSON text, the sample rate, the expected events in the order they are emitted,
  // and the length of the capture in samples.
  struct Case {
    const char* text;
    float rate;
    // The order is part of the contract and is not sorted by time: the clip row emits its note at
    // sample 24000 before the one at 0. When two events share a sample, two_note puts the new
    // note-on before the old note-off, while velocity_sweep and retrigger put the note-off first.
    std::vector<StimulusEvent> events;
    // The held part plus the release, even when there are no events: the empty chord still counts
    // 480 + 24000. A clip is capped at 5 seconds, so its total of 240000 lies before its last
    // events at 288000 and 288480.
    std::uint64_t total;
  };
  // Times turn into samples by dropping the fraction: 500 ms at 48000 Hz is 24000, 1 ms at 44100
  // Hz is 44, and 9 ms comes out just under 432 and gives 431. A duration of 0 counts as 1 ms (48
  // samples) and 60000 ms is held to 5000 (240000 samples). A single note's release is not held to
  // that limit: 24000 + 384000 = 408000. Retrigger steps by note plus gap, 4800 + 2880 = 7680,
  // with no gap after the last strike, so it ends at 27840 and totals 51840.
  const Case cases[] = {
      {R"({"kind":"single_note","pitch":60,"duration_ms":500})", 48000, {on(60, 100, 0), off(60, 24000)}, 48000},
      {R"({"kind":"single_note","pitch":60,"duration_ms":0,"release_ms":0})", 48000, {on(60, 100, 0), off(60, 48)}, 48},
      {R"({"kind":"single_note","pitch":60,"duration_ms":60000,"release_ms":0})", 48000,
       {on(60, 100, 0), off(60, 240000)}, 240000},
      {R"({"kind":"single_note","pitch":60,"duration_ms":9,"release_ms":0})", 48000, {on(60, 100, 0), off(60, 431)}, 431},
      {R"({"kind":"single_note","pitch":60,"duration_ms":1,"release_ms":0})", 44100, {on(60, 100, 0), off(60, 44)}, 44},
      {R"({"kind":"single_note","pitch":60,"duration_ms":500,"release_ms":8000})", 48000,
       {on(60, 100, 0), off(60, 24000)}, 408000},
      {R"({"kind":"chord","pitches":[],"duration_ms":10})", 48000, {}, 480 + 24000},
      {R"({"kind":"two_note","first":60,"second":64,"hold_ms":250})", 48000,
       {on(60, 100, 0), on(64, 100, 12000), off(60, 12000), off(64, 24000)}, 48000},
      {R"({"kind":"velocity_sweep","pitch":40,"velocities":[30,60,90,120],"per_note_ms":200})", 48000,
       {on(40, 30, 0), off(40, 9600), on(40, 60, 9600), off(40, 19200), on(40, 90, 19200), off(40, 28800),
        on(40, 120, 28800), off(40, 38400)},
       62400},
      {R"({"kind":"retrigger","pitch":36,"count":4,"note_ms":100})", 48000,
       {on(36, 100, 0), off(36, 4800), on(36, 100, 7680), off(36, 12480), on(36, 100, 15360), off(36, 20160),
        on(36, 100, 23040), off(36, 27840)},
       51840},
      {R"({"kind":"retrigger","pitch":36,"count":2,"note_ms":10,"gap_ms":0,"release_ms":0})", 48000,
       {on(36, 100, 0), off(36, 480), on(36, 100, 480), off(36, 960)}, 960},
      {R"({"kind":"clip","notes":[[500,100,62],[0,0,60,90],[6000,10,70]],"release_ms":0})", 48000,
       {on(62, 100, 24000), off(62, 28800), on(60, 90, 0), off(60, 48), on(70, 100, 288000), off(70, 288480)}, 240000},
      {R"({"kind":"clip","notes":[]})", 48000, {}, 24000},
      {R"({"kind":"idle"})", 48000, {}, 24000},
  };
  for (const Case& c : cases) {
    const StimulusEvents e = midi_from(c.text).events(c.rate);
    EXPECT_EQ(e.events, c.events) << c.text;
    EXPECT_EQ(e.total, c.total) << c.text;
  }
}

TEST(MidiStimulusEvents, PitchSweepsAndRetriggerCounts) {
  // Both ends are included, so 72 down to 60 is 13 notes and 26 events. 1000 ms / 13 is cut to 76
  // ms, or 3648 samples a note; 13 * 3648 + 24000 of release = 71424.
  const StimulusEvents down = midi_from(R"({"kind":"pitch_sweep","from":72,"to":60,"duration_ms":1000})").events(48000);
  ASSERT_EQ(down.events.size(), 26u);
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(down.events[2 * i], on(static_cast<std::uint8_t>(72 - i), 100, 3648 * i));
    EXPECT_EQ(down.events[2 * i + 1], off(static_cast<std::uint8_t>(72 - i), 3648 * (i + 1)));
  }
  EXPECT_EQ(down.total, 71424u);

  // 5 ms over 13 notes is cut to 0 ms each. Unlike a single note, a sweep step has no 1 ms
  // minimum, so all the events fall on sample 0 and just the release remains.
  const StimulusEvents fast = midi_from(R"({"kind":"pitch_sweep","from":60,"to":72,"duration_ms":5})").events(48000);
  ASSERT_EQ(fast.events.size(), 26u);
  for (std::size_t i = 0; i < 26; ++i) {
    EXPECT_EQ(fast.events[i].at_sample, 0u);
    EXPECT_EQ(fast.events[i].kind, i % 2 == 0 ? Kind::NoteOn : Kind::NoteOff);
  }
  EXPECT_EQ(fast.total, 24000u);

  const StimulusEvents one = midi_from(R"({"kind":"pitch_sweep","from":50,"to":50,"duration_ms":100})").events(48000);
  // Equal ends still play one note, held for the whole duration.
  EXPECT_EQ(one.events, (std::vector{on(50, 100, 0), off(50, 4800)}));

  // The count is clamped to 1..32: 0 strikes once (2 events) and 100 strikes 32 times (64 events).
  EXPECT_EQ(midi_from(R"({"kind":"retrigger","pitch":1,"count":0,"note_ms":1})").events(48000).events.size(), 2u);
  EXPECT_EQ(midi_from(R"({"kind":"retrigger","pitch":1,"count":100,"note_ms":1})").events(48000).events.size(), 64u);
  const StimulusEvents capped =
      midi_from(R"({"kind":"retrigger","pitch":1,"count":32,"note_ms":100,"gap_ms":1000})").events(48000);
  // The strikes are 1100 ms apart, so the last note-off comes at 34200 ms. The total stops at 5
  // seconds, but the events are not trimmed to it; whoever plays them must expect some beyond the
  // end.
  EXPECT_EQ(capped.total, 240000u);
  EXPECT_EQ(capped.events.size(), 64u);
  EXPECT_GT(capped.events.back().at_sample, capped.total);
}

TEST(MidiStimulusEvents, ExtremeValuesNeverWrap) {
  // The largest release at a huge rate stops at the largest count instead of wrapping to a short render.
  const StimulusEvents e =
      midi_from(R"({"kind":"single_note","pitch":1,"duration_ms":5000,"release_ms":4294967295})").events(3.0e38f);
  // About 4.3 million seconds at this rate is far beyond what 64 bits can count.
  EXPECT_EQ(e.total, std::numeric_limits<std::uint64_t>::max());
  // A clip note whose end passes 32 bits of milliseconds ends at the last representable millisecond.
  const StimulusEvents clip = midi_from(R"({"kind":"clip","notes":[[4294967295,10,60]]})").events(1.0f);
  // 4294967295 + 10 would wrap to 9 ms and put the note-off before its note-on. Held at 4294967295
  // ms, it lands on sample 4294967 at 1 Hz.
  EXPECT_EQ(clip.events[1].at_sample, 4294967u);
  // Converting NaN to an integer is undefined in C++, so the rate has to be dealt with before the
  // conversion; the result is 0.
  EXPECT_EQ(midi_from(R"({"kind":"idle"})").events(std::nanf("")).total, 0u);
}

TEST(MidiStimulusShift, MovesEveryPitchByOctavesAndClamps) {
  // An octave is 12 semitones, and results are held to 0..127: 120 + 12 is cut to 127 and 5 - 12
  // is raised to 0. Times and velocities stay as they are.
  const MidiStimulus s{midi::Clip{{ClipNote{0, 1, 120, 9}, ClipNote{0, 1, 60, 9}, ClipNote{0, 1, 5, 9}}, 1}};
  EXPECT_EQ(s.shifted_octaves(1), (MidiStimulus{midi::Clip{{ClipNote{0, 1, 127, 9}, ClipNote{0, 1, 72, 9}, ClipNote{0, 1, 17, 9}}, 1}}));
  EXPECT_EQ(s.shifted_octaves(-1), (MidiStimulus{midi::Clip{{ClipNote{0, 1, 108, 9}, ClipNote{0, 1, 48, 9}, ClipNote{0, 1, 0, 9}}, 1}}));
  const MidiStimulus wild{midi::SingleNote{200, 3, 4, 5}};
  // A shift of 0 returns the stimulus unchanged, even with a pitch beyond 127. Any real shift
  // clamps afterwards: 200 - 12 = 188 becomes 127.
  EXPECT_EQ(wild.shifted_octaves(0), wild);
  EXPECT_EQ(wild.shifted_octaves(-1), (MidiStimulus{midi::SingleNote{127, 3, 4, 5}}));
  EXPECT_EQ(MidiStimulus{midi::Idle{7}}.shifted_octaves(3), MidiStimulus{midi::Idle{7}});
  // Multiplying this octave count by 12 overflows 32 bits; the expected result is still the top of
  // the range, not a wrapped pitch.
  EXPECT_EQ((MidiStimulus{midi::PitchSweep{10, 20, 1, 2, 3}}.shifted_octaves(2147483647)),
            (MidiStimulus{midi::PitchSweep{127, 127, 1, 2, 3}}));
  EXPECT_EQ((MidiStimulus{midi::TwoNote{10, 20, 1, 2, 3}}.shifted_octaves(1)), (MidiStimulus{midi::TwoNote{22, 32, 1, 2, 3}}));
  EXPECT_EQ((MidiStimulus{midi::Chord{{1, 2}, 3, 4, 5}}.shifted_octaves(1)), (MidiStimulus{midi::Chord{{13, 14}, 3, 4, 5}}));
}

// ---- AudioStimulus reading ----

TEST(AudioStimulusJson, ReadsKindsFieldsAndPositionalForms) {
  const auto read = [](std::string_view text, json::ReadMode mode = json::ReadMode::direct) {
    return json::from_value<AudioStimulus>(parse(text), {mode}).value();
  };
  // The expected values show the defaults: 100 ms for an impulse, -6 dB for the tone and the
  // chirp, and -12 dB for noise.
  EXPECT_EQ(read(R"({"kind":"impulse"})"), AudioStimulus{audio::Impulse{100}});
  EXPECT_EQ(read(R"({"kind":2,"freq_hz":440,"duration_ms":500})", json::ReadMode::buffered),
            (AudioStimulus{audio::SineTone{440.0f, 500, -6.0f}}));
  EXPECT_EQ(read(R"(["log_chirp", 20, 20000, 1000])"), (AudioStimulus{audio::LogChirp{20.0f, 20000.0f, 1000, -6.0f}}));
  EXPECT_EQ(read(R"({"kind":"white_noise","duration_ms":10,"colour":"pink"})"), (AudioStimulus{audio::WhiteNoise{10, -12.0f}}));
  // The riff has no fields, so duration_ms is a stray key here and has no effect on its length.
  EXPECT_EQ(read(R"({"kind":"guitar_riff","duration_ms":100})"), AudioStimulus{audio::GuitarRiff{}});
  EXPECT_EQ(read(R"({"kind":"synth_di","clip":"melody"})"), (AudioStimulus{audio::SynthDi{"melody", ""}}));
  // A whole number is accepted for a float field, as with the level of 0 here.
  EXPECT_EQ(json::from_text<AudioStimulus>(R"({"kind":"sine_tone","freq_hz":1.5,"duration_ms":1,"level_db":0})").value(),
            (AudioStimulus{audio::SineTone{1.5f, 1, 0.0f}}));
}

TEST(AudioStimulusJson, RefusalsUseTheReaderMessages) {
  const auto buffered = json::ReadMode::buffered;
  // The same text with kind 2 is accepted in buffered mode in the test above; the mode alone
  // decides.
  EXPECT_EQ(audio_error(R"({"kind":2,"freq_hz":440,"duration_ms":500})"),
            "invalid type: integer `2`, expected variant identifier");
  EXPECT_EQ(audio_error(R"({"kind":7})", buffered), "invalid value: integer `7`, expected variant index 0 <= i < 7");
  EXPECT_EQ(audio_error(R"({"kind":"pink_noise"})"),
            "unknown variant `pink_noise`, expected one of `impulse`, `white_noise`, `sine_tone`, `log_chirp`, "
            "`guitar_riff`, `drum_loop`, `synth_di`");
  EXPECT_EQ(audio_error(R"({"duration_ms":1})"), "missing field `kind`");
  EXPECT_EQ(audio_error(R"({"kind":"sine_tone","duration_ms":1})"), "missing field `freq_hz`");
  EXPECT_EQ(audio_error(R"({"kind":"sine_tone","freq_hz":"a","duration_ms":1})"),
            "invalid type: string \"a\", expected f32");
  EXPECT_EQ(audio_error(R"({"kind":"impulse","duration_ms":-1})"), "invalid value: integer `-1`, expected u32");
  // A fraction is refused for a whole-number field rather than rounded.
  EXPECT_EQ(audio_error(R"({"kind":"impulse","duration_ms":1.5})"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(audio_error(R"(["white_noise"])"),
            "invalid length 0, expected struct variant AudioStimulus::WhiteNoise with 2 elements");
  // Read straight from the text, where both copies of the key are still visible. A stray key is
  // ignored, but a known field given twice is an error, even though either value would be valid.
  auto dup = json::from_text<AudioStimulus>(R"({"kind":"impulse","duration_ms":1,"duration_ms":2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().bare_message(), "duplicate field `duration_ms`");
}

TEST(AudioStimulusJson, SchemaCarriesTheDescriptionsAndDefaults) {
  const json::Json s = json::input_schema<AudioStimulus>();
  EXPECT_EQ(s["description"],
            "Test signals the agent can feed an effect tovix.\n\nEach variant produces a deterministic mono buffer via "
            "[`AudioStimulus::render`]. Levels are specified in dBFS (peak); the renderer scales to the linear value "
            "(`10^(dB/20)`).\n\n**Length caps:** `duration_ms` clamps to `MAX_DURATION_MS` to stop the agent from "
            "asking for arbitrarily long renders. The cap is generous (5 s); typical probes are 100-1000 ms.");
  const json::Json& kinds = s["oneOf"];
  ASSERT_EQ(kinds.size(), 7u);
  EXPECT_EQ(kinds[0]["properties"]["duration_ms"]["default"], 100);
  // The default is a float, written -12.0, and matches what the reader fills in when level_db is
  // left out.
  EXPECT_EQ(kinds[1]["properties"]["level_db"], parse(R"({"type":"number","format":"float","default":-12.0})"));
  EXPECT_EQ(kinds[1]["required"], parse(R"(["duration_ms","kind"])"));
  // Sorted by name, so the order differs from the positional form, which takes from_hz, to_hz and
  // then duration_ms.
  EXPECT_EQ(kinds[3]["required"], parse(R"(["duration_ms","from_hz","kind","to_hz"])"));
  // Compared as a whole object, which also proves that the riff offers no property besides its
  // kind.
  EXPECT_EQ(kinds[4], parse(R"({"type":"object","properties":{"kind":{"type":"string","enum":["guitar_riff"]}},
      "required":["kind"],"description":"A synthesized plucked-guitar **DI loop** — a real, deterministic instrument signal to run an effect over, instead of a chirp or noise. Decaying-harmonic plucks at musical pitches, ~2 bars at 120 BPM, peak- normalised to a sane DI level. Hear an overdrive bite, a delay throw, a chorus shimmer on something that actually sounds like playing."})"));
  EXPECT_EQ(kinds[6]["properties"]["clip"], parse(R"({"type":"string","default":""})"));
  EXPECT_EQ(kinds[2]["description"],
            "Single-frequency tone. The agent reads back the spectrum's energy at `freq_hz` to measure attenuation or "
            "harmonics (e.g. THD on a saturator).");
}

// ---- AudioStimulus rendering ----

float peak_of(const std::vector<float>& v) {
  // An empty buffer gives 0. A NaN sample would be passed over, since std::max keeps p when the
  // comparison is false, so this function cannot show that a buffer is finite.
  float p = 0.0f;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

TEST(AudioStimulusRender, LengthsFollowTheClampedDurationAndTheRate) {
  struct Case {
    AudioStimulus stimulus;
    float rate;
    std::size_t length;
  };
  // Durations are held to at most 5000 ms, so 60000 ms of noise gives 240000 samples. An impulse
  // has a minimum of 1 ms and of one sample: 1 ms at 500 Hz is half a sample and gives 1, where
  // noise gives 0. The two loops have fixed lengths: the riff takes 4.4 seconds, 211200 samples at
  // 48000 Hz, and the drums come to one sample less than 4.2 seconds at both rates, 201599 and
  // 185219.
  const Case cases[] = {
      {{audio::Impulse{}}, 48000, 4800},
      {{audio::Impulse{0}}, 48000, 48},
      {{audio::Impulse{1}}, 500, 1},
      {{audio::WhiteNoise{1, -12}}, 500, 0},
      {{audio::WhiteNoise{60000, -12}}, 48000, 240000},
      {{audio::SineTone{440, 100, -6}}, 48000, 4800},
      {{audio::LogChirp{20, 20000, 1000, -6}}, 44100, 44100},
      {{audio::GuitarRiff{}}, 48000, 211200},
      {{audio::DrumLoop{}}, 48000, 201599},
      {{audio::DrumLoop{}}, 44100, 185219},
  };
  for (const Case& c : cases) {
    const MonoBuffer b = c.stimulus.render(c.rate);
    EXPECT_EQ(b.samples.size(), c.length) << json::to_text(c.stimulus);
    EXPECT_EQ(b.sample_rate, c.rate);
  }
  const MonoBuffer impulse = AudioStimulus{audio::Impulse{}}.render(48000);
  // The impulse is a single full-scale sample at the very start, with silence after it.
  EXPECT_EQ(impulse.samples[0], 1.0f);
  EXPECT_EQ(peak_of(std::vector<float>(impulse.samples.begin() + 1, impulse.samples.end())), 0.0f);
}

TEST(AudioStimulusRender, RatesAboveTheRenderLimitGiveNoSamples) {
  // One of each variant, because the limit has to hold whichever one is rendered. A new variant
  // belongs in this list too.
  const AudioStimulus stimuli[] = {{audio::Impulse{}},
                                   {audio::WhiteNoise{100, -12}},
                                   {audio::SineTone{440, 100, -6}},
                                   {audio::LogChirp{20, 20000, 100, -6}},
                                   {audio::GuitarRiff{}},
                                   {audio::DrumLoop{}},
                                   {audio::SynthDi{}}};
  // Half a hertz over the limit, a huge rate and infinity. Without the limit, the last two would
  // ask for more samples than memory could hold.
  for (float rate : {768000.5f, 1.0e30f, std::numeric_limits<float>::infinity()}) {
    for (const AudioStimulus& s : stimuli) {
      const MonoBuffer b = s.render(rate);
      EXPECT_TRUE(b.samples.empty()) << json::to_text(s) << " at " << rate;
      // The rate is handed back as it was asked for, not cut to the limit, so an empty buffer is
      // the sign of a refusal.
      EXPECT_EQ(b.sample_rate, rate);
    }
    // The loop functions can be called without going through render, so they have to apply the
    // limit themselves.
    EXPECT_TRUE(di_loops::guitar_riff(rate).empty());
    EXPECT_TRUE(di_loops::drum_loop(rate).empty());
  }
  // The limit itself still renders, and a rate that is not a number renders as 1 Hz.
  EXPECT_EQ(AudioStimulus{audio::Impulse{}}.render(MAX_RENDER_RATE).samples.size(), 76800u);
  // 5000 ms at 1 Hz is 5 samples.
  EXPECT_EQ(AudioStimulus{audio::Impulse{5000}}.render(std::nanf("")).samples.size(), 5u);
}

TEST(AudioStimulusRender, BuffersAreBitStable) {
  const AudioStimulus stimuli[] = {{audio::Impulse{50}},          {audio::WhiteNoise{200, -3}},
                                   {audio::SineTone{997, 200, -1}}, {audio::LogChirp{20000, 20, 300, -6}},
                                   {audio::GuitarRiff{}},          {audio::DrumLoop{}}};
  for (const AudioStimulus& s : stimuli) {
    const std::vector<float> a = s.render(44100).samples;
    const std::vector<float> b = s.render(44100).samples;
    // The sizes must match first, or the memcmp below could read past the shorter buffer.
    ASSERT_EQ(a.size(), b.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different
    // here.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << json::to_text(s);
  }
}

TEST(AudioStimulusRender, NoiseToneAndSweepValues) {
  // The same four values are expected at both rates, so the noise depends on the sample's index
  // and not on time. They also fix the generator and its seed.
  for (float rate : {48000.0f, 8000.0f}) {
    const std::vector<float> n = AudioStimulus{audio::WhiteNoise{10, 0.0f}}.render(rate).samples;
    EXPECT_NEAR(n[0], -0.6786066f, 1e-6f);
    EXPECT_NEAR(n[1], 0.5868855f, 1e-6f);
    EXPECT_NEAR(n[2], 0.0438554f, 1e-6f);
    EXPECT_NEAR(n[3], -0.0671300f, 1e-6f);
  }
  // The bound is the linear peak for -12 dB, 10^(-12/20) = 0.2511886.
  EXPECT_LE(peak_of(AudioStimulus{audio::WhiteNoise{1000, -12.0f}}.render(48000).samples), 0.25118864f);

  const std::vector<float> sine = AudioStimulus{audio::SineTone{1000, 10, 0.0f}}.render(48000).samples;
  for (std::size_t i = 0; i < sine.size(); ++i) EXPECT_NEAR(sine[i], std::sin(2.0 * M_PI * 1000.0 * i / 48000.0), 1e-4);
  // A flat sweep is a plain sine, a sweep from 0 Hz starts at 0.001 Hz, and downward sweeps exist.
  const std::vector<float> flat = AudioStimulus{audio::LogChirp{1000, 1000, 10, 0.0f}}.render(48000).samples;
  // Equal ends are a special case, because the usual logarithmic sweep divides by ln(to/from),
  // which is ln(1) = 0. The result is checked against the 1000 Hz tone rendered above.
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(flat[i], sine[i], 1e-3) << i;
  // A logarithmic sweep cannot start at 0 Hz, as the ratio of its ends would be infinite. With the
  // tiny start frequency the first samples stay close to 0 instead of turning into NaN.
  const std::vector<float> from_zero = AudioStimulus{audio::LogChirp{0, 100, 100, 0.0f}}.render(48000).samples;
  EXPECT_EQ(from_zero[0], 0.0f);
  EXPECT_NEAR(from_zero[1], 0.0f, 1e-6f);
  const std::vector<float> down = AudioStimulus{audio::LogChirp{20000, 20, 100, -6.0f}}.render(48000).samples;
  // The expected peak is 10^(-6/20) = 0.5011872. The tolerance is wider than for the drum loop
  // because a sweep's samples need not land exactly on a crest.
  EXPECT_NEAR(peak_of(down), 0.5011872f, 1e-3f);
}

TEST(AudioStimulusRender, LoopsArePeakNormalised) {
  // The riff's raw peak stays below the 0.7 ceiling, so it is left as rendered; the drums are louder
  // and scaled down to 0.8.
  const float riff_peak = peak_of(AudioStimulus{audio::GuitarRiff{}}.render(48000).samples);
  // Normalising lowers a peak that is too high but does not raise a low one, so the riff is given
  // a range while the drums are given an exact value.
  EXPECT_GT(riff_peak, 0.5f);
  EXPECT_LE(riff_peak, 0.7f);
  EXPECT_NEAR(peak_of(AudioStimulus{audio::DrumLoop{}}.render(48000).samples), 0.8f, 1e-6f);
  // At 100 Hz every guitar fundamental lies above half the rate: nothing sounds. At 200 Hz the two
  // lowest notes still do, with their first partial only.
  const std::vector<float> silent = AudioStimulus{audio::GuitarRiff{}}.render(100).samples;
  // The length still follows the rate, 4.4 * 100 = 440 samples; leaving out the notes does not
  // shorten the buffer.
  EXPECT_EQ(silent.size(), 440u);
  EXPECT_EQ(peak_of(silent), 0.0f);
  const std::vector<float> low = AudioStimulus{audio::GuitarRiff{}}.render(200).samples;
  EXPECT_EQ(low.size(), 880u);
  EXPECT_GT(peak_of(low), 0.0f);
  // Checked sample by sample because peak_of would pass over a NaN.
  for (float x : low) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace tovix::audio_probe
