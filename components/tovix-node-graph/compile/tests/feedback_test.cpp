/*
 * Checks which audio and modulation loops the feedback rules accept, then the helpers that find
 * loop entries and cycles. The audio cases start from the two-node fixture ring and tweak it,
 * while the modulation cases add wires to a plain two-node path. Each case gets a fresh graph,
 * runs through feedback and is compared with the full list of expected reports, so an extra report
 * fails as surely as a missing one. Loops that do not lead to the graph's output are expected to
 * go unreported.
 */
#include "tovix/graph_compile/feedback.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT

NodeGraph ring() {
  return delay_ring();
}

// The rules append to a list instead of returning one, so an empty result means the graph was
// accepted. The output must be set, as it is the point the rules work from.
Errors feedback(const NodeGraph& g) {
  Errors errors;
  feedback_rules(g, *g.output, errors);
  return errors;
}

TEST(FeedbackRules, LoopShapes) {
  struct Case {
    const char* name;
    std::function<void(NodeGraph&)> tweak;
    std::vector<std::string> expected;
  };
  const std::vector<Case> table = {
      {"a simple ring with its tail as output", nullptr, {}},
      {"figure of eight: coupled and nothing else",
       [](NodeGraph& g) {
         // Node 3 adds a second loop, 1 -> 2 -> 3 -> 1, that shares nodes 1 and 2 with the first.
         // The input into 3 also gives the loop another entry, but coupling is expected to be the
         // only report.
         place(g, 3, "saturate");
         audio(g, from(2), 3);
         audio(g, from(3), 1);
         audio(g, INPUT, 3);  // would also be an external signal
       },
       {"coupled_feedback_loop"}},
      {"two entries",
       [](NodeGraph& g) { audio(g, INPUT, 2); },
       {"multi_entry_loop"}},
      {"graph input into the middle of a three-node ring",
       [](NodeGraph& g) {
         // 1 -> 2 -> 3 -> 1, entries 1 (input) ... 3 fed from node 4 which reads the input
         g.edges.pop_back();
         // The fixture's last edge, 2 -> 1, is gone by now, so the ring closes through 3 and 3 is
         // its tail. What gets reported is the wire from 2 to 5, which leaves the loop before the
         // tail. It counts even though 5 does not lead to the output, and node 4 feeds only 5, so
         // it adds no entry.
         place(g, 3, "saturate");
         audio(g, from(2), 3);
         audio(g, from(3), 1);
         g.output = n(3);
         place(g, 4, "saturate");
         place(g, 5, "saturate");
         audio(g, INPUT, 4);
         audio(g, from(4), 5);
         audio(g, from(2), 5);  // tapped mid-loop
         g.output = n(3);
       },
       {"loop_tapped_mid_loop"}},
      {"output on a member other than the tail",
       [](NodeGraph& g) { g.output = n(1); },
       {"output_inside_loop"}},
      {"a loop off the audio path is not examined",
       [](NodeGraph& g) {
         // Moving the output to node 9 leaves the ring in the graph but off every path to the
         // output.
         place(g, 9, "saturate");
         audio(g, INPUT, 9);
         g.output = n(9);
       },
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    NodeGraph g = ring();
    if (c.tweak) c.tweak(g);
    EXPECT_EQ(rules(feedback(g)), c.expected);
  }

  NodeGraph inside = ring();
  inside.output = n(1);
  // The error names node 2, the tail where the output would have to sit, and not node 1, where it
  // was put.
  EXPECT_EQ(feedback(inside)[0], TovixError(TovixError::OutputInsideLoop{n(2)}));
}

TEST(FeedbackRules, ExternalSignalIntoTheMiddle) {
  // 1 -> 2 -> 3 -> 1 with the input at 1 and node 4 (fed by nothing in the loop) into 2.
  NodeGraph g;
  place(g, 1, "saturate");
  place(g, 2, "saturate");
  place(g, 3, "saturate");
  audio(g, from(3), 1);
  audio(g, from(1), 2);
  audio(g, from(2), 3);
  audio(g, INPUT, 2);
  g.output = n(1);
  // Entry is 2 only (the input): head 2, tail 1 -- nothing external into a non-head member.
  EXPECT_TRUE(feedback(g).empty());
  // The tail is still 1, because the input into 2 fixes the head, so the same loop is refused once
  // the output reads 3.
  g.output = n(3);
  EXPECT_EQ(rules(feedback(g)), std::vector<std::string>{"output_inside_loop"});
  // Puts the output back on the tail, so that the edge added next is the only thing left to
  // report. It makes 3 an entry beside 2, and the report is about entries.
  g.output = n(1);
  place(g, 4, "saturate");
  audio(g, INPUT, 4);
  audio(g, from(4), 3);  // from outside into a member other than the head
  EXPECT_EQ(rules(feedback(g)), std::vector<std::string>{"multi_entry_loop"});

  // A ring without outside input takes its smallest id as head; an edge from outside into
  // another member is then external.
  NodeGraph closed;
  place(closed, 5, "saturate");
  place(closed, 6, "saturate");
  place(closed, 7, "lfo", {{"rate_hz", 1.0}});
  audio(closed, from(5), 6);
  audio(closed, from(6), 5);
  // No edge enters this ring from outside, so 5 is the head and 6 the tail, and an output on 6 is
  // accepted. Node 7 is not wired to anything and changes nothing.
  closed.output = n(6);
  EXPECT_TRUE(feedback(closed).empty());
}

TEST(FeedbackRules, ModulationFeedback) {
  struct Case {
    const char* name;
    std::function<void(NodeGraph&)> build;
    std::vector<TovixError> expected;
  };
  const auto chain = [](NodeGraph& g) {
    // input -> 1 lowpass -> 2 saturate (output)
    place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
    place(g, 2, "saturate");
    audio(g, INPUT, 1);
    audio(g, from(1), 2);
    g.output = n(2);
  };
  const std::vector<Case> table = {
      {"a node on the path modulating upstream, twice: one report",
       [&](NodeGraph& g) {
         // Node 2 lies downstream of 1, so each route closes a loop. The report holds only the
         // source and target nodes, not the parameter, so both wires collapse into one {2, 1}.
         chain(g);
         route(g, from(2), 1, "cutoff_hz");
         route(g, from(2), 1, "q");
       },
       {TovixError::ModulationFeedback{n(2), n(1)}}},
      {"a node modulating itself",
       [&](NodeGraph& g) {
         chain(g);
         route(g, from(2), 2, "drive");
       },
       {TovixError::ModulationFeedback{n(2), n(2)}}},
      {"a modulator off the path with no loop",
       [&](NodeGraph& g) {
         chain(g);
         place(g, 3, "lfo", {{"rate_hz", 1.0}});
         route(g, from(3), 1, "cutoff_hz");
       },
       {}},
      {"an lfo wired into its own rate, feeding a filter",
       [&](NodeGraph& g) {
         // Node 3 carries no audio, but its route into the filter puts it on the way to the
         // output, so its self-modulation is examined.
         chain(g);
         place(g, 3, "lfo", {{"rate_hz", 1.0}});
         route(g, from(3), 1, "cutoff_hz");
         route(g, from(3), 3, "rate_hz");
       },
       {TovixError::ModulationFeedback{n(3), n(3)}}},
      {"two lfos modulating each other, feeding a filter",
       [&](NodeGraph& g) {
         // Two wires form this loop, 3 into 4 and 4 into 3, yet it is reported once, named by the
         // first of them.
         chain(g);
         place(g, 3, "lfo", {{"rate_hz", 1.0}});
         place(g, 4, "lfo", {{"rate_hz", 1.0}});
         route(g, from(3), 1, "cutoff_hz");
         route(g, from(3), 4, "rate_hz");
         route(g, from(4), 3, "rate_hz");
       },
       {TovixError::ModulationFeedback{n(3), n(4)}}},
      {"a modulation loop that feeds nothing on the way to the output",
       [&](NodeGraph& g) {
         chain(g);
         place(g, 3, "lfo", {{"rate_hz", 1.0}});
         route(g, from(3), 3, "rate_hz");
       },
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    NodeGraph g;
    c.build(g);
    EXPECT_EQ(feedback(g), c.expected);
  }
}

TEST(FeedbackAnalysis, EntriesAndCycles) {
  NodeGraph g = ring();
  // Only members fed from outside this set are entries. The ring's own edge 2 -> 1 does not count,
  // so 1 qualifies through the graph input alone until 2 is given the input as well.
  NodeSet members{n(1), n(2)};
  EXPECT_EQ(loop_entries(g, members), ids({1}));
  audio(g, INPUT, 2);
  EXPECT_EQ(loop_entries(g, members), ids({1, 2}));
  NodeGraph acyclic;
  place(acyclic, 1, "saturate");
  audio(acyclic, INPUT, 1);
  EXPECT_FALSE(has_feedback_loop(acyclic, n(1)));
  NodeGraph self;
  place(self, 1, "saturate");
  // An edge from a node to itself is the smallest loop, and both cycle checks have to recognise it
  // with a single member.
  audio(self, from(1), 1);
  EXPECT_TRUE(has_feedback_loop(self, n(1)));
  EXPECT_TRUE(on_audio_cycle(self, n(1), NodeSet{n(1)}));
}

}  // namespace
}  // namespace tovix::graph_compile
