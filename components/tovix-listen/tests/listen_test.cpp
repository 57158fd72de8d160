/*
 * Checks the listen tool from its JSON arguments to the point where a request would leave the
 * machine. Arguments pass through read_input, which settles their shape, then into_request, which
 * loads, converts and labels the clips, and last listen, which checks the configuration and the
 * request. Most failures are compared by their full text, as callers see it. The clip tests work
 * in temporary folders named after the process, so runs side by side don't disturb each other.
 */
#include "tovix/listen/listen.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../testing/encode_audio.hpp"
#include "test_support.hpp"
#include "tovix/json/json.hpp"
#include "tovix/listen/hosted.hpp"

namespace tovix::listen {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

std::string b64(const std::vector<std::uint8_t>& bytes) { return json::base64_encode(bytes); }

// A hundred equal samples, 44 + 200 = 244 bytes in all.
std::vector<std::uint8_t> small_wav() { return testing::pcm16_wav(std::vector<std::int16_t>(100, 7), 8000, 1); }

// Joins the two steps the way the tool needs them. read_input reports plain text, which is wrapped
// in a ListenError so that a test sees one error type whichever step failed.
ListenResult<ListenRequest> request_from(const Json& arguments) {
  auto input = read_input(arguments);
  if (!input) return std::unexpected(ListenError::message(input.error()));
  return into_request(std::move(*input));
}

TEST(ListenInput, ReaderRulesAndMessages) {
  struct Case {
    const char* name;
    Json arguments;
    std::string error;  // empty: reads
  };
  // In the array form the elements stand for query, clips and model in that order. The model may
  // be left off, so two elements read and one is too few, although the message speaks of 3.
  const Case cases[] = {
      {"unknown keys ignored", Json{{"query", "q"}, {"clips", Json::array({Json{{"x", 1}}})}, {"extra", true}}, ""},
      {"null optional", Json{{"query", "q"}, {"clips", Json::array()}, {"model", nullptr}}, ""},
      {"missing query", Json{{"clips", Json::array()}}, "missing field `query`"},
      {"missing clips", Json{{"query", "q"}}, "missing field `clips`"},
      {"both names of the audio field",
       Json{{"query", "q"}, {"clips", Json::array({Json{{"wav_b64", "AA=="}, {"audio_b64", "AA=="}}})}},
       "duplicate field `audio_b64`"},
      {"wrong type", Json{{"query", 5}, {"clips", Json::array()}}, "invalid type: integer `5`, expected a string"},
      {"not an object", Json("text"), "invalid type: string \"text\", expected struct ListenInput"},
      {"array form", Json::array({"q", Json::array()}), ""},
      {"array form too short", Json::array({"q"}), "invalid length 1, expected struct ListenInput with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = read_input(c.arguments);
    if (c.error.empty()) {
      EXPECT_TRUE(input) << input.error();
    } else {
      ASSERT_FALSE(input);
      EXPECT_EQ(input.error(), c.error);
    }
  }
  // Both names fill the same field, which is why giving the two together counts as a duplicate
  // above.
  auto legacy = read_input(Json{{"query", "q"}, {"clips", Json::array({Json{{"wav_b64", "AA=="}}})}});
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->clips[0].audio_b64, "AA==");
}

TEST(ListenInput, SchemaIsDraft07WithClipInputDefinition) {
  const Json schema = input_schema();
  EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(schema["title"], "ListenInput");
  EXPECT_EQ(schema["required"], Json::array({"clips", "query"}));
  EXPECT_EQ(schema["properties"]["clips"]["items"]["$ref"], "#/definitions/ClipInput");
  EXPECT_EQ(schema["properties"]["model"]["type"], Json::array({"string", "null"}));
  EXPECT_TRUE(schema["properties"]["model"]["default"].is_null());
  const Json& clip = schema["definitions"]["ClipInput"];
  EXPECT_EQ(clip["type"], "object");
  // The schema doesn't state that a clip needs exactly one source; into_request enforces that.
  EXPECT_FALSE(clip.contains("required"));
  EXPECT_EQ(clip["properties"]["label"]["description"], "Display label (e.g. \"reference\"). Defaults to \"Audio N\" when omitted.");
  // In keeping with the reader, which ignores keys it doesn't know.
  EXPECT_FALSE(schema.contains("additionalProperties"));
}

TEST(ListenRequest, LabelsModelAndClipSources) {
  const fs::path dir = fs::temp_directory_path() / ("tovix-listen-req-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path flac = dir / "tone.flac";
  {
    // 1600 frames at 16000 Hz, a tenth of a second in mono.
    const auto bytes = testing::encode_audio("flac", AV_CODEC_ID_FLAC, 16000, 1, 1600, testing::sine(300, 16000));
    std::ofstream(flac, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto request = request_from(Json{{"query", "  how?  "},
                                   {"model", "  big  "},
                                   {"clips", Json::array({Json{{"label", " a "}, {"audio_b64", b64(small_wav())}},
                                                          Json{{"label", "   "}, {"path", flac.string()}},
                                                          Json{{"wav_b64", b64(small_wav())}}})}});
  ASSERT_TRUE(request) << request.error().display();
  // The query keeps its spaces, while the model and the labels are trimmed.
  EXPECT_EQ(request->query, "  how?  ");
  EXPECT_EQ(request->model, "big");
  ASSERT_EQ(request->clips.size(), 3u);
  EXPECT_EQ(request->clips[0].label, "a");
  EXPECT_EQ(request->clips[0].wav, small_wav());
  // A blank label counts as none. The default uses the clip's place in the list counted from one,
  // so the second clip is "Audio 2" even though the first has a label of its own.
  EXPECT_EQ(request->clips[1].label, "Audio 2");
  // The FLAC file arrives as a WAV: a 44-byte header and 1600 samples of two bytes, 3244 bytes in
  // all.
  EXPECT_EQ(request->clips[1].wav.size(), 44u + 1600 * 2);
  EXPECT_EQ(request->clips[2].label, "Audio 3");

  auto blank_model = request_from(Json{{"query", "q"}, {"model", " "}, {"clips", Json::array()}});
  ASSERT_TRUE(blank_model);
  EXPECT_FALSE(blank_model->model);
  fs::remove_all(dir);
}

TEST(ListenRequest, ClipFailures) {
  const fs::path dir = fs::temp_directory_path() / ("tovix-listen-fail-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo.wav";
  // Opening a FIFO for reading waits for a writer, and none ever comes here. If the file type
  // weren't checked first, the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir / "big.wav";
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking to the cap and writing one byte gives a file of cap + 1 bytes without writing the
    // rest, which most file systems store as a hole.
    out.seekp(static_cast<std::streamoff>(MAX_SOURCE_BYTES));
    out.put('x');
  }
  // Resizing leaves the header's size fields as they were, so the cap is tested against the clip's
  // real length and not the length it claims.
  auto wav_of = [](std::size_t size) {
    std::vector<std::uint8_t> w = small_wav();
    w.resize(size);
    return w;
  };
  struct Case {
    const char* name;
    Json clip;
    std::string error;
  };
  // The NUL path is built with an explicit length, since a plain C string would end at the NUL.
  // Cut short there, it would name the existing folder and give the folder's error instead. In the
  // base64 case, 36 is the character code of the dollar sign, found at offset 2.
  const Case cases[] = {
      {"neither source", Json::object(),
       "clip \"Audio 1\" needs exactly one of `path` or `audio_b64`"},
      {"both sources", Json{{"path", "x"}, {"audio_b64", "AA=="}},
       "clip \"Audio 1\" needs exactly one of `path` or `audio_b64`"},
      {"missing file", Json{{"label", "r"}, {"path", (dir / "none.wav").string()}},
       "read clip \"r\" path " + (dir / "none.wav").string() +
           ": No such file or directory (os error 2)"},
      {"a FIFO is never opened for reading", Json{{"path", fifo.string()}},
       "read clip \"Audio 1\" path " + fifo.string() + ": not a regular file"},
      {"a path with a NUL byte names no file (not the one before the NUL)",
       Json{{"path", dir.string() + std::string("\0/x", 3)}},
       "read clip \"Audio 1\" path " + dir.string() + std::string("\0/x", 3) +
           ": file name contained an unexpected NUL byte"},
      {"a folder", Json{{"path", dir.string()}},
       "read clip \"Audio 1\" path " + dir.string() + ": Is a directory (os error 21)"},
      {"a file over the size cap is refused before reading", Json{{"path", big.string()}},
       "read clip \"Audio 1\" path " + big.string() + ": file is " +
           std::to_string(MAX_SOURCE_BYTES + 1) + " bytes; max is " +
           std::to_string(MAX_SOURCE_BYTES)},
      {"bad base64", Json{{"audio_b64", "AB$="}},
       "clip \"Audio 1\" audio_b64: Invalid symbol 36, offset 2."},
      {"too much base64", Json{{"audio_b64", std::string(MAX_SOURCE_B64_CHARS + 4, 'A')}},
       "clip \"Audio 1\" audio_b64 is " + std::to_string(MAX_SOURCE_B64_CHARS + 4) +
           " characters; max is " + std::to_string(MAX_SOURCE_B64_CHARS)},
      {"empty base64 is no audio", Json{{"audio_b64", ""}}, ""},
      {"a WAV one byte over the cap", Json{{"audio_b64", b64(wav_of(MAX_CLIP_BYTES + 1))}},
       "clip \"Audio 1\" is 2304001 bytes; max is 2304000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request_from(Json{{"query", "q"}, {"clips", Json::array({c.clip})}});
    ASSERT_FALSE(r);
    // The reason in the brackets comes from the decoder, so just the part before it is compared.
    if (c.error.empty()) {
      EXPECT_TRUE(r.error().display().starts_with("clip \"Audio 1\": unrecognized/undecodable audio format ("))
          << r.error().display();
    } else {
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  // The other side of the limit: a WAV of exactly the cap is accepted.
  EXPECT_TRUE(request_from(Json{{"query", "q"}, {"clips", Json::array({Json{{"audio_b64", b64(wav_of(MAX_CLIP_BYTES))}}})}}));
  fs::remove_all(dir);
}

// Each request breaks a later rule as well or stops at the last check, so the message shows which
// check ran first: configuration, then query, then clips, then the WAV header.
TEST(Listen, ChecksRunInOrderBeforeAnyNetwork) {
  TempHome home;
  auto r = listen(ListenRequest{"q", {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "listen is not configured: set TOVIX_LISTEN_API_KEY, or configure api_key in ~/.tovix/listen.toml. The "
            "service URL defaults to https://listen.tovix.dev; override it with TOVIX_LISTEN_URL or url in the same "
            "file.");
  ScopedEnv key("TOVIX_LISTEN_API_KEY", "k");
  // The .invalid domain is reserved and never resolves, so a request that got past the checks
  // would fail with a different message.
  ScopedEnv url("TOVIX_LISTEN_URL", "http://unreachable.invalid");
  EXPECT_EQ(listen(ListenRequest{" \n ", {}, std::nullopt}).error().display(), "listen requires a non-empty `query`");
  EXPECT_EQ(listen(ListenRequest{"q", {}, std::nullopt}).error().display(), "listen requires at least one clip");
  // The request is built by hand and so skips into_request's conversion; listen has to look at the
  // bytes itself.
  EXPECT_EQ(listen(ListenRequest{"q", {ListenClip{"x", {1, 2, 3}}}, std::nullopt}).error().display(),
            "clip \"x\" is not a WAV (RIFF/WAVE)");
}

}  // namespace
}  // namespace tovix::listen
