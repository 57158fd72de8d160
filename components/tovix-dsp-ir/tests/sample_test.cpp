/*
 * Pins down how SampleBuffer moves between float samples, 16-bit little-endian codes in base64,
 * and JSON records. The encoding tests fix the sample-to-code rule and show that reading followed
 * by writing keeps each 16-bit code. The JSON tests cover accepted records, loop and root pitch
 * clean-up, exact refusal messages, and which members are written. The last tests call
 * SampleLoop::fit and the with_ methods directly and check that copies share one sample allocation
 * while their settings stay independent.
 */
#include "tovix/dsp_ir/sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

// Base64 of the bytes 00 80 FF 7F: the samples -1.0 and 0.999969482421875.
constexpr std::string_view T = "AID/fw==";

// Copies the samples into a vector so that they can be compared with an expected vector by value.
// The two samples() calls must view the same storage, since begin comes from one and end from the
// other.
std::vector<float> samples_of(const SampleBuffer& b) { return {b.samples().begin(), b.samples().end()}; }

TEST(SampleEncoding, CodesAreTheReadersGrid) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Row {
    float sample;
    std::int16_t code;
  };
  // A code is the sample times 32768, rounded to the nearest integer and limited to -32768..32767,
  // so 0.5 gives 16384 and 2.0 gives 65536, which is limited to 32767. The row for 1/65534 gives
  // about 0.500015, just enough to round up to 1, while 0.49/32768 gives 0.49 and falls to 0. Full
  // scale is therefore not symmetric: 1.0 is stored as 32767 and reads back as 0.999969482421875.
  const Row rows[] = {
      {0.0f, 0},
      {1.0f, 32767},     // 32768 saturates
      {-1.0f, -32768},   // the reader's -1.0 is written back as itself
      {2.0f, 32767},
      {-3.0f, -32768},
      {NaN, 0},
      {INF, 32767},
      {-INF, -32768},
      {0.5f, 16384},
      {-0.5f, -16384},
      {0.999969482421875f, 32767},
      {1.0f / 65534.0f, 1},
      {0.5f / 32768.0f, 1},     // a half rounds away from zero
      {-0.5f / 32768.0f, -1},
      {1.5f / 32768.0f, 2},
      {0.49f / 32768.0f, 0},
  };
  // Only the integer codes are compared, so the NaN row works although NaN is unequal to itself;
  // the streamed sample identifies a failing row.
  for (const Row& r : rows) EXPECT_EQ(encode_pcm16(r.sample), r.code) << r.sample;

  EXPECT_EQ(pcm16_base64(std::vector<float>{0.0f, 1.0f}), "AAD/fw==");        // 00 00 FF 7F
  EXPECT_EQ(pcm16_base64(std::vector<float>{0.0f, 0.5f, -0.5f}), "AAAAQADA");  // 00 00 00 40 00 C0
  EXPECT_EQ(pcm16_base64(std::vector<float>{-1.0f, 0.999969482421875f}), T);
  EXPECT_EQ(pcm16_base64(std::vector<float>{}), "");
}

// The round trip can be exact because a 16-bit code divided by 32768 fits a float's 24-bit
// significand without rounding, and multiplying by 32768 gives the same integer again.
TEST(SampleEncoding, ReadingAndWritingAgainKeepsEveryCode) {
  // Every 16-bit code, read and written again, comes back as the same bytes.
  std::vector<std::uint8_t> bytes;
  // The counter is an int because a 16-bit one could not go past 32767 to end the loop.
  for (int v = -32768; v <= 32767; ++v) {
    // Going through the unsigned type gives the two's complement bit pattern, so the shift below
    // yields a plain high byte: -32768 becomes 0x8000 and is stored as 00 80, low byte first.
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  const std::string text = json::base64_encode(bytes);
  json::Json record{{"rate", 48000}, {"pcm16", text}};
  auto buffer = json::from_value<SampleBuffer>(record);
  ASSERT_TRUE(buffer.has_value());
  ASSERT_EQ(buffer->size(), 65536u);
  // The codes were pushed in ascending order, so the first sample is -32768/32768 and the last is
  // 32767/32768.
  EXPECT_EQ(buffer->samples().front(), -1.0f);
  EXPECT_EQ(buffer->samples().back(), 0.999969482421875f);
  const json::Json written = json::to_value(*buffer);
  EXPECT_EQ(written["pcm16"], text);
  // And a second cycle changes nothing either.
  auto again = json::from_value<SampleBuffer>(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(json::to_value(*again), written);
}

TEST(SampleJson, ReadsRecords) {
  {
    // Only rate and pcm16 are required. Empty pcm16 text is a valid buffer of no samples, and the
    // absent members give a frame size of 2048, no loop and no root pitch.
    const SampleBuffer b = testing::must_read<SampleBuffer>(R"({"rate": 48000, "pcm16": ""})");
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.rate(), 48000.0);
    EXPECT_EQ(b.frame_size(), 2048u);
    EXPECT_EQ(b.loop_region(), std::nullopt);
    EXPECT_EQ(b.root_hz(), std::nullopt);
  }
  {
    const SampleBuffer b = testing::must_read<SampleBuffer>(
        R"({"rate": 44100, "pcm16": "AID/fw==", "frame_size": 2048, "loop_region": {"start": 0, "end": 2}, "root_hz": 261.63})");
    EXPECT_EQ(samples_of(b), (std::vector<float>{-1.0f, 0.999969482421875f}));
    EXPECT_EQ(b.rate(), 44100.0);
    // The loop end is exclusive, so 2 is kept as it stands for a buffer of two samples.
    EXPECT_EQ(b.loop_region(), (SampleLoop{0, 2}));
    EXPECT_EQ(b.root_hz(), 261.63);
  }
  struct Row {
    const char* json;
    std::vector<float> samples;
    double rate;
    std::uint32_t frame_size;
  };
  // Records may also be arrays in the order rate, pcm16, frame_size, loop_region, root_hz, and the
  // last three may be left off. `AIAB` decodes to 00 80 01: the first two bytes make -1.0 and the
  // lone third is ignored. `NBI=` decodes to 34 12, which is 0x1234 with the low byte first. The
  // unknown member `gain` is skipped whatever it holds, and 4294967295 is the largest frame size
  // that fits.
  const Row rows[] = {
      {R"({"rate": 44100, "pcm16": "AIAB"})", {-1.0f}, 44100.0, 2048},  // odd byte dropped
      {R"({"rate": 8000, "pcm16": "AAAA"})", {0.0f}, 8000.0, 2048},
      {R"({"pcm16": "AID/fw==", "rate": 22050, "gain": {"any": [1]}})", {-1.0f, 0.999969482421875f}, 22050.0, 2048},
      {R"({"rate": 0, "pcm16": "", "frame_size": 0})", {}, 0.0, 0},  // no range checks
      {R"({"rate": 44100.5, "pcm16": "", "frame_size": 4294967295})", {}, 44100.5, 4294967295u},
      {R"([44100, ""])", {}, 44100.0, 2048},
      {R"([44100, "NBI=", 1024, null, 440])", {static_cast<float>(0x1234) / 32768.0f}, 44100.0, 1024},
  };
  for (const Row& r : rows) {
    const SampleBuffer b = testing::must_read<SampleBuffer>(r.json);
    EXPECT_EQ(samples_of(b), r.samples) << r.json;
    EXPECT_EQ(b.rate(), r.rate) << r.json;
    EXPECT_EQ(b.frame_size(), r.frame_size) << r.json;
  }
}

TEST(SampleJson, FitsTheLoopAndKeepsOnlyPositiveRootPitch) {
  struct Row {
    const char* tail;  // members after rate and pcm16 (two samples)
    std::optional<SampleLoop> loop;
    std::optional<double> root;
  };
  // The buffer has two samples, so a loop end of 100 is lowered to 2. What remains must have start
  // below end, otherwise the loop is dropped without an error: 2..100 becomes 2..2 and disappears.
  // A root pitch of zero or less is dropped in the same quiet way.
  const Row rows[] = {
      {R"("loop_region": {"start": 0, "end": 100})", SampleLoop{0, 2}, {}},
      {R"("loop_region": {"start": 2, "end": 100})", {}, {}},
      {R"("loop_region": {"start": 1, "end": 1})", {}, {}},
      {R"("loop_region": {"start": 1, "end": 0})", {}, {}},
      {R"("loop_region": [0, 1])", SampleLoop{0, 1}, {}},
      {R"("loop_region": {"end": 2, "start": 1, "name": "x"})", SampleLoop{1, 2}, {}},
      {R"("loop_region": null)", {}, {}},
      {R"("root_hz": 0)", {}, {}},
      {R"("root_hz": -440)", {}, {}},
      {R"("root_hz": null)", {}, {}},
      {R"("root_hz": 440)", {}, 440.0},
  };
  for (const Row& r : rows) {
    // The fixed prefix already ends in a comma, so each tail starts directly with its member.
    const std::string text = std::string(R"({"rate": 44100, "pcm16": "AID/fw==", )") + r.tail + "}";
    const SampleBuffer b = testing::must_read<SampleBuffer>(text);
    EXPECT_EQ(b.loop_region(), r.loop) << text;
    EXPECT_EQ(b.root_hz(), r.root) << text;
  }
}

TEST(SampleJson, Refusals) {
  // Wrong types and integers outside the range are errors, unlike a loop that merely does not fit.
  // frame_size takes integers only, so 2048.0 is refused although it is whole, and 4294967296 is
  // one past the 32-bit limit. It also refuses null, which loop_region and root_hz accept as
  // absent. With several members missing, the first in record order is named, so `{}` reports
  // rate.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Wire"},
      {"\"AID/fw==\"", "invalid type: string \"AID/fw==\", expected struct Wire"},
      {"{}", "missing field `rate`"},
      {R"({"rate": 44100})", "missing field `pcm16`"},
      {R"({"rate": true, "pcm16": ""})", "invalid type: boolean `true`, expected f64"},
      {R"({"rate": null, "pcm16": ""})", "invalid type: null, expected f64"},
      {R"({"rate": 1, "pcm16": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"rate": 1, "pcm16": "", "frame_size": 2048.0})", "invalid type: floating point `2048.0`, expected u32"},
      {R"({"rate": 1, "pcm16": "", "frame_size": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"rate": 1, "pcm16": "", "frame_size": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"rate": 1, "pcm16": "", "frame_size": null})", "invalid type: null, expected u32"},
      {R"({"rate": 1, "pcm16": "", "loop_region": {"start": 0}})", "missing field `end`"},
      {R"({"rate": 1, "pcm16": "", "loop_region": {}})", "missing field `start`"},
      {R"({"rate": 1, "pcm16": "", "loop_region": {"start": -1, "end": 2}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"rate": 1, "pcm16": "", "loop_region": {"start": 0.5, "end": 2}})",
       "invalid type: floating point `0.5`, expected usize"},
      {R"({"rate": 1, "pcm16": "", "loop_region": [1]})", "invalid length 1, expected struct SampleLoop with 2 elements"},
      {R"({"rate": 1, "pcm16": "", "loop_region": [1, 2, 3]})", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"rate": 1, "pcm16": "", "loop_region": true})", "invalid type: boolean `true`, expected struct SampleLoop"},
      {R"({"rate": 1, "pcm16": "", "root_hz": "440"})", "invalid type: string \"440\", expected f64"},
      {"[44100]", "invalid length 1, expected struct Wire with 5 elements"},
      {"[]", "invalid length 0, expected struct Wire with 5 elements"},
      {R"([44100, "", 2048, null, null, 1])", "invalid length 6, expected fewer elements in array",
       "invalid length 6, expected 5 elements in sequence"},
      // Keys are met in byte order; inside a loop `end` comes before `start`.
      {R"({"rate": "x", "frame_size": "y", "pcm16": ""})", "invalid type: string \"y\", expected u32"},
      {R"({"rate": 1, "pcm16": "", "loop_region": {"start": "a", "end": "b"}})",
       "invalid type: string \"b\", expected usize"},
      // Base64 is decoded only once the record has been read.
      {R"({"pcm16": "!!!!"})", "missing field `rate`"},
      {R"({"rate": 1, "pcm16": "AID/fw", "frame_size": 512})", "Invalid padding"},
      {R"({"rate": 1, "pcm16": "AID/f"})", "Invalid input length: 5"},
      {R"({"rate": 1, "pcm16": "AID /fw=="})", "Invalid symbol 32, offset 3."},
      {R"({"rate": 1, "pcm16": "AID-fw=="})", "Invalid symbol 45, offset 3."},
      {R"({"rate": 1, "pcm16": "!!!!"})", "Invalid symbol 33, offset 0."},
      {R"({"rate": 1, "pcm16": "AB=="})", "Invalid last symbol 66, offset 1."},
  };
  // The base64 rows require strict decoding: full padding, no spaces, and no `-` from the URL
  // alphabet. `AB==` fails because one byte needs only the top two bits of the second symbol, and
  // `B` leaves a nonzero bit among the four unused ones.
  testing::expect_outcomes<SampleBuffer>(cases);
}

TEST(SampleJson, WritesOnlyWhatDiffersFromTheDefaults) {
  const SampleBuffer plain = SampleBuffer::from_samples(std::vector<float>{0.0f, 0.5f}, 44100.0);
  // The frame size is left out because it equals the default 2048, and the unset loop and root
  // pitch are left out rather than written as null.
  EXPECT_EQ(json::to_text(plain), R"({"pcm16":"AAAAQA==","rate":44100.0})");

  // The loop is fitted as it is set, so its end of 100 is already 2 before anything is written.
  const SampleBuffer full = plain.with_frame_size(1024).with_loop(SampleLoop{0, 100}).with_root_hz(261.6);
  EXPECT_EQ(json::to_text(full),
            R"({"frame_size":1024,"loop_region":{"end":2,"start":0},"pcm16":"AAAAQA==","rate":44100.0,"root_hz":261.6})");
  // Writing straight to text and printing the JSON value must agree, including the sorted member
  // order.
  EXPECT_EQ(json::print(json::to_value(full)),
            R"({"frame_size":1024,"loop_region":{"end":2,"start":0},"pcm16":"AAAAQA==","rate":44100.0,"root_hz":261.6})");
  // Samples on the 16-bit grid read back exactly, with everything else.
  EXPECT_EQ(testing::must_read<SampleBuffer>(json::to_text(full)), full);

  const SampleBuffer odd = SampleBuffer::from_samples(std::vector<float>{}, std::nan(""));
  // JSON has no NaN, so the rate becomes null. Such a record does not read back, since a null rate
  // is refused.
  EXPECT_EQ(json::to_text(odd), R"({"pcm16":"","rate":null})");
}

TEST(SampleLoop, Fit) {
  struct Row {
    std::uint64_t start, end, count;
    std::optional<SampleLoop> expected;
  };
  const Row rows[] = {
      {0, 0, 10, std::nullopt},    {0, 5, 10, SampleLoop{0, 5}},  {3, 20, 10, SampleLoop{3, 10}},
      {10, 20, 10, std::nullopt},  {20, 10, 100, std::nullopt},   {10, 500, 100, SampleLoop{10, 100}},
      {100, 500, 100, std::nullopt},
  };
  // fit lowers end to count first and then requires start below end: 3..20 of 10 becomes 3..10,
  // while 10..20 of 10 becomes 10..10 and yields no loop.
  for (const Row& r : rows) EXPECT_EQ(SampleLoop::fit(r.start, r.end, r.count), r.expected) << r.start << ".." << r.end;

  const SampleBuffer b = SampleBuffer::from_samples(std::vector<float>(100, 0.25f), 48000.0);
  EXPECT_EQ(b.with_loop(SampleLoop{10, 500}).loop_region(), (SampleLoop{10, 100}));
  // Passing nullopt removes a loop that was set before.
  EXPECT_EQ(b.with_loop(SampleLoop{10, 500}).with_loop(std::nullopt).loop_region(), std::nullopt);
  EXPECT_EQ(b.with_root_hz(0.0).root_hz(), std::nullopt);
  // NaN is not greater than zero, so it is dropped just as 0 is.
  EXPECT_EQ(b.with_root_hz(std::nan("")).root_hz(), std::nullopt);
}

TEST(SampleBuffer, CopiesShareTheSamples) {
  auto read = json::from_value<SampleBuffer>(json::Json{{"rate", 44100}, {"pcm16", std::string(T)}});
  ASSERT_TRUE(read.has_value());
  const SampleBuffer original = *read;
  const SampleBuffer copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(copy.shares_samples_with(original));
  EXPECT_EQ(copy.samples().data(), original.samples().data());
  // Each with_ call returns a new buffer with one setting changed, so calls can be chained without
  // copying samples or touching the original.
  const SampleBuffer looped = original.with_loop(SampleLoop{0, 1}).with_frame_size(1).with_root_hz(110.0);
  EXPECT_TRUE(looped.shares_samples_with(original));
  EXPECT_EQ(original.loop_region(), std::nullopt);  // the original is unchanged
  EXPECT_EQ(original.frame_size(), 2048u);
  // Equal content in separate allocations compares equal without being shared.
  const SampleBuffer rebuilt = SampleBuffer::from_samples(original.samples(), 44100.0);
  EXPECT_FALSE(rebuilt.shares_samples_with(original));
  EXPECT_EQ(rebuilt, original);
  // Equality covers the settings as well: the samples match, but looped has another frame size, a
  // loop and a root pitch.
  EXPECT_NE(rebuilt, looped);
}

}  // namespace
}  // namespace tovix::dsp_ir
