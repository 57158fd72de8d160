// The DSP expression tree: the typed form of one node's operation and arguments, read from JSON
// tagged by "op" before a leaf unit is built from it. Trees are only read, never written.
//
// Index
//   1. LeafArg            a numeric argument: a number, a host-slot binding, or a nested expression
//   2. DspExpr            67 variants: five combinators, seven unit ops, 55 leaf ops
//   3. Tags               DSP_EXPR_TAGS, op_tag
//   4. Reading            read_expr (top level and nested), read_leaf_arg
//   5. Default functions  catalogue defaults of absent optional numeric arguments
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/curve.hpp"
#include "tovix/dsp_ir/direction.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/dsp_ir/pitch_scale.hpp"
#include "tovix/dsp_ir/sample.hpp"
#include "tovix/dsp_ir/spectral_mode.hpp"
#include "tovix/dsp_ir/sync_mode.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {

struct DspExpr;

// ------------------------------------------------------------------------------------------------
// 1. LeafArg
// ------------------------------------------------------------------------------------------------

// The value of one numeric argument of a leaf. A default filled in by the reader is a Number.
struct LeafArg {
  // The argument follows a host-slot target: the text form of a slot wire, taken unchecked.
  struct Bind {
    std::string bind;
    friend bool operator==(const Bind&, const Bind&) = default;
  };

  // Number (a fixed value), Bind, or Expression (driven by a signal; owned).
  std::variant<double, Bind, std::unique_ptr<DspExpr>> form{0.0};

  [[nodiscard]] static LeafArg number(double value) { return LeafArg{value}; }
  [[nodiscard]] static LeafArg bound(std::string wire) { return LeafArg{Bind{std::move(wire)}}; }
  [[nodiscard]] static LeafArg expression(DspExpr expr);

  [[nodiscard]] bool is_number() const noexcept { return form.index() == 0; }
  [[nodiscard]] bool is_bind() const noexcept { return form.index() == 1; }
  [[nodiscard]] bool is_expression() const noexcept { return form.index() == 2; }
  // The fixed value, or null for the other forms.
  [[nodiscard]] const double* as_number() const noexcept { return std::get_if<double>(&form); }
  // The binding, or null.
  [[nodiscard]] const Bind* as_bind() const noexcept { return std::get_if<Bind>(&form); }
  // The nested expression, or null.
  [[nodiscard]] const DspExpr* as_expression() const noexcept;
};

// ------------------------------------------------------------------------------------------------
// 2. DspExpr
// ------------------------------------------------------------------------------------------------

// One expression. `node` holds one of the variants below, in the fixed order of DSP_EXPR_TAGS;
// the variant's index is its tag's position there. Every node owns its children.
//
// Field order within each leaf variant is the element order of the array form. Numeric arguments
// are LeafArg and carry the catalogue argument names; struct arguments hold their typed values.
struct DspExpr {
  // ---- Combinators ----
  struct Chain {
    std::vector<DspExpr> stages;
  };
  struct Parallel {
    std::vector<DspExpr> branches;
  };
  struct Bus {
    std::vector<DspExpr> branches;
  };
  struct Branch {
    std::vector<DspExpr> branches;
  };
  struct Feedback {
    std::unique_ptr<DspExpr> body;
  };

  // ---- Sources, envelopes and modulators ----
  struct Noise {};
  struct Oscillator {
    LeafArg freq_hz, width, position, octave, detune, unison, unison_detune, unison_width, phase,
        phase_mod;
    OscSource source{OscSource::analog(BuiltinCycle::Sine)};  // also what an absent "source" reads as
  };
  struct Sample {
    SampleBuffer sample;
    LeafArg speed;
  };
  struct Granular {
    SampleBuffer sample;
    LeafArg position, grain_size_ms, density_hz, pitch, jitter;
  };
  struct Convolve {
    SampleBuffer ir;
    LeafArg mix;
  };
  struct PinkNoise {};
  struct BrownNoise {};
  struct Dc {
    LeafArg value;
  };
  struct NoteHz {};
  struct ExtIn {
    LeafArg bus;
  };
  struct Adsr {
    LeafArg attack_s, decay_s, sustain, release_s, attack_curve, decay_curve, release_curve;
  };
  struct Phasor {
    LeafArg rate_hz;
    SyncMode sync;
    Direction direction;
    LeafArg phase;
  };
  struct Lfo {
    LeafArg rate_hz;
    WavetableContent content;
    SyncMode sync;
    Direction direction;
    LeafArg phase;
  };
  struct Env {
    LeafArg attack_s, release_s;
  };
  struct Curve {
    LeafArg rate_hz;
    WavetableContent content;
    SyncMode sync;
    Direction direction;
    LeafArg phase;
  };

  // ---- Filters ----
  struct LowpassHz {
    LeafArg cutoff_hz, q;
  };
  struct HighpassHz {
    LeafArg cutoff_hz, q;
  };
  struct BandpassHz {
    LeafArg cutoff_hz, q;
  };
  struct NotchHz {
    LeafArg cutoff_hz, q;
  };
  struct PeakHz {
    LeafArg cutoff_hz, q;
  };
  struct BellHz {
    LeafArg cutoff_hz, q, gain_db;
  };
  struct LowshelfHz {
    LeafArg cutoff_hz, q, gain_db;
  };
  struct HighshelfHz {
    LeafArg cutoff_hz, q, gain_db;
  };
  struct MorphHz {
    LeafArg cutoff_hz, q, morph;
  };
  struct DcblockHz {
    LeafArg cutoff_hz;
  };

  // ---- Delay, dynamics, gain, distortion and the rest, in catalogue order ----
  struct Delay {
    LeafArg time_s;
    SyncMode sync;
  };
  struct Follow {
    LeafArg time_s;
  };
  struct GainComputer {
    LeafArg threshold_db, ratio, knee_db;
  };
  struct LinToDb {
    LeafArg floor_db;
  };
  struct DbToLin {};
  struct GainDb {
    LeafArg gain_db;
  };
  struct Clip {};
  struct Saturate {
    LeafArg drive;
  };
  struct Exciter {
    LeafArg amount, freq_hz;
  };
  struct Bitcrush {
    LeafArg bits, downsample;
  };
  struct Wavefolder {
    LeafArg drive;
  };
  struct Normalize {
    LeafArg target, time_s;
  };
  struct Drywet {
    LeafArg wet, mix;
  };
  struct Vca {
    LeafArg gain;
  };
  // Read from "factor" or its alias "gain"; only `factor` is its argument name.
  struct Scale {
    LeafArg factor, offset;
  };
  struct FmOp {
    LeafArg freq_hz, phase_mod, feedback;
  };
  struct CurveShape {
    std::vector<CurvePoint> points;
    LeafArg phase;
  };
  struct Spectral {
    SpectralMode mode{SpectralMode::pitch_shift(0.0)};  // required: a read leaf always holds the given mode
  };
  struct Autotune {
    PitchClass key;
    ScaleMode scale;
    LeafArg strength, retune_s;
  };
  struct Compressor {
    LeafArg threshold_db, ratio, attack_s, release_s, makeup_db, key;
  };
  struct UpwardCompressor {
    LeafArg threshold_db, ratio, attack_s, release_s, makeup_db, key;
  };
  struct MoogHz {
    LeafArg cutoff_hz, q;
  };
  struct AllpassHz {
    LeafArg cutoff_hz, q;
  };
  struct Limiter {
    LeafArg attack_s, release_s;
  };
  struct Glue {
    LeafArg amount;
  };
  struct Chorus {
    LeafArg separation_s, variation_s, mod_hz;
  };
  struct Ensemble {
    LeafArg rate_hz, depth, mix;
  };
  struct Reverb {
    LeafArg room_size, time_s, damping, mix;
  };
  struct ReverbStereo {
    LeafArg room_size, time_s, damping, mix;
  };
  struct Pan {
    LeafArg pan;
  };
  struct Widener {
    LeafArg width;
  };
  struct PingPong {
    LeafArg time_s, feedback;
    SyncMode sync;
  };
  struct MidSide {
    LeafArg width;
  };
  struct Pluck {
    LeafArg freq_hz, decay_per_s, damping;
  };
  struct Flanger {
    LeafArg rate_hz, feedback, min_delay_s, max_delay_s;
  };
  struct Phaser {
    LeafArg rate_hz, feedback;
  };
  struct Pass {};

  using Node = std::variant<
      Chain, Parallel, Bus, Branch, Feedback,                                          // 0-4
      Noise, Oscillator, Sample, Granular, Convolve, PinkNoise, BrownNoise, Dc,       // 5-12
      NoteHz, ExtIn, Adsr, Phasor, Lfo, Env, Curve,                                   // 13-19
      LowpassHz, HighpassHz, BandpassHz, NotchHz, PeakHz, BellHz, LowshelfHz,         // 20-26
      HighshelfHz, MorphHz, DcblockHz, Delay, Follow, GainComputer, LinToDb, DbToLin, // 27-34
      GainDb, Clip, Saturate, Exciter, Bitcrush, Wavefolder, Normalize, Drywet, Vca,  // 35-43
      Scale, FmOp, CurveShape, Spectral, Autotune, Compressor, UpwardCompressor,      // 44-50
      MoogHz, AllpassHz, Limiter, Glue, Chorus, Ensemble, Reverb, ReverbStereo, Pan,  // 51-59
      Widener, PingPong, MidSide, Pluck, Flanger, Phaser, Pass>;                      // 60-66

  Node node;

  // The variant's index (0 to 66).
  [[nodiscard]] std::size_t index() const noexcept { return node.index(); }
  // The variant as type V, or null when it holds another.
  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&node);
  }
  template <class V>
  [[nodiscard]] V* get_if() noexcept {
    return std::get_if<V>(&node);
  }
};

// Number of variants of DspExpr.
inline constexpr std::size_t DSP_EXPR_VARIANT_COUNT = 67;
// Number of combinator variants (indexes 0 to 4).
inline constexpr std::size_t DSP_EXPR_COMBINATOR_COUNT = 5;
static_assert(std::variant_size_v<DspExpr::Node> == DSP_EXPR_VARIANT_COUNT);

// ------------------------------------------------------------------------------------------------
// 3. Tags
// ------------------------------------------------------------------------------------------------

// The tag of each variant by index: the text of "op"; for unit and leaf variants the catalogue
// name of the operation.
inline constexpr std::array<std::string_view, DSP_EXPR_VARIANT_COUNT> DSP_EXPR_TAGS = {
    "chain",         "parallel",     "bus",          "branch",       "feedback",
    "noise",         "oscillator",   "sample",       "granular",     "convolve",
    "pink_noise",    "brown_noise",  "dc",           "note_hz",      "ext_in",
    "adsr",          "phasor",       "lfo",          "env",          "curve",
    "lowpass_hz",    "highpass_hz",  "bandpass_hz",  "notch_hz",     "peak_hz",
    "bell_hz",       "lowshelf_hz",  "highshelf_hz", "morph_hz",     "dcblock_hz",
    "delay",         "follow",       "gain_computer", "lin_to_db",   "db_to_lin",
    "gain_db",       "clip",         "saturate",     "exciter",      "bitcrush",
    "wavefolder",    "normalize",    "drywet",       "vca",          "scale",
    "fm_op",         "curve_shape",  "spectral",     "autotune",     "compressor",
    "upward_compressor", "moog_hz",  "allpass_hz",   "limiter",      "glue",
    "chorus",        "ensemble",     "reverb",       "reverb_stereo", "pan",
    "widener",       "ping_pong",    "mid_side",     "pluck",        "flanger",
    "phaser",        "pass",
};

// The tag text of the expression's variant; never fails.
[[nodiscard]] std::string_view op_tag(const DspExpr& expr) noexcept;

// ------------------------------------------------------------------------------------------------
// 4. Reading
// ------------------------------------------------------------------------------------------------
//
// An expression is a JSON object ({"op": "lowpass_hz", "cutoff_hz": 1000, "q": 0.7}) or an array
// (["lowpass_hz", 1000, 0.7], fields in declaration order). Members are met in ascending byte
// order of their keys; the first fault decides the message, with the kit's templates. Only
// absence selects a default. Nesting deeper than json::MAX_DEPTH is refused with
// "recursion limit exceeded" rather than followed.

// Reads an expression handed over from outside (the top level): the tag must be a name.
[[nodiscard]] json::Result<DspExpr> read_expr(const json::Json& value);
// Reads an expression in the given setting. In the buffered setting (every nested expression:
// stages, branches, a feedback body, an expression argument) the tag may also be a variant index.
[[nodiscard]] json::Result<DspExpr> read_expr(json::View value, json::ReadContext ctx);
// Reads a numeric argument: a number, else an object whose "bind" is a string (other members
// ignored), else a nested expression; none fits: "data did not match any variant of untagged
// enum LeafArg". A nesting-limit failure inside is passed on as it is.
[[nodiscard]] json::Result<LeafArg> read_leaf_arg(json::View value, json::ReadContext ctx);

// The message for a feedback without its body: "missing field `body`".
[[nodiscard]] std::string missing_body_message();

// ------------------------------------------------------------------------------------------------
// 5. Default functions
// ------------------------------------------------------------------------------------------------
//
// Each returns, as a Number, the catalogue default of one fixed op and argument, looked up anew
// on every call. A missing catalogue default is a broken invariant: the program stops with
// "catalog is missing default for {op}.{arg}".

// The default of `arg` of `op` in `ops`, stopping the program when there is none.
[[nodiscard]] LeafArg catalog_default(std::span<const LeafOpDef> ops, std::string_view op,
                                      std::string_view arg);

[[nodiscard]] LeafArg key_default();                      // compressor.key
[[nodiscard]] LeafArg tune_default();                     // oscillator.octave
[[nodiscard]] LeafArg phase_default();                    // phasor.phase
[[nodiscard]] LeafArg unison_default();                   // oscillator.unison
[[nodiscard]] LeafArg default_full_mix();                 // convolve.mix
[[nodiscard]] LeafArg default_half_mix();                 // ensemble.mix
[[nodiscard]] LeafArg default_vca_gain();                 // vca.gain
[[nodiscard]] LeafArg default_zero_arg();                 // granular.position
[[nodiscard]] LeafArg drywet_mix_default();               // drywet.mix
[[nodiscard]] LeafArg drywet_wet_default();               // drywet.wet
[[nodiscard]] LeafArg fm_feedback_default();              // fm_op.feedback
[[nodiscard]] LeafArg pulse_width_default();              // oscillator.width
[[nodiscard]] LeafArg default_sample_speed();             // sample.speed
[[nodiscard]] LeafArg fm_phase_mod_default();             // fm_op.phase_mod
[[nodiscard]] LeafArg scale_factor_default();             // scale.factor
[[nodiscard]] LeafArg scale_offset_default();             // scale.offset
[[nodiscard]] LeafArg osc_phase_mod_default();            // oscillator.phase_mod
[[nodiscard]] LeafArg normalize_time_default();           // normalize.time_s
[[nodiscard]] LeafArg adsr_fall_curve_default();          // adsr.decay_curve
[[nodiscard]] LeafArg autotune_retune_default();          // autotune.retune_s
[[nodiscard]] LeafArg lin_to_db_floor_default();          // lin_to_db.floor_db
[[nodiscard]] LeafArg normalize_target_default();         // normalize.target
[[nodiscard]] LeafArg adsr_attack_curve_default();        // adsr.attack_curve
[[nodiscard]] LeafArg autotune_strength_default();        // autotune.strength
[[nodiscard]] LeafArg gain_computer_knee_default();       // gain_computer.knee_db
[[nodiscard]] LeafArg bitcrush_downsample_default();      // bitcrush.downsample
[[nodiscard]] LeafArg gain_computer_ratio_default();      // gain_computer.ratio
[[nodiscard]] LeafArg gain_computer_threshold_default();  // gain_computer.threshold_db

}  // namespace tovix::dsp_ir
