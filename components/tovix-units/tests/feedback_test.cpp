#include "tovix/units/feedback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "run_unit.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/pan.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::GainUnit;
using testing::run_blocks;
using testing::run_ticks;

// An impulse into a loop whose body halves its input: it returns every loop length L with half
// the level, y[k·L] = 0.5^(k+1), and nothing in between.
TEST(Feedback, ImpulseReturnsEveryLoopLength) {
  struct Case {
    double delay_s;
    std::size_t loop;
  };
  const Case cases[] = {
      {0.0, 1},  // the shortest loop
      {3.0 / 44100.0, 3},
      {64.0 / 44100.0, 64},
      {100.0 / 44100.0, 100},
      {1000.0 / 44100.0, 1000},
      {0.1 / 44100.0, 1},  // below one sample: still one sample
  };
  for (const auto& c : cases) {
    for (std::size_t block : {std::size_t{64}, std::size_t{7}}) {
      Feedback fb(std::make_unique<GainUnit>(1, 0.5f), c.delay_s);
      ASSERT_EQ(fb.loop_length(), c.loop);
      const std::size_t frames = c.loop * 12 + 5;
      const auto y = run_blocks(fb, Channels{testing::impulse(frames)}, frames, block)[0];
      for (std::size_t i = 0; i < frames; ++i) {
        const float expected =
            i % c.loop == 0 ? std::ldexp(1.0f, -static_cast<int>(i / c.loop) - 1) : 0.0f;
        ASSERT_EQ(y[i], expected) << "loop " << c.loop << " block " << block << " at " << i;
      }
    }
  }
}

TEST(Feedback, LoopThroughADelayInTheBodyAddsBothDelays) {
  // Body: a 10-sample delay; loop delay 5 samples: returns every 15 samples after the first pass.
  Feedback fb(std::make_unique<Delay>(10.0 / 44100.0), 5.0 / 44100.0);
  const std::size_t frames = 100;
  const auto y = run_ticks(fb, Channels{testing::impulse(frames)}, frames)[0];
  for (std::size_t i = 0; i < frames; ++i) {
    const bool hit = i >= 10 && (i - 10) % 15 == 0;
    EXPECT_EQ(y[i], hit ? 1.0f : 0.0f) << i;
  }
}

TEST(Feedback, TwoChannelLoopCarriesEachChannelBackToItsInput) {
  // The body swaps the channels: an impulse on the left alternates sides every loop length.
  Feedback fb(std::make_unique<testing::SwapUnit>(1.0f), 20.0 / 44100.0);
  const std::size_t frames = 100;
  const auto both =
      run_blocks(fb, Channels{testing::impulse(frames), std::vector<float>(frames, 0.0f)}, frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const bool hit = i % 20 == 0;
    const bool right = (i / 20) % 2 == 0;
    EXPECT_EQ(both[0][i], hit && !right ? 1.0f : 0.0f) << i;
    EXPECT_EQ(both[1][i], hit && right ? 1.0f : 0.0f) << i;
  }
}

// A stereo echo built from library parts inside a network: the input panned hard left enters a
// two-channel loop whose body swaps the channels, delays each by 0.25 s and halves it. The echoes
// alternate sides, the first after the line delay and the next ones a line delay plus the loop's
// one sample apart.
TEST(Feedback, TwoChannelEchoInsideANetworkAlternatesSidesWithExactSpacing) {
  Net body = Net(map<2, 2>([](float l, float r) { return std::array<float, 2>{r, l}; })) >>
             (Net(Delay(0.25)) | Net(Delay(0.25))) >> (Net(scale_by(0.5f)) | Net(scale_by(0.5f)));
  ASSERT_TRUE(body.ok());
  Net echo = Net(Pan(-1.0f)) >> Net(UnitBox(std::make_unique<Feedback>(std::move(body).into_unit().value())));
  ASSERT_TRUE(echo.ok());
  UnitBox unit = std::move(echo).into_unit().value();
  const std::size_t frames = 34000;
  const auto y = run_blocks(*unit, Channels{testing::impulse(frames)}, frames);
  struct Echo {
    std::size_t at;
    std::size_t channel;
    float level;
  };
  const Echo echoes[] = {{11025, 1, 0.5f}, {22051, 0, 0.25f}, {33077, 1, 0.125f}};
  std::size_t found = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      if (y[c][i] == 0.0f) continue;
      ASSERT_LT(found, std::size(echoes)) << "stray sample at " << i;
      EXPECT_EQ(i, echoes[found].at);
      EXPECT_EQ(c, echoes[found].channel);
      EXPECT_EQ(y[c][i], echoes[found].level);
      ++found;
    }
  }
  EXPECT_EQ(found, std::size(echoes));
}

TEST(Feedback, FollowsTheSampleRateAndClonesWithState) {
  Feedback fb(std::make_unique<GainUnit>(1, 0.5f), 0.001);
  EXPECT_EQ(fb.loop_length(), 44u);
  fb.set_sample_rate(96000.0);
  EXPECT_EQ(fb.loop_length(), 96u);

  const std::size_t frames = 50;
  run_blocks(fb, Channels{testing::impulse(frames)}, frames);
  UnitBox copy = fb.clone();
  const std::vector<float> silence(200, 0.0f);
  const auto a = run_blocks(fb, Channels{silence}, silence.size())[0];
  const auto b = run_blocks(*copy, Channels{silence}, silence.size())[0];
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[96 - 50], 0.25f);  // the impulse's second pass, carried over in the copy
  fb.reset();
  const auto c = run_blocks(fb, Channels{silence}, silence.size())[0];
  EXPECT_EQ(*std::max_element(c.begin(), c.end()), 0.0f);
}

TEST(Feedback, BlockAndFrameProcessingAgreeAndAllocateNothing) {
  Feedback a(std::make_unique<GainUnit>(1, 0.9f), 13.0 / 44100.0);
  Feedback b(std::make_unique<GainUnit>(1, 0.9f), 13.0 / 44100.0);
  const auto x = testing::noise(3000);
  testing::HeapTraffic ta, tb;
  const auto ya = run_blocks(a, Channels{x}, x.size(), 64, &ta)[0];
  const auto yb = run_ticks(b, Channels{x}, x.size(), &tb)[0];
  EXPECT_EQ(ya, yb);
  EXPECT_EQ(ta.allocations + ta.frees + tb.allocations + tb.frees, 0u);
  const auto reset = testing::reset_traffic(a);
  EXPECT_EQ(reset.allocations + reset.frees, 0u);
}

}  // namespace
}  // namespace tovix::units
