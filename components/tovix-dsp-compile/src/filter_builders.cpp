// Builders of the filter ops. With every argument a number, a filter holds constant coefficients
// (computed once, and again when the rate is set); with any argument live or a signal, the
// arguments become control networks branched from the audio input and the filter takes them as
// further inputs, recomputing its coefficients only at samples where they change. No builder
// clamps cutoff, Q, gain or morph.

#include <algorithm>
#include <memory>
#include <vector>

#include "builder_support.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/dsp_compile/leaf_args.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_ir/db.hpp"
#include "tovix/kernels/control_rate.hpp"
#include "tovix/kernels/live_controls.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/filter.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::dsp_compile {
namespace {

using namespace builder_support;
using units::SvfMode;

// The state-variable responses: (cutoff, q), and for the bell and shelves a gain in dB taken as
// 10^(dB/20).
template <class Record>
LeafResult svf_builder(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                       const dsp_ir::Path& path, SvfMode mode) {
  constexpr bool HAS_GAIN = requires(Record r) {
    r.gain_db;
  };
  if (!is_op<Record>(expr)) return no_unit();
  auto args = Record::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float* c = args->cutoff_hz.static_value();
  const float* q = args->q.static_value();
  const float* g = nullptr;
  if constexpr (HAS_GAIN) g = args->gain_db.static_value();
  if (c != nullptr && q != nullptr && (!HAS_GAIN || g != nullptr)) {
    const float gain = g != nullptr ? dsp_ir::db_to_linear(*g) : 1.0f;
    return finish(Net(units::Svf<float>(mode, *c, *q, gain)), path);
  }
  std::vector<Net> controls;
  controls.push_back(std::move(args->cutoff_hz).into_net());
  controls.push_back(std::move(args->q).into_net());
  if constexpr (HAS_GAIN) {
    // A two-channel gain network is folded to one channel before the conversion.
    controls.push_back(mono_fold(std::move(args->gain_db).into_net()) >> db_to_amp());
  }
  return finish(fed(Net(units::SvfControl(mode)), std::move(controls)), path);
}

}  // namespace

// One builder per response: the record's op, its argument record, and the SVF response.
#define TOVIX_SVF_BUILDER(name, Record, mode)                                    \
  LeafResult build_##name(const DspExpr& expr, const BindResolver& resolver,     \
                          Modulators& modulators, const dsp_ir::Path& path) {    \
    return svf_builder<Record>(expr, resolver, modulators, path, SvfMode::mode); \
  }
TOVIX_SVF_BUILDER(lowpass_hz, LowpassHzArgs, Lowpass)
TOVIX_SVF_BUILDER(highpass_hz, HighpassHzArgs, Highpass)
TOVIX_SVF_BUILDER(bandpass_hz, BandpassHzArgs, Bandpass)
TOVIX_SVF_BUILDER(notch_hz, NotchHzArgs, Notch)
TOVIX_SVF_BUILDER(peak_hz, PeakHzArgs, Peak)
TOVIX_SVF_BUILDER(allpass_hz, AllpassHzArgs, Allpass)
TOVIX_SVF_BUILDER(bell_hz, BellHzArgs, Bell)
TOVIX_SVF_BUILDER(lowshelf_hz, LowshelfHzArgs, Lowshelf)
TOVIX_SVF_BUILDER(highshelf_hz, HighshelfHzArgs, Highshelf)
#undef TOVIX_SVF_BUILDER

LeafResult build_morph_hz(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                          const dsp_ir::Path& path) {
  if (!is_op<MorphHzArgs>(expr)) return no_unit();
  auto args = MorphHzArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float* c = args->cutoff_hz.static_value();
  const float* q = args->q.static_value();
  const float* m = args->morph.static_value();
  if (c != nullptr && q != nullptr && m != nullptr) {
    Net fixed = Net(units::Pass(1)) | Net(units::Constant(std::vector<float>{*c, *q, *m}));
    return finish(std::move(fixed) >> Net(units::MorphFilter()), path);
  }
  Net net = (audio_with(std::move(args->cutoff_hz).into_net(), std::move(args->q).into_net()) ^
             as_signal_consumer(std::move(args->morph).into_net())) >>
            Net(units::MorphFilter());
  return finish(std::move(net), path);
}

LeafResult build_moog_hz(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                         const dsp_ir::Path& path) {
  if (!is_op<MoogHzArgs>(expr)) return no_unit();
  auto args = MoogHzArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float* c = args->cutoff_hz.static_value();
  const float* q = args->q.static_value();
  if (c != nullptr && q != nullptr) return finish(Net(units::LadderLowpass(*c, *q)), path);

  constexpr float INITIAL_CUTOFF = 1000.0f;
  constexpr float INITIAL_Q = 0.5f;
  const float cutoff = c != nullptr ? *c : INITIAL_CUTOFF;
  const float resonance = q != nullptr ? *q : INITIAL_Q;
  auto cutoff_net = finish_net(as_signal_consumer(std::move(args->cutoff_hz).into_net()), path);
  if (!cutoff_net) return std::unexpected(std::move(cutoff_net.error()));
  auto q_net = finish_net(as_signal_consumer(std::move(args->q).into_net()), path);
  if (!q_net) return std::unexpected(std::move(q_net.error()));
  if ((*cutoff_net)->inputs() != 1 || (*cutoff_net)->outputs() != 1 || (*q_net)->inputs() != 1 ||
      (*q_net)->outputs() != 1) {
    return std::unexpected(CompileError::net_rejected(
        path,
        "the cutoff and q networks of a live ladder filter must have one input and one output"));
  }
  const unsigned factor = std::max(modulators.oversample, 1u);
  modulators.oversample = 1;  // the ladder oversamples itself; the entry must not wrap it again
  return unit_result(std::make_unique<kernels::ControlRateCutoffQ>(
      factor, std::move(*cutoff_net), std::move(*q_net), cutoff, resonance));
}

LeafResult build_dcblock_hz(const DspExpr& expr, const BindResolver& resolver,
                            Modulators& modulators, const dsp_ir::Path& path) {
  if (!is_op<DcblockHzArgs>(expr)) return no_unit();
  auto args = DcblockHzArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (const float* c = args->cutoff_hz.static_value())
    return finish(Net(units::DcBlocker(*c)), path);
  if (args->cutoff_hz.is_live()) {
    // A slot's cutoff: the blocker of its present value, set anew when the slot moves.
    SharedCell cell = std::get<BindableSrc::Live>(args->cutoff_hz.source).cell;
    auto blocker = std::make_unique<units::DcBlocker>(cell->get());
    return unit_result(std::make_unique<kernels::SlotSettings>(
        std::move(blocker),
        std::vector<kernels::SlotSettings::Follow>{
            {std::move(cell), [](float v) noexcept { return units::Setting::cutoff(v); }}}));
  }
  return finish(audio_with(std::move(args->cutoff_hz).into_net()) >> Net(kernels::LiveDcBlock()),
                path);
}

}  // namespace tovix::dsp_compile
