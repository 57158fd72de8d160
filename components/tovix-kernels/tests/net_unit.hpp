// Test helpers for the effect networks: a finished network's unit, and constant sources.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tovix/units/basic.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels::testing {

// The network's unit; a network that failed to compose fails the test and gives a pass-through.
inline units::UnitBox unit_of(units::Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value()) << (u ? "" : u.error().message());
  if (!u) return std::make_unique<units::Pass>(1);
  return std::move(*u);
}

// No input, one output: v.
inline units::Net constant(float v) {
  return units::Net(units::Constant(v));
}

}  // namespace tovix::kernels::testing
