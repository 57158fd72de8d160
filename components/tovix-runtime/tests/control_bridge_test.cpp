#include "tovix/runtime/control_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tovix/runtime/telemetry.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/units/denormal.hpp"

namespace tovix::runtime {
namespace {

wire::SlotWire w(std::string_view text) { return wire::SlotWire::parse(text).value(); }

spec::ParamTarget target(std::string_view node, std::string_view wire_text) {
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId(node);
  t.param = w(wire_text);
  return t;
}

void bind(spec::TovixSpec& s, std::vector<spec::ParamTarget> targets) {
  spec::ControlBinding b;
  b.slot = targets.front().param.slot;
  b.targets = std::move(targets);
  s.controls.bindings.push_back(std::move(b));
}

// The starter effect with a gain stage in "fx" whose level is bound to macro_01__t0 (baked -6 dB)
// and a delay whose time depth route is bound to depth_01__t0 (baked 0.25).
spec::TovixSpec fixture() {
  spec::TovixSpec s = spec::empty_shell("bridge");
  node_graph::NodeGraph& g = *s.graph.node_mut(spec::SpecNodeId("fx"))->dsp;
  const auto gain = g.add_node_full("gain_db", {{"gain_db", -6.0}}, {});
  g.bind_param(gain, "gain_db", w("macro_01__t0"));
  const auto lfo = g.add_node_full("lfo", {}, {});
  g.connect_route(node_graph::source_of(lfo), gain, "gain_db",
                  dsp_ir::ModAmount::bound(w("depth_01__t0"), 0.25));
  return s;
}

TEST(ControlBridge, NumbersSlotsByNodeThenWireTextAndSharesRepeatedKeys) {
  spec::TovixSpec s = fixture();
  bind(s, {target("fx", "macro_11__t0"), target("fx", "macro_100__t0")});
  bind(s, {target("fx", "depth_01__t0"), target("other", "macro_11__t0")});
  bind(s, {target("fx", "macro_100__t0")});  // the same wire of the same node: one slot
  const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
  ASSERT_EQ(bridge->slot_count(), 4u);
  EXPECT_EQ(bridge->slot_index_wire("fx", w("depth_01__t0")), 0u);
  EXPECT_EQ(bridge->slot_index_wire("fx", w("macro_100__t0")), 1u);
  EXPECT_EQ(bridge->slot_index_wire("fx", w("macro_11__t0")), 2u);
  EXPECT_EQ(bridge->slot_index_wire("other", w("macro_11__t0")), 3u);
  EXPECT_EQ(bridge->slot_index_wire("fx", w("macro_01__t0")), std::nullopt);
  EXPECT_EQ(bridge->slot_index_wire("nobody", w("macro_11__t0")), std::nullopt);
}

TEST(ControlBridge, StartValuesComeFromParamsThenBakedArgumentsThenBakedDepths) {
  spec::TovixSpec s = fixture();
  s.graph.nodes.push_back(spec::NodeSpec{.id = spec::SpecNodeId("plain"),
                                         .type = spec::NodeType::DspGraph});
  spec::NodeSpec& fx = *s.graph.node_mut(spec::SpecNodeId("fx"));
  bind(s, {target("fx", "macro_01__t0"), target("fx", "depth_01__t0"),
           target("fx", "macro_02__t0"), target("ghost", "macro_03__t0"),
           target("plain", "macro_04__t0")});
  struct Case {
    const char* node;
    const char* wire;
    float start;
  };
  const std::vector<Case> baked{{"fx", "macro_01__t0", -6.0f},
                                {"fx", "depth_01__t0", 0.25f},
                                {"fx", "macro_02__t0", 0.0f},     // bound nowhere in the graph
                                {"ghost", "macro_03__t0", 0.0f},  // no such spec node
                                {"plain", "macro_04__t0", 0.0f}};  // no graph, no params
  auto check = [&](const std::vector<Case>& cases) {
    const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
    for (const Case& c : cases) {
      const auto i = bridge->slot_index_wire(c.node, w(c.wire));
      ASSERT_TRUE(i) << c.wire;
      EXPECT_EQ(bridge->value(*i), c.start) << c.node << " " << c.wire;
      EXPECT_EQ(bridge->target(*i), c.start) << c.node << " " << c.wire;
    }
  };
  check(baked);

  // A number in `params` under the wire text wins over the graph's baked value, whatever its
  // JSON number kind; a text there does not count.
  fx.params["macro_01__t0"] = json::Json(std::int64_t{-3});
  fx.params["depth_01__t0"] = json::Json(0.5);
  fx.params["macro_02__t0"] = json::Json(std::string("loud"));
  check({{"fx", "macro_01__t0", -3.0f}, {"fx", "depth_01__t0", 0.5f}, {"fx", "macro_02__t0", 0.0f}});
}

TEST(ControlBridge, ArgumentsInsideRackBodiesCount) {
  spec::TovixSpec s = spec::empty_shell("rack");
  node_graph::NodeGraph& g = *s.graph.node_mut(spec::SpecNodeId("fx"))->dsp;
  node_graph::Rack rack{.id = node_graph::NodeId(50)};
  const auto inner = rack.body.add_node_full("gain_db", {{"gain_db", 4.5}}, {});
  rack.body.bind_param(inner, "gain_db", w("macro_05__t1"));
  g.racks.push_back(std::move(rack));
  bind(s, {target("fx", "macro_05__t1")});
  const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
  EXPECT_EQ(bridge->value(0), 4.5f);
}

TEST(ControlBridge, SmoothersMoveTowardsTheTargetWithATenMillisecondPole) {
  EXPECT_NEAR(smoothing_coefficient(48000.0f), 0.0020812f, 1e-7f);
  // Rates below 1 Hz count as 1 Hz.
  EXPECT_EQ(smoothing_coefficient(0.0f), smoothing_coefficient(1.0f));
  EXPECT_EQ(smoothing_coefficient(-44100.0f), smoothing_coefficient(1.0f));

  spec::TovixSpec s = fixture();
  bind(s, {target("fx", "macro_01__t0")});
  const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
  bridge->set_target(0, 1.0f);
  float expected = -6.0f;
  const float c = bridge->coefficient();
  for (int frame = 0; frame < 480; ++frame) {
    bridge->advance_smoothers();
    expected = expected + (1.0f - expected) * c;
  }
  EXPECT_EQ(bridge->value(0), expected);
  // One time constant (480 frames at 48 kHz) covers 1 − 1/e of the distance.
  EXPECT_NEAR((bridge->value(0) + 6.0f) / 7.0f, 1.0f - std::exp(-1.0f), 1e-3f);

  bridge->set_sample_rate(96000.0f);
  EXPECT_EQ(bridge->coefficient(), smoothing_coefficient(96000.0f));
}

// Resting only skips passes that change nothing: over a script of target writes, rate changes,
// long still stretches and a value that decays through the subnormal range (with flush-to-zero
// switched on and off while it does), every value equals, bit for bit, the plain one-pole step
// computed beside it in the same mode.
TEST(ControlBridge, RestingSkipsOnlyPassesThatChangeNothing) {
  spec::TovixSpec s = fixture();
  bind(s, {target("fx", "macro_01__t0"), target("fx", "macro_02__t0"), target("fx", "macro_03__t0")});
  const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(s, 1000.0f);
  ASSERT_EQ(bridge->slot_count(), 3u);
  std::vector<float> targets(3), values(3);
  for (std::size_t i = 0; i < 3; ++i) {
    targets[i] = bridge->target(i);
    values[i] = bridge->value(i);
  }
  const auto set = [&](std::size_t i, float t) {
    bridge->set_target(i, t);
    targets[i] = t;
  };
  std::size_t rested = 0;
  for (int frame = 0; frame < 8000; ++frame) {
    switch (frame) {
      case 0: set(0, 1.0f), set(1, -2.0f), set(2, 1e-30f); break;
      case 600: set(2, 0.0f); break;             // decays into and through the subnormal range
      case 2500: bridge->set_sample_rate(48000.0f); break;
      case 3000: set(0, 1.0f); break;            // the same target again
      case 3100: set(1, 5.0f), set(2, 3e-38f); break;
      case 5000: bridge->set_sample_rate(44100.0f); break;
      case 6000: set(2, 1e-30f), bridge->set_sample_rate(1000.0f); break;
      case 6400: set(2, 0.0f); break;  // and parks among the subnormals, flushing off
      default: break;
    }
    const bool flush = frame < 6000 && (frame / 150) % 2 == 1;  // flush-to-zero on and off in stretches
    std::optional<units::DenormalGuard> guard;
    if (flush) guard.emplace();
    const float c = bridge->coefficient();
    for (std::size_t i = 0; i < 3; ++i) values[i] = values[i] + (targets[i] - values[i]) * c;
    bridge->advance_smoothers();
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(bridge->value(i)), std::bit_cast<std::uint32_t>(values[i]))
          << "frame " << frame << " cell " << i << " flush " << flush;
    }
    rested += bridge->resting() ? 1 : 0;
  }
  EXPECT_GT(rested, 4000u);  // the passes were skipped for most of the script
  // At rest next to a target of 0 in this mode (cell 2 is parked among the subnormals), but not
  // for a thread that flushes them.
  ASSERT_NE(bridge->value(2), 0.0f);
  ASSERT_TRUE(bridge->resting());
  {
    const units::DenormalGuard flushing;
    EXPECT_FALSE(bridge->resting());
  }
  EXPECT_TRUE(bridge->resting());
  bridge->set_target(1, 5.0f);  // any write wakes it
  EXPECT_FALSE(bridge->resting());
}

// A caller that steps its own copy of the cells may keep it while `values_written` stays where
// its `store_run` left it: every pass that moves a value, and every run stored, moves the count;
// target writes and passes skipped at rest do not (the values stay as they are).
TEST(ControlBridge, ValuesWrittenMovesWhenTheValuesMayHaveChanged) {
  spec::TovixSpec s = fixture();
  bind(s, {target("fx", "macro_01__t0"), target("fx", "macro_02__t0")});
  const auto bridge = ControlBridge::from_tovix_spec_with_sample_rate(s, 1000.0f);
  ASSERT_EQ(bridge->slot_count(), 2u);
  std::vector<float> values(bridge->slot_count()), targets(bridge->slot_count(), 3.0f);
  const float c = bridge->load_values(values.data());
  bridge->store_run(values.data(), targets.data(), 1, true, c);
  const std::uint64_t stored = bridge->values_written();
  bridge->set_target(0, 4.0f);
  EXPECT_EQ(bridge->values_written(), stored);
  bridge->advance_smoothers();
  EXPECT_NE(bridge->values_written(), stored);
  // At rest, passes leave the count (and the values) alone.
  for (int i = 0; i < 20000 && !bridge->resting(); ++i) bridge->advance_smoothers();
  ASSERT_TRUE(bridge->resting());
  const std::uint64_t resting = bridge->values_written();
  bridge->advance_smoothers();
  bridge->advance_smoothers(16);
  EXPECT_EQ(bridge->values_written(), resting);
  bridge->store_run(values.data(), targets.data(), 1, true, c);
  EXPECT_NE(bridge->values_written(), resting);
}

// Advancing n frames at once, with the frames' stores handed over as rows, must leave the bridge
// as n single advances after the same stores leave it: values, targets, the write count and
// resting, after every run of frames, flushing subnormals or not. Cases: every cell in the
// cells' order, some cells out of order, entries that stop storing early, and no stores at all
// (the smoothers come to rest, some of them among the subnormals); and every cell in order with
// rows that hold each cell's target in every frame, entries stopping early or storing nothing.
TEST(ControlBridge, RunsOfFramesAdvanceAsSingleFramesDo) {
  spec::TovixSpec s = fixture();
  std::vector<spec::ParamTarget> many;
  for (int i = 1; i <= 9; ++i) many.push_back(target("fx", "macro_0" + std::to_string(i) + "__t0"));
  bind(s, many);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> cells;
    std::vector<int> stop;  // per entry: stores in the first `stop` frames of a run (-1: all)
    bool every_frame = false;  // the rows repeat the target past an entry's stores
  };
  const std::vector<Case> cases{
      {"every cell in order", {0, 1, 2, 3, 4, 5, 6, 7, 8}, std::vector<int>(9, -1)},
      {"some cells out of order", {5, 1, 8}, {-1, -1, -1}},
      {"entries stopping early", {2, 0, 7}, {-1, 1, 3}},
      {"no stores", {}, {}},
      {"rows holding every target", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {-1, 1, 3, 0, -1, 2, -1, 0, 5}, true},
  };
  // What entry j stores in frame f: moving values, zeros, and subnormals now and then.
  const auto value = [](int f, std::size_t j) {
    if ((f / 40) % 5 == 4) return 0.0f;
    if ((f / 40) % 7 == 3) return 1e-39f * static_cast<float>(j + 1);
    return 10.0f * std::sin(0.01f * static_cast<float>(f) + static_cast<float>(j));
  };
  const std::vector<std::size_t> lengths{1, 2, 3, 5, 8, 13, 21, 32, 7, 31, 17, 4};
  for (const Case& c : cases) {
    const auto single = ControlBridge::from_tovix_spec_with_sample_rate(s, 1000.0f);
    const auto runs = ControlBridge::from_tovix_spec_with_sample_rate(s, 1000.0f);
    ASSERT_EQ(single->slot_count(), 9u);  // eight cells side by side and one more
    std::vector<float> rows(32 * 16);
    std::vector<std::uint32_t> frames(c.cells.size());
    std::size_t next = 0;
    std::size_t rested = 0;  // runs after which the bridge rests
    for (int f = 0; f < 4000;) {
      const std::size_t n = lengths[next++ % lengths.size()];
      // Flushing in stretches while storing; then the values park among the subnormals and are
      // flushed from 3500 on.
      const bool flush = (f < 2000 && (f / 500) % 2 == 1) || (f >= 3500 && f < 3700);
      std::optional<units::DenormalGuard> guard;
      if (flush) guard.emplace();
      // A slower pole for a while; a fast one again before the stores end, so that the values
      // settle among the subnormals next to targets of 0, to be flushed or not.
      const float rate = f >= 1200 && f < 1600 ? 48000.0f : 1000.0f;
      single->set_sample_rate(rate);
      runs->set_sample_rate(rate);
      // Past frame 2000 nothing is stored: the smoothers settle.
      const bool storing = f < 2000;
      for (std::size_t j = 0; j < c.cells.size(); ++j) {
        frames[j] = !storing ? 0 : (c.stop[j] < 0 ? static_cast<std::uint32_t>(n) : std::min<std::uint32_t>(c.stop[j], n));
      }
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < c.cells.size(); ++j) {
          rows[k * 16 + j] = value(f + static_cast<int>(k), j);
          if (k < frames[j]) single->set_target(c.cells[j], rows[k * 16 + j]);
          if (c.every_frame && k >= frames[j]) rows[k * 16 + j] = single->target(c.cells[j]);
        }
        single->advance_smoothers();
      }
      runs->advance_smoothers(n, ControlBridge::FrameTargets{c.cells.data(), frames.data(), c.cells.size(), rows.data(), 16,
                                                             c.every_frame});
      f += static_cast<int>(n);
      for (std::size_t i = 0; i < single->slot_count(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(runs->value(i)), std::bit_cast<std::uint32_t>(single->value(i)))
            << c.name << ": frame " << f << " cell " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(runs->target(i)), std::bit_cast<std::uint32_t>(single->target(i)))
            << c.name << ": frame " << f << " cell " << i;
      }
      ASSERT_EQ(runs->target_writes(), single->target_writes()) << c.name << ": frame " << f;
      ASSERT_EQ(runs->resting(), single->resting()) << c.name << ": frame " << f;
      rested += runs->resting() ? 1 : 0;
    }
    EXPECT_GT(rested, 0u) << c.name;
  }
}

TEST(TransportClock, FlagsSayWhichFieldsHoldAHostValue) {
  const auto clock = TransportClock::new_shared();
  // Before any publish the engines read beats 0, stopped, 120 bpm.
  TransportValues v = clock->values();
  EXPECT_EQ(v.beats, 0.0f);
  EXPECT_EQ(v.playing, 0.0f);
  EXPECT_EQ(v.bpm, 120.0f);
  EXPECT_EQ(clock->sequence(), 0u);

  clock->publish({.tempo = 90.0, .beat_position = 12.5, .time_sig_numerator = 7,
                  .time_sig_denominator = 8, .playing = true});
  EXPECT_EQ(clock->flags(), 15u);
  v = clock->values();
  EXPECT_EQ(v.beats, 12.5f);
  EXPECT_EQ(v.playing, 1.0f);
  EXPECT_EQ(v.bpm, 90.0f);
  EXPECT_EQ(clock->time_sig_numerator(), 7);

  // Invalid or missing values keep the old field but clear its flag.
  clock->publish({.tempo = 0.0,
                  .beat_position = std::numeric_limits<double>::quiet_NaN(),
                  .time_sig_numerator = 3,
                  .time_sig_denominator = 0});
  EXPECT_EQ(clock->flags(), 0u);
  EXPECT_EQ(clock->tempo(), 90.0);
  EXPECT_EQ(clock->beat_position(), 12.5);
  EXPECT_EQ(clock->time_sig_numerator(), 7);
  v = clock->values();
  EXPECT_EQ(v.bpm, 120.0f);
  EXPECT_EQ(v.beats, 0.0f);
  EXPECT_EQ(clock->sequence(), 2u);

  clock->publish({.tempo = std::numeric_limits<double>::infinity(), .beat_position = -4.0});
  EXPECT_EQ(clock->flags(), 4u);
  EXPECT_EQ(clock->values().beats, -4.0f);
}

TEST(TransportCells, FreshCellsPlayAtOneHundredTwentyUntilTheFirstWrite) {
  const TransportCells cells = TransportCells::fresh();
  EXPECT_EQ(cells.beats->get(), 0.0f);
  EXPECT_EQ(cells.playing->get(), 1.0f);
  EXPECT_EQ(cells.bpm->get(), 120.0f);
  const auto clock = TransportClock::new_shared();
  cells.write(*clock);
  EXPECT_EQ(cells.playing->get(), 0.0f);
  clock->publish({.tempo = 140.0, .beat_position = 3.0, .playing = true});
  cells.write(*clock);
  EXPECT_EQ(cells.beats->get(), 3.0f);
  EXPECT_EQ(cells.playing->get(), 1.0f);
  EXPECT_EQ(cells.bpm->get(), 140.0f);
}

TEST(TransportClock, PublishAndReadFromTwoThreads) {
  const auto clock = TransportClock::new_shared();
  std::thread writer([&] {
    for (int i = 1; i <= 5000; ++i) {
      clock->publish({.tempo = 100.0 + i % 7, .beat_position = i * 0.25, .playing = i % 2 == 0});
    }
  });
  float seen_bpm = 0.0f;
  while (clock->sequence() < 5000) {
    const TransportValues v = clock->values();
    seen_bpm = v.bpm;
    EXPECT_TRUE(v.bpm == 120.0f || (v.bpm >= 100.0f && v.bpm <= 106.0f)) << v.bpm;
  }
  writer.join();
  (void)seen_bpm;
  EXPECT_EQ(clock->beat_position(), 1250.0);
}

TEST(HostTelemetry, KeepsAtMostThirtyTwoMetersStartingAtZero) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("m" + std::to_string(i));
  const auto t = HostTelemetry::new_shared(names);
  ASSERT_EQ(t->size(), 32u);
  EXPECT_EQ(t->names().back(), "m31");
  for (std::size_t i = 0; i < t->size(); ++i) EXPECT_EQ(t->meter(i), 0.0f);
  t->set_meter(3, 0.5f);
  EXPECT_EQ(t->meter(3), 0.5f);
  EXPECT_EQ(HostTelemetry::new_shared({})->size(), 0u);
}

}  // namespace
}  // namespace tovix::runtime
