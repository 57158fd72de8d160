/*
 * Covers the two halves of saving a plug-in's state: turning a record into JSON text and back, and
 * moving bytes through CLAP streams. The JSON tests compare the exact text and list what the
 * decoder must refuse. The stream tests run the read and write loops against a memory buffer that
 * can move few bytes per call, stall or fail, and check which error comes back.
 */
#include "tovix/plugin/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tovix::plugin {
namespace {

TEST(StateRecord, WritesCompactSortedJsonAndReadsItBack) {
  // "mix" is given before "gain" to show the sorting; 0.1f must come out as the short 0.1, and 1.0
  // keeps its decimal point.
  const StateRecord record{"0.2.6", {{"mix", 1.0f}, {"gain", 0.1f}}, {{"tovix_session_v1", "[123,125]"}}};
  const std::string text = encode_state(record);
  EXPECT_EQ(text,
            R"({"version":"0.2.6","params":{"gain":{"f32":0.1},"mix":{"f32":1.0}},"fields":{"tovix_session_v1":"[123,125]"}})");
  const auto back = decode_state(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, record);
}

TEST(StateRecord, AbsentSectionsAreEmptyAndMalformedStatesAreRefused) {
  const auto empty = decode_state("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->params.empty());
  EXPECT_TRUE(empty->fields.empty());

  // Besides wrong types, this covers a section given twice, an unknown key, text after the object
  // and bytes that are not UTF-8.
  const char* refused[] = {
      "",
      "[1]",
      R"({"version":1})",
      R"({"params":{"gain":0.5}})",
      R"({"params":{"gain":{"i32":1}}})",
      R"({"params":{"gain":{"f32":"x"}}})",
      R"({"fields":{"a":[1,2]}})",
      R"({"fields":{},"fields":{}})",
      R"({"other":1})",
      R"({"version":"1"} trailing)",
      "\xff\xfe{}",
  };
  for (const char* text : refused) EXPECT_FALSE(decode_state(text).has_value()) << text;

  // 200 arrays inside each other must come back as an ordinary error, like the short list above.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  const auto nested = decode_state(R"({"fields":{"a":)" + deep + "}}");
  EXPECT_FALSE(nested.has_value());
}

// A stream over a buffer that moves at most `step` bytes per call, and fails at `fail_at`.
struct Memory {
  // The source for a reader, the destination for a writer.
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t step = 1;
  // Compared with the bytes already moved, before a call moves more; the default means no failure.
  std::size_t fail_at = SIZE_MAX;
  int zero_writes = 0;  // writes that move nothing before the next real one
};

// The stream keeps a pointer to `m`, which must outlive it. Once the bytes run out it returns 0,
// which is how a CLAP stream reports its end.
clap_istream_t reader(Memory& m) {
  return {&m, [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
            auto* mem = static_cast<Memory*>(s->ctx);
            if (mem->pos >= mem->fail_at) return -1;
            const std::size_t n = std::min<std::size_t>({size, mem->step, mem->bytes.size() - mem->pos});
            std::memcpy(buffer, mem->bytes.data() + mem->pos, n);
            mem->pos += n;
            return static_cast<std::int64_t>(n);
          }};
}

clap_ostream_t writer(Memory& m) {
  return {&m, [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
            auto* mem = static_cast<Memory*>(s->ctx);
            if (mem->bytes.size() >= mem->fail_at) return -1;
            if (mem->zero_writes > 0) {
              --mem->zero_writes;
              return 0;
            }
            const std::size_t n = std::min<std::size_t>(size, mem->step);
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            mem->bytes.insert(mem->bytes.end(), b, b + n);
            return static_cast<std::int64_t>(n);
          }};
}

TEST(Streams, ShortReadsAndWritesMoveEveryByte) {
  std::vector<std::uint8_t> data(70000);
  // Multiplying by 7 steps through all 256 byte values before repeating, so a lost or doubled byte
  // shows in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // From one byte per call to everything offered; at 65536 the 70000 bytes need at least two
  // calls.
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{65536}, SIZE_MAX}) {
    Memory out{{}, 0, step};
    // A few writes that move nothing are tolerated as long as progress follows.
    out.zero_writes = 3;
    const clap_ostream_t os = writer(out);
    ASSERT_TRUE(write_stream(&os, data).has_value()) << step;
    EXPECT_EQ(out.bytes, data);
    Memory in{data, 0, step};
    const clap_istream_t is = reader(in);
    const auto read = read_stream(&is);
    ASSERT_TRUE(read.has_value()) << step;
    EXPECT_EQ(*read, data);
  }
}

TEST(Streams, FailuresAreReportedNotLooped) {
  // Five reads of 10 bytes succeed, then the sixth finds 50 bytes moved and returns -1.
  Memory in{std::vector<std::uint8_t>(100, 1), 0, 10, 50};
  const clap_istream_t is = reader(in);
  EXPECT_EQ(read_stream(&is).error(), StreamError::ReadFailed);

  // The limit is inclusive: 101 bytes against 100 are too large, while exactly 100 are read in
  // full.
  Memory big{std::vector<std::uint8_t>(101, 1), 0, 7};
  const clap_istream_t bs = reader(big);
  EXPECT_EQ(read_stream(&bs, 100).error(), StreamError::TooLarge);
  Memory exact{std::vector<std::uint8_t>(100, 1), 0, 7};
  const clap_istream_t es = reader(exact);
  EXPECT_EQ(read_stream(&es, 100)->size(), 100u);

  const std::vector<std::uint8_t> data(10, 2);
  Memory stuck{{}, 0, 1};
  // Far more empty writes than the three tolerated above, so the writer must give up by itself.
  stuck.zero_writes = 1000;
  const clap_ostream_t ss = writer(stuck);
  EXPECT_EQ(write_stream(&ss, data).error(), StreamError::NoProgress);
  // Fails halfway, after 5 of the 10 bytes, so a partial write is reported as an error.
  Memory failing{{}, 0, 1, 5};
  const clap_ostream_t fs = writer(failing);
  EXPECT_EQ(write_stream(&fs, data).error(), StreamError::WriteFailed);

  EXPECT_EQ(read_stream(nullptr).error(), StreamError::BadStream);
  const clap_ostream_t no_fn{nullptr, nullptr};
  EXPECT_EQ(write_stream(&no_fn, data).error(), StreamError::BadStream);
  // A stream that claims more bytes than asked for is broken.
  const clap_istream_t liar{nullptr, [](const clap_istream_t*, void*, std::uint64_t size) -> std::int64_t {
                              // Believing this count would take in a byte beyond the buffer that
                              // was offered.
                              return static_cast<std::int64_t>(size) + 1;
                            }};
  EXPECT_EQ(read_stream(&liar).error(), StreamError::ReadFailed);
}

}  // namespace
}  // namespace tovix::plugin
