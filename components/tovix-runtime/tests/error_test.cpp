/*
 * Pins the two text forms of a compile error: the sentence from message() and the structural form
 * from debug_string(). Each row builds an error from one case and compares the whole string, so
 * any change in wording, quoting or field order fails.
 */
#include "tovix/runtime/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovix::runtime {
namespace {

using E = CompileError;

TEST(CompileError, DisplaysTheFixedSentenceOfEachCase) {
  struct Case {
    CompileError error;
    std::string text;
  };
  // Quoting differs by case and is part of the expected text: DuplicateNodeId and FanIn print the
  // id with its SpecNodeId wrapper, whereas BadParam and DspIr print the bare name.
  const std::vector<Case> cases{
      {{E::DuplicateNodeId{SpecNodeId("a")}}, R"(duplicate node id SpecNodeId("a"))"},
      {{E::UnknownEndpoint{"x -> y"}}, R"(unknown node id "x -> y" in connection)"},
      {{E::UnknownEndpoint{"missing output buffer for fx:1"}},
       R"(unknown node id "missing output buffer for fx:1" in connection)"},
      {{E::FanIn{SpecNodeId("mix"), 2}},
       R"(node SpecNodeId("mix") has 2 incoming edges (only one supported in this compiler revision))"},
      {{E::Cycle{}}, "graph contains a cycle"},
      {{E::UnsupportedNodeType{"midi_in"}}, R"(unsupported node type for runtime: "midi_in")"},
      {{E::MissingIo{}}, "missing graph_input or graph_output"},
      {{E::BadParam{"fx", "gain", "not a number"}},
       "failed to parse parameter gain on node fx: not a number"},
      {{E::DspIr{SpecNodeId("osc"), "dsp_graph node missing required `dsp` graph"}},
       "dsp_graph node osc: dsp_graph node missing required `dsp` graph"},
      // Debug forms escape quotes and backslashes inside the payload.
      {{E::DuplicateNodeId{SpecNodeId("a\"b\\c")}}, R"(duplicate node id SpecNodeId("a\"b\\c"))"},
  };
  // Compares without stopping, so one run reports every row that differs.
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(CompileError, DebugFormNamesTheCaseAndItsFields) {
  // Fields follow the case's shape: FanIn lists them by position, Cycle has none and prints only
  // its name, and BadParam and DspIr name each one.
  EXPECT_EQ(debug_string({E::FanIn{SpecNodeId("mix"), 2}}), R"(FanIn(SpecNodeId("mix"), 2))");
  EXPECT_EQ(debug_string({E::Cycle{}}), "Cycle");
  EXPECT_EQ(debug_string({E::BadParam{"n", "p", "d"}}),
            R"(BadParam { node: "n", param: "p", detail: "d" })");
  EXPECT_EQ(debug_string({E::DspIr{SpecNodeId("osc"), "bad"}}),
            R"(DspIr { node: SpecNodeId("osc"), detail: "bad" })");
}

}  // namespace
}  // namespace tovix::runtime
