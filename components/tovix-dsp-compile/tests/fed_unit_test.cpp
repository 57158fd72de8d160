// A fed unit in lanes: its constant controls' buffers are shared by every group the lane form
// runs and are only filled again when they do not already hold what a run needs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "builder_support.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::dsp_compile::builder_support {
namespace {

// A lowpass fed by a live cutoff (a cell, its motion published) and a constant Q: the usual
// filter with a modulated cutoff.
units::UnitBox lowpass(const units::SharedCell& cutoff, const dsp_exec::ModMotionPublisher& motion, float q) {
  std::vector<Net> controls;
  controls.push_back(Net(motion.tap_range(std::make_unique<units::CellReader>(cutoff), 20.0f, 20000.0f)));
  controls.push_back(Net(units::Constant(q)));
  units::UnitBox u = fed(Net(units::SvfControl(units::SvfMode::Lowpass)), std::move(controls)).into_unit().value();
  u->set_sample_rate(48000.0);
  u->allocate();
  u->reset();
  return u;
}

// Two groups of lanes whose Qs differ (or match: the second group finds the buffer filled by the
// first) run in turn through one lane form, over blocks that grow and shrink, a setting moves one
// lane's Q, and the motion bus turns on and off: every lane stays bit for bit its unit alone, and
// the cutoff's motion is published only while the bus is on. With stamps that hold, the lanes keep
// their constants between runs and the setting still reaches them. The second group may be
// narrower than the first, as a bank's last group.
void lanes_refill_constants(bool stamped, float second_q, std::size_t second_width) {
  const std::size_t width = units::lane_width();
  const std::size_t widths[2] = {width, second_width};
  const units::SharedCell cutoff = units::make_cell(900.0f);
  const auto bus = dsp_exec::ModMotionBus::new_shared();
  const dsp_exec::ModMotionPublisher motion = dsp_exec::ModMotionInstaller("lowpass", bus).publisher(0, "cutoff_hz");
  std::vector<units::UnitBox> lanes[2];
  std::vector<units::UnitBox> alone[2];
  std::vector<units::Unit*> groups[2];
  for (std::size_t g = 0; g < 2; ++g) {
    for (std::size_t l = 0; l < width; ++l) {
      lanes[g].push_back(lowpass(cutoff, motion, (g == 0 ? 0.7f : second_q) + 0.1f * static_cast<float>(l)));
      alone[g].push_back(lanes[g].back()->clone());
      groups[g].push_back(lanes[g].back().get());
    }
  }
  const units::LaneBox form = units::lanes_of(*lanes[0][0]);
  ASSERT_TRUE(form->accepts(*lanes[1][0]));

  struct Step {
    std::size_t group;
    std::size_t n;
    float set_q;  // > 0: lane 1 of the group takes this Q first
    bool motion;  // the motion bus is on
  };
  const Step steps[] = {{0, 32, 0, false}, {1, 32, 0, false}, {0, 17, 0, false},   {0, 32, 0, false},
                        {1, 5, 0, false},  {1, 32, 0, true},  {0, 32, 4.5f, true}, {0, 32, 0, false},
                        {1, 32, 0, false}, {0, 1, 0, false}};
  units::LaneBuffer in(1), out(1);
  units::BlockBuffer sin(1), sout(1);
  std::size_t t0 = 0;
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    const Step& step = steps[s];
    if (step.set_q > 0.0f) {
      lanes[step.group][1]->set(units::Setting::value(step.set_q));
      alone[step.group][1]->set(units::Setting::value(step.set_q));
    }
    cutoff->set(700.0f + 50.0f * static_cast<float>(s));
    bus->set_enabled(step.motion);
    motion.cell()->publish(-1.0f);
    const auto x = [&](std::size_t l, std::size_t i) {
      return std::sin(0.05f * static_cast<float>((t0 + i) * (l + 1)));
    };
    const std::size_t w = widths[step.group];
    for (std::size_t i = 0; i < step.n; ++i) {
      for (std::size_t l = 0; l < w; ++l) in.channel(0)[i * w + l] = x(l, i);
    }
    const units::LaneGroup group{groups[step.group].data(), w, w, step.group, stamped ? 40 + step.group : 0};
    form->run(step.n, group, in.inputs(), out.outputs());
    // The lanes publish the cutoff over 20 .. 20000 Hz while the bus is on.
    EXPECT_EQ(motion.cell()->value(), step.motion ? (cutoff->get() - 20.0f) * (1.0f / 19980.0f) : -1.0f) << s;
    for (std::size_t l = 0; l < w; ++l) {
      for (std::size_t i = 0; i < step.n; ++i) sin.channel(0)[i] = x(l, i);
      alone[step.group][l]->process(step.n, sin.inputs(), sout.outputs());
      for (std::size_t i = 0; i < step.n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[i * w + l]),
                  std::bit_cast<std::uint32_t>(sout.channel(0)[i]))
            << "step " << s << ", lane " << l << ", sample " << i;
      }
    }
    t0 += step.n;
  }
}

TEST(FedUnit, LanesRefillConstantsOnlyWhereTheyDiffer) {
  for (const bool stamped : {false, true}) {
    for (const float second_q : {3.0f, 0.7f}) {
      for (const std::size_t second_width : {units::lane_width(), units::lane_width() / 2}) {
        // (A group is 4, 8 or 16 lanes wide: a machine of four lanes has no narrower group.)
        if (second_width < 4) continue;
        SCOPED_TRACE(std::string(stamped ? "stamped" : "unstamped") + (second_q == 0.7f ? ", Qs alike" : ", Qs differ") +
                     ", second group " + std::to_string(second_width) + " wide");
        lanes_refill_constants(stamped, second_q, second_width);
      }
    }
  }
}

// Slots' cells as controls, each lane its own: a lowpass whose cutoff and Q are cells (the Q
// taken held, one frame a run) and a product whose gain is a cell (taken frame by frame). The
// cells hold for some blocks and move in others, and every lane stays bit for bit its unit alone.
TEST(FedUnit, CellControlsInLanesFollowEachLanesCells) {
  std::vector<units::SharedCell> cutoffs, qs, gains;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) {
    cutoffs.push_back(units::make_cell(600.0f + 70.0f * static_cast<float>(l)));
    qs.push_back(units::make_cell(0.7f + 0.2f * static_cast<float>(l)));
    gains.push_back(units::make_cell(0.5f - 0.05f * static_cast<float>(l)));
  }
  const auto ready = [](Net net) {
    units::UnitBox u = std::move(net).into_unit().value();
    u->set_sample_rate(48000.0);
    u->allocate();
    u->reset();
    return u;
  };
  const auto lowpass = [&](std::size_t l) {
    std::vector<Net> controls;
    controls.push_back(Net(units::CellReader(cutoffs[l])));
    controls.push_back(Net(units::CellReader(qs[l])));
    return ready(fed(Net(units::SvfControl(units::SvfMode::Lowpass)), std::move(controls)));
  };
  const auto product = [&](std::size_t l) {
    std::vector<Net> controls;
    controls.push_back(Net(units::CellReader(gains[l])));
    return ready(fed(Net(units::multiply()), std::move(controls)));
  };
  const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
    return std::sin(0.05f * static_cast<float>((t + 64 * b) * (l + 1)));
  };
  const auto move = [&](std::size_t b) {
    if (b % 3 != 1) return;
    for (std::size_t l = 0; l < cutoffs.size(); ++l) {
      const auto k = static_cast<float>(b + l);
      cutoffs[l]->set(500.0f + 90.0f * k);
      if (l % 2 == b % 2) qs[l]->set(0.5f + 0.3f * k);
      gains[l]->set(l == b % 5 ? -0.0f : 0.1f * k);
    }
  };
  ASSERT_TRUE(lowpass(0)->lane_form() != nullptr && product(0)->lane_form() != nullptr);
  tovix::testing::expect_lanes_match_everywhere("lowpass over cells", lowpass, feed, move);
  tovix::testing::expect_lanes_match_everywhere("product over a cell", product, feed, move);
}

// Groups of other units taking turns in one slot of one lane form (stamped or not, as wide as
// the machine's lanes or half as wide): each lane reads the cell of the unit it runs, not one
// found for the group before it.
TEST(FedUnit, CellControlsFollowTheGroupInTheSlot) {
  const std::size_t width = units::lane_width();
  std::vector<units::UnitBox> lanes[2];
  std::vector<units::UnitBox> alone[2];
  std::vector<units::Unit*> members[2];
  for (std::size_t g = 0; g < 2; ++g) {
    for (std::size_t l = 0; l < width; ++l) {
      std::vector<Net> controls;
      controls.push_back(Net(units::CellReader(units::make_cell(g == 0 ? 0.5f + 0.01f * static_cast<float>(l)
                                                                        : -2.0f - static_cast<float>(l)))));
      units::UnitBox u = fed(Net(units::multiply()), std::move(controls)).into_unit().value();
      u->set_sample_rate(48000.0);
      u->allocate();
      u->reset();
      alone[g].push_back(u->clone());
      members[g].push_back(u.get());
      lanes[g].push_back(std::move(u));
    }
  }
  const units::LaneBox form = units::lanes_of(*lanes[0][0]);
  ASSERT_TRUE(form != nullptr && form->accepts(*lanes[1][0]));
  struct Step {
    std::size_t group;
    std::size_t width;
    std::uint64_t stamp;
  };
  const Step steps[] = {{0, width, 7}, {1, width, 8}, {0, width, 7}, {1, width, 0},
                        {1, width / 2, 9}, {0, width / 2, 10}, {0, width, 7}};
  units::LaneBuffer in(1), out(1);
  units::BlockBuffer sin(1), sout(1);
  constexpr std::size_t N = 16;
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    const Step& step = steps[s];
    const std::size_t w = step.width;
    if (w < 4) continue;  // (a machine of four lanes has no narrower group)
    const auto x = [&](std::size_t l, std::size_t i) { return 0.25f + 0.01f * static_cast<float>(i + 3 * l + s); };
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t l = 0; l < w; ++l) in.channel(0)[i * w + l] = x(l, i);
    }
    // (The stamp is the group's own: a narrower group is another group.)
    const units::LaneGroup group{members[step.group].data(), w, w, 0, step.stamp};
    form->run(N, group, in.inputs(), out.outputs());
    for (std::size_t l = 0; l < w; ++l) {
      for (std::size_t i = 0; i < N; ++i) sin.channel(0)[i] = x(l, i);
      alone[step.group][l]->process(N, sin.inputs(), sout.outputs());
      for (std::size_t i = 0; i < N; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.channel(0)[i * w + l]),
                  std::bit_cast<std::uint32_t>(sout.channel(0)[i]))
            << "step " << s << ", lane " << l << ", sample " << i;
      }
    }
  }
}

// A voice's end as a bound gain makes it: the audio times a live control (a fed product), then a
// slot's scale as the plan's last step and only output. In lanes the two run as one pass into the
// output; every lane is still its plan alone, bit for bit, over chunks of every length, with
// products of either zero's sign, slots moving or holding, and (where the product is tapped) the
// tap's bus turning on and off between runs, so that runs of one pass and of each step alone
// take turns.
TEST(FedUnit, AProductEndingInASlotScaleMatchesThePlanAlone) {
  std::vector<units::SharedCell> gains, levels;
  for (std::size_t l = 0; l < units::MAX_LANES; ++l) {
    gains.push_back(units::make_cell(0.5f));
    levels.push_back(units::make_cell(0.75f));
  }
  const kernels::SlotScale::Factor times = [](float v, float param) noexcept { return v * param; };
  const auto presence = std::make_shared<dsp_exec::PresenceCell>();
  const auto bus = std::make_shared<std::atomic<bool>>(false);
  for (const int kind : {0, 1, 2}) {
    // The control: a cell; an oscillator at a cell's frequency (a control run in full, as an
    // envelope is), the product untapped or tapped.
    const bool tapped = kind == 2;
    const auto make = [&](std::size_t l) -> units::UnitBox {
      std::vector<Net> controls;
      if (kind == 0) {
        controls.push_back(Net(units::CellReader(gains[l])));
      } else {
        controls.push_back(Net(units::CellReader(gains[l])) >> Net(units::saw()));
      }
      units::UnitBox product = fed(Net(units::multiply()), std::move(controls)).into_unit().value();
      if (tapped) product = std::make_unique<dsp_exec::PresenceTap>(std::move(product), presence, bus);
      dsp_exec::PlanBuilder b(1, 1);
      const dsp_exec::StepId p = b.add_unit(std::move(product));
      b.set_port_taps(p, 0, {dsp_exec::Tap::plan_input(0)});
      const dsp_exec::StepId s = b.add_unit(std::make_unique<kernels::SlotScale>(
          nullptr, levels[l], times, 1.5f + 0.125f * static_cast<float>(l), kernels::SlotScale::Hash::Source));
      b.set_port_taps(s, 0, {dsp_exec::Tap::step_output(p, 0)});
      b.set_output_taps(0, {dsp_exec::Tap::step_output(s, 0)});
      auto plan = std::make_unique<dsp_exec::ExecPlan>(std::move(b).build());
      plan->set_sample_rate(48000.0);
      plan->allocate();
      plan->reset();
      return plan;
    };
    const tovix::testing::LaneFeed feed = [](std::size_t l, std::size_t b, std::size_t, std::size_t t) {
      if ((t + l) % 5 == 0) return -0.0f;
      if ((t + 2 * l) % 7 == 0) return 0.0f;
      return std::sin(0.3f * static_cast<float>(t + 3 * l + 7 * b)) - 0.2f;
    };
    const auto move = [&](std::size_t b) {
      for (std::size_t l = 0; l < gains.size(); ++l) {
        const auto k = static_cast<float>(b % 4 + l);
        if (kind == 0) {
          gains[l]->set(l == b % 3 ? -0.0f : 0.3f * k - 0.7f);
        } else {
          gains[l]->set(l == b % 3 ? 0.0f : 400.0f + 130.0f * k);
        }
        levels[l]->set(b % 4 == 0 ? 0.75f : 0.2f * k - 0.5f);
      }
      bus->store(tapped && b % 3 == 2);
    };
    const std::string name = std::string(kind == 0 ? "cell" : "oscillator") + " times the audio into a slot scale" +
                             (tapped ? ", tapped" : "");
    tovix::testing::expect_lanes_match_everywhere(name, make, feed, move);
    tovix::testing::expect_lanes_match_everywhere(name + ", still for three blocks at a time", make, feed,
                                                  [&](std::size_t b) {
                                                    if (b % 3 == 0) move(b / 3);
                                                  });
    bus->store(false);
  }
}

}  // namespace
}  // namespace tovix::dsp_compile::builder_support
