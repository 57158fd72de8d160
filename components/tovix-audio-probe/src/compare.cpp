/*
 * Scores how closely a rendered sound matches a reference. Both signals are summarised the same
 * way, then compared by spectrum shape, loudness envelope and four scalar differences, which are
 * blended into one match score. Each side is measured with its own sample rate, and differences
 * are render minus reference, so a positive value means the render has more.
 */
#include "tovix/audio_probe/compare.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::audio_probe {

namespace {

// Compares shape and not size: scaling either input by a positive factor leaves the result alone.
// Sums run in double to limit rounding over long inputs. The extra tail of a longer input is
// ignored, and an empty or all but zero input gives 0, as it has no direction to compare.
float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double dot = 0.0;
  double aa = 0.0;
  double bb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    aa += static_cast<double>(a[i]) * static_cast<double>(a[i]);
    bb += static_cast<double>(b[i]) * static_cast<double>(b[i]);
  }
  if (n == 0 || aa < 1e-12 || bb < 1e-12) return 0.0f;
  return std::clamp(static_cast<float>(dot / (std::sqrt(bb) * std::sqrt(aa))), 0.0f, 1.0f);
}

// Needs at least one sample, since an empty span would divide 0 by 0; both callers pass only
// non-empty pieces.
float rms_of(std::span<const float> samples) {
  double sum = 0.0;
  for (float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// The floor puts silence at -180 dB, so level differences stay finite.
float level_db(float rms) { return 20.0f * std::log10(numeric::max(rms, 1e-9f)); }

// Falls in a straight line from 1 at no difference to 0 at `scale` or beyond, whatever the sign:
// 500 Hz against 2000 gives 0.75.
float term(float delta, float scale) { return std::clamp(1.0f - std::fabs(delta) / scale, 0.0f, 1.0f); }

}  // namespace

std::array<float, ENVELOPE_SEGMENTS> rms_envelope(std::span<const float> samples) {
  std::array<float, ENVELOPE_SEGMENTS> env{};
  const std::size_t n = samples.size();
  if (n == 0) return env;
  for (std::size_t k = 0; k < ENVELOPE_SEGMENTS; ++k) {
    const std::size_t start = (k * n) / ENVELOPE_SEGMENTS;
    // With fewer samples than segments the integer bounds can coincide; taking at least one sample
    // keeps the piece non-empty for `rms_of`, and neighbouring segments then repeat a sample.
    const std::size_t end = std::min(std::max(((k + 1) * n) / ENVELOPE_SEGMENTS, start + 1), n);
    env[k] = rms_of(samples.subspan(start, end - start));
  }
  float loudest = 0.0f;
  for (float v : env) loudest = numeric::max(loudest, v);
  // Dividing by the loudest segment removes overall level, so only the course of the loudness is
  // compared. Near silence is left undivided.
  if (loudest > 1e-9f)
    for (float& v : env) v /= loudest;
  return env;
}

float attack_ms(std::span<const float> samples, float sample_rate) {
  if (samples.empty() || !(sample_rate > 0.0f)) return 0.0f;
  // Pieces of 5 ms, 240 samples at 48 kHz. Below 200 Hz the product rounds down to 0, and without
  // the minimum of 1 the loop below would not advance.
  const std::size_t hop = std::max<std::size_t>(1, numeric::saturating_cast<std::size_t>(std::floor(0.005f * sample_rate)));
  std::vector<float> chunks;
  chunks.reserve(samples.size() / hop + 1);
  for (std::size_t p = 0; p < samples.size(); p += hop) chunks.push_back(rms_of(samples.subspan(p, std::min(hop, samples.size() - p))));
  float loudest = 0.0f;
  for (float v : chunks) loudest = numeric::max(loudest, v);
  if (loudest < 1e-9f) return 0.0f;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The attack ends at the start of the first piece that reaches 90% of the loudest one, so
    // results come in steps of one hop, and a sound loud from its first piece gives 0.
    if (chunks[i] >= 0.9f * loudest)
      return static_cast<float>(i) * static_cast<float>(hop) / sample_rate * 1000.0f;
  }
  return 0.0f;
}

Comparison compare_samples(std::span<const float> reference, float reference_rate, std::span<const float> render,
                           float render_rate, std::size_t bins) {
  Comparison c;
  c.reference = from_samples(reference, reference_rate, "reference", bins, IncludePcm::No);
  c.render = from_samples(render, render_rate, "render", bins, IncludePcm::No);
  CompareReport& r = c.report;
  // The clamped decibel scale is compared, not raw magnitude, so quiet bins still count towards
  // the likeness.
  r.spectral_similarity = cosine_similarity(c.reference.spectrum.bin_db_0_1, c.render.spectrum.bin_db_0_1);
  const auto env_ref = rms_envelope(reference);
  const auto env_ren = rms_envelope(render);
  r.envelope_similarity = cosine_similarity(env_ref, env_ren);
  const ScalarFeatures& a = c.reference.scalars;
  const ScalarFeatures& b = c.render.scalars;
  r.delta.centroid_hz = b.spectral_centroid_hz - a.spectral_centroid_hz;
  r.delta.rolloff_85_hz = b.spectral_rolloff_85_hz - a.spectral_rolloff_85_hz;
  r.delta.rms_db = level_db(b.rms) - level_db(a.rms);
  r.delta.crest_db = b.crest_factor_db - a.crest_factor_db;
  r.delta.attack_ms = attack_ms(render, render_rate) - attack_ms(reference, reference_rate);
  const float brightness = term(r.delta.centroid_hz, 2000.0f);
  const float attack = term(r.delta.attack_ms, 200.0f);
  const float level = term(r.delta.rms_db, 12.0f);
  const float dynamics = term(r.delta.crest_db, 12.0f);
  // The four terms share the last 0.2, so each moves the score by at most 0.05. Similarities of
  // 0.9 and 0.8 with a term average of 0.75 give 0.45 + 0.24 + 0.15 = 0.84. The rolloff difference
  // is reported but not scored.
  r.match_score = (0.5f * r.spectral_similarity + 0.3f * r.envelope_similarity) +
                  0.2f * (0.25f * (((brightness + level) + dynamics) + attack));
  return c;
}

}  // namespace tovix::audio_probe

namespace tovix::json {

namespace ap = audio_probe;

const Descriptor<ap::FeatureDeltas>& Describe<ap::FeatureDeltas>::get() {
  using D = ap::FeatureDeltas;
  static const auto d = Record<D>("FeatureDeltas", {field("centroid_hz", &D::centroid_hz), field("rolloff_85_hz", &D::rolloff_85_hz),
                                                    field("rms_db", &D::rms_db), field("crest_db", &D::crest_db),
                                                    field("attack_ms", &D::attack_ms)});
  return d;
}

const Descriptor<ap::CompareReport>& Describe<ap::CompareReport>::get() {
  using R = ap::CompareReport;
  // `delta` is written as a nested object through the description of FeatureDeltas above.
  static const auto d = Record<R>("CompareReport", {field("match_score", &R::match_score),
                                                    field("spectral_similarity", &R::spectral_similarity),
                                                    field("envelope_similarity", &R::envelope_similarity),
                                                    field("delta", &R::delta)});
  return d;
}

}  // namespace tovix::json
