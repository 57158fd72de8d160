// import_sample: WAVs from Base64 text and from files into sample, granular and convolve nodes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "graph_fixtures.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/frontier_builder/file_read.hpp"
#include "tovix/frontier_builder/tools/import_sample.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with everything in it at the end of the
// scope, also when an assertion leaves the test early.
class TempDir {
 public:
  TempDir() {
    // The string can't be const, because mkdtemp replaces the trailing X characters in place to
    // form a unique name.
    std::string pattern = (fs::temp_directory_path() / "tovix_import_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A steady tone whose pitch is known in advance, so that the detected root can be compared with a
// number.
std::vector<float> sine(double hz, double rate, std::size_t n, float level = 0.5f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = level * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  return out;
}

std::vector<float> noise(std::size_t n) {
  std::vector<float> out(n);
  // A xorshift generator with a fixed seed gives the same noise on every run. The seed must not be
  // zero, as zero would only ever produce zero.
  std::uint32_t x = 12345;
  for (float& s : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Dividing by 2 to the power of 32 and subtracting a half centres the values on zero, between
    // about -0.5 and 0.5.
    s = static_cast<float>(x) / 4294967296.0f - 0.5f;
  }
  return out;
}

std::string base64_wav(const std::vector<float>& samples, float rate) {
  return json::base64_encode(audio_probe::encode_wav(samples, rate));
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 16-bit stereo WAV: left then right per frame.
std::vector<std::uint8_t> stereo_wav(const std::vector<std::int16_t>& interleaved,
                                     std::uint32_t rate) {
  // Builds the header by hand because the mono encoder used elsewhere takes a single list of
  // samples and can't describe two channels.
  std::vector<std::uint8_t> out;
  // Writes the low byte first, as WAV requires: 36 in four bytes becomes 24 00 00 00 in hex.
  const auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
  const std::uint32_t data = static_cast<std::uint32_t>(2 * interleaved.size());
  // The RIFF size counts everything after its own field: 4 bytes for WAVE, 24 for the fmt chunk, 8
  // for the data header, then the samples. Six values make 12 data bytes and a size of 48. A frame
  // is two channels of two bytes, hence rate * 4 bytes per second and a block size of 4.
  tag("RIFF"), put(36 + data, 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2), put(2, 2),
      put(rate, 4), put(rate * 4, 4), put(4, 2), put(16, 2), tag("data"), put(data, 4);
  // Negative samples go out in two's complement: -16384 becomes C000 in hex and is written as 00
  // C0.
  for (std::int16_t s : interleaved) put(static_cast<std::uint16_t>(s), 2);
  return out;
}

// 0 sample, 1 granular, 2 convolve, 3 oscillator.
ng::NodeGraph sampler_voice() {
  ng::NodeGraph g;
  g.add_node_full("sample", {}, {});
  g.add_node_full("granular", {}, {});
  g.add_node_full("convolve", {}, {});
  g.add_node_full("oscillator", {}, {});
  return g;
}

// The text is pasted in without escaping, which works because the Base64 alphabet has no
// characters that JSON would need escaped. Extra fields must start with a comma.
std::string with_base64(int node, const std::string& b64, const std::string& extra = "") {
  return std::string(R"({"spec_id":"spec_01","node_id":)") + std::to_string(node) +
         R"(,"wav_base64":")" + b64 + "\"" + extra + "}";
}

std::string with_path(int node, const fs::path& path, const std::string& extra = "") {
  // The path goes through the JSON writer so that quotes or backslashes in it are escaped, unlike
  // the Base64 text above.
  return std::string(R"({"spec_id":"spec_01","node_id":)") + std::to_string(node) + R"(,"path":)" +
         json::Json(path.string()).dump() + extra + "}";
}

TEST(ImportSample, EmbedsAPitchedClipAndReportsIt) {
  const GraphTools t(effect_with(sampler_voice()));
  const std::string b64 = base64_wav(sine(220.0, 44100.0, 44100), 44100.0f);
  const std::string text = text_of(t.call("import_sample", with_base64(0, b64)));
  const Json r = parse(text);
  EXPECT_EQ(r["node"], 0);
  EXPECT_EQ(r["arg"], "sample");
  EXPECT_EQ(r["samples"], 44100);
  EXPECT_EQ(r["rate"], 44100.0);
  // The size is that of the Base64 text: 44100 samples are 88200 bytes, which become 117600
  // characters, or 114 whole KB.
  EXPECT_EQ(r["embedded_kb"], 114);
  ASSERT_TRUE(r.contains("root_hz"));
  EXPECT_NEAR(r["root_hz"].get<double>(), 220.0, 0.5);
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  const ng::Node node = t.leaf(n(0));
  const dsp_ir::StructParam& stored_param = node.struct_params.find("sample")->second;
  const auto* buffer = std::get_if<dsp_ir::SampleBuffer>(&stored_param.data);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->size(), 44100u);
  // The reply must repeat the stored root exactly, while the check against 220 above allows for
  // the inexact detection.
  EXPECT_EQ(buffer->root_hz(), r["root_hz"].get<double>());
  // Whether a loop is found in this tone is left open. If one is reported, it has to be the one
  // stored in the buffer.
  if (r.contains("loop_start")) {
    EXPECT_EQ(buffer->loop_region()->start, r["loop_start"]);
    EXPECT_EQ(buffer->loop_region()->end, r["loop_end"]);
  }

  // Loop and pitch overrides.
  struct Case {
    const char* extra;
    std::optional<std::pair<int, int>> loop;  // none: no loop keys
  };
  // The clip has 44100 samples. In the first case no_loop wins over explicit points. In the second
  // the end is cut back to 44100. In the third the start already lies at the end of the clip,
  // which leaves nothing to loop, so no loop is stored.
  const Case cases[] = {
      {R"(,"no_loop":true,"loop_start":10,"loop_end":20)", std::nullopt},
      {R"(,"loop_start":1000,"loop_end":99999999)", std::pair{1000, 44100}},
      {R"(,"loop_start":44100,"loop_end":50000)", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json o = t.edit("import_sample", with_base64(0, b64, c.extra));
    if (c.loop) {
      EXPECT_EQ(o["loop_start"], c.loop->first) << c.extra;
      EXPECT_EQ(o["loop_end"], c.loop->second) << c.extra;
    } else {
      EXPECT_FALSE(o.contains("loop_start") || o.contains("loop_end")) << c.extra << o.dump();
    }
  }
  // A given root replaces the detected one, even though the tone is really at 220. A root of 0
  // counts as not given, so the next check gets the detected pitch back.
  EXPECT_EQ(t.edit("import_sample", with_base64(0, b64, R"(,"root_hz":300)"))["root_hz"], 300.0);
  EXPECT_NEAR(
      t.edit("import_sample", with_base64(0, b64, R"(,"root_hz":0)"))["root_hz"].get<double>(),
      220.0, 0.5);

  // Unpitched material has no root; a second import replaces the first.
  const Json drum = t.edit("import_sample", with_base64(0, base64_wav(noise(8000), 8000.0f)));
  EXPECT_FALSE(drum.contains("root_hz"));
  const ng::Node now_node = t.leaf(n(0));
  const auto* now =
      std::get_if<dsp_ir::SampleBuffer>(&now_node.struct_params.find("sample")->second.data);
  // The buffer holds 8000 samples rather than 44100 or a sum of both, so the earlier clip is gone.
  EXPECT_EQ(now->size(), 8000u);
}

TEST(ImportSample, ArgumentByOp) {
  const GraphTools t(effect_with(sampler_voice()));
  const std::string b64 = base64_wav(sine(220.0, 44100.0, 44100), 44100.0f);
  const Json granular = t.edit("import_sample", with_base64(1, b64));
  EXPECT_EQ(granular["arg"], "sample");
  EXPECT_TRUE(granular.contains("root_hz"));  // analysed like a sampler
  // An impulse response has neither pitch nor loop. The fields are accepted for a convolve node
  // but have no effect, instead of causing a refusal.
  const Json ir = t.edit("import_sample",
                         with_base64(2, b64, R"(,"root_hz":300,"loop_start":1,"loop_end":900)"));
  EXPECT_EQ(ir["arg"], "ir");
  EXPECT_FALSE(ir.contains("root_hz") || ir.contains("loop_start") || ir.contains("loop_end"))
      << ir.dump();
  EXPECT_TRUE(t.leaf(n(2)).struct_params.contains("ir"));
  // An oscillator has no place for a sample, and the refusal speaks of the "sample" argument.
  EXPECT_EQ(t.refusal("import_sample", with_base64(3, b64)),
            R"(node n3 can't take a "sample" sample)");
}

TEST(ImportSample, RefusalsInTheirOrder) {
  const GraphTools t(effect_with(sampler_voice()));
  const std::string b64 = base64_wav(sine(220.0, 8000.0, 800), 8000.0f);
  const std::string both = R"(,"path":"/nonexistent.wav")";
  // This call is wrong twice, with an unknown node and two sources, and the node is reported
  // first. The next one has a valid node and gets to the complaint about the sources.
  EXPECT_EQ(t.refusal("import_sample", with_base64(9, b64, both)), "node n9 doesn't exist");
  EXPECT_EQ(t.refusal("import_sample", with_base64(0, b64, both)),
            "provide `path` OR `wav_base64`, not both");
  // Null counts as absent for both sources, so this is the same as giving neither.
  EXPECT_EQ(t.refusal("import_sample",
                      R"({"spec_id":"spec_01","node_id":0,"path":null,"wav_base64":null})"),
            "provide a `path` or `wav_base64`");
  // The text is judged in stages. Here the first character, code 64, is no Base64 symbol; the next
  // case decodes properly to three bytes that are not a WAV.
  EXPECT_EQ(t.refusal("import_sample", with_base64(0, "@@@@")),
            "decode wav_base64: bad base64: Invalid symbol 64, offset 0.");
  EXPECT_EQ(t.refusal("import_sample",
                      with_base64(0, json::base64_encode(std::vector<std::uint8_t>{1, 2, 3}))),
            "decode wav_base64: not a RIFF/WAVE file");
  EXPECT_EQ(t.refusal("import_sample", with_path(0, "/nonexistent/x.wav", R"(,"wav_base64":null)")),
            R"(load WAV "/nonexistent/x.wav": io: No such file or directory (os error 2))");
  // Null is not accepted for no_loop, although it is for path and wav_base64.
  EXPECT_EQ(
      error_of(t.call("import_sample", R"({"spec_id":"spec_01","node_id":0,"no_loop":null})")),
      "import_sample: invalid input — invalid type: null, expected a boolean");
  EXPECT_EQ(
      error_of(t.call("import_sample", R"({"spec_id":"spec_01","node_id":0,"loop_start":-1})")),
      "import_sample: invalid input — invalid value: integer `-1`, expected u64");
}

TEST(ImportSample, FilesFromDisk) {
  const TempDir dir;
  const GraphTools t(effect_with(sampler_voice()));
  // Stereo: the mean of the channels, one sample per frame.
  write_file(dir / "stereo.wav", stereo_wav({16384, -16384, 8192, 8192, 0, 16384}, 8000));
  const Json r = t.edit("import_sample", with_path(2, dir / "stereo.wav"));
  EXPECT_EQ(r["samples"], 3);
  EXPECT_EQ(r["rate"], 8000.0);
  const ng::Node convolve = t.leaf(n(2));
  const auto* ir =
      std::get_if<dsp_ir::SampleBuffer>(&convolve.struct_params.find("ir")->second.data);
  ASSERT_NE(ir, nullptr);
  // Full scale is 32768, so the frames average to (0.5 - 0.5) / 2 = 0, (0.25 + 0.25) / 2 = 0.25
  // and (0 + 0.5) / 2 = 0.25. These values are exact in a float, which is why plain equality
  // works.
  EXPECT_EQ(std::vector<float>(ir->samples().begin(), ir->samples().end()),
            (std::vector<float>{0.0f, 0.25f, 0.25f}));

  // The embed cap: the largest sample passes, one more sample is refused.
  const std::size_t cap = 3932160;
  write_file(dir / "cap.wav", audio_probe::encode_wav(std::vector<float>(cap, 0.0f), 48000.0f));
  EXPECT_EQ(t.edit("import_sample", with_path(2, dir / "cap.wav"))["embedded_kb"], 10240);
  write_file(dir / "over.wav",
             audio_probe::encode_wav(std::vector<float>(cap + 1, 0.0f), 48000.0f));
  // One sample more adds just four characters, which still rounds to 10 MB in the message. The
  // limit must therefore be compared in a finer unit than the one shown.
  EXPECT_EQ(t.refusal("import_sample", with_path(2, dir / "over.wav")),
            "sample too large to embed: 10 MB (cap 10 MB) — use a shorter or lower-rate clip");
}

// Paths that are not regular files, or too large, are refused before a byte is read: a FIFO
// without a writer and an endless device answer at once instead of holding the call.
TEST(ImportSample, PathsThatAreNoRegularFileOrTooLarge) {
  const TempDir dir;
  const GraphTools t(effect_with(sampler_voice()));
  const fs::path fifo = dir / "pipe.wav";
  // Opening a FIFO for reading normally blocks until a writer appears, and no writer ever does
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = dir / "huge.wav";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file with ftruncate gives it a size one byte over the limit without writing
    // that much data.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(IMPORT_FILE_CAP_BYTES + 1)), 0);
    ::close(fd);
  }
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir / ".", "not a regular file"},
      {sparse, "file is 134217729 bytes, over the 134217728-byte limit"},
  };
  for (const Case& c : cases) {
    // The call runs on another thread so that a read that hangs shows up as a failed wait after 20
    // seconds.
    auto done = std::async(std::launch::async,
                           [&] { return t.refusal("import_sample", with_path(0, c.path)); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.path;
    EXPECT_EQ(done.get(), "load WAV " + json::Json(c.path.string()).dump() + ": io: " + c.reason);
  }
  // A NUL byte cannot sneak a shorter path past the check.
  EXPECT_EQ(t.refusal("import_sample",
                      R"({"spec_id":"spec_01","node_id":0,"path":"/dev/zero\u0000.wav"})"),
            R"(load WAV "/dev/zero\0.wav": io: Invalid argument (os error 22))");
}

// Reads name and value pairs from a /proc io file. The rchar figure counts bytes returned by read
// calls, including those served from the page cache, so a file written a moment ago still counts.
// A missing file or key gives 0.
std::uint64_t rchar(const char* file) {
  std::ifstream in(file);
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The bytes that threads other than this one have read so far (the process's count less this
// thread's, which includes these very reads of /proc).
std::uint64_t read_by_other_threads() {
  // The process total is taken first, so the thread's own count, read later, can be the larger
  // one. The min keeps the unsigned subtraction from wrapping and gives 0 in that case.
  const std::uint64_t all = rchar("/proc/self/io");
  return all - std::min(all, rchar("/proc/thread-self/io"));
}

// The file is read before the store is locked: while another call holds the lock, the import has
// already read its file, and deleting the file then changes nothing.
TEST(ImportSample, TheFileIsReadOutsideTheStoreLock) {
  const TempDir dir;
  const GraphTools t(effect_with(sampler_voice()));
  const fs::path file = dir / "clip.wav";
  const std::vector<std::uint8_t> wav =
      audio_probe::encode_wav(sine(220.0, 48000.0, 480000), 48000.0f);
  write_file(file, wav);
  // Declared outside the block so that it outlives the lock. The result may only be awaited after
  // the block ends, because the import itself needs the store to finish.
  std::future<ToolOutcome> import;
  {
    auto held = t.store->lock();
    // Taken before the import starts, so its reads are all counted on top of this figure.
    const std::uint64_t before = read_by_other_threads();
    import = std::async(std::launch::async, [&] { return t.call("import_sample", with_path(0, file));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Half the file is far above what the two counters can differ by on their own.
  const std::uint64_t wanted = before + wav.size() / 2;
  // Polls until enough bytes were read or the deadline passes; an import that waited for the lock
  // first would never get there.
  while (read_by_other_threads() < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(read_by_other_threads(), wanted) << "the file was not read while the store was locked";
  // The file is removed while the lock is still held. Should the import be only halfway through,
  // it can go on reading, since an open file stays readable after its name is gone.
  fs::remove(file);
}
// The lock has been released by now, so the import can store its clip. The full sample count shows
// that nothing was lost with the file.
const Json r = parse(text_of(import.get()));
EXPECT_EQ(r["samples"], 480000);
}  // namespace

// Two bytes a sample, four characters for every three bytes or part of them, then whole KB rounded
// down. For 383 samples that is 766 bytes, 256 groups, 1024 characters and so 1 KB.
TEST(ImportSample, EmbeddedSize) {
  EXPECT_EQ(embedded_kb(0), 0u);
  EXPECT_EQ(embedded_kb(44100), 114u);
  EXPECT_EQ(embedded_kb(3932160), 10240u);
  EXPECT_EQ(embedded_kb(383), 1u);                                   // 4 × 256 = 1024 characters
  EXPECT_EQ(embedded_kb(382), 0u);                                   // 4 × 255
  // Doubling this count directly would overflow 64 bits. It is divisible by 3, so dividing first
  // gives the exact number of groups, and 256 groups make one KB.
  EXPECT_EQ(embedded_kb(UINT64_MAX), (2 * (UINT64_MAX / 3)) / 256);  // no wrap
}

}  // namespace tovix::frontier_builder
}  // namespace tovix::frontier_builder
