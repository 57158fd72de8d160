// The leaf-op catalogue table, its lookups and the unit-aware value texts.
//
// Index
//   1. Shorthands for writing rows
//   2. Argument lists, op by op in catalogue order
//   3. Structured argument lists
//   4. The rows
//   5. Build-time checks of the table
//   6. Lookups
//   7. Number reading, trimming and unit parsing
//   8. Unit formatting
//   9. Names of the enumeration values

#include "tovix/dsp_ir/op_catalog.hpp"

#include "tovix/dsp_ir/error.hpp"
#include "tovix/json/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tovix::dsp_ir {
namespace {

// ---------------------------------------------------------------------------------------------
// 1. Shorthands
// ---------------------------------------------------------------------------------------------

constexpr ArgRange F(double lo, double hi) {
  // Both ends belong to the range: range_holds tests min <= x && x <= max. args_consistent refuses
  // a float range whose ends are equal or swapped, so an argument with a single legal value cannot
  // be written this way.
  return FloatRange{lo, hi};
}
constexpr ArgRange I(std::int32_t lo, std::int32_t hi) {
  return IntRange{lo, hi};
}

constexpr ArgBinding MACRO = ArgBinding::Macro;
constexpr ArgBinding SETTING = ArgBinding::Setting;
// A Fixed argument counts in arg_signature even when it is optional. Changing an argument between
// SETTING and FIXED can therefore move its op into or out of a group that op_variants returns.
constexpr ArgBinding FIXED = ArgBinding::Fixed;

constexpr SyncRole NO_SYNC = SyncRole::None;
// RATE and TIME mark a value that a locked tempo replaces. An argument may carry one of them only
// if its op also lists a SyncMode struct argument; otherwise sync_roles_have_sync_mode stops the
// build.
constexpr SyncRole RATE = SyncRole::Rate;
constexpr SyncRole TIME = SyncRole::Time;

constexpr ArgUnit HZ = ArgUnit::Hz;
constexpr ArgUnit SECONDS = ArgUnit::Seconds;
constexpr ArgUnit DB = ArgUnit::Db;
constexpr ArgUnit LINEAR_GAIN = ArgUnit::LinearGain;
constexpr ArgUnit PERCENT = ArgUnit::Percent;
constexpr ArgUnit RATIO = ArgUnit::Ratio;
constexpr ArgUnit MULTIPLIER = ArgUnit::Multiplier;
constexpr ArgUnit METERS = ArgUnit::Meters;
// PLAIN arguments take no unit suffix: parse() reads the trimmed text as a bare number and
// format() prints two decimals. Cents, degrees and 0..1 positions all use it, so their unit is
// stated in the description text instead.
constexpr ArgUnit PLAIN = ArgUnit::Plain;

constexpr TunableHint GAIN_HINT = TunableHint::Gain;
constexpr TunableHint GAIN_DB_HINT = TunableHint::GainDb;
constexpr TunableHint CUTOFF_HINT = TunableHint::Cutoff;
constexpr TunableHint Q_HINT = TunableHint::Q;
constexpr TunableHint FREQUENCY_HINT = TunableHint::Frequency;
constexpr TunableHint DELAY_TIME_HINT = TunableHint::DelayTime;
constexpr TunableHint ENVELOPE_TIME_HINT = TunableHint::EnvelopeTime;
constexpr TunableHint DC_VALUE_HINT = TunableHint::DcValue;
// Marks arguments that are meant to be wired from another signal rather than turned as a knob:
// phase_mod, wet, key and the feedback of fm_op. They still need a numeric range and default like
// other optional arguments.
constexpr TunableHint SIGNAL_HINT = TunableHint::SignalInput;
constexpr TunableHint GENERIC = TunableHint::Generic;

// A required argument: no default.
constexpr LeafArgDef req(std::string_view name, std::string_view label, ArgUnit unit,
                         ArgRange range, ArgBinding binding, SyncRole sync, TunableHint hint,
                         std::string_view description) {
  // The initialiser is positional and follows the record, not the parameter list: description
  // moves up to third place and unit moves behind sync. Name, label and description have the same
  // type, so swapping two of them would still compile.
  return LeafArgDef{name, label, description, std::nullopt, range, true, binding, sync, unit, hint};
}

// An optional argument with its catalogue default.
constexpr LeafArgDef opt(std::string_view name, std::string_view label, ArgUnit unit,
                         ArgRange range, double default_value, ArgBinding binding, SyncRole sync,
                         TunableHint hint, std::string_view description) {
  // The default is a double for integer ranges too, for example 0.0 for octave with I(-4, 4).
  // args_consistent checks it against the range at build time, so a default outside its own bounds
  // does not compile.
  return LeafArgDef{name,  label,   description, default_value, range,
                    false, binding, sync,        unit,          hint};
}

constexpr OpSignal audio_out() {
  // The signature that audio ops share: audio out, audio in, no idle value, neutral towards DC.
  // Generators such as noise use it as well; for them the inlet setting has no audio input to
  // apply to, because their input count is 0.
  return OpSignal{Emits::domain(SignalDomain::Audio), InletAcceptance::AudioOnly, std::nullopt,
                  DcBehavior::Neutral, false};
}
constexpr OpSignal audio_out_dc(DcBehavior dc) {
  // Differs from audio_out in the DC behaviour alone. highpass_hz and dcblock_hz pass Blocks, and
  // pluck passes Accumulates because its tuned loop can build up an offset.
  return OpSignal{Emits::domain(SignalDomain::Audio), InletAcceptance::AudioOnly, std::nullopt, dc,
                  false};
}
constexpr OpSignal emits(SignalDomain d, InletAcceptance inlet,
                         std::optional<IdleValue> idle = std::nullopt) {
  // For ops with a domain of their own, control or pitch. The generators among them (dc, phasor,
  // lfo, curve, note_hz, adsr) supply an idle value, while those that process an input (env,
  // follow, gain_computer, lin_to_db, db_to_lin) leave it empty.
  return OpSignal{Emits::domain(d), inlet, idle, DcBehavior::Neutral, false};
}
constexpr OpSignal passthrough(bool idle_passes) {
  // These ops have no domain of their own, and name_of(Emits) prints them as "passthrough". The
  // flag is true for gain_db, vca, scale and pass, and false for curve_shape.
  return OpSignal{Emits::passthrough(), InletAcceptance::Any, std::nullopt, DcBehavior::Neutral,
                  idle_passes};
}

// ---------------------------------------------------------------------------------------------
// 2. Argument lists
// ---------------------------------------------------------------------------------------------

// Shared definitions used by several filter rows (each row gets its own copy of the record).
constexpr LeafArgDef FILTER_CUTOFF = req(
    "cutoff_hz", "Cutoff", HZ, F(20.0, 20000.0), MACRO, NO_SYNC, CUTOFF_HINT,
    "Cutoff / centre frequency in Hz (20..20000). Typical: 200-800 for dark bass, 1000-4000 for "
    "mids, 6000+ for air. Sweep it with an adsr or lfo mod route, or wire a scaled note_hz into "
    "it for keyboard tracking.");
// Shared by the filters whose q runs over 0.1..10 with this wording. moog_hz declares its own q
// because its scale is 0..1, and the EQ bands declare theirs because the text speaks of bandwidth
// and shelf knees.
constexpr LeafArgDef FILTER_Q =
    req("q", "Q", PLAIN, F(0.1, 10.0), MACRO, NO_SYNC, Q_HINT,
        "Resonance / bandwidth (0.1..10). 0.707 is the flat Butterworth response; 1-3 adds a "
        "resonant bump; higher values ring and narrow the band.");

// The signature built from this list is freq_hz float, octave int, unison int, phase float: one
// required argument and three fixed ones. The macro and setting arguments with defaults, such as
// width and detune, stay out of it.
constexpr std::array OSCILLATOR_ARGS{
    req("freq_hz", "Freq", HZ, F(0.0, 20000.0), MACRO, NO_SYNC, FREQUENCY_HINT,
        "Fundamental frequency in Hz (0..20000), required. Wire note_hz into it for a "
        "keyboard-tracked voice; give a number (e.g. 55, 110, 440) for a fixed pitch or an "
        "audio-rate drone."),
    opt("width", "Width", PLAIN, F(0.01, 0.99), 0.5, MACRO, NO_SYNC, GENERIC,
        "Pulse width of the pulse/square shape as a duty cycle (0.01..0.99, default 0.5 = "
        "square). Modulate it slowly with an lfo for classic PWM; ignored by other shapes."),
    opt("position", "Position", PLAIN, F(0.0, 1.0), 0.0, MACRO, NO_SYNC, GENERIC,
        "Wavetable scan position (0..1, default 0): selects and crossfades the frames of a moving "
        "table or the cycles of a loaded sample. Sweep it with an lfo, phasor or envelope for "
        "evolving timbre; no effect on static shapes."),
    opt("octave", "Octave", PLAIN, I(-4, 4), 0.0, FIXED, NO_SYNC, GENERIC,
        "Octave transposition, a whole number -4..4 (default 0). A construction-time setting: "
        "give a plain number, it cannot be bound to a macro."),
    opt("detune", "Detune", PLAIN, F(-100.0, 100.0), 0.0, SETTING, NO_SYNC, GENERIC,
        "Fine tuning in cents (-100..100, default 0). A few cents against a second oscillator "
        "gives a thick, beating layer."),
    opt("unison", "Unison", PLAIN, I(1, 16), 1.0, FIXED, NO_SYNC, GENERIC,
        "Number of stacked unison copies, a whole number 1..16 (default 1 = single voice). 3-7 "
        "gives supersaw-style thickness; CPU grows with the count. Construction-time setting."),
    opt("unison_detune", "Unison Detune", PLAIN, F(0.0, 50.0), 0.0, SETTING, NO_SYNC, GENERIC,
        "Detune spread of the unison copies in cents (0..50, default 0). 10-25 is lush; only "
        "audible when `unison` is above 1."),
    opt("unison_width", "Unison Width", PLAIN, F(0.0, 1.0), 0.0, SETTING, NO_SYNC, GENERIC,
        "Stereo spread of the unison copies (0..1, default 0 = all centred). Only audible when "
        "`unison` is above 1."),
    opt("phase", "Phase", PLAIN, F(0.0, 360.0), 0.0, FIXED, NO_SYNC, GENERIC,
        "Start phase of the cycle in degrees (0..360, default 0). Construction-time setting; "
        "offset two oscillators by 90 or 180 for quadrature or cancellation tricks."),
    opt("phase_mod", "Phase Mod", PLAIN, F(-10000.0, 10000.0), 0.0, SETTING, NO_SYNC, SIGNAL_HINT,
        "Audio-rate phase-modulation inlet (default 0 = none). Wire a modulator oscillator or "
        "fm_op into it for FM/PM timbres; the signal's amplitude sets the modulation index. "
        "This is a signal input, not a macro knob."),
};

// speed is optional, yet it appears in the op's signature because it is fixed at construction.
// sample therefore does not share a variant group with oscillator, granular or fm_op, whose
// signatures all contain other names.
constexpr std::array SAMPLE_ARGS{
    opt("speed", "Speed", PLAIN, F(0.01, 8.0), 1.0, FIXED, NO_SYNC, GENERIC,
        "Playback-rate multiplier (0.01..8, default 1 = original pitch and length; 2 = an octave "
        "up and twice as fast). When the sample has a root pitch it also follows the note. "
        "Construction-time setting."),
};

// position has a default and a macro binding, so the signature starts at grain_size_ms and
// continues with density_hz and pitch. List order matters here, because signatures are compared
// element by element.
constexpr std::array GRANULAR_ARGS{
    opt("position", "Position", PLAIN, F(0.0, 1.0), 0.0, MACRO, NO_SYNC, GENERIC,
        "Scrub position in the recording (0..1, default 0 = start) around which grains are "
        "taken. Sweep it slowly with an lfo or phasor to travel through the sound."),
    req("grain_size_ms", "Grain Size", SECONDS, F(1.0, 500.0), SETTING, NO_SYNC, GENERIC,
        "Length of each grain in milliseconds (1..500). 20-80 ms gives smooth clouds; below 10 "
        "ms turns buzzy; above 150 ms keeps recognisable fragments."),
    req("density_hz", "Density", HZ, F(1.0, 200.0), SETTING, NO_SYNC, GENERIC,
        "Grains started per second (1..200). 10-40 for sparse textures, 80+ for dense, "
        "continuous clouds."),
    req("pitch", "Pitch", PLAIN, F(0.0, 4.0), SETTING, NO_SYNC, GENERIC,
        "Playback-rate factor of each grain (0..4; 1 = original pitch, 0.5 = an octave down, 2 = "
        "an octave up)."),
    opt("jitter", "Jitter", PLAIN, F(0.0, 1.0), 0.0, SETTING, NO_SYNC, GENERIC,
        "Random scatter of each grain's start around `position` (0..1, default 0 = none). 0.1-0.3 "
        "breaks up repetition."),
};

// An omitted mix does not mean the same thing on every op. It is 1.0, fully wet, for convolve,
// reverb and reverb_stereo, and 0.5 for drywet and ensemble.
constexpr std::array CONVOLVE_ARGS{
    opt("mix", "Mix", PLAIN, F(0.0, 1.0), 1.0, MACRO, NO_SYNC, GENERIC,
        "Dry/wet balance (0 = dry input only, 1 = fully convolved; default 1). Use 0.2-0.4 for a "
        "room behind a dry source."),
};

constexpr std::array DC_ARGS{
    req("value", "Value", PLAIN, F(-10.0, 10.0), MACRO, NO_SYNC, DC_VALUE_HINT,
        "The constant output value (-10..10), required. Bind it to a macro to make a knob that "
        "drives parameter inlets through mod routes."),
};

// Every op that lists this record inherits the RATE role and with it the duty to offer a SyncMode
// struct argument. phasor, lfo and curve meet it through PHASOR_STRUCT, LFO_STRUCT and
// CURVE_STRUCT.
constexpr LeafArgDef MOD_RATE = req(
    "rate_hz", "Rate", HZ, F(0.01, 20.0), SETTING, RATE, GENERIC,
    "Cycle rate in Hz (0.01..20), required; 0.1-1 for slow sweeps, 4-7 for vibrato and tremolo. "
    "Replaced by the host tempo when `sync` is locked.");
// Being fixed, the phase enters the signature next to rate_hz. Its range includes both 0 and 360
// degrees, which are the same point of the cycle.
constexpr LeafArgDef MOD_PHASE = opt(
    "phase", "Phase", PLAIN, F(0.0, 360.0), 0.0, FIXED, NO_SYNC, GENERIC,
    "Start phase of the cycle in degrees (0..360, default 0). Construction-time setting; offset "
    "two modulators by 90 or 180 degrees for quadrature or opposed motion.");

// These three lists hold equal records, so phasor, lfo and curve all have the signature rate_hz
// float, phase float. op_variants on one of them returns the three together; adding a required or
// fixed argument to one list would split the group.
constexpr std::array PHASOR_ARGS{MOD_RATE, MOD_PHASE};
constexpr std::array LFO_ARGS{MOD_RATE, MOD_PHASE};
constexpr std::array CURVE_ARGS{MOD_RATE, MOD_PHASE};

// attack_s and release_s reappear in ADSR_ARGS, DYNAMICS and LIMITER_ARGS with other bounds;
// release_s ends at 2 here, at 10 for adsr and at 5 for limiter. That is why arg_range needs the
// op name while arg_unit gets by with the argument name.
constexpr std::array ENV_ARGS{
    req("attack_s", "Attack", SECONDS, F(0.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "How fast the follower rises to a louder input, in seconds (0..1). 0.001-0.01 catches "
        "transients; 0.05+ gives a smooth swell."),
    req("release_s", "Release", SECONDS, F(0.0, 2.0), SETTING, NO_SYNC, GENERIC,
        "How fast the follower falls when the input gets quieter, in seconds (0..2). 0.05-0.3 is "
        "typical for ducking and auto-wah."),
};

// A bus is an index, so it uses an integer range with both ends included: eight buses, 0 to 7.
constexpr std::array EXT_IN_ARGS{
    opt("bus", "Bus", PLAIN, I(0, 7), 0.0, FIXED, NO_SYNC, GENERIC,
        "Index of the external input bus, a whole number 0..7 (default 0 = the first auxiliary / "
        "side-chain input). Construction-time setting."),
};

// Only the four required stages form the signature. The three curve bends have defaults and a
// setting binding, so more of them could be added without changing it.
constexpr std::array ADSR_ARGS{
    req("attack_s", "Attack", SECONDS, F(0.0, 10.0), SETTING, NO_SYNC, GENERIC,
        "Time to rise from 0 to 1 after note-on, in seconds (0..10). 0.001-0.01 for plucks and "
        "keys, 0.3-2 for pads and swells."),
    req("decay_s", "Decay", SECONDS, F(0.0, 10.0), SETTING, NO_SYNC, GENERIC,
        "Time to fall from 1 to the sustain level, in seconds (0..10). 0.1-0.5 for plucks, "
        "longer for evolving sounds."),
    req("sustain", "Sustain", PLAIN, F(0.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "Level held while the note is down (0..1). 0 gives a percussive pluck; 0.6-1 an organ- or "
        "pad-like hold."),
    req("release_s", "Release", SECONDS, F(0.0, 10.0), SETTING, NO_SYNC, GENERIC,
        "Time to fall to 0 after note-off, in seconds (0..10). 0.05-0.3 for tight notes, 1-4 for "
        "pads and ambient tails."),
    opt("attack_curve", "Attack Curve", PLAIN, F(-8.0, 8.0), 0.0, SETTING, NO_SYNC, GENERIC,
        "Bend of the attack segment (-8..8, default 0 = linear); positive rises fast then slow, "
        "negative slow then fast."),
    opt("decay_curve", "Decay Curve", PLAIN, F(-8.0, 8.0), 3.5, SETTING, NO_SYNC, GENERIC,
        "Bend of the decay segment (-8..8, default 3.5 = a natural, exponential-like fall; 0 = "
        "linear)."),
    opt("release_curve", "Release Curve", PLAIN, F(-8.0, 8.0), 3.5, SETTING, NO_SYNC, GENERIC,
        "Bend of the release segment (-8..8, default 3.5 = a natural, exponential-like fall; 0 = "
        "linear)."),
};

// The signature cutoff_hz float, q float is shared by these five filters and by allpass_hz and
// moog_hz. Signatures record names and type words but not bounds, so a q of 5 that suits
// lowpass_hz lies outside the 0..1 range of moog_hz within the same variant group.
constexpr std::array LOWPASS_ARGS{FILTER_CUTOFF, FILTER_Q};
constexpr std::array HIGHPASS_ARGS{FILTER_CUTOFF, FILTER_Q};
constexpr std::array BANDPASS_ARGS{FILTER_CUTOFF, FILTER_Q};
constexpr std::array NOTCH_ARGS{FILTER_CUTOFF, FILTER_Q};
constexpr std::array PEAK_ARGS{FILTER_CUTOFF, FILTER_Q};

// One list serves bell_hz, lowshelf_hz and highshelf_hz, and EQ_BAND_ARGS exposes it outside this
// file. An edit here changes all three ops and the readers of that span at once.
constexpr std::array EQ_BAND{
    req("cutoff_hz", "Cutoff", HZ, F(20.0, 20000.0), MACRO, NO_SYNC, CUTOFF_HINT,
        "Centre (bell) or corner (shelf) frequency in Hz (20..20000). Typical: 80-200 for weight, "
        "300-600 for mud, 2000-5000 for presence, 8000+ for air."),
    req("q", "Q", PLAIN, F(0.1, 10.0), MACRO, NO_SYNC, Q_HINT,
        "Width of the band (0.1..10): 0.5-1 broad and musical, 2-8 narrow and surgical. For the "
        "shelves it shapes the knee; 0.707 is the smooth default."),
    req("gain_db", "Gain", DB, F(-24.0, 24.0), MACRO, NO_SYNC, GENERIC,
        "Boost (positive) or cut (negative) in dB (-24..24). Gentle moves of ±2-6 dB sound "
        "natural; 0 is neutral."),
};

// The additional required argument gives morph_hz a signature that no other filter has, so
// op_variants returns it alone.
constexpr std::array MORPH_ARGS{
    FILTER_CUTOFF,
    FILTER_Q,
    req("morph", "Morph", PLAIN, F(-1.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "Filter-type morph position (-1..1), required: sweeps the response continuously between "
        "filter types, with 0 in the middle. Modulate it with an lfo or envelope for vocal, "
        "shifting colours."),
};

// FILTER_CUTOFF is not reused because both the bounds (1..500 instead of 20..20000) and the
// binding (setting instead of macro) differ. The name and the Hz unit stay the same, as the
// one-unit-per-name check demands.
constexpr std::array DCBLOCK_ARGS{
    req("cutoff_hz", "Cutoff", HZ, F(1.0, 500.0), SETTING, NO_SYNC, CUTOFF_HINT,
        "Corner frequency in Hz (1..500) below which content is removed. 5-20 removes DC and "
        "sub-audio drift without touching bass; higher values thin the low end."),
};

// The TIME role ties this list to DELAY_STRUCT, which supplies the sync mode. Removing the struct
// argument while keeping the role would break the build.
constexpr std::array DELAY_ARGS{
    req("time_s", "Time", SECONDS, F(0.0, 2.0), MACRO, TIME, DELAY_TIME_HINT,
        "Delay time in seconds (0..2), required. 0.08-0.15 slapback, 0.25-0.5 rhythmic echo; "
        "replaced by a tempo division when `sync` is locked. Wrap the delay in a feedback "
        "combinator for repeats."),
};

// The lower bound is 0.0001 rather than 0, so a time constant of zero is out of range. The same
// name does allow 0 in DELAY_ARGS, where it is a plain delay time.
constexpr std::array FOLLOW_ARGS{
    req("time_s", "Time", SECONDS, F(0.0001, 5.0), SETTING, NO_SYNC, ENVELOPE_TIME_HINT,
        "Smoothing time constant in seconds (0.0001..5), required. 0.005-0.03 de-zippers a "
        "stepped control; 0.1-1 turns it into a slow glide."),
};

// With nothing required and nothing fixed, the signature is empty. The other modulator with an
// empty signature is db_to_lin, which has no arguments at all, so op_variants groups those two.
constexpr std::array GAIN_COMPUTER_ARGS{
    opt("threshold_db", "Threshold", DB, F(-60.0, 0.0), -20.0, MACRO, NO_SYNC, GENERIC,
        "Level in dB above which gain reduction starts (-60..0, default -20)."),
    opt("ratio", "Ratio", RATIO, F(1.0, 20.0), 4.0, MACRO, NO_SYNC, GENERIC,
        "Compression ratio above the threshold (1..20, default 4 = 4:1); 1 means no reduction, "
        "20 is limiting."),
    opt("knee_db", "Knee", DB, F(0.0, 24.0), 6.0, MACRO, NO_SYNC, GENERIC,
        "Width of the soft knee around the threshold in dB (0..24, default 6); 0 is a hard "
        "knee."),
};

// The default sits exactly on the lower bound. That is allowed because range_holds includes both
// ends.
constexpr std::array LIN_TO_DB_ARGS{
    opt("floor_db", "Floor", DB, F(-120.0, 0.0), -120.0, FIXED, NO_SYNC, GENERIC,
        "Lowest level in dB the output can reach (-120..0, default -120); silence maps to this "
        "floor instead of minus infinity. Construction-time setting."),
};

// The bounds are twice as wide as those of the EQ bands' gain_db (-48..48 against -24..24).
// Sharing the name still obliges both to use the Db unit, so "6 dB" reads the same way for either
// op.
constexpr std::array GAIN_DB_ARGS{
    req("gain_db", "Gain", DB, F(-48.0, 48.0), MACRO, NO_SYNC, GAIN_DB_HINT,
        "Gain in dB (-48..48), required. 0 is unity, -6 halves the amplitude, +6 doubles it. The "
        "place for boosts; use it as a trim or output level."),
};

constexpr std::array SATURATE_ARGS{
    req("drive", "Drive", MULTIPLIER, F(0.1, 100.0), MACRO, NO_SYNC, GENERIC,
        "Input gain into the saturator (0.1..100), required. 1-3 adds warmth, 5-20 clear "
        "distortion, 50+ fuzz."),
};

// freq_hz is fixed here, while oscillator, fm_op and pluck let a macro drive the argument of the
// same name. Binding belongs to the record of one op; only the unit has to agree across ops.
constexpr std::array EXCITER_ARGS{
    req("amount", "Amount", PLAIN, F(0.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "How much of the saturated high band is added back (0..1), required. 0.1-0.3 adds "
        "sparkle; higher gets edgy."),
    req("freq_hz", "Freq", HZ, F(1000.0, 12000.0), FIXED, NO_SYNC, GENERIC,
        "Corner frequency in Hz (1000..12000) above which harmonics are generated, required. "
        "3000-6000 for presence, 8000+ for air. Construction-time setting."),
};

// Both ranges are float ranges, so fractional values such as 7.5 bits are in range and type_word
// answers "float" for them.
constexpr std::array BITCRUSH_ARGS{
    req("bits", "Bits", PLAIN, F(1.0, 16.0), SETTING, NO_SYNC, GENERIC,
        "Bit depth of the quantiser (1..16), required. 12-16 subtle grit, 6-8 lo-fi, 1-4 harsh "
        "noise."),
    opt("downsample", "Downsample", PLAIN, F(1.0, 64.0), 1.0, FIXED, NO_SYNC, GENERIC,
        "Sample-and-hold factor (1..64, default 1 = none); higher values hold each sample longer "
        "for aliasing, metallic tones. Construction-time setting."),
};

constexpr std::array WAVEFOLDER_ARGS{
    req("drive", "Drive", MULTIPLIER, F(0.1, 20.0), MACRO, NO_SYNC, GENERIC,
        "Input gain into the folder (0.1..20), required. Near 1 barely folds; 2-6 adds bright, "
        "complex harmonics. Modulate it with an envelope for west-coast timbres."),
};

// Unlike in the other lists that contain it, time_s is optional here, so normalize has an empty
// signature. Whether an argument is required is free to differ between ops that share its name.
constexpr std::array NORMALIZE_ARGS{
    opt("target", "Target", PLAIN, F(0.0, 1.0), 0.3, SETTING, NO_SYNC, GENERIC,
        "Target level as linear amplitude (0..1, default 0.3) that the automatic gain steers "
        "toward."),
    opt("time_s", "Time", SECONDS, F(0.01, 2.0), 0.3, SETTING, NO_SYNC, GENERIC,
        "Response time of the level follower in seconds (0.01..2, default 0.3); shorter reacts "
        "faster but pumps."),
};

constexpr std::array DRYWET_ARGS{
    opt("wet", "Wet", PLAIN, F(-10.0, 10.0), 0.0, SETTING, NO_SYNC, SIGNAL_HINT,
        "The wet signal inlet (default 0). Wire the output of an effect chain into it; the audio "
        "input is the dry signal. A signal input, not a knob."),
    opt("mix", "Mix", PLAIN, F(0.0, 1.0), 0.5, MACRO, NO_SYNC, GENERIC,
        "Crossfade between dry (0) and wet (1) (default 0.5). Bind it to a mix macro."),
};

// The LinearGain unit lets text be given in decibels while the stored value stays linear. "0 dB"
// reads as 1.0, the top of the range, and the default 0.0 is displayed as "-inf dB". "6 dB" reads
// as about 1.995, which is outside 0..1: parse() does not look at ranges.
constexpr std::array VCA_ARGS{
    opt("gain", "Gain", LINEAR_GAIN, F(0.0, 1.0), 0.0, MACRO, NO_SYNC, GAIN_HINT,
        "Linear amplitude 0..1 (unity max — boosts belong to gain_db). Wire an adsr/lfo into it "
        "as a mod route for amp envelopes / tremolo; a FULL-amount route sweeps the whole 0..1 "
        "span. Defaults to 0.0 (silent base) when omitted — the envelope owns the gain."),
};

// The two defaults make an otherwise unset scale the identity: x * 1 + 0. The wide bounds leave
// room for offsets in Hz, up to 20000 in both directions.
constexpr std::array SCALE_ARGS{
    opt("factor", "Factor", MULTIPLIER, F(-10000.0, 10000.0), 1.0, MACRO, NO_SYNC, GAIN_HINT,
        "Multiplier applied to the input (-10000..10000, default 1). Negative values invert; a "
        "signal wired here multiplies the input (ring modulation)."),
    opt("offset", "Offset", PLAIN, F(-20000.0, 20000.0), 0.0, MACRO, NO_SYNC, GENERIC,
        "Value added after the multiplication (-20000..20000, default 0). With `factor` it maps "
        "a modulator into a parameter's range, e.g. factor 200, offset 440 turns ±1 into "
        "240..640 Hz."),
};

// feedback has the Percent unit but runs to 8, so it is displayed up to "800%". Percent stands for
// a multiplication by 100 in the text and does not limit a value to 0..1.
constexpr std::array FM_OP_ARGS{
    req("freq_hz", "Freq", HZ, F(0.0, 20000.0), MACRO, NO_SYNC, FREQUENCY_HINT,
        "Operator frequency in Hz (0..20000), required. Wire note_hz into it, through scale for "
        "a ratio (e.g. factor 2 or 3.5) to get harmonic or bell-like FM spectra."),
    opt("phase_mod", "Phase Mod", PLAIN, F(-10000.0, 10000.0), 0.0, SETTING, NO_SYNC, SIGNAL_HINT,
        "Audio-rate phase-modulation inlet (default 0). Wire another fm_op (the modulator) into "
        "it; the modulator's amplitude sets the modulation index. A signal input, not a knob."),
    opt("feedback", "Feedback", PERCENT, F(0.0, 8.0), 0.0, SETTING, NO_SYNC, SIGNAL_HINT,
        "Self-modulation amount (0..8, default 0): the operator's own output feeds its phase. "
        "0.5-2 turns a sine toward a saw; high values become noisy."),
};

constexpr std::array CURVE_SHAPE_ARGS{
    opt("phase", "Phase", PLAIN, F(0.0, 360.0), 0.0, FIXED, NO_SYNC, GENERIC,
        "Offset in degrees (0..360, default 0) added to the 0..1 input before the curve is read, "
        "wrapping around. Construction-time setting."),
};

// Neither argument is required or fixed. The op's obligatory inputs, key and scale, are struct
// arguments in AUTOTUNE_STRUCT and do not show up in arg_signature.
constexpr std::array AUTOTUNE_ARGS{
    opt("strength", "Strength", PERCENT, F(0.0, 1.0), 1.0, SETTING, NO_SYNC, GENERIC,
        "How far the pitch is pulled onto the scale (0..1, default 1 = fully corrected)."),
    opt("retune_s", "Retune", SECONDS, F(0.0, 0.25), 0.03, SETTING, NO_SYNC, GENERIC,
        "Time to glide onto the target note in seconds (0..0.25, default 0.03). 0 gives the hard, "
        "robotic snap; 0.05-0.15 sounds natural."),
};

// compressor and upward_compressor both point at this list, and DYNAMICS_ARGS exposes it. The key
// is optional but fixed, so the signature has six entries: the five required arguments and key.
constexpr std::array DYNAMICS{
    req("threshold_db", "Threshold", DB, F(-60.0, 0.0), MACRO, NO_SYNC, GENERIC,
        "Level in dB where the processor starts acting (-60..0). -24 to -12 is a typical "
        "starting point."),
    req("ratio", "Ratio", RATIO, F(1.0, 20.0), MACRO, NO_SYNC, GENERIC,
        "Strength of the gain change beyond the threshold (1..20, as N:1). 2-4 is gentle, 8+ "
        "heavy."),
    req("attack_s", "Attack", SECONDS, F(0.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "How fast the gain reacts to a rising level, in seconds (0..1). 0.001-0.01 catches "
        "transients; 0.02-0.05 lets them through for punch."),
    req("release_s", "Release", SECONDS, F(0.0, 2.0), SETTING, NO_SYNC, GENERIC,
        "How fast the gain recovers, in seconds (0..2). 0.05-0.3 is typical; long releases "
        "smooth, short ones pump."),
    req("makeup_db", "Makeup", DB, F(0.0, 24.0), MACRO, NO_SYNC, GENERIC,
        "Gain added after processing in dB (0..24) to restore loudness."),
    opt("key", "Key", PLAIN, F(0.0, 1.0), 0.0, FIXED, NO_SYNC, SIGNAL_HINT,
        "Side-chain key inlet (default 0 = none, the processor listens to its own input). Wire "
        "ext_in or another signal into it for ducking. A signal input, not a knob."),
};

// The cutoff record is shared, but q has a different scale. Here 0.9 is the self-oscillation point
// given to with_self_osc_q, whereas lowpass_hz, highpass_hz and bandpass_hz use 8.0 on their
// 0.1..10 scale.
constexpr std::array MOOG_ARGS{
    FILTER_CUTOFF,
    req("q", "Q", PLAIN, F(0.0, 1.0), MACRO, NO_SYNC, Q_HINT,
        "Resonance of the ladder (0..1); 0.3-0.7 is vocal, from 0.9 it self-oscillates into a "
        "sine at the cutoff."),
};

constexpr std::array ALLPASS_ARGS{FILTER_CUTOFF, FILTER_Q};

constexpr std::array LIMITER_ARGS{
    req("attack_s", "Attack", SECONDS, F(0.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "How fast the gain reacts to a peak, in seconds (0..1). 0.001-0.005 catches peaks "
        "cleanly."),
    req("release_s", "Release", SECONDS, F(0.0, 5.0), SETTING, NO_SYNC, GENERIC,
        "Recovery time in seconds (0..5). 0.05-0.3 is typical; longer is smoother but quieter."),
};

constexpr std::array GLUE_ARGS{
    req("amount", "Amount", PLAIN, F(0.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "How hard the bus is glued (0..1), required: 0.2-0.4 gentle cohesion, 0.7+ dense and "
        "saturated."),
};

constexpr std::array CHORUS_ARGS{
    req("separation_s", "Separation", SECONDS, F(0.0, 0.05), SETTING, NO_SYNC, GENERIC,
        "Base delay between the voices in seconds (0..0.05). 0.01-0.02 is a classic chorus."),
    req("variation_s", "Variation", SECONDS, F(0.0, 0.05), SETTING, NO_SYNC, GENERIC,
        "How far the delay swings in seconds (0..0.05). 0.002-0.005 subtle, 0.01+ seasick."),
    req("mod_hz", "Mod", HZ, F(0.0, 10.0), MACRO, NO_SYNC, GENERIC,
        "Modulation rate of the delay swing in Hz (0..10). 0.2-1 is typical."),
};

constexpr std::array ENSEMBLE_ARGS{
    req("rate_hz", "Rate", HZ, F(0.05, 8.0), MACRO, NO_SYNC, GENERIC,
        "Modulation rate in Hz (0.05..8). 0.3-1 for lush string-machine motion, 4-6 for "
        "shimmer."),
    req("depth", "Depth", PLAIN, F(0.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "Modulation depth (0..1). 0.3-0.6 is rich without obvious detuning."),
    opt("mix", "Mix", PLAIN, F(0.0, 1.0), 0.5, MACRO, NO_SYNC, GENERIC,
        "Dry/wet balance (0 = dry, 1 = fully wet; default 0.5)."),
};

// Not shared with REVERB_STEREO_ARGS because the bindings differ: time_s and damping are
// macro-bindable here and settings there. The numeric bounds of the four arguments agree, so a
// range change probably belongs in both lists.
constexpr std::array REVERB_ARGS{
    req("room_size", "Room Size", METERS, F(10.0, 30.0), SETTING, NO_SYNC, GENERIC,
        "Size of the simulated room in metres (10..30). 10-15 for rooms, 20-30 for halls."),
    req("time_s", "Time", SECONDS, F(0.3, 12.0), MACRO, NO_SYNC, GENERIC,
        "Decay time of the tail in seconds (0.3..12). 0.5-1.5 for rooms, 2-4 for halls, 6+ for "
        "ambient washes."),
    req("damping", "Damping", PERCENT, F(0.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "High-frequency damping of the tail (0..1): 0 bright, 0.5 natural, 1 dark."),
    opt("mix", "Mix", PLAIN, F(0.0, 1.0), 1.0, MACRO, NO_SYNC, GENERIC,
        "Dry/wet balance (0 = dry, 1 = fully wet; default 1, for use on a send or inside a "
        "drywet). 0.2-0.35 for an insert."),
};

constexpr std::array REVERB_STEREO_ARGS{
    req("room_size", "Room Size", METERS, F(10.0, 30.0), SETTING, NO_SYNC, GENERIC,
        "Size of the simulated room in metres (10..30). 10-15 for rooms, 20-30 for halls."),
    req("time_s", "Time", SECONDS, F(0.3, 12.0), SETTING, NO_SYNC, GENERIC,
        "Decay time of the tail in seconds (0.3..12). 0.5-1.5 for rooms, 2-4 for halls, 6+ for "
        "ambient washes."),
    req("damping", "Damping", PERCENT, F(0.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "High-frequency damping of the tail (0..1): 0 bright, 0.5 natural, 1 dark."),
    opt("mix", "Mix", PLAIN, F(0.0, 1.0), 1.0, MACRO, NO_SYNC, GENERIC,
        "Dry/wet balance (0 = dry, 1 = fully wet; default 1). 0.2-0.35 for an insert."),
};

constexpr std::array PAN_ARGS{
    req("pan", "Pan", PLAIN, F(-1.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "Stereo position (-1 = hard left, 0 = centre, 1 = hard right), required. Modulate it "
        "with an lfo for auto-pan."),
};

// width is also an argument of oscillator (0.01..0.99, a duty cycle) and mid_side (0..2, a side
// level). They are unrelated quantities that share a name, which works because all three use the
// Plain unit.
constexpr std::array WIDENER_ARGS{
    req("width", "Width", PLAIN, F(0.0, 1.0), SETTING, NO_SYNC, GENERIC,
        "Amount of stereo widening (0..1), required. 0.2-0.5 opens a mono source; keep bass-"
        "heavy parts narrow."),
};

// The upper bound of feedback stays below 1, so repeats lose level: at 0.5 they come back at 0.5,
// 0.25, 0.125 of the first echo, and even at 0.95 the trail dies away.
constexpr std::array PING_PONG_ARGS{
    req("time_s", "Time", SECONDS, F(0.02, 2.0), SETTING, TIME, GENERIC,
        "Delay time of each bounce in seconds (0.02..2), required; replaced by a tempo division "
        "when `sync` is locked."),
    req("feedback", "Feedback", PERCENT, F(0.0, 0.95), SETTING, NO_SYNC, GENERIC,
        "Share of each echo fed back (0..0.95), required. 0.3-0.5 for a few repeats, 0.8+ for "
        "long trails."),
};

constexpr std::array MID_SIDE_ARGS{
    req("width", "Width", PLAIN, F(0.0, 2.0), SETTING, NO_SYNC, GENERIC,
        "Side level relative to mid (0..2), required: 0 mono, 1 unchanged, 2 extra wide."),
};

// freq_hz stops at 5000 here, against 20000 for oscillator and fm_op, so a pitch that is valid for
// those ops can be out of range for pluck.
constexpr std::array PLUCK_ARGS{
    req("freq_hz", "Freq", HZ, F(20.0, 5000.0), MACRO, NO_SYNC, FREQUENCY_HINT,
        "Pitch of the string in Hz (20..5000), required. Wire note_hz into it for a playable "
        "string."),
    req("decay_per_s", "Decay Per", PERCENT, F(0.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "Sustain of the string loop (0..1), required: 0.9-0.99 rings long, lower values die "
        "fast; 0 is silent."),
    req("damping", "Damping", PERCENT, F(0.0, 1.0), MACRO, NO_SYNC, GENERIC,
        "High-frequency loss per pass around the loop (0..1): low values are bright and "
        "metallic, high values soft and nylon-like."),
};

// feedback is signed in this list, unlike in PHASER_ARGS and PING_PONG_ARGS. As a Percent value
// its ends are displayed as "-95%" and "95%".
constexpr std::array FLANGER_ARGS{
    req("rate_hz", "Rate", HZ, F(0.01, 10.0), MACRO, NO_SYNC, GENERIC,
        "Sweep rate in Hz (0.01..10). 0.1-0.5 for the classic jet sweep."),
    req("feedback", "Feedback", PERCENT, F(-0.95, 0.95), MACRO, NO_SYNC, GENERIC,
        "Feedback of the swept delay (-0.95..0.95), required. Higher magnitudes give a sharper, "
        "metallic comb; negative values a hollow tone."),
    req("min_delay_s", "Min Delay", SECONDS, F(0.0, 0.02), SETTING, NO_SYNC, GENERIC,
        "Shortest delay of the sweep in seconds (0..0.02). 0.0005-0.002 is typical."),
    req("max_delay_s", "Max Delay", SECONDS, F(0.0, 0.02), SETTING, NO_SYNC, GENERIC,
        "Longest delay of the sweep in seconds (0..0.02). 0.003-0.01 is typical."),
};

constexpr std::array PHASER_ARGS{
    req("rate_hz", "Rate", HZ, F(0.01, 10.0), MACRO, NO_SYNC, GENERIC,
        "Sweep rate in Hz (0.01..10). 0.1-1 is typical."),
    req("feedback", "Feedback", PERCENT, F(0.0, 0.95), MACRO, NO_SYNC, GENERIC,
        "Resonance of the notches (0..0.95), required. Higher values give a more pronounced, "
        "vocal sweep."),
};

// ---------------------------------------------------------------------------------------------
// 3. Structured argument lists
// ---------------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 12> PITCH_CLASS_OPTIONS{
    "c", "c_sharp", "d", "d_sharp", "e", "f", "f_sharp", "g", "g_sharp", "a", "a_sharp", "b"};
// These spellings are the accepted option names of an enum argument. An Enum struct argument needs
// a non-empty list, and struct_args_consistent also refuses options on another kind, which is why
// the other entries below pass {}.
constexpr std::array<std::string_view, 3> SCALE_OPTIONS{"chromatic", "major", "natural_minor"};

constexpr std::array OSCILLATOR_STRUCT{StructArgDef{StructKind::Source, {}, "source", false}};
// `sample` and `granular` share this definition.
constexpr std::array SAMPLE_STRUCT{StructArgDef{StructKind::Sample, {}, "sample", true}};
// The kind is Sample but the name is "ir". find_struct_arg has to be asked for "ir", whereas a
// search by kind finds it just as it finds "sample" on the sample and granular ops.
constexpr std::array CONVOLVE_STRUCT{StructArgDef{StructKind::Sample, {}, "ir", true}};
// No Content entry here: phasor has a set ramp, while lfo and curve let the cycle be chosen. The
// SyncMode entry is needed because MOD_RATE carries the RATE role.
constexpr std::array PHASOR_STRUCT{
    StructArgDef{StructKind::SyncMode, {}, "sync", false},
    StructArgDef{StructKind::Direction, {}, "direction", false},
};
constexpr std::array LFO_STRUCT{
    StructArgDef{StructKind::Content, {}, "content", false},
    StructArgDef{StructKind::SyncMode, {}, "sync", false},
    StructArgDef{StructKind::Direction, {}, "direction", false},
};
constexpr std::array CURVE_STRUCT{
    StructArgDef{StructKind::Content, {}, "content", false},
    StructArgDef{StructKind::SyncMode, {}, "sync", false},
    StructArgDef{StructKind::Direction, {}, "direction", false},
};
constexpr std::array DELAY_STRUCT{StructArgDef{StructKind::SyncMode, {}, "sync", false}};
// Kind Points is what makes curve_shape a drawable curve for Op::is_drawable_curve. The shapes of
// lfo and curve are declared as Content and do not count there.
constexpr std::array CURVE_SHAPE_STRUCT{StructArgDef{StructKind::Points, {}, "points", true}};
constexpr std::array SPECTRAL_STRUCT{StructArgDef{StructKind::SpectralMode, {}, "mode", true}};
// Two arguments of the same kind: Op::struct_arg_of_kind(StructKind::Enum) stops at the first and
// returns key, so scale has to be looked up by name. Swapping the entries would change the answer
// of that search.
constexpr std::array AUTOTUNE_STRUCT{
    StructArgDef{StructKind::Enum, PITCH_CLASS_OPTIONS, "key", true},
    StructArgDef{StructKind::Enum, SCALE_OPTIONS, "scale", true},
};
// Backs the TIME role of time_s in PING_PONG_ARGS, as DELAY_STRUCT does for delay.
constexpr std::array PING_PONG_STRUCT{StructArgDef{StructKind::SyncMode, {}, "sync", false}};

// ---------------------------------------------------------------------------------------------
// 4. The rows
// ---------------------------------------------------------------------------------------------

using C = OpCategory;
using K = OpKind;
constexpr Placement VOICE = Placement::Voice;
constexpr Placement ANYWHERE = Placement::Anywhere;
constexpr Placement GLOBAL = Placement::Global;
constexpr Aliasing CLEAN = Aliasing::Clean;
// Carried by clip, saturate, exciter, moog_hz and glue, whose descriptions all promise automatic
// oversampling. A new row with this class should say the same to the user.
constexpr Aliasing NONLINEAR = Aliasing::Nonlinear;
// Carried by bitcrush alone, whose aliasing is part of the wanted sound.
constexpr Aliasing INHERENT = Aliasing::Inherent;
// A typed empty span lets row() take the same parameters for ops without arguments. Loops over it
// run zero times, so find_arg returns null and arg_signature returns an empty list.
constexpr std::span<const LeafArgDef> NO_ARGS{};
constexpr std::span<const StructArgDef> NO_STRUCT{};

constexpr LeafOpDef row(std::string_view name, std::string_view display_name, OpCategory category,
                        OpKind kind, std::uint32_t inputs, std::uint32_t outputs,
                        Placement placement, Aliasing aliasing, OpSignal signal,
                        std::span<const LeafArgDef> args, std::span<const StructArgDef> struct_args,
                        std::string_view description) {
  // The record starts value-initialised and is filled by field name, so its declaration order does
  // not matter here, in contrast to req() and opt(). media, self_osc_q and latency_samples keep
  // their initial values unless one of the with_ helpers below sets them.
  LeafOpDef d{};
  d.name = name;
  d.display_name = display_name;
  d.category = category;
  d.kind = kind;
  d.inputs = inputs;
  d.outputs = outputs;
  d.args = args;
  d.struct_args = struct_args;
  d.description = description;
  d.placement = placement;
  d.aliasing = aliasing;
  d.signal = signal;
  return d;
}
constexpr LeafOpDef with_media(LeafOpDef d, std::uint8_t media) {
  // Takes a finished row by value and returns the changed copy, so the helper can be wrapped
  // around row() inside the constant initialiser of TABLE. The other two with_ helpers work the
  // same way and could be nested.
  d.media = media;
  return d;
}
constexpr LeafOpDef with_self_osc_q(LeafOpDef d, double q) {
  // The threshold is stated on the op's own q scale: 8.0 for lowpass_hz, highpass_hz and
  // bandpass_hz, and 0.9 for moog_hz. It must be revisited if the range of that op's q changes.
  d.self_osc_q = q;
  return d;
}
constexpr LeafOpDef with_latency(LeafOpDef d, std::uint32_t samples) {
  // The delay is counted in samples, not seconds. spectral and autotune set it, both to 1024,
  // which at 48 kHz is about 21 ms.
  d.latency_samples = samples;
  return d;
}

// A row's position is part of its identity: Op::catalogue_index returns the offset from the first
// row, so inserting or moving a row renumbers the ones after it. The numbers in front of the rows
// have to follow. The array length comes from LEAF_OP_COUNT, so an added row needs that constant
// raised too, or the initialiser has too many entries.
constexpr std::array<LeafOpDef, LEAF_OP_COUNT> TABLE{
    // 0
    row("noise", "White Noise", C::Noise, K::Source, 0, 1, VOICE, CLEAN, audio_out(), NO_ARGS,
        NO_STRUCT,
        "White noise: uniform random samples in -1..1 with a flat spectrum; no input and no "
        "arguments. Raw material for hats, snares, breath and wind: shape it with highpass_hz or "
        "bandpass_hz and gate it with an adsr into a vca. For darker colours use pink_noise or "
        "brown_noise."),
    // 1
    with_media(
        row("oscillator", "Oscillator", C::Oscillator, K::Source, 0, 1, VOICE, CLEAN, audio_out(),
            OSCILLATOR_ARGS, OSCILLATOR_STRUCT,
            "Band-limited tone source, the main voice oscillator. `source` picks the waveform: "
            "analog {shape} (sine when omitted), wavetable {content} (a factory table, recipe, "
            "formula or drawn points, scanned by `position`) or loaded {sample} (a recording cut "
            "into single cycles). `freq_hz` is required: wire note_hz into it for a "
            "keyboard-tracked voice. `octave` and `detune` transpose, `unison` stacks detuned "
            "copies spread by `unison_detune` and `unison_width`, and `phase_mod` is an "
            "audio-rate phase-modulation inlet for FM/PM."),
        1),
    // 2
    with_media(
        row("sample", "Sampler", C::Oscillator, K::Source, 0, 1, VOICE, CLEAN, audio_out(),
            SAMPLE_ARGS, SAMPLE_STRUCT,
            "Sample player: plays the embedded mono recording in `sample` from its start at "
            "`speed`, holds its loop region (when it has one) while the note is held and runs "
            "into the tail on release. A sample with a root pitch follows the played note. Use "
            "it for drum hits, one-shots and recorded instruments."),
        4),
    // 3
    with_media(
        row("granular", "Granular", C::Oscillator, K::Source, 0, 1, VOICE, CLEAN, audio_out(),
            GRANULAR_ARGS, SAMPLE_STRUCT,
            "Granular source: sprays short overlapping windowed grains taken from the embedded "
            "recording in `sample` around the scrub `position`. `grain_size_ms`, `density_hz` "
            "and `pitch` shape the cloud, `jitter` scatters the grain starts. Good for pads, "
            "clouds and frozen textures; sweep `position` slowly with an lfo for motion."),
        4),
    // 4
    with_media(
        row("convolve", "Convolution", C::Effect, K::Effect, 1, 1, GLOBAL, CLEAN, audio_out(),
            CONVOLVE_ARGS, CONVOLVE_STRUCT,
            "Convolution: convolves its input with the impulse response embedded in `ir` (a mono "
            "recording of a room, cabinet, plate or any response). `mix` blends dry and "
            "convolved. Cost grows with the IR length: keep IRs short and use one instance in "
            "the master section rather than one per voice."),
        4),
    // 5
    row("pink_noise", "Pink Noise", C::Noise, K::Source, 0, 1, VOICE, CLEAN, audio_out(), NO_ARGS,
        NO_STRUCT,
        "Pink noise: equal energy per octave (-3 dB/octave), softer and more natural than white "
        "noise; no input and no arguments. Use it for wind, surf, airy pad layers and test "
        "signals; filter and gate it like `noise`."),
    // 6
    row("brown_noise", "Brown Noise", C::Noise, K::Source, 0, 1, VOICE, CLEAN, audio_out(), NO_ARGS,
        NO_STRUCT,
        "Brown (red) noise: -6 dB/octave, a deep rumble with little top end; no input and no "
        "arguments. Use it for thunder, engine and ocean beds, or under a lowpass_hz for a "
        "dark noise layer."),
    // 7
    row("dc", "Constant", C::Utility, K::Constant, 0, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly, IdleValue::of(0.0)), DC_ARGS,
        NO_STRUCT,
        "Constant signal: outputs `value` on every sample. Use it as a fixed control level, an "
        "offset summed into a bus, or a macro-bound source that drives parameter inlets through "
        "mod routes."),
    // 8
    row("phasor", "Phasor", C::Modulator, K::Source, 0, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly, IdleValue::one()), PHASOR_ARGS,
        PHASOR_STRUCT,
        "Ramp modulator: a unipolar 0..1 ramp repeating at `rate_hz`, or locked to the host "
        "tempo through `sync`; `direction` runs it forward, reversed or ping-pong and `phase` "
        "sets its start in degrees. Use it to scan a wavetable `position`, to drive curve_shape "
        "for custom cyclic shapes, or as a tempo-locked clock."),
    // 9
    row("lfo", "LFO", C::Modulator, K::Source, 0, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly, IdleValue::one()), LFO_ARGS,
        LFO_STRUCT,
        "Low-frequency oscillator: a unipolar 0..1 control signal repeating at `rate_hz`, or "
        "locked to the host tempo through `sync`. `content` picks the cycle (the default shape, "
        "drawn points, a formula, a recipe or a factory table), `direction` plays it forward, "
        "reversed or ping-pong, `phase` sets the start in degrees. Route it into cutoff, pitch, "
        "gain or pan for sweeps, vibrato, tremolo and wobble."),
    // 10
    row("env", "Envelope Follower", C::Modulator, K::Filter, 1, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly), ENV_ARGS, NO_STRUCT,
        "Envelope follower: rectifies its audio input and tracks its LEVEL with separate "
        "`attack_s` and `release_s`, giving a unipolar control signal. Feed it audio (a kick, the "
        "dry signal, ext_in) and route its output into a parameter for ducking, auto-wah and "
        "dynamics-driven modulation."),
    // 11
    row("curve", "Curve LFO", C::Modulator, K::Source, 0, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly, IdleValue::of(0.0)), CURVE_ARGS,
        CURVE_STRUCT,
        "Curve LFO: a drawn or formula-defined cycle played as a unipolar modulator at "
        "`rate_hz`, or locked to the host tempo through `sync`. `content` holds the shape "
        "(drawn points, a formula, a recipe, a factory table or the default), `direction` the "
        "playback direction, `phase` the start in degrees. Use it for rhythmic steps, looping "
        "custom envelopes and any shape a plain lfo lacks."),
    // 12
    row("note_hz", "Note Pitch", C::Utility, K::Source, 0, 1, VOICE, CLEAN,
        emits(SignalDomain::Pitch, InletAcceptance::AudioOnly, IdleValue::note_pitch()), NO_ARGS,
        NO_STRUCT,
        "The pitch of the voice's current note in Hz, a pitch-domain control signal. Wire it "
        "into `freq_hz` of oscillator, fm_op or pluck, or through scale into a cutoff for "
        "keyboard tracking. Meaningful only in an instrument's voice graph."),
    // 13
    row("ext_in", "Ext In", C::Utility, K::Source, 0, 1, ANYWHERE, CLEAN, audio_out(), EXT_IN_ARGS,
        NO_STRUCT,
        "External input: the audio arriving on auxiliary / side-chain bus `bus`; silence when "
        "nothing is routed. Use it as a compressor `key`, as the source of an env follower, or "
        "as audio to process beside the main input."),
    // 14
    row("adsr", "ADSR", C::Envelope, K::Source, 0, 1, VOICE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly, IdleValue::zero()), ADSR_ARGS,
        NO_STRUCT,
        "Attack-decay-sustain-release envelope triggered by each note: rises to 1 over "
        "`attack_s`, falls to `sustain` over `decay_s`, holds while the note is down and falls "
        "to 0 over `release_s` after note-off; the `*_curve` arguments bend each segment. Wire "
        "it into `gain` of a vca for the amp envelope, or through a mod route into a cutoff for "
        "a filter envelope."),
    // 15
    with_self_osc_q(
        row("lowpass_hz", "Lowpass", C::Filter, K::Filter, 1, 1, VOICE, CLEAN, audio_out(),
            LOWPASS_ARGS, NO_STRUCT,
            "Resonant lowpass filter: passes content below `cutoff_hz` and removes what lies "
            "above; `q` sets the resonance (0.707 flat; at 8 and above it can self-oscillate). "
            "The classic subtractive-synth filter: sweep `cutoff_hz` with an adsr or lfo."),
        8.0),
    // 16
    with_self_osc_q(
        row("highpass_hz", "Highpass", C::Filter, K::Filter, 1, 1, VOICE, CLEAN,
            audio_out_dc(DcBehavior::Blocks), HIGHPASS_ARGS, NO_STRUCT,
            "Resonant highpass filter: removes content below `cutoff_hz` (and with it any DC); "
            "`q` sets the resonance at the cutoff (at 8 and above it can self-oscillate). Thins "
            "bass, cleans mud before effects, and keeps feedback loops free of DC."),
        8.0),
    // 17
    with_self_osc_q(
        row("bandpass_hz", "Bandpass", C::Filter, K::Filter, 1, 1, VOICE, CLEAN, audio_out(),
            BANDPASS_ARGS, NO_STRUCT,
            "Resonant bandpass filter: keeps a band around `cutoff_hz` that narrows as `q` grows "
            "(at 8 and above it can self-oscillate). Use it for telephone and radio tones, "
            "vowel-like formants and for shaping noise into hats and snares."),
        8.0),
    // 18
    row("notch_hz", "Notch", C::Filter, K::Filter, 1, 1, VOICE, CLEAN, audio_out(), NOTCH_ARGS,
        NO_STRUCT,
        "Notch (band-reject) filter: removes a band around `cutoff_hz` that narrows as `q` grows; "
        "everything else passes. Use it to cut a resonance or hum, or sweep it for phaser-like "
        "motion."),
    // 19
    row("peak_hz", "Peak", C::Filter, K::Filter, 1, 1, VOICE, CLEAN, audio_out(), PEAK_ARGS,
        NO_STRUCT,
        "Resonant peak filter: emphasises a band around `cutoff_hz` whose width is set by `q`. "
        "Use it for nasal, resonant colours and formant accents; stack a few in parallel for "
        "vowels."),
    // 20
    row("bell_hz", "Bell EQ", C::Filter, K::Filter, 1, 1, ANYWHERE, CLEAN, audio_out(), EQ_BAND,
        NO_STRUCT,
        "Parametric EQ band (peaking bell): boosts or cuts `gain_db` around `cutoff_hz`, with "
        "the width set by `q` (higher = narrower). For tonal correction and sweetening, per voice "
        "or in the master section."),
    // 21
    row("lowshelf_hz", "Low Shelf", C::Filter, K::Filter, 1, 1, ANYWHERE, CLEAN, audio_out(),
        EQ_BAND, NO_STRUCT,
        "Low-shelf EQ: boosts or cuts everything below `cutoff_hz` by `gain_db`; `q` shapes the "
        "knee. Adds weight or tames boom."),
    // 22
    row("highshelf_hz", "High Shelf", C::Filter, K::Filter, 1, 1, ANYWHERE, CLEAN, audio_out(),
        EQ_BAND, NO_STRUCT,
        "High-shelf EQ: boosts or cuts everything above `cutoff_hz` by `gain_db`; `q` shapes the "
        "knee. Adds air or darkens a harsh sound."),
    // 23
    row("morph_hz", "Morph Filter", C::Filter, K::Filter, 1, 1, VOICE, CLEAN, audio_out(),
        MORPH_ARGS, NO_STRUCT,
        "Morphing multimode filter: `morph` (-1..1) sweeps the response continuously between "
        "filter types at `cutoff_hz` with resonance `q`. Modulate `morph` with an lfo or an "
        "envelope for evolving, vocal filter movement."),
    // 24
    row("dcblock_hz", "DC Blocker", C::Filter, K::Filter, 1, 1, ANYWHERE, CLEAN,
        audio_out_dc(DcBehavior::Blocks), DCBLOCK_ARGS, NO_STRUCT,
        "DC blocker: a gentle highpass at `cutoff_hz` that removes DC offset and sub-audio "
        "drift. Put one inside feedback loops and after asymmetric distortion."),
    // 25
    row("delay", "Delay", C::Effect, K::Filter, 1, 1, GLOBAL, CLEAN, audio_out(), DELAY_ARGS,
        DELAY_STRUCT,
        "Delay line: outputs its input `time_s` seconds later (no dry signal, no feedback of its "
        "own), or a tempo division when `sync` is locked. Wrap it in a feedback combinator for "
        "repeating echoes and mix it back with drywet."),
    // 26
    row("follow", "Smoother", C::Modulator, K::Filter, 1, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::AudioOnly), FOLLOW_ARGS, NO_STRUCT,
        "Value SMOOTHER (one-pole lowpass on the raw SIGNED signal) — NOT an envelope detector: "
        "zero-mean audio (any oscillator, a kick, a mix) averages to ~0, so `follow` on audio "
        "emits near-silence. Use `env` to track an audio signal's LEVEL (it rectifies first); "
        "use `follow` to de-zipper an already-unipolar control signal."),
    // 27
    row("gain_computer", "Gain Computer", C::Modulator, K::Filter, 1, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::Any), GAIN_COMPUTER_ARGS, NO_STRUCT,
        "Compressor gain law as a modulator, with no detector of its own: its input is a level "
        "(typically an env follower's output) and its output the linear gain to apply, 1.0 below "
        "the knee, from `threshold_db`, `ratio` and a soft `knee_db`. Build custom or side-chained "
        "dynamics: env → gain_computer → the `gain` of a vca that carries the audio."),
    // 28
    row("lin_to_db", "Lin→dB", C::Modulator, K::Filter, 1, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::Any), LIN_TO_DB_ARGS, NO_STRUCT,
        "Linear amplitude → decibels: 20·log10(max(|x|, floor)). Modulator math in the domain "
        "engineers think in; inverse of `db_to_lin`."),
    // 29
    row("db_to_lin", "dB→Lin", C::Modulator, K::Filter, 1, 1, ANYWHERE, CLEAN,
        emits(SignalDomain::Control, InletAcceptance::Any), NO_ARGS, NO_STRUCT,
        "Decibels → linear amplitude: 10^(x/20) per sample, no arguments. Turns a dB-valued "
        "control signal (a dB-scaled modulator, or lin_to_db output after some math) into a "
        "linear factor, e.g. for a vca's `gain`; inverse of `lin_to_db`."),
    // 30
    row("gain_db", "Gain", C::Amp, K::Filter, 1, 1, ANYWHERE, CLEAN, passthrough(true),
        GAIN_DB_ARGS, NO_STRUCT,
        "Gain stage in decibels: multiplies its input by 10^(gain_db/20). The place for boosts, "
        "trims and output levels; works on audio and control signals alike."),
    // 31
    row("clip", "Clip", C::Effect, K::Effect, 1, 1, ANYWHERE, NONLINEAR, audio_out(), NO_ARGS,
        NO_STRUCT,
        "Hard clipper: limits every sample to -1..1, no arguments. A safety ceiling before the "
        "output, or hard, buzzy distortion after a gain_db boost. Oversampled automatically."),
    // 32
    row("saturate", "Saturate", C::Effect, K::Effect, 1, 1, ANYWHERE, NONLINEAR, audio_out(),
        SATURATE_ARGS, NO_STRUCT,
        "Soft saturation: tanh(drive·x), a smooth curve. Low drive adds warmth and glue, high "
        "drive thick distortion. Oversampled automatically; follow with a lowpass_hz to tame "
        "fizz."),
    // 33
    row("exciter", "Exciter", C::Effect, K::Effect, 1, 1, ANYWHERE, NONLINEAR, audio_out(),
        EXCITER_ARGS, NO_STRUCT,
        "Harmonic exciter: saturates the band above `freq_hz` and adds `amount` of it back to "
        "the input, for presence and air without EQ boosts. Oversampled automatically."),
    // 34
    row("bitcrush", "Bitcrush", C::Effect, K::Effect, 1, 1, ANYWHERE, INHERENT, audio_out(),
        BITCRUSH_ARGS, NO_STRUCT,
        "Bit crusher: quantises the input to `bits` of resolution and holds samples for "
        "`downsample` steps. Lo-fi grit, retro consoles and digital distortion; its aliasing is "
        "part of the sound and is never oversampled away."),
    // 35
    row("wavefolder", "Wavefolder", C::Effect, K::Effect, 1, 1, ANYWHERE, CLEAN, audio_out(),
        WAVEFOLDER_ARGS, NO_STRUCT,
        "Wavefolder: sin(drive·x), folding the peaks back instead of clipping them, for bright, "
        "complex west-coast harmonics. Feed it a sine or triangle and modulate `drive` with an "
        "envelope."),
    // 36
    row("normalize", "Normalize", C::Amp, K::Effect, 1, 1, ANYWHERE, CLEAN, audio_out(),
        NORMALIZE_ARGS, NO_STRUCT,
        "Automatic gain: follows the input level and steers it toward `target` with response "
        "time `time_s`, with a ceiling on the gain so silence stays silent. Evens out sources "
        "whose level varies wildly."),
    // 37
    row("drywet", "Dry/Wet", C::Effect, K::Effect, 1, 1, ANYWHERE, CLEAN, audio_out(), DRYWET_ARGS,
        NO_STRUCT,
        "Dry/wet mixer: the audio input is the dry signal, the `wet` inlet takes the processed "
        "signal (wire an effect chain's output into it), and `mix` crossfades linearly between "
        "them. Use it to blend reverbs, delays and distortion."),
    // 38
    row("vca", "VCA", C::Amp, K::Effect, 1, 1, ANYWHERE, CLEAN, passthrough(true), VCA_ARGS,
        NO_STRUCT,
        "Voltage-controlled amplifier: multiplies its input by the linear `gain` (0..1). The "
        "amp stage of every voice: route an adsr into `gain` so notes start and end silent; an "
        "lfo into it gives tremolo."),
    // 39
    row("scale", "Scale", C::Utility, K::Filter, 1, 1, ANYWHERE, CLEAN, passthrough(true),
        SCALE_ARGS, NO_STRUCT,
        "Linear map y = x·factor + offset. Maps a modulator into a parameter's range (an lfo "
        "into 200..600 Hz), sets frequency ratios (note_hz × 2) or inverts a signal; a signal "
        "wired into `factor` ring-modulates the input."),
    // 40
    row("fm_op", "FM Operator", C::Oscillator, K::Source, 0, 1, VOICE, CLEAN, audio_out(),
        FM_OP_ARGS, NO_STRUCT,
        "FM operator: a sine oscillator at `freq_hz` whose phase is modulated by the `phase_mod` "
        "inlet and by its own output (`feedback`). Chain operators — a modulator fm_op into a "
        "carrier's phase_mod — for electric pianos, bells and basses; scale note_hz for the "
        "frequency ratios."),
    // 41
    row("curve_shape", "Curve Shaper", C::Modulator, K::Effect, 1, 1, ANYWHERE, CLEAN,
        passthrough(false), CURVE_SHAPE_ARGS, CURVE_SHAPE_STRUCT,
        "Transfer curve: maps each input value through the drawn breakpoint curve `points` "
        "(x → y with per-segment tension), after an optional `phase` offset that wraps the "
        "input in 0..1. Feed it a phasor for custom cyclic shapes or any control signal to "
        "reshape its response."),
    // 42
    with_latency(
        row("spectral", "Spectral", C::Effect, K::Effect, 1, 1, GLOBAL, CLEAN, audio_out(), NO_ARGS,
            SPECTRAL_STRUCT,
            "FFT-based spectral processor. `mode` is one of: pitch_shift {semitones}, freeze "
            "{amount 0..1}, blur {width bins}, gate {threshold}. Adds ~1 FFT window of "
            "latency."),
        1024),
    // 43
    with_latency(
        row("autotune", "Auto-Tune", C::Effect, K::Effect, 1, 1, ANYWHERE, CLEAN, audio_out(),
            AUTOTUNE_ARGS, AUTOTUNE_STRUCT,
            "Pitch correction: detects the pitch of a monophonic input and pulls it onto the "
            "nearest note of `scale` in `key`, with `strength` and `retune_s` setting how hard "
            "and how fast. Fast retune gives the robotic effect, slow retune natural "
            "correction. Adds ~1 analysis window of latency."),
        1024),
    // 44
    row("compressor", "Compressor", C::Effect, K::Effect, 1, 1, ANYWHERE, CLEAN, audio_out(),
        DYNAMICS, NO_STRUCT,
        "Downward compressor: turns levels above `threshold_db` down by `ratio` with `attack_s` "
        "and `release_s`, then adds `makeup_db`. Evens out dynamics and adds punch; wire "
        "ext_in into `key` for side-chain ducking."),
    // 45
    row("upward_compressor", "Upward Compressor", C::Effect, K::Effect, 1, 1, ANYWHERE, CLEAN,
        audio_out(), DYNAMICS, NO_STRUCT,
        "Upward compressor: raises levels below `threshold_db` toward it by `ratio`, bringing "
        "up tails, room and detail without squashing peaks; `key` takes a side-chain signal."),
    // 46
    with_self_osc_q(
        row("moog_hz", "Ladder", C::Filter, K::Filter, 1, 1, VOICE, NONLINEAR, audio_out(),
            MOOG_ARGS, NO_STRUCT,
            "Four-pole ladder lowpass with a nonlinear, fat character: `cutoff_hz` "
            "and `q` (0..1; from 0.9 it self-oscillates). The go-to filter for analog basses "
            "and leads. Oversampled automatically."),
        0.9),
    // 47
    row("allpass_hz", "Allpass", C::Filter, K::Filter, 1, 1, VOICE, CLEAN, audio_out(),
        ALLPASS_ARGS, NO_STRUCT,
        "Allpass filter: passes every frequency at equal level but shifts phase around "
        "`cutoff_hz` (`q` sets how quickly). Mix it with the dry signal for notches, or chain "
        "several for phasing and diffusion."),
    // 48
    row("limiter", "Limiter", C::Effect, K::Effect, 1, 1, ANYWHERE, CLEAN, audio_out(),
        LIMITER_ARGS, NO_STRUCT,
        "Peak limiter: holds the output below full scale with `attack_s` and `release_s`. Put it "
        "last in the master section as a safety net against overs."),
    // 49
    row("glue", "Glue", C::Effect, K::Effect, 1, 1, GLOBAL, NONLINEAR, audio_out(), GLUE_ARGS,
        NO_STRUCT,
        "Bus glue: gentle compression with soft saturation in one `amount` knob, for making a "
        "mix or a layered patch sound cohesive. A master-section effect; oversampled "
        "automatically."),
    // 50
    row("chorus", "Chorus", C::Effect, K::Effect, 1, 1, GLOBAL, CLEAN, audio_out(), CHORUS_ARGS,
        NO_STRUCT,
        "Chorus: mixes the input with copies delayed by about `separation_s` whose delay swings "
        "by `variation_s` at `mod_hz`, for width and shimmer. Classic on pads, electric pianos "
        "and clean guitars."),
    // 51
    row("ensemble", "Ensemble", C::Effect, K::Effect, 1, 2, GLOBAL, CLEAN, audio_out(),
        ENSEMBLE_ARGS, NO_STRUCT,
        "Ensemble: a rich multi-voice stereo chorus in the string-machine style, mono in and "
        "stereo out, with `rate_hz`, `depth` and `mix`. Turns a thin saw pad into a lush, wide "
        "string section."),
    // 52
    row("reverb", "Reverb", C::Effect, K::Effect, 1, 1, GLOBAL, CLEAN, audio_out(), REVERB_ARGS,
        NO_STRUCT,
        "Mono reverb: a simulated room of `room_size` metres decaying over `time_s` with "
        "`damping` of the highs; `mix` blends dry and wet. A master-section effect: use one "
        "instance after the voices."),
    // 53
    row("reverb_stereo", "Stereo Reverb", C::Effect, K::Effect, 2, 2, GLOBAL, CLEAN, audio_out(),
        REVERB_STEREO_ARGS, NO_STRUCT,
        "Stereo reverb: two inputs and two outputs, a simulated room of `room_size` metres "
        "decaying over `time_s` with `damping` of the highs; `mix` blends dry and wet. Place it "
        "after a stereo stage (pan, widener, ensemble) in the master section."),
    // 54
    row("pan", "Pan", C::Effect, K::Effect, 1, 2, ANYWHERE, CLEAN, audio_out(), PAN_ARGS, NO_STRUCT,
        "Panner: places a mono input in the stereo field at `pan` (-1 left .. 1 right), mono in "
        "and stereo out. Route an lfo into `pan` for auto-pan."),
    // 55
    row("widener", "Widener", C::Effect, K::Effect, 1, 2, GLOBAL, CLEAN, audio_out(), WIDENER_ARGS,
        NO_STRUCT,
        "Stereo widener: turns a mono input into a wide stereo image with `width`, using a short "
        "delay between the sides. Keep bass-heavy parts narrow to stay mono-compatible."),
    // 56
    row("ping_pong", "Ping-Pong Delay", C::Effect, K::Effect, 1, 2, GLOBAL, CLEAN, audio_out(),
        PING_PONG_ARGS, PING_PONG_STRUCT,
        "Ping-pong delay: echoes that bounce between left and right every `time_s` (or a tempo "
        "division when `sync` is locked), each repeat scaled by `feedback`; mono in, stereo "
        "out."),
    // 57
    row("mid_side", "Mid/Side", C::Effect, K::Effect, 2, 2, GLOBAL, CLEAN, audio_out(),
        MID_SIDE_ARGS, NO_STRUCT,
        "Mid/side width control on a stereo signal: scales the side (L-R) part by `width` "
        "against the mid (L+R) part; 0 folds to mono, 1 leaves it unchanged, 2 widens."),
    // 58
    row("pluck", "Pluck", C::Effect, K::Effect, 1, 1, VOICE, CLEAN,
        audio_out_dc(DcBehavior::Accumulates), PLUCK_ARGS, NO_STRUCT,
        "Plucked string (Karplus-Strong): a tuned feedback loop at `freq_hz` that rings when an "
        "excitation is fed into it — wire a short noise burst (noise into a vca with a fast "
        "adsr) into its input. `decay_per_s` sets the sustain, `damping` the brightness. It can "
        "accumulate DC, so the compiler adds a DC leak."),
    // 59
    row("flanger", "Flanger", C::Effect, K::Effect, 1, 1, GLOBAL, CLEAN, audio_out(), FLANGER_ARGS,
        NO_STRUCT,
        "Flanger: a very short delay swept between `min_delay_s` and `max_delay_s` at `rate_hz` "
        "and mixed with the input, with `feedback` for a sharper comb. The jet-plane sweep on "
        "pads, drums and guitars."),
    // 60
    row("phaser", "Phaser", C::Effect, K::Effect, 1, 1, GLOBAL, CLEAN, audio_out(), PHASER_ARGS,
        NO_STRUCT,
        "Phaser: a chain of swept allpass stages mixed with the input, giving moving notches at "
        "`rate_hz`; `feedback` deepens them. Classic on electric pianos, pads and strings."),
    // 61
    row("pass", "Pass", C::Utility, K::Passthrough, 1, 1, ANYWHERE, CLEAN, passthrough(true),
        NO_ARGS, NO_STRUCT,
        "Pass-through: outputs its input unchanged, no arguments. A placeholder or junction "
        "point in a graph, e.g. a named tap to wire several nodes from."),
};

// ---------------------------------------------------------------------------------------------
// 5. Build-time checks of the table
// ---------------------------------------------------------------------------------------------

constexpr bool names_unique() {
  // Compares each pair once by starting j behind i. Uniqueness matters because lookup() stops at
  // the first match, so a second row with the same name could not be reached by name. The
  // quadratic cost is paid at compile time.
  for (std::size_t i = 0; i < TABLE.size(); ++i)
    for (std::size_t j = i + 1; j < TABLE.size(); ++j)
      if (TABLE[i].name == TABLE[j].name) return false;
  return true;
}
// Evaluated by the compiler, as are the checks that follow, so a bad row stops the build and costs
// nothing at run time.
static_assert(names_unique(), "op names must be unique");

constexpr bool range_holds(const ArgRange& r, double x) {
  // Written so that NaN fails, since a comparison with NaN is false. A range that is neither float
  // nor int reaches the final return and holds no number, so an argument with such a range cannot
  // have a default in this table.
  if (const auto* f = std::get_if<FloatRange>(&r)) return f->min <= x && x <= f->max;
  // The int bounds are converted to double for the comparison, without loss for 32-bit values.
  // Fractions are not rejected: 1.5 lies within I(1, 16) as far as this test goes.
  if (const auto* i = std::get_if<IntRange>(&r)) return i->min <= x && x <= i->max;
  return false;
}

// Every argument: a default exactly when not required, the default inside the range, a range
// that is not empty, and one unit per argument name across the whole table.
constexpr bool args_consistent() {
  for (const auto& op : TABLE) {
    for (const auto& a : op.args) {
      // The two flags have to be opposites. Equality catches both mistakes in one test: a required
      // argument that has a default, and an optional one that has none.
      if (a.required == a.default_value.has_value()) return false;
      if (a.default_value && !range_holds(a.range, *a.default_value)) return false;
      // Spelled !(min < max) rather than min >= max, so that a NaN bound is refused as well. Equal
      // bounds are refused too.
      if (const auto* f = std::get_if<FloatRange>(&a.range); f && !(f->min < f->max)) return false;
      if (const auto* i = std::get_if<IntRange>(&a.range); i && !(i->min < i->max)) return false;
      // Compares the argument with all arguments of all rows, itself included, which is harmless.
      // arg_unit depends on the result: it looks up a unit by argument name alone and takes the
      // first hit, so time_s has to mean seconds for delay, follow, normalize and the reverbs
      // alike.
      for (const auto& other : TABLE)
        for (const auto& b : other.args)
          if (a.name == b.name && a.unit != b.unit) return false;
    }
  }
  return true;
}
static_assert(args_consistent(), "inconsistent argument definitions");

// Struct options exist exactly for enum-kind struct arguments.
constexpr bool struct_args_consistent() {
  // Equality again catches two mistakes at once: an Enum argument with an empty option list, and
  // options attached to a kind that is not Enum.
  for (const auto& op : TABLE)
    for (const auto& s : op.struct_args)
      if ((s.kind == StructKind::Enum) == s.options.empty()) return false;
  return true;
}
static_assert(struct_args_consistent(), "enum struct arguments need their options");

// Audio generators (source and constant) have no inputs; everything else has one or two.
constexpr bool inputs_match_kind() {
  for (const auto& op : TABLE) {
    // The test goes both ways: a generator with an audio input fails, and so does a filter, effect
    // or passthrough without one. pluck is declared as an effect with one input for this reason,
    // since its string is excited by a signal fed into it.
    const bool generator = op.kind == OpKind::Source || op.kind == OpKind::Constant;
    if (generator != (op.inputs == 0)) return false;
  }
  return true;
}
static_assert(inputs_match_kind(), "generators must have no audio input");

// An argument that a tempo sync can replace sits on an op that carries a sync mode.
constexpr bool sync_roles_have_sync_mode() {
  for (const auto& op : TABLE) {
    // The flag starts afresh for each op and is settled over the whole struct list before the
    // arguments are tested, so the position of the sync entry does not matter. The rule runs one
    // way: a sync mode without a RATE or TIME argument would pass.
    bool has_sync_mode = false;
    for (const auto& s : op.struct_args)
      has_sync_mode = has_sync_mode || s.kind == StructKind::SyncMode;
    for (const auto& a : op.args)
      if (a.sync != SyncRole::None && !has_sync_mode) return false;
  }
  return true;
}
static_assert(sync_roles_have_sync_mode(),
              "a sync-role argument needs a sync_mode struct argument");

}  // namespace

// Views TABLE itself, not a copy. lookup() returns pointers into TABLE, and Op::catalogue_index
// subtracts LEAF_OPS.data() from such a pointer, so both have to refer to the same array.
const std::span<const LeafOpDef, LEAF_OP_COUNT> LEAF_OPS{TABLE};
// Gives code outside this file the shared band list without naming one of the three EQ ops.
// DYNAMICS_ARGS does the same for the two compressors.
const std::span<const LeafArgDef> EQ_BAND_ARGS{EQ_BAND};
const std::span<const LeafArgDef> DYNAMICS_ARGS{DYNAMICS};

// ---------------------------------------------------------------------------------------------
// 6. Lookups
// ---------------------------------------------------------------------------------------------

const LeafArgDef* find_arg(const LeafOpDef& op, std::string_view name) noexcept {
  // The comparison is exact, including case. The result points at the op's own argument record,
  // which for catalogue rows lives as long as the program, so callers may keep it and must not
  // free it.
  for (const auto& a : op.args)
    if (a.name == name) return &a;
  return nullptr;
}

const StructArgDef* find_struct_arg(const LeafOpDef& op, std::string_view name) noexcept {
  // Numeric and struct arguments are separate namespaces. "key" on autotune is found here and not
  // by find_arg, while "key" on compressor is found by find_arg and not here.
  for (const auto& s : op.struct_args)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<std::pair<double, double>> range_bounds(const ArgRange& range) noexcept {
  // Integer bounds are widened so that callers deal with one pair type: octave gives {-4.0, 4.0}.
  // A range that is neither float nor int has no bounds and falls through to nullopt.
  if (const auto* f = std::get_if<FloatRange>(&range)) return std::pair{f->min, f->max};
  if (const auto* i = std::get_if<IntRange>(&range))
    return std::pair{static_cast<double>(i->min), static_cast<double>(i->max)};
  return std::nullopt;
}

const LeafOpDef* lookup(std::string_view op_name) noexcept {
  // A linear scan in catalogue order with an exact comparison: "lfo" is found, "LFO" is not. The
  // returned pointer refers to the static table and stays valid; null means an unknown name, which
  // the wrappers below turn into nullopt.
  for (const auto& op : TABLE)
    if (op.name == op_name) return &op;
  return nullptr;
}

std::optional<std::string_view> op_display_name(std::string_view op_name) noexcept {
  // The view refers to a string literal in the table, so it outlives the call and needs no copy.
  if (const auto* op = lookup(op_name)) return op->display_name;
  return std::nullopt;
}

std::optional<OpCategory> op_category(std::string_view op_name) noexcept {
  if (const auto* op = lookup(op_name)) return op->category;
  return std::nullopt;
}

std::optional<Placement> op_placement(std::string_view op_name) noexcept {
  if (const auto* op = lookup(op_name)) return op->placement;
  return std::nullopt;
}

std::optional<Aliasing> op_aliasing(std::string_view op_name) noexcept {
  if (const auto* op = lookup(op_name)) return op->aliasing;
  return std::nullopt;
}

std::optional<std::string_view> arg_label(std::string_view op_name,
                                          std::string_view arg_name) noexcept {
  // An unknown op and an unknown argument give the same empty answer; a caller that has to tell
  // them apart should call lookup() first. Struct arguments are not searched, so "sync" on lfo has
  // no label here.
  const auto* op = lookup(op_name);
  if (op == nullptr) return std::nullopt;
  const auto* a = find_arg(*op, arg_name);
  if (a == nullptr) return std::nullopt;
  return a->label;
}

std::optional<std::pair<double, double>> arg_range(std::string_view op_name,
                                                   std::string_view arg_name) noexcept {
  const auto* op = lookup(op_name);
  if (op == nullptr) return std::nullopt;
  const auto* a = find_arg(*op, arg_name);
  if (a == nullptr) return std::nullopt;
  // The answer depends on the op: "q" gives 0.1..10 for lowpass_hz and 0..1 for moog_hz. It is
  // also empty when the argument exists but its range is not numeric.
  return range_bounds(a->range);
}

std::optional<ArgUnit> arg_unit(std::string_view arg_name) noexcept {
  // The first op that has the argument decides. That is enough because args_consistent forces one
  // unit per argument name; "ratio", for example, is answered by gain_computer and holds for
  // compressor too.
  for (const auto& op : TABLE)
    if (const auto* a = find_arg(op, arg_name)) return a->unit;
  return std::nullopt;
}

ArgSignature arg_signature(const LeafOpDef& op) {
  ArgSignature out;
  // Optional macro and setting arguments are skipped, since an op can be built without naming
  // them. For lfo the result is rate_hz float, phase float. The order of the argument list is kept
  // and counts when two signatures are compared.
  for (const auto& a : op.args)
    if (a.required || a.binding == ArgBinding::Fixed) out.emplace_back(a.name, type_word(a.range));
  return out;
}

std::optional<std::vector<std::string_view>> op_variants(std::string_view op_name) {
  const auto* op = lookup(op_name);
  if (op == nullptr) return std::nullopt;
  // Variant groups exist for four categories. Ops in the others get nullopt, the same answer as an
  // unknown name, even when they share a signature, as compressor and upward_compressor do.
  switch (op->category) {
    case OpCategory::Oscillator:
    case OpCategory::Noise:
    case OpCategory::Filter:
    case OpCategory::Modulator:
      break;
    default:
      return std::nullopt;
  }
  // Computed once, outside the loop, because arg_signature builds a new list on each call.
  const ArgSignature own = arg_signature(*op);
  std::vector<std::string_view> names;
  // The op matches itself, so a list returned from here has at least one entry. Names come in
  // catalogue order, not with the queried op first: "pink_noise" gives noise, pink_noise,
  // brown_noise, whose signatures are all empty.
  for (const auto& other : TABLE)
    if (other.category == op->category && arg_signature(other) == own) names.push_back(other.name);
  return names;
}

// ---------------------------------------------------------------------------------------------
// 7. Number reading, trimming and unit parsing
// ---------------------------------------------------------------------------------------------

namespace {

bool is_ascii_digit(char c) {
  // A plain range test rather than std::isdigit, which depends on the locale and is undefined for
  // negative char values such as the bytes of UTF-8 text.
  return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
  // Bytes outside A..Z pass through unchanged, so lowercasing keeps the byte length. parse() and
  // parse_number_allowing_unit rely on that when they apply an offset found in the lowered copy to
  // the original text.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  // Only the first text is folded; the second has to be lowercase already, as its name says. An
  // uppercase letter there would never match.
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != lower[i]) return false;
  return true;
}

std::string_view trim(std::string_view s) { return tovix::json::trim_white_space(s); }

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test has to come first: the sizes are unsigned, and a suffix longer than the text
  // would make the subtraction wrap around.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Out-of-range decimal texts overflow to infinity or underflow to zero; which one depends on
// the power of ten of the first significant digit.
double out_of_range_value(std::string_view mantissa, std::string_view exponent) {
  // Becomes the power of ten of the first non-zero digit: 2 for "120", 0 for "5", -3 for "0.005".
  long long power = 0;
  bool seen_point = false;
  bool found = false;
  long long int_digits = 0;
  long long frac_index = 0;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) {
      // Leading zeros are skipped, but once a non-zero digit has been seen later zeros count.
      // "0120" gives int_digits 3 and so a power of 2.
      if (found || c != '0') {
        found = true;
        ++int_digits;
      }
    } else {
      // The place after the point advances for zeros as well, so in "0.005" the 5 is found at
      // place 3 and the power is -3.
      ++frac_index;
      if (!found && c != '0') {
        found = true;
        power = -frac_index;
      }
    }
  }
  // A mantissa of zeros is zero whatever its exponent, so this has to return before the exponent
  // is looked at.
  if (!found) return 0.0;
  // The two sources of the power exclude each other: a non-zero digit before the point sets found,
  // and the branch for the fraction then leaves power alone.
  if (int_digits > 0) power = int_digits - 1;
  long long exp = 0;
  bool negative = false;
  std::size_t k = 0;
  // k moves past the sign whether it is plus or minus. What follows is digits only, because
  // parse_number has already checked the shape of the exponent; the subtraction of '0' below
  // depends on that.
  if (k < exponent.size() && (exponent[k] == '+' || exponent[k] == '-'))
    negative = exponent[k++] == '-';
  for (; k < exponent.size(); ++k) {
    exp = exp * 10 + (exponent[k] - '0');
    // Stopping here keeps exp near 10^10 at most, far inside long long, however many digits the
    // text has. Without it a very long exponent would overflow a signed integer.
    if (exp > 1'000'000'000LL) break;  // far beyond any double
  }
  // "1e400" gives 0 + 400 and infinity; "1e-400" gives -400 and zero; "0.001e400" gives -3 + 400 =
  // 397 and infinity.
  const long long total = power + (negative ? -exp : exp);
  // The sign of the total is enough to decide, because this is reached for values that do not fit
  // a double, roughly above 1.8e308 or below 4.9e-324 in size, and these are far from power 0.
  return total >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) noexcept {
  std::string_view s = text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts a leading minus but no plus. One
  // sign is removed, so "+-5" still starts with a sign below, finds no mantissa digit and is
  // refused.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Applied to the finished value on the three kinds of result: special words, out-of-range texts
  // and ordinary numbers. "-0" therefore keeps its sign and becomes -0.0.
  const auto sign = [&](double v) { return negative ? -v : v; };
  // Infinity and NaN are accepted as words in upper or lower case, so a result can be non-finite
  // and callers that need a finite number have to test for it. "-inf" matters to parse() for
  // silent gains.
  if (equals_ignoring_ascii_case(s, "inf") || equals_ignoring_ascii_case(s, "infinity"))
    return sign(std::numeric_limits<double>::infinity());
  if (equals_ignoring_ascii_case(s, "nan")) return sign(std::numeric_limits<double>::quiet_NaN());

  // digits [ "." digits ] [ ("e"|"E") [sign] digits ], with at least one mantissa digit.
  std::size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" are numbers and "." alone
  // is not.
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  // The two marks split the text for out_of_range_value. exponent_start stays at s.size() when
  // there is no exponent, which is later read as an empty exponent.
  const std::size_t mantissa_end = i;
  std::size_t exponent_start = s.size();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    exponent_start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent letter needs at least one digit. "1e" and "1e+" are refused here;
    // std::from_chars alone would read the 1 and leave the rest unread.
    std::size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The whole text has to be used up. Spaces and units are refused too, so "5 Hz" gives nullopt;
  // the callers in this file trim and strip suffixes first.
  if (i != s.size()) return std::nullopt;

  double value = 0.0;
  // from_chars ignores the locale, so the decimal separator is a point on every system.
  const auto [ptr, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves value untouched, so it
  // would still be 0.0 even for "1e400". The helper works out which of the two happened.
  if (ec == std::errc::result_out_of_range) {
    const std::string_view exponent =
        exponent_start < s.size() ? s.substr(exponent_start) : std::string_view{};
    return sign(out_of_range_value(s.substr(0, mantissa_end), exponent));
  }
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return sign(value);
}

std::optional<double> parse_number_allowing_unit(std::string_view text,
                                                 std::span<const std::string_view> suffixes) {
  const std::string_view trimmed = trim(text);
  // The lowered copy is used for matching, while the number is cut from trimmed. Both have the
  // same byte length, so the suffix length applies to either.
  const std::string lower = ascii_lowercase(trimmed);
  // The first suffix that matches decides, even if what remains is not a number. "4:1" loses ":1"
  // and reads as 4; "4:2" matches no ratio suffix, goes to parse_number whole and is refused; ":1"
  // leaves an empty text and is refused.
  for (std::string_view suffix : suffixes) {
    const std::string lower_suffix = ascii_lowercase(suffix);
    if (ends_with(lower, lower_suffix))
      return parse_number(trim(trimmed.substr(0, trimmed.size() - lower_suffix.size())));
  }
  // The unit may be left out, and a bare number then counts as being in the argument's own unit.
  return parse_number(trimmed);
}

namespace {

constexpr std::array<std::string_view, 2> DB_SUFFIXES{"dB", "db"};
constexpr std::array<std::string_view, 2> RATIO_SUFFIXES{":1", ":"};
// The sign × takes more than one byte in UTF-8. The suffix is removed by its byte size, so it must
// stay a whole string and not be compared one char at a time.
constexpr std::array<std::string_view, 3> MULTIPLIER_SUFFIXES{"×", "x", "X"};
// One suffix is removed, not a chain: "12 m" gives 12, while "12 km" leaves "12 k" and is refused
// instead of being read as 12.
constexpr std::array<std::string_view, 2> METER_SUFFIXES{"m", "M"};
constexpr std::array<std::string_view, 2> BEAT_SUFFIXES{"beats", "beat"};

// The trimmed text before the last `n` bytes, trimmed again, read as a number.
std::optional<double> number_before(std::string_view trimmed, std::size_t n) {
  // The caller must have checked that the text ends with a suffix of n bytes; a shorter text would
  // make the unsigned subtraction wrap. The second trim removes the gap in "440 Hz".
  return parse_number(trim(trimmed.substr(0, trimmed.size() - n)));
}

}  // namespace

// Turns user text into the value an argument stores: kilohertz into Hz, milliseconds into seconds,
// percent into a fraction, decibels into linear gain where the unit asks for it. Empty means
// unreadable text. The argument's range is not known here, so a value outside it comes back like
// one inside.
std::optional<double> parse(ArgUnit unit, std::string_view text) {
  switch (unit) {
    case ArgUnit::Hz: {
      const std::string_view t = trim(text);
      const std::string lower = ascii_lowercase(t);
      // Tested before "hz", because a text ending in "khz" also ends in "hz" and would leave "1.5
      // k", which is no number. "1.5 kHz" gives 1.5 * 1000 = 1500.
      if (ends_with(lower, "khz")) {
        const auto v = number_before(t, 3);
        if (!v) return std::nullopt;
        return *v * 1000.0;
      }
      if (ends_with(lower, "hz")) return number_before(t, 2);
      return parse_number(t);
    }
    case ArgUnit::Seconds: {
      const std::string_view t = trim(text);
      const std::string lower = ascii_lowercase(t);
      // Tested before "s" for the same reason: "250 ms" would lose its s, leave "250 m" and fail.
      // Read here, it gives 250 / 1000 = 0.25.
      if (ends_with(lower, "ms")) {
        const auto v = number_before(t, 2);
        if (!v) return std::nullopt;
        return *v / 1000.0;
      }
      if (ends_with(lower, "s")) return number_before(t, 1);
      return parse_number(t);
    }
    case ArgUnit::Db:
      return parse_number_allowing_unit(text, DB_SUFFIXES);
    case ArgUnit::LinearGain: {
      // Reads the number with or without "dB"; the steps below decide which of the two it was,
      // since the helper does not report whether it removed a suffix.
      const auto v = parse_number_allowing_unit(text, DB_SUFFIXES);
      if (!v) return std::nullopt;
      // The number has been read successfully by now, so "db" can occur only as the suffix. A bare
      // "0.5" is taken as linear gain 0.5 and not as half a decibel.
      if (ascii_lowercase(text).find("db") == std::string::npos) return *v;
      // -120 dB and below counts as silence and gives exactly 0 instead of 0.000001. "-inf dB"
      // lands here as well, so the text that format() writes for a silent gain reads back as 0.
      if (*v <= -120.0) return 0.0;
      // The amplitude form of the decibel: "-6 dB" gives 10^(-0.3), about 0.501.
      return std::pow(10.0, *v / 20.0);
    }
    case ArgUnit::Percent: {
      const std::string_view t = trim(text);
      // Only the sign triggers the division: "50%" and "0.5" both give 0.5, while a bare "50"
      // stays 50.
      if (ends_with(t, "%")) {
        const auto v = number_before(t, 1);
        if (!v) return std::nullopt;
        return *v / 100.0;
      }
      return parse_number(t);
    }
    case ArgUnit::Ratio:
      // The stored value is the N of N:1, so "4:1", "4:" and "4" all give 4.
      return parse_number_allowing_unit(text, RATIO_SUFFIXES);
    case ArgUnit::Multiplier:
      return parse_number_allowing_unit(text, MULTIPLIER_SUFFIXES);
    case ArgUnit::Meters:
      return parse_number_allowing_unit(text, METER_SUFFIXES);
    case ArgUnit::Beats:
      return parse_number_allowing_unit(text, BEAT_SUFFIXES);
    case ArgUnit::Plain:
      return parse_number(trim(text));
  }
  // Reached for a unit code outside the enumerators listed above. The name_of functions report
  // broken_invariant in that situation; here it counts as unreadable text.
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// 8. Unit formatting
// ---------------------------------------------------------------------------------------------

namespace {

// Fixed-point text with exactly `decimals` digits after the point, rounded to nearest (ties to
// even) on the exact binary value; with `plus`, a "+" before values that are not negative.
std::string fixed(double v, int decimals, bool plus = false) {
  // Handled before to_chars so that the spelling is decided here. parse_number accepts the
  // infinity and NaN words written here, with or without the sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : (plus ? "+inf" : "inf");
  // The largest finite double has 309 digits before the point. With a sign, the point and the at
  // most two decimals used in this file, the text stays well below 400 characters.
  char buf[400];
  const auto [ptr, ec] =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) broken_invariant("a finite number did not fit its text buffer");
  std::string out(buf, ptr);
  // Uses the sign bit and not v < 0, so the plus agrees with the sign to_chars writes. -0.04 at
  // one decimal is "-0.0", and v < 0 would also let -0.0 become "+-0.0". A positive zero becomes
  // "+0.0".
  if (plus && !std::signbit(v)) out.insert(out.begin(), '+');
  return out;
}

}  // namespace

// Writes a stored value as display text that parse() can read back with the same unit. The text is
// rounded, so the way back is not exact: 1234.5 Hz becomes "1.23 kHz", which reads as 1230. Values
// should be kept as numbers and formatted for display alone.
std::string format(ArgUnit unit, double value) {
  switch (unit) {
    case ArgUnit::Hz:
      // The unit is picked before rounding, so 999.6 is displayed as "1000 Hz" and 1000 as "1.00
      // kHz".
      if (value >= 1000.0) return fixed(value / 1000.0, 2) + " kHz";
      return fixed(value, 0) + " Hz";
    case ArgUnit::Seconds:
      // Values below one second are displayed in whole milliseconds: 0.25 becomes "250 ms". Here
      // too the choice precedes the rounding, so 0.9996 becomes "1000 ms".
      if (value < 1.0) return fixed(value * 1000.0, 0) + " ms";
      return fixed(value, 2) + " s";
    case ArgUnit::Db:
      // The explicit plus tells a boost from a cut at a glance: 6 becomes "+6.0 dB", and zero
      // becomes "+0.0 dB".
      return fixed(value, 1, true) + " dB";
    case ArgUnit::LinearGain:
      // Keeps zero and negative gains away from log10. The limit 0.0001 equals -80 dB, so it is
      // higher than the -120 dB limit in parse(): "-100 dB" is stored as 0.00001 and then
      // displayed as "-inf dB".
      if (value <= 0.0001) return "-inf dB";
      // 0.5 gives 20 * log10(0.5), about -6.02, displayed as "-6.0 dB"; unity gives "+0.0 dB".
      return fixed(20.0 * std::log10(value), 1, true) + " dB";
    case ArgUnit::Percent:
      // The inverse of the division in parse(): 0.35 becomes "35%". Tenths of a percent are
      // rounded away.
      return fixed(value * 100.0, 0) + "%";
    case ArgUnit::Ratio:
      // Adds the same ":1" that RATIO_SUFFIXES removes: 4 becomes "4.0:1" and reads back as 4.
      return fixed(value, 1) + ":1";
    case ArgUnit::Multiplier:
      return fixed(value, 1) + "×";
    case ArgUnit::Meters:
      return fixed(value, 0) + " m";
    case ArgUnit::Beats:
      // The singular is used for all amounts, so 2 becomes "2.00 beat". parse() accepts "beat" and
      // "beats".
      return fixed(value, 2) + " beat";
    case ArgUnit::Plain:
      return fixed(value, 2);
  }
  return fixed(value, 2);
}

// ---------------------------------------------------------------------------------------------
// 9. Names
// ---------------------------------------------------------------------------------------------

std::string_view name_of(OpCategory v) noexcept {
  // The switch has no default label on purpose of checking: compilers can then warn when an
  // enumerator is added without a text. These words are also the enumeration names in the JSON
  // descriptor at the end of the file, so changing one changes that format.
  switch (v) {
    case OpCategory::Oscillator:
      return "oscillator";
    case OpCategory::Noise:
      return "noise";
    case OpCategory::Filter:
      return "filter";
    case OpCategory::Envelope:
      return "envelope";
    case OpCategory::Modulator:
      return "modulator";
    case OpCategory::Amp:
      return "amp";
    case OpCategory::Effect:
      return "effect";
    case OpCategory::Utility:
      return "utility";
  }
  // Reached when a code outside the enumerators was cast to the type. The function is noexcept, so
  // an exception could not leave it and would end the program.
  broken_invariant("invalid OpCategory code");
}

std::string_view name_of(OpKind v) noexcept {
  // "filter" and "effect" are names of an OpCategory as well. The word alone does not tell the two
  // enumerations apart, and they can differ for one op: delay has category effect and kind filter.
  switch (v) {
    case OpKind::Source:
      return "source";
    case OpKind::Filter:
      return "filter";
    case OpKind::Effect:
      return "effect";
    case OpKind::Passthrough:
      return "passthrough";
    case OpKind::Constant:
      return "constant";
  }
  broken_invariant("invalid OpKind code");
}

std::string_view name_of(Placement v) noexcept {
  // Words for where an op may stand. In the table, oscillator is a voice op, reverb a global one,
  // and vca may be in either place.
  switch (v) {
    case Placement::Voice:
      return "voice";
    case Placement::Anywhere:
      return "anywhere";
    case Placement::Global:
      return "global";
  }
  broken_invariant("invalid Placement code");
}

std::string_view name_of(Aliasing v) noexcept {
  switch (v) {
    case Aliasing::Clean:
      return "clean";
    case Aliasing::Nonlinear:
      return "nonlinear";
    case Aliasing::Inherent:
      return "inherent";
  }
  broken_invariant("invalid Aliasing code");
}

std::string_view name_of(SignalDomain v) noexcept {
  switch (v) {
    case SignalDomain::Audio:
      return "audio";
    case SignalDomain::Control:
      return "control";
    case SignalDomain::Gate:
      return "gate";
    case SignalDomain::Pitch:
      return "pitch";
  }
  broken_invariant("invalid SignalDomain code");
}

std::string_view name_of(Emits v) noexcept {
  // A fixed domain is named by the SignalDomain overload, so the two texts cannot drift apart. An
  // empty domain marks an op without one of its own, such as vca or scale.
  if (const auto d = v.signal_domain()) return name_of(*d);
  return "passthrough";
}

std::string_view name_of(InletAcceptance v) noexcept {
  switch (v) {
    case InletAcceptance::AudioOnly:
      return "audio_only";
    case InletAcceptance::Any:
      return "any";
  }
  broken_invariant("invalid InletAcceptance code");
}

std::string_view name_of(DcBehavior v) noexcept {
  switch (v) {
    case DcBehavior::Neutral:
      return "neutral";
    case DcBehavior::Accumulates:
      return "accumulates";
    case DcBehavior::Blocks:
      return "blocks";
  }
  broken_invariant("invalid DcBehavior code");
}

std::string_view name_of(ArgBinding v) noexcept {
  // "fixed" is the binding that arg_signature tests for; it does so on the enumerator, so the text
  // can be changed without affecting variant groups.
  switch (v) {
    case ArgBinding::Macro:
      return "macro";
    case ArgBinding::Setting:
      return "setting";
    case ArgBinding::Fixed:
      return "fixed";
  }
  broken_invariant("invalid ArgBinding code");
}

std::string_view name_of(SyncRole v) noexcept {
  switch (v) {
    case SyncRole::Rate:
      return "rate";
    case SyncRole::Time:
      return "time";
    case SyncRole::None:
      return "none";
  }
  broken_invariant("invalid SyncRole code");
}

std::string_view name_of(TunableHint v) noexcept {
  // Some of these words are also argument names ("gain", "gain_db", "q"), but a hint need not
  // match its argument: cutoff_hz has the hint "cutoff", and factor of scale has "gain".
  switch (v) {
    case TunableHint::Gain:
      return "gain";
    case TunableHint::GainDb:
      return "gain_db";
    case TunableHint::Cutoff:
      return "cutoff";
    case TunableHint::Q:
      return "q";
    case TunableHint::Frequency:
      return "frequency";
    case TunableHint::DelayTime:
      return "delay_time";
    case TunableHint::EnvelopeTime:
      return "envelope_time";
    case TunableHint::DcValue:
      return "dc_value";
    case TunableHint::SignalInput:
      return "signal_input";
    case TunableHint::Generic:
      return "generic";
  }
  broken_invariant("invalid TunableHint code");
}

std::string_view name_of(StructKind v) noexcept {
  // These are names of kinds, not of arguments. convolve calls its argument "ir" while the kind
  // reads "sample", and sync arguments have the kind "sync_mode".
  switch (v) {
    case StructKind::Points:
      return "points";
    case StructKind::Formula:
      return "formula";
    case StructKind::Recipe:
      return "recipe";
    case StructKind::Table:
      return "table";
    case StructKind::Enum:
      return "enum";
    case StructKind::SpectralMode:
      return "spectral_mode";
    case StructKind::Sample:
      return "sample";
    case StructKind::SyncMode:
      return "sync_mode";
    case StructKind::Direction:
      return "direction";
    case StructKind::Bool:
      return "bool";
    case StructKind::Source:
      return "source";
    case StructKind::Content:
      return "content";
  }
  broken_invariant("invalid StructKind code");
}

std::string_view name_of(ArgUnit v) noexcept {
  switch (v) {
    case ArgUnit::Hz:
      return "hz";
    case ArgUnit::Seconds:
      return "seconds";
    case ArgUnit::Db:
      return "db";
    case ArgUnit::LinearGain:
      return "linear_gain";
    case ArgUnit::Percent:
      return "percent";
    case ArgUnit::Ratio:
      return "ratio";
    case ArgUnit::Multiplier:
      return "multiplier";
    case ArgUnit::Meters:
      return "meters";
    case ArgUnit::Beats:
      return "beats";
    case ArgUnit::Plain:
      return "plain";
  }
  broken_invariant("invalid ArgUnit code");
}

std::string_view type_word(const ArgRange& range) noexcept {
  // The words take part in arg_signature, so two ops whose argument has the same name but one a
  // float and the other an int range do not match. "enum" is the answer for the remaining
  // alternative.
  if (std::holds_alternative<FloatRange>(range)) return "float";
  if (std::holds_alternative<IntRange>(range)) return "int";
  return "enum";
}

std::string idle_text(const IdleValue& v) {
  // Three kinds have a set text; Value leaves the switch and is printed from its number below.
  // IdleValue::of(0.0), used by dc and curve, therefore reads "0" just like IdleValue::zero() on
  // adsr, and the text does not reveal the kind.
  switch (v.kind) {
    case IdleValue::Kind::Zero:
      return "0";
    case IdleValue::Kind::One:
      return "1";
    case IdleValue::Kind::NotePitch:
      return "note_pitch";
    case IdleValue::Kind::Value:
      break;
  }
  if (std::isnan(v.value)) return "NaN";
  if (std::isinf(v.value)) return v.value < 0 ? "-inf" : "inf";
  // Written without an exponent, a tiny value needs a long run of zeros: "-0." and about 324
  // places, some 327 characters. The buffer covers that and the 309 digits of the largest values.
  char buf[400];
  // No precision is given, so to_chars writes the shortest digits that read back as the same
  // double: 0.5 stays "0.5" and 440 becomes "440". fixed() is not used because it would round to a
  // set number of decimals.
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v.value, std::chars_format::fixed);
  if (ec != std::errc{}) broken_invariant("a finite number did not fit its text buffer");
  return std::string(buf, ptr);
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::OpCategory>&
tovix::json::Describe<tovix::dsp_ir::OpCategory>::get() {
  using C = tovix::dsp_ir::OpCategory;
  // The list is built on the first call and kept; initialisation of a local static happens once
  // even when several threads arrive together.
  static const auto d = [] {
    std::vector<json::EnumName<C>> names;
    // Walks the codes from 0 to Utility, so it relies on Utility being the last enumerator and on
    // codes without gaps. A category added behind Utility would be missing from the descriptor,
    // and a gap would end in broken_invariant inside name_of.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(C::Utility); ++i)
      names.push_back({static_cast<C>(i), tovix::dsp_ir::name_of(static_cast<C>(i))});
    return json::Enum<C>("OpCategory", std::move(names));
  }();
  return d;
}
