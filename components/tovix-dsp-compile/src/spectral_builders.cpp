// Builders of the block-processing ops: FFT resynthesis with a per-bin process (`spectral`),
// convolution with an embedded impulse (`convolve`) and pitch correction (`autotune`).

#include <memory>
#include <variant>

#include "builder_support.hpp"
#include "tovix/dsp_compile/leaf_args.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/kernels/autotune.hpp"
#include "tovix/kernels/spectral.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/convolve.hpp"

namespace tovix::dsp_compile {

using namespace builder_support;

// Takes the mode's number straight from the leaf at build time. The resolver, modulators and path
// go unused, so nothing here binds or modulates it.
LeafResult build_spectral(const DspExpr& expr, const BindResolver&, Modulators&,
                          const dsp_ir::Path&) {
  const auto* leaf = expr.get_if<DspExpr::Spectral>();
  if (leaf == nullptr) return no_unit();
  using Mode = dsp_ir::SpectralMode;
  // The lambda names UnitBox as its return type because std::visit needs one common result type
  // for all alternatives.
  return unit_result(std::visit(
      [](const auto& m) -> UnitBox {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Mode::PitchShift>) {
          return kernels::bin_remap_pitch_shift_unit(m.semitones);
        } else if constexpr (std::is_same_v<M, Mode::Freeze>) {
          return kernels::spectral_unit(kernels::SpectralProcess::Freeze, m.amount);
        } else if constexpr (std::is_same_v<M, Mode::Blur>) {
          return kernels::spectral_unit(kernels::SpectralProcess::Blur, m.width);
        } else {
          // The catch-all branch: any alternative not named above must have a threshold member, or
          // this stops compiling. A new mode that has one would silently become a gate.
          return kernels::spectral_unit(kernels::SpectralProcess::Gate, m.threshold);
        }
      },
      leaf->mode.data));
}

LeafResult build_convolve(const DspExpr& expr, const BindResolver& resolver,
                          Modulators& modulators, const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Convolve>();
  if (leaf == nullptr) return no_unit();
  // An empty impulse gives a one-channel pass-through before the size check and argument parsing,
  // so mix is not read at all and errors in it go unreported.
  if (leaf->ir.size() == 0) return finish(Net(units::Pass(1)), path);
  // The size is checked before the Convolver is built from the samples, so a rejected impulse
  // costs no convolver.
  if (auto bad = check_buffer_samples(leaf->ir.size(), "convolve", "ir", path)) {
    return std::unexpected(std::move(*bad));
  }
  auto args = ConvolveArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  Net wet(units::Convolver(leaf->ir.samples()));
  return finish(effect_with_mix(std::move(wet), std::move(args->mix)), path);
}

// Key and scale are fixed at build time, while strength and retune time reach the kernel as
// readers of controls.
LeafResult build_autotune(const DspExpr& expr, const BindResolver& resolver,
                          Modulators& modulators, const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Autotune>();
  if (leaf == nullptr) return no_unit();
  auto args = AutotuneArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Each argument splits into a control, which the kernel reads, and a bridge, which is joined to
  // the net further down.
  ControlWithBridge strength = std::move(args->strength).into_control();
  ControlWithBridge retune = std::move(args->retune_s).into_control();
  // The enums' numeric values are passed on, so renumbering key or scale changes what the kernel
  // receives.
  Net unit = kernels::autotune_unit(static_cast<std::uint8_t>(leaf->key),
                                    static_cast<std::uint8_t>(leaf->scale),
                                    strength.control.reader(), retune.control.reader());
  // Both bridges wrap the finished unit, strength first and retune outside it.
  unit = with_bridge(std::move(unit), std::move(strength.bridge));
  unit = with_bridge(std::move(unit), std::move(retune.bridge));
  return finish(std::move(unit), path);
}

}  // namespace tovix::dsp_compile
