// The derivation of whole control surfaces: golden surfaces of starter and hand-built specs, rack
// ports, binding controls, summed modulation depths, power toggles, audio edges and voice.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "internal.hpp"
#include "surface_text.hpp"
#include "tovix/control_surface/derive.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::control_surface {
namespace {

using test::add;
using test::route;
using wire::HostSlot;

TEST(Derive, StarterInstrument) {
  const ControlSurface surface = derive(spec::empty_synth_shell("starter"));
  // The columns are graph name, heading, label, node id, a position number, category and the
  // rendered control. The position number rises along the audio path to the output, 1 for the
  // oscillator and 2 for the amp; the envelope, which only modulates, has 0. The amp's gain comes
  // last because a route drives it: its knob comes from the modulation pass, with the route's
  // amount as depth.
  EXPECT_EQ(test::control_lines(surface),
            "fx|Amp Env|Power|n2|0|envelope|power on\n"
            "fx|Amp Env|Envelope|n2|0|envelope|adsr 0.005 0.1 0.8 0.1 max 10 10 10\n"
            "fx|Oscillator|Power|n1|1|oscillator|power on\n"
            "fx|Oscillator|Oscillator|n1|1|oscillator|osc Saw preview 96 frames 0\n"
            "fx|Oscillator|Octave|n1|1|oscillator|stepper octave 0 [-4,4]\n"
            "fx|Oscillator|Detune|n1|1|oscillator|knob detune - 0 [-100,100]\n"
            "fx|Oscillator|Unison|n1|1|oscillator|stepper unison 3 [1,16]\n"
            "fx|Oscillator|Unison Detune|n1|1|oscillator|knob unison_detune - 12 [0,50]\n"
            "fx|Oscillator|Unison Width|n1|1|oscillator|knob unison_width - 0.2 [0,1]\n"
            "fx|Oscillator|Phase|n1|1|oscillator|knob phase - 0 [0,360]\n"
            "fx|Oscillator|Phase Mod|n1|1|oscillator|knob phase_mod - 0 [-10000,10000]\n"
            "fx|Amp Env|Attack|n2|0|envelope|knob attack_s s 0.005 [0,10]\n"
            "fx|Amp Env|Decay|n2|0|envelope|knob decay_s s 0.1 [0,10]\n"
            "fx|Amp Env|Sustain|n2|0|envelope|knob sustain - 0.8 [0,1]\n"
            "fx|Amp Env|Release|n2|0|envelope|knob release_s s 0.1 [0,10]\n"
            "fx|Amp Env|Attack Curve|n2|0|envelope|knob attack_curve - 0 [-8,8]\n"
            "fx|Amp Env|Decay Curve|n2|0|envelope|knob decay_curve - 3.5 [-8,8]\n"
            "fx|Amp Env|Release Curve|n2|0|envelope|knob release_curve - 3.5 [-8,8]\n"
            "fx|Amp|Power|n3|2|amp|power on\n"
            "fx|Amp|Gain|n3|2|amp|knob gain db 0 [0,1] mod 1\n");
  EXPECT_EQ(test::route_lines(surface), "fx|Amp Env -> Amp|gain|1|n2->n3\n");
  // note_hz -> oscillator enters a parameter that is no audio-rate input: not an audio edge.
  EXPECT_EQ(test::edge_lines(surface), "fx|n1->n3\n");
  // The assertion ends the test on an empty optional, so the dereference below is never reached
  // without a voice.
  ASSERT_TRUE(surface.voice);
  EXPECT_EQ(*surface.voice, (VoiceSurface{0.0, 8, spec::SynthMode::Poly, true}));
}

TEST(Derive, StarterInstrumentWithItsMacros) {
  spec::TovixSpec s = spec::empty_synth_shell("starter");
  // The binding pass changes the spec in place, so it has to run before derive reads it.
  spec::auto_bind_macros(s);
  const ControlSurface surface = derive(s);
  // Bound arguments leave the setting passes; each binding shows its slot under its owner's
  // heading, in binding order, after the node controls.
  EXPECT_EQ(test::control_lines(surface),
            "fx|Amp Env|Power|n2|0|envelope|power on\n"
            "fx|Amp Env|Envelope|n2|0|envelope|adsr 0.005 0.1 0.8 0.1 max 10 10 10\n"
            "fx|Oscillator|Power|n1|1|oscillator|power on\n"
            "fx|Oscillator|Oscillator|n1|1|oscillator|osc Saw preview 96 frames 0\n"
            "fx|Oscillator|Octave|n1|1|oscillator|stepper octave 0 [-4,4]\n"
            "fx|Oscillator|Unison|n1|1|oscillator|stepper unison 3 [1,16]\n"
            "fx|Oscillator|Phase|n1|1|oscillator|knob phase - 0 [0,360]\n"
            "fx|Oscillator|Detune|n1|1|oscillator|slot macro_01\n"
            "fx|Oscillator|Phase Mod|n1|1|oscillator|slot macro_02\n"
            "fx|Oscillator|Position|n1|1|oscillator|slot macro_03\n"
            "fx|Oscillator|Unison Detune|n1|1|oscillator|slot macro_04\n"
            "fx|Oscillator|Unison Width|n1|1|oscillator|slot macro_05\n"
            "fx|Oscillator|Width|n1|1|oscillator|slot macro_06\n"
            "fx|Amp Env|Attack Curve|n2|0|envelope|slot macro_07\n"
            "fx|Amp Env|Attack|n2|0|envelope|slot macro_08\n"
            "fx|Amp Env|Decay Curve|n2|0|envelope|slot macro_09\n"
            "fx|Amp Env|Decay|n2|0|envelope|slot macro_10\n"
            "fx|Amp Env|Release Curve|n2|0|envelope|slot macro_11\n"
            "fx|Amp Env|Release|n2|0|envelope|slot macro_12\n"
            "fx|Amp Env|Sustain|n2|0|envelope|slot macro_13\n"
            "fx|Amp|Power|n3|2|amp|power on\n"
            "fx|Amp|Gain|n3|2|amp|knob gain db 0 [0,1] mod 1\n");
}

TEST(Derive, StarterEffectAndSpecsWithoutGraphs) {
  // An effect shell has no synth part, so besides the empty lists there is no voice surface
  // either.
  const ControlSurface fx = derive(spec::empty_shell("fx"));
  EXPECT_TRUE(fx.controls.empty());
  EXPECT_TRUE(fx.mod_routes.empty());
  EXPECT_TRUE(fx.audio_edges.empty());
  EXPECT_FALSE(fx.voice);

  spec::TovixSpec bare = spec::empty_synth_shell("bare");
  bare.graph.nodes.erase(bare.graph.nodes.begin() + 1);  // no dsp_graph node left
  // All four values differ from the starter's 0, 8, Poly and true, so a voice surface filled from
  // defaults could not pass. They are read from the synth settings, which is why the voice
  // survives the removal of the graph.
  bare.synth->glide_s = 0.25;
  bare.synth->voice_count = 3;
  bare.synth->mode = spec::SynthMode::Mono;
  bare.synth->legato = false;
  const ControlSurface s = derive(bare);
  EXPECT_TRUE(s.controls.empty());
  EXPECT_TRUE(s.mod_routes.empty());
  EXPECT_TRUE(s.audio_edges.empty());
  ASSERT_TRUE(s.voice);
  EXPECT_EQ(*s.voice, (VoiceSurface{0.25, 3, spec::SynthMode::Mono, false}));
}

// Two lfos into a lowpass cutoff and into an oscillator's detune (an argument that edges drive is
// no tunable, so both get a modulation-only knob at the first route's value, the range minimum
// for an unset detune); filters and oscillators whose headings repeat; a disabled audio-rate phase
// modulator.
TEST(Derive, HandBuiltVoice) {
  node_graph::NodeGraph g;
  // Node ids follow the order of these calls, so the expected text reads n0 for osc, n1 to n3 for
  // the filters, n4 and n5 for the lfos and n6 for fm.
  const auto osc = add(g, "oscillator", {{"freq_hz", 110.0}});
  const auto lp1 = add(g, "lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}});
  const auto lp2 = add(g, "lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}});
  const auto hp = add(g, "highpass_hz", {{"cutoff_hz", 60.0}, {"q", 0.7}});
  const auto lfo1 = add(g, "lfo", {{"rate_hz", 2.0}});
  const auto lfo2 = add(g, "lfo", {{"rate_hz", 0.5}}, "Slow");
  const auto fm = add(g, "oscillator", {{"freq_hz", 220.0}});
  g.node(fm)->enabled = false;
  // The lock takes precedence over the stored rate of 0.5 Hz: the Rate line of "Slow" reads synced
  // 0.333333, an eighth-note triplet being a third of a quarter note.
  test::set_struct(g, lfo2, "sync", dsp_ir::StructParam{dsp_ir::SyncMode::locked(dsp_ir::Division::EighthTriplet)});
  test::audio(g, osc, lp1);
  test::audio(g, lp1, lp2);
  test::audio(g, lp2, hp);
  // The amounts are sums of powers of two, so the totals the knobs show, 0.25 + 0.5 = 0.75 for the
  // cutoff and 0.125 + 0.25 = 0.375 for detune, are exact.
  route(g, lfo1, lp1, "cutoff_hz", 0.25);
  route(g, lfo2, lp1, "cutoff_hz", 0.5);
  route(g, lfo1, osc, "detune", 0.125);
  route(g, lfo2, osc, "detune", 0.25);
  // A plain connection rather than a route. It takes the Phase Mod knob away from the first
  // oscillator, while the second one, whose input is free, still shows its own.
  g.connect(node_graph::source_of(fm), osc, node_graph::param_inlet("phase_mod"));
  g.output = hp;

  const ControlSurface surface = derive(test::effect(g));
  // Controls are grouped by kind, not by node: a pass over the graph adds one kind for each node
  // that has it, so the lines of one node lie apart. The toggle is placed where a node first
  // appears, which for the lfos is ahead of their Shape. The disabled oscillator keeps all its
  // controls and differs only in its power state. Its position number is 0, since it reaches the
  // output only through a parameter, while the nodes linked by audio inlets count from 1 to 4.
  EXPECT_EQ(test::control_lines(surface),
            "fx|Modulator|Power|n4|0|modulator|power on\n"
            "fx|Modulator|Shape|n4|0|modulator|shape 96 phase 0\n"
            "fx|Slow|Power|n5|0|modulator|power on\n"
            "fx|Slow|Shape|n5|0|modulator|shape 96 phase 0\n"
            "fx|Modulator|Wavetable|n4|0|modulator|wavetable - preview 96\n"
            "fx|Slow|Wavetable|n5|0|modulator|wavetable - preview 96\n"
            "fx|Oscillator 1|Power|n0|1|oscillator|power on\n"
            "fx|Oscillator 1|Oscillator|n0|1|oscillator|osc Sine preview 96 frames 0\n"
            "fx|Oscillator 2|Power|n6|0|oscillator|power off\n"
            "fx|Oscillator 2|Oscillator|n6|0|oscillator|osc Sine preview 96 frames 0\n"
            "fx|Oscillator 1|Octave|n0|1|oscillator|stepper octave 0 [-4,4]\n"
            "fx|Oscillator 1|Unison|n0|1|oscillator|stepper unison 1 [1,16]\n"
            "fx|Oscillator 1|Unison Detune|n0|1|oscillator|knob unison_detune - 0 [0,50]\n"
            "fx|Oscillator 1|Unison Width|n0|1|oscillator|knob unison_width - 0 [0,1]\n"
            "fx|Oscillator 1|Phase|n0|1|oscillator|knob phase - 0 [0,360]\n"
            "fx|Modulator|Phase|n4|0|modulator|knob phase - 0 [0,360]\n"
            "fx|Slow|Phase|n5|0|modulator|knob phase - 0 [0,360]\n"
            "fx|Oscillator 2|Octave|n6|0|oscillator|stepper octave 0 [-4,4]\n"
            "fx|Oscillator 2|Detune|n6|0|oscillator|knob detune - 0 [-100,100]\n"
            "fx|Oscillator 2|Unison|n6|0|oscillator|stepper unison 1 [1,16]\n"
            "fx|Oscillator 2|Unison Detune|n6|0|oscillator|knob unison_detune - 0 [0,50]\n"
            "fx|Oscillator 2|Unison Width|n6|0|oscillator|knob unison_width - 0 [0,1]\n"
            "fx|Oscillator 2|Phase|n6|0|oscillator|knob phase - 0 [0,360]\n"
            "fx|Oscillator 2|Phase Mod|n6|0|oscillator|knob phase_mod - 0 [-10000,10000]\n"
            "fx|Modulator|Rate|n4|0|modulator|rate rate_hz bound=- free hz 2 [0.01,20]\n"
            "fx|Slow|Rate|n5|0|modulator|rate rate_hz bound=- synced 0.333333\n"
            "fx|Modulator|Direction|n4|0|modulator|direction 0\n"
            "fx|Slow|Direction|n5|0|modulator|direction 0\n"
            "fx|Lowpass 1|Power|n1|2|filter|power on\n"
            "fx|Lowpass 1|Filter Type|n1|2|filter|variant lowpass_hz of 7 preview 0\n"
            "fx|Lowpass 2|Power|n2|3|filter|power on\n"
            "fx|Lowpass 2|Filter Type|n2|3|filter|variant lowpass_hz of 7 preview 0\n"
            "fx|Highpass|Power|n3|4|filter|power on\n"
            "fx|Highpass|Filter Type|n3|4|filter|variant highpass_hz of 7 preview 0\n"
            "fx|Modulator|Mod Type|n4|0|modulator|variant lfo of 3 preview 96\n"
            "fx|Slow|Mod Type|n5|0|modulator|variant lfo of 3 preview 96\n"
            "fx|Oscillator 1|Detune|n0|1|oscillator|knob detune - -100 [-100,100] mod 0.375\n"
            "fx|Lowpass 1|Cutoff|n1|2|filter|knob cutoff_hz hz 800 [20,20000] mod 0.75\n");
  // Routes are listed by target node, so those into n0 come first although they were connected
  // last; within one target they keep the order of connection. Each route keeps its own amount
  // here, while the knobs above carry the sums.
  EXPECT_EQ(test::route_lines(surface),
            "fx|Modulator -> Oscillator 1|detune|0.125|n4->n0\n"
            "fx|Slow -> Oscillator 1|detune|0.25|n5->n0\n"
            "fx|Modulator -> Lowpass 1|cutoff_hz|0.25|n4->n1\n"
            "fx|Slow -> Lowpass 1|cutoff_hz|0.5|n5->n1\n");
  // Audio inlets, and the audio-rate phase-modulation input; not the modulation routes.
  EXPECT_EQ(test::edge_lines(surface), "fx|n0->n1\nfx|n1->n2\nfx|n2->n3\nfx|n6->n0\n");
  EXPECT_FALSE(surface.voice);
}

// A knob that already stands for (graph name, node, parameter) takes the summed depth instead of a
// second knob. Only a repeated graph name brings that about (a parameter that edges drive is no
// tunable): the first "fx" shows detune as a setting, the second modulates it twice.
TEST(Derive, SummedDepthLandsOnAnExistingKnob) {
  node_graph::NodeGraph plain;
  add(plain, "oscillator", {{"freq_hz", 110.0}, {"detune", 5.0}});
  node_graph::NodeGraph modulated;
  // Each graph numbers its nodes from 0, so this oscillator has the same id as the one in the
  // plain graph. Together with the repeated graph name that makes the two detune parameters share
  // one key.
  const auto osc = add(modulated, "oscillator", {{"freq_hz", 110.0}});
  const auto lfo = add(modulated, "lfo", {{"rate_hz", 1.0}});
  const auto env = add(modulated, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});
  route(modulated, lfo, osc, "detune", 0.25);
  route(modulated, env, osc, "detune", -0.5);
  spec::TovixSpec s = test::effect(plain);
  // Copying the effect's own node keeps its id, the graph name the controls are filed under; only
  // the graph inside is replaced.
  spec::NodeSpec second = s.graph.nodes[1];
  second.dsp = modulated;
  // The copy goes right behind the original, so that the setting knob already exists when the
  // routes of the second graph are summed.
  s.graph.nodes.insert(s.graph.nodes.begin() + 2, second);

  const ControlSurface surface = derive(s);
  // The pointers refer into surface.controls, so they hold only as long as surface lives and stays
  // unchanged.
  std::vector<const NumberKnob*> detune_knobs;
  for (const SurfaceControl& c : surface.controls) {
    const auto* knob = std::get_if<NumberKnob>(&c.render);
    if (knob != nullptr && knob->arg == "detune" && c.node_id == osc.value) detune_knobs.push_back(knob);
  }
  ASSERT_EQ(detune_knobs.size(), 1u);  // no second knob
  // The value comes from the first graph's setting, not from the unset detune of the modulated
  // one, and the depth is 0.25 + (-0.5) = -0.25.
  EXPECT_EQ(detune_knobs[0]->value, 5.0);
  EXPECT_EQ(detune_knobs[0]->modulation, std::optional<double>(-0.25));
}

TEST(Derive, RackPorts) {
  node_graph::NodeGraph g;
  node_graph::Rack rack;
  // The rack's id is set by hand, away from the body ids 0 to 2, so the expected lines tell a
  // control filed under the rack (n10) from one filed under a body node (n1).
  rack.id = node_graph::NodeId(10);
  rack.name = "Tone";
  const auto lp = rack.body.add_node_full("lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}}, {});
  const auto osc = rack.body.add_node_full("oscillator", {{"freq_hz", 110.0}}, {});
  const auto bound = rack.body.add_node_full("gain_db", {{"gain_db", 0.0}}, {});
  rack.body.bind_param(bound, "gain_db", test::wire_of(HostSlot::Macro01));
  // Builds a port with a single target. Without a label, the heading of the control falls back to
  // the name of the targeted argument.
  const auto port = [](std::string name, std::optional<std::string> label, node_graph::NodeId node, std::string arg,
                       double value) {
    return node_graph::ControlPort{node_graph::PortName(std::move(name)), std::move(label),
                                   {node_graph::PortTarget{node, dsp_ir::ArgName(std::move(arg))}}, value};
  };
  rack.ports = {port("cut", std::nullopt, lp, "cutoff_hz", 1200.0),  // catalogue label
                port("oct_up", "Up", osc, "octave", 2.5),             // integer range: rounded away from 0
                port("oct_down", std::nullopt, osc, "octave", -2.5),
                port("level", "Level", bound, "gain_db", 0.0),        // bound: the binding shows it
                port("ghost", "Ghost", node_graph::NodeId(77), "q", 0.5)};  // no such node: no control
  rack.enabled = false;
  // The rack is copied into the graph here, so its body, ports and power state must be complete
  // before this line.
  g.racks.push_back(rack);
  spec::TovixSpec s = test::effect(g);
  s.controls.bindings = {test::binding(HostSlot::Macro01, "Level", {{"gain_db", 0}})};

  const ControlSurface surface = derive(s);
  // The ports' body arguments are tunables of the graph too: a setting-class one shows under its
  // body node's id, which names no top-level node ("Settings", no power toggle).
  EXPECT_EQ(test::control_lines(surface),
            "fx|Settings|Octave|n1|0|utility|stepper octave 0 [-4,4]\n"
            "fx|Tone|Power|n10|0|utility|power off\n"
            "fx|Tone|Cutoff|n10|0|utility|knob cut hz 1200 [20,20000]\n"
            "fx|Tone|Up|n10|0|utility|stepper oct_up 3 [-4,4]\n"
            "fx|Tone|Octave|n10|0|utility|stepper oct_down -3 [-4,4]\n"
            "fx|Tone|Level|n10|0|utility|slot macro_01\n");
}

TEST(Derive, BindingOnARateTheOwnerShowsGetsNoKnob) {
  node_graph::NodeGraph g;
  const auto lfo = add(g, "lfo", {{"rate_hz", 2.0}});
  const auto vca = add(g, "vca");
  g.bind_param(lfo, "rate_hz", test::wire_of(HostSlot::Macro01));
  g.bind_param(vca, "gain", test::wire_of(HostSlot::Macro02));
  // The gain is bound and modulated at once, so it should yield a slot as well as a knob that
  // shows the depth.
  route(g, lfo, vca, "gain", 0.5);
  spec::TovixSpec s = test::effect(g);
  s.controls.bindings = {test::binding(HostSlot::Macro01, "Speed", {{"rate_hz", 0}}),
                         test::binding(HostSlot::Macro02, "Level", {{"gain", 0}}),
                         test::binding(HostSlot::Macro03, "Empty", {})};
  const ControlSurface surface = derive(s);
  const std::string lines = test::control_lines(surface);
  // The Rate control names the slot in its own bound field, which is why a separate slot line
  // would show the same binding twice.
  EXPECT_NE(lines.find("fx|Modulator|Rate|n0|0|modulator|rate rate_hz bound=macro_01 free hz 2 [0.01,20]\n"),
            std::string::npos);
  // The search text starts with "slot", so it does not match the bound=macro_01 of the Rate line.
  EXPECT_EQ(lines.find("slot macro_01"), std::string::npos);
  EXPECT_NE(lines.find("fx|Amp|Level|n1|1|amp|slot macro_02\n"), std::string::npos);
  // A binding without targets has no owner to be filed under and is dropped.
  EXPECT_EQ(lines.find("Empty"), std::string::npos);
  // The bound gain has no knob of its own, so its route gets a modulation-only knob.
  EXPECT_NE(lines.find("fx|Amp|Gain|n1|1|amp|knob gain db 0 [0,1] mod 0.5\n"), std::string::npos) << lines;
}

TEST(Derive, EveryNodeWithControlsHasOnePowerRightBeforeItsFirstControl) {
  spec::TovixSpec s = spec::empty_synth_shell("starter");
  // Both binding passes run first, so that the rule is checked on slot controls as well as on
  // plain ones.
  spec::auto_bind_macros(s);
  spec::auto_bind_depths(s);
  const ControlSurface surface = derive(s);
  std::map<std::uint32_t, int> powers;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < surface.controls.size(); ++i) {
    const SurfaceControl& c = surface.controls[i];
    if (std::holds_alternative<PowerToggle>(c.render)) {
      ++powers[c.node_id];
      // A toggle at the very end would belong to no control; the assertion also keeps the access
      // to i + 1 in range.
      ASSERT_LT(i + 1, surface.controls.size());
      EXPECT_EQ(surface.controls[i + 1].node_id, c.node_id);
      // Has to be checked before the insert at the end of the loop body, which would otherwise
      // make each toggle find its own id.
      EXPECT_FALSE(seen.contains(c.node_id));
      EXPECT_EQ(c.label, "Power");
    }
    seen.insert(c.node_id);
  }
  // Indexing the map gives 0 for a node that has controls but no toggle, so a missing toggle fails
  // here just as a double one does.
  for (const std::uint32_t id : seen) EXPECT_EQ(powers[id], 1) << id;
}

TEST(Derive, AMissingRackHeadingFallsBackOutsideDebugBuilds) {
  const ModuleNames empty;
#ifdef TOVIX_CONTROL_SURFACE_DEBUG_CHECKS
  // The death test runs the call in a child process and matches the text against its error output,
  // so the failed check does not end the test run.
  EXPECT_DEATH((void)detail::rack_heading(empty, node_graph::NodeId(3)), "module_name_map covers racks");
#else
  EXPECT_EQ(detail::rack_heading(empty, node_graph::NodeId(3)), "Rack");
#endif
  EXPECT_EQ(detail::rack_heading(ModuleNames{{node_graph::NodeId(3), "Tone"}}, node_graph::NodeId(3)), "Tone");
}

}  // namespace
}  // namespace tovix::control_surface
