// The leaf-op catalogue: the vocabulary of DSP operations a node can carry, with every numeric
// and structured argument, and the units in which argument values are shown and typed.
//
// Index
//   1. Row enumerations: category, kind, placement, aliasing, signal metadata
//   2. Argument records: ranges, binding, sync role, tunable hint, struct kinds, units
//   3. Rows and the table LEAF_OPS
//   4. Lookups by name
//   5. Unit-aware formatting and parsing of values
//   6. Names of the enumeration values; the JSON form of OpCategory
//
// The table is constant data fixed at build time; every lookup is a linear scan in catalogue
// order by exact, case-sensitive name, the first match wins, and an unknown name gives nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {

// ---------------------------------------------------------------------------------------------
// 1. Row enumerations
// ---------------------------------------------------------------------------------------------

enum class OpCategory : std::uint8_t {
  Oscillator = 0,
  Noise = 1,
  Filter = 2,
  Envelope = 3,
  Modulator = 4,
  Amp = 5,
  Effect = 6,
  Utility = 7,
};

// Signal role of an op. Source and constant ops count as audio generators.
enum class OpKind : std::uint8_t {
  Source = 0,
  Filter = 1,
  Effect = 2,
  Passthrough = 3,
  Constant = 4,
};

// Where an op belongs in an instrument; only `Global` changes behaviour (a warning when such an
// op sits in the per-note voice graph).
enum class Placement : std::uint8_t {
  Voice = 0,
  Anywhere = 1,
  Global = 2,
};

// `Nonlinear` units are wrapped in an oversampler when voice oversampling is on; `Inherent`
// aliasing is part of the effect and is never oversampled.
enum class Aliasing : std::uint8_t {
  Clean = 0,
  Nonlinear = 1,
  Inherent = 2,
};

enum class SignalDomain : std::uint8_t {
  Audio = 0,
  Control = 1,
  Gate = 2,
  Pitch = 3,
};

// The domain of an op's output, or passthrough when the output has the domain of its audio input.
// Stored as one byte: the domain's code, or 255 for passthrough.
struct Emits {
  static constexpr std::uint8_t PASSTHROUGH_CODE = 255;

  std::uint8_t code{0};

  [[nodiscard]] static constexpr Emits domain(SignalDomain d) noexcept {
    return Emits{static_cast<std::uint8_t>(d)};
  }
  [[nodiscard]] static constexpr Emits passthrough() noexcept { return Emits{PASSTHROUGH_CODE}; }

  [[nodiscard]] constexpr bool is_passthrough() const noexcept { return code == PASSTHROUGH_CODE; }
  // The emitted domain; nothing for passthrough.
  [[nodiscard]] constexpr std::optional<SignalDomain> signal_domain() const noexcept {
    if (is_passthrough()) return std::nullopt;
    return static_cast<SignalDomain>(code);
  }
  friend constexpr bool operator==(Emits, Emits) noexcept = default;
};

// What an op's audio inlet accepts; meaningful only for ops with inputs.
enum class InletAcceptance : std::uint8_t {
  AudioOnly = 0,
  Any = 1,
};

// The value an op's output rests at when idle.
struct IdleValue {
  enum class Kind : std::uint8_t { Zero, One, NotePitch, Value };

  Kind kind{Kind::Zero};
  double value{0.0};  // meaningful for Kind::Value only

  [[nodiscard]] static constexpr IdleValue zero() noexcept { return {Kind::Zero, 0.0}; }
  [[nodiscard]] static constexpr IdleValue one() noexcept { return {Kind::One, 0.0}; }
  [[nodiscard]] static constexpr IdleValue note_pitch() noexcept { return {Kind::NotePitch, 0.0}; }
  [[nodiscard]] static constexpr IdleValue of(double x) noexcept { return {Kind::Value, x}; }
  friend constexpr bool operator==(const IdleValue&, const IdleValue&) noexcept = default;
};

enum class DcBehavior : std::uint8_t {
  Neutral = 0,
  Accumulates = 1,
  Blocks = 2,
};

// Signal metadata of one op, read by graph validation and described to the AI client.
struct OpSignal {
  Emits emits{};
  InletAcceptance audio_inlet{InletAcceptance::AudioOnly};
  std::optional<IdleValue> idle{};
  DcBehavior dc{DcBehavior::Neutral};
  // For a passthrough emitter: the op idles as its single upstream source does.
  bool idle_passes{false};
};

// ---------------------------------------------------------------------------------------------
// 2. Argument records
// ---------------------------------------------------------------------------------------------

struct FloatRange {
  double min{0.0};
  double max{0.0};
};
struct IntRange {
  std::int32_t min{0};
  std::int32_t max{0};
};
struct EnumRange {
  std::span<const std::string_view> allowed{};
};
// Allowed values of a numeric argument and their type ("float", "int" or "enum").
using ArgRange = std::variant<FloatRange, IntRange, EnumRange>;

enum class ArgBinding : std::uint8_t {
  Macro = 0,    // bindable, control class macro
  Setting = 1,  // bindable, control class setting
  Fixed = 2,    // not bindable to a host slot
};

// Whether the op's sync_mode struct argument can replace this argument, and as what.
enum class SyncRole : std::uint8_t {
  Rate = 0,  // a rate in Hz
  Time = 1,  // a time in seconds
  None = 2,
};

// What an argument controls.
enum class TunableHint : std::uint8_t {
  Gain = 0,          // linear amplitude
  GainDb = 1,        // gain in dB
  Cutoff = 2,        // filter cutoff
  Q = 3,             // filter resonance
  Frequency = 4,     // oscillator frequency
  DelayTime = 5,     // delay time
  EnvelopeTime = 6,  // smoothing time
  DcValue = 7,       // constant value
  SignalInput = 8,   // an audio-rate signal inlet, not a modulation route
  Generic = 9,
};

// What value a structured (non-numeric) argument holds.
enum class StructKind : std::uint32_t {
  Points = 0,
  Formula = 1,
  Recipe = 2,
  Table = 3,
  Enum = 4,
  SpectralMode = 5,
  Sample = 6,
  SyncMode = 7,
  Direction = 8,
  Bool = 9,
  Source = 10,
  Content = 11,
};

// The unit of a numeric argument, for display and typed entry (section 5).
enum class ArgUnit : std::uint8_t {
  Hz = 0,
  Seconds = 1,
  Db = 2,
  LinearGain = 3,  // a linear gain factor, entered and shown in dB
  Percent = 4,     // a fraction, entered and shown as percent
  Ratio = 5,
  Multiplier = 6,
  Meters = 7,
  Beats = 8,
  Plain = 9,
};

// One numeric argument of an op.
struct LeafArgDef {
  std::string_view name;                // snake_case with a unit suffix where one applies
  std::string_view label;               // short human label
  std::string_view description;         // help text for the AI client
  std::optional<double> default_value;  // present exactly when `required` is false
  ArgRange range;
  bool required{false};
  ArgBinding binding{ArgBinding::Macro};
  SyncRole sync{SyncRole::None};
  ArgUnit unit{ArgUnit::Plain};
  TunableHint tunable_hint{TunableHint::Generic};
};

// One structured argument of an op.
struct StructArgDef {
  StructKind kind{StructKind::Points};
  std::span<const std::string_view> options{};  // allowed names for kind Enum, else empty
  std::string_view name;
  bool required{false};
};

// ---------------------------------------------------------------------------------------------
// 3. Rows and the table
// ---------------------------------------------------------------------------------------------

// One catalogue row.
struct LeafOpDef {
  std::string_view name;          // the op name, also the "op" tag of node and expression JSON
  std::string_view display_name;  // human name for UIs
  OpCategory category{OpCategory::Utility};
  OpKind kind{OpKind::Filter};
  std::uint32_t inputs{0};
  std::uint32_t outputs{1};
  std::span<const LeafArgDef> args{};
  std::span<const StructArgDef> struct_args{};
  std::string_view description;  // long help text for the AI client
  Placement placement{Placement::Anywhere};
  Aliasing aliasing{Aliasing::Clean};
  // 0 for most ops, 1 for `oscillator`, 4 for the ops that play an embedded sample buffer.
  std::uint8_t media{0};
  OpSignal signal{};
  std::optional<double> self_osc_q{};              // self-oscillation threshold of `q`
  std::optional<std::uint32_t> latency_samples{};  // fixed processing latency; absent means 0
};

inline constexpr std::size_t LEAF_OP_COUNT = 62;

// All rows in catalogue order (noise first, pass last).
extern const std::span<const LeafOpDef, LEAF_OP_COUNT> LEAF_OPS;
// The argument list shared by `bell_hz`, `lowshelf_hz` and `highshelf_hz`.
extern const std::span<const LeafArgDef> EQ_BAND_ARGS;
// The argument list shared by `compressor` and `upward_compressor`.
extern const std::span<const LeafArgDef> DYNAMICS_ARGS;

// The first numeric argument of `op` with that name, or null.
[[nodiscard]] const LeafArgDef* find_arg(const LeafOpDef& op, std::string_view name) noexcept;
// The first structured argument of `op` with that name, or null.
[[nodiscard]] const StructArgDef* find_struct_arg(const LeafOpDef& op,
                                                  std::string_view name) noexcept;

// Bounds of a float range, or of an int range converted to float; nothing for an enum range.
[[nodiscard]] std::optional<std::pair<double, double>> range_bounds(const ArgRange& range) noexcept;

// ---------------------------------------------------------------------------------------------
// 4. Lookups by name
// ---------------------------------------------------------------------------------------------

// The row of that op name, or null.
[[nodiscard]] const LeafOpDef* lookup(std::string_view op_name) noexcept;
[[nodiscard]] std::optional<std::string_view> op_display_name(std::string_view op_name) noexcept;
[[nodiscard]] std::optional<OpCategory> op_category(std::string_view op_name) noexcept;
[[nodiscard]] std::optional<Placement> op_placement(std::string_view op_name) noexcept;
[[nodiscard]] std::optional<Aliasing> op_aliasing(std::string_view op_name) noexcept;
// Label of a numeric argument of an op; nothing for an unknown op or argument.
[[nodiscard]] std::optional<std::string_view> arg_label(std::string_view op_name,
                                                        std::string_view arg_name) noexcept;
// (min, max) of a numeric argument of an op; nothing for an enum range, an unknown op or arg.
[[nodiscard]] std::optional<std::pair<double, double>> arg_range(
    std::string_view op_name, std::string_view arg_name) noexcept;
// Unit of the first numeric argument of that name in catalogue order, or nothing.
[[nodiscard]] std::optional<ArgUnit> arg_unit(std::string_view arg_name) noexcept;

// (argument name, type word) for each argument that is required or fixed, in argument order.
using ArgSignature = std::vector<std::pair<std::string_view, std::string_view>>;
[[nodiscard]] ArgSignature arg_signature(const LeafOpDef& op);

// Names of the ops that can stand in for `op_name` (same category and signature), in catalogue
// order and including the op itself; nothing for an unknown op or an op whose category is
// envelope, amp, effect or utility.
[[nodiscard]] std::optional<std::vector<std::string_view>> op_variants(std::string_view op_name);

// ---------------------------------------------------------------------------------------------
// 5. Unit-aware formatting and parsing
// ---------------------------------------------------------------------------------------------

// The short text shown beside a knob: 1200 Hz as "1.20 kHz", 0.25 s as "250 ms", a linear gain
// of 0.5 as "-6.0 dB". Never fails. Infinite values are spelled inf/-inf and NaN as NaN.
[[nodiscard]] std::string format(ArgUnit unit, double value);

// Reads typed text in the unit ("1.2 kHz" gives 1200); nothing when the text is not a number
// in that unit. The result is not clamped to any range.
[[nodiscard]] std::optional<double> parse(ArgUnit unit, std::string_view text);

// Reads a number followed by one of the suffixes (tried in order, case-insensitively for ASCII;
// the first suffix that ends the text decides), or a bare number when none matches.
[[nodiscard]] std::optional<double> parse_number_allowing_unit(
    std::string_view text, std::span<const std::string_view> suffixes);

// Reads a whole text as a decimal number: optional sign, digits with optional fraction and
// exponent, or the words inf, infinity, nan in any case. Nothing else may stand in the text.
[[nodiscard]] std::optional<double> parse_number(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// 6. Names of the enumeration values
// ---------------------------------------------------------------------------------------------

// "oscillator", "noise", "filter", "envelope", "modulator", "amp", "effect", "utility".
[[nodiscard]] std::string_view name_of(OpCategory v) noexcept;
// "source", "filter", "effect", "passthrough", "constant".
[[nodiscard]] std::string_view name_of(OpKind v) noexcept;
// "voice", "anywhere", "global".
[[nodiscard]] std::string_view name_of(Placement v) noexcept;
// "clean", "nonlinear", "inherent".
[[nodiscard]] std::string_view name_of(Aliasing v) noexcept;
// "audio", "control", "gate", "pitch".
[[nodiscard]] std::string_view name_of(SignalDomain v) noexcept;
// The emitted domain's name, or "passthrough".
[[nodiscard]] std::string_view name_of(Emits v) noexcept;
// "audio_only", "any".
[[nodiscard]] std::string_view name_of(InletAcceptance v) noexcept;
// "neutral", "accumulates", "blocks" (where records are written, neutral is left out).
[[nodiscard]] std::string_view name_of(DcBehavior v) noexcept;
// "macro", "setting", "fixed".
[[nodiscard]] std::string_view name_of(ArgBinding v) noexcept;
// "rate", "time", "none".
[[nodiscard]] std::string_view name_of(SyncRole v) noexcept;
// "gain", "gain_db", "cutoff", "q", "frequency", "delay_time", "envelope_time", "dc_value",
// "signal_input", "generic".
[[nodiscard]] std::string_view name_of(TunableHint v) noexcept;
// "points", "formula", "recipe", "table", "enum", "spectral_mode", "sample", "sync_mode",
// "direction", "bool", "source", "content".
[[nodiscard]] std::string_view name_of(StructKind v) noexcept;
// "hz", "seconds", "db", "linear_gain", "percent", "ratio", "multiplier", "meters", "beats",
// "plain".
[[nodiscard]] std::string_view name_of(ArgUnit v) noexcept;
// The type word of a range: "float", "int" or "enum".
[[nodiscard]] std::string_view type_word(const ArgRange& range) noexcept;
// "0", "1", "note_pitch", or the carried number in its shortest decimal text.
[[nodiscard]] std::string idle_text(const IdleValue& v);

}  // namespace tovix::dsp_ir

// JSON form of a category: its name as a string. Written by tool replies; nothing reads it.
template <>
struct tovix::json::Describe<tovix::dsp_ir::OpCategory> {
  static const tovix::json::Descriptor<tovix::dsp_ir::OpCategory>& get();
};
