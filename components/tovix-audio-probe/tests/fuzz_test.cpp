// Fuzz loops over the audio probe's readers of outside input: the stimulus readers (JSON values,
// buffered content and text), the WAV reader and its Base64 form, reference names and the files
// found in a reference folder, and sample import with hostile rates, lengths and options. Each loop
// checks promises (limits kept, round trips equal, results inside their ranges), not only that
// nothing crashes. Kept short for CI; TOVIX_FUZZ_ROUNDS=N runs every loop N times as long.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "../../tovix-listen/testing/mutate.hpp"
#include "test_support.hpp"
#include "tovix/audio_probe/capture.hpp"
#include "tovix/audio_probe/compare.hpp"
#include "tovix/audio_probe/reference.hpp"
#include "tovix/audio_probe/render.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/json/base64.hpp"
#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"

namespace tovix::audio_probe {
namespace {

namespace fs = std::filesystem;
using json::Json;
using listen::testing::fuzz_rounds;
using listen::testing::fuzz_seed;
using listen::testing::Mutator;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr float INF = std::numeric_limits<float>::infinity();

// Rates a caller might pass, the hostile ones included.
float random_rate(Mutator& m) {
  // The last rates of ordinary size, 768000 and 768001, sit on either side of the highest rate
  // that is rendered. Rates below 1, zero and negative ones included, are there because the code
  // under test raises them to 1 or must cope with them.
  static constexpr float RATES[] = {48000.0f,  44100.0f,  8000.0f,   1000.0f, 1.0f, 0.5f, 0.0f,
                                    -48000.0f, 768000.0f, 768001.0f, 1.0e30f, INF,  -INF};
  if (m.one_in(8)) return std::nanf("");
  return RATES[m.below(std::size(RATES))];
}

// Values built from the stimuli's own keys and kind names, besides mutated text.
Json random_stimulus_value(Mutator& m, int depth) {
  static const char* KEYS[] = {"kind",       "pitch",   "pitches",     "from",       "to",
                               "first",      "second",  "velocity",    "velocities", "duration_ms",
                               "release_ms", "hold_ms", "per_note_ms", "notes",      "at_ms",
                               "dur_ms",     "count",   "note_ms",     "gap_ms",     "level_db",
                               "freq_hz",    "from_hz", "to_hz",       "clip",       "instrument"};
  static const char* KINDS[] = {"single_note",    "chord",       "pitch_sweep", "two_note",
                                "velocity_sweep", "clip",        "retrigger",   "idle",
                                "impulse",        "white_noise", "sine_tone",   "log_chirp",
                                "guitar_riff",    "drum_loop",   "synth_di"};
  // Values next to the edges of integer fields: 255 and 256 for eight bits, 4294967295 and
  // 4294967296 for thirty-two, and -1 for a field without a sign. The small ones are plausible
  // pitches, counts and times, so that some values read as real stimuli.
  static const std::int64_t NUMBERS[] = {0,   1,    7,     60,           127,          255,
                                         256, 5000, 60000, 4294967295LL, 4294967296LL, -1};
  // Cases 0 to 4 are scalars, so from depth 4 on the smaller range leaves out arrays and objects
  // and the recursion ends. Without that limit a value could nest without bound.
  switch (m.below(depth > 3 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return NUMBERS[m.below(std::size(NUMBERS))];
    case 2:
      // Either a fraction from 0 up to about 285.6 (1999 / 7) or 1e300, which is a fine double but
      // far past what a float can hold.
      return m.one_in(2) ? Json(static_cast<double>(m.below(2000)) / 7.0) : Json(1e300);
    case 3:
      return KINDS[m.below(std::size(KINDS))];
    case 4:
      return m.one_in(2) ? Json(static_cast<std::int64_t>(m.below(9))) : Json(m.one_in(2));
    case 5: {
      Json a = Json::array();
      // Half of the arrays begin with a kind name, the shape of seeds such as
      // ["single_note",60,90,250]. Purely random items would seldom get past the kind.
      if (m.one_in(2)) a.push_back(KINDS[m.below(std::size(KINDS))]);
      for (std::size_t i = m.below(7); i > 0; --i) a.push_back(random_stimulus_value(m, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      if (m.one_in(2)) o["kind"] = KINDS[m.below(std::size(KINDS))];
      // The assignment evaluates its right side first, so the nested value is drawn before its
      // key. Splitting the statement in the other order would change the inputs that a given seed
      // produces.
      for (std::size_t i = m.below(6); i > 0; --i)
        o[KEYS[m.below(std::size(KEYS))]] = random_stimulus_value(m, depth + 1);
      return o;
    }
  }
}

// A value to read: built at random, or the parse of a mutated seed text.
std::optional<Json> next_value(Mutator& m, std::span<const char* const> seeds, std::string& text) {
  // The out parameter text is set on both paths, before any return. When a mutated seed does not
  // parse, the result is empty but the text is still there for the caller to give to the text
  // reader.
  if (m.one_in(2)) {
    const Json v = random_stimulus_value(m, 0);
    text = json::print(v);
    return v;
  }
  text = m.mutate(seeds[m.below(seeds.size())]);
  auto parsed = json::parse_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

constexpr const char* STIMULUS_TOKENS[] = {
    "\"kind\"", "\"clip\"", "\"idle\"",   "\"notes\"", "[",     "]",   "{",           "}", ",",
    ":",        "null",     "4294967296", "-1",        "1e400", "0.5", "\"\\u0000\"", "7", "8"};

// The cap every clip and retrigger total keeps: 5 s at the rate raised to 1.
std::uint64_t five_seconds(float rate) {
  // NaN and rates below 1 count as 1, so the cap is then 5 samples; at 44100 it is 220500. The
  // test against 1.8e19, a little under two to the 64th, comes before the cast because converting
  // a double that does not fit is undefined. An infinite rate ends up at the largest integer this
  // way.
  const double sr = static_cast<double>(std::isnan(rate) || rate < 1.0f ? 1.0f : rate);
  return sr * 5.0 >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                            : static_cast<std::uint64_t>(5.0 * sr);
}

// Reads `rounds` values (random, or mutated seeds) as a T: as text, and as a parsed value both
// directly and as buffered content. Failures carry a message; every stimulus read goes to `check`.
// Returns how many were read.
template <class T>
int read_stimuli(Mutator& m, std::span<const char* const> seeds, int rounds,
                 const std::function<void(const T&, const std::string&)>& check) {
  // Counts successful reads by mode, so one value that reads both directly and buffered adds two.
  // Callers have to name T themselves: it cannot be deduced from a lambda passed as a
  // std::function.
  int read = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    const std::optional<Json> value = next_value(m, seeds, text);
    // The text reader sees every mutation, parsable or not.
    const auto from_text = json::from_text<T>(text);
    if (!from_text) {
      EXPECT_FALSE(from_text.error().bare_message().empty());
    }
    // The two modes below need a parsed value, so text that is not JSON ends its round after the
    // text reader has refused or read it.
    if (!value) continue;
    for (json::ReadMode mode : {json::ReadMode::direct, json::ReadMode::buffered}) {
      const auto r = json::from_value<T>(*value, {mode});
      // A refusal is a normal outcome here. What is checked is that it explains itself.
      if (!r) {
        EXPECT_FALSE(r.error().bare_message().empty()) << text;
        continue;
      }
      ++read;
      check(*r, text);
    }
  }
  return read;
}

TEST(Fuzz, MidiStimulusReaders) {
  // The seeds show the object form with optional fields present or left out, and the array form
  // led by a kind name or by a number. Notes inside a clip come in both forms too. The last seed
  // holds the largest 32-bit times, so that sums of start, length and release pass 32 bits.
  static const char* const SEEDS[] = {
      R"({"kind":"single_note","pitch":60,"duration_ms":500})",
      R"({"kind":"chord","pitches":[60,64,67],"velocity":90,"duration_ms":250,"release_ms":0})",
      R"({"kind":"pitch_sweep","from":72,"to":60,"duration_ms":1000})",
      R"({"kind":"two_note","first":60,"second":67,"hold_ms":250})",
      R"({"kind":"velocity_sweep","pitch":40,"velocities":[30,60,90,120],"per_note_ms":200})",
      R"({"kind":"clip","notes":[{"at_ms":0,"dur_ms":100,"pitch":60},[500,100,62,90]],"release_ms":400})",
      R"({"kind":"retrigger","pitch":36,"count":4,"note_ms":100,"gap_ms":0})",
      R"({"kind":"idle","duration_ms":50})",
      R"(["single_note",60,90,250])",
      R"([6,1,5,6,7,8,9])",
      R"(["clip",[[4294967295,4294967295,255,255]],4294967295])",
  };
  // Each test in this file hands its own number to fuzz_seed. The check below draws from this same
  // mutator, so adding or removing a draw there also changes the inputs of later rounds.
  Mutator m(fuzz_seed(37), {std::begin(STIMULUS_TOKENS), std::end(STIMULUS_TOKENS)});
  const int read = read_stimuli<MidiStimulus>(
      m, SEEDS, fuzz_rounds(20000), [&m](const MidiStimulus& s, const std::string& text) {
        // What reads writes back and reads again as the same stimulus.
        EXPECT_EQ(json::from_value<MidiStimulus>(json::to_value(s)).value(), s) << text;
        const float rate = random_rate(m);
        const StimulusEvents e = s.events(rate);
        // Clips and retriggers alone are held to the five-second cap. The other kinds may ask for
        // longer totals here.
        if (std::holds_alternative<midi::Clip>(s.data) ||
            std::holds_alternative<midi::Retrigger>(s.data)) {
          EXPECT_LE(e.total, five_seconds(rate)) << text;
        }
        // An octave shift moves pitches only (a sweep's ends may close up as they meet the range's
        // edge).
        const MidiStimulus shifted = s.shifted_octaves(static_cast<std::int32_t>(m.next()));
        if (!std::holds_alternative<midi::PitchSweep>(s.data)) {
          EXPECT_EQ(shifted.events(rate).events.size(), e.events.size()) << text;
          EXPECT_EQ(shifted.events(rate).total, e.total) << text;
        }
        // The kind stays the same even for a sweep, whose event count was exempt above.
        EXPECT_EQ(shifted.data.index(), s.data.index());
      });
  // Guards against a loop that passes because nothing was read. As one value can count twice, this
  // asks for at least 51 values that read.
  EXPECT_GT(read, 100);
}

TEST(Fuzz, AudioStimulusReaders) {
  static const char* const SEEDS[] = {
      R"({"kind":"impulse"})",
      R"({"kind":"white_noise","duration_ms":10,"level_db":0})",
      R"({"kind":"sine_tone","freq_hz":440,"duration_ms":20,"level_db":-6})",
      R"({"kind":"log_chirp","from_hz":20,"to_hz":20000,"duration_ms":30})",
      R"({"kind":"guitar_riff"})",
      R"({"kind":"drum_loop","duration_ms":100})",
      R"({"kind":"synth_di","clip":"melody","instrument":"keys"})",
      R"(["log_chirp",20,20000,1000])",
      R"([2,440,500])",
  };
  Mutator m(fuzz_seed(38), {std::begin(STIMULUS_TOKENS), std::end(STIMULUS_TOKENS)});
  int rendered = 0;
  const int read = read_stimuli<AudioStimulus>(
      m, SEEDS, fuzz_rounds(8000), [&](const AudioStimulus& s, const std::string& text) {
        // Rendering costs: a few of them, at low or hostile rates. Never more than 5 s of samples.
        if (!m.one_in(8)) return;
        float rate = random_rate(m);
        // Ordinary rates are lowered to 2000, which keeps a five-second render to 10000 samples.
        // Rates past the limit stay as drawn, since the check for an empty buffer needs them, and
        // NaN fails both comparisons and stays as well.
        if (rate > 2000.0f && rate <= MAX_RENDER_RATE) rate = 2000.0f;
        const MonoBuffer b = s.render(rate);
        ++rendered;
        // The bound uses the same raising to 1 as the renderer: at rate 0.5 it allows 5 samples,
        // plus one for rounding. At an infinite rate the bound is infinite too and says nothing,
        // so the check for an empty buffer does the work there.
        const double sre = std::isnan(rate) || rate < 1.0f ? 1.0 : static_cast<double>(rate);
        EXPECT_LE(static_cast<double>(b.samples.size()), 5.0 * sre + 1.0) << text << " at " << rate;
        if (rate > MAX_RENDER_RATE) {
          EXPECT_TRUE(b.samples.empty()) << text;
        }
      });
  EXPECT_GT(read, 100);
  // One read in eight or so is rendered, so this makes sure that the render checks ran at all.
  EXPECT_GT(rendered, 10);
}

// ---- WAV data ----

void put16(Bytes& b, std::uint16_t v) {
  // Low byte first, as RIFF stores its numbers. In put32 the rate 8000 becomes the bytes 40 1f 00
  // 00 in hexadecimal.
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A WAV image with the given format and chunks around it.
Bytes wav_of(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::size_t frames,
             bool list_first) {
  // The body comes to 16 bytes: 2 + 2 + 4 + 4 + 2 + 2. Tag 65534 adds 24 zero bytes, which makes
  // it the 40 bytes of the extensible form.
  Bytes fmt;
  put16(fmt, tag);
  put16(fmt, channels);
  put32(fmt, 8000);
  put32(fmt, 8000u * channels * bits / 8);
  put16(fmt, static_cast<std::uint16_t>(channels * bits / 8));
  put16(fmt, bits);
  if (tag == 65534) fmt.insert(fmt.end(), 24, 0);
  // The size can be odd: 7 frames of 3 channels at 24 bits give 63 bytes, and the chunk then needs
  // a pad byte. The fill steps by 37 modulo 256, so neighbouring samples differ.
  Bytes data(frames * channels * bits / 8);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37);
  // The four bytes after RIFF are its size field, and it stays 0 in the images built here.
  Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // The stored size leaves out the pad byte that follows an odd body. The three-byte LIST chunk
  // thus takes 8 + 3 + 1 = 12 bytes, and a reader that forgot the pad would look for the next
  // chunk one byte too early.
  const auto chunk = [&](const char* id, const Bytes& body) {
    out.insert(out.end(), id, id + 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) out.push_back(0);
  };
  if (list_first) chunk("LIST", Bytes{1, 2, 3});
  chunk("fmt ", fmt);
  chunk("data", data);
  return out;
}

// Together the seeds cover tags 1, 3 and 65534, one to three channels, 16, 24 and 32 bits, and a
// LIST chunk before the format. The last one comes from the probe's own writer. The reference test
// reuses them as file contents.
std::vector<Bytes> wav_seeds() {
  return {
      wav_of(1, 1, 16, 20, false),     wav_of(1, 2, 16, 9, true),
      wav_of(1, 3, 24, 7, false),      wav_of(65534, 2, 24, 5, true),
      wav_of(3, 1, 32, 6, false),      wav_of(3, 2, 32, 3, true),
      wav_of(65534, 1, 16, 11, false), encode_wav(std::vector<float>{0.5f, -1.0f, 0.25f}, 44100)};
}

// Checks what load_wav promises of a result: no more frames than the data could hold, the file's
// rate (never 0), no loop and no root.
void expect_loaded(const std::expected<dsp_ir::SampleBuffer, SampleError>& r,
                   std::size_t byte_count) {
  if (!r) {
    EXPECT_FALSE(r.error().message().empty());
    return;
  }
  // Half the byte count is enough as long as no accepted frame is smaller than two bytes. A reader
  // that took 8-bit mono would break this: 100 frames in a 144-byte file exceed the 72 allowed.
  EXPECT_LE(r->size(), byte_count / 2);
  EXPECT_GT(r->rate(), 0.0);
  EXPECT_FALSE(r->loop_region() || r->root_hz());
}

TEST(Fuzz, WavReaderAndItsBase64Form) {
  // The byte tokens carry explicit lengths because a plain literal would end at its first zero
  // byte. They put the largest size, the 16 of a plain format chunk, and the tags 1 and 65534
  // where the mutator chooses.
  Mutator m(fuzz_seed(39), {"RIFF", "WAVE", "fmt ", "data", "LIST",
                            std::string("\xff\xff\xff\xff", 4), std::string("\x10\x00\x00\x00", 4),
                            std::string("\x01\x00", 2), std::string("\xfe\xff", 2)});
  const std::vector<Bytes> seeds = wav_seeds();
  int loaded = 0;
  for (int round = 0; round < fuzz_rounds(30000); ++round) {
    const Bytes& seed = seeds[m.below(seeds.size())];
    // One input in twenty is up to 63 copies of a single byte, the empty input included. It has no
    // structure at all, unlike the mutated seeds.
    const Bytes input = m.one_in(20) ? Bytes(m.below(64), static_cast<std::uint8_t>(m.next()))
                                     : m.mutate_bytes(seed, 6);
    const auto r = load_wav(input);
    expect_loaded(r, input.size());
    if (r) ++loaded;
    if (!m.one_in(4)) continue;
    // The Base64 form: the encoding of the same bytes loads alike; mutated text fails as Base64 or
    // loads what it decodes to.
    const std::string text = json::base64_encode(input);
    // White space around the text must not matter, so half of the encodings get some on both
    // sides. The next check compares whether both forms loaded, not their samples.
    const auto b64 = load_wav_base64(m.one_in(2) ? " \n" + text + "\t" : text);
    EXPECT_EQ(b64.has_value(), r.has_value());
    const std::string mutated = m.mutate(text, 3);
    const auto bad = load_wav_base64(mutated);
    if (!bad) {
      EXPECT_FALSE(bad.error().message().empty());
    } else {
      // The decoding repeats the trimming so that it sees the same text as the loader. It must
      // succeed when the load did, and the decoded length, not the length of the text, is what
      // bounds the frames.
      const auto decoded = json::base64_decode(json::trim_white_space(mutated));
      ASSERT_TRUE(decoded);
      expect_loaded(bad, decoded->size());
    }
  }
  EXPECT_GT(loaded, 100);
}

// ---- Reference names and files ----

TEST(Fuzz, ReferenceNamesAndFiles) {
  const TempDir tmp;
  const ReferenceStore store(tmp.path() / "references");
  static const char* const SEEDS[] = {"../../x", "take 1.", "été²",  "a/b\\c:d", "..",  " . ",
                                      "日本_1",  "\t\n",    "x.wav", "\xff\xfe", "a\0b"};
  Mutator m(fuzz_seed(40),
            {"/", "..", ".", " ", "\\", "\0", "é", "😀", "\xe2\x80\x8b", "\xc0\xaf", "\u3000"});
  const std::vector<Bytes> wavs = wav_seeds();
  for (int round = 0; round < fuzz_rounds(3000); ++round) {
    // At most a handful of edits keeps the names close to the seeds, which already try parent
    // folders, separators, trailing dots, control characters and broken UTF-8.
    const std::string name = m.mutate(SEEDS[m.below(std::size(SEEDS))], 5);
    const std::string clean = ReferenceStore::sanitize(name);
    // A file name of its own inside the folder, whatever the name.
    ASSERT_FALSE(clean.empty());
    // With no slash and no dot at the end, the name can be neither a path nor one of the folder
    // entries "." and "..".
    EXPECT_EQ(clean.find('/'), std::string::npos) << name;
    EXPECT_EQ(clean.find('\0'), std::string::npos) << name;
    EXPECT_NE(clean.back(), '.') << name;
    EXPECT_TRUE(json::is_valid_utf8(clean)) << name;
    EXPECT_EQ(ReferenceStore::sanitize(clean).find('/'), std::string::npos) << name;
    // path_of takes the raw name and cleans it itself, so callers need not sanitize first. For
    // "../../x" the file still lies directly in the root.
    EXPECT_EQ(store.path_of(name).parent_path(), store.root()) << name;
    EXPECT_EQ(store.path_of(name).filename().string(), clean + ".wav");
    if (!m.one_in(20)) continue;
    // Now and then a save, a load and a listing, with files of any content beside.
    if (m.one_in(2)) {
      const std::vector<float> samples(m.below(50), 0.25f);
      // A save may fail for one reason in this test, a name too long for the file system once
      // ".wav" is added. Any other error fails the test.
      const auto saved = store.save(name, samples, 8000);
      if (saved) {
        const auto back = store.load(name);
        ASSERT_TRUE(back) << back.error().text();
        // The result has two layers, an error or a value outside and a possibly empty value
        // inside, so both are asserted before the samples are reached. The sample count can be 0,
        // and an empty reference must come back as an empty one.
        ASSERT_TRUE(*back);
        EXPECT_EQ((*back)->samples.size(), samples.size());
        EXPECT_EQ((*back)->name, clean);
      } else {
        EXPECT_TRUE(saved.error().is(std::errc::filename_too_long)) << saved.error().text();
      }
    } else {
      // Opening a file for writing does not create its folder, and no save may have run yet.
      fs::create_directories(store.root());
      const Bytes bytes = m.mutate_bytes(wavs[m.below(wavs.size())], 6);
      // The stream is a temporary, so it is closed and flushed at the end of this statement,
      // before the load reads the file. If the name is too long to open, nothing is written and
      // the load must report an error.
      std::ofstream(store.path_of(name), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      const auto back = store.load(name);
      if (back) {
        ASSERT_TRUE(*back);
        EXPECT_LE((*back)->samples.size(), bytes.size() / 2);
      } else {
        EXPECT_FALSE(back.error().text().empty());
      }
    }
    // Files stay between rounds unless a later one removes or replaces them, so the listing meets
    // a growing mix of good and damaged files. None of them may make it fail.
    const auto listed = store.list();
    ASSERT_TRUE(listed) << listed.error().text();
    for (const ReferenceEntry& e : *listed) EXPECT_TRUE(json::is_valid_utf8(e.name));
    if (m.one_in(4)) {
      const auto removed = store.remove(name);
      EXPECT_TRUE(removed || removed.error().is(std::errc::filename_too_long))
          << removed.error().text();
    }
  }
}

// ---- Sample import and measurements with hostile numbers ----

std::vector<float> random_signal(Mutator& m, std::size_t n, double rate) {
  std::vector<float> s(n);
  // A sine between 20 and 2019 Hz, with noise of strength 0, 0.1 or 0.2 on top.
  const double hz = static_cast<double>(20 + m.below(2000));
  const float noise = static_cast<float>(m.below(3)) * 0.1f;
  for (std::size_t i = 0; i < n; ++i) {
    // A rate that is not positive and finite is replaced by 8000, so the sine itself stays finite.
    // Even at 1e-300, with up to 9999 samples, the phase reaches about 1.27e308, just inside the
    // range of a double.
    const double t = static_cast<double>(i) / (rate > 0.0 && std::isfinite(rate) ? rate : 8000.0);
    s[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * hz * t)) +
           noise * (static_cast<float>(m.below(1000)) / 500.0f - 1.0f);
  }
  // Four of the eight draws leave the signal as it is. The others make it silent, put in up to
  // three NaN samples or one infinite sample, or let it die away to about 37 percent every 500
  // samples.
  switch (m.below(8)) {
    case 0:
      std::fill(s.begin(), s.end(), 0.0f);
      break;
    case 1:
      for (std::size_t k = m.below(4); k > 0 && !s.empty(); --k)
        s[m.below(s.size())] = std::nanf("");
      break;
    case 2:
      if (!s.empty()) s[m.below(s.size())] = m.one_in(2) ? INF : -INF;
      break;
    case 3:
      for (std::size_t i = 0; i < s.size(); ++i) s[i] *= std::exp(-static_cast<float>(i) / 500.0f);
      break;
    default:
      break;
  }
  return s;
}

TEST(Fuzz, SampleImportAndMeasurements) {
  Mutator m(fuzz_seed(41));
  static const double RATES[] = {8000.0, 4000.0,  1000.0, 640.0, 100.0, 1.0,
                                 0.0,    -8000.0, 1e-300, 1e12,  1e300};
  constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
  static const std::uint64_t LOOP_POINTS[] = {0, 1, 100, 4000, 7999, 8000, 1ull << 40, U64_MAX};
  static const double ROOTS[] = {220.0,  0.0,   -5.0,
                                 1e-300, 1e300, std::numeric_limits<double>::infinity()};
  for (int round = 0; round < fuzz_rounds(320); ++round) {
    double rate = std::isnan(static_cast<double>(random_rate(m))) || m.one_in(2)
                      ? RATES[m.below(std::size(RATES))]
                      : std::nan("");
    // A quarter of the signals are shorter than 300 samples, some of them empty. The others have
    // 2000 to 9999, enough for pitch and loops to be found.
    const std::size_t n = m.one_in(4) ? m.below(300) : 2000 + m.below(8000);
    const std::vector<float> signal = random_signal(m, n, rate);

    const auto root = detect_root_hz(signal, rate);
    if (root) {
      EXPECT_TRUE(std::isfinite(*root) && *root > 0.0) << *root;
    }
    const std::optional<double> given =
        m.one_in(2) ? std::optional(ROOTS[m.below(std::size(ROOTS))]) : std::nullopt;
    const auto loop = find_sustain_loop_with_root(signal, rate, given);
    if (loop) {
      // The end is exclusive, so it may equal the length but the region may not be empty.
      EXPECT_LT(loop->start, loop->end);
      EXPECT_LE(loop->end, n);
    }
    EmbedOptions options;
    // Each loop point is set on its own, so a start can come without an end, lie after it, or
    // point far past the signal. The import must still succeed and return a sound region or none.
    if (m.one_in(2)) options.loop_start = LOOP_POINTS[m.below(std::size(LOOP_POINTS))];
    if (m.one_in(2)) options.loop_end = LOOP_POINTS[m.below(std::size(LOOP_POINTS))];
    if (m.one_in(2))
      options.root_hz = m.one_in(4) ? std::nan("") : ROOTS[m.below(std::size(ROOTS))];
    options.analyze = !m.one_in(4);
    options.no_loop = m.one_in(4);
    const auto prepared =
        prepare_for_embed(dsp_ir::SampleBuffer::from_samples(signal, rate), options);
    ASSERT_TRUE(prepared);
    // Preparing a sample adds loop and root data but keeps its length.
    EXPECT_EQ(prepared->size(), n);
    if (const auto region = prepared->loop_region()) {
      // The no_loop option wins, even over loop points given in the same options.
      EXPECT_FALSE(options.no_loop);
      EXPECT_LT(region->start, region->end);
      EXPECT_LE(region->end, n);
    }
    if (const auto r = prepared->root_hz()) {
      // NaN fails this comparison as well, so a NaN root given in the options must not come
      // through.
      EXPECT_GT(*r, 0.0);
    }

    // The measurements of the same signal at a hostile rate and bin count.
    const auto bins = m.one_in(3) ? static_cast<std::size_t>(m.next()) : m.below(300);
    const float f_rate = random_rate(m);
    const AudioCaptureSummary summary = from_samples(signal, f_rate, "fuzz", bins, IncludePcm::No);
    EXPECT_EQ(summary.spectrum.bin_hz.size(), std::min(bins, MAX_FOLD_BINS));
    EXPECT_EQ(summary.num_samples, n);
    EXPECT_FALSE(json::to_text(summary).empty());
    const SpectrumBins spectrum = spectrum_log_bins(signal, bins, f_rate);
    EXPECT_EQ(spectrum.bin_hz.size(), std::min(bins, MAX_FOLD_BINS));
    // A NaN level fails this test, so NaN or infinite samples in the signal must not reach the
    // bins.
    for (float level : spectrum.bin_db_0_1) EXPECT_TRUE(level >= 0.0f && level <= 1.0f);
    const Comparison c = compare_samples(signal, f_rate, random_signal(m, m.below(3000), 8000.0),
                                         random_rate(m), bins);
    // Written as a negation, this accepts NaN, unlike the test of the levels above. The same holds
    // for the attack time below.
    EXPECT_FALSE(c.report.spectral_similarity < 0.0f || c.report.spectral_similarity > 1.0f);
    EXPECT_FALSE(json::to_text(c.report).empty());
    const float attack = attack_ms(signal, f_rate);
    EXPECT_FALSE(attack < 0.0f);
  }
}

}  // namespace
}  // namespace tovix::audio_probe
