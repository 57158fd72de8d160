/*
 * Runs the master effects of a synth: one compiled DSP unit that processes the stereo mix in
 * place. compile_fx_section builds the unit from a node's graph and hands it, with its bound slots
 * and transport cells, to an FxSection. For each render the caller first calls sync to bring those
 * cells up to date, then process_block for each chunk, which adapts left and right to the unit's
 * input and output counts through two scratch buffers. soft_limit is separate and stateless, for
 * samples above the knee.
 */
#include "tovix/runtime_synth/fx_section.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/invariant.hpp"
#include "tovix/runtime/compiler.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::runtime_synth {

// Passes magnitudes up to 1.5 unchanged and bends larger ones towards 2. The curve leaves the knee
// with slope 1 (0.5 * 2), so there is no corner. For x = -2, a is 2, tanh(1) is about 0.762, and
// the result is about -1.881.
float soft_limit(float x) noexcept {
  const float a = std::fabs(x);
  if (!(a > 1.5f)) return x;  // NaN falls through here and stays NaN
  const float shaped = 1.5f + 0.5f * std::tanh(2.0f * (a - 1.5f));
  return std::copysign(shaped, x);
}

FxSection::FxSection(units::UnitBox unit, std::vector<runtime::BoundSlot> bound,
                     runtime::TransportCells transport)
    : bound_(std::move(bound)), unit_(std::move(unit)), transport_(std::move(transport)) {
  input_count_ = unit_->inputs();
  // Outputs past the second are computed by the unit but never heard.
  output_count_ = std::min<std::size_t>(unit_->outputs(), 2);
  if (input_count_ > 2) numeric::broken_invariant("master section unit has more than 2 inputs");
  in_.resize(2);
  // The unit writes every output it has, so the scratch holds all of them (at least two).
  out_.resize(std::max<std::size_t>(unit_->outputs(), 2));
}

// Const because it writes through the cells and changes no member. process_block does not read the
// bridge, so control changes wait for the next sync.
void FxSection::sync(const runtime::ControlBridge& bridge, float beats, float playing,
                     float tempo) const noexcept {
  runtime::refresh_slots(bound_, bridge);
  write_transport(transport_, {beats, playing, tempo});
}

void FxSection::process_block(std::size_t n, float* left, float* right) noexcept {
  if (n > units::MAX_BLOCK) numeric::broken_invariant("master section block longer than 64 samples");
  in_.clear();
  float* in0 = in_.channel(0);
  float* in1 = in_.channel(1);
  if (input_count_ == 1) {
    // One input gets the mean of both sides: 0.8 and 0.4 give 0.6.
    for (std::size_t i = 0; i < n; ++i) in0[i] = (left[i] + right[i]) * 0.5f;
  } else if (input_count_ == 2) {
    units::simd::copy(in0, left, n);
    units::simd::copy(in1, right, n);
  }
  // A unit without outputs leaves the scratch unwritten, so channel 0 is zeroed here and both
  // sides come out silent.
  if (output_count_ == 0) units::simd::fill(out_.channel(0), n, 0.0f);
  unit_->process(n, in_.inputs(), out_.outputs());
  const float* out0 = out_.channel(0);
  if (output_count_ < 2) {
    units::simd::copy(left, out0, n);
    units::simd::copy(right, out0, n);
  } else {
    units::simd::copy(left, out0, n);
    units::simd::copy(right, out_.channel(1), n);
  }
}

std::expected<FxSection, runtime::CompileError> compile_fx_section(
    const spec::NodeSpec& fx_node, const std::shared_ptr<runtime::ControlBridge>& bridge,
    const std::vector<std::shared_ptr<dsp_exec::ExternalFeed>>& external_feeds,
    std::shared_ptr<dsp_exec::PresenceBus> presence, float sample_rate,
    std::shared_ptr<dsp_exec::ModMotionBus> mod_motion) {
  if (!fx_node.dsp) {
    return std::unexpected(runtime::CompileError{
        runtime::CompileError::DspIr{fx_node.id, "synth fx node missing `dsp` graph"}});
  }
  // The runtime's one-node compile: fresh slot cells bound to the bridge, no oversampling.
  runtime::CompileOptions options;
  options.external_buses.feeds = external_feeds;
  options.presence = std::move(presence);
  options.mod_motion = std::move(mod_motion);
  options.sample_rate = sample_rate;
  auto compiled = runtime::compile_dsp_unit(fx_node, *bridge, options);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // Refers to the object owned by compiled->unit, so the set-up has to be finished before the box
  // is moved into the section below.
  units::Unit& unit = *compiled->unit;
  unit.set_sample_rate(static_cast<double>(sample_rate));
  unit.allocate();
  unit.reset();
  runtime::write_baked_values(compiled->bound);
  return FxSection(std::move(compiled->unit), std::move(compiled->bound), std::move(compiled->transport));
}

}  // namespace tovix::runtime_synth
