// The reference library tools and compare_to_reference, over a home folder of the test's own.
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "audio_fixtures.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/frontier_builder/registry.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/frontier_builder/tools/reference.hpp"
#include "tovix/json/base64.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
namespace ap = audio_probe;

// Makes a sine of amplitude 0.4, well short of clipping. The sample count is seconds times rate
// with any fraction cut off, so 0.5 s at 16000 Hz gives 8000 samples.
std::vector<float> tone(double seconds, float rate, double hz = 220.0) {
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

std::filesystem::path write_wav(const std::filesystem::path& path, double seconds, float rate) {
  const std::vector<std::uint8_t> bytes = ap::encode_wav(tone(seconds, rate), rate);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed to a reader.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string b64_of(double seconds, float rate) { return json::base64_encode(ap::encode_wav(tone(seconds, rate), rate)); }

// Lists member names in the order they stand in the text, which a parsed Json value does not keep.
// Text that fails to parse gives an empty list, so the caller's comparison fails instead of the
// helper crashing.
std::vector<std::string> keys_of(const std::string& text) {
  auto node = json::parse_text(text);
  std::vector<std::string> keys;
  if (node) {
    for (const json::TextMember& m : node->members()) keys.emplace_back(m.key);
  }
  return keys;
}

// Gives each test a fresh home folder and four tools over one store, so what one tool saves the
// others can list, analyse or delete.
class References : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and the store below
  // looks up its folder under the home that this one sets up.
  TempHome home;
  ap::ReferenceStore store = ap::ReferenceStore::in_tovix_home();
  LoadReference load{store};
  AnalyzeReference analyze{store};
  ListReferences list{store};
  DeleteReference remove{store};

  // Reads the names back through list_references, so the checks that use it cover that tool's
  // order as well as the store's content.
  std::vector<std::string> library() const {
    const Json reply = parse(text_of(run(list, "{}")));
    std::vector<std::string> names;
    for (const Json& e : reply["references"]) names.push_back(e["name"]);
    return names;
  }
};

TEST_F(References, LoadingCutsToTwelveSecondsAndSaves) {
  // Twenty seconds at 48000 Hz are 960000 samples. The cut to twelve leaves 12 x 48000 = 576000,
  // the number expected in the reply and in the saved file.
  const auto path = write_wav(home.dir() / "long.wav", 20.0, 48000.0f);
  // Printing the path as JSON adds the quotes and escapes any character that would otherwise break
  // the request.
  const std::string text = text_of(run(load, R"({"path":)" + json::print(Json(path.string())) + "}"));
  // The order is checked on the raw text: the summary's own members come first, and the reference
  // name and the truncation note follow them.
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{"sample_rate", "num_samples", "channels", "duration_ms", "tap",
                                                     "scalars", "spectrum", "reference", "truncated"}));
  const Json reply = parse(text);
  EXPECT_EQ(reply["num_samples"], 576000);
  EXPECT_EQ(reply["duration_ms"], 12000);
  EXPECT_EQ(reply["tap"], "reference:current");
  EXPECT_EQ(reply["reference"], "current");
  EXPECT_EQ(reply["truncated"], "kept the first 12 s");
  // The whole twelve seconds are measured: 576000 samples take a transform of 2^20 points.
  EXPECT_FLOAT_EQ(reply["spectrum"]["bin_hz"][0].get<float>(), 1.5f * 48000.0f / 1048576.0f);
  auto saved = store.load("current");
  // There are two layers to check: the outer one says that the load itself worked, the inner one
  // that a reference of that name exists.
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->samples.size(), 576000u);

  // Exactly twelve seconds are kept whole; a second load under the same name replaces the first.
  const auto exact = write_wav(home.dir() / "exact.wav", 12.0, 44100.0f);
  const Json whole = parse(text_of(run(load, R"({"path":)" + json::print(Json(exact.string())) + "}")));
  EXPECT_FALSE(whole.contains("truncated"));
  EXPECT_EQ(whole["sample_rate"], 44100);
  // 12 x 44100 = 529200, so no sample is lost at the exact limit. The library below still holds a
  // single entry, since both loads used the default name.
  EXPECT_EQ((*store.load("current"))->samples.size(), 529200u);
  EXPECT_EQ(library(), std::vector<std::string>{"current"});
}

TEST_F(References, LoadingFromBase64WithANameAndStrayMembers) {
  // The format member has no effect on this tool: asking for wav adds no audio to the reply. The
  // name and the bin count do apply.
  const Json reply =
      parse(text_of(run(load, R"({"wav_b64":")" + b64_of(0.5, 16000.0f) + R"(","name":"kick","format":"wav",)"
                                  R"("bins":16})")));
  EXPECT_EQ(reply["reference"], "kick");
  EXPECT_EQ(reply["tap"], "reference:kick");
  EXPECT_EQ(reply["num_samples"], 8000);
  EXPECT_EQ(reply["spectrum"]["bin_hz"].size(), 16u);
  EXPECT_FALSE(reply.contains("_mcp_audio"));
  // The name is saved as its file-name-safe form, which the readers report.
  (void)text_of(run(load, R"({"wav_b64":")" + b64_of(0.1, 16000.0f) + R"(","name":"my/ref"})"));
  // Asking for my/ref finds the file saved as my_ref, so the lookup must apply the same name
  // conversion as the save.
  EXPECT_EQ(parse(text_of(run(analyze, R"({"name":"my/ref"})")))["tap"], "reference:my_ref");
}

TEST_F(References, LoadingRefusals) {
  const std::string exactly_one = "load_reference takes exactly one of `path` or `wav_b64`";
  // Giving neither source and giving both break the same rule and get the same message.
  EXPECT_EQ(error_of(run(load, "{}")), exactly_one);
  EXPECT_EQ(error_of(run(load, R"({"path":"/x.wav","wav_b64":"AAAA"})")), exactly_one);
  // The decoder does not skip white space. Symbol 32 is the space character, and offset 4 is its
  // zero-based place after the first four letters.
  EXPECT_EQ(error_of(run(load, R"({"wav_b64":"AAAA AAAA"})")), "wav_b64 decode: Invalid symbol 32, offset 4.");
  EXPECT_EQ(error_of(run(load, R"({"wav_b64":" AAAA"})")), "wav_b64 decode: Invalid symbol 32, offset 0.");
  // AAAA is valid Base64 for three zero bytes, so decoding succeeds and the refusal comes from the
  // WAV reader.
  EXPECT_EQ(error_of(run(load, R"({"wav_b64":"AAAA"})")), "decode wav: not a RIFF/WAVE file");
  const std::string missing = (home.dir() / "missing.wav").string();
  EXPECT_EQ(error_of(run(load, R"({"path":)" + json::print(Json(missing)) + "}")),
            "load " + json::debug_quoted(missing) + ": io: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(run(load, R"({"path":7})")),
            "load_reference: invalid input — invalid type: integer `7`, expected a string");
  // A bin count beyond the limit is refused before anything is saved.
  EXPECT_EQ(error_of(run(load, R"({"wav_b64":")" + b64_of(0.1, 16000.0f) + R"(","bins":100000})")),
            "bins: at most 65536 spectrum bins, not 100000");
  // Covers all the refusals so far: none of them may leave an entry behind. It has to stand before
  // the next load, which succeeds and saves.
  EXPECT_TRUE(library().empty());
  // Zero bins is a valid request, unlike too many: the spectrum is empty and the centroid comes
  // out as 0.0.
  const Json none = parse(text_of(run(load, R"({"wav_b64":")" + b64_of(0.1, 16000.0f) + R"(","bins":0})")));
  EXPECT_TRUE(none["spectrum"]["bin_hz"].empty());
  EXPECT_EQ(none["scalars"]["spectral_centroid_hz"], 0.0);
}

TEST_F(References, APathIsReadOnlyWhenItIsABoundedRegularFile) {
  // A FIFO with no writer would block a plain open; it is refused at once, as is a device.
  const std::filesystem::path fifo = home.dir() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(run(load, R"({"path":)" + json::print(Json(fifo.string())) + "}")),
            "load " + json::debug_quoted(fifo.string()) + ": not a regular file");
  // The time limit also catches a refusal that arrives with the right message but waits for a
  // writer first.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Reading this device would never reach an end, so the refusal has to rest on the file type and
  // not on the amount read.
  EXPECT_EQ(error_of(run(load, R"({"path":"/dev/zero"})")), "load \"/dev/zero\": not a regular file");
  EXPECT_EQ(error_of(run(load, R"({"path":)" + json::print(Json(home.dir().string())) + "}")).find("load "), 0u);
  // The size is checked before a byte is read (a sparse file: nothing is written to disk).
  const std::filesystem::path huge = home.dir() / "huge.wav";
  std::ofstream(huge).close();
  // One byte over the limit is the smallest size that must be refused. Resizing sets the length
  // without writing the content.
  std::filesystem::resize_file(huge, MAX_REFERENCE_WAV_BYTES + 1);
  EXPECT_EQ(error_of(run(load, R"({"path":)" + json::print(Json(huge.string())) + "}")),
            "load " + json::debug_quoted(huge.string()) + ": file is 67108865 bytes, over the 67108864-byte limit");
  // Base64 text is measured before it is decoded.
  LoadReferenceInput in;
  // Base64 comes in groups of four characters, so four more is the next possible length. The limit
  // of 89478488 is what 67108864 bytes encode to: 22369622 groups of three bytes, the last one
  // partly filled, times four.
  in.wav_b64 = std::string(MAX_REFERENCE_WAV_B64 + 4, 'A');
  // This calls load directly with a filled-in input, without going through JSON.
  EXPECT_EQ(load.load(in).error(), "wav_b64 decode: text of 89478492 characters is over the 89478488-character limit");
  EXPECT_TRUE(library().empty());
}

TEST_F(References, SavingFailures) {
  std::filesystem::create_directories(home.tovix());
  // An ordinary file occupies the place of the library folder, so the folder cannot be created and
  // the save must fail. The parent folder is made first, or this file could not be written.
  std::ofstream(home.tovix() / "references") << "a file where the library goes";
  // Only the start of the message is compared, since what follows is the reason for the failed
  // save.
  EXPECT_EQ(error_of(run(load, R"({"wav_b64":")" + b64_of(0.1, 8000.0f) + R"("})")).find("save reference \"current\": "),
            0u);
}

TEST_F(References, AnalyzeListAndDelete) {
  EXPECT_EQ(text_of(run(list, "null")), R"({"references":[]})");
  EXPECT_EQ(error_of(run(list, R"({"name":"x"})")),
            "list_references: invalid input — unknown field `name`, there are no fields");
  // Leaving out the name means current, which does not exist yet at this point.
  EXPECT_EQ(error_of(run(analyze, "{}")),
            "no reference named \"current\" — load one with load_reference (or drop a .wav into "
            "~/.tovix/references/); list_references shows the library");

  (void)text_of(run(load, R"({"wav_b64":")" + b64_of(0.25, 8000.0f) + R"(","name":"older"})"));
  // Moving the file's time back by an hour gives the two entries clearly different ages without a
  // wait. The age check below allows 3599 seconds to leave room for rounding.
  std::filesystem::last_write_time(store.path_of("older"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  (void)text_of(run(load, R"({"wav_b64":")" + b64_of(0.25, 8000.0f) + R"("})"));
  EXPECT_EQ(library(), (std::vector<std::string>{"current", "older"}));
  EXPECT_GE(parse(text_of(run(list, "{}")))["references"][1]["age_s"].get<int>(), 3599);

  const Json summary = parse(text_of(run(analyze, "{}")));
  EXPECT_EQ(summary["tap"], "reference:current");
  EXPECT_EQ(summary["num_samples"], 2000);
  // The stray member is ignored. The caption's time axis ends at 0.25s, the length of the loaded
  // tone.
  const Json image = parse(text_of(run(analyze, R"({"name":"older","format":"spectrogram","extra":1})")));
  EXPECT_EQ(image["_mcp_images"].size(), 1u);
  EXPECT_EQ(image["spectrogram"].get<std::string>().find("spectrogram axes — x: time 0.00–0.25s"), 0u);
  // The wav format answers with a path, and the file must already exist when the reply arrives.
  const Json wav = parse(text_of(run(analyze, R"({"format":"wav"})")));
  EXPECT_TRUE(std::filesystem::exists(wav["audio_path"].get<std::string>()));
  EXPECT_EQ(error_of(run(analyze, R"({"format":"mp3"})")).find("analyze_reference: invalid input — unknown variant"), 0u);

  // Deleting a name that is not there is a normal answer with deleted set to false, and a stray
  // member does not change that.
  EXPECT_EQ(text_of(run(remove, R"({"name":"ghost","stray":true})")), R"({"deleted":false,"name":"ghost"})");
  EXPECT_EQ(text_of(run(remove, R"({"name":"ghost"})")), R"({"deleted":false,"name":"ghost"})");
  EXPECT_EQ(text_of(run(remove, R"({"name":"older"})")), R"({"deleted":true,"name":"older"})");
  EXPECT_EQ(library(), std::vector<std::string>{"current"});
  // There is no default name here, unlike in load_reference and analyze_reference, so a call
  // without one cannot remove current by accident.
  EXPECT_EQ(error_of(run(remove, "{}")), "delete_reference: invalid input — missing field `name`");
}

// ---- compare_to_reference ----

class Compare : public References {
 protected:
  // Runs before each test of this fixture and loads a 0.4 s tone under the default name, so
  // comparisons that give no name have a reference to use.
  void SetUp() override {
    (void)text_of(run(load, R"({"wav_b64":")" + b64_of(0.4, 44100.0f) + R"("})"));
  }
  // Builds a tool with two possible candidates: the given live spec, used when a call has no
  // spec_id, and a synth template in the store, reached as spec_01.
  CompareToReference tool_for(spec::TovixSpec live) const {
    return CompareToReference(store, wiring_with(std::move(live)), store_with(empty_synth_spec_template()));
  }
};

TEST_F(Compare, AnEffectAgainstTheReference) {
  const CompareToReference tool = tool_for(lowpass_effect());
  const std::string chirp = R"("stimulus":{"kind":"sine_tone","freq_hz":220,"duration_ms":300})";
  // An effect takes its stimulus and ignores the synth options, so neither the unknown preset nor
  // the octave causes an error.
  const std::string text = text_of(run(tool, "{" + chirp + R"(,"clip_preset":"bogus","octave":3,"x":1})"));
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{"reference", "report", "reference_summary", "render_summary"}));
  const Json reply = parse(text);
  EXPECT_EQ(reply["reference"], "current");
  // Going through a parsed value sorts the names, so this checks just which members exist. The
  // next check uses the raw text to show that match_score is written first.
  EXPECT_EQ(keys_of(reply["report"].dump()),
            (std::vector<std::string>{"delta", "envelope_similarity", "match_score", "spectral_similarity"}));
  EXPECT_EQ(text.find(R"("report":{"match_score":)"), text.find(R"("report")"));
  EXPECT_EQ(reply["reference_summary"]["tap"], "reference");
  EXPECT_EQ(reply["reference_summary"]["sample_rate"], 44100);
  EXPECT_EQ(reply["render_summary"]["tap"], "render");
  // 300 ms at 48000 Hz are 14400 samples. The reference keeps its own rate of 44100 in its
  // summary, so the two sides need not share one.
  EXPECT_EQ(reply["render_summary"]["num_samples"], 14400);
  EXPECT_FALSE(reply["render_summary"].contains("idle_peak"));
  EXPECT_GT(reply["report"]["match_score"].get<double>(), 0.0);

  // Format names are case-sensitive here, and an unknown one falls back to the plain reply,
  // whereas analyze_reference refuses it.
  for (const char* format : {"Spectrogram", "flac", "summary"}) {
    const Json plain = parse(text_of(run(tool, "{" + chirp + R"(,"format":")" + format + "\"}")));
    EXPECT_FALSE(plain.contains("_mcp_images")) << format;
    EXPECT_FALSE(plain.contains("spectrograms")) << format;
  }
  const Json images = parse(text_of(run(tool, "{" + chirp + R"(,"format":"spectrogram"})")));
  ASSERT_EQ(images["_mcp_images"].size(), 2u);
  ASSERT_EQ(images["spectrograms"].size(), 2u);
  // The reference comes first and the render second. Their time axes end at 0.40s and 0.30s, so a
  // swap would show in the captions.
  EXPECT_EQ(images["spectrograms"][0].get<std::string>().find("REFERENCE current: spectrogram axes — x: time 0.00–0.40s"),
            0u);
  EXPECT_EQ(images["spectrograms"][1].get<std::string>().find("RENDER: spectrogram axes — x: time 0.00–0.30s"), 0u);
  EXPECT_NE(images["_mcp_images"][0], images["_mcp_images"][1]);
}

TEST_F(Compare, TheStimulusMustSuitTheSpec) {
  const CompareToReference effect = tool_for(lowpass_effect());
  // A preset alone is not enough for an effect, because clips are notes and an effect needs audio
  // to work on.
  EXPECT_EQ(error_of(run(effect, R"({"clip_preset":"melody"})")),
            "compare_to_reference requires a `stimulus` for an effect spec (the render_test_signal shapes)");
  EXPECT_EQ(error_of(run(effect, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":100}})")),
            "this spec is an EFFECT — compare with an audio stimulus (the render_test_signal shapes), not MIDI notes");
  const CompareToReference synth = tool_for(empty_synth_spec_template());
  // An audio stimulus is refused for a synth even when a preset is given as well, so the preset
  // does not hide the mismatch.
  EXPECT_EQ(error_of(run(synth, R"({"stimulus":{"kind":"impulse"},"clip_preset":"melody"})")),
            "this spec is a SYNTH — compare with a MIDI stimulus (the render_test_notes shapes) or a clip_preset, not "
            "an audio probe");
  EXPECT_EQ(error_of(run(synth, "{}")), "compare_to_reference requires a `stimulus` or a `clip_preset`");
  // The clip is used over a MIDI stimulus.
  EXPECT_EQ(error_of(run(synth, R"({"stimulus":{"kind":"idle"},"clip_preset":"Melody"})")).find("unknown clip_preset"),
            0u);
  // The octave may accompany a note stimulus without an error, and the bin count reaches the
  // render's summary. The peak check shows that the notes really made sound.
  const Json notes = parse(text_of(run(synth, R"({"stimulus":{"kind":"single_note","pitch":57,"duration_ms":200,)"
                                              R"("release_ms":100},"octave":-1,"bins":8})")));
  EXPECT_EQ(notes["render_summary"]["spectrum"]["bin_hz"].size(), 8u);
  EXPECT_GT(notes["render_summary"]["scalars"]["peak"].get<double>(), 0.01);
  // The stimulus is tried against each known shape in turn, so an unknown kind yields a general
  // message that does not name it.
  EXPECT_EQ(error_of(run(synth, R"({"stimulus":{"kind":"nope"}})")),
            "compare_to_reference: invalid input — data did not match any variant of untagged enum CompareStimulus");
}

TEST_F(Compare, FailuresInTheirOrder) {
  const CompareToReference synth = tool_for(empty_synth_spec_template());
  // The bin count is checked first, then the reference is looked up, then the spec and the stimulus.
  EXPECT_EQ(error_of(run(synth, R"({"name":"absent","bins":65537})")), "bins: at most 65536 spectrum bins, not 65537");
  // Both the name and the spec id are wrong here, and the message about the reference shows which
  // lookup comes first.
  EXPECT_EQ(error_of(run(synth, R"({"name":"absent","spec_id":"spec_77"})")).find("no reference named \"absent\""), 0u);
  EXPECT_EQ(error_of(run(synth, R"({"spec_id":"spec_77"})")), "no such spec_id \"spec_77\": unknown spec_id \"spec_77\"");
  spec::TovixSpec broken = lowpass_effect();
  // Index 1 is the node that holds the DSP graph. Without an output the graph cannot compile, so
  // the failure appears at the render stage, after the earlier checks have passed.
  broken.graph.nodes[1].dsp->output.reset();
  EXPECT_EQ(error_of(run(tool_for(broken), R"({"stimulus":{"kind":"impulse"}})")).find("render failed: compile failed: "),
            0u);
  // A candidate from the store, an instrument here.
  const Json stored_synth = parse(text_of(run(tool_for(lowpass_effect()), R"({"spec_id":"spec_01","clip_preset":"arp_up"})")));
  // The live spec is an effect, which would have demanded a stimulus. That the preset is accepted
  // shows that the spec_id selected the stored synth instead.
  EXPECT_EQ(stored_synth["render_summary"]["tap"], "render");
}

TEST(ReferenceTools, RegisteredOverTheHomeLibrary) {
  // The home must exist before the tools are registered, because registration is given no store
  // and the library is expected under this folder.
  const TempHome home;
  ToolRegistry registry;
  register_reference_tools(registry, wiring_with(empty_tovix_spec_template()), new_spec_store());
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"analyze_reference", "compare_to_reference",
                                                        "delete_reference", "list_references", "load_reference"}));
  (void)text_of(run(*registry.get("load_reference"), R"({"wav_b64":")" + b64_of(0.1, 8000.0f) + R"(","name":"n"})"));
  EXPECT_TRUE(std::filesystem::exists(home.tovix() / "references" / "n.wav"));
  const Json schema = registry.get("load_reference")->description().input_schema;
  // The schema must not forbid extra members, in keeping with the loads above that accept stray
  // ones.
  EXPECT_FALSE(schema.contains("additionalProperties"));
  EXPECT_EQ(schema["properties"]["bins"],
            parse(R"({"default":null,"description":"Spectrum bins for the returned summary.","format":"uint",)"
                  R"("minimum":0.0,"type":["integer","null"]})"));
  // Name is the one required member, matching the missing-field error that delete_reference gives
  // for an empty object.
  EXPECT_EQ(registry.get("delete_reference")->description().input_schema["required"], parse(R"(["name"])"));
}

}  // namespace
}  // namespace tovix::frontier_builder
