// Checks a lane form against the scalar units it stands for (tests of components that give their
// units a lane form; header only, for test binaries that link tovix_units): copies of a unit, each
// in its own state and with its own inputs, run side by side must give, lane by lane and bit for
// bit, what each copy gives on its own, over blocks of uneven lengths, with idle lanes, and with
// the state left behind carrying on either way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tovix/units/lanes.hpp"

namespace tovix::testing {

// Input c of lane l at sample t of block b.
using LaneFeed = std::function<float(std::size_t lane, std::size_t block, std::size_t channel, std::size_t t)>;

// The block lengths every check runs through, in this order.
inline constexpr std::size_t LANE_BLOCKS[] = {32, 32, 17, 1, 64, 5, 16, 33, 32, 3, 64, 31};

// Runs the blocks through `live` lanes of a group `width` wide (idle lanes repeat lane 0's unit
// and inputs) and through clones of each lane's unit, comparing every output sample's bits; then
// one more block through each lane's unit on its own, which must carry on as its clone does.
// `make(l)` is lane l's unit, in its own state; `before_block(b)`, when given, runs before block b
// (to move cells that lanes and clones share). With a nonzero `stamp` every run is stamped with
// it, as a bank stamps a group whose units stay, so that forms may keep what they found.
inline void expect_lanes_match(const std::string& name, const std::function<units::UnitBox(std::size_t)>& make,
                               const LaneFeed& feed, std::size_t width, std::size_t live,
                               const std::function<void(std::size_t)>& before_block = {},
                               std::uint64_t stamp = 0) {
  std::vector<units::UnitBox> lanes;
  std::vector<units::UnitBox> alone;
  for (std::size_t l = 0; l < live; ++l) {
    lanes.push_back(make(l));
    alone.push_back(lanes.back()->clone());
  }
  units::LaneBox form = units::lanes_of(*lanes[0]);
  for (const units::UnitBox& u : lanes) ASSERT_TRUE(form->accepts(*u)) << name;
  std::vector<units::Unit*> group(width, lanes[0].get());
  for (std::size_t l = 0; l < live; ++l) group[l] = lanes[l].get();

  const std::size_t ins = lanes[0]->inputs();
  const std::size_t outs = lanes[0]->outputs();
  units::LaneBuffer lin(std::max<std::size_t>(1, ins));
  units::LaneBuffer lout(std::max<std::size_t>(1, outs));
  units::BlockBuffer sin(std::max<std::size_t>(1, ins));
  units::BlockBuffer sout(std::max<std::size_t>(1, outs));
  for (std::size_t b = 0; b < std::size(LANE_BLOCKS); ++b) {
    const std::size_t n = LANE_BLOCKS[b];
    if (before_block) before_block(b);
    for (std::size_t ch = 0; ch < ins; ++ch) {
      for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t l = 0; l < width; ++l) lin.channel(ch)[t * width + l] = feed(l < live ? l : 0, b, ch, t);
      }
    }
    form->run(n, units::LaneGroup{group.data(), live, width, 0, stamp}, lin.inputs(), lout.outputs());
    for (std::size_t l = 0; l < live; ++l) {
      for (std::size_t ch = 0; ch < ins; ++ch) {
        for (std::size_t t = 0; t < n; ++t) sin.channel(ch)[t] = feed(l, b, ch, t);
      }
      alone[l]->process(n, sin.inputs(), sout.outputs());
      for (std::size_t ch = 0; ch < outs; ++ch) {
        for (std::size_t t = 0; t < n; ++t) {
          const float want = sout.channel(ch)[t];
          const float got = lout.channel(ch)[t * width + l];
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
              << name << ": lane " << l << " of " << live << " in " << width << ", block " << b << " (" << n
              << " samples), output " << ch << ", sample " << t << (stamp != 0 ? ", stamped" : "");
        }
      }
    }
  }
  // Each unit on its own again, from the state the lanes left it in.
  const std::size_t b = std::size(LANE_BLOCKS);
  if (before_block) before_block(b);
  for (std::size_t l = 0; l < live; ++l) {
    for (std::size_t ch = 0; ch < ins; ++ch) {
      for (std::size_t t = 0; t < units::MAX_BLOCK; ++t) sin.channel(ch)[t] = feed(l, b, ch, t);
    }
    units::BlockBuffer want(std::max<std::size_t>(1, outs));
    alone[l]->process(units::MAX_BLOCK, sin.inputs(), want.outputs());
    lanes[l]->process(units::MAX_BLOCK, sin.inputs(), sout.outputs());
    for (std::size_t ch = 0; ch < outs; ++ch) {
      for (std::size_t t = 0; t < units::MAX_BLOCK; ++t) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sout.channel(ch)[t]), std::bit_cast<std::uint32_t>(want.channel(ch)[t]))
            << name << ": lane " << l << " of " << live << " in " << width << " on its own after the lanes, output "
            << ch << ", sample " << t << (stamp != 0 ? ", stamped" : "");
      }
    }
  }
}

// The check at every width the machine runs (sixteen or eight lanes where it has them, and four), each with
// full groups, one idle lane, and two live lanes.
inline void expect_lanes_match_everywhere(const std::string& name,
                                          const std::function<units::UnitBox(std::size_t)>& make,
                                          const LaneFeed& feed,
                                          const std::function<void(std::size_t)>& before_block = {}) {
  for (std::size_t width = units::lane_width(); width >= 4; width /= 2) {
    for (std::size_t live : {width, width - 1, std::size_t{2}}) {
      for (std::uint64_t stamp : {0, 1}) expect_lanes_match(name, make, feed, width, live, before_block, stamp);
    }
  }
}

}  // namespace tovix::testing
