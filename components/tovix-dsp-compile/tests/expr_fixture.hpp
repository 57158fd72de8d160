// Test helpers: leaf expressions from JSON text and a resolver with one bound cell.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_compile/modulators.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::dsp_compile {
// Failed comparisons of errors show their texts.
inline void PrintTo(const CompileError& e, std::ostream* os) { *os << e.message(); }
}  // namespace tovix::dsp_compile

namespace tovix::dsp_compile::testing {

// The expression of a JSON text; a text that does not read fails the test.
inline dsp_ir::DspExpr expr(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return dsp_ir::DspExpr{dsp_ir::DspExpr::Pass{}};
  auto e = dsp_ir::read_expr(*value);
  EXPECT_TRUE(e.has_value()) << text << ": " << (e ? "" : e.error().message_with_position());
  if (!e) return dsp_ir::DspExpr{dsp_ir::DspExpr::Pass{}};
  return std::move(*e);
}

// A resolver holding one cell under the key macro_01__t0, and a fresh Modulators record.
struct ResolverFixture : ::testing::Test {
  StaticBindResolver resolver;
  Modulators mods;
  SharedCell cell;
  explicit ResolverFixture(float initial = 0.0f) : cell(units::make_cell(initial)) {
    resolver.slots.emplace("macro_01__t0", cell);
  }
};

// Runs a unit over `frames` samples in blocks of up to 64, every input channel holding `input`,
// and returns output channel `channel`. Processing must not touch the heap.
inline std::vector<float> render(units::Unit& unit, std::size_t frames, float input = 0.0f,
                                 std::size_t channel = 0) {
  units::BlockBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  units::BlockBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t c = 0; c < in.channels(); ++c) std::fill_n(in.channel(c), units::MAX_BLOCK, input);
  std::vector<float> result;
  result.reserve(frames);
  std::size_t allocations = 0;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(units::MAX_BLOCK, frames - done);
    const tovix::testing::AllocationScope scope;
    unit.process(n, in.inputs(), out.outputs());
    allocations += scope.allocations() + scope.frees();
    result.insert(result.end(), out.channel(channel), out.channel(channel) + n);
    done += n;
  }
  EXPECT_EQ(allocations, 0u) << "the unit touched the heap while processing";
  return result;
}

}  // namespace tovix::dsp_compile::testing
