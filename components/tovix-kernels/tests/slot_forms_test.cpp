#include "tovix/kernels/slot_forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "net_unit.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/kernels/operator.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/oscillator.hpp"

namespace tovix::kernels {
namespace {

using dsp_ir::BuiltinCycle;

// The oscillator's two forms as a bound phase modulation builds them, each lane with its own
// frequency and phase-modulation cells: the band-limited oscillator while the cell holds 0, the
// phase-modulation form otherwise.
struct SwitchLanes {
  std::vector<units::SharedCell> freq;
  std::vector<units::SharedCell> pm;
  SwitchLanes() {
    for (std::size_t l = 0; l < units::MAX_LANES; ++l) {
      freq.push_back(units::make_cell(0.0f));
      pm.push_back(units::make_cell(0.0f));
    }
  }
  units::UnitBox make(std::size_t l, bool pulse) const {
    using units::Net;
    Net plain = Net(units::CellReader(freq[l])) >> Net(pulse ? units::square() : units::saw());
    Net modulated = pulse ? (Net(units::CellReader(freq[l])) | testing::constant(0.5f) | Net(units::CellReader(pm[l]))) >>
                                Net(PhaseModPulse(0.0f))
                          : (Net(units::CellReader(freq[l])) | Net(units::CellReader(pm[l]))) >>
                                Net(PhaseModWave(BuiltinCycle::Saw, 0.0f));
    auto u = std::make_unique<ZeroSwitch>(pm[l], testing::unit_of(std::move(plain)), testing::unit_of(std::move(modulated)));
    u->set_sample_rate(48000.0);
    u->reset();
    return u;
  }
  // Before block b: lane l's frequency, and its phase modulation crossing 0 and back, for all
  // lanes at once in some blocks (0 of either sign), for some of them in others.
  void move(std::size_t b) const {
    for (std::size_t l = 0; l < freq.size(); ++l) {
      freq[l]->set(180.0f + 37.0f * static_cast<float>(l) + 5.0f * static_cast<float>(b));
      float v = 0.4f * static_cast<float>(b % 4) - 0.5f + 0.1f * static_cast<float>(l);
      if (b % 5 == 0) v = 0.0f;
      if (b % 5 == 2) v = -0.0f;
      if (b % 5 == 3 && l % 3 == 0) v = 0.0f;
      if (b % 5 == 4 && l % 3 != 0) v = -0.0f;
      pm[l]->set(v);
    }
  }
};

// A slot's scale over the plan's input as the plan's last step and only output, as a bound gain
// ends a voice: in lanes it writes the output's sum itself (the product plus 0), and each lane
// is still its plan alone, bit for bit, negative zeros and moving slots included.
TEST(SlotScale, LanesEndingAPlanMatchThePlanAlone) {
  std::vector<units::SharedCell> cells;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) cells.push_back(units::make_cell(0.5f));
  const SlotScale::Factor times = [](float v, float param) noexcept { return v * param; };
  const auto make = [&](std::size_t l) -> units::UnitBox {
    dsp_exec::PlanBuilder b(1, 1);
    const dsp_exec::StepId s = b.add_unit(
        std::make_unique<SlotScale>(nullptr, cells[l], times, 1.5f, SlotScale::Hash::Source));
    b.set_port_taps(s, 0, {dsp_exec::Tap::plan_input(0)});
    b.set_output_taps(0, {dsp_exec::Tap::step_output(s, 0)});
    auto plan = std::make_unique<dsp_exec::ExecPlan>(std::move(b).build());
    plan->set_sample_rate(48000.0);
    plan->allocate();
    return plan;
  };
  const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
    if ((t + l) % 4 == 0) return -0.0f;
    return std::sin(0.3f * static_cast<float>(t + 3 * l + 7 * b)) - 0.2f;
  };
  const auto move = [&](std::size_t b) {
    for (std::size_t l = 0; l < cells.size(); ++l)
      cells[l]->set(b % 3 == 0 ? 0.5f : 0.25f * static_cast<float>(l + b % 3));
  };
  tovix::testing::expect_lanes_match_everywhere("slot scale ending a plan", make, feed, move);
  // The slots holding for three blocks at a time.
  tovix::testing::expect_lanes_match_everywhere("slot scale ending a plan, slots holding", make, feed,
                                                [&](std::size_t b) {
                                                  if (b % 3 == 0) move(b / 3);
                                                });
}

// A source that gives its output held (the note frequency) times each lane's slot, asked for
// its first frame only, as a bound detune feeds the oscillator: each lane's product is its unit's,
// bit for bit, at every width, through runs of a stamped group with the slots still and moving.
TEST(SlotScale, HeldLanesGiveEachUnitsProductInTheFirstFrame) {
  const SlotScale::Factor times = [](float v, float param) noexcept { return v * param; };
  for (std::size_t w = units::lane_width(); w >= 4; w /= 2) {
    std::vector<units::SharedCell> freq, detune;
    std::vector<units::UnitBox> scales;
    std::vector<units::Unit*> group;
    for (std::size_t l = 0; l < w; ++l) {
      freq.push_back(units::make_cell(110.0f + 13.7f * static_cast<float>(l)));
      detune.push_back(units::make_cell(1.0f));
      scales.push_back(std::make_unique<SlotScale>(std::make_unique<units::CellReader>(freq[l]), detune[l], times,
                                                   1.0f + 0.001f * static_cast<float>(l), SlotScale::Hash::Piped));
      group.push_back(scales.back().get());
    }
    auto form = units::lanes_of(*scales[0]);
    ASSERT_EQ(form->held_outputs() & 1u, 1u);
    units::LaneBuffer out(1);
    units::BlockBuffer want(1);
    for (std::size_t b = 0; b < 9; ++b) {
      // Still for two runs out of three; then one lane's slot, or its frequency, moves alone.
      if (b % 3 == 2) detune[(b / 3) % w]->set(1.0f + 0.0173f * static_cast<float>(b));
      if (b == 7) freq[w - 1]->set(97.25f);
      form->run_held(16, units::LaneGroup{group.data(), w, w, 0, 3}, nullptr, out.outputs(), 0, 1);
      for (std::size_t l = 0; l < w; ++l) {
        scales[l]->process(16, nullptr, want.outputs());
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[l]), std::bit_cast<std::uint32_t>(want.channel(0)[0]))
            << "lane " << l << " of " << w << ", run " << b;
      }
    }
  }
}

// A source that reads a cell, on its own or under a presence tap, times each lane's slot: the
// lanes read the cells themselves while the tap's bus is off. Run after run (held and in full,
// stamped and not, lanes swapped, a lane leaving, an empty run, the bus turned on and off, cells
// moving), each lane gives its own unit's frames bit for bit, and with the bus on the taps measure.
TEST(SlotScale, CellSourcesInLanesGiveEachUnitsFramesTappedOrNot) {
  const SlotScale::Factor times = [](float v, float param) noexcept { return v * param; };
  struct Run {
    std::size_t n;
    bool held;
    std::uint64_t stamp;
    std::size_t live_less;  // live lanes: the width less this
    bool swapped;           // lanes 0 and 3 trade units
    bool bus;
    int move;  // -1 nothing; else the lane whose frequency (even) or slot (odd) moves first
  };
  const Run runs[] = {
      {32, true, 5, 0, false, false, -1}, {32, true, 5, 0, false, false, -1}, {32, true, 5, 0, false, false, 2},
      {32, false, 5, 0, false, false, -1}, {32, true, 5, 0, false, true, -1}, {17, false, 5, 0, false, true, 3},
      {32, true, 5, 0, false, false, -1}, {32, true, 6, 0, true, false, -1},  {32, true, 6, 0, true, false, 0},
      {8, true, 0, 0, true, false, -1},   {32, true, 7, 1, false, false, 1},  {0, true, 7, 1, false, false, -1},
      {5, false, 7, 1, false, false, -1}, {32, true, 7, 1, false, false, -1},
  };
  for (const bool tapped : {false, true}) {
    for (std::size_t w = units::lane_width(); w >= 4; w /= 2) {
      const auto cell = std::make_shared<dsp_exec::PresenceCell>();
      const auto bus = std::make_shared<std::atomic<bool>>(false);
      std::vector<units::SharedCell> freq, detune;
      std::vector<units::UnitBox> scales;
      for (std::size_t l = 0; l < w; ++l) {
        freq.push_back(units::make_cell(110.0f + 13.7f * static_cast<float>(l)));
        detune.push_back(units::make_cell(1.0f + 0.01f * static_cast<float>(l)));
        units::UnitBox source = std::make_unique<units::CellReader>(freq[l]);
        if (tapped) source = std::make_unique<dsp_exec::PresenceTap>(std::move(source), cell, bus);
        scales.push_back(std::make_unique<SlotScale>(std::move(source), detune[l], times,
                                                     1.0f + 0.001f * static_cast<float>(l), SlotScale::Hash::Piped));
      }
      auto form = units::lanes_of(*scales[0]);
      ASSERT_EQ(form->held_outputs() & 1u, 1u);
      units::LaneBuffer out(1);
      units::BlockBuffer want(1);
      for (std::size_t r = 0; r < std::size(runs); ++r) {
        const Run& run = runs[r];
        const std::string where = std::string(tapped ? "tapped" : "untapped") + ", width " + std::to_string(w) +
                                  ", run " + std::to_string(r);
        std::vector<units::Unit*> group;
        for (std::size_t l = 0; l < w; ++l) group.push_back(scales[l].get());
        if (run.swapped) std::swap(group[0], group[3]);
        const std::size_t live = w - run.live_less;
        for (std::size_t l = live; l < w; ++l) group[l] = group[0];
        if (run.move >= 0) {
          const auto l = static_cast<std::size_t>(run.move);
          if (l % 2 == 0) freq[l]->set(freq[l]->get() * 1.25f);
          else detune[l]->set(detune[l]->get() - 0.003f);
        }
        bus->store(run.bus);
        cell->peak_bits.store(0);
        for (std::size_t i = 0; i < run.n * w; ++i) out.channel(0)[i] = -1.0f;
        form->run_held(run.n, units::LaneGroup{group.data(), live, w, 0, run.stamp}, nullptr, out.outputs(), 0,
                       run.held ? 1u : 0u);
        if (tapped && run.n > 0) {
          EXPECT_EQ(cell->peak() > 0.0f, run.bus) << where;
        }
        for (std::size_t l = 0; l < live; ++l) {
          group[l]->process(run.n, nullptr, want.outputs());
          for (std::size_t i = 0; i < (run.held ? std::min<std::size_t>(run.n, 1) : run.n); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[i * w + l]),
                      std::bit_cast<std::uint32_t>(want.channel(0)[i]))
                << where << ", lane " << l << ", frame " << i;
        }
      }
    }
  }
}

// The slot moving before every block, then holding for three blocks at a time, so that stamped
// runs play on from what the forms found at their last look.
TEST(ZeroSwitch, LanesPlayEachSwitchAloneWhileTheSlotCrossesZero) {
  for (const bool pulse : {false, true}) {
    for (const std::size_t hold : {1, 3}) {
      SwitchLanes s;
      ::tovix::testing::expect_lanes_match_everywhere(
          std::string(pulse ? "pulse switch" : "saw switch") + (hold > 1 ? ", slot holding" : ""),
          [&](std::size_t l) { return s.make(l, pulse); }, {},
          [&](std::size_t b) {
            if (b % hold == 0) s.move(b / hold);
          });
    }
  }
}

// A form that counts how its copies run: each copy gives its own count, times its factor, one
// sample after another; process() is the copy on its own, the lane form runs them side by side.
struct RunLog {
  std::size_t alone{0};
  std::vector<std::size_t> lanes;  // the live lanes of each lane run
};

class Counted final : public units::UnitBase<Counted> {
 public:
  static constexpr std::uint64_t ID = 0x7e57000000000001ULL;
  Counted(std::shared_ptr<RunLog> log, float factor) : UnitBase(0, 1), log_(std::move(log)), factor_(factor) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float*, float* output) noexcept override {
    ++log_->alone;
    output[0] = next();
  }
  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    ++log_->alone;
    for (std::size_t i = 0; i < n; ++i) output[0][i] = next();
  }
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;
  float next() noexcept { return factor_ * static_cast<float>(++count_); }
  RunLog& log() const noexcept { return *log_; }

 private:
  std::shared_ptr<RunLog> log_;
  float factor_;
  std::size_t count_{0};
};

class CountedLanes final : public units::LaneUnit {
 public:
  bool accepts(const units::Unit& unit) const override { return unit.type_id() == Counted::ID; }
  void run(std::size_t n, const units::LaneGroup& group, const float* const*, float* const* out) noexcept override {
    static_cast<Counted*>(group.units[0])->log().lanes.push_back(group.count);
    for (std::size_t l = 0; l < group.count; ++l) {
      auto& u = *static_cast<Counted*>(group.units[l]);
      for (std::size_t i = 0; i < n; ++i) out[0][i * group.width + l] = u.next();
    }
  }
};

std::unique_ptr<units::LaneUnit> Counted::lane_form() const { return std::make_unique<CountedLanes>(); }

// One switch a lane, each over a cell of its own that starts at initial(l): the form at 0 counts
// up, the other one (by default) down; with the switches' lane form.
struct CountedSwitches {
  using Other = std::function<units::UnitBox(const std::shared_ptr<RunLog>&)>;
  CountedSwitches(std::size_t w, const std::function<float(std::size_t)>& initial, const Other& other = {}) {
    for (std::size_t l = 0; l < w; ++l) {
      cells.push_back(units::make_cell(initial(l)));
      units::UnitBox otherwise = other ? other(log) : std::make_unique<Counted>(log, -1.0f);
      switches.push_back(std::make_unique<ZeroSwitch>(cells[l], std::make_unique<Counted>(log, 1.0f), std::move(otherwise)));
      group.push_back(switches.back().get());
    }
    form = units::lanes_of(*switches[0]);
  }
  std::shared_ptr<RunLog> log = std::make_shared<RunLog>();
  std::vector<units::SharedCell> cells;
  std::vector<units::UnitBox> switches;
  std::vector<units::Unit*> group;
  units::LaneBox form;
};

TEST(ZeroSwitch, AGroupOfBothFormsRunsEachFormInLanes) {
  // Lanes 1, 4, 7, ... at 0, the others not: each form runs once in lanes, over the lanes in that
  // form, and every lane gives its own switch's samples; no copy runs on its own. Then the last
  // live lane leaves the group.
  const std::size_t w = units::lane_width();
  const auto at_zero = [](std::size_t l) { return l % 3 == 1; };
  CountedSwitches s(w, [&](std::size_t l) { return at_zero(l) ? (l % 2 == 0 ? 0.0f : -0.0f) : 0.25f; });
  auto& [log, cells, switches, group, form] = s;
  units::LaneBuffer out(1);
  std::vector<float> counts(w, 0.0f);
  for (std::size_t b = 0; b < 6; ++b) {
    const std::size_t live = b < 3 ? w : w - 1;
    std::size_t zeros = 0;
    for (std::size_t l = 0; l < live; ++l) zeros += at_zero(l);
    log->lanes.clear();
    const std::size_t n = 3 + b;
    form->run(n, units::LaneGroup{group.data(), live, w, 0, b % 3 == 0 ? 0u : 9u + live}, nullptr, out.outputs());
    EXPECT_EQ(log->alone, 0u);
    EXPECT_EQ(log->lanes, (std::vector<std::size_t>{zeros, live - zeros})) << live << " live, block " << b;
    for (std::size_t l = 0; l < live; ++l) {
      for (std::size_t i = 0; i < n; ++i) {
        counts[l] += 1.0f;
        ASSERT_EQ(out.channel(0)[i * w + l], at_zero(l) ? counts[l] : -counts[l]) << "lane " << l << ", block " << b;
      }
    }
  }
}

TEST(ZeroSwitch, AFormOfOneOutputGivesItOnBothOfASwitchOfTwo) {
  // The form at 0 gives one output, the other two: while every lane is at 0, run after run of a
  // stamped group (eight live lanes and fewer), the switch's second output is a copy of its first.
  const std::size_t w = units::lane_width();
  CountedSwitches s(w, [](std::size_t) { return 0.0f; }, [](const std::shared_ptr<RunLog>& log) {
    units::Net two = units::Net(units::UnitBox(std::make_unique<Counted>(log, -1.0f))) |
                     units::Net(units::UnitBox(std::make_unique<Counted>(log, -2.0f)));
    return testing::unit_of(std::move(two));
  });
  auto& [log, cells, switches, group, form] = s;
  units::LaneBuffer out(2);
  std::vector<float> counts(w, 0.0f);
  for (std::size_t b = 0; b < 6; ++b) {
    const std::size_t live = b < 3 ? w : w - 1;
    const std::size_t n = 4 + b;
    for (std::size_t i = 0; i < n * w; ++i) out.channel(1)[i] = 7.0f;
    form->run(n, units::LaneGroup{group.data(), live, w, 0, live == w ? 21u : 22u}, nullptr, out.outputs());
    for (std::size_t l = 0; l < live; ++l) {
      for (std::size_t i = 0; i < n; ++i) {
        counts[l] += 1.0f;
        ASSERT_EQ(out.channel(0)[i * w + l], counts[l]) << "lane " << l << ", block " << b;
        ASSERT_EQ(out.channel(1)[i * w + l], counts[l]) << "lane " << l << ", block " << b;
      }
    }
  }
}

TEST(ZeroSwitch, AStillGroupKeepsItsFormUntilAnyOneCellCrossesZero) {
  // A stamped group whose cells all hold 0 runs the form at 0 in lanes, run after run; then any
  // one lane's cell leaving 0 alone splits the group at the next run, and its return joins it.
  const std::size_t w = units::lane_width();
  CountedSwitches s(w, [](std::size_t l) { return l % 2 == 0 ? 0.0f : -0.0f; });
  auto& [log, cells, switches, group, form] = s;
  units::LaneBuffer out(1);
  std::vector<float> at_zero(w, 0.0f), off_zero(w, 0.0f);  // each lane's count in each form
  const auto run = [&](std::size_t moved, const std::string& when) {
    log->lanes.clear();
    form->run(2, units::LaneGroup{group.data(), w, w, 0, 11}, nullptr, out.outputs());
    const std::vector<std::size_t> want = moved < w ? std::vector<std::size_t>{w - 1, 1} : std::vector<std::size_t>{w};
    EXPECT_EQ(log->lanes, want) << when;
    for (std::size_t l = 0; l < w; ++l) {
      for (std::size_t i = 0; i < 2; ++i) {
        const float want_sample = l == moved ? -(off_zero[l] += 1.0f) : (at_zero[l] += 1.0f);
        ASSERT_EQ(out.channel(0)[i * w + l], want_sample) << "lane " << l << ", " << when;
      }
    }
  };
  run(w, "first run");
  run(w, "still");
  for (std::size_t moved = 0; moved < w; ++moved) {
    cells[moved]->set(0.25f);
    run(moved, "lane " + std::to_string(moved) + " off 0");
    cells[moved]->set(0.0f);
    run(w, "lane " + std::to_string(moved) + " back at 0");
    run(w, "lane " + std::to_string(moved) + " back at 0, still");
  }
  EXPECT_EQ(log->alone, 0u);
}

}  // namespace
}  // namespace tovix::kernels
