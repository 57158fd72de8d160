// The guitar riff: five-partial plucks under an attack/decay envelope. The drum loop: a kick with a
// falling pitch, a noisy snare over a 180 Hz body, and hi-hats made bright by differencing noise.
#include "tovix/audio_probe/di_loops.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tovix/audio_probe/stimulus.hpp"
#include "tovix/numeric/rules.hpp"
#include "xorshift.hpp"

namespace tovix::audio_probe::di_loops {

namespace {

constexpr float TWO_PI = 6.2831855f;
// An envelope level of 1e-4, which is 80 dB below full scale. Below it the loops stop adding a
// note or hit, which saves work on an inaudible tail.
constexpr float SILENT = 0.0001f;

// Turns a time into a sample index: 250 ms at 48000 Hz is 12000.
std::size_t start_of(float ms, float sre) noexcept { return numeric::saturating_cast<std::size_t>((ms / 1000.0f) * sre); }

// Scales the buffer so that its largest magnitude is `ceiling`, when it is louder than that.
void normalise_peak(std::vector<float>& buf, float ceiling) noexcept {
  float peak = 0.0f;
  for (float x : buf) peak = numeric::max(peak, std::fabs(x));
  // A silent buffer stops here, so the division below never sees a peak of 0. The negated test
  // also returns when the peak is NaN.
  if (!(peak > ceiling)) return;
  const float g = ceiling / peak;
  for (float& x : buf) x *= g;
}

struct Note {
  float at_ms;
  int pitch;
};
constexpr std::array<Note, 12> RIFF{{{0, 40}, {250, 40}, {500, 43}, {750, 45}, {1000, 47}, {1500, 45},
                                     {2000, 40}, {2250, 40}, {2500, 43}, {2750, 45}, {3000, 47}, {3500, 52}}};
constexpr std::array<float, 5> PARTIAL_WEIGHTS{1.0f, 0.6f, 0.4f, 0.25f, 0.15f};
// The sum of PARTIAL_WEIGHTS (1 + 0.6 + 0.4 + 0.25 + 0.15). It must change with them, because it
// keeps one note within 0.5 of full scale before notes overlap.
constexpr float WEIGHT_SUM = 2.4f;

enum class Hit : std::uint8_t { Kick, Snare, Hat };

}  // namespace

std::vector<float> guitar_riff(float sr) {
  if (sr > MAX_RENDER_RATE) return {};
  const float sre = numeric::max(sr, 1.0f);
  // The last note starts at 3.5 s, so 4.4 s leaves it 0.9 s to ring, two decay constants.
  const std::size_t n = numeric::saturating_cast<std::size_t>(4.4f * sre);
  std::vector<float> out(n, 0.0f);
  const float nyq = 0.5f * sr;
  const float attack = numeric::max(0.004f * sr, 1.0f);
  const float decay = numeric::max(0.45f * sr, 1.0f);
  for (const Note& note : RIFF) {
    const std::size_t start = start_of(note.at_ms, sre);
    if (start >= n) continue;
    // Equal temperament around pitch 69 at 440 Hz: pitch 40 gives about 82.4 Hz.
    const float f = 440.0f * std::exp2(static_cast<float>(note.pitch - 69) / 12.0f);
    for (std::size_t i = 0; start + i < n; ++i) {
      const auto t = static_cast<float>(i);
      const float env = std::exp(-t / decay) * (1.0f - std::exp(-t / attack));
      // The envelope is 0 at i = 0, so without the test on attack each note would end on its first
      // sample.
      if (t > attack && env < SILENT) break;
      float u = 0.0f;
      for (std::size_t k = 0; k < PARTIAL_WEIGHTS.size(); ++k) {
        const float fk = static_cast<float>(k + 1) * f;
        // A partial above half the sample rate would alias. The partials rise with k, so the first
        // one too high ends the sum.
        if (fk > nyq) break;
        u += std::sin(((fk * TWO_PI) * t) / sr) * PARTIAL_WEIGHTS[k];
      }
      out[start + i] += ((env * 0.5f) * u) / WEIGHT_SUM;
    }
  }
  normalise_peak(out, 0.7f);
  return out;
}

std::vector<float> drum_loop(float sr) {
  if (sr > MAX_RENDER_RATE) return {};
  const float sre = numeric::max(sr, 1.0f);
  const std::size_t n = numeric::saturating_cast<std::size_t>(4.2f * sre);
  std::vector<float> out(n, 0.0f);
  // The fixed seed makes each call at the same rate return the same noise.
  XorShift rng(0x5EEDD8064B17C0DEull);

  // Adds one hit to the buffer until its envelope fades or the buffer ends. All hits draw from the
  // one generator, so changing the order of the calls changes the noise in each snare and hat.
  auto play = [&](Hit hit, float at_ms) {
    const std::size_t start = start_of(at_ms, sre);
    float phase = 0.0f;
    float prev = 0.0f;
    for (std::size_t i = 0; start + i < n; ++i) {
      const auto t = static_cast<float>(i);
      float& dst = out[start + i];
      switch (hit) {
        case Hit::Kick: {
          const float env = std::exp(-t / (0.18f * sr));
          if (env < SILENT) return;
          // The phase is summed sample by sample because the pitch moves, from 155 Hz at the start
          // down towards 45 Hz. Multiplying the current pitch by t would give a different sweep.
          phase += ((std::exp(-t / (0.04f * sr)) * 110.0f + 45.0f) * TWO_PI) / sr;
          dst += std::sin(phase) * (env * 0.9f);
          break;
        }
        case Hit::Snare: {
          const float env = std::exp(-t / (0.12f * sr));
          if (env < SILENT) return;
          const float v = rng.next_bipolar();
          dst += (std::sin((t * 1130.9734f) / sr) * 0.3f + v * 0.7f) * (env * 0.6f);
          break;
        }
        case Hit::Hat: {
          const float env = std::exp(-t / (0.03f * sr));
          if (env < SILENT) return;
          const float v = rng.next_bipolar();
          dst += (v - prev) * (env * 0.25f);
          prev = v;
          break;
        }
      }
    }
  };

  // Two bars of 2 s each; the buffer's remaining 0.2 s holds the tails.
  for (float bar : {0.0f, 2000.0f}) {
    play(Hit::Kick, bar);
    play(Hit::Kick, bar + 1000.0f);
    play(Hit::Snare, bar + 500.0f);
    play(Hit::Snare, bar + 1500.0f);
    // Each pass places two hats a second apart, so a bar gets eight, one every 250 ms.
    for (int k = 0; k < 4; ++k) {
      play(Hit::Hat, bar + 250.0f * static_cast<float>(k));
      play(Hit::Hat, bar + 250.0f * static_cast<float>(k) + 1000.0f);
    }
  }
  normalise_peak(out, 0.8f);
  return out;
}

}  // namespace tovix::audio_probe::di_loops
