// The two starting documents and get_tovix_spec_template.
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::frontier_builder {

namespace ng = tovix::node_graph;

namespace {

constexpr std::string_view TEMPLATE_NAME = "get_tovix_spec_template";

// The three top-level nodes around `graph`, the shared connections, no controls or visual, the
// default safety budget.
spec::TovixSpec template_around(std::string_view name, spec::TovixFamily family, ng::NodeGraph graph) {
  // The graph is moved in, so `graph` must not be used after this.
  spec::TovixSpec out = spec::assemble(name, family, std::move(graph));
  // Set after assemble(), so these replace whatever connections it put there.
  out.graph.connections = io_connections();
  // The values are given by position, so a change to the order of the fields in SafetyMeta has to
  // be followed here.
  out.safety = spec::SafetyMeta{32, 48, 1.0f, 0};
  return out;
}

}  // namespace

// A straight chain: in_node to fx, fx to out_node. The names have to match those of the top-level
// nodes in the assembled spec.
std::vector<spec::ConnectionSpec> io_connections() {
  return {spec::conn("in_node", "fx"), spec::conn("fx", "out_node")};
}

// The smallest graph that carries sound: the graph input feeds one `pass` node, which is also the
// output. Without the connection or the output assignment, nothing would link input to output.
spec::TovixSpec empty_tovix_spec_template() {
  ng::NodeGraph g;
  const ng::NodeId pass = g.add_node_full("pass", {}, {});
  g.connect(ng::Source(ng::GraphInput{}), pass, ng::Inlet(ng::AudioInlet{}));
  g.output = pass;
  return template_around("New Tovix", spec::TovixFamily::Modulation, std::move(g));
}

// Builds a playable voice. The note's pitch drives the oscillator's freq_hz, the oscillator feeds
// the vca's audio inlet, and the envelope drives the vca's gain. Unlike the effect template,
// nothing reads the graph input, since the sound starts at the oscillator.
spec::TovixSpec empty_synth_spec_template() {
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  const std::optional<wavetable::TableRef> table = wavetable::TableRef::from_name("juno_pwm");
  // The name is fixed in the code, so a failed lookup is a programming error and not bad input.
  // The dereference of `table` below relies on this call not returning.
  if (!table) numeric::broken_invariant("factory catalog has juno_pwm");
  const dsp_ir::StructParam source{
      dsp_ir::OscSource::wavetable(dsp_ir::WavetableContent::table(*table))};
  if (!g.set_struct_param(osc, "source", source)) numeric::broken_invariant("oscillator declares `source`");
  // Times are in seconds: 10 ms attack, 120 ms decay and 300 ms release, around a sustain level of
  // 0.7.
  const ng::NodeId env =
      g.add_node_full("adsr", {{"attack_s", 0.01}, {"decay_s", 0.12}, {"sustain", 0.7}, {"release_s", 0.3}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;

  spec::TovixSpec out = template_around("New Synth", spec::TovixFamily::Synth, std::move(g));
  spec::SynthConfig config;
  config.mode = spec::SynthMode::Poly;
  config.voice_count = 8;
  config.glide_s = 0.0;
  config.legato = false;
  config.phase_mode = spec::PhaseMode::Continuous;
  config.oversample = spec::Oversample::X2;
  // Setting this section is what makes compare_to_reference treat the spec as a synth; the family
  // passed above does not do that.
  out.synth = config;
  return out;
}

ToolDescription GetTovixSpecTemplate::description() const {
  return {std::string(TEMPLATE_NAME),
          "Return a minimal valid TovixSpec as a JSON template. Useful when you want a reference for the schema "
          "shape — every required field present, sensible defaults. Note: in Create mode, the builder "
          "pre-registers an empty template as spec_01 for you — you don't need to call this just to start; use "
          "it for schema inspection only.",
          input_schema_for<NoInput>()};
}

ToolOutcome GetTovixSpecTemplate::execute(const json::Json& arguments) const {
  return execute_typed<NoInput>(TEMPLATE_NAME, arguments, NullArguments::AsEmptyObject,
                                [](NoInput) -> std::expected<SpecTemplateOutput, std::string> {
                                  // Returns the effect template. The synth one is not offered
                                  // through this tool.
                                  return SpecTemplateOutput{empty_tovix_spec_template()};
                                });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::SpecTemplateOutput;

const Descriptor<SpecTemplateOutput>& Describe<SpecTemplateOutput>::get() {
  static const auto d = Record<SpecTemplateOutput>("SpecTemplateOutput", {field("spec", &SpecTemplateOutput::spec)});
  return d;
}

}  // namespace tovix::json
