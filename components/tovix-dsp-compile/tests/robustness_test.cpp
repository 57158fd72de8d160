// Every leaf op, with each of its numeric arguments at NaN, an infinity, a huge, zero or tiny
// value (as a number, through a bound cell while the unit runs, and from a modulator that listens
// to the audio): it builds (or refuses with an argument error), keeps its audio inputs, takes a
// sample rate, and processes blocks and single frames without touching the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_ir/leaf_access.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();
const float EXTREMES[] = {NaN, INF, -INF, 1e30f, -1e30f, 0.0f, 1e-30f};

// The op's expression with its defaults, required arguments at 1 and a short embedded buffer.
dsp_ir::DspExpr base(const dsp_ir::LeafOpDef& op) {
  std::string json = R"({"op":")" + std::string(op.name) + "\"";
  for (const dsp_ir::LeafArgDef& a : op.args) {
    if (a.required) json += ",\"" + std::string(a.name) + "\":1";
  }
  const std::string name(op.name);
  if (name == "sample" || name == "granular") json += R"(,"sample":{"rate":44100,"pcm16":""})";
  if (name == "convolve") json += R"(,"ir":{"rate":44100,"pcm16":""})";
  if (name == "spectral") json += R"(,"mode":{"type":"blur","width":1e30})";
  if (name == "autotune") json += R"(,"key":"c","scale":"major")";
  if (name == "curve_shape") json += R"(,"points":[[0,0],[1,1]])";
  dsp_ir::DspExpr e = expr(json + "}");
  std::vector<float> wave(4096);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(0.03f * static_cast<float>(i));
  const auto buffer = dsp_ir::SampleBuffer::from_samples(wave, 44100.0);
  if (auto* s = e.get_if<dsp_ir::DspExpr::Sample>()) s->sample = buffer;
  if (auto* g = e.get_if<dsp_ir::DspExpr::Granular>()) g->sample = buffer;
  if (auto* c = e.get_if<dsp_ir::DspExpr::Convolve>()) c->ir = buffer;
  return e;
}

struct Robustness : testing::ResolverFixture {
  std::shared_ptr<dsp_exec::ModMotionBus> bus = dsp_exec::ModMotionBus::new_shared();
  dsp_exec::ModMotionInstaller installer{"n1", bus};

  Robustness() {
    bus->set_enabled(true);
    resolver.set_note_sources(units::make_cell(440.0f), units::make_cell(1.0f),
                              units::make_cell(1.0f));
    resolver.set_transport_beats(units::make_cell(2.25f));
    resolver.set_transport_playing(units::make_cell(1.0f));
    resolver.set_transport_bpm(units::make_cell(120.0f));
    resolver.set_external_buses({dsp_exec::ExternalFeed::new_shared()});
  }

  // Builds and runs the expression; an argument error is an accepted answer, nothing else is.
  void run(const dsp_ir::DspExpr& e, const std::string& what, bool stereo_audio,
           std::string_view modulated = {}, float modulator_value = 0.0f,
           bool two_channel_modulator = false) {
    Modulators m;
    const std::string_view op = dsp_ir::op_tag(e);
    if (op == "lfo" || op == "curve" || op == "phasor") m.playhead = installer.playhead_publisher(0);
    if (!modulated.empty()) {
      // A modulator that listens to the audio and adds the extreme value (on two channels when
      // asked: a stereo modulator).
      units::Net listening = units::Net(units::Pass(1)) >>
                             units::Net(units::shaper([v = modulator_value](float x) { return x + v; }));
      if (two_channel_modulator) {
        listening =
            std::move(listening) >> (units::Net(units::Pass(1)) ^ units::Net(units::Pass(1)));
      }
      m.arg_units.emplace(std::string(modulated), std::move(listening).into_unit().value());
    }
    m.stereo_audio = stereo_audio;
    m.oversample = 2;
    LeafResult r = compile_leaf_with_modulators(e, resolver, m, {});
    if (!r) {
      // (A two-channel modulator may be refused where an op takes its network as it is.)
      EXPECT_TRUE(r.error().get_if<CompileError::InvalidArg>() != nullptr ||
                  (two_channel_modulator && r.error().get_if<CompileError::NetRejected>() != nullptr))
          << what << ": " << r.error().message();
      return;
    }
    ASSERT_TRUE(r->has_value()) << what;
    units::Unit& unit = ***r;
    // An op with an audio input keeps its channels whatever feeds its arguments (two under
    // stereo_audio for the gain-type ops whose control is not a number).
    const dsp_ir::LeafOpDef* def = dsp_ir::lookup(op);
    if (def != nullptr && def->inputs >= 1) {
      const bool doubled = unit.inputs() == 2 && def->inputs == 1 && stereo_audio;
      EXPECT_TRUE(unit.inputs() == def->inputs || doubled)
          << what << ": " << unit.inputs() << " inputs";
    }
    unit.set_sample_rate(48000.0);
    units::BlockBuffer in(std::max<std::size_t>(unit.inputs(), 1));
    units::BlockBuffer out(std::max<std::size_t>(unit.outputs(), 1));
    for (std::size_t c = 0; c < in.channels(); ++c) {
      for (std::size_t i = 0; i < units::MAX_BLOCK; ++i) {
        in.channel(c)[i] = 0.5f * std::sin(0.2f * static_cast<float>(i + c));
      }
    }
    std::vector<float> frame_in(in.channels(), 0.25f), frame_out(out.channels());
    const tovix::testing::AllocationScope scope;
    for (int b = 0; b < 24; ++b) unit.process(units::MAX_BLOCK, in.inputs(), out.outputs());
    unit.process(7, in.inputs(), out.outputs());
    for (int i = 0; i < 64; ++i) unit.tick(frame_in.data(), frame_out.data());
    unit.reset();
    for (int b = 0; b < 4; ++b) unit.process(units::MAX_BLOCK, in.inputs(), out.outputs());
    EXPECT_EQ(scope.allocations() + scope.frees(), 0u) << what << " touched the heap";
  }
};

TEST_F(Robustness, ExtremeArgumentsNeverAbortOrAllocate) {
  for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS) {
    run(base(op), std::string(op.name), false);
    for (const dsp_ir::LeafArgDef& a : op.args) {
      const bool bindable = a.binding != dsp_ir::ArgBinding::Fixed;
      for (float v : EXTREMES) {
        const std::string what =
            std::string(op.name) + "." + std::string(a.name) + " = " + std::to_string(v);
        dsp_ir::DspExpr fixed = base(op);
        *dsp_ir::leaf_arg(fixed, a.name) = dsp_ir::LeafArg::number(v);
        run(fixed, what, false);
        if (!bindable) continue;
        dsp_ir::DspExpr live = base(op);
        *dsp_ir::leaf_arg(live, a.name) = dsp_ir::LeafArg::bound("macro_01__t0");
        cell->set(v);
        run(live, "live " + what, false);
        run(live, "stereo live " + what, true);
        dsp_ir::DspExpr modulated = base(op);
        *dsp_ir::leaf_arg(modulated, a.name) =
            dsp_ir::LeafArg::expression(expr(R"({"op":"dc","value":0})"));
        run(modulated, "signal " + what, false, a.name, v);
        run(modulated, "stereo signal " + what, true, a.name, v);
        run(modulated, "two-channel signal " + what, false, a.name, v, true);
      }
    }
  }
}

TEST_F(Robustness, ExtremeModesAndTransportNeverAbortOrAllocate) {
  using Mode = dsp_ir::SpectralMode;
  for (Mode (*make)(double) : {&Mode::pitch_shift, &Mode::freeze, &Mode::blur, &Mode::gate}) {
    for (float v : EXTREMES) {
      dsp_ir::DspExpr e = expr(R"({"op":"spectral","mode":{"type":"gate","threshold":0}})");
      e.get_if<dsp_ir::DspExpr::Spectral>()->mode = make(v);
      run(e, "spectral mode at " + std::to_string(v), false);
    }
  }
  // Locked modulators and delays follow whatever the transport cells hold.
  for (float v : EXTREMES) {
    resolver.set_transport_beats(units::make_cell(v));
    resolver.set_transport_bpm(units::make_cell(v));
    resolver.set_transport_playing(units::make_cell(v));
    for (const char* json :
         {R"({"op":"lfo","rate_hz":1,"sync":{"mode":"locked","division":"quarter"}})",
          R"({"op":"curve","rate_hz":1,"sync":{"mode":"locked","division":"eighth_triplet"}})",
          R"({"op":"phasor","rate_hz":1,"sync":{"mode":"locked","division":"whole"}})",
          R"({"op":"delay","time_s":1,"sync":{"mode":"locked","division":"whole"}})",
          R"({"op":"ping_pong","time_s":1,"feedback":0.5,"sync":{"mode":"locked","division":"eighth"}})"}) {
      run(expr(json), std::string(json) + " at " + std::to_string(v), false);
    }
  }
}

}  // namespace
}  // namespace tovix::dsp_compile
