// The leaf unit factory: one leaf expression with its node's Modulators record becomes one unit of
// the unit library, through a table of one builder per leaf op.
//
// Index
//   1. Results and the builder table
//   2. The entry: compile_leaf_with_modulators
//   3. Oversampling: oversample_unit, oversampled
//   4. Helpers shared by the builders: bad_recipe, buffer bounds, db_to_amp,
//      stereo_audio_x_control
//   5. The builders, in table order
//
// Every unit is created for the nominal 44100 Hz; the engine sets the real rate later. A builder
// given an expression of another op returns no unit (the table never asks for that); argument
// errors come back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_compile/modulators.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/units/unit.hpp"
#include "tovix/wavetable/recipe.hpp"

namespace tovix::dsp_compile {

// ---------------------------------------------------------------------------------------------
// 1. Results and the builder table
// ---------------------------------------------------------------------------------------------

// A unit, no unit (the op has no builder: a combinator), or an error.
using LeafResult = std::expected<std::optional<units::UnitBox>, CompileError>;

using LeafBuilder = LeafResult (*)(const dsp_ir::DspExpr& expr, const BindResolver& resolver,
                                   Modulators& modulators, const dsp_ir::Path& path);

struct LeafBuilderRow {
  std::string_view op;
  LeafBuilder build;
};

inline constexpr std::size_t LEAF_BUILDER_COUNT = 62;
// One row per leaf op of the catalogue.
extern const std::array<LeafBuilderRow, LEAF_BUILDER_COUNT> LEAF_BUILDERS;

// ---------------------------------------------------------------------------------------------
// 2. The entry
// ---------------------------------------------------------------------------------------------

// Finds the op's row (exact name), runs its builder, and wraps the unit in `oversample_unit` when
// the catalogue marks the op as nonlinear-aliasing and `modulators.oversample` (read after the
// builder, which may lower it to 1) is 2 or more. No row: no unit. Errors come back unchanged.
[[nodiscard]] LeafResult compile_leaf_with_modulators(const dsp_ir::DspExpr& expr,
                                                      const BindResolver& resolver,
                                                      Modulators& modulators,
                                                      const dsp_ir::Path& path);

// ---------------------------------------------------------------------------------------------
// 3. Oversampling
// ---------------------------------------------------------------------------------------------

// Factor 2: one 2x stage; any factor above 2: two nested 2x stages (4x); factor 0 or 1: the unit
// unchanged. A one-in, one-out unit goes into the block oversampler; a unit with 0 to 4 inputs and
// 1 or 2 outputs into the library's oversampler; any other shape comes back unchanged.
[[nodiscard]] units::UnitBox oversample_unit(units::UnitBox unit, std::uint32_t factor);

// The library's 2x oversampler around a one-in, one-out unit (the inner unit runs at 88200 Hz
// until the real rate is set). Another shape is a broken invariant.
[[nodiscard]] units::UnitBox oversampled(units::UnitBox unit);

// ---------------------------------------------------------------------------------------------
// 4. Helpers shared by the builders
// ---------------------------------------------------------------------------------------------

// InvalidArg for argument "recipe" with the recipe error's text.
[[nodiscard]] CompileError bad_recipe(std::string_view op, const wavetable::RecipeError& error,
                                      const dsp_ir::Path& path);

// Longest buffer a document may ask for, in seconds at any rate (delay lines) and in samples
// (impulses, embedded samples): generous (a 3 s delay at 192 kHz is far inside), but bounded so
// that a document cannot make the host exhaust its memory.
inline constexpr double MAX_BUFFER_SECONDS = 60.0;
inline constexpr std::uint64_t MAX_BUFFER_SAMPLES = 60ull * 192000ull;

// InvalidArg when `seconds` is above MAX_BUFFER_SECONDS or not a number (infinite included).
[[nodiscard]] std::optional<CompileError> check_buffer_seconds(double seconds, std::string_view op,
                                                               std::string_view arg,
                                                               const dsp_ir::Path& path);
// InvalidArg when `samples` is above MAX_BUFFER_SAMPLES.
[[nodiscard]] std::optional<CompileError> check_buffer_samples(std::uint64_t samples,
                                                               std::string_view op,
                                                               std::string_view arg,
                                                               const dsp_ir::Path& path);

// One input, one output: 10^(x/20) per sample, no floor, no clamp.
[[nodiscard]] Net db_to_amp();

// Makes one per-channel unit with inputs (audio, control) and one output.
using ChannelMaker = std::function<units::UnitBox()>;

// Two inputs, two outputs: the mono control (folded to one channel; a control with inputs hears
// the average of the two channels, one without inputs ignores them) feeds one instance of the
// per-channel unit on each channel.
[[nodiscard]] Net stereo_audio_x_control(Net control, const ChannelMaker& make_channel);

// The wet unit blended with its own input: (1 - mix) dry + mix wet per channel, mono for a wet
// unit with fewer than two outputs, stereo otherwise. A fixed mix is clamped to [0, 1] once (NaN
// counts as 1) and a mix of 1 returns the wet unit alone; a live or signal mix is clamped per
// sample (in the stereo form its network is expected to read no audio). The dry path is not
// delayed.
[[nodiscard]] Net effect_with_mix(Net wet, BindableSrc mix);

// ---------------------------------------------------------------------------------------------
// 5. The builders, in table order
// ---------------------------------------------------------------------------------------------

#define TOVIX_LEAF_BUILDER(name)                                                              \
  [[nodiscard]] LeafResult build_##name(const dsp_ir::DspExpr& expr, const BindResolver& resolver, \
                                        Modulators& modulators, const dsp_ir::Path& path)
TOVIX_LEAF_BUILDER(noise);
TOVIX_LEAF_BUILDER(oscillator);
TOVIX_LEAF_BUILDER(sample);
TOVIX_LEAF_BUILDER(granular);
TOVIX_LEAF_BUILDER(convolve);
TOVIX_LEAF_BUILDER(pink_noise);
TOVIX_LEAF_BUILDER(brown_noise);
TOVIX_LEAF_BUILDER(dc);
TOVIX_LEAF_BUILDER(note_hz);
TOVIX_LEAF_BUILDER(ext_in);
TOVIX_LEAF_BUILDER(adsr);
TOVIX_LEAF_BUILDER(phasor);
TOVIX_LEAF_BUILDER(lfo);
TOVIX_LEAF_BUILDER(env);
TOVIX_LEAF_BUILDER(curve);
TOVIX_LEAF_BUILDER(lowpass_hz);
TOVIX_LEAF_BUILDER(highpass_hz);
TOVIX_LEAF_BUILDER(bandpass_hz);
TOVIX_LEAF_BUILDER(notch_hz);
TOVIX_LEAF_BUILDER(peak_hz);
TOVIX_LEAF_BUILDER(bell_hz);
TOVIX_LEAF_BUILDER(lowshelf_hz);
TOVIX_LEAF_BUILDER(highshelf_hz);
TOVIX_LEAF_BUILDER(dcblock_hz);
TOVIX_LEAF_BUILDER(delay);
TOVIX_LEAF_BUILDER(follow);
TOVIX_LEAF_BUILDER(gain_computer);
TOVIX_LEAF_BUILDER(lin_to_db);
TOVIX_LEAF_BUILDER(db_to_lin);
TOVIX_LEAF_BUILDER(gain_db);
TOVIX_LEAF_BUILDER(clip);
TOVIX_LEAF_BUILDER(saturate);
TOVIX_LEAF_BUILDER(exciter);
TOVIX_LEAF_BUILDER(bitcrush);
TOVIX_LEAF_BUILDER(wavefolder);
TOVIX_LEAF_BUILDER(vca);
TOVIX_LEAF_BUILDER(scale);
TOVIX_LEAF_BUILDER(fm_op);
TOVIX_LEAF_BUILDER(curve_shape);
TOVIX_LEAF_BUILDER(spectral);
TOVIX_LEAF_BUILDER(autotune);
TOVIX_LEAF_BUILDER(compressor);
TOVIX_LEAF_BUILDER(upward_compressor);
TOVIX_LEAF_BUILDER(moog_hz);
TOVIX_LEAF_BUILDER(morph_hz);
TOVIX_LEAF_BUILDER(allpass_hz);
TOVIX_LEAF_BUILDER(limiter);
TOVIX_LEAF_BUILDER(glue);
TOVIX_LEAF_BUILDER(chorus);
TOVIX_LEAF_BUILDER(ensemble);
TOVIX_LEAF_BUILDER(reverb);
TOVIX_LEAF_BUILDER(reverb_stereo);
TOVIX_LEAF_BUILDER(pan);
TOVIX_LEAF_BUILDER(widener);
TOVIX_LEAF_BUILDER(ping_pong);
TOVIX_LEAF_BUILDER(mid_side);
TOVIX_LEAF_BUILDER(pluck);
TOVIX_LEAF_BUILDER(flanger);
TOVIX_LEAF_BUILDER(phaser);
TOVIX_LEAF_BUILDER(pass);
TOVIX_LEAF_BUILDER(normalize);
TOVIX_LEAF_BUILDER(drywet);
#undef TOVIX_LEAF_BUILDER

}  // namespace tovix::dsp_compile
