/*
 * Checks WAV encoding and loading, root-pitch and loop detection, and the preparation of a sample
 * for embedding, against known bytes, values and error messages. The load tests build their input
 * byte by byte: put16 and put32 feed fmt_body and pcm16, riff joins the chunks, load_wav parses
 * the result, and samples_of or error_of turns it into something comparable. The later tests feed
 * synthesized tones to the detectors and to prepare_for_embed. The tests share no state; those
 * that write to disk put the process id in their temporary names, so that parallel runs do not
 * collide.
 */
#include "tovix/audio_probe/sample.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovix/json/base64.hpp"

namespace tovix::audio_probe {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// stands outside the unnamed namespace below, which that lookup would not search.
void PrintTo(const SampleError& e, std::ostream* os) { *os << e.message(); }

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low byte first, as WAV stores its numbers: 0x1234 becomes 34 12.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Chunk {
  std::string id;
  Bytes body;
  // When set, riff writes this value in place of the body's real size and leaves out the pad byte.
  std::optional<std::uint32_t> declared;  // the size field, when it lies
};

// Builds the 16-byte format body, deriving the byte rate and block size from the other fields. For
// 2 channels at 48000 Hz and 16 bits they are 192000 and 4; with 0 channels both become 0.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, static_cast<std::uint16_t>(channels * bits / 8));
  put16(b, bits);
  return b;
}

// Leaves the RIFF size field at 0, so the files from here that load also show that load_wav does
// not depend on it.
Bytes riff(const std::vector<Chunk>& chunks) {
  Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    put32(out, c.declared.value_or(static_cast<std::uint32_t>(c.body.size())));
    out.insert(out.end(), c.body.begin(), c.body.end());
    // Chunks start on even offsets, and the pad byte is not counted in the size field. A 3-byte
    // body therefore takes 8 + 3 + 1 = 12 bytes.
    if (!c.declared && c.body.size() % 2 == 1) out.push_back(0);
  }
  return out;
}

Bytes pcm16(std::initializer_list<std::int16_t> values) {
  Bytes b;
  // The cast keeps the two's complement bits, so -32768 is written as 00 80.
  for (std::int16_t v : values) put16(b, static_cast<std::uint16_t>(v));
  return b;
}

std::vector<float> samples_of(const dsp_ir::SampleBuffer& b) { return {b.samples().begin(), b.samples().end()}; }

SampleError error_of(std::span<const std::uint8_t> bytes) {
  auto r = load_wav(bytes);
  // A successful load becomes an error that no test expects, so the comparison fails with a
  // readable message instead of asking a loaded result for its error.
  return r ? SampleError::malformed("(loaded)") : r.error();
}

TEST(WavEncode, HeaderAndSampleCodes) {
  // With no samples the file is the bare 44-byte header, whose RIFF size is 44 - 8 = 36. The rate
  // of 0.5 is stored as 1 rather than cut to 0, giving a byte rate of 2.
  const Bytes empty = encode_wav({}, 0.5f);
  ASSERT_EQ(empty.size(), 44u);
  const Bytes expected_header = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                 1,   0,   0,   0,   2,  0, 0, 0, 2,   0,   16,  0,   'd', 'a', 't', 'a', 0,  0, 0, 0};
  EXPECT_EQ(empty, expected_header);
  // The rate drops its fraction. Samples are clamped to -1..1, scaled by 32767 and cut toward
  // zero, with NaN written as 0: 2.0 gives 32767, 0.5 gives 16383 (from 16383.5) and -0.25 gives
  // -8191 (from -8191.75).
  const Bytes wav = encode_wav(std::vector<float>{1.0f, -1.0f, 2.0f, std::nanf(""), 0.5f, -0.25f}, 44100.9f);
  ASSERT_EQ(wav.size(), 44u + 12u);
  // Three of the four little-endian bytes are enough, because both values lie below 2^24.
  EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 44100);
  EXPECT_EQ(wav[28] | (wav[29] << 8) | (wav[30] << 16), 88200);
  EXPECT_EQ(wav[40], 12);
  EXPECT_EQ(wav[4], 48);
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), pcm16({32767, -32767, 32767, 0, 16383, -8191}));
}

TEST(WavEncode, PythonWaveReadsTheFile) {
  const std::vector<float> samples{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.001f};
  const Bytes wav = encode_wav(samples, 22050.0f);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tovix_wav_check_" + std::to_string(::getpid()) + ".wav");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  // Python's wave module acts as an independent reader, so an error shared by encode_wav and
  // load_wav would still show. It prints channels, bytes per sample, rate, frame count and
  // samples; 0.001 * 32767 = 32.767 is stored as 32.
  const auto r = testing::run_command(
      "python3 -c \"import wave, struct, sys; w = wave.open(sys.argv[1]); n = w.getnframes(); "
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, list(struct.unpack('<%dh' % n, w.readframes(n))))\" " +
      path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1 2 22050 6 [0, 16383, -16383, 32767, -32767, 32]\n");
}

TEST(WavLoad, DecodesEveryFormatToMono) {
  // Stereo 16-bit: the mean of the channels, not their sum.
  auto stereo = load_wav(riff({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", pcm16({32767, -32768, -32768, -32768})}}));
  ASSERT_TRUE(stereo) << stereo.error().message();
  EXPECT_EQ(stereo->rate(), 48000.0);
  // The first frame averages 32767/32768 and -1 to about -0.000015. The second stays at -1, where
  // a sum would give -2.
  EXPECT_EQ(samples_of(*stereo), (std::vector<float>{(32767.0f / 32768.0f - 1.0f) / 2.0f, -1.0f}));
  EXPECT_FALSE(stereo->loop_region() || stereo->root_hz());
  EXPECT_EQ(stereo->frame_size(), 2048u);

  auto mono = load_wav(riff({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({-32768, 32767})}}));
  EXPECT_EQ(samples_of(*mono), (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));

  // The bytes are low first: 00 00 80 is 0x800000, which is -8388608 with its sign extended, and
  // ff ff 7f is 8388607. Without sign extension the first sample would come out as +1.
  auto s24 = load_wav(riff({{"fmt ", fmt_body(65534, 1, 96000, 24)}, {"data", {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f}}}));
  ASSERT_TRUE(s24);
  EXPECT_EQ(samples_of(*s24), (std::vector<float>{-1.0f, 8388607.0f / 8388608.0f}));

  // Float samples pass through as stored, so -2.5 is not clamped to the -1..1 range.
  Bytes floats;
  put32(floats, std::bit_cast<std::uint32_t>(0.75f));
  put32(floats, std::bit_cast<std::uint32_t>(-2.5f));
  auto f32 = load_wav(riff({{"fmt ", fmt_body(3, 1, 44100, 32)}, {"data", floats}}));
  EXPECT_EQ(samples_of(*f32), (std::vector<float>{0.75f, -2.5f}));

  // Channel count 0 counts as 1.
  auto zero_channels = load_wav(riff({{"fmt ", fmt_body(1, 0, 8000, 16)}, {"data", pcm16({16384})}}));
  // fmt_body wrote a block size of 0 as well, so the frame size cannot have been taken from that
  // field as it stands.
  EXPECT_EQ(samples_of(*zero_channels), (std::vector<float>{0.5f}));
}

TEST(WavLoad, WalksChunksInAnyOrderAndClampsSizes) {
  // data before fmt, and an odd-sized LIST chunk skipped with its pad byte.
  auto reordered = load_wav(riff({{"data", pcm16({100, 200})}, {"LIST", {1, 2, 3}}, {"fmt ", fmt_body(1, 1, 8000, 16)}}));
  // The data chunk has to be remembered until the format is known. If the pad byte after LIST were
  // not skipped, the walk would be one byte off and would miss the "fmt " id.
  ASSERT_TRUE(reordered) << reordered.error().message();
  EXPECT_EQ(samples_of(*reordered).size(), 2u);
  // A later data chunk replaces the earlier one; an empty one still counts.
  auto empty_data = load_wav(riff({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({1})}, {"data", {}}}));
  ASSERT_TRUE(empty_data);
  EXPECT_TRUE(samples_of(*empty_data).empty());
  // A data size running past the end: the samples present, cut to whole frames.
  Bytes cut = riff({{"fmt ", fmt_body(1, 2, 8000, 16)}, {"data", pcm16({1, 2, 3, 4, 5}), 1000}});
  auto clamped = load_wav(cut);
  ASSERT_TRUE(clamped);
  // Five 16-bit samples are 10 bytes, while a stereo frame takes 4, so two frames load and the
  // last 2 bytes are dropped.
  EXPECT_EQ(samples_of(*clamped).size(), 2u);
  // The largest declared size ends the walk without wrapping.
  auto huge = load_wav(riff({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({7})}, {"LIST", {1, 2}, 0xFFFFFFFFu}}));
  ASSERT_TRUE(huge);
  // Adding 0xFFFFFFFF to a 32-bit position would move it backwards. The walk stops instead and
  // keeps the data chunk it had already found.
  EXPECT_EQ(samples_of(*huge).size(), 1u);
}

TEST(WavLoad, RefusalsInTheirOrder) {
  // Twelve bytes is the shortest input that passes the RIFF/WAVE check. It then fails for lack of
  // a format chunk, while its first 11 bytes fail the header check itself.
  const Bytes twelve{'R', 'I', 'F', 'F', 9, 9, 9, 9, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(error_of(twelve), SampleError::malformed(SampleError::NO_FMT_CHUNK));
  EXPECT_EQ(error_of(std::span(twelve).first(11)), SampleError::not_riff_wave());
  EXPECT_EQ(error_of(Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0, 0, 0, 0, 0}),
            SampleError::not_riff_wave());
  EXPECT_EQ(error_of(riff({{"data", pcm16({1})}})).message(), "malformed WAV (no fmt chunk)");
  EXPECT_EQ(error_of(riff({{"fmt ", fmt_body(1, 1, 8000, 16)}})).message(), "malformed WAV (no data chunk)");
  // A format chunk that declares fewer than 16 bytes, or whose 16 bytes are cut off by the end of
  // the data, is no format chunk.
  EXPECT_EQ(error_of(riff({{"data", pcm16({1})}, {"fmt ", Bytes(14, 1)}})), SampleError::malformed(SampleError::NO_FMT_CHUNK));
  Bytes truncated = riff({{"data", pcm16({1})}, {"fmt ", fmt_body(1, 1, 8000, 16)}});
  // Leaves 13 of the 16 format bytes while the size field still says 16. The data chunk comes
  // first and stays whole, so the format chunk is the sole cause of the refusal.
  truncated.resize(truncated.size() - 3);
  EXPECT_EQ(error_of(truncated), SampleError::malformed(SampleError::NO_FMT_CHUNK));
  // An empty data chunk is enough here, since the format is judged without any samples. Tag 3
  // loads at 32 bits in the test above but not at 64.
  EXPECT_EQ(error_of(riff({{"fmt ", fmt_body(3, 1, 8000, 64)}, {"data", {}}})).message(),
            "unsupported WAV format (format tag 3, 64-bit)");
  EXPECT_EQ(error_of(riff({{"fmt ", fmt_body(1, 1, 8000, 8)}, {"data", {}}})), SampleError::unsupported(1, 8));
  EXPECT_EQ(error_of(riff({{"fmt ", fmt_body(65534, 1, 8000, 32)}, {"data", {}}})), SampleError::unsupported(65534, 32));
  EXPECT_EQ(error_of(riff({{"fmt ", fmt_body(1, 1, 0, 16)}, {"data", pcm16({1})}})).message(),
            "malformed WAV (sample rate 0)");
  EXPECT_EQ(SampleError::io(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
            "io: No such file or directory (os error 2)");
}

TEST(WavLoad, HostileBytesNeverReadPastTheEnd) {
  // The file is 12 + 12 + 24 + 68 = 116 bytes, with the padded LIST chunk in second place, so
  // random cuts and overwrites can hit ids, sizes, format fields or samples.
  const Bytes good = riff({{"LIST", {1, 2, 3}}, {"fmt ", fmt_body(1, 2, 8000, 24)}, {"data", Bytes(60, 7)}});
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    b.resize(std::uniform_int_distribution<std::size_t>(0, b.size())(rng));
    const int flips = std::uniform_int_distribution<int>(0, 4)(rng);
    // The empty check matters because b.size() - 1 would wrap for a buffer cut to nothing.
    for (int f = 0; f < flips && !b.empty(); ++f)
      b[std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng)] = static_cast<std::uint8_t>(rng());
    auto r = load_wav(b);
    if (r) {
      // The smallest frame that loads is one 16-bit sample, so there cannot be more frames than
      // half the bytes.
      EXPECT_LE(r->size(), b.size() / 2);
    }
  }
}

TEST(WavLoad, Base64TextIsTrimmedButNotUnwrapped) {
  const Bytes wav = encode_wav(std::vector<float>{0.5f, -0.5f}, 8000);
  const std::string text = json::base64_encode(wav);
  auto loaded = load_wav_base64("  " + text + "\n");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The round trip is not exact: encoding scales by 32767 and loading divides by 32768, so 0.5
  // returns as 16383/32768.
  EXPECT_EQ(samples_of(*loaded), (std::vector<float>{16383.0f / 32768.0f, -16383.0f / 32768.0f}));
  const std::string wrapped = text.substr(0, 20) + "\n" + text.substr(20);
  auto refused = load_wav_base64(wrapped);
  ASSERT_FALSE(refused);
  // Symbol 10 is the newline inserted at offset 20. Whitespace is trimmed from the ends but
  // refused inside the text.
  EXPECT_EQ(refused.error().message(), "bad base64: Invalid symbol 10, offset 20.");
  // "AAAA" is valid base64 for three zero bytes, so it gets past decoding and is refused as a WAV.
  EXPECT_EQ(load_wav_base64("AAAA").error(), SampleError::not_riff_wave());
}

TEST(WavFile, ReadsRegularFilesWithinTheLimitOnly) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tovix_wav_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Bytes wav = encode_wav(std::vector<float>{0.5f, -0.5f, 0.25f}, 8000);
  const std::filesystem::path file = dir / "take.wav";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));

  auto loaded = load_wav_file(file);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->size(), 3u);
  EXPECT_EQ(loaded->rate(), 8000.0);
  // The limit is checked against the file's size before reading; a file of exactly the limit reads.
  EXPECT_TRUE(load_wav_file(file, wav.size()));
  // The file is 44 + 6 = 50 bytes, so a limit of 50 loads it and 49 refuses it. The error carries
  // the size first, then the limit.
  EXPECT_EQ(load_wav_file(file, wav.size() - 1).error(), SampleError::too_large(wav.size(), wav.size() - 1));
  EXPECT_EQ(SampleError::too_large(70, 64).message(), "file is 70 bytes, over the 64-byte limit");

  // A FIFO with no writer is refused at once rather than waited on; so is a device.
  const std::filesystem::path fifo = dir / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary open for reading blocks until a writer appears, so losing this behaviour would
  // hang the test rather than fail it.
  EXPECT_EQ(load_wav_file(fifo).error(), SampleError::not_regular_file());
  EXPECT_EQ(load_wav_file("/dev/zero").error().message(), "not a regular file");
  // A directory is reported with the Io kind, not as not_regular_file.
  EXPECT_EQ(load_wav_file(dir).error().kind, SampleError::Kind::Io);
  EXPECT_EQ(load_wav_file(dir / "missing.wav").error().message(), "io: No such file or directory (os error 2)");
  std::ofstream(dir / "text.wav") << "hello";
  EXPECT_EQ(load_wav_file(dir / "text.wav").error(), SampleError::not_riff_wave());
  std::filesystem::remove_all(dir);
}

// ---- Root pitch, sustain loop, embedding ----

std::vector<float> tone(double hz, double seconds, double rate, double amplitude = 0.5) {
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

TEST(RootPitch, AutocorrelationWithinItsRange) {
  // One period of 220 Hz is 218.18 samples at this rate. A whole lag of 218 would give 220.18 Hz,
  // which the 0.5 Hz tolerance allows.
  const auto root = detect_root_hz(tone(220, 1, 48000), 48000);
  ASSERT_TRUE(root);
  EXPECT_NEAR(*root, 220.0, 0.5);
  const auto high = detect_root_hz(tone(1500, 1, 48000), 48000);
  ASSERT_TRUE(high);
  // A 1500 Hz tone repeats after 32 samples and so matches itself equally well after 64, which is
  // 750 Hz. The expected root is this octave below the tone.
  EXPECT_NEAR(*high, 750.0, 1.0);
  // From here on no root is expected: tones that are too low, silence, noise, a clip of 0.09
  // seconds and a rate of 0.
  EXPECT_FALSE(detect_root_hz(tone(55, 1, 48000), 48000));
  EXPECT_FALSE(detect_root_hz(tone(30, 1, 48000), 48000));
  EXPECT_FALSE(detect_root_hz(std::vector<float>(48000, 0.0f), 48000));
  std::vector<float> noise(48000);
  std::mt19937 rng(7);
  for (float& x : noise) x = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
  EXPECT_FALSE(detect_root_hz(noise, 48000));
  EXPECT_FALSE(detect_root_hz(tone(220, 0.09, 48000), 48000));
  EXPECT_FALSE(detect_root_hz(tone(220, 1, 48000), 0.0));
  // A high-rate recording goes the FFT way and agrees.
  const auto fast = detect_root_hz(tone(440, 0.5, 384000), 384000);
  ASSERT_TRUE(fast);
  EXPECT_NEAR(*fast, 440.0, 0.5);
}

TEST(SustainLoop, FoundInsideASteadyToneAndNotInADecay) {
  const std::vector<float> steady = tone(220, 1.0, 48000);
  const auto loop = find_sustain_loop_with_root(steady, 48000, 220.0);
  ASSERT_TRUE(loop);
  EXPECT_LT(loop->start, loop->end);
  EXPECT_LE(loop->end, steady.size());
  // The loop may not start before about sample 12960, 90% of the way to 0.3 seconds, which keeps
  // it out of the attack.
  EXPECT_GE(loop->start, static_cast<std::uint64_t>(0.3 * 48000 * 0.9));
  // Both ends are rising zero crossings, the length close to whole periods of the root.
  EXPECT_LE(steady[loop->start - 1], 0.0f);
  EXPECT_GT(steady[loop->start], 0.0f);
  const double periods = static_cast<double>(loop->end - loop->start) / (48000.0 / 220.0);
  // A period is about 218.18 samples, so 0.05 periods allows the length to be off by about 11
  // samples.
  EXPECT_NEAR(periods, std::round(periods), 0.05);
  EXPECT_TRUE(find_sustain_loop_with_root(steady, 48000, std::nullopt));

  EXPECT_FALSE(find_sustain_loop_with_root(tone(220, 0.35, 48000), 48000, std::nullopt));
  std::vector<float> pluck = tone(220, 1.0, 48000);
  // The level falls by a factor of e every 2400 samples, or 50 ms. By 0.3 seconds it is down to
  // e^-6, about 0.25% of the start, so nothing steady is left to loop.
  for (std::size_t i = 0; i < pluck.size(); ++i) pluck[i] *= std::exp(-static_cast<float>(i) / 2400.0f);
  EXPECT_FALSE(find_sustain_loop_with_root(pluck, 48000, std::nullopt));
  EXPECT_FALSE(find_sustain_loop_with_root(std::vector<float>(48000, 0.0f), 48000, std::nullopt));
  EXPECT_FALSE(find_sustain_loop_with_root(steady, -1.0, std::nullopt));
}

TEST(Embed, OptionsDecideRootAndLoop) {
  const auto buffer = dsp_ir::SampleBuffer::from_samples(tone(220, 1.0, 48000), 48000);
  const auto detected = prepare_for_embed(buffer, EmbedOptions{});
  ASSERT_TRUE(detected);
  ASSERT_TRUE(detected->root_hz());
  EXPECT_NEAR(*detected->root_hz(), 220.0, 0.5);
  EXPECT_TRUE(detected->loop_region());
  // Preparing changes the root and loop but keeps using the same sample storage.
  EXPECT_TRUE(detected->shares_samples_with(buffer));

  // Explicit values win over detection: the root is 110 although the tone would be detected at
  // 220.
  const auto given = prepare_for_embed(buffer, EmbedOptions{.loop_start = 100, .loop_end = 5000, .root_hz = 110.0});
  EXPECT_EQ(given->root_hz(), 110.0);
  EXPECT_EQ(given->loop_region(), (dsp_ir::SampleLoop{100, 5000}));
  const auto past_end = prepare_for_embed(buffer, EmbedOptions{.loop_start = 100, .loop_end = 99999999});
  // The end is cut to the buffer's 48000 samples.
  EXPECT_EQ(past_end->loop_region(), (dsp_ir::SampleLoop{100, 48000}));
  const auto backwards = prepare_for_embed(buffer, EmbedOptions{.loop_start = 500, .loop_end = 100});
  // A reversed pair gives no loop at all; it does not fall back to detection.
  EXPECT_FALSE(backwards->loop_region());
  // no_loop also overrides a usable explicit pair.
  const auto no_loop = prepare_for_embed(buffer, EmbedOptions{.loop_start = 1, .loop_end = 9, .no_loop = true});
  EXPECT_FALSE(no_loop->loop_region());
  const auto only_start = prepare_for_embed(buffer, EmbedOptions{.loop_start = 1});
  // A start without an end counts as no pair, so the detected loop is used.
  EXPECT_EQ(only_start->loop_region(), detected->loop_region());
  const auto zero_root = prepare_for_embed(buffer, EmbedOptions{.root_hz = 0.0});
  // A root of 0 counts as not given.
  EXPECT_EQ(zero_root->root_hz(), detected->root_hz());

  const auto preset = buffer.with_root_hz(99.0).with_loop(dsp_ir::SampleLoop{1, 2});
  // With analyze off the buffer keeps what it already carries, and even the explicit root of 50 is
  // ignored.
  const auto untouched = prepare_for_embed(preset, EmbedOptions{.root_hz = 50.0, .analyze = false});
  EXPECT_EQ(untouched->root_hz(), 99.0);
  EXPECT_EQ(untouched->loop_region(), (dsp_ir::SampleLoop{1, 2}));
}

TEST(Embed, SizeCapAtTenMegabytes) {
  // At two bytes a sample this is 7864320 bytes, and base64's four characters for three bytes make
  // 10485760, exactly 10 * 1024 * 1024. Finding no root or loop in silence is not an error.
  const std::vector<float> zeros(3932160, 0.0f);
  EXPECT_TRUE(prepare_for_embed(dsp_ir::SampleBuffer::from_samples(zeros, 48000), EmbedOptions{}));
  const std::vector<float> one_more(3932161, 0.0f);
  // The cap applies with analysis turned off too. The reported size is in whole megabytes, so one
  // sample over still reads as 10 MB.
  const auto refused = prepare_for_embed(dsp_ir::SampleBuffer::from_samples(one_more, 48000), EmbedOptions{.analyze = false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().megabytes, 10u);
  EXPECT_EQ(refused.error().message(), "sample too large to embed: 10 MB (cap 10 MB) — use a shorter or lower-rate clip");
}

}  // namespace
}  // namespace tovix::audio_probe
