// The MIDI file reader against hostile input: files written here and files of other programs,
// mutated byte by byte, and plain random bytes behind a header. Nothing may abort or hang; a file
// that reads gives a well-formed song, and that song written back reads as the same song.
//
// TOVIX_FUZZ_ROUNDS scales the rounds (raise it to fuzz for longer by hand); TOVIX_FUZZ_SEED moves
// the seed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../tovix-listen/testing/mutate.hpp"
#include "tovix/midi/smf.hpp"

namespace tovix::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using listen::testing::fuzz_rounds;
using listen::testing::fuzz_seed;
using listen::testing::Mutator;

Bytes fixture(const char* name) {
  std::ifstream in(std::filesystem::path(TOVIX_TEST_DATA_DIR) / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A song of a few tracks with notes of every kind: overlapping, repeated, of length 0, back to
// back on one key, on several channels.
Song random_song(Mutator& m) {
  Song song;
  song.bpm = 20.0 + static_cast<double>(m.below(400));
  song.ppq = static_cast<std::uint16_t>(1 + m.below(960));
  song.numerator = static_cast<std::uint8_t>(1 + m.below(12));
  song.denominator = static_cast<std::uint8_t>(1u << m.below(6));
  const std::size_t tracks = m.below(4);
  for (std::size_t t = 0; t < tracks; ++t) {
    Track track{"track " + std::to_string(t), {}, static_cast<std::uint8_t>(m.below(16))};
    std::uint64_t at = 0;
    for (std::size_t n = m.below(20); n > 0; --n) {
      at += m.below(3) * m.below(500);
      track.notes.push_back(Note{at, m.one_in(8) ? 0 : 1 + m.below(1000), static_cast<std::uint8_t>(40 + m.below(8)),
                                 static_cast<std::uint8_t>(1 + m.below(127))});
    }
    song.tracks.push_back(std::move(track));
  }
  return song;
}

// Events the writers never produce, so that the mutations meet every branch of the reader:
// running status, note-offs as note-ons of velocity 0, other channel messages, system exclusive
// and escape events, unknown meta events, a chunk of another kind, a second time signature.
Bytes odd_file() {
  const Bytes track = {
      0x00, 0xFF, 0x03, 0x03, 'a',  'b',  0xC3,             // name with an invalid UTF-8 byte
      0x00, 0x92, 60,   100,  0x10, 62,   90,               // note-ons with running status
      0x00, 0xC2, 5,                                        // program change
      0x00, 0xE2, 0x00, 0x40,                               // pitch bend
      0x05, 0xF0, 0x03, 0x7E, 0x01, 0xF7,                   // system exclusive
      0x00, 0xF7, 0x02, 0x01, 0x02,                         // escape
      0x00, 0xFF, 0x7F, 0x02, 0x00, 0x01,                   // sequencer-specific meta
      0x00, 0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08,       // 3/8
      0x81, 0x00, 0x92, 60,   0,                            // note-on of velocity 0 ends 60
      0x00, 0x82, 62,   64,                                 // note-off ends 62
      0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,             // 60 bpm
      0x00, 0xFF, 0x2F, 0x00};
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
  const Bytes other = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
  out.insert(out.end(), other.begin(), other.end());
  for (int i = 0; i < 2; ++i) {
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(track.size())});
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

// What every song the reader gives holds.
void expect_well_formed(const Song& song) {
  EXPECT_TRUE(std::isfinite(song.bpm) && song.bpm > 0.0) << song.bpm;
  EXPECT_TRUE(song.denominator != 0 && (song.denominator & (song.denominator - 1)) == 0) << int{song.denominator};
  for (const Track& t : song.tracks) {
    ASSERT_FALSE(t.notes.empty());
    EXPECT_LT(t.channel, 16);
    for (std::size_t i = 0; i < t.notes.size(); ++i) {
      EXPECT_LT(t.notes[i].pitch, 128);
      EXPECT_TRUE(t.notes[i].velocity >= 1 && t.notes[i].velocity <= 127);
      if (i > 0) {
        EXPECT_LE(t.notes[i - 1].start, t.notes[i].start);
      }
    }
  }
}

// A song read from a file, written back in both formats and read again: format 1 gives the same
// song (the tempo within its microsecond rounding), format 0 the same notes in one track.
void expect_round_trip(const Song& song) {
  if (auto bytes = to_smf(song)) {
    auto again = from_smf(*bytes);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(tempo_micros(again->bpm), tempo_micros(song.bpm));
    Song expected = song;
    expected.bpm = again->bpm;
    if ((song.ppq & 0x8000) != 0) expected.ppq = again->ppq;
    EXPECT_EQ(*again, expected);
  }
  if (auto bytes = to_smf_single(song)) {
    auto again = from_smf(*bytes);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again->note_count(), song.note_count());
    EXPECT_LE(again->tracks.size(), 1u);
  }
}

// How many inputs read as a song: a loop that never gets past the reader's checks proves little.
int g_read = 0;

void check(std::span<const std::uint8_t> bytes) {
  const auto song = from_smf(bytes);
  if (song) ++g_read;
  if (!song) {
    const std::string text = song.error().text();
    EXPECT_TRUE(text.starts_with("invalid midi: ") || text.starts_with("malformed midi: ")) << text;
    return;
  }
  expect_well_formed(*song);
  if (::testing::Test::HasFailure()) return;
  expect_round_trip(*song);
}

TEST(SmfFuzz, MutatedFilesReadSafelyAndRoundTrip) {
  Mutator m(fuzz_seed(45), {"MThd", "MTrk", std::string("\xFF\x2F\x00", 3), std::string("\xFF\x51\x03", 3),
                            std::string("\xFF\x58\x04", 3), std::string("\xF0\x7F", 2), std::string("\x90\x3C\x40", 3),
                            std::string("\x80\x3C\x00", 3), std::string("\xFF\xFF\xFF\x7F", 4),
                            std::string("\x00\x00\xFF\xFF", 4), std::string("\x80\x00", 2)});
  std::vector<Bytes> seeds = {fixture("mido_two_tracks.mid"), fixture("mido_single_track.mid"),
                              fixture("mido_timecode.mid"), odd_file()};
  for (int i = 0; i < 8; ++i) {
    const Song song = random_song(m);
    seeds.push_back(*to_smf(song));
    seeds.push_back(*to_smf_single(song));
  }
  for (const Bytes& seed : seeds) {
    SCOPED_TRACE("seed");
    check(seed);
  }
  const int rounds = fuzz_rounds(1500);
  g_read = 0;
  for (int i = 0; i < rounds && !HasFailure(); ++i) {
    const Bytes input = m.mutate_bytes(seeds[m.below(seeds.size())], 1 + static_cast<int>(m.below(6)));
    SCOPED_TRACE("round " + std::to_string(i));
    check(input);
  }
  EXPECT_GT(g_read, rounds / 8);
}

// A random track body made of events: mostly well formed (notes, running status, other channel
// messages, meta and system exclusive events with their lengths), now and then a random byte.
Bytes random_events(Mutator& m) {
  Bytes body;
  std::uint8_t running = 0;  // the status a run of data bytes continues
  const auto data = [&m] { return static_cast<std::uint8_t>(m.below(128)); };
  const auto key = [&m] { return static_cast<std::uint8_t>(60 + m.below(3)); };
  const auto channel_message = [&](std::uint8_t status, bool with_status) {
    if (with_status) body.push_back(status);
    running = status;
    switch (status & 0xF0) {
      case 0x90: body.insert(body.end(), {key(), static_cast<std::uint8_t>(m.one_in(4) ? 0 : data())}); break;
      case 0x80: body.insert(body.end(), {key(), data()}); break;
      case 0xC0: case 0xD0: body.push_back(data()); break;
      default: body.insert(body.end(), {data(), data()}); break;
    }
  };
  for (std::size_t n = m.below(60); n > 0; --n) {
    const std::uint64_t delta = m.one_in(20) ? m.next() % 0x0FFFFFFF : m.below(3) * m.below(200);
    std::uint8_t groups[4];
    int g = 0;
    std::uint64_t v = delta;
    do {
      groups[g++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0 && g < 4);
    while (g > 1) body.push_back(static_cast<std::uint8_t>(groups[--g] | 0x80));
    body.push_back(groups[0]);
    switch (m.below(40) / 4) {
      case 0: case 1: case 2:  // note on (velocity 0 now and then) on a few keys and channels
        channel_message(static_cast<std::uint8_t>(0x90 | m.below(3)), true);
        break;
      case 3: case 4:  // note off
        channel_message(static_cast<std::uint8_t>(0x80 | m.below(3)), true);
        break;
      case 5:  // running status: data bytes only
        channel_message(running != 0 ? running : std::uint8_t{0x90}, running == 0);
        break;
      case 6: {  // another channel message
        static constexpr std::uint8_t KINDS[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
        channel_message(static_cast<std::uint8_t>(KINDS[m.below(sizeof KINDS)] | m.below(16)), true);
        break;
      }
      case 7: {  // a meta event: name, tempo, time signature, end of track or unknown
        static constexpr std::uint8_t TYPES[] = {0x03, 0x51, 0x58, 0x2F, 0x01, 0x7F};
        const std::uint8_t type = TYPES[m.below(sizeof TYPES)];
        const std::size_t len = type == 0x2F && !m.one_in(4) ? 0 : m.below(6);
        body.insert(body.end(), {0xFF, type, static_cast<std::uint8_t>(len)});
        for (std::size_t k = 0; k < len; ++k) body.push_back(static_cast<std::uint8_t>(m.below(256)));
        break;
      }
      case 8: {  // system exclusive or escape
        const std::size_t len = m.below(5);
        body.insert(body.end(), {static_cast<std::uint8_t>(m.one_in(2) ? 0xF0 : 0xF7), static_cast<std::uint8_t>(len)});
        for (std::size_t k = 0; k < len; ++k) body.push_back(data());
        break;
      }
      default:  // an empty text event, now and then a byte out of place instead
        if (m.one_in(20)) {
          body.push_back(static_cast<std::uint8_t>(m.below(256)));
        } else {
          body.insert(body.end(), {0xFF, 0x01, 0x00});
        }
        break;
    }
  }
  return body;
}

TEST(SmfFuzz, RandomEventsBehindAHeader) {
  Mutator m(fuzz_seed(4545));
  const int rounds = fuzz_rounds(1000);
  g_read = 0;
  for (int i = 0; i < rounds && !HasFailure(); ++i) {
    // A header announcing a few tracks, any division, then track chunks (a chunk of another kind
    // now and then) whose length lies now and then.
    const std::size_t chunks = 1 + m.below(3);
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(m.below(3)), 0,
                  static_cast<std::uint8_t>(m.one_in(10) ? m.below(5) : chunks), static_cast<std::uint8_t>(m.below(256)),
                  static_cast<std::uint8_t>(m.below(256))};
    for (std::size_t c = chunks; c > 0; --c) {
      const Bytes body = random_events(m);
      const std::uint32_t said =
          m.one_in(20) ? static_cast<std::uint32_t>(m.next()) : static_cast<std::uint32_t>(body.size());
      file.insert(file.end(), {'M', m.one_in(20) ? std::uint8_t{'X'} : std::uint8_t{'T'}, 'r', 'k',
                               static_cast<std::uint8_t>(said >> 24), static_cast<std::uint8_t>(said >> 16),
                               static_cast<std::uint8_t>(said >> 8), static_cast<std::uint8_t>(said)});
      file.insert(file.end(), body.begin(), body.end());
    }
    SCOPED_TRACE("round " + std::to_string(i));
    check(file);
  }
  EXPECT_GT(g_read, rounds / 2);
}

}  // namespace
}  // namespace tovix::midi
