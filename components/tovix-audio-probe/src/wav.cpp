// The WAV codec: mono 16-bit PCM out; 16/24-bit PCM and 32-bit float in, any channel count.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tovix/audio_probe/sample.hpp"
#include "tovix/json/base64.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::audio_probe {

namespace {

// Writes float samples as a mono 16-bit WAV image in memory and reads WAV bytes back into a mono
// sample buffer. The writer emits a fixed header followed by the samples. The reader first walks
// the chunks, remembering format and data in whichever order they come, and decodes only when both
// are known, averaging the channels. Base64 input is decoded and then takes the same path. Numbers
// are put together byte by byte with shifts, so the host's byte order does not matter. Read
// failures come back as error values instead of exceptions.
constexpr std::size_t WAV_HEADER_BYTES = 44;
// The most samples whose data size (2 bytes each) and RIFF size (36 more) fit 32 bits.
constexpr std::size_t MAX_WAV_SAMPLES = (0xFFFFFFFFull - 36) / 2;

constexpr std::uint16_t TAG_PCM = 1;
constexpr std::uint16_t TAG_FLOAT = 3;
constexpr std::uint16_t TAG_EXTENSIBLE = 65534;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The array type admits only four-character literals, and the terminating zero is not copied.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

// No bounds check here or in the two readers below: the caller must know that the bytes exist.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t p) {
  return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t p) {
  // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not run
  // into the sign bit of int.
  return static_cast<std::uint32_t>(b[p]) | (static_cast<std::uint32_t>(b[p + 1]) << 8) |
         (static_cast<std::uint32_t>(b[p + 2]) << 16) | (static_cast<std::uint32_t>(b[p + 3]) << 24);
}
bool tag_at(std::span<const std::uint8_t> b, std::size_t p, std::string_view tag) {
  return std::memcmp(b.data() + p, tag.data(), 4) == 0;
}

struct Format {
  std::uint16_t tag{0};
  std::uint16_t channels{0};
  std::uint32_t sample_rate{0};
  std::uint16_t bits{0};
};

enum class Encoding : std::uint8_t { Int16, Int24, Float32 };

float decode_one(Encoding e, const std::uint8_t* p) noexcept {
  switch (e) {
    case Encoding::Int16: return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case Encoding::Int24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      // Extends the sign from bit 23: 0xFFFFFF is 16777215, and subtracting 16777216 gives -1.
      if ((v & 0x800000) != 0) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    case Encoding::Float32: {
      std::uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(p[i]) << (8 * i);
      // Float samples are taken as they are, without scaling or clamping, so values beyond ±1 pass
      // through.
      return std::bit_cast<float>(bits);
    }
  }
  return 0.0f;
}

}  // namespace

SampleError SampleError::io(const std::error_code& error) {
  return {Kind::Io, error.message() + " (os error " + std::to_string(error.value()) + ")", 0, 0};
}

std::string SampleError::message() const {
  switch (kind) {
    case Kind::NotRiffWave: return "not a RIFF/WAVE file";
    case Kind::Malformed: return "malformed WAV (" + reason + ")";
    case Kind::UnsupportedFormat:
      return "unsupported WAV format (format tag " + std::to_string(format_tag) + ", " + std::to_string(bits_per_sample) +
             "-bit)";
    case Kind::Io: return "io: " + reason;
    case Kind::BadBase64: return "bad base64: " + reason;
    case Kind::NotRegularFile: return "not a regular file";
    case Kind::TooLarge:
      return "file is " + std::to_string(bytes) + " bytes, over the " + std::to_string(limit) + "-byte limit";
  }
  return reason;
}

std::vector<std::uint8_t> encode_wav(std::span<const float> samples, float sample_rate) {
  const std::span<const float> kept = samples.first(std::min(samples.size(), MAX_WAV_SAMPLES));
  const auto rate = numeric::saturating_cast<std::uint32_t>(numeric::max(sample_rate, 1.0f));
  const auto data_size = static_cast<std::uint32_t>(2 * kept.size());
  std::vector<std::uint8_t> out;
  out.reserve(WAV_HEADER_BYTES + data_size);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk, 8 for the
  // data header, then the data. Three samples give 42 in a 50-byte file. Two bytes per sample keep
  // the data even, so no pad byte is needed.
  put_u32(out, 36 + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, TAG_PCM);
  put_u16(out, 1);
  put_u32(out, rate);
  put_u32(out, 2 * rate);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_size);
  for (float x : kept) {
    // Clamping comes before scaling, so loud samples flatten instead of wrapping. Full scale is
    // 32767 here but 32768 in the reader, so 1.0 reads back as about 0.99997.
    const auto v = numeric::saturating_cast<std::int16_t>(numeric::clamp(x, -1.0f, 1.0f) * 32767.0f);
    put_u16(out, static_cast<std::uint16_t>(v));
  }
  return out;
}

std::expected<dsp_ir::SampleBuffer, SampleError> load_wav(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (size < 12 || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE")) return std::unexpected(SampleError::not_riff_wave());
  if (size < 20) return std::unexpected(SampleError::malformed(SampleError::NO_FMT_CHUNK));

  std::optional<Format> format;
  std::optional<std::span<const std::uint8_t>> data;
  // Offsets and sizes in 64 bits: a declared size never wraps, and bodies stop at the data end.
  for (std::uint64_t p = 12; p + 8 <= size;) {
    const std::uint64_t declared = u32_at(bytes, p + 4);
    const std::uint64_t body = p + 8;
    const std::uint64_t end = std::min(body + declared, size);
    // A chunk that declares more than remains is cut at the end of the input, so a truncated
    // recording still yields the samples it has.
    const auto chunk = bytes.subspan(body, end - body);
    if (tag_at(bytes, p, "data")) {
      data = chunk;
    } else if (tag_at(bytes, p, "fmt ") && declared >= 16 && chunk.size() >= 16) {
      // A later format or data chunk replaces an earlier one. A format chunk shorter than 16 bytes
      // is passed over, and its absence is reported after the loop.
      format = Format{u16_at(chunk, 0), u16_at(chunk, 2), u32_at(chunk, 4), u16_at(chunk, 14)};
    }
    // Odd-sized chunks are followed by a pad byte: a declared 5 advances 8 + 5 + 1 = 14. The step
    // is at least 8, so the loop ends.
    p = body + declared + (declared & 1);
  }
  if (!format) return std::unexpected(SampleError::malformed(SampleError::NO_FMT_CHUNK));
  if (!data) return std::unexpected(SampleError::malformed(SampleError::NO_DATA_CHUNK));

  // A channel count of 0 is read as 1, which keeps the frame size and the divisor nonzero.
  const std::size_t channels = std::max<std::size_t>(format->channels, 1);
  const bool pcm = format->tag == TAG_PCM || format->tag == TAG_EXTENSIBLE;
  Encoding encoding{};
  if (pcm && format->bits == 16) {
    encoding = Encoding::Int16;
  } else if (pcm && format->bits == 24) {
    encoding = Encoding::Int24;
  } else if (format->tag == TAG_FLOAT && format->bits == 32) {
    encoding = Encoding::Float32;
  } else {
    return std::unexpected(SampleError::unsupported(format->tag, format->bits));
  }
  if (format->sample_rate == 0) return std::unexpected(SampleError::malformed(SampleError::ZERO_SAMPLE_RATE));

  const std::size_t width = format->bits / 8;
  const std::size_t frame = channels * width;
  // Integer division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames.
  const std::size_t frames = data->size() / frame;
  std::vector<float> mono(frames);
  const std::uint8_t* p = data->data();
  const auto divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c, p += width) sum += decode_one(encoding, p);
    mono[f] = sum / divisor;
  }
  return dsp_ir::SampleBuffer::from_samples(mono, static_cast<double>(format->sample_rate));
}

std::expected<dsp_ir::SampleBuffer, SampleError> load_wav_base64(std::string_view text) {
  // Trimming first keeps a trailing newline, common in pasted text, away from the decoder.
  auto bytes = json::base64_decode(json::trim_white_space(text));
  if (!bytes) return std::unexpected(SampleError::bad_base64(std::move(bytes.error())));
  return load_wav(*bytes);
}

}  // namespace tovix::audio_probe
