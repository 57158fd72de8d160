// Builders of the shaping, gain, mixing and stereo ops. Each has a fixed path (every numeric
// argument static: constants folded into the unit) and, where the op allows, a live path (the
// arguments become control networks branched from the audio input and read per sample).

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "builder_support.hpp"
#include "tovix/dsp_compile/leaf_args.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_ir/curve.hpp"
#include "tovix/dsp_ir/db.hpp"
#include "tovix/kernels/dynamics.hpp"
#include "tovix/kernels/live_controls.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/kernels/stereo_tools.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/follow.hpp"
#include "tovix/units/pan.hpp"

namespace tovix::dsp_compile {
namespace {

using namespace builder_support;

// Linear crossfade d(1 - m) + w m.
float crossfade(float dry, float wet, float m) noexcept {
  // The weights sum to 1, so m = 0 returns dry and m = 1 returns wet; dry 0.8, wet 0.4 and m =
  // 0.25 give 0.6 + 0.1 = 0.7. The range of m is not checked here: build_drywet clamps it before
  // each call.
  return dry * (1.0f - m) + wet * m;
}

// Neutral values taken by a NaN where a builder clamps.
constexpr float NEUTRAL_MIX = 0.5f;
// Middle of the [-1, 1] range that build_pan clamps a static pan to.
constexpr float NEUTRAL_PAN = 0.0f;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shapers
// ---------------------------------------------------------------------------------------------

LeafResult build_clip(const DspExpr& expr, const BindResolver&, Modulators&,
                      const dsp_ir::Path&) {
  // This op is matched by its tag, with no argument record to parse. An expression of another op
  // yields no_unit(), which is distinct from the std::unexpected that other builders return for
  // bad arguments.
  if (dsp_ir::op_tag(expr) != "clip") return no_unit();
  return unit_result(
      oversampled(box(units::shaper([](float x) { return numeric::clamp(x, -1.0f, 1.0f); }))));
}

namespace {

// saturate and wavefolder: f(d x) with a static drive, f(x drive(t)) otherwise; always inside the
// fixed 2x stage.
template <class Record, class F>
LeafResult drive_shaper(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path, F f) {
  // The op test comes before the parsing, so an expression of another op gives no_unit() and not
  // an argument error.
  if (!is_op<Record>(expr)) return no_unit();
  auto args = Record::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // The number is copied into a local and captured by value, because args is gone once the builder
  // returns while the closure lives on in the unit.
  if (const float* d = args->drive.static_value()) {
    const float drive = *d;
    return oversampled_result(Net(units::shaper([f, drive](float x) { return f(drive * x); })),
                              path);
  }
  // audio_with puts the audio first and the drive second, which is the parameter order of the
  // lambda. The drive source is moved from here, so nothing may read it afterwards.
  Net net = audio_with(std::move(args->drive).into_net()) >>
            Net(units::map<2, 1>([f](float x, float drive) { return f(x * drive); }));
  // The drive network is part of the net handed over, so it goes into the oversampled stage
  // together with the shaper.
  return oversampled_result(std::move(net), path);
}

}  // namespace

// Soft limit by tanh: the output stays within -1 to 1 however large the drive. With drive 2, an
// input of 0.5 becomes tanh(1), about 0.76.
LeafResult build_saturate(const DspExpr& expr, const BindResolver& resolver,
                          Modulators& modulators, const dsp_ir::Path& path) {
  return drive_shaper<SaturateArgs>(expr, resolver, modulators, path,
                                    [](float v) { return std::tanh(v); });
}

// The sine turns back once drive times input passes pi/2, which is what folds the wave. With drive
// 4, an input of 0.5 gives sin(2), about 0.91, and an input of 1 gives sin(4), about -0.76.
LeafResult build_wavefolder(const DspExpr& expr, const BindResolver& resolver,
                            Modulators& modulators, const dsp_ir::Path& path) {
  return drive_shaper<WavefolderArgs>(expr, resolver, modulators, path,
                                      [](float v) { return std::sin(v); });
}

// The factor is applied before the offset: x = 0.5 with factor 2 and offset -0.25 gives 0.75.
// Neither argument is clamped.
LeafResult build_scale(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                       const dsp_ir::Path& path) {
  if (!is_op<ScaleArgs>(expr)) return no_unit();
  auto args = ScaleArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float* factor = args->factor.static_value();
  const float* offset = args->offset.static_value();
  // Folding needs both numbers. If just one is static, the code below turns both into networks,
  // the static one included.
  if (factor != nullptr && offset != nullptr) {
    const float f = *factor;
    const float o = *offset;
    return finish(Net(units::shaper([f, o](float x) { return x * f + o; })), path);
  }
  // The argument order of audio_with fixes the inputs of the map as audio, factor, offset;
  // swapping the two controls would swap gain and offset without any type error.
  Net net = audio_with(std::move(args->factor).into_net(), std::move(args->offset).into_net()) >>
            Net(units::map<3, 1>([](float x, float f, float o) { return x * f + o; }));
  return finish(std::move(net), path);
}

namespace {

// (a / b) mod 1 with the dividend's sign kept, plus 1 when negative: a fraction in [0, 1].
float wrap_unit(float x) noexcept {
  // 1.25 gives 0.25, while -0.25 stays -0.25 here and becomes 0.75 on the next line.
  const float r = std::fmod(x, 1.0f);
  // The upper end is closed because of rounding: a tiny negative remainder such as -1e-9 plus 1 is
  // exactly 1 in float. A NaN fails the comparison and is returned as it is.
  return r < 0.0f ? r + 1.0f : r;
}

}  // namespace

LeafResult build_curve_shape(const DspExpr& expr, const BindResolver&, Modulators&,
                             const dsp_ir::Path& path) {
  // The curve points are taken from the expression's own leaf, while the parsed record supplies
  // the phase.
  const auto* leaf = expr.get_if<DspExpr::CurveShape>();
  if (leaf == nullptr) return no_unit();
  auto args = CurveShapeArgs::from_expr(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Degrees become a fraction of a cycle: 90 gives 0.25, -90 gives 0.75 and 360 gives 0.
  float offset = wrap_unit(args->phase / 360.0f);
  // fmod of an infinity is NaN and wrap_unit lets NaN through, so this one test covers both
  // infinite and NaN phases.
  if (!std::isfinite(offset)) offset = 0.0f;  // an infinite phase has no position in the cycle
  // The points are copied so that the unit does not depend on the expression's lifetime. Copies of
  // the closure share this one constant vector.
  auto points = std::make_shared<const std::vector<dsp_ir::CurvePoint>>(leaf->points);
  return finish(Net(units::shaper([points, offset](float x) {
                  // With no offset the input is left unwrapped, so x = 1 reaches the curve as 1
                  // and not as 0. With offset 0.25, x = 0.9 wraps to 0.15.
                  if (offset != 0.0f) x = wrap_unit(x + offset);
                  return static_cast<float>(dsp_ir::eval_curve(*points, static_cast<double>(x)));
                })),
                path);
}

LeafResult build_lin_to_db(const DspExpr& expr, const BindResolver&, Modulators&,
                           const dsp_ir::Path& path) {
  if (!is_op<LinToDbArgs>(expr)) return no_unit();
  auto args = LinToDbArgs::from_expr(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // The floor is converted to a linear level once at build time, so the sample loop compares
  // amplitudes and takes a single logarithm.
  const float floor = dsp_ir::db_to_linear(args->floor_db);
  return finish(Net(units::shaper([floor](float x) {
                  // Taking the maximum before the logarithm keeps silence from becoming minus
                  // infinity. With a floor of -60 dB the linear floor is 0.001, so an input of 0
                  // reads -60, while 0.5 and -0.5 both read about -6.02.
                  return 20.0f * std::log10(numeric::max(std::fabs(x), floor));
                })),
                path);
}

LeafResult build_db_to_lin(const DspExpr& expr, const BindResolver&, Modulators&,
                           const dsp_ir::Path& path) {
  if (dsp_ir::op_tag(expr) != "db_to_lin") return no_unit();
  return finish(db_to_amp(), path);
}

// ---------------------------------------------------------------------------------------------
// Gains
// ---------------------------------------------------------------------------------------------

namespace {

// gain_db and vca: a constant multiplier for a static gain; otherwise the per-channel law
// law(x, g) per sample, on one channel or, with stereo_audio, on two under one mono control.
template <class Law>
LeafResult gain_unit(BindableSrc gain, float static_factor, bool is_static,
                     const Modulators& modulators, const dsp_ir::Path& path, Law law,
                     kernels::SlotScale::Factor slot_factor) {
  // The only use of static_factor; callers pass 0 as a filler when the gain is not static.
  if (is_static) return finish(Net(units::scale_by(static_factor)), path);
  // This test precedes the stereo one, so a gain read from a slot takes this branch even when
  // stereo_audio is set. The cell itself is handed over and no control network is built.
  if (gain.is_live()) {
    // A slot's gain: the number's one-channel factor, worked out from the slot once a block.
    return unit_result(std::make_unique<kernels::SlotScale>(
        nullptr, std::get<BindableSrc::Live>(gain.source).cell, slot_factor, 0.0f, kernels::SlotScale::Hash::Source));
  }
  if (modulators.stereo_audio) {
    // The law is passed as a factory, so each call makes a separate map unit, while the gain
    // network is moved in once and shared as the mono control.
    return finish(stereo_audio_x_control(std::move(gain).into_net(),
                                         [law] { return box(units::map<2, 1>(law)); }),
                  path);
  }
  std::vector<Net> controls;
  controls.push_back(std::move(gain).into_net());
  return finish(fed(Net(units::map<2, 1>(law)), std::move(controls)), path);
}

}  // namespace

LeafResult build_gain_db(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                         const dsp_ir::Path& path) {
  if (!is_op<GainDbArgs>(expr)) return no_unit();
  auto args = GainDbArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float* g = args->gain_db.static_value();
  // The factor is worked out before the call below moves args->gain_db away; after that, g is only
  // compared with null and not dereferenced.
  const float factor = g ? dsp_ir::db_to_linear(*g) : 0.0f;
  // The per-sample law and the slot factor use the same conversion, so a given dB value means the
  // same gain on either route: 0 dB is 1 and -20 dB is 0.1. Change both together.
  return gain_unit(std::move(args->gain_db), factor, g != nullptr, modulators, path,
                   [](float x, float db) { return x * dsp_ir::db_to_linear(db); },
                   [](float db, float) noexcept { return dsp_ir::db_to_linear(db); });
}

LeafResult build_vca(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                     const dsp_ir::Path& path) {
  if (!is_op<VcaArgs>(expr)) return no_unit();
  auto args = VcaArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float* g = args->gain.static_value();
  const float factor = g ? *g : 0.0f;
  // The gain is already linear, so the slot factor is the slot's value unchanged. No range is
  // imposed: a negative gain inverts the signal.
  return gain_unit(std::move(args->gain), factor, g != nullptr, modulators, path,
                   units::Product{}, [](float v, float) noexcept { return v; });
}

LeafResult build_pass(const DspExpr& expr, const BindResolver&, Modulators&,
                      const dsp_ir::Path& path) {
  if (dsp_ir::op_tag(expr) != "pass") return no_unit();
  return finish(Net(units::Pass(1)), path);
}

// ---------------------------------------------------------------------------------------------
// Automatic gain
// ---------------------------------------------------------------------------------------------

LeafResult build_normalize(const DspExpr& expr, const BindResolver& resolver,
                           Modulators& modulators, const dsp_ir::Path& path) {
  if (!is_op<NormalizeArgs>(expr)) return no_unit();
  auto args = NormalizeArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // held_value yields a value for numbers and slots. If either argument is a network instead, both
  // go to the per-sample kernel at the end.
  const std::optional<float> target = held_value(args->target);
  const std::optional<float> time_s = held_value(args->time_s);
  if (target && time_s) {
    // Numbers, or slots read once a block and set into the stages as numbers are.
    static constexpr auto held_time = [](float t) noexcept { return numeric::max(t, 0.001f); };
    Follows follows;
    // The rule applies the same 1 ms minimum as the constructor below, so a slot moved to 0 is
    // held at 0.001 just as a number would be. It has to be added before the follower is wrapped.
    follows.add(args->time_s,
                [](float v) noexcept { return units::Setting::release(held_time(v)); });
    Net level =
        Net(units::shaper([](float x) { return std::fabs(x); })) >>
        follows.around(units::AFollow(0.005f, held_time(*time_s), units::FollowStart::Zero));
    // Added only after the follower has been wrapped, since the target drives the gain stage and
    // not the level stage.
    follows.add(args->target, [](float v) noexcept { return units::Setting::value(v); });
    Net gain;
    if (args->target.is_live()) {
      // A slot target needs a unit whose value can be set later; a number is folded into the plain
      // map of the other branch.
      gain = follows.around(kernels::NormalizeGain(*target));
    } else {
      const float t = kernels::NormalizeGain::held(*target);
      gain = Net(units::map<2, 1>([t](float x, float lvl) {
        // The level floor avoids a division by zero and the cap of 4 limits how far quiet input is
        // raised. With t = 0.5, a level of 0.25 gives gain 2, and a level of 0.05 would give 10
        // but is held to 4.
        return x * numeric::min(t / numeric::max(lvl, 0.001f), 4.0f);
      }));
    }
    // Both branches hear the same input, so the gain stage receives the untouched sample first and
    // its level second.
    Net net = (Net(units::Pass(1)) ^ std::move(level)) >> std::move(gain);
    return finish(std::move(net), path);
  }
  // The kernel's inputs arrive as audio, target, time, each read per sample.
  Net net = audio_with(std::move(args->target).into_net(), std::move(args->time_s).into_net()) >>
            Net(kernels::LiveNormalize());
  return finish(std::move(net), path);
}

// ---------------------------------------------------------------------------------------------
// Dry/wet
// ---------------------------------------------------------------------------------------------

LeafResult build_drywet(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path) {
  if (!is_op<DrywetArgs>(expr)) return no_unit();
  auto args = DrywetArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  Net wet = std::move(args->wet).into_net();
  const float* fixed_mix = args->mix.static_value();
  // One rule for the static and the per-sample mix: 1.5 becomes 1, -0.2 becomes 0 and NaN becomes
  // an even blend.
  const auto mix_of = [](float m) { return numeric::clamp_or(m, 0.0f, 1.0f, NEUTRAL_MIX); };

  // Only a self-contained source with two outputs counts as stereo; a wet network that listens to
  // the audio takes the mono route. ok() is tested first, before the channel counts are asked for.
  const bool stereo_wet = wet.ok() && wet.inputs() == 0 && wet.outputs() == 2;
  if (!stereo_wet) {
    Net feed = audio_with(std::move(wet));
    if (fixed_mix != nullptr) {
      // A fixed mix is clamped once here, so the sample loop does no range check.
      const float m = mix_of(*fixed_mix);
      return finish(std::move(feed) >> Net(units::map<2, 1>([m](float d, float w) {
                      return crossfade(d, w, m);
                    })),
                    path);
    }
    // The mix network is branched beside the feed, which adds its output as the third channel:
    // (dry, wet, mix).
    Net net = (std::move(feed) ^ as_signal_consumer(std::move(args->mix).into_net())) >>
              Net(units::map<3, 1>([mix_of](float d, float w, float m) {
                return crossfade(d, w, mix_of(m));
              }));
    return finish(std::move(net), path);
  }

  // A stereo wet signal: two dry channels, each blended with the wet signal of its side.
  Net feed = Net(units::Pass(2)) ^ (std::move(wet) | Net(units::Sink(2)));  // (dL, dR, wL, wR)
  if (fixed_mix != nullptr) {
    const float m = mix_of(*fixed_mix);
    // The inputs come in pairs, dry left and right and then wet left and right, and both sides use
    // the same m.
    return finish(std::move(feed) >> Net(units::map<4, 2>([m](float dl, float dr, float wl, float wr) {
                    return std::array<float, 2>{crossfade(dl, wl, m), crossfade(dr, wr, m)};
                  })),
                  path);
  }
  // A mix network that listens hears the average of the two dry channels.
  Net mix_fed = control_of_both_channels(std::move(args->mix).into_net());
  // The control joins as the fifth channel, after the four audio channels of the feed.
  Net net = (std::move(feed) ^ std::move(mix_fed)) >>
            Net(units::map<5, 2>([mix_of](float dl, float dr, float wl, float wr, float m) {
              // Clamped once per frame and used for both sides, so left and right cannot drift
              // apart in their blend.
              const float c = mix_of(m);
              return std::array<float, 2>{crossfade(dl, wl, c), crossfade(dr, wr, c)};
            }));
  return finish(std::move(net), path);
}

// ---------------------------------------------------------------------------------------------
// Stereo placement
// ---------------------------------------------------------------------------------------------

LeafResult build_pan(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                     const dsp_ir::Path& path) {
  if (!is_op<PanArgs>(expr)) return no_unit();
  auto args = PanArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (const float* p = args->pan.static_value()) {
    // Out-of-range numbers stop at the nearest edge, so 3 becomes 1; NaN goes to the centre.
    return finish(Net(units::Pan(numeric::clamp_or(*p, -1.0f, 1.0f, NEUTRAL_PAN))), path);
  }
  return finish(kernels::pan_mod_unit(as_signal_consumer(std::move(args->pan).into_net())), path);
}

LeafResult build_widener(const DspExpr& expr, const BindResolver& resolver,
                         Modulators& modulators, const dsp_ir::Path& path) {
  if (!is_op<WidenerArgs>(expr)) return no_unit();
  auto args = WidenerArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Three cases in order: a number is folded into the unit, a slot moves a delay once a block, and
  // a network drives the modulated unit at the end.
  if (const float* w = args->width.static_value()) return finish(kernels::widener_unit(*w), path);
  if (args->width.is_live()) {
    // The number's fixed delay on a line with room for the widest setting, moved to the slot's
    // delay once a block where the slot moved.
    Follows follows;
    // The same width-to-delay conversion serves this rule and the constructor below, so the
    // starting delay matches what the slot's value would set.
    follows.add(args->width,
                [](float v) noexcept { return units::Setting::time(kernels::widener_delay_s(v)); });
    // Dereferenced without a test: this branch relies on held_value returning a value for each
    // live source.
    const float w = *held_value(args->width);
    return finish(kernels::widener_around(follows.around(units::Delay(kernels::widener_delay_s(w),
                                                                      kernels::WIDENER_MAX_S))),
                  path);
  }
  return finish(kernels::widener_mod_unit(as_signal_consumer(std::move(args->width).into_net())),
                path);
}

LeafResult build_mid_side(const DspExpr& expr, const BindResolver& resolver,
                          Modulators& modulators, const dsp_ir::Path& path) {
  if (!is_op<MidSideArgs>(expr)) return no_unit();
  auto args = MidSideArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (const float* w = args->width.static_value()) return finish(kernels::mid_side_unit(*w), path);
  // The control value and its bridge come from one conversion and must stay paired: the kernel
  // reads the value, and the bridge is attached around it. They are separate members, so moving
  // the bridge in the same call does not disturb the value.
  ControlWithBridge control = std::move(args->width).into_control();
  return finish(with_bridge_stereo(kernels::mid_side_live_unit(control.control.value),
                                   std::move(control.bridge)),
                path);
}

}  // namespace tovix::dsp_compile
