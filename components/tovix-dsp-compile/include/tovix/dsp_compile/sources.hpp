// Helpers of the source builders: the frequency law of every oscillator voice, the unison stack,
// the wavetable sources, and the two transport helpers that the modulators share (the playhead
// tap and the idle hold).
//
// Index
//   1. Start phase, unison count, frequency: start_phase, unison_count, tuned_freq_source
//   2. Unison stacks: unison_positions, unison_ratio_stage, unison_pan_stage, build_unison_stack
//   3. Wavetable sources: morph_from_cycles, build_wavetable_source, static_cycle_table
//   4. Transport helpers: tap_playhead, idle_hold
//
// Every network here is built for the nominal 44100 Hz; tables are built once per compile and
// shared read-only by every voice that plays them.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/units/oscillator.hpp"

namespace tovix::dsp_compile {

// ---------------------------------------------------------------------------------------------
// 1. Start phase, unison count, frequency
// ---------------------------------------------------------------------------------------------

// A start phase in degrees as a fraction of a cycle in [0, 1): frac(degrees / 360), plus 1 when
// negative. A non-finite phase starts at 0.
[[nodiscard]] float start_phase(float degrees) noexcept;

// Voices asked for by the static `unison` argument: rounded half away from zero (NaN counts as
// 0), 1 for anything at or below 1, at most 16.
[[nodiscard]] std::size_t unison_count(float unison) noexcept;

// The frequency network (no input, one output) of an oscillator voice: freq x 2^round(octave) x
// 2^(detune / 1200). Both static: one constant. A live or signal detune is clamped to +-100 cents
// per sample; a static one is not, and adds no multiplier when its factor with the octave is
// within 1e-7 of 1.
[[nodiscard]] Net tuned_freq_source(BindableSrc freq, BindableSrc detune, float octave);

// ---------------------------------------------------------------------------------------------
// 2. Unison stacks
// ---------------------------------------------------------------------------------------------

// n spread positions: 0 alone for n <= 1, else i / (n - 1) x 2 - 1 (f32), -1 first, +1 last.
[[nodiscard]] std::vector<float> unison_positions(std::size_t n);

// One voice's frequency (one in, one out): f x 2^(clamp(d, 0, 50) x p / 1200).
[[nodiscard]] Net unison_ratio_stage(const ControlSource& detune, float position);

// One voice's equal-power pan (one in, two out) by clamp(clamp(w, 0, 1) x p, -1, 1); no network
// when the stack is mono.
[[nodiscard]] std::optional<Net> unison_pan_stage(const ControlSource& width, bool stereo,
                                                  float position);

// Builds one voice's oscillator (frequency in, one output) started at a phase in [0, 1).
using VoiceMaker = std::function<Net(double phase)>;

// n voices (2 to 16) of the maker, each detuned and (stereo) panned by its position, phases
// frac(s + i / n), summed and scaled by 1 / sqrt(n). One input (the frequency); one output, or
// two when stereo. The bridges of signal-driven detune and width run inside it, ahead of the
// voices.
[[nodiscard]] Net build_unison_stack(const VoiceMaker& make, std::size_t n, double start,
                                     ControlWithBridge detune, ControlWithBridge width,
                                     bool stereo);

// ---------------------------------------------------------------------------------------------
// 3. Wavetable sources
// ---------------------------------------------------------------------------------------------

// The arguments of a wavetable or loaded-table oscillator (the oscillator's own record, minus
// the pulse width).
struct WavetableArgs {
  BindableSrc freq;
  BindableSrc position;
  BindableSrc detune;
  BindableSrc unison_detune;
  BindableSrc unison_width;
  BindableSrc phase_mod;
  float octave{0};
  float unison{1};
  float phase{0};
};

// A phase-modulation argument is absent only when it is the static number +0 or -0.
[[nodiscard]] bool phase_mod_present(const BindableSrc& phase_mod) noexcept;

// The morphing oscillator over these frames (each resampled to 2048 samples, band-limited,
// shared): one voice with position and phase-modulation inputs, or a unison stack of up to 16
// voices (mono or stereo) when the count asks for one and no phase modulation is present.
[[nodiscard]] std::expected<Net, CompileError> morph_from_cycles(
    WavetableArgs args, const std::vector<std::vector<float>>& cycles, const dsp_ir::Path& path);

// The oscillator of a `wavetable` source: a moving content sweeps 32 rendered frames (a formula
// through its own frames), a static one plays one 256-sample cycle as a shared band-limited
// table, with the unison stack when asked. A recipe or factory table that does not render fails
// with the "recipe" error of op "oscillator".
[[nodiscard]] std::expected<Net, CompileError> build_wavetable_source(
    const dsp_ir::WavetableContent& content, WavetableArgs args, const dsp_ir::Path& path);

// The band-limited table of one single cycle; equal cycles share one table while any voice holds
// it.
[[nodiscard]] units::SharedTable static_cycle_table(std::span<const float> cycle);

// ---------------------------------------------------------------------------------------------
// 4. Transport helpers
// ---------------------------------------------------------------------------------------------

// The network with every output sample also published to the playhead cell; unchanged without a
// publisher.
[[nodiscard]] Net tap_playhead(Net unit,
                               const std::optional<dsp_exec::ModMotionPublisher>& playhead);

// The network held at `idle` while the run cell reads 0: g (x - idle) + idle with g the run
// cell smoothed by a follower of 0.008 s halfway time starting from 0. Unchanged without a cell.
[[nodiscard]] Net idle_hold(Net unit, const SharedCell& run, float idle);

}  // namespace tovix::dsp_compile
