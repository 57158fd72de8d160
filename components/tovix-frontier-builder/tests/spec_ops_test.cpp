// The edit and read transactions and their graph forms.
#include <stdexcept>

#include "fixtures.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// A graph operation that appends a pass node and replies its id, or refuses when asked to.
struct AddPass {
  bool refuse = false;
};
// The refusal returns before the graph is touched, so the same operation serves both the success
// and the refusal cases below.
EditResult<Json> add_pass(ng::NodeGraph& graph, AddPass in) {
  if (in.refuse) return std::unexpected(SoftFail{"no thanks"});
  const ng::NodeId id = graph.add_node_full("pass", {}, {});
  return Json{{"node_id", id.value}};
}

// With no output fields of its own, this edit shows the bare reply: just the two lists.
auto no_change = [](spec::TovixSpec&) -> EditResult<NoOutput> { return NoOutput{}; };

TEST(EditTransaction, StoresTheEditAndRepliesItsDiagnostics) {
  SpecStoreHandle store = store_with(spec::empty_shell("Clean"));
  EXPECT_EQ(text_of(edit_spec_typed(store, "spec_01", no_change)),
            R"({"diagnostics":[],"warnings":[]})");

  // The output's own fields stand between the two lists (keys in byte order).
  const ToolOutcome added =
      edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Voice, add_pass, AddPass{}));
  // The shell's "fx" graph starts with one node, so the added pass node gets id 1 and the count
  // below becomes 2.
  EXPECT_EQ(text_of(added), R"({"diagnostics":[],"node_id":1,"warnings":[]})");
  EXPECT_EQ(stored(store).graph.node(spec::SpecNodeId("fx"))->dsp->nodes.size(), 2u);
}

TEST(EditTransaction, RefusalRepliesOneEscapedMessageAndStoresNothing) {
  SpecStoreHandle store = store_with(spec::empty_shell("Kept"));
  const spec::TovixSpec before = stored(store);
  // The lambda renames the spec before it refuses. The stored spec must still equal `before`,
  // which holds only if the edit works on a copy that is dropped on refusal.
  const ToolOutcome refused =
      edit_spec_typed(store, "spec_01", [](spec::TovixSpec& s) -> EditResult<NoOutput> {
        s.identity.name = "changed on the copy";
        return std::unexpected(SoftFail{"say \"hi\"\\ then\nstop"});
      });
  // The quote, the backslash and the newline are escaped inside one JSON string, so a message of
  // two lines is still a single entry of `errors`.
  EXPECT_EQ(text_of(refused), R"({"errors":["say \"hi\"\\ then\nstop"]})");
  EXPECT_EQ(stored(store), before);
}

TEST(EditTransaction, StoreLevelErrors) {
  SpecStoreHandle store = store_with(spec::empty_shell("X"));
  // An unknown id is an error of the call itself, read with `error_of`, while a refused edit is a
  // normal text reply with an `errors` list. The quote inside the id is escaped in the message.
  EXPECT_EQ(error_of(edit_spec_typed(store, "sp\"x", no_change)), R"(unknown spec_id "sp\"x")");
  auto read =
      read_spec_typed(store, "spec_02", [](const spec::TovixSpec& s) { return s.identity.name; });
  EXPECT_EQ(read.error(), R"(unknown spec_id "spec_02")");
  EXPECT_EQ(
      read_spec_typed(store, "spec_01", [](const spec::TovixSpec& s) { return s.identity.name; })
          .value(),
      "X");

  // A poisoned store answers every edit and read with the same error; other stores keep working.
  try {
    // The exception leaves the block while `lock` is alive, so the lock is released during
    // unwinding. That is what poisons the store; the catch below only keeps the test running.
    auto lock = store->lock();
    throw std::runtime_error("while locked");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(edit_spec_typed(store, "spec_01", no_change)),
            "internal: spec store poisoned");
  EXPECT_EQ(read_spec_typed(store, "spec_01", [](const spec::TovixSpec&) { return 0; }).error(),
            "internal: spec store poisoned");
  // Poison belongs to one store object, so an edit on a fresh store still answers with text.
  EXPECT_TRUE(edit_spec_typed(store_with(spec::empty_shell("Y")), "spec_01", no_change).is_text());
}

TEST(EditTransaction, AnOperationThatThrowsFailsItsCallOnly) {
  SpecStoreHandle store = store_with(spec::empty_shell("Kept"));
  const spec::TovixSpec before = stored(store);
  // Here the exception starts inside the operation, after the copy was already renamed. The
  // transaction turns it into an error made of "internal error: " and the exception's text, and it
  // must not poison the store as the throw under a bare lock does in the test above.
  const ToolOutcome failed =
      edit_spec_typed(store, "spec_01", [](spec::TovixSpec& s) -> EditResult<NoOutput> {
        s.identity.name = "half-made";
        throw std::runtime_error("boom");
      });
  EXPECT_EQ(error_of(failed), "internal error: boom");
  // The lambda has no return statement, so `-> int` is needed; without it the result type would be
  // deduced as void.
  auto read = read_spec_typed(
      store, "spec_01", [](const spec::TovixSpec&) -> int { throw std::logic_error("bang"); });
  EXPECT_EQ(read.error(), "internal error: bang");
  // Not poisoned: the stored spec is whole and later calls work.
  EXPECT_EQ(stored(store), before);
  EXPECT_EQ(text_of(edit_spec_typed(store, "spec_01", no_change)),
            R"({"diagnostics":[],"warnings":[]})");
}

TEST(EditGraph, ANodeWithoutAGraphIsEditedAsAnEmptyGraph) {
  spec::TovixSpec bare = spec::empty_shell("Bare");
  // Removes only the graph: the "fx" node itself stays in the spec and can still be resolved as
  // the voice target.
  bare.graph.node_mut(spec::SpecNodeId("fx"))->dsp.reset();
  SpecStoreHandle store = store_with(bare);

  (void)text_of(
      edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Voice, add_pass, AddPass{true})));
  // The refused edit must not leave an empty graph behind on the node. Comparing the whole spec
  // catches a node whose `dsp` went from absent to present but empty.
  EXPECT_EQ(stored(store), bare);

  (void)text_of(
      edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Voice, add_pass, AddPass{})));
  // Held in a local so that the reference `dsp` taken from it stays valid for the checks below.
  const spec::TovixSpec after = stored(store);
  const auto& dsp = after.graph.node(spec::SpecNodeId("fx"))->dsp;
  ASSERT_TRUE(dsp);
  // One node, where the same operation on an untouched shell gives two: the edit began from an
  // empty graph and not from the shell's default one.
  EXPECT_EQ(dsp->nodes.size(), 1u);
}

TEST(EditGraph, MasterIsCreatedWithItsWiringOnlyWhenTheEditSucceeds) {
  const spec::TovixSpec synth = spec::empty_synth_shell("Lead");
  SpecStoreHandle store = store_with(synth);
  const ToolOutcome refused =
      edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Master, add_pass, AddPass{true}));
  EXPECT_EQ(text_of(refused), R"({"errors":["no thanks"]})");
  // Resolving the master target adds a node and rewires the spec, so a refusal afterwards must
  // undo both. Equality with the original synth covers the nodes and the connections together.
  EXPECT_EQ(stored(store), synth);

  (void)text_of(
      edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Master, add_pass, AddPass{})));
  const spec::TovixSpec after = stored(store);
  ASSERT_EQ(after.graph.nodes.size(), synth.graph.nodes.size() + 1);
  // A new master goes to the end of the node list, which is why `back()` finds it here and in the
  // second edit below.
  const spec::NodeSpec& master = after.graph.nodes.back();
  EXPECT_EQ(master.id.value, "master");
  EXPECT_EQ(master.type, spec::NodeType::DspGraph);
  EXPECT_EQ(master.synth_role, spec::SynthRole::MasterFx);
  EXPECT_TRUE(master.params.empty());
  ASSERT_TRUE(master.dsp);
  EXPECT_EQ(master.dsp->nodes.size(), 1u);
  // The signal now runs in_node, fx, master, out_node, and no direct link from fx to out_node
  // remains. The vector is compared in order, so the link from fx into the master has to stand
  // last.
  EXPECT_EQ(after.graph.connections,
            (std::vector<spec::ConnectionSpec>{spec::conn("in_node", "fx"),
                                               spec::conn("master", "out_node"),
                                               spec::conn("fx", "master")}));

  // The second master edit finds the node and rewires nothing.
  (void)text_of(
      edit_spec_typed(store, "spec_01", edit_graph(GraphTarget::Master, add_pass, AddPass{})));
  const spec::TovixSpec again = stored(store);
  EXPECT_EQ(again.graph.nodes.size(), after.graph.nodes.size());
  EXPECT_EQ(again.graph.connections, after.graph.connections);
  // The second pass node joins the first in the same master graph, giving 2, while the counts of
  // spec nodes and connections stay as they were.
  EXPECT_EQ(again.graph.nodes.back().dsp->nodes.size(), 2u);
}

TEST(EditGraph, TargetsThatCannotBeResolved) {
  struct Case {
    const char* what;
    spec::TovixSpec spec;
    GraphTarget target;
    std::string reply;
  };
  spec::TovixSpec fx_only = spec::empty_shell("FxOnly");
  // Changing the role of the only graph node leaves the spec with no node that can serve as the
  // voice.
  fx_only.graph.node_mut(spec::SpecNodeId("fx"))->synth_role = spec::SynthRole::MasterFx;
  const Case cases[] = {
      {"master of an effect", spec::empty_shell("E"), GraphTarget::Master,
       R"({"errors":["master FX is synth-only — an effect's graph is already a single insert; build FX into the voice graph directly"]})"},
      {"voice of a spec without one", fx_only, GraphTarget::Voice,
       R"({"errors":["spec has no voice dsp_graph node"]})"},
  };
  for (const Case& c : cases) {
    // A fresh store for each case makes the id "spec_01" valid every time and keeps one case from
    // affecting the next.
    SpecStoreHandle store = store_with(c.spec);
    EXPECT_EQ(text_of(edit_spec_typed(store, "spec_01", edit_graph(c.target, add_pass, AddPass{}))),
              c.reply)
        << c.what;
    // A target that cannot be resolved leaves the spec as it was, just like a refusal by the
    // operation itself.
    EXPECT_EQ(stored(store), c.spec) << c.what;
  }
}

TEST(EditGraph, MasterIsWiredInOnlyWhereTheVoiceFeedsTheOutput) {
  // No output node, or an output node that the voice does not feed: master is appended, and no
  // connection is moved or added.
  spec::TovixSpec no_output = spec::empty_synth_shell("NoOut");
  // Only the node is erased. Connections that name "out_node" stay in the list, and they too must
  // come through unchanged.
  std::erase_if(no_output.graph.nodes,
                [](const spec::NodeSpec& n) { return n.type == spec::NodeType::GraphOutput; });
  spec::TovixSpec unfed = spec::empty_synth_shell("Unfed");
  std::erase_if(unfed.graph.connections,
                [](const spec::ConnectionSpec& c) { return c.to_node.value == "out_node"; });
  for (spec::TovixSpec* synth : {&no_output, &unfed}) {
    // This has to be a copy: `resolve_graph_idx` is called directly on the spec, with no
    // transaction around it, and changes that spec in place.
    const auto connections = synth->graph.connections;
    auto idx = resolve_graph_idx(*synth, GraphTarget::Master);
    ASSERT_TRUE(idx);
    // The returned index points at the master just appended, so it is valid for the node list as
    // it is after the call and not as it was before.
    EXPECT_EQ(*idx, synth->graph.nodes.size() - 1);
    EXPECT_EQ(synth->graph.nodes.back().id.value, "master");
    EXPECT_EQ(synth->graph.connections, connections) << synth->identity.name;
  }
}

TEST(ReadGraph, ReadsACopyAndNeverAddsANode) {
  SpecStoreHandle store = store_with(spec::empty_synth_shell("Lead"));
  // Takes the graph by value, so whatever a reader did to it could not reach the stored spec.
  auto count = [](ng::NodeGraph g) { return g.nodes.size(); };
  // The synth shell has no master yet. A read answers with an empty graph of 0 nodes, where an
  // edit of the same target would create the node.
  EXPECT_EQ(read_spec_typed(store, "spec_01", read_graph_typed(GraphTarget::Master, count)).value(),
            0u);
  EXPECT_EQ(read_spec_typed(store, "spec_01", read_graph_typed(GraphTarget::Voice, count)).value(),
            4u);
  // Still the shell's 3 nodes: a master added by the first read would make it 4.
  EXPECT_EQ(stored(store).graph.nodes.size(), 3u);
}

}  // namespace
}  // namespace tovix::frontier_builder
