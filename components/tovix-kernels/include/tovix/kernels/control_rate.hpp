// Control-rate ladder filter: the four-pole resonant lowpass of `moog_hz` when its cutoff or
// resonance is live or a signal.
//
// ControlRateCutoffQ (1 input, 1 output) reads cutoff (Hz) and resonance from two one-input,
// one-output sub-networks fed with its own input, and recomputes the ladder coefficients only
// when either has moved by more than max(|last|, 1) x 0.0001 (a NaN never moves). Ticked, it
// reads them every sample; in blocks, once per block from the block's last sample. The ladder
// (`MoogKernel`, double precision) runs directly or inside one or two half-band oversamplers
// (factor 2 or 4); the kernel then runs at the multiplied rate with the same cutoff in Hz.
#pragma once

#include <cstdint>
#include <variant>

#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/units/filter.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

// The ladder: the unit library's four-pole ladder lowpass (double precision, tanh on the last
// stage, cutoff held below half the rate). Plain data: copying it copies the filter.
using MoogKernel = units::LadderLowpass;

// The ladder at factor 1, 2 or 4, chosen at construction.
class MoogCore {
 public:
  using Native = MoogKernel;
  using Oversampled2x = dsp_exec::BlockOversampler<MoogKernel>;
  using Oversampled4x = dsp_exec::BlockOversampler<dsp_exec::BlockOversampler<MoogKernel>>;

  // Factor below 2: native; exactly 2: twofold; above 2: fourfold.
  MoogCore(unsigned factor, MoogKernel kernel);

  [[nodiscard]] float tick(float x) noexcept;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept;
  void set_sample_rate(double rate);
  void set(const units::Setting& setting) noexcept;
  void reset() noexcept;
  [[nodiscard]] std::uint64_t ping(bool probe, std::uint64_t hash);
  void set_cutoff_q(float cutoff, float q) noexcept { kernel().set(units::Setting::cutoff_q(cutoff, q)); }
  [[nodiscard]] unsigned factor() const noexcept;
  // The innermost kernel.
  [[nodiscard]] MoogKernel& kernel() noexcept;

 private:
  std::variant<Native, Oversampled2x, Oversampled4x> form_;
};

class ControlRateCutoffQ final : public units::UnitBase<ControlRateCutoffQ> {
 public:
  static constexpr std::uint64_t ID = 0xc0a7000000000002ULL;

  // `cutoff_net` and `q_net` must have one input and one output (a broken invariant otherwise).
  ControlRateCutoffQ(unsigned factor, units::UnitBox cutoff_net, units::UnitBox q_net, float cutoff,
                     float q);
  ControlRateCutoffQ(const ControlRateCutoffQ& other);

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const units::Setting& setting) noexcept override { core_.set(setting); }
  void allocate() override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;

  [[nodiscard]] const MoogKernel& kernel() noexcept { return core_.kernel(); }
  [[nodiscard]] unsigned factor() const noexcept { return core_.factor(); }
  [[nodiscard]] float last_cutoff() const noexcept { return last_cutoff_; }
  [[nodiscard]] float last_q() const noexcept { return last_q_; }

 private:
  void refresh(float cutoff, float q) noexcept;

  MoogCore core_;
  units::UnitBox cutoff_net_;
  units::UnitBox q_net_;
  units::BlockBuffer cutoff_buf_{1};
  units::BlockBuffer q_buf_{1};
  float last_cutoff_;
  float last_q_;
};

}  // namespace tovix::kernels
