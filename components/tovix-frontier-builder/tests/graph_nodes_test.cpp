// The node tools: remove, bypass, output, add, set a param, swap an op, set a source.
#include "graph_fixtures.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// small_voice, with 3 (saturate) and 4 (vca, gain bound to macro 1) in rack 5, fed by 1.
ng::NodeGraph voice_with_rack() {
  // Ids are handed out in order: small_voice uses 0 to 2, the two nodes below become 3 and 4, and
  // the rack takes 5. The tests rely on these numbers, so the order of the calls matters.
  ng::NodeGraph g = small_voice();
  g.add_node_full("saturate", {{"drive", 2.0}}, {});
  g.add_node_full("vca", {{"gain", 0.25}}, {});
  g.connect(ng::source_of(n(1)), n(3), ng::AudioInlet{});
  g.connect(ng::source_of(n(3)), n(4), ng::AudioInlet{});
  // The gain is bound while node 4 still lies at the top level; the binding has to survive the
  // move into the rack, and SetParam checks it there.
  EXPECT_TRUE(g.bind_param(n(4), "gain", wire_of(macro(1))));
  // Of the wires made above, 3 to 4 lies between two members, while 1 to 3 crosses the rack's edge
  // and from then on feeds the rack.
  EXPECT_EQ(g.create_rack("Drive", {n(3), n(4)}), n(5));
  // Publishes the gain of the inner vca under another name, so tests can tell the port "level"
  // from the arg "gain" behind it.
  EXPECT_TRUE(g.publish_port(n(5), ng::PortName("level"), std::nullopt,
                             {ng::PortTarget{n(4), dsp_ir::ArgName("gain")}}));
  // The output moves from node 1 to the rack, which is why removing the rack's wires also clears
  // the output.
  g.output = n(5);
  return g;
}

TEST(NodeState, RemoveNode) {
  const GraphTools t(effect_with(voice_with_rack()));
  // Nothing has the id: a success that changes nothing.
  const ng::NodeGraph before = t.graph();
  // The two entries are the diagnostics and warnings that edit() has already required, so the
  // reply has no further key telling that nothing was removed.
  EXPECT_EQ(t.edit("graph_remove_node", R"({"spec_id":"spec_01","node_id":77})").size(), 2u);
  EXPECT_EQ(t.graph(), before);

  // A rack's id: the rack stays, the wires into and out of it go.
  (void)t.edit("graph_remove_node", R"({"spec_id":"spec_01","node_id":5})");
  ng::NodeGraph g = t.graph();
  ASSERT_EQ(g.racks.size(), 1u);
  // Both ends of each wire are checked, since the rack was fed by node 1 and could also have been
  // a source.
  for (const ng::Edge& e : g.edges) EXPECT_TRUE(e.to != n(5) && !ng::is_from(e.from, n(5)));
  EXPECT_EQ(g.output, std::nullopt);

  // The output node: node, wires and output gone; the findings say so.
  const GraphTools u(effect_with(small_voice()));
  // The id is sent as a string here, to pass the lenient reader on the way to a real removal.
  const Json r = u.edit("graph_remove_node", R"({"spec_id":"spec_01","node_id":"1"})");
  g = u.graph();
  EXPECT_EQ(g.node(n(1)), nullptr);
  EXPECT_EQ(g.output, std::nullopt);
  // small_voice has three edges: input to 0, 0 to 1, and the lfo 2 to 0. Removing node 1 takes the
  // middle one and leaves two.
  EXPECT_EQ(g.edges.size(), 2u);
  // The missing output is reported as a finding, yet the edit is stored: diagnostics inform the
  // caller and don't block the change.
  EXPECT_NE(r["diagnostics"].dump().find(R"("rule":"no_output")"), std::string::npos) << r.dump();
}

TEST(NodeState, SetEnabledAndSetOutput) {
  const GraphTools t(effect_with(voice_with_rack()));
  (void)t.edit("graph_set_enabled", R"({"spec_id":"spec_01","node_id":5,"enabled":false})");
  (void)t.edit("graph_set_enabled", R"({"spec_id":"spec_01","node_id":"3","enabled":false})");
  (void)t.edit("graph_set_enabled", R"({"spec_id":"spec_01","node_id":2,"enabled":false})");
  // One tool reached three kinds of thing by id alone: the rack 5, the node 3 inside its body and
  // the node 2 at the top level.
  ng::NodeGraph g = t.graph();
  EXPECT_FALSE(g.racks[0].enabled);
  EXPECT_FALSE(g.racks[0].body.node(n(3))->enabled);
  EXPECT_FALSE(g.node(n(2))->enabled);
  (void)t.edit("graph_set_enabled",
               R"({"spec_id":"spec_01","node_id":2,"enabled":false})");  // again: fine
  EXPECT_EQ(t.refusal("graph_set_enabled", R"({"spec_id":"spec_01","node_id":9,"enabled":true})"),
            "no node or rack n9 exists");

  (void)t.edit("graph_set_output", R"({"spec_id":"spec_01","node_id":0})");
  (void)t.edit("graph_set_output", R"({"spec_id":"spec_01","node_id":2})");
  // Node 2 is the lfo, so the tool doesn't demand that the output be part of the audio chain.
  EXPECT_EQ(t.graph().output, n(2));  // the second replaces the first
  // The tool takes only nodes of the top level. Neither the rack 5 nor its member 3 qualifies,
  // although the fixture itself sets the rack as output directly.
  EXPECT_EQ(t.refusal("graph_set_output", R"({"spec_id":"spec_01","node_id":5})"),
            "node n5 doesn't exist");
  EXPECT_EQ(t.refusal("graph_set_output", R"({"spec_id":"spec_01","node_id":3})"),
            "node n3 doesn't exist");
}

TEST(AddNode, ParamsIdsAndPlacement) {
  const GraphTools t(effect_with(voice_with_rack()));
  const ng::NodeGraph before = t.graph();
  // The largest id anywhere is 5 and no counter is set... except that making the rack set it.
  ASSERT_EQ(before.next_id, 6u);
  // The params come as JSON text, and within it the cutoff is again a string, so two lenient steps
  // have to work together.
  const std::string text = text_of(t.call(
      "graph_add_node",
      R"({"spec_id":"spec_01","op":"lowpass_hz","params":"{\"cutoff_hz\":\"1e3\",\"q\":-3}"})"));
  // Checked on the raw text because the order of keys in the reply matters here: the diagnostics
  // come first.
  EXPECT_TRUE(text.starts_with(R"({"diagnostics":[)")) << text;
  const Json r = parse(text);
  // The counter stood at 6, so the new node gets exactly that id and the counter moves on.
  EXPECT_EQ(r["node_id"], 6);
  ng::NodeGraph g = t.graph();
  const ng::Node* added = g.node(n(6));
  ASSERT_NE(added, nullptr);
  // The text "1e3" is read as a number, giving 1000, and is stored as a plain value of the arg.
  EXPECT_EQ(added->baked("cutoff_hz"), 1000.0);
  EXPECT_EQ(added->baked("q"), -3.0);  // out of range: stored as given
  EXPECT_EQ(g.edges, before.edges);    // never wired
  EXPECT_EQ(g.output, before.output);

  // Into a rack body, from the same counter.
  EXPECT_EQ(
      t.edit("graph_add_node", R"({"spec_id":"spec_01","op":"pass","rack_id":"5"})")["node_id"], 7);
  EXPECT_NE(t.graph().racks[0].body.node(n(7)), nullptr);
  // Node 1 exists but is no rack, and 77 doesn't exist at all; both get the same message.
  for (const char* rack : {"1", "77"}) {
    EXPECT_EQ(t.refusal("graph_add_node",
                        std::string(R"({"spec_id":"spec_01","op":"pass","rack_id":)") + rack + "}"),
              std::string("no rack n") + rack + " at this level (see graph_inspect racks)");
  }

  // Numeric and structural values, an empty object, and no params at all.
  (void)t.edit("graph_add_node", R"({"spec_id":"spec_01","op":"vca","params":{}})");
  (void)t.edit("graph_add_node", R"({"spec_id":"spec_01","op":"vca","params":null})");
  const Json lfo =
      t.edit("graph_add_node",
             R"({"spec_id":"spec_01","op":"lfo","params":{"rate_hz":".5","direction":"reverse"}})");
  g = t.graph();
  // The two vcas got 8 and 9 right after 7: the refused adds in between used up no ids, because a
  // refusal stores nothing, the counter included.
  EXPECT_TRUE(g.node(n(8))->args.empty());
  EXPECT_TRUE(g.node(n(9))->args.empty());
  // Takes the id from the reply instead of assuming it, as a client has to.
  const ng::Node* l = g.node(ng::NodeId(lfo["node_id"].get<std::uint32_t>()));
  // The text ".5" counts as a number without a leading zero, while the word "reverse" went to the
  // struct params, checked next.
  EXPECT_EQ(l->baked("rate_hz"), 0.5);
  EXPECT_EQ(l->struct_params.size(), 1u);
}

TEST(AddNode, IdsFromTheWholeTreeWhenNoCounterIsSet) {
  const GraphTools empty(effect_with(ng::NodeGraph{}));
  // With no nodes and no counter, numbering starts at 0.
  EXPECT_EQ(empty.edit("graph_add_node", R"({"spec_id":"spec_01","op":"pass"})")["node_id"], 0);
  // The tool doesn't begin to keep a counter on its own; a graph without one stays that way after
  // an add.
  EXPECT_EQ(empty.graph().next_id, std::nullopt);

  ng::NodeGraph g = voice_with_rack();
  g.racks[0].body.nodes[0].id = n(9);  // the largest id, inside the rack
  // Making the rack had set the counter, so it has to be cleared for the id to be worked out from
  // the nodes themselves.
  g.next_id.reset();
  const GraphTools t(effect_with(g));
  // The largest id is 9, inside the rack body, so the next is 10. A search of the top level alone
  // would see at most the rack's 5 and give 6.
  EXPECT_EQ(t.edit("graph_add_node", R"({"spec_id":"spec_01","op":"pass"})")["node_id"], 10);
  EXPECT_EQ(t.graph().next_id, std::nullopt);
}

TEST(AddNode, Refusals) {
  const GraphTools t(effect_with(small_voice()));
  struct Case {
    const char* arguments;
    const char* message;
  };
  // An unknown op is reported before its params are looked at, so the arg "x" in the first case
  // goes unmentioned. Op names are case-sensitive. In the last two cases the order is by bytes,
  // where "Zeta" comes before "alpha" because capitals sort first.
  const Case cases[] = {
      {R"({"op":"Reverb","params":{"x":1}})", R"(unknown op "Reverb" (see list_node_ops))"},
      {R"({"op":"vca","params":{"volume":1}})",
       R"(op "vca" has no arg "volume" (see list_node_ops))"},
      // A number-looking string is numeric, whatever the arg.
      {R"({"op":"autotune","params":{"key":"1"}})",
       R"(op "autotune" has no arg "key" (see list_node_ops))"},
      // Booleans, arrays and words are structural.
      {R"({"op":"vca","params":{"gain":true}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      {R"({"op":"vca","params":{"gain":[1]}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      {R"({"op":"vca","params":{"gain":"inf"}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      {R"({"op":"vca","params":{"gain":"NaN"}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      {R"({"op":"vca","params":{"gain":"0.5 "}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      // A numeric text whose value is not finite is not a number.
      {R"({"op":"vca","params":{"gain":"1e999"}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      {R"({"op":"vca","params":{"gain":"-1e999"}})",
       R"(op "vca" has no struct arg "gain" (see list_node_ops))"},
      {R"({"op":"autotune","params":{"key":"H"}})",
       R"(struct arg "key": not a valid enum: `H` is not one of ["c", "c_sharp", "d", "d_sharp", "e", "f", )"
       R"("f_sharp", "g", "g_sharp", "a", "a_sharp", "b"])"},
      // The first bad key in byte order decides.
      {R"({"op":"vca","params":{"zeta":1,"alpha":1}})",
       R"(op "vca" has no arg "alpha" (see list_node_ops))"},
      {R"({"op":"vca","params":{"Zeta":1,"alpha":1}})",
       R"(op "vca" has no arg "Zeta" (see list_node_ops))"},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    // Puts the spec id right after the opening brace, so {"op":...} becomes
    // {"spec_id":"spec_01","op":...} and the table can leave it out.
    arguments.insert(1, R"("spec_id":"spec_01",)");
    EXPECT_EQ(t.refusal("graph_add_node", arguments), c.message) << c.arguments;
  }
  // Tiny values round to zero, as the JSON reader reads them.
  const Json r =
      t.edit("graph_add_node", R"({"spec_id":"spec_01","op":"vca","params":{"gain":"-1e-999"}})");
  // An underflow is accepted where the overflow of 1e999 above isn't. The comparison also holds
  // for negative zero, so the sign isn't pinned down.
  EXPECT_EQ(t.graph().node(ng::NodeId(r["node_id"].get<std::uint32_t>()))->baked("gain"), 0.0);
}

TEST(SetParam, NodesRacksAndRefusals) {
  const GraphTools t(effect_with(voice_with_rack()));
  (void)t.edit("graph_set_param", R"({"spec_id":"spec_01","node_id":1,"arg":"gain","value":7})");
  (void)t.edit("graph_set_param", R"({"spec_id":"spec_01","node_id":0,"arg":"q","value":-40.5})");
  (void)t.edit("graph_set_param",
               R"({"spec_id":"spec_01","node_id":3,"arg":"drive","value":4})");  // in a rack
  ng::NodeGraph g = t.graph();
  // The vca of small_voice was made without a gain, so setting one has to create the entry.
  EXPECT_EQ(g.node(n(1))->arg_state("gain")->value, 7.0);  // added as a plain value
  // The value is stored as given, without clamping to a range, as graph_add_node does.
  EXPECT_EQ(g.node(n(0))->baked("q"), -40.5);
  // A member of a rack is addressed by its own id; the caller doesn't name the rack.
  EXPECT_EQ(g.racks[0].body.node(n(3))->baked("drive"), 4.0);

  // A rack's port: its default and every target; a bound target keeps its wire.
  (void)t.edit("graph_set_param",
               R"({"spec_id":"spec_01","node_id":5,"arg":"level","value":0.75})");
  g = t.graph();
  EXPECT_EQ(g.racks[0].ports[0].default_value, 0.75);
  // The gain goes from 0.25 to the port's new 0.75, while the macro wire beside it stays. Value
  // and wire are separate parts of the arg's state.
  EXPECT_EQ(*g.racks[0].body.node(n(4))->arg_state("gain"),
            (ng::ArgState{0.75, wire_of(macro(1))}));
  (void)t.edit("graph_set_param", R"({"spec_id":"spec_01","node_id":4,"arg":"gain","value":0.1})");
  // Setting the inner node directly, past the port, keeps the wire in the same way.
  EXPECT_EQ(*t.graph().racks[0].body.node(n(4))->arg_state("gain"),
            (ng::ArgState{0.1, wire_of(macro(1))}));

  // For a rack the arg must be the published name "level"; the name of the arg behind the port
  // isn't accepted.
  EXPECT_EQ(
      t.refusal("graph_set_param", R"({"spec_id":"spec_01","node_id":5,"arg":"gain","value":1})"),
      R"(rack n5 has no published port "gain")");
  // The JSON escape decodes to a bare quote in the arg's name, and the message escapes it again,
  // so the quoted name stays unambiguous.
  EXPECT_EQ(t.refusal("graph_set_param",
                      R"({"spec_id":"spec_01","node_id":0,"arg":"cut\"off","value":1})"),
            R"(node n0 (lowpass_hz) has no arg "cut\"off")");
  EXPECT_EQ(
      t.refusal("graph_set_param", R"({"spec_id":"spec_01","node_id":99,"arg":"q","value":1})"),
      "node n99 doesn't exist");
  // The value must be a JSON number here, whereas the params of graph_add_node take numbers in
  // strings. It fails while the input is read and is therefore an error outcome, not a refusal.
  EXPECT_EQ(error_of(t.call("graph_set_param",
                            R"({"spec_id":"spec_01","node_id":0,"arg":"q","value":"0.5"})")),
            "graph_set_param: invalid input — invalid type: string \"0.5\", expected f64");

  // A struct arg is not a numeric arg.
  ng::NodeGraph osc;
  osc.add_node_full("oscillator", {}, {});
  const GraphTools o(effect_with(osc));
  // The oscillator's source is a structured setting with its own tool, graph_set_source, so a
  // number can't be set on it.
  EXPECT_EQ(
      o.refusal("graph_set_param", R"({"spec_id":"spec_01","node_id":0,"arg":"source","value":1})"),
      R"(node n0 (oscillator) has no arg "source")");

  // A port whose target left the body still takes its default.
  ng::NodeGraph stale = voice_with_rack();
  // The stale target is added directly to the fixture's graph: node 40 exists nowhere in it.
  stale.racks[0].ports[0].targets.push_back(ng::PortTarget{n(40), dsp_ir::ArgName("gain")});
  const GraphTools s(effect_with(stale));
  (void)s.edit("graph_set_param", R"({"spec_id":"spec_01","node_id":5,"arg":"level","value":0.5})");
  EXPECT_EQ(s.graph().racks[0].ports[0].default_value, 0.5);
}

TEST(SwapOp, VariantsOnly) {
  ng::NodeGraph g = small_voice();
  // Binds a param before the swap, so the comparison of args below also covers a wire and not only
  // plain values.
  ASSERT_TRUE(g.bind_param(n(0), "q", wire_of(macro(2))));
  g.add_node_full("compressor", {}, {});  // 3
  // Sets two struct params so that the swap to phasor has one to keep and one to drop.
  g.add_node_full("lfo", {{"rate_hz", 3.0}, {"phase", 90.0}},
                  {{"direction", Json("reverse")}, {"content", Json("default")}});  // 4
  const GraphTools t(effect_with(g));
  (void)t.edit("graph_swap_op", R"({"spec_id":"spec_01","node_id":0,"op":"highpass_hz"})");
  ng::NodeGraph after = t.graph();
  EXPECT_EQ(after.node(n(0))->op.name(), "highpass_hz");
  // Args are compared with the graph from before the call; only the op's name may differ.
  EXPECT_EQ(after.node(n(0))->args, g.node(n(0))->args);  // values and the binding kept
  EXPECT_EQ(after.edges, g.edges);

  (void)t.edit("graph_swap_op",
               R"({"spec_id":"spec_01","node_id":3,"op":"compressor"})");  // same op: fine
  (void)t.edit("graph_swap_op", R"({"spec_id":"spec_01","node_id":4,"op":"phasor"})");
  const ng::Node phasor = t.leaf(n(4));
  EXPECT_EQ(phasor.baked("rate_hz"), 3.0);
  EXPECT_EQ(phasor.baked("phase"), 90.0);
  EXPECT_EQ(phasor.struct_params.size(), 1u);  // direction kept, content dropped
  EXPECT_TRUE(phasor.struct_params.contains("direction"));

  // The message names the op the node has now, after the swap above, and the list of choices
  // includes that op itself.
  EXPECT_EQ(
      t.refusal("graph_swap_op", R"({"spec_id":"spec_01","node_id":0,"op":"bell_hz"})"),
      R"("bell_hz" is not a variant of "highpass_hz" — choose one of ["lowpass_hz", "highpass_hz", )"
      R"("bandpass_hz", "notch_hz", "peak_hz", "moog_hz", "allpass_hz"])");
  // An op without variants still accepts its own name, as the call above shows, but nothing else.
  EXPECT_EQ(t.refusal("graph_swap_op", R"({"spec_id":"spec_01","node_id":3,"op":"limiter"})"),
            R"(op "compressor" has no interchangeable variants to swap to)");
  EXPECT_EQ(t.refusal("graph_swap_op", R"({"spec_id":"spec_01","node_id":8,"op":"pass"})"),
            "no node n8");
  const GraphTools r(effect_with(voice_with_rack()));
  // Swapping looks at the top level only, unlike graph_set_param. The op asked for is the one node
  // 3 already has, so the refusal can only come from the lookup.
  EXPECT_EQ(r.refusal("graph_swap_op", R"({"spec_id":"spec_01","node_id":3,"op":"saturate"})"),
            "no node n3");
}

TEST(SetSource, OscillatorsOnly) {
  ng::NodeGraph g;
  // Gives the oscillator a frequency so that setting the source can be seen to leave it alone.
  g.add_node_full("oscillator", {{"freq_hz", 220.0}}, {});  // 0
  g.add_node_full("sample", {}, {});                        // 1
  const GraphTools t(effect_with(g));
  (void)t.edit("graph_set_source",
               R"({"spec_id":"spec_01","node_id":0,"source":"{\"analog\":{\"shape\":\"saw\"}}"})");
  const ng::Node osc = t.leaf(n(0));
  // The oscillator was made without a source, so the tool has to add the entry; the JSON text in
  // the call was parsed into the typed value first.
  EXPECT_EQ(osc.struct_params.find("source")->second,
            dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw)});
  EXPECT_EQ(osc.baked("freq_hz"), 220.0);  // other settings stay
  (void)t.edit("graph_set_source",
               R"({"spec_id":"spec_01","node_id":0,"source":{"wavetable":"default"}})");
  EXPECT_EQ(t.leaf(n(0)).struct_params.find("source")->second,
            dsp_ir::StructParam{
                // Here the source came as a JSON object rather than as text, and it replaced the
                // analog one set before.
                dsp_ir::OscSource::wavetable(dsp_ir::WavetableContent::default_content())});

  struct Case {
    const char* source;
    const char* message;
  };
  // A source must be a map with exactly one key, the kind, and its content as the value. A bare
  // "analog" is a known kind but lacks its content, which is a different error from the unknown
  // "sine".
  const Case cases[] = {
      {"null", "invalid source: invalid type: null, expected string or map"},
      {"3", "invalid source: invalid type: integer `3`, expected string or map"},
      {R"("analog")", "invalid source: invalid type: unit variant, expected struct variant"},
      {R"("sine")",
       "invalid source: unknown variant `sine`, expected one of `analog`, `wavetable`, `loaded`"},
      {R"({})", "invalid source: invalid value: map, expected map with a single key"},
      {R"({"analog":{"shape":"saw"},"wavetable":"default"})",
       "invalid source: invalid value: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    // The source is read first: a missing node does not hide it.
    EXPECT_EQ(
        t.refusal("graph_set_source",
                  std::string(R"({"spec_id":"spec_01","node_id":77,"source":)") + c.source + "}"),
        c.message)
        << c.source;
  }
  // The source is valid here, so the check gets as far as the node, whose op takes no source.
  EXPECT_EQ(t.refusal("graph_set_source",
                      R"({"spec_id":"spec_01","node_id":1,"source":{"wavetable":"default"}})"),
            "node n1 is not an oscillator (no `source` arg)");
  // Node 5 doesn't exist, yet the message is the one for a node of the wrong kind; the tool
  // doesn't tell the two apart.
  EXPECT_EQ(t.refusal("graph_set_source",
                      R"({"spec_id":"spec_01","node_id":5,"source":{"wavetable":"default"}})"),
            "node n5 is not an oscillator (no `source` arg)");
}

}  // namespace
}  // namespace tovix::frontier_builder
