/*
 * Pins the wording and the number of each compile error in its table, so a change to either shows
 * up as a failed comparison. Each row builds an error, from a case struct or through a named
 * factory, and one loop checks its number, `message()` and `to_string` against the row. A second
 * test covers names that need escaping inside the quotes of a message.
 */
#include "tovix/dsp_compile/error.hpp"

#include <gtest/gtest.h>

namespace tovix::dsp_compile {
namespace {

using dsp_ir::PathSeg;

TEST(CompileError, EveryCaseHasItsText) {
  const dsp_ir::Path p{PathSeg::index(1), PathSeg::arg("mix")};
  struct Case {
    CompileError error;
    std::size_t number;
    std::string text;
  };
  // Argument order matters: `ChainArity{2, 1, 2, p}` reads as stage 2, 1 output, 2 inputs
  // expected, while the factories take the argument name first although the text prints the op
  // before it. `missing_modulator` and `wrong_op` take no path, so their texts lack the "at path"
  // prefix.
  const std::vector<Case> cases = {
      {{CompileError::ChainArity{2, 1, 2, p}}, 0,
       "at path [Index(1), Arg(\"mix\")]: chain stage 2 produces 1 outputs but next stage expects "
       "2 inputs"},
      {{CompileError::ParallelArity{{}}}, 1,
       "at path []: parallel branches must share arity for stacking; got mixed shapes"},
      {{CompileError::BusArity{{}}}, 2,
       "at path []: bus branches must have identical input and output arity"},
      {{CompileError::BranchArity{{}}}, 3,
       "at path []: branch branches must accept the same input arity"},
      {{CompileError::FeedbackArity{1, 2, {PathSeg::index(0)}}}, 4,
       "at path [Index(0)]: feedback body must have equal inputs and outputs; got 1 in / 2 out"},
      {{CompileError::ChildCount{1, 0, "chain", {}}}, 5,
       "at path []: composition op chain requires at least 1 child(ren), got 0"},
      {CompileError::net_rejected({}, "pipe mismatch"), 6,
       "at path []: net composition rejected: pipe mismatch"},
      {CompileError::unbound_slot("value", {}, "dc", "macro_01__t0"), 7,
       "at path []: leaf op \"dc\" arg \"value\" is bound to slot \"macro_01__t0\" but no "
       "`SharedCell` was registered for that slot"},
      {CompileError::not_bindable("octave", {}, "oscillator"), 8,
       "at path []: leaf op \"oscillator\" arg \"octave\" does not support binding (only static "
       "values)"},
      {CompileError::missing_modulator("lowpass_hz", "cutoff_hz"), 9,
       "leaf op \"lowpass_hz\" arg \"cutoff_hz\" is modulated but no modulator unit was supplied "
       "\xE2\x80\x94 the graph compiler must pass it via compile_leaf_with_modulators"},
      {CompileError::wrong_op("dc", "lfo"), 10, "expected leaf op \"dc\", got \"lfo\""},
      {CompileError::invalid_arg("recipe", p, "oscillator", "formula base failed"), 11,
       "at path [Index(1), Arg(\"mix\")]: oscillator.recipe: formula base failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.case_number(), c.number);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

TEST(CompileError, QuotedNamesAreEscaped) {
  // The slot name has six characters, three of them special: the quote, the backslash and the
  // newline each become two, giving nine between the quotes and keeping the message on one line.
  const CompileError e = CompileError::unbound_slot("value", {}, "dc", "a\"b\\c\n");
  EXPECT_EQ(e.message(),
            "at path []: leaf op \"dc\" arg \"value\" is bound to slot \"a\\\"b\\\\c\\n\" but no "
            "`SharedCell` was registered for that slot");
}

}  // namespace
}  // namespace tovix::dsp_compile
