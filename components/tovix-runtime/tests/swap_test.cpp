/*
 * Drives GraphSwapHandle with constant-level engines, so that the fade weight of a frame can be
 * read straight from the output. A swap makes the new engine current and fades the old one out
 * over fade_length frames; at the end the old engine goes to the reaper, unless a further swap
 * drops it sooner. The output guard is tested alone and through the holder, where a non-finite
 * block is silenced and leads to a reset. The last tests cover heap use across a swap and swapping
 * while another thread renders.
 */
#include "tovix/runtime/swap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "test_engines.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::runtime {
namespace {

using testing::level_engine;
using testing::Probe;

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A bridge from a default spec, for tests that need a distinct bridge object rather than working
// controls.
std::shared_ptr<ControlBridge> empty_bridge() {
  return ControlBridge::from_tovix_spec_with_sample_rate(spec::TovixSpec{}, 48000.0f);
}

CompileOptions options_at(float rate, std::size_t max_block = 512) {
  CompileOptions o;
  o.sample_rate = rate;
  o.max_block = max_block;
  return o;
}

// A holder at `rate` around an engine of level `level`.
struct Holder {
  // Declared before handle because members are initialised in this order and handle's initialiser
  // already passes probe to the engine.
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<GraphSwapHandle> handle;

  explicit Holder(float level = 0.25f, float rate = 48000.0f, std::size_t max_block = 512)
      : handle(GraphSwapHandle::from_engine(level_engine(level, probe), empty_bridge(),
                                            options_at(rate, max_block),
                                            TransportClock::new_shared())) {}

  // The output starts at -9, a level no engine here produces, so a frame the holder failed to
  // write would show up in the comparison.
  std::vector<float> render(std::size_t n) {
    std::vector<float> in(n, 0.0f), out(n, -9.0f);
    handle->process_sample_accurate(in, out, n, FrameHook::none());
    return out;
  }
};

// Waits (bounded) until the reaper has freed the engine behind `probe`.
bool wait_freed(const Probe& probe) {
  for (int i = 0; i < 2000 && !probe.freed.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return probe.freed.load();
}

TEST(FadeLength, IsEightMillisecondsRoundedAndAtLeastOneFrame) {
  struct Case {
    float rate;
    std::uint32_t frames;
  };
  // 8 ms at 48000 Hz is 384 frames; at 44100 Hz it is 352.8, rounded to 353. Zero, negative and
  // NaN rates give the minimum of 1, while an infinite rate saturates at the largest 32-bit value.
  for (const Case c : {Case{48000.0f, 384}, Case{44100.0f, 353}, Case{96000.0f, 768},
                       Case{0.0f, 1}, Case{-48000.0f, 1}, Case{NaN, 1}, Case{Inf, 4294967295u}}) {
    EXPECT_EQ(fade_length(c.rate), c.frames) << c.rate;
  }
}

TEST(OutputGuard, SilencesNonFiniteAndBendsPeaksTowardsTwo) {
  struct Case {
    float in;
    float out;
  };
  // Up to 1.5 in magnitude a sample passes unchanged. Beyond that the expected values follow 1.5 +
  // 0.5 * tanh((|x| - 1.5) / 0.5) with the sign kept: 2.0 gives 1.5 + 0.5 * 0.761594 = 1.880797. A
  // huge finite value lands on 2, but infinity counts as non-finite and becomes 0.
  for (const Case c : {Case{0.0f, 0.0f}, Case{0.5f, 0.5f}, Case{-1.5f, -1.5f}, Case{1.5f, 1.5f},
                       Case{2.0f, 1.880797f}, Case{3.0f, 1.997527f}, Case{-3.0f, -1.997527f},
                       Case{1e30f, 2.0f}, Case{Inf, 0.0f}, Case{-Inf, 0.0f}, Case{NaN, 0.0f}}) {
    EXPECT_NEAR(guard_sample(c.in), c.out, 1e-6f) << c.in;
  }
  // Continuous at the knee, and never beyond 2 in magnitude.
  EXPECT_NEAR(guard_sample(std::nextafter(1.5f, 2.0f)), 1.5f, 1e-6f);
  for (float x = 1.5f; x < 1000.0f; x *= 1.37f) EXPECT_LE(guard_sample(x), 2.0f);

  std::vector<float> block{0.1f, NaN, 4.0f};
  // The return value reports non-finite samples only. The NaN makes it true; on the second call
  // the former 4.0 is still beyond the knee, yet the result is false because nothing is non-finite
  // any more.
  EXPECT_TRUE(guard_block(block));
  EXPECT_EQ(block[1], 0.0f);
  EXPECT_FALSE(guard_block(block));
}

TEST(OutputGuard, FindsOneSampleBeyondTheKneeAnywhereInALongBlock) {
  // Blocks long enough for the vector pass, with and without a scalar tail: one sample beyond
  // the knee (or not finite) at any position is found and bent, the others are left as they are.
  for (const std::size_t n : {4u, 7u, 8u, 13u, 29u, 64u, 67u}) {
    for (const float odd : {1.75f, -3.0f, NaN, Inf}) {
      for (std::size_t at = 0; at < n; ++at) {
        // The neighbours sit exactly on the knee, so the exact comparison below catches a pass
        // that bends samples at the limit along with the odd one.
        std::vector<float> block(n, -1.5f);
        block[at] = odd;
        EXPECT_EQ(guard_block(block), !std::isfinite(odd)) << n << " " << at << " " << odd;
        for (std::size_t i = 0; i < n; ++i)
          EXPECT_EQ(block[i], i == at ? guard_sample(odd) : -1.5f) << n << " " << at << " " << i;
      }
    }
    // Exactly 1.5 counts as within the knee: nothing may change and nothing is reported.
    std::vector<float> within(n, 1.5f);
    EXPECT_FALSE(guard_block(within));
    EXPECT_EQ(within, std::vector<float>(n, 1.5f));
  }
}

// A stereo engine at the knee on both sides but for one frame of one side.
class SpikeEngine final : public AudioEngine {
 public:
  // Side 0 is left and side 1 is right; `at` is a frame index counted from the start of one
  // process call.
  SpikeEngine(std::size_t side, std::size_t at, float odd) : side_(side), at_(at), odd_(odd) {}
  // The tests render this engine through the stereo sample-accurate call alone, so the other three
  // write nothing.
  void process(std::span<const float>, std::span<float>, std::size_t) noexcept override {}
  void process_stereo(std::span<const float>, std::span<const float>, std::span<float>, std::span<float>,
                      std::size_t) noexcept override {}
  void process_sample_accurate(std::span<const float>, std::span<float>, std::size_t, FrameHook) noexcept override {}
  void process_stereo_sample_accurate(std::span<const float>, std::span<const float>, std::span<float> l,
                                      std::span<float> r, std::size_t n, FrameHook) noexcept override {
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = side_ == 0 && i == at_ ? odd_ : 1.5f;
      r[i] = side_ == 1 && i == at_ ? odd_ : -1.5f;
    }
  }

 private:
  std::size_t side_;
  std::size_t at_;
  float odd_;
};

TEST(OutputGuard, BendsTheOneStereoSampleBeyondTheKneeOnEitherSide) {
  for (const std::size_t n : {7u, 8u, 29u, 64u, 67u}) {
    for (const std::size_t side : {0u, 1u}) {
      for (const float odd : {1.75f, -3.0f, NaN}) {
        // First, middle and last frame; for n = 7 these are 0, 3 and 6.
        for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
          // With max_block at 128 the longest block, 67 frames, fits in one piece. The engine
          // counts frames anew in each call, so a split block could show the spike more than once.
          const auto handle = GraphSwapHandle::from_engine(std::make_unique<SpikeEngine>(side, at, odd), empty_bridge(),
                                                           options_at(48000.0f, 128), TransportClock::new_shared());
          std::vector<float> in(n, 0.0f), l(n), r(n);
          handle->process_stereo_sample_accurate(in, in, l, r, n, FrameHook::none());
          for (std::size_t i = 0; i < n; ++i) {
            const bool spike = i == at;
            ASSERT_EQ(l[i], spike && side == 0 ? guard_sample(odd) : 1.5f) << n << " " << side << " " << odd << " " << at;
            ASSERT_EQ(r[i], spike && side == 1 ? guard_sample(odd) : -1.5f) << n << " " << side << " " << odd << " " << at;
          }
        }
      }
    }
  }
}

TEST(GraphSwapHandle, SwapRampsLinearlyFromTheOldEngineToTheNew) {
  Holder h(0.25f);
  auto new_probe = std::make_shared<Probe>();
  h.handle->replace_engine(level_engine(0.75f, new_probe), empty_bridge());

  // 384 frames is the whole fade at 48 kHz. The new engine's weight at frame k is k / 384: frame
  // 192 gives 0.5, and frame 383 stops just short of 0.75.
  const std::vector<float> out = h.render(384);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const float expected = 0.25f + 0.5f * static_cast<float>(k) / 384.0f;
    ASSERT_NEAR(out[k], expected, 2e-7f) << "frame " << k;
  }
  EXPECT_EQ(out[0], 0.25f);  // the first frame after a swap is all old engine
  // The fade ends with this block; the old engine goes to the reaper thread.
  EXPECT_FALSE(h.handle->lock_engine()->is_fading());
  ASSERT_TRUE(wait_freed(*h.probe));
  EXPECT_NE(h.probe->freed_on.load(), std::this_thread::get_id());
  // With the fade over, the new engine's level comes through exactly, with no mixing error left.
  EXPECT_EQ(h.render(4), std::vector<float>(4, 0.75f));
}

TEST(GraphSwapHandle, StereoChannelsShareOneSequenceOfWeights) {
  Holder h(0.25f, 44100.0f);
  h.handle->replace_engine(level_engine(0.75f, std::make_shared<Probe>()), empty_bridge());
  std::vector<float> in(200, 0.0f), l(200), r(200);
  h.handle->process_stereo_sample_accurate(in, in, l, r, 200, FrameHook::none());
  for (std::size_t k = 0; k < 200; ++k) {
    ASSERT_NEAR(l[k], 0.25f + 0.5f * static_cast<float>(k) / 353.0f, 2e-7f);
    // LevelEngine writes the negated level on the right, so exact equality holds only if both
    // sides use the same weight in each frame.
    ASSERT_EQ(r[k], -l[k]);
  }
  // The fade is 353 frames at 44.1 kHz, and 353 - 200 = 153.
  EXPECT_EQ(h.handle->lock_engine()->fade_remaining(), 153u);
}

TEST(GraphSwapHandle, AFadeSpansBlocksAndEndsInsideOne) {
  Holder h(0.25f);
  h.handle->replace_engine(level_engine(0.75f, std::make_shared<Probe>()), empty_bridge());
  h.render(100);
  EXPECT_EQ(h.handle->lock_engine()->fade_remaining(), 284u);

  // A block of 0 frames still runs both engines and leaves the count alone.
  const int old_calls = h.probe->calls.load();
  h.render(0);
  EXPECT_EQ(h.probe->calls.load(), old_calls + 1);
  EXPECT_EQ(h.handle->lock_engine()->fade_remaining(), 284u);

  // 284 fade frames are left, so the first frame continues at weight 100 / 384, about 0.380, and
  // the last 16 frames are the new engine alone.
  const std::vector<float> out = h.render(300);
  EXPECT_NEAR(out[0], 0.25f + 0.5f * 100.0f / 384.0f, 2e-7f);
  for (std::size_t k = 284; k < 300; ++k) EXPECT_EQ(out[k], 0.75f) << k;
  EXPECT_FALSE(h.handle->lock_engine()->is_fading());
}

TEST(GraphSwapHandle, ASecondSwapDropsTheFadingEngineAtOnce) {
  Holder h(0.25f);
  auto mid = std::make_shared<Probe>();
  h.handle->replace_engine(level_engine(0.5f, mid), empty_bridge());
  h.render(100);
  h.handle->replace_engine(level_engine(1.0f, std::make_shared<Probe>()), empty_bridge());
  // The first engine was still fading: freed on this (the swapping) thread, right away.
  EXPECT_TRUE(h.probe->freed.load());
  EXPECT_EQ(h.probe->freed_on.load(), std::this_thread::get_id());
  // The middle engine was current at the second swap, so it is now the one fading out and has to
  // stay alive.
  EXPECT_FALSE(mid->freed.load());
  // The count starts again from the full 384 instead of carrying on from the 284 that were left.
  EXPECT_EQ(h.handle->lock_engine()->fade_remaining(), 384u);
  const std::vector<float> out = h.render(2);
  EXPECT_EQ(out[0], 0.5f);  // the fade now runs from the engine that was current
  EXPECT_NEAR(out[1], 0.5f + 0.5f / 384.0f, 2e-7f);
}

TEST(GraphSwapHandle, NotesLatencyAndVoicesConcernTheNewEngineOnly) {
  Holder h(0.25f);
  auto fresh = std::make_shared<Probe>();
  h.handle->replace_engine(level_engine(0.5f, fresh), empty_bridge());
  h.handle->note_on(60, 1.0f);
  h.handle->note_off(60);
  EXPECT_EQ(fresh->notes_on.load(), 1);
  EXPECT_EQ(h.probe->notes_on.load(), 0);
  // LevelEngine reports its note-on count as voices and its level times 100 as latency. The new
  // engine therefore gives 1 and 50, where the old one would give 0 and 25.
  EXPECT_EQ(h.handle->active_voices(), 1u);
  EXPECT_EQ(h.handle->latency_samples(), 50u);
}

TEST(GraphSwapHandle, TheBridgeIsSwappedWithTheEngineAndOptionsAreKept) {
  Holder h;
  auto before = h.handle->control_bridge();
  auto next = empty_bridge();
  h.handle->replace_engine(level_engine(0.5f, std::make_shared<Probe>()), next);
  EXPECT_EQ(h.handle->control_bridge(), next);
  EXPECT_NE(h.handle->control_bridge(), before);

  CompileOptions o = options_at(44100.0f, 128);
  h.handle->set_compile_options(o);
  const CompileOptions back = h.handle->compile_options();
  // The options come back as set, including the pointer to the same presence bus.
  EXPECT_EQ(back.sample_rate, 44100.0f);
  EXPECT_EQ(back.max_block, 128u);
  EXPECT_EQ(back.presence, o.presence);
}

TEST(GraphSwapHandle, ABlockLongerThanTheScratchIsRenderedInChunksWithoutAllocating) {
  // A max_block of 64 sizes the scratch, so 1000 frames take 15 full chunks and one of 40. The
  // fade ends after the sixth chunk, at frame 384.
  Holder h(0.25f, 48000.0f, 64);
  h.handle->replace_engine(level_engine(0.75f, std::make_shared<Probe>()), empty_bridge());
  std::vector<float> in(1000, 0.0f), out(1000);
  std::size_t hook_calls = 0;
  auto hook = [&] { ++hook_calls; };
  // Opened after the vectors are built, so their storage is not counted.
  tovix::testing::AllocationScope scope;
  h.handle->process_sample_accurate(in, out, 1000, hook);
  EXPECT_EQ(scope.allocations(), 0u);
  // LevelEngine calls its hook once per frame, and two engines run during the fade. The total
  // stays at 1000, not 1384, so just one of them may be given the caller's hook.
  EXPECT_EQ(hook_calls, 1000u);
  EXPECT_EQ(h.handle->lock_engine()->scratch_frames(), 64u);
  for (std::size_t k = 0; k < 384; ++k) {
    ASSERT_NEAR(out[k], 0.25f + 0.5f * static_cast<float>(k) / 384.0f, 2e-7f) << k;
  }
  for (std::size_t k = 384; k < 1000; ++k) ASSERT_EQ(out[k], 0.75f) << k;
}

TEST(GraphSwapHandle, AnEngineWhoseOutputTurnsNonFiniteIsSilencedThenResetOnce) {
  auto probe = std::make_shared<Probe>();
  auto handle = GraphSwapHandle::from_engine(level_engine(0.5f, probe, /*poisoned=*/true),
                                             empty_bridge(), options_at(48000.0f),
                                             TransportClock::new_shared());
  std::vector<float> in(32, 0.0f), out(32);
  handle->process_sample_accurate(in, out, 32, FrameHook::none());
  // The poisoned engine gives NaN until it is reset. The guard turns this block into zeros and the
  // reset follows, so the next block is a clean 0.5 and needs no second reset.
  EXPECT_EQ(out, std::vector<float>(32, 0.0f));
  EXPECT_EQ(probe->resets.load(), 1);
  handle->process_sample_accurate(in, out, 32, FrameHook::none());
  EXPECT_EQ(out, std::vector<float>(32, 0.5f));
  EXPECT_EQ(probe->resets.load(), 1);
}

TEST(GraphSwapHandle, AFadingEngineThatBlowsUpIsSilencedNotMixedIn) {
  Holder h(0.25f);
  auto old_probe = h.probe;
  auto fresh = std::make_shared<Probe>();
  // The incoming engine is the poisoned one. NaN times any weight is NaN, even at frame 0 where
  // its weight is 0, so the whole mixed block is silenced, and only the engine that produced the
  // NaN is reset.
  h.handle->replace_engine(level_engine(0.75f, fresh, /*poisoned=*/true), empty_bridge());
  const std::vector<float> out = h.render(8);
  for (const float x : out) EXPECT_EQ(x, 0.0f);  // NaN mixed in → guarded to silence
  EXPECT_EQ(fresh->resets.load(), 1);
  EXPECT_EQ(old_probe->resets.load(), 0);
  const std::vector<float> next = h.render(1);
  // The silenced block still used up 8 frames of the fade, so the ramp resumes at weight 8 / 384,
  // about 0.260.
  EXPECT_NEAR(next[0], 0.25f + 0.5f * 8.0f / 384.0f, 2e-7f);
}

TEST(GraphSwapHandle, RenderingAcrossASwapNeitherAllocatesNorFrees) {
  Holder h(0.25f);
  auto fresh = std::make_shared<Probe>();
  h.render(64);  // warm up
  h.handle->replace_engine(level_engine(0.75f, fresh), empty_bridge());
  // Hold the reaper in the retired engine's destructor until counting is over, so its free is
  // not counted against this thread.
  testing::drain_reaper();
  // Closed after the drain and before rendering: the old engine is retired inside the counted
  // blocks, and the reaper then waits in its destructor.
  h.probe->release_gate.store(false);
  std::vector<float> in(128, 0.0f), l(128), r(128);
  std::size_t allocations = 0, frees = 0;
  {
    tovix::testing::AllocationScope scope;
    // 4 blocks of 128 are 512 frames, so the 384-frame fade ends with the third block and the
    // hand-over to the reaper falls inside the count.
    for (int block = 0; block < 4; ++block) {
      h.handle->process_stereo_sample_accurate(in, in, l, r, 128, FrameHook::none());
    }
    allocations = scope.allocations();
    frees = scope.frees();
  }
  EXPECT_FALSE(h.handle->lock_engine()->is_fading());
  // Opened only after both counts are copied out, so the free that follows cannot reach them.
  h.probe->open_gate();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  ASSERT_TRUE(wait_freed(*h.probe));
  EXPECT_NE(h.probe->freed_on.load(), std::this_thread::get_id());
}

TEST(GraphSwapHandle, SwapsRunWhileAnotherThreadRenders) {
  Holder h(0.25f, 48000.0f, 256);
  std::atomic<bool> stop{false};
  std::atomic<bool> bounded{true};
  std::atomic<std::size_t> blocks{0};
  std::thread audio([&] {
    std::vector<float> in(256, 0.0f), l(256), r(256);
    std::size_t hooks = 0;
    auto hook = [&] { ++hooks; };
    while (!stop.load()) {
      h.handle->process_stereo_sample_accurate(in, in, l, r, 256, hook);
      for (std::size_t i = 0; i < 256; ++i) {
        // Written as a negated <= so that NaN, which fails every comparison, also counts as out of
        // bounds. Levels run from 0 to 0.9 and a fade stays between its two ends, so 1 is a true
        // limit.
        if (!(std::fabs(l[i]) <= 1.0f) || !(std::fabs(r[i]) <= 1.0f)) bounded.store(false);
      }
      blocks.fetch_add(1);
    }
  });
  std::vector<std::shared_ptr<Probe>> probes;
  for (int i = 0; i < 200; ++i) {
    auto p = std::make_shared<Probe>();
    probes.push_back(p);
    // Swaps usually come faster than a fade can finish, so many of them drop an engine that is
    // still fading while the audio thread renders.
    h.handle->replace_engine(level_engine(static_cast<float>(i % 10) * 0.1f, p), empty_bridge());
    (void)h.handle->latency_samples();
    (void)h.handle->control_bridge();
    // Ten short pauses in 200 swaps leave the audio thread room to get further into a fade.
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  while (blocks.load() < 50) std::this_thread::yield();
  // The wait for 50 blocks comes first, so the swaps cannot pass without any rendering having
  // taken place.
  stop.store(true);
  audio.join();
  EXPECT_TRUE(bounded.load());
  // Every engine but the current one (and at most one still fading) has been freed.
  std::size_t alive = 0;
  // Engines whose fade ended are freed later on the reaper thread, so the count is repeated for up
  // to about two seconds before it is judged.
  for (int tries = 0; tries < 2000; ++tries) {
    alive = 0;
    for (const auto& p : probes) alive += p->freed.load() ? 0 : 1;
    if (alive <= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LE(alive, 2u);
}

}  // namespace
}  // namespace tovix::runtime
