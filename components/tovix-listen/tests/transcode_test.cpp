/*
 * Checks to_wav, which turns a clip's encoded bytes into a WAV with 16-bit integer samples, and
 * the sample conversions and header writer beside it. Most cases synthesise a signal, pass it
 * through encode_audio in some container and codec, run the result through to_wav, and then read
 * the header fields and samples at fixed byte offsets. The rest cover input that is returned
 * unchanged, the size cap and the wording of errors.
 */
#include "tovix/listen/transcode.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "../testing/encode_audio.hpp"

namespace tovix::listen::transcode {
namespace {

using testing::encode_audio;
using testing::sine;

// Reads a little-endian value, as WAV stores it. Each byte is widened before the shift, since a
// top byte of 0x80 or more shifted by 24 would not fit a signed int. The index is unchecked, so
// callers assert the size first or rely on a known layout.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(Transcode, EachContainerBecomesA16BitWavOfTheRightLength) {
  struct Case {
    const char* name;
    const char* muxer;
    AVCodecID codec;
    int rate;
    int channels;
    bool exact_length;  // lossy codecs add (or their containers trim) delay and padding
  };
  const Case cases[] = {
      {"flac", "flac", AV_CODEC_ID_FLAC, 48000, 2, true},
      {"aiff", "aiff", AV_CODEC_ID_PCM_S16BE, 22050, 1, true},
      {"caf", "caf", AV_CODEC_ID_PCM_S24LE, 44100, 2, true},
      {"matroska", "matroska", AV_CODEC_ID_FLAC, 32000, 1, true},
      {"float pcm in matroska", "matroska", AV_CODEC_ID_PCM_F32LE, 16000, 2, true},
      {"mp3", "mp3", AV_CODEC_ID_MP3, 44100, 2, false},
      {"ogg vorbis", "ogg", AV_CODEC_ID_VORBIS, 44100, 2, false},
      {"m4a aac", "ipod", AV_CODEC_ID_AAC, 48000, 2, false},
      {"m4a alac", "ipod", AV_CODEC_ID_ALAC, 44100, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = c.rate / 2;  // half a second
    const auto input = encode_audio(c.muxer, c.codec, c.rate, c.channels, frames, sine(440, c.rate));
    auto wav = to_wav("clip", input);
    ASSERT_TRUE(wav) << wav.error().display();
    // The reads below index without bounds checks, so a result shorter than the plain 44-byte
    // header has to end the test here.
    ASSERT_GE(wav->size(), 44u);
    EXPECT_EQ(std::memcmp(wav->data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav->data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u16_at(*wav, 20), 1);  // integer PCM
    EXPECT_EQ(u16_at(*wav, 22), c.channels);
    EXPECT_EQ(u32_at(*wav, 24), static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(u32_at(*wav, 28), static_cast<std::uint32_t>(c.rate * c.channels * 2));
    EXPECT_EQ(u16_at(*wav, 34), 16);
    // Ties the three sizes together. Half a second of 48000 Hz stereo is 24000 frames, so 96000
    // data bytes, a RIFF size of 96036 (it leaves out its own 8-byte preamble) and a 96044-byte
    // file.
    const std::uint32_t data = u32_at(*wav, 40);
    EXPECT_EQ(u32_at(*wav, 4), data + 36);
    EXPECT_EQ(wav->size(), 44u + data);
    const std::size_t samples = data / 2;
    if (c.exact_length) {
      EXPECT_EQ(samples, static_cast<std::size_t>(frames * c.channels));
    } else {
      EXPECT_GE(samples, static_cast<std::size_t>((frames - 1024) * c.channels));
      EXPECT_LE(samples, static_cast<std::size_t>((frames + 4096) * c.channels));
    }
  }
}

TEST(Transcode, DecodedFlacKeepsTheSamples) {
  // 16-bit FLAC is lossless: the decoded samples are exactly those encoded.
  const int rate = 8000;
  const auto signal = [](int frame, int channel) { return channel == 0 ? (frame % 100) / 200.0 : -0.25; };
  const auto input = encode_audio("flac", AV_CODEC_ID_FLAC, rate, 2, 1000, signal);
  auto wav = to_wav("clip", input);
  ASSERT_TRUE(wav);
  for (int frame : {0, 1, 57, 999}) {
    for (int ch = 0; ch < 2; ++ch) {
      // Samples are interleaved two bytes each after the 44-byte header: frame 57, channel 1 sits
      // at 44 + (57 * 2 + 1) * 2 = 274. The expected value truncates toward zero, so -0.25 gives
      // -8191, not -8192.
      const std::size_t at = 44 + (static_cast<std::size_t>(frame) * 2 + ch) * 2;
      EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wav, at)), static_cast<std::int16_t>(signal(frame, ch) * 32767));
    }
  }
}

TEST(Transcode, WavPassesThroughByteForByte) {
  // A float WAV is not decoded: RIFF/WAVE input comes back unchanged, whatever its format.
  std::vector<std::uint8_t> wav = testing::pcm16_wav({1, 2, 3}, 44100, 1);
  wav[20] = 3;  // IEEE float
  auto out = to_wav("clip", wav);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, wav);
}

TEST(Transcode, SixChannelsGetTheExtensibleHeader) {
  const auto input = encode_audio("flac", AV_CODEC_ID_FLAC, 48000, 6, 4800, sine(220, 48000));
  auto wav = to_wav("clip", input);
  ASSERT_TRUE(wav) << wav.error().display();
  // A 40-byte format chunk is 24 bytes longer than the plain one, which moves the "data" tag to
  // 60, its size to 64 and the first sample to 68.
  EXPECT_EQ(u32_at(*wav, 16), 40u);
  EXPECT_EQ(u16_at(*wav, 20), 0xFFFE);
  EXPECT_EQ(u16_at(*wav, 22), 6);
  EXPECT_EQ(u16_at(*wav, 32), 12);
  EXPECT_EQ(u16_at(*wav, 36), 22);
  EXPECT_EQ(u16_at(*wav, 38), 16);
  // Channel mask: the six low bits, one for each channel.
  EXPECT_EQ(u32_at(*wav, 40), 0x3Fu);
  const std::uint8_t pcm[16] = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(wav->data() + 44, pcm, 16), 0);
  EXPECT_EQ(std::memcmp(wav->data() + 60, "data", 4), 0);
  EXPECT_EQ(u32_at(*wav, 64), 4800u * 6 * 2);
  EXPECT_EQ(u32_at(*wav, 4), 60 + 4800u * 6 * 2);
  EXPECT_EQ(wav->size(), 68u + 4800 * 6 * 2);
}

// The cap counts sample bytes without the header: 1152000 mono samples are exactly 2304000 bytes
// and pass as a 2304044-byte file, while one sample more is refused.
TEST(Transcode, TheDecodeCapAllowsExactly1152000Samples) {
  const auto at_cap = encode_audio("flac", AV_CODEC_ID_FLAC, 48000, 1, 1'152'000, sine(100, 48000));
  auto ok = to_wav("clip", at_cap);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->size(), 44u + 2'304'000);

  const auto over = encode_audio("flac", AV_CODEC_ID_FLAC, 48000, 1, 1'152'001, sine(100, 48000));
  auto refused = to_wav("long one", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "clip \"long one\": decoded audio exceeds the 2304000-byte cap");
}

TEST(Transcode, UndecodableInputNamesTheClip) {
  // The RIFF tag alone does not qualify for the unchanged path. The clip name holds quotes to show
  // that they come out escaped in the message.
  const std::vector<std::uint8_t> short_input{'R', 'I', 'F', 'F'};
  auto r = to_wav("a \"b\"", short_input);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("clip \"a \\\"b\\\"\": unrecognized/undecodable audio format ("))
      << r.error().display();

  std::vector<std::uint8_t> noise(5000);
  // A fixed multiplicative pattern, so each run sees the same bytes. Only the clip prefix of the
  // message is checked, leaving open at which stage decoding gives up.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  auto n = to_wav("noise", noise);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().display().starts_with("clip \"noise\": ")) << n.error().display();

  EXPECT_FALSE(to_wav("empty", {}));
}

TEST(Transcode, SampleConversionsFollowTheTable) {
  EXPECT_EQ(from_float(1.5), 32767);
  EXPECT_EQ(from_float(-1.5), -32768);
  EXPECT_EQ(from_float(1.0), 32767);
  EXPECT_EQ(from_float(-1.0), -32768);
  // Fits a scale of 32768, as 32767 would truncate to 16383. Full scale 1.0 would then reach
  // 32768, one too many, hence the clamp to 32767 above.
  EXPECT_EQ(from_float(0.5), 16384);
  EXPECT_EQ(from_float(-0.00002), 0);  // truncated toward zero
  EXPECT_EQ(from_float(std::nan("")), 0);
  EXPECT_EQ(from_u8(0), -32768);
  EXPECT_EQ(from_u8(128), 0);
  // Centred on 128 and scaled by 256: (255 - 128) * 256 = 32512, so the loudest 8-bit value stays
  // below 32767.
  EXPECT_EQ(from_u8(255), 32512);
  EXPECT_EQ(from_s32(0x7FFFFFFF), 32767);
  EXPECT_EQ(from_s32(-65536), -1);
}

TEST(Transcode, EncodeWritesTheHeaderForMonoAndZeroChannels) {
  const std::int16_t samples[] = {-1, 2, -3};
  // A channel count of zero is written as one, so the byte rate is 8000 * 1 * 2 = 16000; three
  // samples make 44 + 6 = 50 bytes.
  auto wav = encode_wav_i16(samples, 8000, 0);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 50u);
  EXPECT_EQ(u16_at(*wav, 22), 1);
  EXPECT_EQ(u32_at(*wav, 28), 16000u);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wav, 44)), -1);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wav, 48)), -3);
}

}  // namespace
}  // namespace tovix::listen::transcode
