// The entry, the builder table, oversampling and the helpers shared by every builder family.

#include "tovix/dsp_compile/leaf_factory.hpp"

#include <cmath>

#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/dsp_ir/db.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/number.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/oversample.hpp"

namespace tovix::dsp_compile {

// ---------------------------------------------------------------------------------------------
// Builder table
// ---------------------------------------------------------------------------------------------

#define TOVIX_ROW(name) LeafBuilderRow{#name, &build_##name}
// One token gives both the op string and the function build_<name>, so a row's name must equal the
// tag op_tag returns for that leaf. Surplus rows fail to compile, but too few would leave empty
// rows at the end, so change LEAF_BUILDER_COUNT along with the list.
const std::array<LeafBuilderRow, LEAF_BUILDER_COUNT> LEAF_BUILDERS = {{
    TOVIX_ROW(noise),         TOVIX_ROW(oscillator),   TOVIX_ROW(sample),
    TOVIX_ROW(granular),      TOVIX_ROW(convolve),     TOVIX_ROW(pink_noise),
    TOVIX_ROW(brown_noise),   TOVIX_ROW(dc),           TOVIX_ROW(note_hz),
    TOVIX_ROW(ext_in),        TOVIX_ROW(adsr),         TOVIX_ROW(phasor),
    TOVIX_ROW(lfo),           TOVIX_ROW(env),          TOVIX_ROW(curve),
    TOVIX_ROW(lowpass_hz),    TOVIX_ROW(highpass_hz),  TOVIX_ROW(bandpass_hz),
    TOVIX_ROW(notch_hz),      TOVIX_ROW(peak_hz),      TOVIX_ROW(bell_hz),
    TOVIX_ROW(lowshelf_hz),   TOVIX_ROW(highshelf_hz), TOVIX_ROW(dcblock_hz),
    TOVIX_ROW(delay),         TOVIX_ROW(follow),       TOVIX_ROW(gain_computer),
    TOVIX_ROW(lin_to_db),     TOVIX_ROW(db_to_lin),    TOVIX_ROW(gain_db),
    TOVIX_ROW(clip),          TOVIX_ROW(saturate),     TOVIX_ROW(exciter),
    TOVIX_ROW(bitcrush),      TOVIX_ROW(wavefolder),   TOVIX_ROW(vca),
    TOVIX_ROW(scale),         TOVIX_ROW(fm_op),        TOVIX_ROW(curve_shape),
    TOVIX_ROW(spectral),      TOVIX_ROW(autotune),     TOVIX_ROW(compressor),
    TOVIX_ROW(upward_compressor), TOVIX_ROW(moog_hz),  TOVIX_ROW(morph_hz),
    TOVIX_ROW(allpass_hz),    TOVIX_ROW(limiter),      TOVIX_ROW(glue),
    TOVIX_ROW(chorus),        TOVIX_ROW(ensemble),     TOVIX_ROW(reverb),
    TOVIX_ROW(reverb_stereo), TOVIX_ROW(pan),          TOVIX_ROW(widener),
    TOVIX_ROW(ping_pong),     TOVIX_ROW(mid_side),     TOVIX_ROW(pluck),
    TOVIX_ROW(flanger),       TOVIX_ROW(phaser),       TOVIX_ROW(pass),
    TOVIX_ROW(normalize),     TOVIX_ROW(drywet),
}};
#undef TOVIX_ROW

// ---------------------------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------------------------

LeafResult compile_leaf_with_modulators(const dsp_ir::DspExpr& expr, const BindResolver& resolver,
                                        Modulators& modulators, const dsp_ir::Path& path) {
  const std::string_view op = dsp_ir::op_tag(expr);
  const LeafBuilderRow* row = nullptr;
  for (const LeafBuilderRow& r : LEAF_BUILDERS) {
    if (r.op == op) {
      row = &r;
      break;
    }
  }
  // An op without a row is a success holding no unit, not an error; callers have to tell the three
  // outcomes apart.
  if (row == nullptr) return std::optional<units::UnitBox>{};
  LeafResult built = row->build(expr, resolver, modulators, path);
  // Errors and empty results go back untouched; the double dereference below needs both levels to
  // be present.
  if (!built || !built->has_value()) return built;
  // Only ops the catalogue classes as Nonlinear are wrapped, and a factor of 0 or 1 leaves even
  // those at the base rate.
  if (modulators.oversample >= 2 && dsp_ir::op_aliasing(op) == dsp_ir::Aliasing::Nonlinear) {
    **built = oversample_unit(std::move(**built), modulators.oversample);
  }
  return built;
}

// ---------------------------------------------------------------------------------------------
// Oversampling
// ---------------------------------------------------------------------------------------------

units::UnitBox oversample_unit(units::UnitBox unit, std::uint32_t factor) {
  // The null test comes before the unit's port counts are read; a null unit is handed back as
  // null.
  if (factor <= 1 || !unit) return unit;
  // Any factor above 2 takes the two-stage path, so 3, 4 and 8 all give the same nesting.
  const bool twice = factor == 2;
  if (unit->inputs() == 1 && unit->outputs() == 1) {
    using Block = dsp_exec::BlockOversampler<>;
    if (twice) return std::make_unique<Block>(std::move(unit));
    // The inner stage is moved into the outer one as a concrete type, with no UnitBox between the
    // two.
    return std::make_unique<dsp_exec::BlockOversampler<Block>>(Block(std::move(unit)));
  }
  // Units with 1 input and 1 output have already returned. This takes the other shapes of 0 to 4
  // inputs and 1 or 2 outputs, such as a stereo 2-in, 2-out unit.
  if (unit->inputs() <= 4 && unit->outputs() >= 1 && unit->outputs() <= 2) {
    units::UnitBox once = std::make_unique<units::Oversampler2x>(std::move(unit));
    if (twice) return once;
    return std::make_unique<units::Oversampler2x>(std::move(once));
  }
  // Other shapes, say 5 inputs or 3 outputs, come back unwrapped and without an error, so they run
  // at the base rate.
  return unit;
}

units::UnitBox oversampled(units::UnitBox unit) {
  // Here the shape is a precondition, whereas oversample_unit passes shapes it can't wrap straight
  // through. Testing for null first keeps the port queries off an empty box.
  if (!unit || unit->inputs() != 1 || unit->outputs() != 1) {
    numeric::broken_invariant("oversampled takes a unit with 1 input and 1 output");
  }
  return std::make_unique<units::Oversampler2x>(std::move(unit));
}

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

CompileError bad_recipe(std::string_view op, const wavetable::RecipeError& error,
                        const dsp_ir::Path& path) {
  return CompileError::invalid_arg("recipe", path, op, error.message());
}

std::optional<CompileError> check_buffer_seconds(double seconds, std::string_view op,
                                                 std::string_view arg, const dsp_ir::Path& path) {
  // The limit itself is allowed, and so are zero and negative lengths; this checks the upper bound
  // alone.
  if (seconds <= MAX_BUFFER_SECONDS) return std::nullopt;  // NaN fails the test
  // NaN and infinity are spelled out here, so number_text gets finite values only. "inf" needs no
  // sign, because negative infinity has already passed the test above.
  const std::string text = std::isnan(seconds)   ? std::string("NaN")
                           : std::isinf(seconds) ? std::string("inf")
                                                 : json::number_text(seconds);
  return CompileError::invalid_arg(arg, path, op,
                                   "a buffer of " + text + " s is longer than the limit of " +
                                       json::number_text(MAX_BUFFER_SECONDS) + " s");
}

std::optional<CompileError> check_buffer_samples(std::uint64_t samples, std::string_view op,
                                                 std::string_view arg, const dsp_ir::Path& path) {
  if (samples <= MAX_BUFFER_SAMPLES) return std::nullopt;
  return CompileError::invalid_arg(arg, path, op,
                                   "a buffer of " + std::to_string(samples) +
                                       " samples is longer than the limit of " +
                                       std::to_string(MAX_BUFFER_SAMPLES) + " samples");
}

Net db_to_amp() {
  return Net(units::shaper([](float x) { return dsp_ir::db_to_linear(x); }));
}

namespace {

struct Average {
  template <class V>
  V operator()(V a, V b) const noexcept {
    // Being a template, the same functor serves any type with these operators, scalar or vector.
    // Inputs 1.0 and 0.5 give 0.75.
    return (a + b) * 0.5f;
  }
};

}  // namespace

Net stereo_audio_x_control(Net control, const ChannelMaker& make_channel) {
  // The control is folded to one channel first, because the network below has a single input for
  // it.
  Net folded = mono_fold(std::move(control));
  // Both branches yield a net with two inputs and one output. A control that takes input hears the
  // mean of left and right; one that takes none is stacked with a sink that swallows the pair, so
  // that its input count still matches.
  Net fed = folded.inputs() >= 1
                ? Net(units::map<2, 1>(Average{})) >> as_signal_consumer(std::move(folded))
                : std::move(folded) | Net(units::Sink(2));
  // Both sides of the branch read the same stereo pair, which is why the control side must have
  // exactly two inputs. The control is worked out once and shared by both channels.
  Net fanned = Net(units::Pass(2)) ^ std::move(fed);  // (L, R, control)
  auto channels = std::make_unique<units::Network>(3, 2);
  // The maker is called once per channel, so left and right are separate units. Each must take
  // audio on input 0 and control on input 1, and give its result on output 0.
  const auto left = channels->push(make_channel());
  const auto right = channels->push(make_channel());
  channels->connect_input(0, left, 0);
  // Network input 2 is the control and goes to both channels, while inputs 0 and 1 each reach one
  // channel only; there is no crosstalk between left and right audio.
  channels->connect_input(2, left, 1);
  channels->connect_input(1, right, 0);
  channels->connect_input(2, right, 1);
  channels->connect_output(left, 0, 0);
  channels->connect_output(right, 0, 1);
  return std::move(fanned) >> Net(units::UnitBox(std::move(channels)));
}

}  // namespace tovix::dsp_compile
