// One clip's bytes to a RIFF/WAVE image the hosted service accepts. WAV input passes through
// unchanged; anything else (AIFF, FLAC, MP4/M4A with AAC or ALAC, MP3, Ogg Vorbis, CAF,
// Matroska/WebM, PCM and ADPCM) is probed from its content alone, decoded in memory and written as
// interleaved 16-bit PCM, at the sample rate and channel count of the last decoded block.
//
// Sample conversion to 16 bits: u8 (x-128)*256; s16 x; s32 (and 24-bit in 32) x>>16 (arithmetic);
// s64 x>>48; float and double clamped to -1..1, times 32768, clamped to -32768..32767, truncated
// toward zero, NaN 0. At most MAX_DECODED_SAMPLES samples (all channels) are collected.
//
// Failures of decoding read "clip {label:?}: {text}" with the texts below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tovix/listen/error.hpp"

namespace tovix::listen::transcode {

inline constexpr std::size_t MAX_DECODED_SAMPLES = 1'152'000;
inline constexpr std::size_t MAX_DECODED_BYTES = MAX_DECODED_SAMPLES * 2;  // 2,304,000

// True for at least 12 bytes with "RIFF" at 0 and "WAVE" at 8.
[[nodiscard]] bool is_riff_wave(std::span<const std::uint8_t> bytes) noexcept;

// The input itself when it is a RIFF/WAVE image, else the decoded clip as 16-bit WAV.
[[nodiscard]] ListenResult<std::vector<std::uint8_t>> to_wav(std::string_view label, std::span<const std::uint8_t> bytes);
// The decoding half of `to_wav`, for input that is not a RIFF/WAVE image.
[[nodiscard]] ListenResult<std::vector<std::uint8_t>> decode_to_wav(std::string_view label,
                                                                    std::span<const std::uint8_t> bytes);
// A 16-bit PCM WAV image: the 44-byte header for one or two channels, the 68-byte extensible
// header (speaker mask of the lowest min(channels, 18) bits) for more. A channel count of 0 is 1.
[[nodiscard]] ListenResult<std::vector<std::uint8_t>> encode_wav_i16(std::span<const std::int16_t> samples,
                                                                     std::uint32_t sample_rate, std::uint16_t channels);

// The conversions of single samples, as above.
[[nodiscard]] std::int16_t from_u8(std::uint8_t x) noexcept;
[[nodiscard]] std::int16_t from_s32(std::int32_t x) noexcept;
[[nodiscard]] std::int16_t from_float(double x) noexcept;

}  // namespace tovix::listen::transcode
