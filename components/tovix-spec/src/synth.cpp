/*
 * Holds the range rules for instrument settings and describes those settings to the JSON layer.
 * Setters clamp on the way in, while the voice count is clamped again when it is used, because the
 * fields can also be assigned directly. The descriptors below pair each enum value with its JSON
 * name and carry the help texts. SynthConfig's descriptor joins the three enums with the plain
 * fields, and its numeric limits have to agree with those of the setters.
 */
#include "tovix/spec/synth.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::spec {

// The range 0 to 5 seconds is repeated as minimum and maximum in the schema of `glide_s`, so both
// places must change together.
void SynthConfig::set_glide_s(double seconds) noexcept {
  glide_s = numeric::clamp_or(seconds, 0.0, 5.0, 0.0);
}

// Zero becomes 1, so a stored count set through here leaves at least one voice to play; counts
// above MAX_VOICES become MAX_VOICES.
void SynthConfig::set_voice_count(std::uint32_t n) noexcept {
  voice_count = std::clamp<std::uint32_t>(n, 1, MAX_VOICES);
}

// Works out the count without altering the stored one: with `voice_count` 8, Mono gives 1, and
// switching back to Poly gives 8 again. The clamp is repeated here because code may write
// `voice_count` without the setter, and a directly written 0 must still give 1 voice.
std::uint32_t SynthConfig::effective_voices() const noexcept {
  if (mode == SynthMode::Mono) return 1;
  return std::clamp<std::uint32_t>(voice_count, 1, MAX_VOICES);
}

// Turns the setting into a multiple of the host rate, so X4 at a 48000 Hz host means 192000 Hz
// inside the voice.
std::uint32_t factor(Oversample o) noexcept {
  switch (o) {
    case Oversample::Off: return 1;
    case Oversample::X2: return 2;
    case Oversample::X4: return 4;
  }
  // Reached only when `o` holds a value outside the three enumerators, for example after a cast
  // from an integer; it then falls back to the host rate. With no default case in the switch,
  // compilers can warn when a new enumerator is left out.
  return 1;
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::Oversample;
using spec::PhaseMode;
using spec::SynthConfig;
using spec::SynthMode;

namespace {

// Attached to the PhaseMode type as a whole; the next two texts belong to its single values, and
// PHASE_FIELD_DOC further down to the member of SynthConfig.
constexpr const char* PHASE_DOC =
    "Oscillator phase policy at note-on — a per-instrument voicing choice, like mono/poly. This is the "
    "general principle behind per-oscillator phase randomization and analog \"phase reset\": free-run vs. "
    "reset-on-trigger.";

constexpr const char* CONTINUOUS_DOC =
    "Phase runs continuously across notes (free-run). Each note starts wherever the oscillators drifted to — "
    "no reset, no onset click, but the attack transient of short/percussive sounds varies note to note. The "
    "safe default (preserves the click-free free-run lifecycle).";

constexpr const char* RETRIGGER_DOC =
    "Reset the voice DSP on every fresh note-on so oscillators restart at their DECORRELATED per-copy phase "
    "(unison stays spread → never snaps into a coherent zero-aligned click), giving an identical attack "
    "transient every note — the punch of a kick/pluck is consistent. The pro answer for percussive material. "
    "Not applied on a legato re-pitch.";

constexpr const char* OVERSAMPLE_DOC =
    "Voice-graph oversampling quality — how far above the host sample rate each voice renders internally "
    "before decimating back down. A per-instrument quality/CPU trade between a lighter live setting and a "
    "heavier render one.\n\n"
    "It targets the aliasing that comes from nonlinear *interactions* across the voice graph: FM/PM through "
    "math ops, ring modulation (a bare multiply is not band-limited), hard sync, and resonant filter "
    "self-oscillation near Nyquist. Those harmonics exceed host-Nyquist and fold back as inharmonic grit — "
    "the \"digital/harsh\" top end that separates a cheap synth from a pro one on bright, aggressive patches. "
    "Oscillator *sources* are already band-limited (mip-mapped wavetables) and standalone shaper leaves are "
    "locally oversampled, so those are unaffected by this setting either way.";

constexpr const char* VOICE_COUNT_DOC = "Voices to instantiate in `Poly` mode (clamped to `[1, MAX_VOICES]`).";

constexpr const char* GLIDE_DOC =
    "Portamento time in seconds: how long the pitch takes to glide to a new note. 0 = off (instant). Applied "
    "host-side to each voice's `note_hz`.";

constexpr const char* LEGATO_DOC =
    "Mono re-trigger policy: when `true`, playing a new note while one is held keeps the envelope going and "
    "only re-pitches (legato); when `false`, every note re-triggers the gate. Ignored in `Poly`.";

// This text names the default, as does CONTINUOUS_DOC, so changing the default phase mode means
// editing both.
constexpr const char* PHASE_FIELD_DOC =
    "Oscillator phase policy at note-on: `Continuous` (free-run, the default) or `Retrigger` (reset DSP each "
    "note for a consistent attack transient).";

// The default is named here and again in the X2 entry of the Oversample descriptor; keep both in
// step with the default in SynthConfig.
constexpr const char* OVERSAMPLE_FIELD_DOC =
    "Voice-graph oversampling quality: `X2` (default), `Off` (host rate, saves CPU), or `X4` (render-grade). "
    "Anti-aliases nonlinear interactions across the voice graph — see [`Oversample`].";

}  // namespace

const Descriptor<SynthMode>& Describe<SynthMode>::get() {
  // The lower-case strings are the spelling used in JSON, so renaming one stops existing documents
  // that use it from being read. The C++ enumerator can be renamed freely.
  static const Enum<SynthMode> d("SynthMode", {
                                                  {SynthMode::Mono, "mono", "One voice, last-note priority. `voice_count` is ignored."},
                                                  {SynthMode::Poly, "poly", "`voice_count` voices with note-stealing."},
                                              });
  return d;
}

const Descriptor<PhaseMode>& Describe<PhaseMode>::get() {
  static const auto d = Enum<PhaseMode>("PhaseMode", {
                                                         {PhaseMode::Continuous, "continuous", CONTINUOUS_DOC},
                                                         {PhaseMode::Retrigger, "retrigger", RETRIGGER_DOC},
                                                     })
                            .doc(PHASE_DOC);
  return d;
}

const Descriptor<Oversample>& Describe<Oversample>::get() {
  // `.doc` returns something `d` is initialised from, so the type's text is in place before any
  // caller sees the descriptor.
  static const auto d =
      Enum<Oversample>("Oversample",
                       {
                           {Oversample::Off, "off",
                            "Render each voice at the host rate. Saves CPU on simple/mono patches with nothing nonlinear to alias."},
                           {Oversample::X2, "x2",
                            "2× the host rate — the safe default: clean on aggressive patches at ~2× the per-voice DSP cost, "
                            "which modern hosts absorb for a full voice pool."},
                           {Oversample::X4, "x4",
                            "4× the host rate — render-grade headroom for the brightest FM/sync material, at the highest CPU "
                            "cost."},
                       })
          .doc(OVERSAMPLE_DOC);
  return d;
}

const Descriptor<SynthConfig>& Describe<SynthConfig>::get() {
  // Every member has a default, so an object that names only some of them, such as one with just
  // "mode", can still be read. The voice maximum is the literal 32.0 while the clamps use
  // MAX_VOICES, so a change to that constant has to be repeated here.
  static const auto d = Record<SynthConfig>(
      "SynthConfig",
      {
          field("mode", &SynthConfig::mode).defaulted(),
          field("voice_count", &SynthConfig::voice_count)
              .defaulted()
              .doc(VOICE_COUNT_DOC)
              .schema_members({{"minimum", 1.0}, {"maximum", 32.0}}),
          field("glide_s", &SynthConfig::glide_s).defaulted().doc(GLIDE_DOC).schema_members({{"minimum", 0.0}, {"maximum", 5.0}}),
          field("legato", &SynthConfig::legato).defaulted().doc(LEGATO_DOC),
          field("phase_mode", &SynthConfig::phase_mode).defaulted().doc(PHASE_FIELD_DOC),
          field("oversample", &SynthConfig::oversample).defaulted().doc(OVERSAMPLE_FIELD_DOC),
      });
  return d;
}

}  // namespace tovix::json
