/*
 * Turns captured or rendered samples into one probe reply: a numeric summary, plus at most one
 * extra chosen by the requested format. probe_reply drives the work, validating the bin count,
 * building the summary, then producing either a spectrogram or playable audio, and
 * ProbeResponse::make gathers the parts. The descriptors below define how that reply becomes JSON,
 * both as a document tree and as streamed text. Failures travel as plain strings in std::expected.
 */
#include "tovix/frontier_builder/probe.hpp"

#include "tovix/json/base64.hpp"

namespace tovix::frontier_builder {

namespace ap = audio_probe;

spectrogram::SpectrogramOptions probe_spectrogram_settings() {
  spectrogram::SpectrogramOptions o;
  o.fft_size = 1024;
  o.columns = 512;
  o.rows = 256;
  o.floor_db = -80.0f;
  o.min_hz = 30.0f;
  o.max_hz = 0.0f;
  o.log_scale = true;
  o.grayscale = false;
  return o;
}

std::expected<std::size_t, std::string> summary_bins(std::optional<std::size_t> bins) {
  // An absent count takes the default, and an excessive one is refused rather than clamped, so the
  // caller learns the limit. Zero passes through unchanged.
  const std::size_t count = bins.value_or(DEFAULT_SUMMARY_BINS);
  if (count > ap::MAX_FOLD_BINS) {
    return std::unexpected("bins: at most " + std::to_string(ap::MAX_FOLD_BINS) + " spectrum bins, not " +
                           std::to_string(count));
  }
  return count;
}

// Has three outcomes: no format requested is a success holding nullopt, an encoding or cache
// failure is an error, and otherwise the audio is returned. A test of the outer result therefore
// says nothing about whether audio exists.
std::expected<std::optional<PlayableAudio>, std::string> audio_of(std::span<const float> samples,
                                                                  std::optional<ap::PlayableFormat> format,
                                                                  float sample_rate) {
  if (!format) return std::nullopt;
  std::optional<std::string> note;
  ap::EncodedPlayable playable;
  if (auto encoded = ap::encode_playable(samples, *format, sample_rate)) {
    // A failed WAV encoding has nothing to fall back to and ends the call. Any other format is
    // retried as WAV, and only that path sets the note, which tells the caller why the type
    // differs from the request.
    playable = std::move(*encoded);
  } else if (*format == ap::PlayableFormat::Wav) {
    return std::unexpected("encode playable audio: " + encoded.error().message());
  } else {
    auto wav = ap::encode_playable(samples, ap::PlayableFormat::Wav, sample_rate);
    if (!wav) return std::unexpected("encode WAV fallback: " + wav.error().message());
    note = "FLAC encoding failed (" + encoded.error().message() + "); returned WAV instead.";
    playable = std::move(*wav);
  }
  // The reply carries both the bytes and the path of the cached file, so a cache failure fails the
  // whole call even though encoding succeeded.
  auto path = ap::RenderCache::in_tovix_home().store(playable);
  if (!path) return std::unexpected("cache playable audio: " + path.error().text());
  return PlayableAudio{json::base64_encode(playable.bytes),
                       playable.format == ap::PlayableFormat::Flac ? "audio/flac" : "audio/wav",
                       path->string(), std::move(note)};
}

SpectrogramImage spectrogram_of(std::span<const float> samples, float sample_rate) {
  // Picture and legend must use the same settings, sample count and rate; otherwise the axis text
  // would not describe the image.
  const spectrogram::SpectrogramOptions settings = probe_spectrogram_settings();
  return SpectrogramImage{spectrogram::render_png_base64(samples, settings, sample_rate),
                          spectrogram::axis_legend(settings, samples.size(), sample_rate)};
}

ProbeResponse ProbeResponse::make(ap::AudioCaptureSummary summary, std::optional<SpectrogramImage> image,
                                  std::optional<PlayableAudio> audio) {
  ProbeResponse out;
  out.summary = std::move(summary);
  // Parts that are absent leave their response fields unset, which the writers below turn into
  // missing keys. The image and audio fields are lists on the wire, so each single payload is
  // wrapped in a one-element vector.
  if (image) {
    out.mcp_images = std::vector<std::string>{std::move(image->png_base64)};
    out.spectrogram = std::move(image->legend);
  }
  if (audio) {
    out.mcp_audio = std::vector<McpAudio>{McpAudio{std::move(audio->data), std::move(audio->mime_type)}};
    out.audio_path = std::move(audio->path);
    out.audio_note = std::move(audio->note);
  }
  return out;
}

std::expected<ProbeResponse, std::string> probe_reply(std::span<const float> samples, float sample_rate,
                                                     std::string_view tap, std::optional<std::size_t> bins,
                                                     AudioFormat format, std::optional<float> idle_peak) {
  // Checked first, so a bad bin count costs no analysis, rendering or cache write.
  const auto count = summary_bins(bins);
  if (!count) return std::unexpected(count.error());
  ap::AudioCaptureSummary summary = ap::from_samples(samples, sample_rate, tap, *count,
                                                     format == AudioFormat::Pcm ? ap::IncludePcm::Yes : ap::IncludePcm::No);
  summary.idle_peak = idle_peak;
  std::optional<SpectrogramImage> image;
  if (format == AudioFormat::Spectrogram) image = spectrogram_of(samples, sample_rate);
  // Stays empty for Summary, Spectrogram and Pcm, which makes audio_of return nullopt without
  // encoding. With Flac, for example, image stays empty and playable holds Flac.
  std::optional<ap::PlayableFormat> playable;
  if (format == AudioFormat::Wav) playable = ap::PlayableFormat::Wav;
  if (format == AudioFormat::Flac) playable = ap::PlayableFormat::Flac;
  auto audio = audio_of(samples, playable, sample_rate);
  if (!audio) return std::unexpected(std::move(audio.error()));
  return ProbeResponse::make(std::move(summary), std::move(image), std::move(*audio));
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::AudioFormat;
using frontier_builder::McpAudio;
using frontier_builder::ProbeResponse;

const Descriptor<AudioFormat>& Describe<AudioFormat>::get() {
  // The function-local static is built once, on first call, and initialised thread-safely, so the
  // returned reference stays valid for later callers.
  static const auto d =
      Enum<AudioFormat>(
          "AudioFormat",
          {
              {AudioFormat::Summary, "summary", "Summary only — no image or audio payload (the lightweight default)."},
              {AudioFormat::Spectrogram, "spectrogram",
               "Attach a spectrogram PNG: a time×frequency image a vision model can read directly (\"see what it "
               "sounds like\"), with an axis legend alongside."},
              {AudioFormat::Wav, "wav",
               "Attach a playable WAV (an MCP `audio` block) — for a human to LISTEN, or an audio-capable model. A "
               "vision model can't hear it; use `spectrogram`."},
              {AudioFormat::Flac, "flac",
               "Attach a compact FLAC render (encoded in-process, no external tools) as a playable MCP `audio` "
               "block — multimodal model APIs accept `audio/flac` natively."},
              {AudioFormat::Pcm, "pcm",
               "Attach raw little-endian float32 PCM (base64) in the JSON body — for programmatic round-tripping, "
               "not perception."},
          })
          .doc("What comes back on top of the always-present numeric summary.");
  return d;
}

const Descriptor<McpAudio>& Describe<McpAudio>::get() {
  static const auto d = Record<McpAudio>("McpAudio", {
                                                         field("data", &McpAudio::data),
                                                         field("mimeType", &McpAudio::mime_type),
                                                     });
  return d;
}

namespace {

template <class M>
void put(OrderedJson& object, std::string_view key, const std::optional<M>& value) {
  // An empty optional leaves the key out entirely rather than writing null.
  if (value) object[std::string(key)] = write<M>(*value);
}

template <class M>
void stream(TextWriter& out, std::string_view key, const std::optional<M>& value) {
  if (!value) return;
  out.key(key);
  write_text<M>(*value, out);
}

}  // namespace

// The tree writer and the text writer describe the same object independently. A field added,
// renamed or moved in one needs the same change in the other, or the two forms of a reply will
// differ. Reading is refused with a type error because replies are only produced, never parsed.
const Descriptor<ProbeResponse>& Describe<ProbeResponse>::get() {
  static const auto d =
      Custom<ProbeResponse>(
          "ProbeResponse",
          [](View v, ReadContext) -> Result<ProbeResponse> {
            return std::unexpected(Error(invalid_type(v.describe(), "a reply that is only written")));
          },
          [](const ProbeResponse& r) {
            OrderedJson out = OrderedJson::object();
            audio_probe::write_flattened(r.summary, out);
            put(out, "_mcp_images", r.mcp_images);
            put(out, "spectrogram", r.spectrogram);
            put(out, "_mcp_audio", r.mcp_audio);
            put(out, "audio_path", r.audio_path);
            put(out, "audio_note", r.audio_note);
            return out;
          })
          .text_writer([](const ProbeResponse& r, TextWriter& out) {
            out.begin_object();
            // Writes the summary's members straight into the object opened above, so they sit
            // beside the media keys instead of under a key of their own.
            write_members_text(r.summary, out);
            stream(out, "_mcp_images", r.mcp_images);
            stream(out, "spectrogram", r.spectrogram);
            stream(out, "_mcp_audio", r.mcp_audio);
            stream(out, "audio_path", r.audio_path);
            stream(out, "audio_note", r.audio_note);
            out.end_object();
          });
  return d;
}

}  // namespace tovix::json
