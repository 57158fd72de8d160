// Test helpers: leaf expressions from JSON text and a resolver with one bound cell.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_compile/modulators.hpp"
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

// A resolver holding one cell under the key macro_01__t0, and a fresh Modulators record.
struct ResolverFixture : ::testing::Test {
  StaticBindResolver resolver;
  Modulators mods;
  SharedCell cell;
  explicit ResolverFixture(float initial = 0.0f) : cell(units::make_cell(initial)) {
    resolver.slots.emplace("macro_01__t0", cell);
  }
};

}  // namespace tovix::dsp_compile::testing
