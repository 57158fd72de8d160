// Fuzz loops over every reader of outside input in the listen client: audio clips of each format,
// the tool's arguments, listen.toml and drop files, and the hosted service's HTTP replies. Seeds
// are mutated byte by byte; each loop checks the reader's promises, not only that it returns. Kept
// short for CI; TOVIX_FUZZ_ROUNDS=N runs every loop N times as long.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "../testing/encode_audio.hpp"
#include "../testing/mutate.hpp"
#include "test_support.hpp"
#include "tovix/json/json.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/drop_files.hpp"
#include "tovix/listen/hosted.hpp"
#include "tovix/listen/listen.hpp"
#include "tovix/listen/toml_doc.hpp"
#include "tovix/listen/transcode.hpp"

namespace tovix::listen {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::fuzz_rounds;
using testing::Mutator;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// Reads four bytes as a little-endian number, the byte order of RIFF size fields: 44 AC 00 00
// gives 0xAC44, or 44100. Each byte is widened to unsigned before its shift, so a high top byte
// can't move into a sign bit. There is no bounds check; the caller must know that at + 3 is inside
// the vector.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Encodes a short tone in each container and codec pair, mutates the bytes and hands them to
// to_wav. The outcome must be an error that names the clip, or a WAV whose header agrees with its
// own length.
TEST(Fuzz, ClipsOfEveryFormat) {
  struct Seed {
    const char* muxer;
    AVCodecID codec;
    int rate;
    int channels;
  };
  const Seed seeds[] = {
      {"flac", AV_CODEC_ID_FLAC, 8000, 2},          {"aiff", AV_CODEC_ID_PCM_S16BE, 8000, 1},
      {"caf", AV_CODEC_ID_PCM_S24LE, 8000, 3},      {"caf", AV_CODEC_ID_ADPCM_IMA_QT, 8000, 1},
      {"matroska", AV_CODEC_ID_PCM_F32LE, 8000, 2}, {"webm", AV_CODEC_ID_OPUS, 48000, 1},
      {"mp3", AV_CODEC_ID_MP3, 22050, 1},           {"mp2", AV_CODEC_ID_MP2, 32000, 2},
      {"ogg", AV_CODEC_ID_VORBIS, 44100, 2},        {"ipod", AV_CODEC_ID_AAC, 22050, 1},
      {"ipod", AV_CODEC_ID_ALAC, 8000, 2},
  };
  // Broken input makes the FFmpeg libraries log heavily, which would bury the test output.
  av_log_set_level(AV_LOG_QUIET);
  std::vector<std::vector<std::uint8_t>> inputs;
  // A tenth of a second per clip, for example 800 frames at 8000 Hz. Encoding happens once,
  // outside the rounds, so the loops spend their time on decoding.
  for (const Seed& s : seeds)
    inputs.push_back(testing::encode_audio(s.muxer, s.codec, s.rate, s.channels, s.rate / 10,
                                           testing::sine(330, s.rate)));
  Mutator m(testing::fuzz_seed(1));
  const int rounds = fuzz_rounds(40);
  for (const auto& seed : inputs) {
    for (int round = 0; round < rounds; ++round) {
      const auto input = m.mutate_bytes(seed, 6);
      auto wav = transcode::to_wav("c", input);
      if (!wav) {
        EXPECT_TRUE(wav.error().display().starts_with("clip \"c\": ")) << wav.error().display();
        continue;
      }
      ASSERT_TRUE(transcode::is_riff_wave(*wav));
      // The header checks below hold for WAVs that to_wav wrote itself. An image passed through
      // unchanged may carry mutated sizes, so it is left out.
      if (*wav == input) continue;  // a mutation that made a RIFF/WAVE image passes through
      ASSERT_GE(wav->size(), 44u);
      // The fmt chunk's size stands at offset 16. With 16 bytes the samples start at 12 + 8 + 16 +
      // 8 = 44; the other accepted form has 40 bytes, so 12 + 8 + 40 + 8 = 68. Either way the data
      // size is the last field before the samples, at header - 4.
      const std::size_t header = u32_at(*wav, 16) == 16 ? 44 : 68;
      EXPECT_EQ(u32_at(*wav, header - 4) + header, wav->size());
      // The RIFF size leaves out the first eight bytes, the tag and the size field itself.
      EXPECT_EQ(u32_at(*wav, 4) + 8, wav->size());
      // Samples are 16 bits wide, so half the data bytes is the sample count over all channels
      // together.
      EXPECT_LE(u32_at(*wav, header - 4) / 2, transcode::MAX_DECODED_SAMPLES);
      EXPECT_GT(u32_at(*wav, 24), 0u);  // sample rate
    }
  }
  // Bytes with no container at all.
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::uint8_t> noise(m.below(4096));
    for (auto& b : noise) b = static_cast<std::uint8_t>(m.next());
    (void)transcode::to_wav("c", noise);
  }
}

// Takes arguments along the tool's whole path: read_input checks the shape, into_request loads and
// converts the clips, listen does its own checks. A value may drop out at either of the first two
// steps with a non-empty message; one that gets through must stop at the missing configuration.
TEST(Fuzz, ListenToolArguments) {
  TempHome home;  // no key: listen stops before the network
  const std::string wav = json::base64_encode(testing::pcm16_wav({1, 2, 3, 4}, 8000, 1));
  const std::string seeds[] = {
      R"({"query":"q","clips":[{"audio_b64":")" + wav + R"(","label":" a "},{"wav_b64":")" + wav +
          R"("}],"model":" m "})",
      R"(["q",[["l",null,")" + wav + R"("],{"path":"/nonexistent"}],null])",
      R"({"query":" ","clips":[],"extra":{"deep":[[[[1]]]]}})",
  };
  Mutator m(testing::fuzz_seed(2),
            {"\"", "{", "}", "[", "]", ",", ":", "null", "\"path\"", "\"audio_b64\"", "\"wav_b64\"",
             "\\u0000", "\"label\"", "\"clips\"", "\"query\"", "\"model\"", "UklGRgAAAABXQVZF",
             "==", "\\ud800"});
  // Random values built from the tool's own keys, besides mutated text.
  const char* keys[] = {"query", "clips", "model", "label", "path", "audio_b64", "wav_b64", "x"};
  // Builds a JSON value by calling itself for array elements and object members, which is why it
  // is a named std::function and not a plain lambda.
  const std::function<Json(int)> random_value = [&](int depth) -> Json {
    // The last two cases are the containers. Beyond depth 3 the draw is limited to the five scalar
    // cases, so recursion ends: a value begun at depth 1 has containers at depths 1 to 3 and
    // nothing but scalars at depth 4.
    switch (m.below(depth > 3 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return m.one_in(2);
      case 2:
        // The cast comes before the subtraction so that the result can go below zero: a remainder
        // of 0 gives -3, and 6 gives 3.
        return static_cast<std::int64_t>(m.next() % 7) - 3;
      case 3:
        // Either a real clip, or a short text with up to two leading spaces to exercise trimming.
        return m.one_in(3) ? wav : std::string(m.below(3), ' ') + "a";
      case 4:
        return m.one_in(2) ? std::string("/nonexistent") : std::string();
      case 5: {
        Json a = Json::array();
        for (std::size_t i = m.below(4); i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A key drawn twice overwrites its earlier value, so the object may end up with fewer
        // members than the loop has turns.
        for (std::size_t i = m.below(5); i > 0; --i)
          o[keys[m.below(std::size(keys))]] = random_value(depth + 1);
        return o;
      }
    }
  };
  int requests = 0;
  for (int round = 0; round < fuzz_rounds(1500); ++round) {
    std::optional<Json> value;
    // Built values always have a query and a clips array, so they get past the outer shape more
    // often than mutated text does. The text branch covers what the builder can't produce, such as
    // the array form and odd escapes.
    if (m.one_in(2)) {
      Json clips = Json::array();
      for (std::size_t i = m.below(4); i > 0; --i) clips.push_back(random_value(1));
      value = Json{{"query", random_value(1)}, {"clips", std::move(clips)}};
      if (m.one_in(3)) (*value)["model"] = random_value(1);
    } else if (auto parsed = json::parse_value(m.mutate(seeds[m.below(std::size(seeds))]))) {
      value = std::move(*parsed);
    } else {
      // Text that isn't JSON has nothing to offer the argument reader, so the round ends here.
      continue;
    }
    auto input = read_input(*value);
    if (!input) {
      EXPECT_FALSE(input.error().empty());
      continue;
    }
    auto request = into_request(std::move(*input));
    if (!request) {
      EXPECT_FALSE(request.error().display().empty());
      continue;
    }
    ++requests;
    // What into_request promises to the code after it: audio already converted to WAV and within
    // the size cap, and a label that is never empty, even when the input's label was blank or
    // absent.
    for (const ListenClip& clip : request->clips) {
      EXPECT_TRUE(transcode::is_riff_wave(clip.wav));
      EXPECT_LE(clip.wav.size(), MAX_CLIP_BYTES);
      EXPECT_FALSE(clip.label.empty());
    }
    // The configuration is checked before the query and the clips, so this same error is due even
    // for a request with a blank query or no clips at all.
    auto answer = listen(std::move(*request));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().display().starts_with("listen is not configured: "))
        << answer.error().display();
  }
  // Guards the test itself: if no input ever became a request, the checks above would pass without
  // having run.
  EXPECT_GT(requests, 0);
}

// Puts mutated text into listen.toml and the separate key file, then runs the readers, one install
// and one clear over them. Each edit must either take full effect or leave listen.toml byte for
// byte as it was.
TEST(Fuzz, ListenTomlAndDropFiles) {
  TempHome home;
  const fs::path primary = home.tovix() / "listen.toml";
  const std::string seeds[] = {
      "# mine\nurl = \"https://h\" # c\napi_key = 'k'\nmodel = 1\n\n[extra]\nurl = \"x\"\n",
      "api_key.x = 1\n[url]\na = [1, {b = 2}]\n",
      "url = \"\"\"\nmulti\"\"\"\r\n[[t]]\nk = 1979-05-27\n",
  };
  Mutator m(testing::fuzz_seed(3), {"[", "]", "\"", "'", "=", ".", "\n", "#", "{", "}", ",", "url",
                                    "api_key", "\\u00e9", "é", "\r\n"});
  int installs = 0;
  for (int round = 0; round < fuzz_rounds(50); ++round) {
    const std::string text = m.mutate(seeds[m.below(std::size(seeds))]);
    write_file(primary, text);
    write_file(home.tovix() / "listen_api_key", m.mutate("# key\n\n  legacy  \n"));
    ::testing::internal::CaptureStderr();
    (void)resolve_hosted_config();
    (void)first_config_line(text);
    // Taken before the install, because it decides below whether a failed install was justified.
    const bool parses = static_cast<bool>(TomlDocument::parse(text));
    // The spaces around the value must be gone when it is read back.
    auto installed = install_config_value(ListenSetting::Url, " https://new ");
    // Read before the clear, which edits the same file. This copy serves both as the install's
    // result and as the text a failed clear must leave behind.
    const std::string after_install = read_file(primary);
    auto cleared = clear_config_value(ListenSetting::ApiKey);
    (void)::testing::internal::GetCapturedStderr();

    // An install either rewrites the file with the value in place, or leaves it as it was.
    if (installed) {
      ++installs;
      auto doc = TomlDocument::parse(after_install);
      ASSERT_TRUE(doc) << text;
      EXPECT_EQ(doc->top_level_string("url"), "https://new") << text;
      // The file can hold the api key, so a rewrite must leave it readable and writable by its
      // owner alone.
      EXPECT_EQ(testing::mode_of(primary), 0600u);
    } else {
      EXPECT_EQ(after_install, text);
      // An install may fail only on text that doesn't parse or isn't UTF-8. Valid TOML in which
      // url is a table, as in the second seed, has to accept the new value too.
      EXPECT_FALSE(parses && json::is_valid_utf8(text)) << installed.error().text << "\n" << text;
    }
    if (cleared) {
      auto doc = TomlDocument::parse(read_file(primary));
      ASSERT_TRUE(doc);
      EXPECT_FALSE(doc->top_level_string("api_key"));
      // Clearing covers both places a key can live. A key file left behind would still hold the
      // value the user asked to remove.
      EXPECT_FALSE(fs::exists(home.tovix() / "listen_api_key"));
    } else {
      EXPECT_EQ(read_file(primary), after_install);
    }
  }
  EXPECT_GT(installs, 0);
  // Drop files: whatever their bytes, an install copies their first line or is skipped.
  const fs::path downloads = home.path / "Downloads";
  for (int round = 0; round < fuzz_rounds(20); ++round) {
    // Starts each round without a config, so a url found afterwards came from this round's drop
    // file and not from an earlier one.
    fs::remove(primary);
    write_file(downloads / "listen_url.txt", m.mutate("# url\n\n  https://drop  \r\nsecond\n"));
    for (const CandidateOutcome& o : install_from_search_dirs({downloads}, DryRun::No)) {
      if (std::holds_alternative<Installed>(o.outcome)) {
        auto doc = TomlDocument::parse(read_file(primary));
        ASSERT_TRUE(doc);
        // The expected value is computed from the mutated file itself, since a mutation may have
        // changed, moved or removed the seed's url line.
        EXPECT_EQ(doc->top_level_string("url"),
                  first_config_line(read_file(downloads / "listen_url.txt")));
      }
    }
  }
}

// Runs three edits in a row on one document: set a key in a nested table, remove that table, set a
// top-level key. The seeds spell the same table in different ways: dotted keys, an inline table,
// and headers with a nested array of tables.
TEST(Fuzz, TomlEditsKeepTheirPromises) {
  const std::string seeds[] = {
      "[mcp_servers]\ntovix.command = \"x\" # c\nother.command = \"o\"\n[mcp_servers.tovix.env]\nA "
      "= \"1\"\n",
      "mcp_servers.tovix.command = \"x\"\nmodel = \"m\"\n[profiles.a]\nk = 1\n",
      "mcp_servers = { other = { command = \"o\" }, tovix = { command = \"x\", args = [\"a\"] } "
      "}\n",
      "# top\nmodel = 'm'\n\n[mcp_servers.tovix]\ncommand = \"x\"\n\n[[mcp_servers.tovix.list]]\nq "
      "= 1\n",
  };
  const std::string servers_tovix[] = {"mcp_servers", "tovix"};
  const std::string command[] = {"mcp_servers", "tovix", "default_tools_approval_mode"};
  Mutator m(testing::fuzz_seed(4), {"[", "]", "[[", "]]", "\"", "'", "=", ".", "\n", "#", "{", "}",
                                    ",", "tovix", "mcp_servers", "."});
  for (int round = 0; round < fuzz_rounds(1500); ++round) {
    const std::string text = m.mutate(seeds[m.below(std::size(seeds))]);
    auto doc = TomlDocument::parse(text);
    if (!doc) continue;
    const std::string before = doc->text();
    if (auto r = doc->set_string(servers_tovix, "default_tools_approval_mode", "approve"); r) {
      // Parses the edited text afresh, so the checks judge what would be written to disk and not
      // the state the document keeps in memory.
      auto again = TomlDocument::parse(doc->text());
      ASSERT_TRUE(again) << before;
      EXPECT_TRUE(again->is_table(servers_tovix)) << before << "\n---\n" << doc->text();
      EXPECT_TRUE(again->contains(command)) << before << "\n---\n" << doc->text();
    } else {
      // A refused edit must not leave half its work in the text.
      EXPECT_EQ(doc->text(), before);
    }
    // The starting point for the removal, whether or not the set before it went through.
    const std::string mid = doc->text();
    // Three outcomes: true means something was removed, false is a success with no removal and
    // isn't checked further, and an error must leave the text alone.
    if (auto r = doc->remove(servers_tovix); r && *r) {
      EXPECT_FALSE(doc->contains(servers_tovix)) << mid << "\n---\n" << doc->text();
    } else if (!r) {
      EXPECT_EQ(doc->text(), mid);
    }
    // An empty path means the top level. The key has to land before the first table header: a line
    // added at the end of a text that closes with [profiles.a] would belong to that table.
    if (auto r = doc->set_string({}, "url", "u"); r) {
      EXPECT_EQ(doc->top_level_string("url"), "u") << doc->text();
    }
  }
}

// A one-thread HTTP server on 127.0.0.1 that answers every request with the reply set last.
class RawHttp {
 public:
  // The port is left at 0 so that the kernel picks a free one, which getsockname then reads back.
  // If a call fails, port_ stays 0 and no thread starts; the test checks the port before it goes
  // on.
  RawHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag is set first, then shutdown wakes a blocked accept, and the loop
  // sees the flag and ends. The descriptor is closed after the join, so the thread never uses a
  // number that has been handed out again.
  ~RawHttp() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] int port() const { return port_; }
  // Must be called before the request it is meant for; the reply stays in force until the next
  // call.
  void answer(std::string reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  // Handles one connection at a time and one request on each, then closes it. The close also marks
  // the end of replies that state no length.
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // A client that sends less than it announced would otherwise hold the thread, and with it
      // the destructor's join, for good.
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[65536];
      // The headers, then as much body as they announce.
      std::size_t want = std::string::npos;
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        const std::size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // Worked out once, when the blank line first appears. If it starts at offset 96 and the
        // length is 50, want is 96 + 4 + 50 = 150. The 16 skips "Content-Length: ", and stoul
        // stops at the line end. Closing with request bytes unread could reset the connection and
        // lose the reply.
        if (want == std::string::npos) {
          const std::size_t cl = request.find("Content-Length: ");
          want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(request.substr(cl + 16)));
        }
        if (request.size() >= want) break;
      }
      std::string reply;
      {
        const std::lock_guard lock(mutex_);
        // Copied under the lock so that the slower send runs without it.
        reply = reply_;
      }
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor's thread and read by the server's, hence atomic.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string reply_;
  std::thread thread_;
};

// Sends real requests to a server whose replies are mutated. Replies may be accepted or refused,
// but an error text must have a known prefix, be valid UTF-8 and reveal neither the key nor the
// url's query.
TEST(Fuzz, HostedServiceReplies) {
  TempHome home;
  RawHttp server;
  ASSERT_GT(server.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The query is there so that the check for "q=1" in error texts has something to find.
  ScopedEnv url("TOVIX_LISTEN_URL", base + "/api/?q=1");
  ScopedEnv key("TOVIX_LISTEN_API_KEY", "sk-fuzz-secret");
  const auto http = [](std::string head, std::string body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The seeds cover plain, redirected, refused, chunked, interim and unsized replies. In the
  // chunked one, 1a is hexadecimal for the 26 bytes of the JSON object. The relative redirect
  // leads back to this server, which repeats its reply, so the client has to end the loop itself.
  const std::string seeds[] = {
      http("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
           R"({"answer":"a","model":"m","x":[1]})"),
      http("HTTP/1.1 200 OK\r\n", R"(["a","m"])"),
      http("HTTP/1.1 307 Temporary Redirect\r\nLocation: /v1/listen\r\n", ""),
      http("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:1/x\r\n", ""),
      http("HTTP/1.1 401 Unauthorized\r\n", R"({"error":"no"})"),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
      "chunked\r\n\r\n1a\r\n{\"answer\":\"a\",\"model\":\"m\"}\r\n0\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\n" +
          http("HTTP/1.1 200 OK\r\n", R"({"answer":"a","model":"m"})"),
      "HTTP/1.0 200 OK\r\n\r\n{\"answer\":\"\\u00e9\",\"model\":\"m\"}",
  };
  Mutator m(testing::fuzz_seed(5),
            {"\r\n", ": ", "Location: /v1/listen\r\n", "Location: https://127.0.0.1/\r\n",
             "Location: http://h\xff/\xfe\r\n", "\xff", "Content-Length: 99999\r\n",
             "Transfer-Encoding: chunked\r\n", "HTTP/1.1 3", "\"answer\"", "\"model\"", "null", "{",
             "["});
  const ListenClip clip{"c", testing::pcm16_wav({1, -1}, 8000, 1)};
  int answered = 0;
  for (int round = 0; round < fuzz_rounds(150); ++round) {
    server.answer(m.mutate(seeds[m.below(std::size(seeds))], 2));
    auto r = hosted::listen(ListenRequest{"q", {clip}, std::nullopt});
    if (r) {
      // The answer's text isn't compared, because a mutation may have changed it and still left a
      // valid reply.
      ++answered;
      continue;
    }
    const std::string text = r.error().display();
    EXPECT_TRUE(text.starts_with("hosted listen request failed: ") ||
                text.starts_with("hosted listen response JSON: "))
        << text;
    EXPECT_EQ(text.find("sk-fuzz-secret"), std::string::npos) << text;
    EXPECT_TRUE(json::is_valid_utf8(text)) << text;  // it goes into a JSON reply
    EXPECT_EQ(text.find("q=1"), std::string::npos) << text;
  }
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace tovix::listen
