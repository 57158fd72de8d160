// set_faceplate and list_tunable_args, whose headings come from the control surface (a stand-in
// derivation here), and their descriptions.
#include <set>

#include "fixtures.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/frontier_builder/surface.hpp"
#include "tovix/frontier_builder/tools/faceplate.hpp"
#include "tovix/frontier_builder/tools/tune.hpp"
#include "tovix/node_graph/rack.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// A stand-in surface: every top-level node of every dsp graph gets a power toggle and one control
// headed by its name (else its op's display name); every binding adds a host-slot knob on node 0.
SurfaceSummary stand_in(const spec::TovixSpec& spec) {
  // Starts from the summary that needs no surface and only appends controls, so its other contents
  // are those `graph_only_surface` gave.
  SurfaceSummary out = graph_only_surface(spec);
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type != spec::NodeType::DspGraph || !n.dsp) continue;
    for (const ng::Node& node : n.dsp->nodes) {
      // A name that is present but empty counts as no name and falls back to the op's display
      // name, for example "Lowpass" for `lowpass_hz`.
      const std::string heading = node.name && !node.name->empty()
                                      ? *node.name
                                      : std::string(*dsp_ir::op_display_name(node.op.name()));
      // The two entries are identical on purpose of the cases below: they share node, module and
      // heading, so code that lists modules has to drop the repeat.
      out.controls.push_back(SurfaceControlRef{n.id.value, node.id.value, heading, false});
      out.controls.push_back(SurfaceControlRef{n.id.value, node.id.value, heading, false});
    }
    // These knobs claim node 0 under the heading "Knobs". Only the last field tells them from the
    // real controls of that node, so a reader that ignores it would see a second heading for
    // module 0.
    for (std::size_t i = 0; i < spec.controls.bindings.size(); ++i) {
      out.controls.push_back(SurfaceControlRef{n.id.value, 0, "Knobs", true});
    }
  }
  return out;
}

// The installed deriver is shared beyond a single test, so `TearDown` clears it again. Tests
// outside this fixture start without a surface or install their own.
class WithSurface : public ::testing::Test {
 protected:
  void SetUp() override { install_surface_deriver(stand_in); }
  void TearDown() override { install_surface_deriver({}); }
};

// lowpass (n0) -> saturate (n1) in "fx", and a dsp_graph "bare" without a graph.
spec::TovixSpec two_modules() {
  // Node ids follow the order of adding, so the lowpass is module 0 and the saturate module 1 in
  // the replies below.
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  const ng::NodeId sat = g.add_node_full("saturate", {{"drive", 2.0}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(lp), sat, ng::Inlet(ng::AudioInlet{}));
  g.output = sat;
  spec::TovixSpec s = effect_with(std::move(g));
  s.identity.name = "Two";
  // "bare" has the right type but no graph, so it has no modules: it adds nothing to the nameable
  // list, and a name aimed at it is reported as unknown.
  s.graph.nodes.push_back(spec::NodeSpec{spec::SpecNodeId("bare"),
                                         spec::NodeType::DspGraph,
                                         spec::SynthRole::Voice,
                                         {},
                                         std::nullopt});
  return s;
}

TEST_F(WithSurface, FaceplateDefaultsTitleAndTheme) {
  SpecStoreHandle store = store_with(two_modules());
  SetFaceplate tool(store);
  // With neither title nor theme in the input, the call still creates the visual part: it takes
  // the default theme, and its title comes from the spec's own name, "Two".
  const Json reply = parse(text_of(run(tool, R"({"spec_id":"spec_01"})")));
  EXPECT_EQ(reply["note"], "faceplate set: title/theme/names applied");
  EXPECT_EQ(
      json::print(reply["nameable_modules"]),
      R"([{"label":"Lowpass","module":0,"node":"fx"},{"label":"Saturate","module":1,"node":"fx"}])");
  // Collects the keys of the reply to pin the exact set, so an added or dropped field fails here.
  EXPECT_EQ(std::vector<std::string>({"diagnostics", "nameable_modules", "note", "warnings"}), [&] {
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    return keys;
  }());
  spec::TovixSpec s = stored(store);
  ASSERT_TRUE(s.visual);
  EXPECT_EQ(s.visual->theme, spec::ThemeSpec{});
  EXPECT_EQ(s.visual->title, "Two");

  (void)text_of(run(
      tool,
      R"({"spec_id":"spec_01","title":"  Acid Bass  ","theme":{"accent_hex":"#000000","panel_hex":"","other":1}})"));
  s = stored(store);
  EXPECT_EQ(s.identity.name, "Acid Bass");
  EXPECT_EQ(s.visual->title, "Acid Bass");
  // The title was trimmed and written to both the spec name and the visual. In the theme only the
  // accent changed: the empty `panel_hex` keeps the colour it had, and the unknown key `other` is
  // ignored.
  EXPECT_EQ(s.visual->theme, (spec::ThemeSpec{"#000000", "#f2efe9", "#e9e6e0"}));

  (void)text_of(
      run(tool, R"({"spec_id":"spec_01","title":"   ","theme":{"background_hex":"#111111"}})"));
  s = stored(store);
  EXPECT_EQ(s.identity.name, "Acid Bass");
  // A theme is merged into the stored one. The accent "#000000" from the previous call stays, and
  // only the background changes. The blank title is treated as not given, so "Acid Bass" stays in
  // place.
  EXPECT_EQ(s.visual->theme, (spec::ThemeSpec{"#000000", "#f2efe9", "#111111"}));
}

TEST_F(WithSurface, FaceplateNamesModulesAndReportsTheOnesItSkips) {
  SpecStoreHandle store = store_with(two_modules());
  SetFaceplate tool(store);
  // Six entries, three of them valid. Unknown modules do not fail the call: they are skipped and
  // listed in the note as node#module, in input order. Module 1 is named twice and the later entry
  // wins, so "First" never shows up.
  const Json reply = parse(text_of(run(tool, R"({"spec_id":"spec_01","names":[
      {"node":"fx","module":0,"name":"Tone"},
      {"node":"fx","module":99,"name":"Ghost"},
      {"node":"nowhere","module":0,"name":"X"},
      {"node":"bare","module":0,"name":"Y"},
      {"node":"fx","module":1,"name":"First"},
      {"node":"fx","module":1,"name":" Grit "}]})")));
  EXPECT_EQ(
      reply["note"],
      R"(faceplate set: title/theme/names applied; ignored name for unknown module(s) ["fx#99", "nowhere#0", "bare#0"])");
  // The names set in this call are the labels of the reply.
  EXPECT_EQ(
      json::print(reply["nameable_modules"]),
      R"([{"label":"Tone","module":0,"node":"fx"},{"label":" Grit ","module":1,"node":"fx"}])");
  const spec::TovixSpec s = stored(store);
  // The name is stored as given, with its spaces. Trimming only decides whether a name counts as
  // blank.
  EXPECT_EQ(s.graph.node(spec::SpecNodeId("fx"))->dsp->node(ng::NodeId(1))->name, " Grit ");

  // A blank name clears back to the derived heading.
  const Json cleared = parse(text_of(
      run(tool, R"({"spec_id":"spec_01","names":[{"node":"fx","module":0,"name":"  "}]})")));
  EXPECT_EQ(cleared["nameable_modules"][0]["label"], "Lowpass");
  // Clearing removes the name altogether and does not store an empty string, so the heading is
  // derived from the op again.
  EXPECT_FALSE(stored(store).graph.node(spec::SpecNodeId("fx"))->dsp->node(ng::NodeId(0))->name);

  // An entry of `names` rejects unknown fields, while the theme above lets `other` pass. A
  // misspelled key in an entry therefore fails the whole call instead of being skipped.
  EXPECT_EQ(
      error_of(run(
          tool,
          R"({"spec_id":"spec_01","names":[{"node":"fx","module":0,"name":"A","label":"B"}]})")),
      "set_faceplate: invalid input — unknown field `label`, expected one of `node`, `module`, `name`");
  EXPECT_EQ(
      error_of(run(tool, R"({"spec_id":"spec_01","theme":"dark"})")),
      R"(set_faceplate: invalid input — invalid type: string "dark", expected struct ThemeSpec)");
  // A negative module number fails while the input is read. It is not treated like 99 above, which
  // is a valid number that matches no module and is only reported in the note.
  EXPECT_EQ(error_of(run(
                tool, R"({"spec_id":"spec_01","names":[{"node":"fx","module":-1,"name":"A"}]})")),
            "set_faceplate: invalid input — invalid value: integer `-1`, expected u32");
}

TEST_F(WithSurface, NameableModulesSkipHostSlotKnobsAndRepeats) {
  spec::TovixSpec s = two_modules();
  // The binding makes `stand_in` add a "Knobs" entry. For "fx" it then appends five controls, two
  // for each of the two nodes and one knob, and these must shrink to two modules.
  s.controls.bindings.push_back(
      spec::ControlBinding{macro(1), "M", std::nullopt, spec::BindingOrigin::Authored, {}});
  EXPECT_EQ(nameable_modules(s),
            (std::vector<NameableModule>{{"fx", 0, "Lowpass"}, {"fx", 1, "Saturate"}}));
  // Clearing the deriver inside the test is harmless: `TearDown` does the same again.
  install_surface_deriver({});
  EXPECT_TRUE(nameable_modules(s).empty());  // no surface installed: nothing to name
}

TEST_F(WithSurface, TunableArgsReportHeadingsFromTheSurface) {
  SpecStoreHandle store = store_with(two_modules());
  ListTunableArgs tool(store);
  const std::string reply = text_of(run(tool, R"({"spec_id":"spec_01"})"));
  // A null input is read like an object without fields, so the error names the missing `spec_id`
  // and not a wrong type.
  EXPECT_EQ(error_of(run(tool, "null")),
            "list_tunable_args: invalid input — missing field `spec_id`");
  const Json value = parse(reply);
  // An effect without modulation leaves these two keys out of the reply entirely; they are not
  // written as null or as an empty list.
  EXPECT_FALSE(value.contains("voice"));
  EXPECT_FALSE(value.contains("mod_routes"));
  // Compared as raw text because the order of fields matters here: `node_id` comes first. After
  // parsing, the keys would be sorted and that order lost.
  EXPECT_TRUE(reply.starts_with(
      R"({"tunables":[{"node_id":"fx","dsp_node":0,"op":"lowpass_hz","arg":"cutoff_hz","label":"Cutoff","module":"Lowpass",)"
      R"("current_value":1000.0,"min":20.0,"max":20000.0,"kind":"filter_cutoff","bindable":true,"control_class":"macro"})"))
      << reply;
  ASSERT_TRUE(value["swappable"].is_array());
  // Stops the test before element 0 is used on an empty list.
  ASSERT_FALSE(value["swappable"].empty());
  const Json& swap = value["swappable"][0];
  EXPECT_EQ(swap["op"], "lowpass_hz");
  EXPECT_EQ(swap["category"], "filter");
  // Looks only for one expected variant, so filters added to the catalog later do not break the
  // test.
  EXPECT_NE(std::find(swap["variants"].begin(), swap["variants"].end(), Json("highpass_hz")),
            swap["variants"].end());
}

TEST(TunableArgs, RackMembersTakeTheRackHeadingNameOrRack) {
  struct Case {
    const char* what;
    std::optional<std::string> rack_name;
    bool surface_heads_rack;
    std::string module;
  };
  // The order of choice for a member's module: the heading the surface gives the rack's controls,
  // then the rack's name, then "Rack". An empty rack name still counts as a name, unlike a blank
  // module name, which falls back to the derived heading.
  const Case cases[] = {
      {"heading of the rack's controls", std::string("Tone"), true, "Rack Box"},
      {"rack name", std::string("Tone"), false, "Tone"},
      {"empty rack name kept", std::string(""), false, ""},
      {"unnamed rack", std::nullopt, false, "Rack"},
  };
  for (const Case& c : cases) {
    ng::NodeGraph g;
    const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
    g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
    g.output = lp;
    auto rack = g.create_rack(c.rack_name, {lp});
    ASSERT_TRUE(rack) << c.what;
    // Controls address a rack by its id in the same field that holds a node id, so the plain
    // number is kept for the deriver below.
    const std::uint32_t rack_id = rack->value;
    // A rack member is tunable through a port of its rack.
    ASSERT_TRUE(g.publish_port(*rack, ng::PortName("cut"), std::nullopt,
                               {ng::PortTarget{lp, dsp_ir::ArgName("cutoff_hz")}}));
    // Copied into a local so that the lambda captures plain values. The deriver is stored outside
    // this scope and must not refer to variables of the loop.
    const bool heads = c.surface_heads_rack;
    install_surface_deriver([heads, rack_id](const spec::TovixSpec& s) {
      SurfaceSummary out = graph_only_surface(s);
      if (heads) out.controls.push_back(SurfaceControlRef{"fx", rack_id, "Rack Box", false});
      return out;
    });
    const ListTunableArgsOutput out = list_tunables(effect_with(g));
    // Cleared before the checks: a failing ASSERT returns from the test at once and would
    // otherwise leave this deriver installed for the tests that follow.
    install_surface_deriver({});
    ASSERT_FALSE(out.tunables.empty()) << c.what;
    EXPECT_EQ(out.tunables[0].module, c.module) << c.what;
  }
}

TEST(TunableArgs, VoiceAndOneRowPerModulationRoute) {
  // Ids follow the order of adding: note 0, oscillator 1, lowpass 2, then the LFOs 3 and 4. The
  // route expected below therefore has source 3 and target 2.
  ng::NodeGraph voice;
  const ng::NodeId note = voice.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = voice.add_node_full("oscillator", {}, {});
  const ng::NodeId lp = voice.add_node_full("lowpass_hz", {{"cutoff_hz", 900.0}}, {});
  const ng::NodeId lfo1 = voice.add_node_full("lfo", {}, {});
  const ng::NodeId lfo2 = voice.add_node_full("lfo", {}, {});
  voice.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  voice.connect(ng::source_of(osc), lp, ng::Inlet(ng::AudioInlet{}));
  // Both LFOs drive the same argument of the same node. They must come back as two rows, not
  // merged into one amount of -0.25.
  voice.connect_route(ng::source_of(lfo1), lp, "cutoff_hz", dsp_ir::ModAmount::fixed(0.25));
  voice.connect_route(ng::source_of(lfo2), lp, "cutoff_hz", dsp_ir::ModAmount::fixed(-0.5));
  voice.output = lp;
  spec::TovixSpec s = synth_with(std::move(voice), 6);
  s.synth->glide_s = 0.05;
  const std::string text = json::to_text(list_tunables(s));
  const Json value = parse(text);
  // Printing a parsed value sorts its keys, so `glide_s` comes first here. The check below reads
  // the original text, where `voice_count` comes first and `voice` closes the reply.
  EXPECT_EQ(json::print(value["voice"]), R"({"glide_s":0.05,"voice_count":6})");
  EXPECT_TRUE(text.ends_with(R"(,"voice":{"voice_count":6,"glide_s":0.05}})")) << text;
  ASSERT_EQ(value["mod_routes"].size(), 2u);
  EXPECT_EQ(
      json::to_text(list_tunables(s).mod_routes[0]),
      R"({"node_id":"fx","source":3,"source_label":"LFO","target":2,"target_label":"Lowpass","arg":"cutoff_hz","amount":0.25})");
  // Rows keep the order in which the routes were connected, and a negative amount keeps its sign.
  EXPECT_EQ(value["mod_routes"][1]["amount"], -0.5);
}

// The description tells an AI client what the tool reports: ADSR settings come back bindable, so
// the sentence that names them says bindable:true, and bindable:false is left to the args the
// listing reports so (an oscillator's octave and unison).
TEST(Descriptions, TheTunableArgsDescriptionSaysWhatTheListingReports) {
  ng::NodeGraph voice;
  // `phase` is left out here but expected among the fixed args below: the listing also covers
  // arguments that the node does not set. The three curve arguments of the adsr show the same.
  const ng::NodeId osc = voice.add_node_full("oscillator", {{"freq_hz", 220.0}, {"octave", 0.0}, {"unison", 1.0}}, {});
  const ng::NodeId env = voice.add_node_full(
      "adsr", {{"attack_s", 0.01}, {"decay_s", 0.2}, {"sustain", 0.7}, {"release_s", 0.3}}, {});
  const ng::NodeId amp = voice.add_node_full("vca", {}, {});
  voice.connect(ng::source_of(osc), amp, ng::Inlet(ng::AudioInlet{}));
  voice.connect(ng::source_of(env), amp, ng::param_inlet("gain"));
  voice.output = amp;
  const ListTunableArgsOutput out = list_tunables(synth_with(std::move(voice), 4));
  // `adsr` gathers the argument names the listing gives for the envelope, and `fixed` the
  // oscillator arguments it reports as not bindable. Comparing whole sets makes a missing or an
  // extra argument fail.
  std::set<std::string> adsr, fixed;
  for (const TunableEntry& t : out.tunables) {
    if (t.op == "adsr") {
      EXPECT_TRUE(t.bindable) << t.arg;
      // Bindable and Setting go together here: an envelope argument can be bound although its
      // control class is not the macro class of the cutoff above.
      EXPECT_EQ(t.control_class, dsp_ir::ControlClass::Setting) << t.arg;
      adsr.insert(t.arg);
    }
    if (t.op == "oscillator" && !t.bindable) fixed.insert(t.arg);
  }
  EXPECT_EQ(adsr, (std::set<std::string>{"attack_s", "decay_s", "sustain", "release_s", "attack_curve", "decay_curve",
                                          "release_curve"}));
  EXPECT_EQ(fixed, (std::set<std::string>{"octave", "phase", "unison"}));

  const std::string text = ListTunableArgs(new_spec_store()).description().description;
  std::vector<std::string> about_adsr;
  // Splits the text into sentences at ". ". For the last one `find` gives npos, which `min` cuts
  // to the text's size; `at` then moves past the end and the loop stops.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(". ", at), text.size());
    const std::string sentence = text.substr(at, end - at);
    if (sentence.find("ADSR") != std::string::npos) about_adsr.push_back(sentence);
    at = end + 2;
  }
  // Without this check, a description that no longer mentions ADSR would run the loop below zero
  // times, and its two bans would prove nothing.
  ASSERT_FALSE(about_adsr.empty());
  bool says_bindable = false;
  for (const std::string& sentence : about_adsr) {
    EXPECT_EQ(sentence.find("bindable:false"), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find("NOT automatable"), std::string::npos) << sentence;
    // One ADSR sentence with bindable:true is enough, but the two bans above apply to each of
    // them.
    says_bindable = says_bindable || sentence.find("bindable:true") != std::string::npos;
  }
  EXPECT_TRUE(says_bindable) << text;
  EXPECT_NE(text.find("bindable:false (a construction-time setting such as an oscillator's octave, unison or phase)"),
            std::string::npos);
}

TEST(Descriptions, FaceplateAndTunableArgs) {
  const SpecStoreHandle store = new_spec_store();
  const std::string face = SetFaceplate(store).description().description;
  // Lengths are counted in code points, so a dash that takes several bytes in UTF-8 counts as one.
  // A change to either description's length has to be matched by its number here.
  EXPECT_EQ(code_points(face), 1536u);
  EXPECT_TRUE(face.starts_with("Style the tovix's faceplate."));
  const std::string tune = ListTunableArgs(store).description().description;
  EXPECT_EQ(code_points(tune), 1522u);
  EXPECT_TRUE(tune.starts_with(
      "Walk the dsp_graph IR in a registered spec and return its editable controls — the SAME "
      "control surface the user's faceplate renders, so `label` and `module` are exactly what "
      "the user sees."));
  // The outlines, in order.
  for (const auto& [text, marks] :
       {std::pair{face, std::vector<std::string>{"TITLE", "ALWAYS set `title`", "\"New Tovix\"",
                                                 "\"spec_NN\"", "\"Amp Env\"", "#rrggbb",
                                                 "NAME every module", "`nameable_modules`",
                                                 "automation submenu", "recolors the WHOLE",
                                                 "KEEPS", "in place"}},
        std::pair{tune, std::vector<std::string>{
                            "\"spec_NN\"", "`tunables`", "control_class", "AUTOMATABLE",
                            "bind_macro", "graph_set_param", "bindable:false", "graph_swap_op",
                            "NOT a swap", "graph_set_source", "set_mod_amount", "polyphony"}}}) {
    // Each search starts at the previous hit, so the marks must appear in this order. A missing
    // mark fails on its own and leaves `at` where it was, so the later marks are still checked
    // from the last one found.
    std::size_t at = 0;
    for (const std::string& mark : marks) {
      const std::size_t found = text.find(mark, at);
      EXPECT_NE(found, std::string::npos) << mark;
      if (found != std::string::npos) at = found;
    }
  }
}

}  // namespace
}  // namespace tovix::frontier_builder
