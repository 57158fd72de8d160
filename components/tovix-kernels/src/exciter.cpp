/*
 * Builds an exciter, which adds a tanh-shaped high band to the dry signal, and a pluck, which
 * recirculates its input through a delay, a lowpass and a gain inside a feedback loop. Small
 * functions turn the parameters into limited values before they reach the networks.
 */
#include "tovix/kernels/exciter.hpp"

#include <cmath>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/kernels/effect_net.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/feedback.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::kernels {

using units::Net;

float exciter_band_hz(float freq_hz) {
  const auto range = dsp_ir::arg_range("exciter", "freq_hz");
  if (!range) numeric::broken_invariant("exciter.freq_hz is a Float arg in the catalog");
  const float lo = static_cast<float>(range->first);
  const float hi = static_cast<float>(range->second);
  if (lo > hi) numeric::broken_invariant("exciter.freq_hz range is ordered in the catalog");
  return numeric::clamp_or(freq_hz, lo, hi, lo);
}

Net exciter_unit(Net amount, float freq_hz) {
  Net band = Net(units::Svf<float>(units::SvfMode::Highpass, exciter_band_hz(freq_hz), 0.7f)) >>
             Net(units::shaper([](float b) { return std::tanh(3.0f * b); }));
  Net added = (std::move(band) | std::move(amount)) >>
              Net(units::map<2, 1>([](float shaped, float a) {
                return shaped * numeric::min(numeric::max(a, 0.0f), 1.0f);
              }));
  return Net(units::Pass(1)) & std::move(added);
}

// One trip round the loop lasts one cycle of the pitch, so 100 Hz gives 0.01 s. The 20 Hz floor
// caps the delay at 0.05 s, the longest that pluck_unit's tap allows.
float pluck_loop_s(float freq_hz) noexcept {
  return 1.0f / numeric::max(freq_hz, 20.0f);
}

// More damping lowers the cutoff, from 8200 Hz at 0 to 200 Hz at 1.
float pluck_cutoff_hz(float damping) noexcept {
  return 200.0f + 8000.0f * (1.0f - numeric::min(numeric::max(damping, 0.0f), 1.0f));
}

// The cap below 1 makes this stage take a little off each pass: at 0.995, 200 passes leave about
// 0.37.
float pluck_loop_gain(float decay) noexcept {
  return numeric::min(numeric::max(decay, 0.0f), 0.995f);
}

Net pluck_unit(Net freq_hz, Net decay_per_s, Net damping) {
  Net delay = std::move(freq_hz) >> Net(units::shaper([](float f) { return pluck_loop_s(f); }));
  Net cutoff =
      std::move(damping) >> Net(units::shaper([](float d) { return pluck_cutoff_hz(d); }));
  Net gain =
      std::move(decay_per_s) >> Net(units::shaper([](float g) { return pluck_loop_gain(g); }));
  Net body = ((Net(units::Pass(1)) | std::move(delay)) >> Net(units::TapDelay(0.0, 0.05))) >>
             ((Net(units::Pass(1)) | std::move(cutoff) | Net(units::Constant(0.7f))) >>
              Net(units::SvfControl(units::SvfMode::Lowpass))) >>
             audio_ctrl(std::move(gain));
  // Feedback wraps a finished unit, so a body that cannot be built returns its error as a failed
  // Net.
  auto unit = std::move(body).into_unit();
  if (!unit) return Net::failed(unit.error());
  return Net(units::UnitBox(std::make_unique<units::Feedback>(std::move(*unit))));
}

}  // namespace tovix::kernels
