/*
 * Checks the runtime's audio engines against results worked out by hand or by a frame-at-a-time
 * reference. The control tests follow a value from a bridge slot through a shared cell into a
 * unit, where a small probe unit makes the cell audible on its second output. That path is
 * refreshed with a block, even an empty one, or after each frame hook. The remaining tests cover
 * compiled graph pairs, the dry delay, the stereo widener and the frame hook; several of them
 * check that block length does not change the samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "spec_fixtures.hpp"
#include "tovix/runtime/compiler.hpp"
#include "tovix/runtime/dry_delay.hpp"
#include "tovix/runtime/prepared.hpp"
#include "tovix/runtime/primitives/dsp_graph.hpp"
#include "tovix/runtime/stereo_engine.hpp"
#include "tovix/runtime/stereo_width.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime {
namespace {

using namespace testing;  // NOLINT: the spec builders

// Writes (sum of inputs, 10 × sum of inputs + cell) on two outputs; counts resets.
class Probe final : public units::UnitBase<Probe> {
 public:
  // The cell is shared with the caller, so a value written through a BoundSlot holding the same
  // cell reaches the next tick without any call on the probe.
  Probe(std::size_t inputs, units::SharedCell cell)
      : UnitBase(inputs, 2), cell_(std::move(cell)) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000001ULL; }
  void tick(const float* in, float* out) noexcept override {
    float sum = 0.0f;
    for (std::size_t i = 0; i < inputs(); ++i) sum += in[i];
    out[0] = sum;
    // With silent input this output is the cell's value alone, which lets a test read control
    // changes straight from the audio.
    out[1] = 10.0f * sum + cell_->get();
  }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    // The scratch frame has room for 4 inputs, so a Probe must not be built with more; the tests
    // here use 0, 1 or 2.
    float frame_in[4] = {};
    float frame_out[2];
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < inputs(); ++c) frame_in[c] = in[c][i];
      tick(frame_in, frame_out);
      out[0][i] = frame_out[0];
      out[1][i] = frame_out[1];
    }
  }
  void reset() noexcept override { ++resets; }
  int resets{0};

 private:
  units::SharedCell cell_;
};

// 48 kHz is also the rate at which the DspGraphAlgo and StereoEngine tests below prepare their
// units.
std::shared_ptr<ControlBridge> bridge_for(const spec::TovixSpec& s) {
  return ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
}

// A spec whose node "fx" binds macro_01__t0; the bridge then has that one slot.
spec::TovixSpec bound_spec() {
  spec::TovixSpec s = series({dsp("fx", bound_gain("macro_01__t0", -6.0))});
  bind(s, "fx", "macro_01__t0");
  return s;
}

TEST(CollectBindings, GivesEveryWireAFreshCellAndTheBoundOnesABridgeIndex) {
  const auto bridge = bridge_for(bound_spec());
  // Only the first wire has a slot on the bridge. Both values are exact in float, so the equality
  // checks below need no tolerance.
  const std::unordered_map<wire::SlotWire, double> values{{wire_of("macro_01__t0"), -6.0},
                                                          {wire_of("macro_02__t0"), 0.25}};
  SlotBindings b = collect_bindings_for_slots(values, "fx", *bridge);
  ASSERT_EQ(b.bound.size(), 2u);
  // The map is unordered, so a slot's position says nothing about its wire; each slot is
  // recognised by its value instead, -6 being the driven one.
  for (const BoundSlot& slot : b.bound) {
    EXPECT_EQ(slot.cell->get(), slot.value);
    const bool driven = slot.value == -6.0f;
    EXPECT_EQ(slot.bridge_index.has_value(), driven);
  }
  // A wire without a bridge slot still resolves to its cell, while a wire absent from the values
  // gives null.
  EXPECT_EQ(b.resolver.resolve("macro_02__t0")->get(), 0.25f);
  EXPECT_EQ(b.resolver.resolve("macro_03__t0"), nullptr);
  // This compares pointers: the resolver must hand out the very cell that the transport refresh
  // writes, or a unit would keep reading a stale tempo.
  EXPECT_EQ(b.resolver.transport_bpm(), b.transport.bpm);
  EXPECT_EQ(b.transport.beats->get(), 0.0f);
  EXPECT_EQ(b.transport.playing->get(), 1.0f);
  EXPECT_EQ(b.transport.bpm->get(), 120.0f);
  // The same node id elsewhere finds no slot.
  EXPECT_FALSE(collect_bindings_for_slots(values, "other", *bridge).bound[0].bridge_index);
}

TEST(DspGraphAlgo, RefreshesSlotsAndTransportEvenForAnEmptyBlock) {
  const auto bridge = bridge_for(bound_spec());
  bridge->set_target(0, 3.0f);
  // The checks compare against the value the bridge reports after these steps, not against 3, so
  // they hold even if smoothing has not fully settled.
  for (int i = 0; i < 2000; ++i) bridge->advance_smoothers();
  const float live = bridge->value(0);
  const auto driven = units::make_cell(-6.0f);
  const auto fixed = units::make_cell(0.5f);
  std::vector<BoundSlot> bound{{0, driven, -6.0f}, {std::nullopt, fixed, 0.5f}};
  const auto clock = TransportClock::new_shared();
  // The playing field is left out here, and the block below is expected to turn the playing cell
  // to 0.
  clock->publish({.tempo = 90.0, .beat_position = 2.0});
  TransportCells cells = TransportCells::fresh();
  DspGraphAlgo algo(bound, std::make_unique<Probe>(0, driven), TransportBinding{clock, cells});
  algo.prepare(48000.0f);
  // Spoils the undriven cell on purpose, so that reading 0.5 later proves the block rewrote it.
  fixed->set(99.0f);

  std::vector<float> buf(4, 7.0f), out(4, 0.0f);
  // The frame count is 0 and the output span is empty: no audio may be written, yet the cells must
  // still be refreshed.
  algo.process_block(*bridge, {std::span<const float>(buf)}, {std::span<float>(out).first(0)}, 0);
  EXPECT_EQ(driven->get(), live);
  EXPECT_EQ(fixed->get(), 0.5f);  // no bridge index: the baked value, every block
  EXPECT_EQ(cells.bpm->get(), 90.0f);
  EXPECT_EQ(cells.playing->get(), 0.0f);
  EXPECT_EQ(cells.beats->get(), 2.0f);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));

  // A unit without inputs ignores its input buffer.
  algo.process_block(*bridge, {std::span<const float>(buf)}, {std::span<float>(out)}, 4);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));

  // Reset puts the baked values back even for driven slots; the next block writes the bridge's.
  algo.reset();
  EXPECT_EQ(driven->get(), -6.0f);
  algo.process_block(*bridge, {std::span<const float>(buf)}, {std::span<float>(out)}, 1);
  EXPECT_EQ(driven->get(), live);
}

// Covers how a stereo or mono signal is mapped onto units with 0, 1 or 2 inputs, and how the two
// outputs are folded for mono.
TEST(StereoEngine, FeedsInputsByTheUnitsInputCount) {
  const auto bridge = bridge_for(spec::TovixSpec{});
  const auto clock = TransportClock::new_shared();
  const auto make = [&](std::size_t inputs) {
    // The baked value is 0 and there is no bridge index, so the probe's second output is exactly
    // 10 times its first.
    auto cell = units::make_cell(0.0f);
    return std::make_unique<StereoEngine>(std::make_unique<Probe>(inputs, cell),
                                          std::vector<BoundSlot>{{std::nullopt, cell, 0.0f}},
                                          bridge, TransportBinding{clock, TransportCells::fresh()},
                                          48000.0f, 12, HostTelemetry::new_shared({}));
  };
  // With one input, frame 0 gives (1 + 3) × 0.5 = 2, hence outputs 2 and 20. With two inputs the
  // sum is 1 + 3 = 4, hence 4 and 40.
  const std::vector<float> l{1.0f, 2.0f}, r{3.0f, 4.0f};
  std::vector<float> lo(2), ro(2), mono(2);
  struct Case {
    std::size_t inputs;
    std::vector<float> left, right, mono;
  };
  // Left and right outputs are (sum, 10 × sum); mono is their mean.
  for (const Case& c : {Case{0, {0, 0}, {0, 0}, {0, 0}},
                        Case{1, {2, 3}, {20, 30}, {5.5f, 11}},         // (L + R) × 0.5; mono x
                        Case{2, {4, 6}, {40, 60}, {11, 22}}}) {        // L and R; mono x on both
    auto engine = make(c.inputs);
    engine->process_stereo(l, r, lo, ro, 2);
    EXPECT_EQ(lo, c.left) << c.inputs;
    EXPECT_EQ(ro, c.right) << c.inputs;
    // Mono with one input feeds 1, giving (1 + 10) × 0.5 = 5.5. With two inputs the 1 goes to
    // both, so the sum is 2 and the mean of 2 and 20 is 11.
    engine->process(l, mono, 2);
    EXPECT_EQ(mono, c.mono) << c.inputs;
  }
  auto engine = make(1);
  EXPECT_FALSE(engine->accepts_notes());
  // An engine around a plain unit ignores notes, so the voice count stays 0.
  engine->note_on(60, 1.0f);
  EXPECT_EQ(engine->active_voices(), 0u);
  EXPECT_EQ(engine->latency_samples(), 12u);
  EXPECT_EQ(engine->telemetry()->size(), 0u);
}

TEST(StereoEngine, SampleAccurateRendersRefreshAfterEachHook) {
  spec::TovixSpec s = bound_spec();
  const auto bridge = bridge_for(s);
  auto cell = units::make_cell(-6.0f);
  StereoEngine engine(std::make_unique<Probe>(1, cell), {{0, cell, -6.0f}}, bridge,
                      TransportBinding{TransportClock::new_shared(), TransportCells::fresh()},
                      48000.0f, 0, HostTelemetry::new_shared({}));
  EXPECT_EQ(cell->get(), -6.0f);
  const std::vector<float> zero(3, 0.0f);
  std::vector<float> l(3), r(3);
  float next = 0.0f;
  // Moves the target by 1 per frame and steps the smoother far enough to settle within the
  // tolerance, so frame i should hear i + 1.
  auto hook = [&] {
    next += 1.0f;
    bridge->set_target(0, next);
    for (int i = 0; i < 100000; ++i) bridge->advance_smoothers();
  };
  engine.process_stereo_sample_accurate(zero, zero, l, r, 3, hook);
  // Input is silent, so the right output is the cell. Reading 1 in frame 0 rather than -6 shows
  // that the hook runs first, then the refresh, then the frame.
  EXPECT_NEAR(r[0], 1.0f, 1e-4f);
  EXPECT_NEAR(r[1], 2.0f, 1e-4f);
  EXPECT_NEAR(r[2], 3.0f, 1e-4f);
}

TEST(GraphPair, MonoRendersLeaveTheRightGraphAlone) {
  auto built = build_effect_engine(series({dsp("fx", chain({{"gain_db", {{"gain_db", 0.0}}}}))}),
                                   CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(built);
  // The reference cast throws if the compiler built some other engine, so the test cannot go on
  // with the wrong type.
  auto& pair = dynamic_cast<GraphPair&>(*built->engine);
  const std::vector<float> in(16, 0.5f);
  std::vector<float> out(16);
  pair.process(in, out, 16);
  EXPECT_EQ(out, in);
  // At 0 dB a rendered right graph would hold 0.5 in its buffers, as the left one does below;
  // zeros mean it never ran.
  for (const auto& b : pair.right().buffers()) {
    for (float x : b) ASSERT_EQ(x, 0.0f);
  }
  EXPECT_EQ(pair.left().buffers()[0][15], 0.5f);
  EXPECT_EQ(pair.telemetry(), pair.right().telemetry());
  // A block of 0 frames writes nothing.
  std::vector<float> untouched(4, -1.0f);
  pair.process_stereo(in, in, untouched, untouched, 0);
  pair.process_stereo_sample_accurate(in, in, untouched, untouched, 0, FrameHook::none());
  EXPECT_EQ(untouched, std::vector<float>(4, -1.0f));
}

TEST(GraphPair, SampleAccurateRendersHaveNoBlockLimitAndDoNotAllocate) {
  CompileOptions options;
  // Far below the 1000 frames rendered later, so the call would fail to fit if sample-accurate
  // rendering were bound by this limit.
  options.max_block = 16;
  auto built = build_effect_engine(series({dsp("fx", chain({{"delay", {{"time_s", 0.001}}}}))}),
                                   options, TransportClock::new_shared());
  ASSERT_TRUE(built);
  std::vector<float> in(1000, 0.0f), l(1000), r(1000);
  in[0] = 1.0f;
  std::size_t hooks = 0;
  // The engine and all buffers are built before the scope opens, so only the render itself is
  // counted.
  tovix::testing::AllocationScope scope;
  built->engine->process_stereo_sample_accurate(in, in, l, r, 1000, [&] { ++hooks; });
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  EXPECT_EQ(hooks, 1000u);
  EXPECT_EQ(l[48], 1.0f);  // 1 ms at 48 kHz
  EXPECT_EQ(r[48], 1.0f);
  // The delay node's 48 frames are also what the engine reports as its latency.
  EXPECT_EQ(built->engine->latency_samples(), 48u);
}

TEST(DryDelay, HoldsTheDryPathBackByAtMostSixteenThousandFrames) {
  DryDelay d;
  d.set_delay(20000);
  // Larger requests are clamped to 16384 instead of being refused.
  EXPECT_EQ(d.delay(), 16384u);
  d.set_delay(0);
  // A delay of 0 must return the frame just passed in, not an older one from the ring.
  EXPECT_EQ(d.process_frame(0.5f, -0.5f), std::make_pair(0.5f, -0.5f));
  d.reset();
  d.set_delay(3);
  std::vector<float> left;
  for (int i = 1; i <= 6; ++i) left.push_back(d.process_frame(static_cast<float>(i), 0.0f).first);
  EXPECT_EQ(left, (std::vector<float>{0, 0, 0, 1, 2, 3}));
  d.reset();
  EXPECT_EQ(d.delay(), 3u);
  // Reset keeps the length but clears the audio: frames 4, 5 and 6 were still held, so without
  // clearing this would return 4.
  EXPECT_EQ(d.process_frame(9.0f, 9.0f).first, 0.0f);
}

TEST(DryDelay, ABlockGivesWhatItsFramesOneByOneWould) {
  struct Case {
    std::uint32_t delay;
    std::vector<std::size_t> blocks;  // lengths, in order
  };
  // The pairs put blocks below, at and above the delay, split one delay over several blocks,
  // include an empty block, and use blocks longer than the 16384-frame maximum.
  const Case cases[] = {
      {0, {64, 64}},       {5, {64, 3, 64}},   {64, {64, 64, 1}},     {100, {64, 64, 64}},
      {16384, {2, 300}},   {16384, {16385, 7}}, {3, {20000, 40000}},  {7000, {9000, 0, 9000, 9000}},
  };
  for (const Case& c : cases) {
    DryDelay framed, blocked;
    // Start both mid-ring with earlier content.
    for (int i = 0; i < 5000; ++i) {
      (void)framed.process_frame(static_cast<float>(-i), static_cast<float>(i));
      (void)blocked.process_frame(static_cast<float>(-i), static_cast<float>(i));
    }
    framed.set_delay(c.delay);
    blocked.set_delay(c.delay);
    float next = 1.0f;
    for (const std::size_t n : c.blocks) {
      std::vector<float> l(n), r(n), ol(n), or_(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Each sample is a distinct whole number small enough to be exact in float, and the
        // channels differ in sign, so a slip of one frame or a channel swap cannot pass.
        l[i] = next;
        r[i] = -2.0f * next;
        next += 1.0f;
      }
      blocked.process_block(l.data(), r.data(), ol.data(), or_.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto [fl, fr] = framed.process_frame(l[i], r[i]);
        ASSERT_EQ(ol[i], fl) << "delay " << c.delay << " frame " << i;
        ASSERT_EQ(or_[i], fr) << "delay " << c.delay << " frame " << i;
      }
    }
    // The rings and positions agree too: the next frames read the same.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(blocked.process_frame(0.5f, 0.5f), framed.process_frame(0.5f, 0.5f));
  }
}

TEST(StereoWidener, AddsTheDelayedMidInOppositePolarityAboveWidthOne) {
  EXPECT_EQ(StereoWidener(48000.0f).ring_length(), 17u);
  EXPECT_EQ(StereoWidener(44100.0f).ring_length(), 15u);
  // Even a sample rate of 0 leaves a ring of one frame, so there is always an entry to read and
  // write.
  EXPECT_EQ(StereoWidener(0.0f).ring_length(), 1u);

  StereoWidener unity(48000.0f);
  std::vector<float> l{0.3f, -0.2f, 0.9f}, r{0.1f, 0.4f, -0.5f};
  // The widener works in place, so the originals are copied for comparison.
  const auto l0 = l, r0 = r;
  unity.process(l, r, 3, 1.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    // Width 1 rebuilds left as mid + side: 0.2 + 0.1 = 0.3 for the first frame. Splitting and
    // adding may round, hence the tolerance.
    EXPECT_NEAR(l[i], l0[i], 1e-7f);
    EXPECT_NEAR(r[i], r0[i], 1e-7f);
  }

  // Width 2: an impulse of mid comes back 17 frames later at 0.3, + left, − right.
  StereoWidener wide(48000.0f);
  std::vector<float> a(20, 0.0f), b(20, 0.0f);
  a[0] = b[0] = 1.0f;
  wide.process(a, b, 20, 2.0f);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_NEAR(a[17], 0.3f, 1e-7f);
  EXPECT_NEAR(b[17], -0.3f, 1e-7f);

  // A negative or NaN width collapses to mono.
  std::vector<float> x{1.0f}, y{0.0f};
  StereoWidener(48000.0f).process(x, y, 1, std::nanf(""));
  EXPECT_EQ(x[0], 0.5f);
  EXPECT_EQ(y[0], 0.5f);
}

TEST(StereoWidener, BlocksOfAnyLengthGiveTheFrameByFrameFormulaExactly) {
  // The formula one frame at a time, with its own ring of 15 mids (44100 Hz).
  std::vector<float> ring(15, 0.0f);
  std::size_t pos = 0;
  const auto reference = [&](float& l, float& r, float w) {
    // The delayed part fades in between widths 1 and 2 and is capped there: 1.25 gives 0.25 × 0.3
    // = 0.075, while 0.4 gives 0.
    const float k = std::min(std::max(w - 1.0f, 0.0f), 1.0f) * 0.3f;
    // Read before the write below, so the value is the mid from exactly one ring length, 15
    // frames, earlier.
    const float d = ring[pos];
    const float mid = (l + r) * 0.5f;
    // Stored even when k is 0. The block of 33 at width 0.4 adds no delayed mid itself, but the
    // block of 257 after it starts by reading mids from it.
    ring[pos] = mid;
    const float side = (l - r) * 0.5f * w;
    // The checks ask for exact equality, so the order of these additions matters: regrouping the
    // terms could change the last bit.
    l = mid + side + d * k;
    r = mid - side - d * k;
    pos = (pos + 1) % ring.size();
  };
  StereoWidener widener(44100.0f);
  float phase = 0.0f;
  // The ring and phase carry over between blocks. The lengths fall on both sides of the 15-frame
  // ring, with 14 just short of it, plus an empty block and a single frame.
  for (const auto& [n, w] : std::vector<std::pair<std::size_t, float>>{
           {64, 1.6f}, {3, 1.6f}, {14, 2.0f}, {33, 0.4f}, {0, 1.0f}, {257, 1.25f}, {1, 1.9f}}) {
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i, phase += 0.37f) {
      l[i] = std::sin(phase);
      r[i] = 0.5f * std::cos(1.3f * phase);
    }
    std::vector<float> el = l, er = r;
    widener.process(l, r, n, w);
    for (std::size_t i = 0; i < n; ++i) {
      reference(el[i], er[i], w);
      ASSERT_EQ(l[i], el[i]) << "width " << w << " frame " << i;
      ASSERT_EQ(r[i], er[i]) << "width " << w << " frame " << i;
    }
  }
}

}  // namespace
// A hook's chunk form stands for that many calls of the hook: without one, `frames(n)` makes the
// n calls; with one, it is called once; the hook that does nothing does nothing either way.
TEST(FrameHook, FramesCallTheChunkFormOrTheHookThatManyTimes) {
  int calls = 0;
  std::vector<std::size_t> chunks;
  auto frame = [&calls] { ++calls; };
  auto frames = [&chunks](std::size_t n) { chunks.push_back(n); };
  // No chunk form is given, so the count reaches 5 by single calls.
  FrameHook(frame).frames(5);
  EXPECT_EQ(calls, 5);
  const FrameHook both(frame, frames);
  both.frames(7);
  // A direct call uses the single-frame form even when a chunk form exists: calls goes from 5 to 6
  // and chunks keeps its one entry, 7.
  both();
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(chunks, std::vector<std::size_t>{7});
  FrameHook::none().frames(3);
  FrameHook::none()();
}

}  // namespace tovix::runtime
