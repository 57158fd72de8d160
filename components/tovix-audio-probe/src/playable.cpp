// Encoding renders as FLAC (libFLAC++, into memory) or WAV, and the content-named render cache.
#include "tovix/audio_probe/playable.hpp"

#include <sys/stat.h>

#include <FLAC++/encoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "atomic_file.hpp"
#include "tovix/audio_probe/reference.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::audio_probe {

namespace fs = std::filesystem;
using mcp_rendezvous::IoError;

namespace {

constexpr std::uint32_t FLAC_BLOCK_SIZE = 4096;

// A FLAC stream encoder writing into memory. Seeking back lets the encoder rewrite the stream
// header at the end, so the finished image carries its length and MD5 signature.
class MemoryFlacEncoder final : public FLAC::Encoder::Stream {
 public:
  std::vector<std::uint8_t> bytes;

 protected:
  ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t n, uint32_t, uint32_t) override {
    // Grows the image only when the write runs past its end. After a seek back to the header, the
    // write replaces bytes in place and the audio behind them stays.
    if (position_ + n > bytes.size()) bytes.resize(position_ + n);
    std::memcpy(bytes.data() + position_, buffer, n);
    position_ += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
    // An offset equal to the size is valid and means appending; beyond it there would be a gap
    // with no data.
    if (offset > bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    position_ = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
    *offset = position_;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

 private:
  // Where the next write lands. It differs from bytes.size() once the encoder has sought back.
  std::size_t position_ = 0;
};

// Encodes mono 16-bit FLAC at the rate rounded to a whole number of hertz, with rates below 1
// raised to 1. Failures carry libFLAC's own state text.
std::expected<std::vector<std::uint8_t>, EncodeError> encode_flac(std::span<const float> samples, float sample_rate) {
  const auto rate = numeric::round_to<std::uint32_t>(numeric::max(sample_rate, 1.0f));
  MemoryFlacEncoder encoder;
  // The settings must be made before init, as libFLAC refuses them afterwards. The chain stops at
  // the first one refused.
  bool ok = encoder.set_channels(1) && encoder.set_bits_per_sample(16) && encoder.set_sample_rate(rate) &&
            encoder.set_blocksize(FLAC_BLOCK_SIZE) && encoder.set_total_samples_estimate(samples.size());
  if (!ok) return std::unexpected(EncodeError{encoder.get_state().as_cstring()});
  const ::FLAC__StreamEncoderInitStatus init = encoder.init();
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    std::string detail = FLAC__StreamEncoderInitStatusString[init];
    // This status only says that the encoder itself failed; the actual reason is in its state, so
    // that is added.
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) detail += std::string(": ") + encoder.get_state().as_cstring();
    return std::unexpected(EncodeError{std::move(detail)});
  }
  std::array<FLAC__int32, FLAC_BLOCK_SIZE> block{};
  for (std::size_t p = 0; p < samples.size();) {
    // The last block may be short: 10000 samples go in as 4096, 4096 and 1808.
    const std::size_t n = std::min<std::size_t>(block.size(), samples.size() - p);
    // Clamping comes before scaling, so 1.5 becomes 32767 and -1.0 becomes -32767 without wrapping
    // round.
    for (std::size_t i = 0; i < n; ++i)
      block[i] = numeric::saturating_cast<FLAC__int32>(numeric::clamp(samples[p + i], -1.0f, 1.0f) * 32767.0f);
    if (!encoder.process_interleaved(block.data(), static_cast<uint32_t>(n))) {
      // The text is taken before finish, which resets the encoder's state and would lose the
      // reason.
      std::string detail = encoder.get_state().as_cstring();
      (void)encoder.finish();
      return std::unexpected(EncodeError{std::move(detail)});
    }
    p += n;
  }
  // Finishing flushes the samples still held and rewrites the header through the seek and write
  // callbacks, so the bytes are complete only after it succeeds.
  if (!encoder.finish()) return std::unexpected(EncodeError{encoder.get_state().as_cstring()});
  return std::move(encoder.bytes);
}

// Follows symbolic links, and counts a path that cannot be examined as not holding a file.
bool holds_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::expected<EncodedPlayable, EncodeError> encode_playable(std::span<const float> samples, PlayableFormat format,
                                                           float sample_rate) {
  if (format == PlayableFormat::Wav) return EncodedPlayable{encode_wav(samples, sample_rate), PlayableFormat::Wav};
  auto bytes = encode_flac(samples, sample_rate);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return EncodedPlayable{std::move(*bytes), PlayableFormat::Flac};
}

// The 64-bit FNV-1a hash: XOR in a byte, then multiply modulo 2^64. Stored file names come from
// it, so a change here would make existing cache entries miss.
std::uint64_t fnv1a_64(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

RenderCache RenderCache::in_tovix_home() { return RenderCache(tovix_home_dir() / "renders"); }

// Creates the cache folder when needed and remembers its canonical path. The lock is not held
// during the disk work, so two threads may both resolve it; the first to finish sets the value and
// both return that one. A failure is not remembered, so the next call tries again.
std::expected<fs::path, IoError> RenderCache::resolved_root() const {
  {
    const std::lock_guard lock(resolved_mutex_);
    if (resolved_) return *resolved_;
  }
  if (auto made = create_folders(root_); !made) return std::unexpected(std::move(made.error()));
  std::error_code ec;
  // The folder has to exist by now, because canonical fails on a missing path.
  fs::path canonical = fs::canonical(root_, ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  const std::lock_guard lock(resolved_mutex_);
  if (!resolved_) resolved_ = std::move(canonical);
  return *resolved_;
}

std::expected<fs::path, IoError> RenderCache::store(const EncodedPlayable& playable) const {
  auto root = resolved_root();
  if (!root) return std::unexpected(std::move(root.error()));
  // Sixteen hex digits, a dot, up to four letters and the closing NUL take 22 bytes.
  std::array<char, 32> name{};
  std::snprintf(name.data(), name.size(), "%016llx.%s", static_cast<unsigned long long>(fnv1a_64(playable.bytes)),
                playable.format == PlayableFormat::Flac ? "flac" : "wav");
  fs::path target = *root / name.data();
  // The name is derived from the bytes, so a regular file already there is taken as the same sound
  // and not written again.
  if (holds_regular_file(target)) return target;
  auto written = replace_file_atomically(target, playable.bytes);
  if (!written) {
    // Another process that stored the same sound meanwhile has left the same bytes there.
    if (written.error().stage == AtomicWriteError::Stage::Rename && holds_regular_file(target)) return target;
    return std::unexpected(std::move(written.error().error));
  }
  return target;
}

}  // namespace tovix::audio_probe
