#include "tovix/dsp_exec/external.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"

namespace tovix::dsp_exec {
namespace {

// Samples 1, 2, 3, ... n.
std::vector<float> counting(std::size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + float(i);
  return v;
}

std::vector<float> play(ExternalInput& unit, std::size_t n) {
  std::vector<float> y(n, -1.0f);
  float* out[1] = {y.data()};
  unit.process(n, nullptr, out);
  return y;
}

// Plays `total` samples in engine blocks of at most 64.
std::vector<float> play_blocks(ExternalInput& unit, std::size_t total) {
  std::vector<float> y;
  for (std::size_t t = 0; t < total; t += 64) {
    const auto part = play(unit, std::min<std::size_t>(64, total - t));
    y.insert(y.end(), part.begin(), part.end());
  }
  return y;
}

TEST(ExternalInput, PlaysAWriteOnceThenSilence) {
  auto feed = ExternalFeed::new_shared();
  ExternalInput in(feed);
  EXPECT_EQ(play(in, 4), std::vector<float>(4, 0.0f));  // nothing written yet
  const auto host = counting(256);
  feed->write_block(host);
  const auto y = play_blocks(in, 512);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(y[i], host[i]) << i;
  for (std::size_t i = 256; i < 512; ++i) ASSERT_EQ(y[i], 0.0f) << i;
}

TEST(ExternalInput, ContinuesAcrossEngineBlocksAndRestartsOnANewWrite) {
  auto feed = ExternalFeed::new_shared();
  ExternalInput in(feed);
  feed->write_block(counting(256));
  // Two engine blocks of 128 (each made of 64-sample calls) continue seamlessly.
  const auto first = play_blocks(in, 128);
  const auto second = play_blocks(in, 128);
  EXPECT_EQ(first, counting(128, 1.0f));
  EXPECT_EQ(second, counting(128, 129.0f));

  // A new write restarts at its first sample even though the previous block was not finished.
  feed->write_block(counting(256));
  (void)play(in, 10);
  feed->write_block(counting(64, 1000.0f));
  EXPECT_EQ(play(in, 3), counting(3, 1000.0f));

  // A write in the middle of a run of ticks restarts at once.
  EXPECT_EQ(in.get_mono(), 1003.0f);
  feed->write_block(counting(4, 7.0f));
  EXPECT_EQ(in.get_mono(), 7.0f);
  EXPECT_EQ(in.get_mono(), 8.0f);
}

TEST(ExternalInput, ResetReplaysTheCurrentBlock) {
  auto feed = ExternalFeed::new_shared();
  ExternalInput in(feed);
  feed->write_block(counting(8));
  (void)play(in, 5);
  in.reset();
  EXPECT_EQ(play(in, 3), counting(3));
}

TEST(ExternalFeed, StereoWritesFoldOverTheShorterSide) {
  auto feed = ExternalFeed::new_shared();
  const std::vector<float> left = {1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<float> right = {0.5f, -2.0f};
  feed->write_block_stereo(left, right);
  EXPECT_EQ(feed->valid_length(), 2u);
  EXPECT_EQ(feed->sample(0), 0.75f);
  EXPECT_EQ(feed->sample(1), 0.0f);
  EXPECT_EQ(feed->generation(), 1u);
}

TEST(ExternalFeed, RepeatedWritesHoldExactlyTheLatestBlock) {
  // Writes that repeat some samples, change others (a zero's sign included) and change length,
  // mono and stereo, over lengths with and without a tail past the four-sample steps: after each
  // write the feed holds exactly that block's values, bit for bit.
  auto feed = ExternalFeed::new_shared();
  const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  std::uint64_t writes = 0;
  for (const std::size_t n : {0u, 3u, 8u, 13u, 64u, 13u, 67u}) {
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<float> left(n, 0.0f), right(n, 0.0f);
      for (std::size_t i = 0; i < n; ++i) {
        if (pass == 1 && i % 5 == 2) left[i] = 0.25f * static_cast<float>(i);
        if (pass == 2 && i % 3 == 0) right[i] = -0.0f;
      }
      for (const bool stereo : {false, true}) {
        if (stereo) feed->write_block_stereo(left, right);
        else feed->write_block(left);
        ++writes;
        ASSERT_EQ(feed->valid_length(), n);
        ASSERT_EQ(feed->generation(), writes);
        for (std::size_t i = 0; i < n; ++i) {
          const float want = stereo ? (left[i] + right[i]) * 0.5f : left[i];
          EXPECT_EQ(bits(feed->sample(i)), bits(want)) << n << " " << pass << " " << stereo << " " << i;
        }
      }
      if (pass == 2 && n > 0) {
        // A zero that only changes its sign is a change too.
        const std::vector<float> negative(n, -0.0f);
        feed->write_block(negative);
        feed->write_block(std::vector<float>(n, 0.0f));
        writes += 2;
        EXPECT_EQ(bits(feed->sample(n - 1)), 0u);
      }
    }
  }
  // One sample that changes from one write to the next, wherever it lies, is stored.
  for (const std::size_t n : {13u, 61u, 67u}) {
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<float> block(n, 0.0f);
      block[at] = 1.0f + static_cast<float>(at);
      feed->write_block_stereo(block, block);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(feed->sample(i), block[i]) << n << " " << at << " " << i;
    }
  }
}

TEST(ExternalFeed, LongWritesAreCut) {
  auto feed = ExternalFeed::new_shared();
  const auto big = counting(ExternalFeed::FEED_CAPACITY + 100);
  feed->write_block(big);
  EXPECT_EQ(feed->valid_length(), ExternalFeed::FEED_CAPACITY);
  ExternalInput in(feed);
  const auto y = play_blocks(in, ExternalFeed::FEED_CAPACITY + 10);
  EXPECT_EQ(y[ExternalFeed::FEED_CAPACITY - 1], big[ExternalFeed::FEED_CAPACITY - 1]);
  EXPECT_EQ(y[ExternalFeed::FEED_CAPACITY], 0.0f);
}

TEST(ExternalBuses, LevelsIgnoreNaNAndStaleSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::vector<float>> writes;  // in order, to one feed
    float level;
  };
  const std::vector<Case> cases = {
      {"never written", {}, 0.0f},
      {"empty write", {{}}, 0.0f},
      {"NaN ignored", {{0.5f, -0.9f, nan}}, 0.9f},
      {"only the valid part counts", {{0.0f, 0.0f, 0.8f}, {0.1f}}, 0.1f},
  };
  ExternalBuses buses;
  for (const auto& c : cases) {
    auto feed = ExternalFeed::new_shared();
    for (const auto& w : c.writes) feed->write_block(w);
    buses.feeds.push_back(feed);
  }
  const auto levels = buses.levels();
  ASSERT_EQ(levels.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(levels[i], cases[i].level) << cases[i].name;
  EXPECT_TRUE(ExternalBuses{}.levels().empty());
}

TEST(ExternalInput, UnitShapeAndAllocationFreeAudioPath) {
  auto feed = ExternalFeed::new_shared();
  ExternalInput in(feed);
  EXPECT_EQ(in.inputs(), 0u);
  EXPECT_EQ(in.outputs(), 1u);
  EXPECT_EQ(in.ping(true, 5), units::hash_step(5, ExternalInput::ID));
  const auto host = counting(512);
  std::vector<float> y(64);
  float* out[1] = {y.data()};
  testing::AllocationScope scope;
  feed->write_block(host);
  feed->write_block_stereo(host, host);
  in.process(64, nullptr, out);
  (void)in.get_mono();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(y[63], 64.0f);
}

}  // namespace
}  // namespace tovix::dsp_exec
