// Exact output of compiled modulated graphs, as checksums of the sample bits: any change to the
// order of float operations in the modulator, wrapper or plan paths shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures.hpp"
#include "render.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "voice_fixture.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using json::Json;
using units::UnitBox;

// FNV-1a over the bits of every sample.
std::uint64_t checksum(const std::vector<float>& samples) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const float v : samples) {
    h ^= std::bit_cast<std::uint32_t>(v);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The bench's voice patch: note_hz -> saw -> lowpass (an lfo on the cutoff) -> vca (an adsr on
// the gain) -> gain_db.
NodeGraph patch() {
  NodeGraph g;
  place(g, 1, "note_hz");
  place(g, 2, "oscillator");
  g.set_struct_param(NodeId(2), "source",
                     dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw)});
  place(g, 3, "lfo", {{"rate_hz", 0.5}, {"phase", 45.0}});
  place(g, 4, "lowpass_hz", {{"cutoff_hz", 600.0}, {"q", 2.0}});
  place(g, 5, "adsr", {{"attack_s", 0.005}, {"decay_s", 0.08}, {"sustain", 0.7}, {"release_s", 0.2}});
  place(g, 6, "vca");
  place(g, 7, "gain_db", {{"gain_db", -26.0}});
  route(g, from(1), 2, "freq_hz");
  audio(g, from(2), 4);
  route(g, from(3), 4, "cutoff_hz", 1200.0 / 19980.0);
  audio(g, from(4), 6);
  route(g, from(5), 6, "gain");
  audio(g, from(6), 7);
  g.output = n(7);
  return g;
}

// A pitch (unscaled) plus two lfos on one frequency, one at a bound depth, deep enough to clamp;
// an lfo on a gain in decibels and on a lowpass cutoff at a negative depth.
NodeGraph crowded() {
  NodeGraph g;
  place(g, 1, "note_hz");
  place(g, 2, "oscillator", {{"freq_hz", 300.0}});
  place(g, 3, "lfo", {{"rate_hz", 7.0}});
  place(g, 4, "lfo", {{"rate_hz", 2.5}, {"phase", 90.0}});
  place(g, 5, "lowpass_hz", {{"cutoff_hz", 3000.0}, {"q", 1.0}});
  place(g, 6, "gain_db", {{"gain_db", -3.0}});
  route(g, from(1), 2, "freq_hz");
  route(g, from(3), 2, "freq_hz", 0.9);
  g.edges.push_back(node_graph::Edge{from(4), NodeId(2), node_graph::param_inlet("freq_hz"),
                         dsp_ir::ModAmount::bound(slot_wire("macro_01__t0"), 0.4)});
  audio(g, from(2), 5);
  route(g, from(4), 5, "cutoff_hz", -0.3);
  audio(g, from(5), 6);
  route(g, from(3), 6, "gain_db", 0.5);
  g.output = n(6);
  return g;
}

// One lfo at a bound depth on a lowpass cutoff, another at a bound depth on an oscillator's
// frequency beside its pitch.
NodeGraph bound() {
  NodeGraph g;
  place(g, 1, "note_hz");
  place(g, 2, "oscillator");
  place(g, 3, "lfo", {{"rate_hz", 4.0}});
  place(g, 4, "lowpass_hz", {{"cutoff_hz", 900.0}, {"q", 3.0}});
  route(g, from(1), 2, "freq_hz");
  g.edges.push_back(node_graph::Edge{from(3), NodeId(2), node_graph::param_inlet("freq_hz"),
                                     dsp_ir::ModAmount::bound(slot_wire("macro_01__t0"), 0.1)});
  audio(g, from(2), 4);
  g.edges.push_back(node_graph::Edge{from(3), NodeId(4), node_graph::param_inlet("cutoff_hz"),
                                     dsp_ir::ModAmount::bound(slot_wire("macro_01__t0"), 0.2)});
  g.output = n(4);
  return g;
}

struct Golden {
  const char* name;
  NodeGraph (*graph)();
  std::size_t block;
  bool taps;  // with presence and motion taps installed, their buses off
  std::uint64_t sum;
};

std::vector<float> run(const NodeGraph& g, std::size_t block, bool taps, voice::Note& note) {
  GraphCompileOptions o;
  if (taps) {
    o.presence.emplace("voice", dsp_exec::PresenceBus::new_shared());
    o.mod_motion.emplace("voice", dsp_exec::ModMotionBus::new_shared());
  }
  auto unit = compile_graph_with(g, note.resolver, std::move(o));
  EXPECT_TRUE(unit) << unit.error().message();
  if (!unit) return {};
  EXPECT_EQ((*unit)->outputs(), 1U);
  if ((*unit)->outputs() != 1) return {};
  (*unit)->set_sample_rate(48000.0);
  (*unit)->allocate();
  (*unit)->reset();
  std::vector<float> out;
  const auto append = [&](std::size_t frames) {
    const Channels rendered = render(*unit, {}, frames, block);
    out.insert(out.end(), rendered[0].begin(), rendered[0].end());
  };
  append(128);
  note.gate->set(1.0f);
  append(6000);
  note.gate->set(0.0f);
  append(3000);
  // Single frames as well.
  float frame = 0.0f;
  for (int i = 0; i < 300; ++i) {
    (*unit)->tick(nullptr, &frame);
    out.push_back(frame);
  }
  return out;
}

TEST(Golden, CompiledModulatedGraphsKeepTheirExactOutput) {
  const Golden cases[] = {
      {"voice", voice::graph, 64, false, 3644955220067120942ULL},
      {"voice", voice::graph, 17, true, 5406549274603420112ULL},
      {"patch", patch, 64, false, 7491430698075437310ULL},
      {"patch", patch, 32, true, 14321889344665571610ULL},
      {"patch", patch, 5, false, 8902347000292426147ULL},
      {"crowded", crowded, 64, true, 43333117769578561ULL},
      {"crowded", crowded, 13, false, 18429777626056390354ULL},
      {"bound", bound, 64, false, 9840572119001199721ULL},
      {"bound", bound, 7, true, 13794209844574413832ULL},
  };
  for (const Golden& c : cases) {
    voice::Note note;
    note.resolver.slots.emplace("macro_01__t0", units::make_cell(0.6f));
    const std::vector<float> out = run(c.graph(), c.block, c.taps, note);
    float peak = 0.0f;
    for (const float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.01f) << c.name;
    EXPECT_EQ(checksum(out), c.sum) << c.name << " in blocks of " << c.block << (c.taps ? " with taps" : "");
  }
}

}  // namespace
}  // namespace tovix::graph_compile
