// Leaf compilation speed (one leaf, and sixteen leaves piped into one unit), the run-time cost
// of a live argument against a static one, and the cost per block of the sources, filters and
// modulators.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/json/json.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/net.hpp"

namespace {

using namespace tovix;
using dsp_compile::Modulators;

// The text must be valid JSON, because the parse result is dereferenced directly. Whether it is a
// readable expression is checked by value().
dsp_ir::DspExpr read(const std::string& text) {
  return std::move(dsp_ir::read_expr(*json::parse_value(text))).value();
}

// What the leaves are compiled against: a resolver that knows one slot, macro_01__t0, backed by a
// cell holding 0.5. A leaf that binds another name finds no entry here. No benchmark writes to the
// cell, so a live argument is read but does not change during a run.
struct Setup {
  dsp_compile::StaticBindResolver resolver;
  units::SharedCell cell = units::make_cell(0.5f);
  Setup() { resolver.slots.emplace("macro_01__t0", cell); }
};

// The result is unwrapped twice, once for success and once for the unit inside it, so the
// expression must be one that compiles to a leaf. Each call gets its own Modulators, so leaves
// built one after another share none.
units::UnitBox compile(const dsp_ir::DspExpr& expr, const Setup& setup) {
  Modulators mods;
  return std::move(
      **dsp_compile::compile_leaf_with_modulators(expr, setup.resolver, mods, {}));
}

void BM_BuildSingleLeaf(benchmark::State& state) {
  const Setup setup;
  const dsp_ir::DspExpr expr = read(R"({"op":"vca","gain":{"bind":"macro_01__t0"}})");
  // The expression is read before the loop, so JSON parsing is not timed. The temporary unit dies
  // at the end of the statement, so its destruction is timed along with the compilation.
  for (auto _ : state) benchmark::DoNotOptimize(compile(expr, setup));
}
BENCHMARK(BM_BuildSingleLeaf);

void BM_BuildPipeOf16(benchmark::State& state) {
  const Setup setup;
  // The array order is the signal order of the pipe. Five of the sixteen leaves bind the slot and
  // the rest have fixed arguments, so both kinds of argument are compiled.
  const char* leaves[] = {
      R"({"op":"gain_db","gain_db":-3})",
      R"({"op":"vca","gain":{"bind":"macro_01__t0"}})",
      R"({"op":"scale","factor":1.5,"offset":0})",
      R"({"op":"clip"})",
      R"({"op":"saturate","drive":2})",
      R"({"op":"wavefolder","drive":{"bind":"macro_01__t0"}})",
      R"({"op":"drywet","wet":0.1,"mix":0.5})",
      R"({"op":"normalize","target":0.3,"time_s":0.1})",
      R"({"op":"gain_db","gain_db":{"bind":"macro_01__t0"}})",
      R"({"op":"pass"})",
      R"({"op":"scale","factor":{"bind":"macro_01__t0"},"offset":0.1})",
      R"({"op":"curve_shape","points":[[0,0],[0.5,0.8],[1,1]],"phase":0})",
      R"({"op":"db_to_lin"})",
      R"({"op":"lin_to_db"})",
      R"({"op":"vca","gain":0.5})",
      R"({"op":"drywet","wet":0.2,"mix":{"bind":"macro_01__t0"}})",
  };
  std::vector<dsp_ir::DspExpr> exprs;
  for (const char* text : leaves) exprs.push_back(read(text));
  for (auto _ : state) {
    // The first leaf seeds the pipe, which is why the loop below starts at 1: sixteen compilations
    // and fifteen joins per iteration.
    units::Net pipe(compile(exprs[0], setup));
    for (std::size_t i = 1; i < exprs.size(); ++i) {
      // Joining consumes both sides, so the pipe is moved in and then replaced by the longer one.
      pipe = std::move(pipe) >> units::Net(compile(exprs[i], setup));
    }
    benchmark::DoNotOptimize(std::move(pipe).into_unit());
  }
}
BENCHMARK(BM_BuildPipeOf16)->Unit(benchmark::kMicrosecond);

// Compiles one leaf and runs it over the same block again and again. The unit is not reset between
// iterations, so its state carries on while the input sine starts again from zero.
void run_leaf(benchmark::State& state, const char* text) {
  const Setup setup;
  units::UnitBox unit = compile(read(text), setup);
  std::array<float, units::MAX_BLOCK> in{}, out{}, out2{};
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * float(i));
  // One input pointer and two output pointers: a leaf given to this function may have at most one
  // input and two outputs. Sources do not need the input, and mono leaves leave the second output
  // alone.
  const float* ins[] = {in.data()};
  float* outs[] = {out.data(), out2.data()};
  for (auto _ : state) {
    unit->process(units::MAX_BLOCK, ins, outs);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are frames, whatever the number of output channels.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(units::MAX_BLOCK));
}

void BM_VcaStatic(benchmark::State& state) {
  run_leaf(state, R"({"op":"vca","gain":0.5})");
}
BENCHMARK(BM_VcaStatic);

// The cell holds 0.5, the same gain as in BM_VcaStatic, so the two differ in how the gain is
// supplied and not in its value.
void BM_VcaLive(benchmark::State& state) {
  run_leaf(state, R"({"op":"vca","gain":{"bind":"macro_01__t0"}})");
}
BENCHMARK(BM_VcaLive);

void BM_SawUnison7Static(benchmark::State& state) {
  run_leaf(state,
           R"({"op":"oscillator","freq_hz":220,"unison":7,"unison_detune":20,"unison_width":0.8,"source":{"analog":{"shape":"saw"}}})");
}
BENCHMARK(BM_SawUnison7Static);

void BM_SawUnison7LiveDetune(benchmark::State& state) {
  run_leaf(state,
           R"({"op":"oscillator","freq_hz":220,"unison":7,"unison_detune":{"bind":"macro_01__t0"},"unison_width":0.8,"source":{"analog":{"shape":"saw"}}})");
}
BENCHMARK(BM_SawUnison7LiveDetune);

// The position is read from the cell, which stays at 0.5, so this times a position that may move
// rather than one that does.
void BM_MovingWavetable(benchmark::State& state) {
  run_leaf(state,
           R"({"op":"oscillator","freq_hz":220,"position":{"bind":"macro_01__t0"},"source":{"wavetable":{"table":"pwm_sweep"}}})");
}
BENCHMARK(BM_MovingWavetable);

void BM_LowpassStatic(benchmark::State& state) {
  run_leaf(state, R"({"op":"lowpass_hz","cutoff_hz":1000,"q":0.707})");
}
BENCHMARK(BM_LowpassStatic);

// The cutoff stays put during the run, so the difference from BM_LowpassStatic is the price of
// being bindable, not of a sweep.
void BM_LowpassLiveCutoff(benchmark::State& state) {
  run_leaf(state, R"({"op":"lowpass_hz","cutoff_hz":{"bind":"macro_01__t0"},"q":0.707})");
}
BENCHMARK(BM_LowpassLiveCutoff);

void BM_LfoFree(benchmark::State& state) {
  run_leaf(state, R"({"op":"lfo","rate_hz":2})");
}
BENCHMARK(BM_LfoFree);

// Eight lfos side by side in one group of lanes that a bank keeps (a stamped group), as eight
// voices' sweeps: 0.5 Hz, each voice a 64th of a cycle on from the last; the rate fixed, or held
// in a slot's cell that does not move. Per 64-frame block of the group.
void run_lfo_lanes(benchmark::State& state, const char* rate) {
  const Setup setup;
  constexpr std::size_t WIDTH = 8;
  std::vector<units::UnitBox> lfos;
  std::vector<units::Unit*> group;
  for (std::size_t l = 0; l < WIDTH; ++l) {
    // The rate is pasted in as raw JSON, so a number and a bind object both fit. The phase is in
    // degrees: lane 1 starts at 360 / 64 = 5.625 and lane 7 at 39.375.
    lfos.push_back(compile(read(std::string(R"({"op":"lfo","rate_hz":)") + rate + R"(,"phase":)" +
                                std::to_string(360.0 * static_cast<double>(l) / 64.0) + "}"),
                           setup));
    // The group holds plain pointers while lfos owns the units. They stay valid when lfos grows,
    // because only the owning boxes move, and lfos must outlive the group.
    group.push_back(lfos.back().get());
  }
  // The form is made from the first lfo and runs all eight, which are built alike apart from their
  // phase.
  units::LaneBox form = units::lanes_of(*lfos[0]);
  units::LaneBuffer out(1);
  const units::LaneGroup lanes{group.data(), WIDTH, WIDTH, 0, 1};
  for (auto _ : state) {
    form->run(units::MAX_BLOCK, lanes, nullptr, out.outputs());
    benchmark::DoNotOptimize(out.channel(0));
  }
  // Items count each lane's samples, so a 64-frame block of eight lanes is 512 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(units::MAX_BLOCK * WIDTH));
}
void BM_LfoLanes(benchmark::State& state) { run_lfo_lanes(state, "0.5"); }
BENCHMARK(BM_LfoLanes);
void BM_LfoLanesSlotRate(benchmark::State& state) { run_lfo_lanes(state, R"({"bind":"macro_01__t0"})"); }
BENCHMARK(BM_LfoLanesSlotRate);

}  // namespace

BENCHMARK_MAIN();
