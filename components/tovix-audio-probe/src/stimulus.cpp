// Expanding MIDI stimuli into timed note events, shifting them by octaves, and rendering audio
// stimuli into mono buffers.
#include "tovix/audio_probe/stimulus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tovix/audio_probe/di_loops.hpp"
#include "tovix/audio_probe/render.hpp"
#include "tovix/numeric/rules.hpp"
#include "xorshift.hpp"

namespace tovix::audio_probe {

namespace {

// Turns stimulus descriptions into material a renderer can use, by visiting the variant each one
// holds. The MIDI path converts milliseconds to sample counts at one rate and collects note-on and
// note-off events, plus a total length. Events stay in the order the notes are walked; nothing
// here sorts them by time. Octave shifts rewrite the pitches in the stimulus itself, not in
// expanded events, and leave its timing fields alone. The audio path either computes samples from
// a formula or a seeded generator, or hands over to a loop or synth renderer, and labels the
// result with the requested rate.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Event times and totals: u64 sums and products that stop at the largest count instead of wrapping.
std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept { return a > U64_MAX - b ? U64_MAX : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) noexcept {
  // Zero is handled first because the overflow test below divides by b.
  if (a == 0 || b == 0) return 0;
  return a > U64_MAX / b ? U64_MAX : a * b;
}

// Sample counts at one rate: m milliseconds become trunc((m / 1000) × sr), divided first.
struct Timing {
  double sr;
  // The rate is floored at 1 so that a zero or negative one still gives usable sample counts.
  explicit Timing(float sample_rate) : sr(static_cast<double>(numeric::max(sample_rate, 1.0f))) {}
  [[nodiscard]] std::uint64_t samples(std::uint32_t ms) const noexcept {
    return numeric::saturating_cast<std::uint64_t>(static_cast<double>(ms) / 1000.0 * sr);
  }
  [[nodiscard]] std::uint64_t five_seconds() const noexcept { return numeric::saturating_cast<std::uint64_t>(5.0 * sr); }
};

// Zero becomes 1 ms, so a held note keeps a nonzero length in milliseconds. Release and gap times
// do not pass through here.
std::uint32_t hold(std::uint32_t ms) noexcept { return std::clamp<std::uint32_t>(ms, 1, MAX_DURATION_MS); }

// The sum is taken in 64 bits and then pinned to the MIDI range: 120 up 12 semitones gives 127,
// not 132. Pinning loses information, so shifting back down by 12 gives 115.
std::uint8_t shift_pitch(std::uint8_t pitch, std::int64_t semitones) noexcept {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(pitch + semitones, 0, 127));
}

struct EventVisitor {
  const Timing& t;
  StimulusEvents out;

  void on(std::uint8_t pitch, std::uint8_t velocity, std::uint64_t at) {
    out.events.push_back(StimulusEvent::note_on(pitch, velocity, at));
  }
  void off(std::uint8_t pitch, std::uint64_t at) { out.events.push_back(StimulusEvent::note_off(pitch, at)); }

  void operator()(const midi::SingleNote& s) {
    const std::uint64_t d = t.samples(hold(s.duration_ms));
    out.events.reserve(2);
    on(s.pitch, s.velocity, 0);
    off(s.pitch, d);
    out.total = add(d, t.samples(s.release_ms));
  }
  void operator()(const midi::Chord& s) {
    const std::uint64_t d = t.samples(hold(s.duration_ms));
    out.events.reserve(2 * s.pitches.size());
    for (std::uint8_t p : s.pitches) on(p, s.velocity, 0);
    for (std::uint8_t p : s.pitches) off(p, d);
    out.total = add(d, t.samples(s.release_ms));
  }
  void operator()(const midi::PitchSweep& s) {
    const bool up = s.to >= s.from;
    const std::uint32_t n = static_cast<std::uint32_t>(up ? s.to - s.from : s.from - s.to) + 1;
    // The whole sweep shares one hold time, divided in whole milliseconds: 500 ms from 60 to 72 is
    // 13 notes of 38 ms, and the remaining 6 ms are dropped.
    const std::uint64_t step = t.samples(hold(s.duration_ms) / n);
    out.events.reserve(2 * n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto pitch = static_cast<std::uint8_t>(up ? s.from + i : s.from - i);
      on(pitch, s.velocity, mul(i, step));
      off(pitch, mul(i + 1, step));
    }
    out.total = add(mul(n, step), t.samples(s.release_ms));
  }
  void operator()(const midi::TwoNote& s) {
    const std::uint64_t h = t.samples(hold(s.hold_ms));
    out.events.reserve(4);
    on(s.first, s.velocity, 0);
    // The second note-on is pushed before the first note-off although both carry time h, so in
    // list order the notes touch without a gap.
    on(s.second, s.velocity, h);
    off(s.first, h);
    off(s.second, mul(2, h));
    out.total = add(mul(2, h), t.samples(s.release_ms));
  }
  void operator()(const midi::VelocitySweep& s) {
    const std::uint64_t step = t.samples(hold(s.per_note_ms));
    out.events.reserve(2 * s.velocities.size());
    for (std::size_t i = 0; i < s.velocities.size(); ++i) {
      on(s.pitch, s.velocities[i], mul(i, step));
      // This note-off has the same time as the next note-on but is pushed first, so in list order
      // a pitch is released before it is struck again.
      off(s.pitch, mul(i + 1, step));
    }
    out.total = add(mul(s.velocities.size(), step), t.samples(s.release_ms));
  }
  void operator()(const midi::Clip& s) {
    std::uint64_t last = 0;
    out.events.reserve(2 * s.notes.size());
    for (const ClipNote& n : s.notes) {
      // The note-off time in whole milliseconds; a sum past the 32-bit range stops at its top.
      const std::uint64_t end_ms = static_cast<std::uint64_t>(n.at_ms) + std::max<std::uint32_t>(n.dur_ms, 1);
      // The end is converted from the summed milliseconds, not from two truncated counts. At 44100
      // Hz a note at 5 ms lasting 5 ms ends at sample 441, where 220 + 220 would give 440, and a
      // note starting at 10 ms lands on the same sample.
      const std::uint64_t end = t.samples(static_cast<std::uint32_t>(std::min<std::uint64_t>(end_ms, 0xFFFFFFFFu)));
      on(n.pitch, n.velocity, t.samples(n.at_ms));
      off(n.pitch, end);
      last = std::max(last, end);
    }
    // Only the total is capped at five seconds; events later than that remain in the list. The
    // latest note-off counts, whichever note was listed last.
    out.total = std::min(t.five_seconds(), add(last, t.samples(s.release_ms)));
  }
  void operator()(const midi::Retrigger& s) {
    const std::uint32_t c = std::clamp<std::uint32_t>(s.count, 1, 32);
    const std::uint64_t note = t.samples(hold(s.note_ms));
    const std::uint64_t period = add(note, t.samples(s.gap_ms));
    out.events.reserve(2 * c);
    for (std::uint32_t k = 0; k < c; ++k) {
      on(s.pitch, s.velocity, mul(k, period));
      off(s.pitch, add(mul(k, period), note));
    }
    // No gap follows the last hit: 4 hits of 100 ms with 60 ms gaps end at 3 × 160 + 100 = 580 ms,
    // before the release is added.
    out.total = std::min(t.five_seconds(), add(add(mul(c - 1, period), note), t.samples(s.release_ms)));
  }
  void operator()(const midi::Idle& s) { out.total = t.samples(hold(s.duration_ms)); }
};

struct ShiftVisitor {
  std::int64_t d;
  void operator()(midi::SingleNote& s) const { s.pitch = shift_pitch(s.pitch, d); }
  void operator()(midi::Chord& s) const {
    for (std::uint8_t& p : s.pitches) p = shift_pitch(p, d);
  }
  // Each end is pinned separately, so a sweep can lose steps: 100 to 120 up one octave becomes 112
  // to 127, 16 notes instead of 21.
  void operator()(midi::PitchSweep& s) const {
    s.from = shift_pitch(s.from, d);
    s.to = shift_pitch(s.to, d);
  }
  void operator()(midi::TwoNote& s) const {
    s.first = shift_pitch(s.first, d);
    s.second = shift_pitch(s.second, d);
  }
  void operator()(midi::VelocitySweep& s) const { s.pitch = shift_pitch(s.pitch, d); }
  void operator()(midi::Clip& s) const {
    for (ClipNote& n : s.notes) n.pitch = shift_pitch(n.pitch, d);
  }
  void operator()(midi::Retrigger& s) const { s.pitch = shift_pitch(s.pitch, d); }
  void operator()(midi::Idle&) const {}
};

// ---- Audio stimuli ----

constexpr float TWO_PI = 6.2831855f;
constexpr std::uint64_t NOISE_SEED = 0xA5C35A3Cu;

float level_of(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

std::size_t duration_samples(std::uint32_t duration_ms, float sre) noexcept {
  const float d = static_cast<float>(hold(duration_ms));
  return numeric::saturating_cast<std::size_t>(sre * (d / 1000.0f));
}

struct RenderVisitor {
  float sr;
  float sre;

  std::vector<float> operator()(const audio::Impulse& s) const {
    // At least one sample is kept, since the next line writes out[0] and a short duration at a low
    // rate can round down to none.
    std::vector<float> out(std::max<std::size_t>(duration_samples(s.duration_ms, sre), 1), 0.0f);
    out[0] = 1.0f;
    return out;
  }
  std::vector<float> operator()(const audio::WhiteNoise& s) const {
    const float a = level_of(s.level_db);
    std::vector<float> out(duration_samples(s.duration_ms, sre));
    // A new generator with the same seed on each call makes repeated renders identical.
    XorShift rng(NOISE_SEED);
    for (float& x : out) x = rng.next_bipolar() * a;
    return out;
  }
  std::vector<float> operator()(const audio::SineTone& s) const {
    const float a = level_of(s.level_db);
    const float w = (s.freq_hz * TWO_PI) / sr;
    std::vector<float> out(duration_samples(s.duration_ms, sre));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::sin(static_cast<float>(i) * w) * a;
    return out;
  }
  std::vector<float> operator()(const audio::LogChirp& s) const {
    const float a = level_of(s.level_db);
    const float f0 = numeric::max(s.from_hz, 0.001f);
    const float f1 = numeric::max(s.to_hz, 0.001f);
    const float r = f1 / f0;
    std::vector<float> out(duration_samples(s.duration_ms, sre));
    const float sweep_s = static_cast<float>(out.size()) / sre;
    const bool flat = std::fabs(r - 1.0f) < 0.000001f;
    // The phase is the integral of f0 × r^(t / sweep_s), so 20 Hz to 20 kHz passes about 632 Hz
    // halfway. For a falling sweep both log(r) and the power term are negative, and the phase
    // still rises. When r is practically 1 the logarithm vanishes, so the flat branch ignores k.
    const float k = (sweep_s * (TWO_PI * f0)) / std::log(r);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float t = static_cast<float>(i) / sre;
      const float phase = flat ? (f0 * TWO_PI) * t : (std::pow(r, t / sweep_s) - 1.0f) * k;
      out[i] = std::sin(phase) * a;
    }
    return out;
  }
  std::vector<float> operator()(const audio::GuitarRiff&) const { return di_loops::guitar_riff(sr); }
  std::vector<float> operator()(const audio::DrumLoop&) const { return di_loops::drum_loop(sr); }
  std::vector<float> operator()(const audio::SynthDi& s) const { return synth_di(s.clip, s.instrument, sr); }
};

}  // namespace

StimulusEvents MidiStimulus::events(float sample_rate) const {
  const Timing timing(sample_rate);
  EventVisitor v{timing, {}};
  std::visit(v, data);
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(v.out);
}

// The temporary copy selects the rvalue overload below, so this does not call itself.
MidiStimulus MidiStimulus::shifted_octaves(std::int32_t octaves) const& { return MidiStimulus(*this).shifted_octaves(octaves); }

MidiStimulus MidiStimulus::shifted_octaves(std::int32_t octaves) && {
  // The factor is widened before multiplying, because 12 times a large 32-bit octave count would
  // overflow. A shift of zero skips the visitor and with it the pinning of pitches.
  if (octaves != 0) std::visit(ShiftVisitor{12 * static_cast<std::int64_t>(octaves)}, data);
  return std::move(*this);
}

MonoBuffer AudioStimulus::render(float sample_rate) const {
  if (sample_rate > MAX_RENDER_RATE)
    return MonoBuffer{{}, sample_rate};  // no buffer that long is made
  const float sre = numeric::max(sample_rate, 1.0f);
  return MonoBuffer{std::visit(RenderVisitor{sample_rate, sre}, data), sample_rate};
}

}  // namespace tovix::audio_probe
