// Test helpers: leaf expressions from JSON text, a resolver with cells under given keys, and
// running a unit over a few samples.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"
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
  EXPECT_TRUE(e.has_value()) << text << ": " << (e ? "" : e.error().text());
  if (!e) return dsp_ir::DspExpr{dsp_ir::DspExpr::Pass{}};
  return std::move(*e);
}

// Ticks a one-input unit over `input`, one output channel per sample frame kept.
inline std::vector<std::vector<float>> run(units::Unit& unit,
                                           const std::vector<std::vector<float>>& frames) {
  std::vector<std::vector<float>> out;
  for (const auto& frame : frames) {
    std::vector<float> o(unit.outputs(), 0.0f);
    unit.tick(frame.data(), o.data());
    out.push_back(std::move(o));
  }
  return out;
}

// Ticks a one-input, one-output unit over the samples.
inline std::vector<float> run_mono(units::Unit& unit, const std::vector<float>& input) {
  std::vector<float> out;
  for (float x : input) out.push_back(unit.filter_mono(x));
  return out;
}

}  // namespace tovix::dsp_compile::testing
