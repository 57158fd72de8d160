// The listening tools: read_audio_output, render_test_signal, render_test_notes, and the reply
// attachments they share (spectrogram, playable WAV or FLAC in the render cache, raw PCM).
#include <fstream>

#include "audio_fixtures.hpp"
#include "tovix/audio_probe/clips.hpp"
#include "tovix/frontier_builder/registry.hpp"
#include "tovix/frontier_builder/tools/audition.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/json/base64.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
namespace ap = audio_probe;

// Reads the top-level keys from the reply's text in the order written, so tests can pin the order
// as well as the set. Text that does not parse gives an empty list, which makes the caller's
// comparison fail instead of dereferencing a missing node.
std::vector<std::string> keys_of(const std::string& text) {
  auto node = json::parse_text(text);
  std::vector<std::string> keys;
  if (!node) return keys;
  for (const json::TextMember& m : node->members()) keys.emplace_back(m.key);
  return keys;
}

// The keys of a plain reply, in output order. Attachment tests append their extra keys to this
// list, so the attachments are expected after the summary.
const std::vector<std::string> SUMMARY_KEYS{"sample_rate", "num_samples", "channels", "duration_ms",
                                            "tap",         "scalars",     "spectrum"};

// Takes the list by value, so the shared SUMMARY_KEYS stays unchanged between calls.
std::vector<std::string> with(std::vector<std::string> keys, std::initializer_list<const char*> more) {
  for (const char* k : more) keys.emplace_back(k);
  return keys;
}

// ---- read_audio_output ----

TEST(ReadAudioOutput, TheWindowInSamplesAtTheTapsRate) {
  // The default tap runs at 48000 Hz and holds 4096 samples, so a window of w milliseconds gives
  // the smaller of 48 * w and 4096.
  const ReadAudioOutput tool(wiring_with(empty_tovix_spec_template()));
  struct Case {
    const char* arguments;
    std::uint32_t samples;
  };
  // At 48 samples per millisecond, 10 ms gives 480. The array form fills the first field,
  // window_ms, so [50] gives 2400. The largest 32-bit window would be 206158430160 samples, which
  // does not fit in 32 bits before it is cut to what the tap holds.
  const Case cases[] = {
      {"{}", 4096},  // 0.5 s asks for 24000; the tap holds 4096
      {"null", 4096},
      {R"({"window_ms":10})", 480},
      {R"({"window_ms":0})", 0},
      {R"({"window_ms":4294967295})", 4096},  // far beyond the tap, counted without overflow
      {R"([50])", 2400},
  };
  for (const Case& c : cases) {
    // Leaving out bins gives 64 of them, even for the window of 0, which has no samples to
    // analyse.
    const Json reply = parse(text_of(run(tool, c.arguments)));
    EXPECT_EQ(reply["num_samples"], c.samples) << c.arguments;
    EXPECT_EQ(reply["sample_rate"], 48000) << c.arguments;
    EXPECT_EQ(reply["tap"], "tovix-shell:abc") << c.arguments;
    EXPECT_EQ(reply["spectrum"]["bin_hz"].size(), 64u) << c.arguments;
  }
  EXPECT_EQ(parse(text_of(run(tool, R"({"bins":16})")))["spectrum"]["bin_hz"].size(), 16u);
  // The bins asked for, beyond the advertised range too, up to the limit that keeps a reply sane.
  for (const std::size_t bins : {std::size_t{0}, std::size_t{3}, std::size_t{1000}, std::size_t{65536}}) {
    // Frequencies and levels must have equal lengths, as they are read in pairs. Zero bins is
    // accepted and gives two empty arrays.
    const Json reply = parse(text_of(run(tool, R"({"bins":)" + std::to_string(bins) + "}")));
    EXPECT_EQ(reply["spectrum"]["bin_hz"].size(), bins);
    EXPECT_EQ(reply["spectrum"]["bin_db_0_1"].size(), bins);
  }
  // One above the limit, then the largest 64-bit value. The second must reach the same limit check
  // with its number intact, which shows that it is neither wrapped nor refused by the parser.
  EXPECT_EQ(error_of(run(tool, R"({"bins":65537})")), "bins: at most 65536 spectrum bins, not 65537");
  EXPECT_EQ(error_of(run(tool, R"({"bins":18446744073709551615})")),
            "bins: at most 65536 spectrum bins, not 18446744073709551615");
  EXPECT_EQ(error_of(run(tool, R"({"instance":"abc"})")),
            "read_audio_output: invalid input — unknown field `instance`, expected one of `window_ms`, `bins`, "
            "`format`");
  // Leaving format out is fine, but an explicit null is refused, unlike for fields whose schema
  // admits null.
  EXPECT_EQ(error_of(run(tool, R"({"format":null})")),
            "read_audio_output: invalid input — invalid type: null, expected string or map");
}

TEST(ReadAudioOutput, AttachmentsPerFormat) {
  // Must outlive every call below: the wav and flac formats write under HOME, and the destructor
  // deletes that folder.
  const TempHome home;
  const ReadAudioOutput tool(wiring_with(empty_tovix_spec_template()));
  const std::filesystem::path renders = home.tovix() / "renders";

  const std::string summary = text_of(run(tool, "{}"));
  EXPECT_EQ(keys_of(summary), SUMMARY_KEYS);
  // The tap returns the same samples on each call, so the two replies can be compared as whole
  // texts.
  EXPECT_EQ(text_of(run(tool, R"({"format":"summary"})")), summary);

  const std::string pcm = text_of(run(tool, R"({"format":"pcm","window_ms":1})"));
  EXPECT_EQ(keys_of(pcm), with(SUMMARY_KEYS, {"pcm_f32_b64", "pcm_layout"}));
  EXPECT_EQ(parse(pcm)["pcm_layout"], "mono_f32");
  // 1 ms at 48000 Hz is 48 samples of four bytes each, 192 bytes once decoded.
  EXPECT_EQ(json::base64_decode(parse(pcm)["pcm_f32_b64"].get<std::string>())->size(), 48u * 4u);
  // Has to stay ahead of the wav call, which creates the folder. It shows that the summary and pcm
  // formats leave the cache alone.
  EXPECT_FALSE(std::filesystem::exists(renders));

  const std::string spectrogram = text_of(run(tool, R"({"format":"spectrogram"})"));
  EXPECT_EQ(keys_of(spectrogram), with(SUMMARY_KEYS, {"_mcp_images", "spectrogram"}));
  const Json image = parse(spectrogram);
  // The time axis ends at 4096 / 48000 = 0.0853 s, printed as 0.09, and the frequency axis at half
  // the sample rate.
  EXPECT_EQ(image["spectrogram"],
            "spectrogram axes — x: time 0.00–0.09s (left→right); y: frequency, log scale, 30 Hz (bottom) → 24000 Hz "
            "(top); colour: dB relative to the loudest cell, -80 dB = black (brighter = louder).");
  ASSERT_EQ(image["_mcp_images"].size(), 1u);
  // A PNG file starts with the byte 0x89 followed by the letters PNG, so the second byte
  // identifies the format without decoding the image.
  EXPECT_EQ(json::base64_decode(image["_mcp_images"][0].get<std::string>())->at(1), 'P');

  const std::string wav = text_of(run(tool, R"({"format":"wav"})"));
  EXPECT_EQ(keys_of(wav), with(SUMMARY_KEYS, {"_mcp_audio", "audio_path"}));
  const Json w = parse(wav);
  ASSERT_EQ(w["_mcp_audio"].size(), 1u);
  EXPECT_EQ(w["_mcp_audio"][0]["mimeType"], "audio/wav");
  EXPECT_EQ(keys_of(w["_mcp_audio"][0].dump()), (std::vector<std::string>{"data", "mimeType"}));
  const std::filesystem::path wav_path = w["audio_path"].get<std::string>();
  EXPECT_EQ(wav_path.extension(), ".wav");
  // Both sides are made canonical because the temporary folder may be reached through a symbolic
  // link, and then equal folders would differ as text.
  EXPECT_EQ(std::filesystem::canonical(wav_path.parent_path()), std::filesystem::canonical(renders));
  std::ifstream file(wav_path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The attachment and the cached file must be the same bytes, so a caller may use either one.
  EXPECT_EQ(*json::base64_decode(w["_mcp_audio"][0]["data"].get<std::string>()), bytes);

  // A format may also be written as a map from its name to null; the plain string form is used
  // further down and must lead to the same file.
  const Json flac = parse(text_of(run(tool, R"({"format":{"flac":null}})")));
  EXPECT_EQ(flac["_mcp_audio"][0]["mimeType"], "audio/flac");
  EXPECT_EQ(std::filesystem::path(flac["audio_path"].get<std::string>()).extension(), ".flac");
  // The note belongs to the fallback to WAV, so a FLAC that encodes normally must come without it.
  EXPECT_FALSE(flac.contains("audio_note"));
  // The same sound names the same cache file.
  EXPECT_EQ(parse(text_of(run(tool, R"({"format":"flac"})")))["audio_path"], flac["audio_path"]);

  // Format names are case-sensitive: "FLAC" is refused just like a format that does not exist.
  for (const char* bad : {"FLAC", "mp3"}) {
    EXPECT_EQ(error_of(run(tool, std::string(R"({"format":")") + bad + "\"}")),
              std::string("read_audio_output: invalid input — unknown variant `") + bad +
                  "`, expected one of `summary`, `spectrogram`, `wav`, `flac`, `pcm`");
  }
}

TEST(ReadAudioOutput, FlacFallsBackToWavAndCacheFailuresFail) {
  const TempHome home;
  // FLAC cannot carry a rate above 1048575 Hz; WAV can.
  const ReadAudioOutput fast(wiring_with(empty_tovix_spec_template(), 2'000'000.0f));
  // 1 ms at 2000000 Hz is 2000 samples, which the tap can supply, so the rate alone is what FLAC
  // cannot represent.
  const Json reply = parse(text_of(run(fast, R"({"format":"flac","window_ms":1})")));
  EXPECT_EQ(reply["_mcp_audio"][0]["mimeType"], "audio/wav");
  EXPECT_EQ(std::filesystem::path(reply["audio_path"].get<std::string>()).extension(), ".wav");
  // Start and end of the note are pinned separately, which leaves the encoder's own reason between
  // the parentheses free to change.
  EXPECT_EQ(reply["audio_note"].get<std::string>().find("FLAC encoding failed ("), 0u);
  EXPECT_NE(reply["audio_note"].get<std::string>().find("); returned WAV instead."), std::string::npos);

  // A second home inside the first. Destruction runs in reverse order, so HOME goes back to the
  // first folder and then to its original value.
  const TempHome other;
  std::filesystem::create_directories(other.tovix());
  // The stream is a temporary, so the file is written and closed by the end of this statement. A
  // regular file at that path keeps the cache folder from being created.
  std::ofstream(other.tovix() / "renders") << "a file where the cache folder goes";
  const ReadAudioOutput tool(wiring_with(empty_tovix_spec_template()));
  EXPECT_EQ(error_of(run(tool, R"({"format":"wav"})")).find("cache playable audio: "), 0u);
  // Raw PCM travels inside the reply and does not use the cache, so the same blocked folder does
  // not stop it.
  EXPECT_TRUE(run(tool, R"({"format":"pcm"})").is_text());
}

TEST(ReadAudioOutput, TheMonitorsOnlyTool) {
  // This registry is built from a tap alone, with no spec or store. The rate and label differ from
  // the defaults, so the reply must take them from the tap: 20 ms at 44100 Hz is 882 samples.
  const ToolRegistry monitor = monitor_only_registry(std::make_shared<TapDouble>(44100.0f, "probe-tap"));
  const Json reply = parse(text_of(run(*monitor.get("read_audio_output"), R"({"window_ms":20})")));
  EXPECT_EQ(reply["tap"], "probe-tap");
  EXPECT_EQ(reply["num_samples"], 882);
  EXPECT_EQ(reply["sample_rate"], 44100);
}

// ---- render_test_signal ----

TEST(RenderTestSignal, TheLiveSpecOrAStoredCandidate) {
  const SpecStoreHandle store = store_with(lowpass_effect());
  // The live spec is the empty template and the stored one is the lowpass, so the two renders can
  // be told apart by sound as well as by label.
  const RenderTestSignal tool(wiring_with(empty_tovix_spec_template()), store);
  const std::string chirp = R"("stimulus":{"kind":"log_chirp","from_hz":50,"to_hz":10000,"duration_ms":200})";
  const Json live = parse(text_of(run(tool, "{" + chirp + "}")));
  EXPECT_EQ(live["tap"], "render:effect:live");
  // 200 ms at 48000 Hz is 9600 samples.
  EXPECT_EQ(live["num_samples"], 9600);
  // The idle level is reported for instrument renders, as the notes test below checks, and not for
  // effects.
  EXPECT_FALSE(live.contains("idle_peak"));
  const Json candidate = parse(text_of(run(tool, "{" + chirp + R"(,"spec_id":"spec_01"})")));
  EXPECT_EQ(candidate["tap"], "render:effect:spec_01");
  // The lowpass darkens the chirp the pass-through leaves alone.
  EXPECT_LT(candidate["scalars"]["spectral_centroid_hz"].get<double>(),
            live["scalars"]["spectral_centroid_hz"].get<double>());

  EXPECT_EQ(error_of(run(tool, "{" + chirp + R"(,"spec_id":"spec_09"})")),
            "no such spec_id \"spec_09\": unknown spec_id \"spec_09\"");
  // Without a spec_id the store is not touched at all.
  const RenderTestSignal blocked(wiring_with(lowpass_effect()), poisoned_store());
  EXPECT_TRUE(run(blocked, "{" + chirp + "}").is_text());
  // The same tool fails as soon as a spec_id sends it to the store, so the success above was not
  // due to the store being usable.
  EXPECT_EQ(error_of(run(blocked, "{" + chirp + R"(,"spec_id":"spec_01"})")), "spec store poisoned");
}

TEST(RenderTestSignal, InputAndRenderFailures) {
  const RenderTestSignal tool(wiring_with(lowpass_effect()), new_spec_store());
  EXPECT_EQ(error_of(run(tool, "{}")), "render_test_signal: invalid input — missing field `stimulus`");
  // single_note is a stimulus of the notes tool. The two tools accept separate sets of kinds, and
  // the last check of the notes failure test covers the opposite direction.
  EXPECT_EQ(error_of(run(tool, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":100}})")),
            "render_test_signal: invalid input — unknown variant `single_note`, expected one of `impulse`, "
            "`white_noise`, `sine_tone`, `log_chirp`, `guitar_riff`, `drum_loop`, `synth_di`");
  EXPECT_EQ(error_of(run(tool, R"({"stimulus":{"kind":"impulse"},"x":1})")),
            "render_test_signal: invalid input — unknown field `x`, expected one of `stimulus`, `spec_id`, `bins`, "
            "`format`");
  // A level beyond the renderer's highest is refused; up to it every number of the reply is finite.
  for (const char* kind : {R"("white_noise","duration_ms":100)", R"("sine_tone","freq_hz":440,"duration_ms":100)",
                           R"("log_chirp","from_hz":50,"to_hz":5000,"duration_ms":100)"}) {
    // Each kind fragment begins with its quoted name and carries its own parameters; the level is
    // appended by the callers, whose "}}" closes both the stimulus and the outer object.
    const std::string stimulus = std::string(R"({"stimulus":{"kind":)") + kind + R"(,"level_db":)";
    EXPECT_EQ(error_of(run(tool, stimulus + "1000}}")),
              "render failed: bad stimulus: level_db 1000 is above the highest test level, 60 dBFS")
        << kind;
    const Json loud = parse(text_of(run(tool, stimulus + "60}}")));
    // JSON has no form for infinity or NaN, so an overflow in any of these figures would show up
    // as something other than a number.
    for (const char* key : {"peak", "rms", "crest_factor_db", "spectral_centroid_hz", "spectral_rolloff_85_hz"})
      EXPECT_TRUE(loud["scalars"][key].is_number()) << kind << " " << key << ": " << loud["scalars"].dump();
    // 60 dB is a factor of 1000, so a peak above 1.0 shows that the loud render is not clipped to
    // full scale.
    EXPECT_GT(loud["scalars"]["peak"].get<double>(), 1.0) << kind;
    // There is no matching lower limit: -1000 dB is a factor of 1e-50, too small for a float, and
    // the render must still return a reply.
    EXPECT_TRUE(run(tool, stimulus + "-1000}}").is_text()) << kind;  // silence
  }
  // At 500 Hz a 1 ms signal has no samples.
  const RenderTestSignal slow(wiring_with(lowpass_effect(), 500.0f), new_spec_store());
  // 1 ms at 500 Hz is half a sample, so the length comes out as zero and is refused before
  // anything is rendered.
  EXPECT_EQ(error_of(run(slow, R"({"stimulus":{"kind":"white_noise","duration_ms":1}})")),
            "render failed: bad stimulus: zero-length stimulus");
  spec::TovixSpec broken = lowpass_effect();
  // Relies on effect_with placing the DSP graph at index 1. Removing the graph's output leaves a
  // spec that can be built here but not compiled.
  broken.graph.nodes[1].dsp->output.reset();
  const RenderTestSignal failing(wiring_with(broken), new_spec_store());
  EXPECT_EQ(error_of(run(failing, R"({"stimulus":{"kind":"impulse"}})")).find("render failed: compile failed: "), 0u);
}

// ---- render_test_notes ----

TEST(RenderTestNotes, NotesThroughAnInstrument) {
  // The live spec is an instrument and the stored one an effect, so the tap label also shows which
  // of them was rendered.
  const RenderTestNotes tool(wiring_with(empty_synth_spec_template()), store_with(lowpass_effect()));
  const std::string text = text_of(run(tool, R"({"stimulus":{"kind":"single_note","pitch":57,"duration_ms":200,)"
                                             R"("release_ms":100}})"));
  // For notes, idle_peak stands between scalars and spectrum, which is why the list is written out
  // instead of extending SUMMARY_KEYS.
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{"sample_rate", "num_samples", "channels", "duration_ms", "tap",
                                                     "scalars", "idle_peak", "spectrum"}));
  const Json reply = parse(text);
  EXPECT_EQ(reply["tap"], "render:synth:live");
  EXPECT_GT(reply["scalars"]["peak"].get<double>(), 0.01);
  // The instrument must be close to silent when no note is held; together with the peak check
  // above, this shows that the sound comes from the note.
  EXPECT_LT(reply["idle_peak"].get<double>(), 1e-3);
  // A clip preset wins over an explicit stimulus, even one that would play.
  EXPECT_EQ(error_of(run(tool, R"({"clip_preset":"arp","stimulus":{"kind":"idle"}})")).find("unknown clip_preset"),
            0u);
}

TEST(RenderTestNotes, StimulusBeforeSpecAndTheFailures) {
  // Several calls below contain two mistakes at once, so the error returned shows which check runs
  // first.
  const RenderTestNotes tool(wiring_with(empty_synth_spec_template()), store_with(lowpass_effect()));
  // Both the stimulus and the spec_id are wrong here, and the missing stimulus is the one
  // reported.
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_09"})")),
            "render_test_notes requires a `stimulus` or a `clip_preset`");
  // Clip names are case-sensitive, and an unknown name is reported before the unknown spec_id.
  EXPECT_EQ(error_of(run(tool, R"({"clip_preset":"Melody","spec_id":"spec_09"})")),
            "unknown clip_preset \"Melody\"; known clips: [\"bass_riff\", \"chord_progression\", \"arp_up\", "
            "\"melody\"]");
  // With a valid clip the call gets as far as the spec lookup, and the unknown id is now the
  // error.
  EXPECT_EQ(error_of(run(tool, R"({"clip_preset":"melody","spec_id":"spec_09"})")),
            "no such spec_id \"spec_09\": unknown spec_id \"spec_09\"");
  // spec_01 exists but is the lowpass effect, so the lookup succeeds and the renderer refuses it.
  EXPECT_EQ(error_of(run(tool, R"({"clip_preset":"melody","spec_id":"spec_01"})")),
            "render failed: bad stimulus: synth render called against an effect spec (spec.synth = None)");
  // octave may be left out, where it counts as 0, but an explicit null is refused.
  EXPECT_EQ(error_of(run(tool, R"({"clip_preset":"melody","octave":null})")),
            "render_test_notes: invalid input — invalid type: null, expected i32");
  EXPECT_EQ(error_of(run(tool, R"({"stimulus":{"kind":"impulse"}})")).find("render_test_notes: invalid input — "),
            0u);
}

TEST(ResolveMidiStimulus, ClipsAndOctaveShifts) {
  // 20 octaves are 240 semitones, which takes any pitch past the top of the MIDI range, so every
  // note must stop at 127 instead of wrapping.
  const auto up = resolve_midi_stimulus(std::nullopt, std::string("melody"), 20, "t");
  ASSERT_TRUE(up);
  for (const ap::ClipNote& n : std::get<ap::midi::Clip>(up->data).notes) EXPECT_EQ(n.pitch, 127);
  const ap::MidiStimulus idle{ap::midi::Idle{}};
  // Both a stimulus and a clip are given, and the clip is returned.
  EXPECT_EQ(resolve_midi_stimulus(idle, std::string("arp_up"), 0, "t").value(), ap::clips::arp_up());
  // The same shift downwards must stop every note at 0.
  const auto down = resolve_midi_stimulus(std::nullopt, std::string("melody"), -20, "t");
  for (const ap::ClipNote& n : std::get<ap::midi::Clip>(down->data).notes) EXPECT_EQ(n.pitch, 0);
  EXPECT_EQ(resolve_midi_stimulus(std::nullopt, std::string("melody"), 0, "t").value(), *ap::clips::by_name("melody"));
  const ap::MidiStimulus note{ap::midi::SingleNote{60, 100, 100, 100}};
  // One octave down is 12 semitones, 60 to 48, so the shift applies to an explicit note as well as
  // to clips. The other three values must come through unchanged.
  EXPECT_EQ(resolve_midi_stimulus(note, std::nullopt, -1, "t").value(),
            (ap::MidiStimulus{ap::midi::SingleNote{48, 100, 100, 100}}));
}

TEST(AuditionSchemas, AsPublished) {
  // An empty wiring is enough here, because describing a tool does not capture audio.
  const Json read = ReadAudioOutput(AudioProbeWiring{}).description().input_schema;
  EXPECT_FALSE(read.contains("description"));
  // The range 10 to 5000 is advice to the caller: the window test above passes 0 and 4294967295
  // and gets replies. The same holds for bins just below, advertised as 8 to 256 but accepted up
  // to 65536.
  EXPECT_EQ(read["properties"]["window_ms"],
            parse(R"({"default":null,"format":"uint32","maximum":5000,"minimum":10,"type":["integer","null"]})"));
  EXPECT_EQ(read["properties"]["bins"],
            parse(R"({"default":null,"format":"uint","maximum":256,"minimum":8,"type":["integer","null"]})"));
  const Json& format = read["properties"]["format"];
  EXPECT_EQ(format["description"], "How the captured audio comes back (default `summary`). See `AudioFormat`.");
  // The default is named in the description and not as a schema default.
  EXPECT_FALSE(format.contains("default"));
  ASSERT_EQ(format["oneOf"].size(), 5u);
  EXPECT_EQ(format["oneOf"][0],
            parse(R"({"description":"Summary only — no image or audio payload (the lightweight default).",)"
                  R"("enum":["summary"],"type":"string"})"));
  const Json notes = RenderTestNotes(AudioProbeWiring{}, new_spec_store()).description().input_schema;
  // No field is marked as required, since either stimulus or clip_preset will do. That at least
  // one is given is checked when the tool runs.
  EXPECT_FALSE(notes.contains("required"));
  EXPECT_EQ(notes["properties"]["octave"]["default"], 0);
  // The second alternative is null, so a caller using a clip may send the stimulus as null.
  EXPECT_EQ(notes["properties"]["stimulus"]["anyOf"][1], parse(R"({"type":"null"})"));
  const Json signal = RenderTestSignal(AudioProbeWiring{}, new_spec_store()).description().input_schema;
  // The signal tool has no clips to fall back on, so its stimulus is mandatory in the schema,
  // matching the missing-field error tested above.
  EXPECT_EQ(signal["required"], parse(R"(["stimulus"])"));
  EXPECT_EQ(signal["properties"]["stimulus"]["description"], "The audio stimulus to render through the effect.");
}

}  // namespace
}  // namespace tovix::frontier_builder
