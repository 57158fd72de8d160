// The voice graph of the compiler's tests and benchmarks, and the same chain built by hand from
// leaves and modulator units: a saw through a lowpass whose cutoff an LFO moves, a gain stage, and
// a VCA opened by an ADSR.
//
// Units that draw something from the hash their network assigns (an unset oscillator phase, the
// envelope's segment jitter) only match when they sit in networks of the same shape: the hand-made
// chain is a plan of four steps, as the compiled one, and each modulation source (a node alone in
// its sub-graph) sits in its parameter's modulator unit as it is.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/graph_compile/assemble.hpp"
#include "tovix/graph_compile/modulated_param.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"

namespace tovix::graph_compile::voice {

inline constexpr double LFO_DEPTH = 0.1;

inline json::Json saw_source() {
  return json::Json{{"analog", json::Json{{"shape", "saw"}}}};
}

// Ids 0..5: oscillator, lowpass, lfo, gain, adsr, vca; output the vca.
inline node_graph::NodeGraph graph() {
  using node_graph::AudioInlet;
  using node_graph::param_inlet;
  using node_graph::Source;
  node_graph::NodeGraph g;
  const auto osc = g.add_node_full("oscillator", {{"freq_hz", 220.0}, {"phase", 0.0}},
                                   {{"source", saw_source()}});
  const auto lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}}, {});
  const auto lfo = g.add_node_full("lfo", {{"rate_hz", 3.0}, {"phase", 0.0}}, {});
  const auto gain = g.add_node_full("gain_db", {{"gain_db", -6.0}}, {});
  const auto env = g.add_node_full(
      "adsr", {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.7}, {"release_s", 0.2}}, {});
  const auto vca = g.add_node_full("vca", {}, {});
  g.connect(Source(osc), lp, AudioInlet{});
  g.connect(Source(lfo), lp, param_inlet("cutoff_hz"));
  g.edges.back().amount = dsp_ir::ModAmount::fixed(LFO_DEPTH);
  g.connect(Source(lp), gain, AudioInlet{});
  g.connect(Source(gain), vca, AudioInlet{});
  g.connect(Source(env), vca, param_inlet("gain"));
  g.output = vca;
  return g;
}

struct Clamp {
  float lo;
  float hi;
  float operator()(float x) const noexcept {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
  }
};

inline units::UnitBox leaf_of(const json::Json& expr, const dsp_compile::BindResolver& resolver,
                              dsp_compile::Modulators modulators = {}) {
  auto e = dsp_ir::read_expr(expr);
  auto unit = dsp_compile::compile_leaf_with_modulators(*e, resolver, modulators, {});
  return std::move(**unit);
}

// The stored value plus a scaled source, clamped to [lo, hi].
inline units::UnitBox modulator(units::UnitBox source, float base, float scale, float lo,
                                float hi) {
  std::vector<ScaledSource> scaled;
  scaled.push_back(ScaledSource{std::move(source), scale, {}});
  return parameter_modulator({}, base, {}, std::move(scaled), lo, hi);
}

inline units::UnitBox by_hand(const dsp_compile::BindResolver& r) {
  using json::Json;
  using dsp_exec::Tap;
  const Json pass = Json{{"op", "pass"}};
  dsp_compile::Modulators cutoff;
  cutoff.arg_units.emplace(
      "cutoff_hz",
      modulator(leaf_of(Json{{"op", "lfo"}, {"rate_hz", 3.0}, {"phase", 0.0}}, r), 1200.0f,
                static_cast<float>(LFO_DEPTH) * static_cast<float>(20000.0 - 20.0), 20.0f,
                20000.0f));
  dsp_compile::Modulators amp;
  amp.arg_units.emplace("gain", modulator(leaf_of(Json{{"op", "adsr"},
                                                       {"attack_s", 0.01},
                                                       {"decay_s", 0.1},
                                                       {"sustain", 0.7},
                                                       {"release_s", 0.2}},
                                                      r),
                                          0.0f, 1.0f, 0.0f, 1.0f));
  dsp_exec::PlanBuilder plan(0, 1);
  const auto osc = plan.add_unit(leaf_of(
      Json{{"op", "oscillator"}, {"freq_hz", 220.0}, {"phase", 0.0}, {"source", saw_source()}}, r));
  const auto lp = plan.add_unit(
      leaf_of(Json{{"op", "lowpass_hz"}, {"cutoff_hz", pass}, {"q", 0.7}}, r, std::move(cutoff)));
  const auto gain = plan.add_unit(leaf_of(Json{{"op", "gain_db"}, {"gain_db", -6.0}}, r));
  const auto vca = plan.add_unit(leaf_of(Json{{"op", "vca"}, {"gain", pass}}, r, std::move(amp)));
  plan.set_port_taps(lp, 0, {Tap::step_output(osc, 0)});
  plan.set_port_taps(gain, 0, {Tap::step_output(lp, 0)});
  plan.set_port_taps(vca, 0, {Tap::step_output(gain, 0)});
  plan.set_output_taps(0, {Tap::step_output(vca, 0)});
  return std::make_unique<dsp_exec::ExecPlan>(std::move(plan).build());
}

// The note cells of one voice, the gate closed until the caller opens it.
struct Note {
  units::SharedCell gate = units::make_cell(0.0f);
  dsp_compile::StaticBindResolver resolver;
  Note() { resolver.set_note_sources(units::make_cell(220.0f), gate, units::make_cell(1.0f)); }
};

}  // namespace tovix::graph_compile::voice
