// Capture summaries: the measurements of one block of mono audio, ready for a tool reply.
#include "tovix/audio_probe/capture.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::audio_probe {

// Shifting the bits out low byte first gives little-endian data on any host: 1.0f is 0x3F800000
// and becomes 00 00 80 3F. The bit pattern is kept exactly, NaN included.
std::string encode_pcm_f32_le(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
    for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return json::base64_encode(bytes);
}

// The spectrum must be computed before the scalars, because centroid and rolloff are taken from
// its bins. `idle_peak` is not set here and keeps its default.
AudioCaptureSummary from_samples(std::span<const float> samples, float sample_rate, std::string_view tap,
                                 std::size_t bins, IncludePcm include_pcm) {
  AudioCaptureSummary s;
  s.spectrum = spectrum_log_bins(samples, bins, sample_rate);
  s.scalars = scalar_features(samples, s.spectrum);
  s.sample_rate = numeric::saturating_cast<std::uint32_t>(sample_rate);
  // Clamped first, since a plain cast would wrap a longer count to a small number.
  s.num_samples = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), 0xFFFFFFFFu));
  s.channels = 1;
  // The comparison is false for zero, negative and NaN rates, which give 0 and avoid the division.
  // 24000 samples at 48 kHz give 500 ms.
  s.duration_ms = sample_rate > 0.0f
                      ? numeric::saturating_cast<std::uint32_t>(static_cast<float>(samples.size()) / sample_rate * 1000.0f)
                      : 0;
  s.tap = std::string(tap);
  // Without this step both PCM fields keep their defaults and so drop out of the JSON; layout and
  // data are set together so that a reader can decode the one by the other.
  if (include_pcm == IncludePcm::Yes) {
    s.pcm_f32_b64 = encode_pcm_f32_le(samples);
    s.pcm_layout = std::string(PCM_LAYOUT_MONO_F32);
  }
  return s;
}

// Puts the summary's members directly into the caller's object instead of nesting them. A key
// already present there is overwritten. Moving the values out is fine because `members` is a local
// temporary.
void write_flattened(const AudioCaptureSummary& summary, json::OrderedJson& object) {
  json::OrderedJson members = json::write(summary);
  for (auto it = members.begin(); it != members.end(); ++it) object[it.key()] = std::move(it.value());
}

}  // namespace tovix::audio_probe

namespace tovix::json {

namespace ap = audio_probe;

const Descriptor<ap::AudioCaptureSummary>& Describe<ap::AudioCaptureSummary>::get() {
  using S = ap::AudioCaptureSummary;
  // Fields marked `omit_default` are written only when they differ from their default, so a reader
  // must accept replies without them; the other fields carry no such mark.
  static const auto d = Record<S>("AudioCaptureSummary",
                                  {
                                      field("sample_rate", &S::sample_rate),
                                      field("num_samples", &S::num_samples),
                                      field("channels", &S::channels),
                                      field("duration_ms", &S::duration_ms),
                                      field("tap", &S::tap),
                                      field("scalars", &S::scalars),
                                      field("idle_peak", &S::idle_peak).omit_default(),
                                      field("spectrum", &S::spectrum),
                                      field("pcm_f32_b64", &S::pcm_f32_b64).omit_default(),
                                      field("pcm_layout", &S::pcm_layout).omit_default(),
                                  });
  return d;
}

}  // namespace tovix::json
