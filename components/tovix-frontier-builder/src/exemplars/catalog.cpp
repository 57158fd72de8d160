// The exemplar table and its three operations.
#include "tovix/frontier_builder/exemplars.hpp"

#include <array>

#include "exemplars/documents.hpp"
#include "tovix/json/unicode.hpp"

namespace tovix::frontier_builder {

namespace {

using exemplar_documents::TEXTS;
using F = ExemplarFamily;

// The tags of the exemplars, one array each because the lists differ in length. The number in a
// name is also the row in the table of exemplars() and the index into TEXTS, so TAGS_00 goes with
// TEXTS[0]; inserting a row in the middle means renumbering all three together. The stated size
// has to match the words: one word too many does not compile, while one too few leaves an empty
// string_view at the end of the list.
constexpr std::array<std::string_view, 12> TAGS_00{"pad", "warm", "lush", "poly", "pwm", "wide", "chorus",
    "sub", "morph", "analog", "juno", "soft"};
constexpr std::array<std::string_view, 10> TAGS_01{"stab", "juno", "house", "pluck", "pwm", "warm", "analog",
    "sub", "chorus", "bouncy"};
constexpr std::array<std::string_view, 8> TAGS_02{"bell", "fm", "metallic", "glassy", "mallet", "digital",
    "pluck", "dx"};
// Five entries carry `bass` (03, 05, 19, 20 and 21), so the other words have to tell them apart:
// here `pluck`, `tight` and `punchy`.
constexpr std::array<std::string_view, 6> TAGS_03{"bass", "pluck", "tight", "sub", "punchy", "mono"};
constexpr std::array<std::string_view, 7> TAGS_04{"lead", "supersaw", "wide", "trance", "bright", "anthem",
    "detune"};
constexpr std::array<std::string_view, 8> TAGS_05{"bass", "reese", "dnb", "detuned", "growl", "dark", "wide",
    "wobble"};
constexpr std::array<std::string_view, 7> TAGS_06{"drive", "overdrive", "distortion", "dirt", "saturation",
    "warm", "gain"};
constexpr std::array<std::string_view, 6> TAGS_07{"fuzz", "distortion", "vintage", "wooly", "sustain", "thick"};
constexpr std::array<std::string_view, 7> TAGS_08{"chorus", "ensemble", "modulation", "analog", "wide", "lush",
    "stereo"};
constexpr std::array<std::string_view, 6> TAGS_09{"delay", "echo", "tape", "feedback", "dub", "ambient"};
constexpr std::array<std::string_view, 6> TAGS_10{"envelope-filter", "auto-wah", "funk", "dynamic", "filter",
    "wah"};
constexpr std::array<std::string_view, 5> TAGS_11{"phaser", "modulation", "sweep", "psychedelic", "movement"};
constexpr std::array<std::string_view, 5> TAGS_12{"reverb", "hall", "room", "space", "ambient"};
constexpr std::array<std::string_view, 6> TAGS_13{"reverb", "shimmer", "spectral", "octave", "ambient",
    "pitch"};
constexpr std::array<std::string_view, 5> TAGS_14{"compressor", "dynamics", "bus", "squash", "level"};
constexpr std::array<std::string_view, 6> TAGS_15{"sidechain", "duck", "dynamics", "ext_in", "pump", "key"};
constexpr std::array<std::string_view, 6> TAGS_16{"delay", "ping", "pong", "stereo", "bounce", "echo"};
constexpr std::array<std::string_view, 6> TAGS_17{"eq", "tone", "filter", "highpass", "lowpass", "utility"};
// `delay` and `echo` also stand in TAGS_09 and TAGS_16; `slapback`, `short` and `rockabilly`
// belong to this entry alone.
constexpr std::array<std::string_view, 5> TAGS_18{"delay", "slapback", "echo", "short", "rockabilly"};
constexpr std::array<std::string_view, 7> TAGS_19{"bass", "ladder", "moog", "analog", "mono", "saw", "rich"};
constexpr std::array<std::string_view, 6> TAGS_20{"bass", "acid", "303", "squelch", "resonant", "mono"};
// The first six words repeat TAGS_20, so an acid word fits both basses; the seven after them, from
// `wavetable` on, describe the moving timbre and set this one apart from row 20.
constexpr std::array<std::string_view, 13> TAGS_21{"bass", "acid", "303", "squelch", "resonant", "mono",
    "wavetable", "morph", "evolving", "moving", "motion", "animated", "modern"};

// Tells whether two names are equal when ASCII letter case is ignored, byte by byte and without a
// locale. Bytes outside A to Z compare exactly, so accented letters in UTF-8 keep their case
// difference.
bool equal_ascii_folded(std::string_view a, std::string_view b) noexcept {
  // Sizes are compared first, since the loop indexes `b` with the length of `a`; it also keeps
  // `Echo` from matching a longer name that begins with it.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // `Q` is 81, so 81 - 65 + 97 gives 113, which is `q`; the sum is an int, hence the cast back
    // to char.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// The table is a function-local static, so the language builds it once even with several threads
// calling, and pointers to its rows stay valid until the program ends. A row holds name, tags,
// description, document text and family. Rows are not grouped by family: 0 to 5 are Synth, 6 to 18
// Fx and 19 to 21 Synth again, so the family has to be read from the row and not worked out from
// its index. A row beyond EXEMPLAR_COUNT does not compile.
std::span<const Exemplar, EXEMPLAR_COUNT> exemplars() {
  // Built on first use: the document texts are another unit's constants.
  static const std::array<Exemplar, EXEMPLAR_COUNT> table{{
    {"Soul Pad", TAGS_00,
         "Warm lush PWM poly pad: a morphing wavetable voice (pwm_slow_wide) with a slow position LFO, a "
         "triangle SUB an octave down for centered body, a moog filter, and a chorus + widener master ending "
         "in dcblock → limiter. A model of a solid centered fundamental carrying wide, slow motion — body "
         "first, width on top.",
         TEXTS[0], F::Synth},
    {"Juno Stab", TAGS_01,
         "Bouncy Juno-style house stab: a CENTERED juno_pwm oscillator (unison off — width comes from the "
         "master chorus, not detune) over a square SUB an octave down and a sine BODY at the played octave, "
         "into an open low-Q moog (no per-note resonant sweep) and light saturation. The 'bounce' is the "
         "snappy amp env (low sustain), NOT a filter sweep; a slow LFO drifts the PWM position for analog "
         "movement; master is chorus → dcblock → limiter. Model of body-first layering + amp-env pluck.",
         TEXTS[1], F::Synth},
    {"FM Bell", TAGS_02,
         "DX-style FM bell: a sine carrier phase-modulated by a sine at a 3.5:1 INHARMONIC ratio, with a "
         "fast-decaying FM-INDEX envelope for the bright metallic strike over a long amp decay (bell tail). A "
         "model of FM: modulator → index-VCA → carrier.freq_hz; brightness lives in the index envelope, not a "
         "filter. Dry master (dcblock → limiter) — add reverb on a DAW send.",
         TEXTS[2], F::Synth},
    {"Pluck Bass", TAGS_03,
         "Tight plucked bass: a fast-decay saw with a clean sine SUB an octave down for weight, into a "
         "mostly-open low-Q moog and light saturation. The pluck is the AMP envelope (short decay, low "
         "sustain), NOT a resonant filter sweep. Mono voice with short glide. Model of amp-env pluck + a real "
         "fundamental under it.",
         TEXTS[3], F::Synth},
    {"Supersaw Lead", TAGS_04,
         "Wide supersaw lead WITH an octave-down body layer so it isn't a thin hi-fizz: 7-voice detuned saw "
         "for width, a saw an octave down ~10 dB under for weight, open low-Q moog, chorus → dcblock → "
         "limiter master. Model of 'width from unison, body from the sub' — the two are separate jobs.",
         TEXTS[4], F::Synth},
    {"Reese Bass", TAGS_05,
         "Detuned-saw Reese: two saws beating a few cents apart (the Reese growl) over a sine sub for solid "
         "low end, low-passed dark with a slow LFO drifting the cutoff for movement, plus saturation grit. "
         "Mono with glide. Model of beating-detune timbre + slow filter motion; watch the sub stays above ~40 "
         "Hz.",
         TEXTS[5], F::Synth},
    {"Grit", TAGS_06,
         "Overdrive tovix: clean gain into soft tanh saturation with a high-pass to tighten the low mud and a "
         "tone lowpass tilt; dcblock → limiter terminator. Model of a musical dirt stage — harmonics rise "
         "with Drive, tone shaped after the clip.",
         TEXTS[6], F::Fx},
    {"Wooly Fuzz", TAGS_07,
         "Thick vintage fuzz: hard clipping into a dark lowpass with a low-mid body bell for chest — the "
         "wooly germanium vibe. dcblock → limiter keeps the DC that hard clipping generates in check. Model "
         "of aggressive clipping tamed with post-EQ + safe termination.",
         TEXTS[7], F::Fx},
    {"Ensemble", TAGS_08,
         "Lush mono→wide dimension chorus using the `ensemble` op (opposite-phase modulated delays per side → "
         "decorrelated L/R), a high-shelf for sparkle, dry/wet blend, dcblock → limiter. Model of real stereo "
         "width from a mono source (L ≠ R).",
         TEXTS[8], F::Fx},
    {"Echo", TAGS_09,
         "Warm tape echo: repeats that darken as they decay (a lowpass in the feedback path = tape roll-off), "
         "bounded feedback, dry/wet blend, dcblock → limiter. Model of a SAFE feedback effect — one bounded "
         "loop, terminated in a limiter, repeats decay rather than build.",
         TEXTS[9], F::Fx},
    {"Quack", TAGS_10,
         "Dynamic auto-wah: an envelope follower on the input drives a moog cutoff, so the filter opens with "
         "your picking dynamics (louder = brighter). dcblock → limiter. Model of touch-responsive modulation "
         "— the control source is the signal's own envelope, not an LFO.",
         TEXTS[10], F::Fx},
    {"Sweep", TAGS_11,
         "Four-stage phaser: cascaded allpass stages swept by a shared LFO with a dry/wet blend, so notches "
         "glide up and down for swirly movement. dcblock → limiter. Model of allpass-based modulation + "
         "LFO-swept stages.",
         TEXTS[11], F::Fx},
    {"Hall Reverb", TAGS_12,
         "Medium hall FDN reverb with built-in mix (room~20, time~2.5s) ending in dcblock → limiter. Model of "
         "a simple space insert — one reverb op, safe out.",
         TEXTS[12], F::Fx},
    {"Shimmer Reverb", TAGS_13,
         "Octave-up spectral pitch into reverb on the wet bus of a drywet (mix~0.4), terminated safely. Model "
         "of shimmer: pitch-shift lives on the wet path only.",
         TEXTS[13], F::Fx},
    {"Compressor", TAGS_14,
         "Gentle bus compressor (−18 dB threshold, 3:1, +3 dB makeup) with dcblock → limiter. Model of a "
         "dynamics insert — one compressor op, safe out.",
         TEXTS[14], F::Fx},
    {"Sidechain Duck", TAGS_15,
         "Live ext_in key → env → scale → (−1)·vca.gain ducker with makeup and safe out. Model of keyed "
         "ducking: the sidechain bus modulates gain, not the audio path.",
         TEXTS[15], F::Fx},
    {"Ping-Pong Delay", TAGS_16,
         "Stereo bounce delay into a drywet wet inlet (mix~0.35), safe terminated. Model of ping-pong as "
         "wet-bus delay rather than a mono feedback loop.",
         TEXTS[16], F::Fx},
    {"Tone Stack", TAGS_17,
         "Simple highpass → lowpass tone stack for mud and air control, safe out. Model of a minimal EQ "
         "insert without shelves.",
         TEXTS[17], F::Fx},
    {"Slapback Delay", TAGS_18,
         "Short slap echo (0.12 s) with a −12 dB feedback loop summed dry+wet, safe out. Model of a bounded "
         "slap — shorter and simpler than the tape Echo exemplar.",
         TEXTS[18], F::Fx},
    {"Rich Ladder Bass", TAGS_19,
         "Detuned saw into a warm moog ladder with light saturate; mono with short glide. Model of a classic "
         "ladder bass voice without a filter envelope.",
         TEXTS[19], F::Synth},
    {"Acid Bass", TAGS_20,
         "303-style saw into a resonant moog with a filter envelope and mono glide. Model of acid: the "
         "squelch is the filter ADSR into cutoff, not amp alone.",
         TEXTS[20], F::Synth},
    {"Morph Acid Bass", TAGS_21,
         "303 acid squelch (filter ADSR into a resonant moog) on a MOVING wavetable (`wobble_ready`, "
         "harmonics opening 3→16) whose position is swept by a slow LFO. Model of wavetable-position "
         "modulation: the timbre EVOLVES independently of the filter — reach for this whenever a patch should "
         "move/breathe, not just when it's 'acid'. The two motions are separate mod routes: LFO→oscillator "
         "`position`, filter-env→`cutoff_hz`.",
         TEXTS[21], F::Synth},
  }};
  return table;
}

// Looks a name up by a linear scan, ignoring outer white space and ASCII case: ` fm bell ` finds
// `FM Bell`, but `fm-bell` finds nothing, as the inner characters must agree. The pointer refers
// to the static table, so the caller must not free it and may keep it.
std::expected<const Exemplar*, std::string> find_exemplar(std::string_view name) {
  const std::string_view wanted = json::trim_white_space(name);
  for (const Exemplar& e : exemplars()) {
    // The loop variable is a reference, which makes this the address of the table row and not of a
    // local copy; if two rows had the same name, the earlier one would win.
    if (equal_ascii_folded(e.name, wanted)) return &e;
  }
  // Reached by an empty request too, since no row has an empty name. The error then serves as a
  // list of the valid names, in table order.
  std::string names;
  for (const Exemplar& e : exemplars()) {
    if (!names.empty()) names += ", ";
    names += e.name;
  }
  return std::unexpected("no exemplar named '" + std::string(name) + "'. Available: " + names);
}

// Parses the document text anew on each call and returns only the value of its `tovix` member;
// whatever else the document holds is dropped. Both failures name the exemplar, so a caller can
// pass the text on as it is.
std::expected<json::Json, std::string> exemplar_spec_json(const Exemplar& exemplar) {
  auto document = json::parse_value(exemplar.json);
  if (!document) {
    return std::unexpected("exemplar '" + std::string(exemplar.name) +
                           "' failed to parse: " + document.error().message_with_position());
  }
  // The object test stands first, so the member is asked for only when the document can have
  // members.
  if (!document->is_object() || !document->contains("tovix")) {
    return std::unexpected("exemplar '" + std::string(exemplar.name) + "' has no `tovix` spec");
  }
  // `document` is a local about to go, so the member is moved out of it rather than copied.
  return std::move((*document)["tovix"]);
}

// Goes from text to JSON value to typed spec and stops at the first stage that fails. Each call
// decodes a separate spec, so the caller may edit the result without changing the table or what a
// later call returns.
std::expected<spec::TovixSpec, std::string> load_exemplar_from(const Exemplar& exemplar) {
  auto value = exemplar_spec_json(exemplar);
  // This error already carries the exemplar's name and needs no prefix, unlike the decoder's
  // below.
  if (!value) return std::unexpected(std::move(value.error()));
  auto decoded = spec::spec_from_value(*value);
  if (!decoded) {
    return std::unexpected("exemplar '" + std::string(exemplar.name) +
                           "' TovixSpec decode failed: " + decoded.error().message_with_position());
  }
  return std::move(*decoded);
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::ExemplarFamily;

// The quoted words are the JSON form of the family, so changing one changes the format, whereas an
// enumerator can be renamed without touching it. The descriptor is a function-local static, so
// each call returns a reference to the same object.
const Descriptor<ExemplarFamily>& Describe<ExemplarFamily>::get() {
  static const auto d = Enum<ExemplarFamily>("ExemplarFamily",
                                              {
                                                  {ExemplarFamily::Synth, "synth"},
                                                  {ExemplarFamily::Fx, "fx"},
                                              })
                            .doc("Which product build an exemplar loads in (`.txs` = synth, `.tovix` = fx).");
  return d;
}

}  // namespace tovix::json
