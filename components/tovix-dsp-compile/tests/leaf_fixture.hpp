// Test fixture: a resolver with one bound cell, and leaves compiled from JSON text through the
// leaf factory.
#pragma once

#include <memory>
#include <string>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_compile::testing {

struct LeafFixture : ResolverFixture {
  // The leaf's unit; a leaf that does not build fails the test and gives a pass-through.
  units::UnitBox build(const std::string& json) {
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().message());
    if (!r || !r->has_value()) return std::make_unique<units::Pass>(1);
    return std::move(**r);
  }
};

}  // namespace tovix::dsp_compile::testing
