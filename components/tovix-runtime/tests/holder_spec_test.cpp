/*
 * Checks how GraphSwapHandle behaves with engines compiled from specs. Specs built in code become
 * engines, either through the holder or through build_effect_engine, and the tests watch what a
 * swap does to the listed meters, the control bridge and the fade. A rejected spec must leave
 * those three as they were. One test counts heap traffic while a fade runs out, holding the reaper
 * at a gate so that its frees stay out of the count. Another swaps specs while a second thread
 * renders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "spec_fixtures.hpp"
#include "test_engines.hpp"
#include "tovix/runtime/compiler.hpp"
#include "tovix/runtime/swap.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::runtime {
namespace {

using namespace testing;  // NOLINT: the spec builders

spec::TovixSpec gain_spec(std::string_view node, double gain_db) {
  return series({dsp(node, chain({{"gain_db", {{"gain_db", gain_db}}}}))});
}

// Node ids in the order the bus lists them. The cast lets a caller pass a const bus although
// levels() is called on a mutable one.
std::vector<std::string> listed_nodes(const dsp_exec::PresenceBus& bus) {
  std::vector<std::string> out;
  for (const auto& level : const_cast<dsp_exec::PresenceBus&>(bus).levels()) out.push_back(level.node);
  return out;
}

TEST(GraphSwapHandle, CompilesSpecsAndListsMetersOnlyForTheInstalledEngine) {
  CompileOptions options;
  auto holder = GraphSwapHandle::from_spec_with_options_and_clock(gain_spec("first", 0.0), options,
                                                                  TransportClock::new_shared());
  ASSERT_TRUE(holder) << holder.error().message();
  // The test keeps its own options, whose presence pointer leads to the same bus the holder's
  // engines list their meters on.
  EXPECT_EQ(listed_nodes(*options.presence), std::vector<std::string>{"first"});
  const auto bridge_before = (*holder)->control_bridge();

  // A failed compile changes nothing: the running engine's meters stay listed.
  spec::TovixSpec broken = gain_spec("second", 0.0);
  // series() puts "in" at index 0, so nodes[1] is the "second" dsp node and the copy repeats its
  // id.
  broken.graph.nodes.push_back(broken.graph.nodes[1]);
  const auto failed = (*holder)->replace_with_spec(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), R"(duplicate node id SpecNodeId("second"))");
  EXPECT_EQ(listed_nodes(*options.presence), std::vector<std::string>{"first"});
  EXPECT_EQ((*holder)->control_bridge(), bridge_before);
  // No fade has started, so the refused spec never reached the point of replacing the engine.
  EXPECT_FALSE((*holder)->lock_engine()->is_fading());

  // A later failure inside a node compile (the graph compiler's) behaves the same.
  node_graph::NodeGraph empty;
  // chain() is what sets a graph's output; this graph has neither ops nor an output.
  EXPECT_FALSE((*holder)->replace_with_spec(series({dsp("third", empty)})));
  EXPECT_EQ(listed_nodes(*options.presence), std::vector<std::string>{"first"});

  ASSERT_TRUE((*holder)->replace_with_spec(gain_spec("second", -6.0)));
  EXPECT_EQ(listed_nodes(*options.presence), std::vector<std::string>{"second"});
  EXPECT_NE((*holder)->control_bridge(), bridge_before);
  EXPECT_TRUE((*holder)->lock_engine()->is_fading());

  // Taps of the new engine measure through the live bus's enabled flag.
  options.presence->set_enabled(true);
  // A constant 0.5 at -6 dB is still about 0.25, so a tap that measures has to report a peak above
  // zero.
  std::vector<float> in(512, 0.5f), l(512), r(512);
  (*holder)->process_stereo_sample_accurate(in, in, l, r, 512, FrameHook::none());
  EXPECT_GT(options.presence->levels()[0].peak, 0.0f);

  // A spec that fails from the start builds no holder.
  EXPECT_FALSE(GraphSwapHandle::from_spec_with_options_and_clock(broken, options,
                                                                 TransportClock::new_shared()));
}

// Forwards to a compiled engine; its destructor waits at the probe's gate first, so a test can
// keep the reaper from freeing it while allocations are being counted.
class Gated final : public AudioEngine {
 public:
  Gated(EngineBox inner, std::shared_ptr<Probe> probe)
      : inner_(std::move(inner)), gate_(level_engine(0.0f, std::move(probe))) {}
  // Resetting gate_ runs a LevelEngine destructor, which blocks until the probe's gate opens.
  // inner_ is still whole at that point and is destroyed after this body, so the compiled engine's
  // memory is not released while the gate is shut. The probe's freed flag therefore turns true
  // just before inner_ goes.
  ~Gated() override { gate_.reset(); }
  // The four process calls are forwarded; notes, resets and latency fall back to AudioEngine's own
  // versions and do not reach inner_.
  void process(std::span<const float> i, std::span<float> o, std::size_t n) noexcept override {
    inner_->process(i, o, n);
  }
  void process_stereo(std::span<const float> li, std::span<const float> ri, std::span<float> lo,
                      std::span<float> ro, std::size_t n) noexcept override {
    inner_->process_stereo(li, ri, lo, ro, n);
  }
  void process_sample_accurate(std::span<const float> i, std::span<float> o, std::size_t n,
                               FrameHook hook) noexcept override {
    inner_->process_sample_accurate(i, o, n, hook);
  }
  void process_stereo_sample_accurate(std::span<const float> li, std::span<const float> ri,
                                      std::span<float> lo, std::span<float> ro, std::size_t n,
                                      FrameHook hook) noexcept override {
    inner_->process_stereo_sample_accurate(li, ri, lo, ro, n, hook);
  }

 private:
  EngineBox inner_;
  EngineBox gate_;
};

TEST(GraphSwapHandle, RenderingCompiledEnginesAcrossASwapNeitherAllocatesNorFrees) {
  const CompileOptions options;
  const auto clock = TransportClock::new_shared();
  spec::TovixSpec before = series({dsp("fx", bound_gain("macro_01__t0", -6.0))});
  // Gives the outgoing engine's bound gain a control that drives it, so the fade mixes an engine
  // with a live parameter.
  bind(before, "fx", "macro_01__t0");
  auto first = build_effect_engine(before, options, clock);
  ASSERT_TRUE(first);
  auto probe = std::make_shared<Probe>();
  auto holder = GraphSwapHandle::from_engine(std::make_unique<Gated>(std::move(first->engine), probe),
                                             first->bridge, options, clock);
  auto next = build_effect_engine(series({dsp("fx", chain({{"pan", {{"pan", 0.3}}}}))}), options, clock);
  ASSERT_TRUE(next);
  // Makes sure the incoming engine is a StereoEngine; otherwise the count below would cover a
  // different kind of swap.
  ASSERT_TRUE(dynamic_cast<StereoEngine*>(next->engine.get()));

  std::vector<float> in(256, 0.25f), l(256), r(256);
  // One block before the swap, so that first-render work is not counted.
  holder->process_stereo_sample_accurate(in, in, l, r, 256, FrameHook::none());
  holder->replace_engine(std::move(next->engine), next->bridge);
  // Must come before the gate closes and counting starts: engines retired by earlier tests are
  // freed here, not inside the scope.
  testing::drain_reaper();
  probe->release_gate.store(false);
  std::size_t allocations = 0, frees = 0;
  {
    // Taken after the swap, so this is the new engine's bridge, and outside the scope, so fetching
    // it is not counted.
    const std::shared_ptr<ControlBridge> bridge = holder->control_bridge();
    auto hook = [&] { bridge->advance_smoothers(); };
    tovix::testing::AllocationScope scope;
    // 768 frames in total, enough for the fade to end and the old engine to be retired while
    // counting is on. The is_fading check below confirms it.
    for (int block = 0; block < 3; ++block) {
      clock->publish({.tempo = 120.0, .beat_position = block * 1.0, .playing = true});
      holder->process_stereo_sample_accurate(in, in, l, r, 256, hook);
    }
    allocations = scope.allocations();
    frees = scope.frees();
  }
  EXPECT_FALSE(holder->lock_engine()->is_fading());
  // The reaper is still waiting in the old engine's destructor; without this the wait on freed
  // below would never return.
  probe->open_gate();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  probe->freed.wait(false);
  EXPECT_NE(probe->freed_on.load(), std::this_thread::get_id());
}

TEST(GraphSwapHandle, SpecSwapsRunWhileAnotherThreadRenders) {
  auto holder = GraphSwapHandle::from_spec_with_options_and_clock(gain_spec("fx", 0.0), CompileOptions{},
                                                                  TransportClock::new_shared());
  ASSERT_TRUE(holder);
  std::shared_ptr<GraphSwapHandle> h = *holder;
  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> in(128, 0.5f), l(128), r(128);
    while (!stop.load()) {
      // Fetched again for each block, and held by shared_ptr so it outlives a swap that lands in
      // the middle of the render. Such a block simply finishes on the earlier bridge.
      const auto bridge = h->control_bridge();
      h->clock()->publish({.tempo = 128.0, .playing = true});
      auto hook = [&] { bridge->advance_smoothers(); };
      h->process_stereo_sample_accurate(in, in, l, r, 128, hook);
      for (std::size_t i = 0; i < 128; ++i) {
        if (!std::isfinite(l[i]) || std::fabs(l[i]) > 2.0f) finite.store(false);
      }
      blocks.fetch_add(1);
    }
  });
  for (int i = 0; i < 40; ++i) {
    // Every third spec is a pan, the others a gain of -(i % 12) dB: i = 13 gives -1 dB, i = 11
    // gives -11 dB. Multiples of 12 are also multiples of 3, so the gain is never 0 dB here.
    spec::TovixSpec s = i % 3 == 0 ? series({dsp("fx", chain({{"pan", {{"pan", 0.0}}}}))})
                                   : gain_spec("fx", -static_cast<double>(i % 12));
    ASSERT_TRUE(h->replace_with_spec(s));
    (void)h->latency_samples();
    (void)h->active_voices();
    h->note_on(60, 1.0f);
  }
  while (blocks.load() < 20) std::this_thread::yield();
  // Reached only after 20 rendered blocks, so the audio thread has really run; the join then makes
  // finite's value final.
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite.load());
}

}  // namespace
}  // namespace tovix::runtime
