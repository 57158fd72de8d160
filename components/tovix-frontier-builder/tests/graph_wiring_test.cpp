// graph_connect, set_mod_amount and graph_disconnect.
#include "graph_fixtures.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// 0 lowpass_hz, 1 lfo, 2 note_hz, 3 vca, 4 env, 5 oscillator, 6 vca, rack 8 [7 saturate] with a
// port "drive".
ng::NodeGraph parts() {
  // Ids run from 0 to 7 in order of adding, and the rack takes 8. Node 7 then lives in the rack
  // body and can't be reached as a target at the top level.
  ng::NodeGraph g;
  g.add_node_full("lowpass_hz", {{"cutoff_hz", 900.0}, {"q", 0.7}}, {});
  g.add_node_full("lfo", {}, {});
  g.add_node_full("note_hz", {}, {});
  g.add_node_full("vca", {}, {});
  g.add_node_full("env", {}, {});
  g.add_node_full("oscillator", {}, {});
  g.add_node_full("vca", {}, {});
  g.add_node_full("saturate", {{"drive", 2.0}}, {});
  EXPECT_EQ(g.create_rack("Drive", {n(7)}), n(8));
  // No wire crosses into the rack when it is made, so no port arises by itself and this one is
  // published explicitly.
  EXPECT_TRUE(g.publish_port(n(8), ng::PortName("drive"), std::nullopt,
                             {ng::PortTarget{n(7), dsp_ir::ArgName("drive")}}));
  return g;
}

// The source is pasted in as raw JSON, so a caller passes 5 for a node but "input" with its
// quotes. Extra fields must bring their own leading comma.
std::string connect(const char* from, int to, const char* inlet, const char* extra = "") {
  return std::string(R"({"spec_id":"spec_01","from":)") + from + R"(,"to":)" + std::to_string(to) +
         R"(,"inlet":")" + inlet + "\"" + extra + "}";
}

ng::Edge edge(ng::Source from, std::uint32_t to, ng::Inlet inlet, dsp_ir::ModAmount amount) {
  return ng::Edge{from, n(to), std::move(inlet), amount};
}

TEST(Connect, AudioWiresAndTheirDomains) {
  const GraphTools t(effect_with(parts()));
  (void)t.edit("graph_connect", connect(R"("input")", 0, "audio"));
  (void)t.edit("graph_connect",
               connect(R"("input")", 0, "audio", R"(,"amount":null)"));  // the same wire once
  (void)t.edit("graph_connect", connect("5", 0, "audio"));  // a second source adds an edge
  // Three calls leave two edges: repeating a wire adds nothing, a null amount equals an absent
  // one, and a second source joins the first instead of replacing it.
  EXPECT_EQ(t.graph().edges,
            (std::vector<ng::Edge>{edge(ng::GraphInput{}, 0, ng::AudioInlet{}, ng::unit_amount()),
                                   edge(n(5), 0, ng::AudioInlet{}, ng::unit_amount())}));

  struct Case {
    const char* from;
    int to;
    const char* message;
  };
  // Node 3 is a vca with nothing wired to it and so has no signal domain yet. Using it as the
  // source in the last three cases means that only the target can be the reason for the refusal.
  // Wiring 4 to itself fails because of its domain, not because it is a loop.
  const Case refused[] = {
      {"1", 0,
       "n0 (lowpass_hz): n1 is a control-rate modulator wired into an audio input — a modulator "
       "can't be summed "
       "into the audio path. Wire it into a parameter inlet instead (or place an explicit "
       "converter)."},
      {"2", 0,
       "n0 (lowpass_hz): n2 is a pitch/frequency signal wired into an audio input — a modulator "
       "can't be summed "
       "into the audio path. Wire it into a parameter inlet instead (or place an explicit "
       "converter)."},
      {"4", 4,
       "n4 (env): n4 is a control-rate modulator wired into an audio input — a modulator can't be "
       "summed into "
       "the audio path. Wire it into a parameter inlet instead (or place an explicit converter)."},
      {"9", 0, "source node n9 doesn't exist"},
      {"3", 42, "node n42 doesn't exist"},
      {"3", 7, "node n7 doesn't exist"},  // inside the rack
      {"3", 8,
       "can't hand-wire audio into rack n8 — a rack's audio inlet is managed by graph_create_rack "
       "/ graph_move_* "
       "boundary reslicing"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(t.refusal("graph_connect", connect(c.from, c.to, "audio")), c.message);
  // Even an amount of 0 is refused, so what counts is that a number was given and not its size.
  EXPECT_EQ(t.refusal("graph_connect", connect(R"("input")", 0, "audio", R"(,"amount":0)")),
            "`amount` only applies to a param inlet (a mod route) — an audio wire carries the "
            "signal itself");

  // A vca accepts any domain and then carries its source's; unwired, it has none.
  (void)t.edit("graph_connect", connect("6", 0, "audio"));
  (void)t.edit("graph_connect", connect("1", 3, "audio"));
  // The domain is followed through the vca: the lfo feeds 3, so 3 now counts as control-rate and
  // may no longer enter an audio input. The message names 3, the direct source, rather than the
  // lfo behind it.
  EXPECT_NE(
      t.refusal("graph_connect", connect("3", 0, "audio")).find("n3 is a control-rate modulator"),
      std::string::npos);
  // Into a source's audio inlet: stored, the diagnostics object.
  const Json r = t.edit("graph_connect", connect("1", 5, "audio"));
  // The same lfo that was refused at node 0 is accepted here, because the target is a source op.
  // The problem is reported as a diagnostic and the edit still goes through.
  EXPECT_NE(r["diagnostics"].dump().find("audio_inlet_on_source"), std::string::npos);
  // A self-loop of an audio node passes every check here.
  (void)t.edit("graph_connect", connect("0", 0, "audio"));
}

TEST(Connect, ModulationRoutes) {
  ng::NodeGraph g = parts();
  // Seeds a route whose depth is bound to a macro, so that the calls below can show when such a
  // binding survives and when it is lost.
  g.connect_route(ng::source_of(n(4)), n(0), "q", dsp_ir::ModAmount::bound(wire_of(macro(3)), 0.2));
  const GraphTools t(effect_with(g));
  (void)t.edit("graph_connect", connect("1", 0, "cutoff_hz"));
  (void)t.edit("graph_connect", connect("2", 0, "cutoff_hz", R"(,"amount":1.5)"));
  (void)t.edit("graph_connect", connect("5", 0, "cutoff_hz", R"(,"amount":-3)"));
  (void)t.edit("graph_connect", connect("4", 0, "q"));  // no amount: the bound depth stays
  ng::NodeGraph after = t.graph();
  // A new route without an amount gets full depth. Given amounts are limited to the range from -1
  // to 1, so 1.5 is stored as 1.0 and -3 as -1.0.
  EXPECT_EQ(after.route_amount(n(1), n(0), "cutoff_hz"), ng::unit_amount());
  EXPECT_EQ(after.route_amount(n(2), n(0), "cutoff_hz"), dsp_ir::ModAmount::fixed(1.0));
  EXPECT_EQ(after.route_amount(n(5), n(0), "cutoff_hz"), dsp_ir::ModAmount::fixed(-1.0));
  EXPECT_EQ(after.route_amount(n(4), n(0), "q"), dsp_ir::ModAmount::bound(wire_of(macro(3)), 0.2));
  (void)t.edit("graph_connect", connect("4", 0, "q", R"(,"amount":0.25)"));
  // An explicit number replaces the bound depth with a fixed one. Leaving out the amount is the
  // way to reconnect without losing a binding.
  EXPECT_EQ(t.graph().route_amount(n(4), n(0), "q"), dsp_ir::ModAmount::fixed(0.25));
  // The edge count is unchanged, so the existing route was updated and no second one was added
  // beside it.
  EXPECT_EQ(t.graph().edges.size(), after.edges.size());

  // A param the op lacks is stored and reported.
  const Json r = t.edit("graph_connect", connect("1", 0, "resonance"));
  // A rack refuses an unknown port name outright, as shown below, whereas a leaf node stores the
  // wire to an unknown param and only reports it.
  EXPECT_NE(r["diagnostics"].dump().find("unknown_param_inlet"), std::string::npos);

  // Rack ports: a published name is an edge into the rack; anything else is refused.
  (void)t.edit("graph_connect", connect("1", 8, "drive", R"(,"amount":0.4)"));
  EXPECT_EQ(t.graph().route_amount(n(1), n(8), "drive"), dsp_ir::ModAmount::fixed(0.4));
  // After C++ and JSON unescaping the inlet is dr"ive. The message escapes the quote again when it
  // prints the name.
  EXPECT_EQ(
      t.refusal("graph_connect", connect("1", 8, "dr\\\"ive")),
      R"(rack n8 publishes no port "dr\"ive" — graph_publish_port it first (graph_inspect lists a rack's ports))");
}

TEST(SetModAmount, ExistingRoutesOnly) {
  const GraphTools t(effect_with(small_voice()));
  (void)t.edit("set_mod_amount",
               R"({"spec_id":"spec_01","from":2,"to":0,"param":"cutoff_hz","amount":2})");
  // The amount of 2 is limited to 1.0, the same range that graph_connect applies.
  EXPECT_EQ(t.graph().route_amount(n(2), n(0), "cutoff_hz"), dsp_ir::ModAmount::fixed(1.0));
  EXPECT_EQ(t.refusal("set_mod_amount",
                      R"({"spec_id":"spec_01","from":3,"to":0,"param":"q","amount":0.1})"),
            "no route Node(NodeId(3)) → n0.q — graph_connect it first");
  // Node 9 gets the same answer as any absent route, so the endpoints are not checked separately.
  // The name "audio" is treated like any other param name here and doesn't reach the audio wires.
  EXPECT_EQ(t.refusal("set_mod_amount",
                      R"({"spec_id":"spec_01","from":"input","to":9,"param":"audio","amount":0})"),
            "no route GraphInput → n9.audio — graph_connect it first");
  // Ids may be written as strings, but an amount must be a JSON number.
  EXPECT_EQ(error_of(t.call("set_mod_amount",
                            R"({"spec_id":"spec_01","from":2,"to":0,"param":"q","amount":"1"})")),
            "set_mod_amount: invalid input — invalid type: string \"1\", expected f64");
}

TEST(Disconnect, EveryWireIntoOneInlet) {
  ng::NodeGraph g = small_voice();
  // Gives node 1 a further audio source, so a disconnect that removed just one wire would be
  // noticed.
  g.connect(ng::source_of(n(2)), n(1), ng::AudioInlet{});
  // The same source also drives the gain of node 1. This route must outlive the audio disconnect,
  // since only the named inlet is cleared.
  g.connect_route(ng::source_of(n(2)), n(1), "gain", dsp_ir::ModAmount::fixed(0.3));
  const GraphTools t(effect_with(g));
  (void)t.edit("graph_disconnect", R"({"spec_id":"spec_01","to":1,"inlet":"audio"})");
  EXPECT_EQ(t.graph().audio_sources_of(n(1)), std::vector<ng::Source>{});
  EXPECT_EQ(t.graph().param_sources_of(n(1), "gain"), std::vector<ng::Source>{ng::Source(n(2))});
  const ng::NodeGraph before = t.graph();
  (void)t.edit("graph_disconnect", R"({"spec_id":"spec_01","to":42,"inlet":"q"})");
  // Disconnecting at a node that doesn't exist succeeds and changes nothing, so the call can be
  // repeated without harm.
  EXPECT_EQ(t.graph(), before);
  (void)t.edit("graph_disconnect", R"({"spec_id":"spec_01","to":0,"inlet":"cutoff_hz"})");
  EXPECT_EQ(t.graph().param_sources_of(n(0), "cutoff_hz"), std::vector<ng::Source>{});
}

}  // namespace
}  // namespace tovix::frontier_builder
