// Rendering helpers for the compiler's tests: a fixed test signal, block rendering of any unit,
// and single leaves built straight from the leaf factory for hand-made reference chains.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::graph_compile::testing {

using Channels = std::vector<std::vector<float>>;

// Two sines of unrelated periods, peaks around 0.9.
inline std::vector<float> test_signal(std::size_t frames, float phase = 0.0f) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) + phase;
    x[i] = 0.8f * std::sin(t * 0.05f) + 0.1f * std::sin(t * 0.31f);
  }
  return x;
}

// `frames` frames through the unit in blocks of `block` samples. Input channels beyond those
// given read silence; outputs are channel-major.
inline Channels render(units::Unit& unit, const Channels& input, std::size_t frames,
                       std::size_t block = 64) {
  Channels out(unit.outputs(), std::vector<float>(frames, 0.0f));
  const std::vector<float> silence(frames, 0.0f);
  std::vector<const float*> in(unit.inputs());
  std::vector<float*> o(unit.outputs());
  for (std::size_t start = 0; start < frames; start += block) {
    const std::size_t n = std::min(block, frames - start);
    for (std::size_t c = 0; c < in.size(); ++c)
      in[c] = (c < input.size() ? input[c].data() : silence.data()) + start;
    for (std::size_t c = 0; c < o.size(); ++c) o[c] = out[c].data() + start;
    unit.process(n, in.data(), o.data());
  }
  return out;
}

inline Channels render(const units::UnitBox& unit, const Channels& input, std::size_t frames,
                       std::size_t block = 64) {
  return render(*unit, input, frames, block);
}

// One leaf from its expression's JSON, with the given modulators.
inline units::UnitBox leaf(const json::Json& expr, const dsp_compile::BindResolver& resolver,
                           dsp_compile::Modulators modulators = {}) {
  auto e = dsp_ir::read_expr(expr);
  EXPECT_TRUE(e.has_value());
  auto unit = dsp_compile::compile_leaf_with_modulators(*e, resolver, modulators, {});
  EXPECT_TRUE(unit.has_value() && unit->has_value());
  return std::move(**unit);
}

inline units::UnitBox leaf(const json::Json& expr) {
  const dsp_compile::StaticBindResolver none;
  return leaf(expr, none);
}

inline units::UnitBox chain(units::UnitBox a, units::UnitBox b) {
  return (units::Net(std::move(a)) >> units::Net(std::move(b))).into_unit().value();
}

}  // namespace tovix::graph_compile::testing
