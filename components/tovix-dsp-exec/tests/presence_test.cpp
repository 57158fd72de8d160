/*
 * Tests that metering taps report peaks and NaN/infinity flags to a shared bus without changing
 * the audio. An installer wraps a unit in a tap and registers a cell under a node name and index;
 * ticks and blocks sent through the tap raise that cell, and `levels()` lists the cells. Reading
 * is not neutral: a snapshot returns the current peaks and then decays them, so the number and
 * order of `levels()` calls is part of what each test asserts. The later tests cover plans, staged
 * registrations, forwarding, allocation and snapshots taken while another thread processes.
 */
#include "tovix/dsp_exec/presence.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <limits>
#include <memory>
#include <vector>

#include "tovix/dsp_exec/plan.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_exec {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

units::UnitBox pass(std::size_t channels = 1) { return std::make_unique<units::Pass>(channels); }

// Processes one block of `x` (mono, or the same samples on every channel) through `tap`.
void block(units::Unit& tap, std::vector<float> x) {
  // The channel lists get their full size before any pointer is taken, so the pointers collected
  // below stay valid through the call. The output is dropped, since callers look only at the bus.
  std::vector<std::vector<float>> in(tap.inputs(), x);
  std::vector<std::vector<float>> out(tap.outputs(), std::vector<float>(x.size()));
  std::vector<const float*> ip;
  std::vector<float*> op;
  for (auto& c : in) ip.push_back(c.data());
  for (auto& c : out) op.push_back(c.data());
  tap.process(x.size(), ip.data(), op.data());
}

// `bus` must stay declared before `installer`: members initialise in declaration order, and the
// installer is built from the bus pointer. Metering is switched on explicitly so no test depends
// on the state a new bus starts in.
struct Fixture {
  std::shared_ptr<PresenceBus> bus = PresenceBus::new_shared();
  PresenceInstaller installer{"voice", bus};
  Fixture() { bus->set_enabled(true); }
};

TEST(PresenceTap, ClassifiesSamples) {
  struct Case {
    const char* name;
    std::vector<float> ticks;
    float peak;
    std::uint8_t flags;
  };
  const std::vector<Case> cases = {
      {"silence", {0.0f, 0.0f, -0.0f}, 0.0f, 0},
      {"peak of magnitudes", {0.25f, -0.75f, 0.5f}, 0.75f, 0},
      {"NaN only", {NaN}, 0.0f, PRESENCE_NAN},
      {"NaN beside sound", {0.5f, NaN}, 0.5f, PRESENCE_NAN},
      {"infinities", {Inf, -Inf, 0.125f}, 0.125f, PRESENCE_POS_INF | PRESENCE_NEG_INF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus for each case, because peaks hold their maximum and a loud case would otherwise
    // show up in the next one.
    Fixture f;
    auto tap = f.installer.wrap(3, pass());
    for (float x : c.ticks) (void)tap->filter_mono(x);
    // Taken once and kept, since a second call would return decayed peaks.
    const auto levels = f.bus->levels();
    ASSERT_EQ(levels.size(), 1u);
    // Exact equality works only because non-finite samples are kept out of the peak: a NaN peak
    // would equal nothing, and an infinite one would hide the 0.125 in the last case.
    EXPECT_EQ(levels[0], (PresenceLevel{"voice", 3, c.peak, c.flags}));
  }
}

// A lone spike shows which positions a block reads. In 64 samples 0, 16, 32, 48 and the last are
// seen. The 20-sample cases tell a stride of 16 from a split into quarters: 16 is seen, while
// quarters would land on 5, 10 and 15. The last sample, 19, is seen as well.
TEST(PresenceTap, BlocksInspectFiveSamplesOfChannelZero) {
  struct Case {
    std::size_t size;
    std::size_t spike_at;
    bool seen;
  };
  const std::vector<Case> cases = {
      {64, 0, true},  {64, 16, true}, {64, 32, true}, {64, 48, true}, {64, 63, true},
      {64, 5, false}, {64, 47, false}, {20, 19, true}, {20, 16, true}, {20, 17, false},
      {1, 0, true},
  };
  for (const auto& c : cases) {
    // The leading `::` is needed: inside `tovix`, a plain `testing` finds `tovix::testing`, the
    // namespace of the allocation counter.
    SCOPED_TRACE(::testing::Message() << c.size << " @ " << c.spike_at);
    Fixture f;
    auto tap = f.installer.wrap(1, pass());
    std::vector<float> x(c.size, 0.0f);
    x[c.spike_at] = 0.5f;
    block(*tap, x);
    EXPECT_EQ(f.bus->levels()[0].peak, c.seen ? 0.5f : 0.0f);
  }
  // Channel 1 is not looked at in a block, but is in a tick.
  Fixture f;
  // The unit zeroes channel 0 and passes channel 1. Both inputs carry 0.9 in the block below, so a
  // peak of 0 also shows that the tap meters the unit's output and not its input.
  auto stereo = f.installer.wrap(2, std::make_unique<units::Map<2, 2, std::array<float, 2> (*)(float, float)>>(
                                        [](float, float b) { return std::array<float, 2>{0.0f, b}; }));
  block(*stereo, std::vector<float>(64, 0.9f));
  EXPECT_EQ(f.bus->levels()[0].peak, 0.0f);
  const float frame[2] = {0.0f, 0.9f};
  float out[2];
  stereo->tick(frame, out);
  EXPECT_EQ(f.bus->levels()[0].peak, 0.9f);
}

TEST(PresenceBus, SnapshotsDecayByAFixedFactor) {
  Fixture f;
  auto tap = f.installer.wrap(7, pass());
  block(*tap, std::vector<float>(64, 0.8f));
  EXPECT_EQ(f.bus->levels()[0].peak, 0.8f);
  EXPECT_EQ(f.bus->levels()[0].peak, 0.8f * 0.72f);
  // The factors are multiplied in the order the bus applies them, one per snapshot, as the
  // comparison is exact and float products depend on grouping.
  EXPECT_EQ(f.bus->levels()[0].peak, 0.8f * 0.72f * 0.72f);
  // A louder block raises it again; a quieter one does not lower it.
  block(*tap, std::vector<float>(64, 0.9f));
  block(*tap, std::vector<float>(64, 0.1f));
  EXPECT_EQ(f.bus->levels()[0].peak, 0.9f);
}

TEST(PresenceBus, RackAliasSharesItsBodyOutputAndDecaysOnce) {
  Fixture f;
  auto tap = f.installer.wrap(4, pass());
  f.installer.alias_rack(10, 4);
  f.installer.alias_rack(10, 99);  // already registered: stays on node 4
  tap->filter_mono(NaN);
  block(*tap, std::vector<float>(64, 0.5f));
  auto levels = f.bus->levels();
  ASSERT_EQ(levels.size(), 3u);  // 4, its alias 10, then 99 (registered by the second alias)
  EXPECT_EQ(levels[0], (PresenceLevel{"voice", 4, 0.5f, PRESENCE_NAN}));
  EXPECT_EQ(levels[1], (PresenceLevel{"voice", 10, 0.5f, PRESENCE_NAN}));
  EXPECT_EQ(levels[2], (PresenceLevel{"voice", 99, 0.0f, 0}));
  levels = f.bus->levels();
  // One factor, not two: both entries read the same cell, and decaying it once per listed entry
  // would leave 0.5 * 0.72 * 0.72 here.
  EXPECT_EQ(levels[0].peak, 0.5f * 0.72f);
  EXPECT_EQ(levels[1].peak, 0.5f * 0.72f);
}

TEST(PresenceBus, AliasBeforeTheTargetIsCompiled) {
  Fixture f;
  f.installer.alias_rack(20, 5);  // registers 5, then 20
  auto tap = f.installer.wrap(5, pass());
  block(*tap, std::vector<float>(8, 0.25f));
  const auto levels = f.bus->levels();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].index, 5u);
  EXPECT_EQ(levels[1].index, 20u);
  EXPECT_EQ(levels[1].peak, 0.25f);
}

TEST(PresenceBus, VoicesShareACellAndTheLoudestWins) {
  Fixture f;
  auto quiet = f.installer.wrap(1, pass());
  auto loud = f.installer.wrap(1, pass());
  // The loud voice runs first on purpose. If the last writer won, the quiet block would leave 0.2
  // in the cell.
  block(*loud, std::vector<float>(64, 0.7f));
  block(*quiet, std::vector<float>(64, 0.2f));
  const auto levels = f.bus->levels();
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].peak, 0.7f);
}

TEST(PresenceBus, DisabledTapsMeasureNothingAndResetForgets) {
  Fixture f;
  f.bus->set_enabled(false);
  auto tap = f.installer.wrap(1, pass());
  block(*tap, std::vector<float>(64, 0.7f));
  tap->filter_mono(NaN);
  // Wrapping registers the node even while the bus is off, so it is listed with an empty level.
  EXPECT_EQ(f.bus->levels()[0], (PresenceLevel{"voice", 1, 0.0f, 0}));
  f.bus->set_enabled(true);
  tap->filter_mono(0.3f);
  EXPECT_EQ(f.bus->levels()[0].peak, 0.3f);

  f.bus->reset();
  EXPECT_TRUE(f.bus->levels().empty());
  tap->filter_mono(0.9f);  // a retired tap still writes its old cell, unlisted
  EXPECT_TRUE(f.bus->levels().empty());
  auto fresh = f.installer.wrap(1, pass());
  // Registering index 1 again after the reset gives a new cell; the 0.9 written by the retired tap
  // does not reach it.
  EXPECT_EQ(f.bus->levels()[0].peak, 0.0f);
}

TEST(PresenceBus, PlanStepsMeterOnlyWhileTheBusIsOn) {
  // A plan runs a metered step's unit straight away while the bus is off; the audio is the same
  // either way, and turning the bus on mid-stream meters from the next block.
  Fixture f;
  f.bus->set_enabled(false);
  PlanBuilder b(1, 1);
  // The step doubles its input, so the 0.5 expected from an input of 0.25 can only be the metered
  // output.
  const StepId s = b.add_unit(f.installer.wrap(3, std::make_unique<units::Map<1, 1, units::ScaleBy>>(
                                                      units::scale_by(2.0f))));
  b.set_port_taps(s, 0, {Tap::plan_input(0)});
  b.set_output_taps(0, {Tap::step_output(s, 0)});
  ExecPlan plan = std::move(b).build();
  ExecPlan copy = plan;
  // Each plan (the copy resolves its own steps, sharing the tap's cell) meters only while on.
  const auto run = [](ExecPlan& p, float v) {
    std::array<float, 32> x{};
    x.fill(v);
    std::array<float, 32> y{};
    const float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    p.process(32, in, out);
    return y[31];
  };
  EXPECT_EQ(run(plan, 0.25f), 0.5f);
  EXPECT_EQ(f.bus->levels()[0].peak, 0.0f);
  f.bus->set_enabled(true);
  EXPECT_EQ(run(plan, 0.25f), 0.5f);
  EXPECT_EQ(f.bus->levels()[0].peak, 0.5f);
  f.bus->set_enabled(false);
  EXPECT_EQ(run(copy, 0.5f), 1.0f);
  // The snapshot above returned 0.5 and left 0.36 behind. Had the copy metered its block while the
  // bus was off, this would read 1.0.
  EXPECT_EQ(f.bus->levels()[0].peak, 0.5f * PRESENCE_DECAY);  // only the last snapshot's decay
  f.bus->set_enabled(true);
  EXPECT_EQ(run(copy, 0.5f), 1.0f);
  EXPECT_EQ(f.bus->levels()[0].peak, 1.0f);
}

TEST(PresenceBus, StagedRegistrationsReplaceTheListedOnesOnlyWhenAdopted) {
  Fixture f;
  auto live_tap = f.installer.wrap(1, pass());
  live_tap->filter_mono(0.5f);

  auto staged = f.bus->new_staging();
  PresenceInstaller staging{"fx", staged};
  auto new_tap = staging.wrap(2, pass());
  // Until adopted, the live bus still lists the running taps; the staged taps already measure,
  // because they share the live bus's enabled flag.
  new_tap->filter_mono(0.25f);
  ASSERT_EQ(f.bus->levels().size(), 1u);
  EXPECT_EQ(f.bus->levels()[0].node, "voice");

  f.bus->adopt(*staged);
  const auto levels = f.bus->levels();
  ASSERT_EQ(levels.size(), 1u);
  // The 0.25 was measured before adoption, so the cell moves over with its contents, and the
  // "voice" entry is gone from the list.
  EXPECT_EQ(levels[0], (PresenceLevel{"fx", 2, 0.25f, 0}));
  EXPECT_TRUE(staged->levels().empty());
  // The enabled flag remains shared after adoption, so switching the live bus off also reaches
  // taps created through the staging bus.
  f.bus->set_enabled(false);
  EXPECT_FALSE(staged->enabled());
}

TEST(PresenceTap, IsTransparentAndForwards) {
  Fixture f;
  auto tap = f.installer.wrap(1, std::make_unique<units::Constant>(std::vector<float>{0.5f, 2.0f}));
  EXPECT_EQ(tap->inputs(), 0u);
  EXPECT_EQ(tap->outputs(), 2u);
  float out[2];
  // A null input is fine here because the wrapped unit has no inputs to read.
  tap->tick(nullptr, out);
  EXPECT_EQ(out[1], 2.0f);
  tap->set(units::Setting::value(0.25f));
  tap->tick(nullptr, out);
  EXPECT_EQ(out[0], 0.25f);
  std::array<units::SignalInfo, 2> routed;
  tap->route({}, routed);
  EXPECT_EQ(routed[1].kind, units::SignalInfo::Kind::Constant);
  // The tap is visible in the hash: its own ID is folded in first, then the wrapped unit's, so a
  // wrapped and a bare unit hash differently.
  EXPECT_EQ(tap->ping(true, 1), units::hash_step(units::hash_step(1, PresenceTap::ID), units::Constant::ID));
  units::UnitBox copy = tap->clone();
  copy->tick(nullptr, out);
  // The clone carries the current value, 0.25, and not the 0.5 the unit was constructed with.
  EXPECT_EQ(out[0], 0.25f);
}

TEST(PresenceTap, MeasuringAllocatesNothing) {
  Fixture f;
  auto tap = f.installer.wrap(1, pass());
  std::vector<float> x(64, 0.5f), y(64);
  x[3] = NaN;
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  // Opened after the tap and buffers exist, so their own allocations are not counted.
  testing::AllocationScope scope;
  for (int i = 0; i < 8; ++i) tap->process(64, in, out);
  for (int i = 0; i < 8; ++i) tap->tick(x.data(), y.data());
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

}  // namespace
}  // namespace tovix::dsp_exec

namespace tovix::dsp_exec {
namespace {

TEST(PresenceBus, SnapshotsRunBesideTheAudioThread) {
  // One thread processes blocks whose loudest sample is 0.5; another takes snapshots. Every
  // reported peak is one that was written or a decay of it, never more.
  auto bus = PresenceBus::new_shared();
  bus->set_enabled(true);
  PresenceInstaller installer("fx", bus);
  auto tap = installer.wrap(1, std::make_unique<units::Pass>(1));
  installer.alias_rack(2, 1);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> x(64, 0.5f), y(64);
    const float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    for (int i = 0; i < 20000; ++i) tap->process(64, in, out);
    done = true;
  });
  std::size_t snapshots = 0;
  // The minimum of 10 keeps the test meaningful when the audio thread finishes before this loop
  // has taken any snapshots.
  while (!done || snapshots < 10) {
    for (const auto& level : bus->levels()) {
      ASSERT_GE(level.peak, 0.0f);
      // Decay only shrinks a peak (0.5, 0.36, 0.2592, ...), so a value above 0.5 would mean a torn
      // or invented reading.
      ASSERT_LE(level.peak, 0.5f);
    }
    ++snapshots;
  }
  // Joined before the last snapshot so no block can raise the shared cell while the node and its
  // alias are compared.
  audio.join();
  const auto levels = bus->levels();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].peak, levels[1].peak);
}

}  // namespace
}  // namespace tovix::dsp_exec
