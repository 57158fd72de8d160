/*
 * Checks the MIDI file writer and reader at the level of bytes. Songs go through to_smf or
 * to_smf_single and are compared with files put together by hand; hand-made and stored files go
 * through from_smf and are compared with the expected song or error text. Small builders make
 * events that already carry their delta time, and concat joins them in file order. The last test
 * has a Python script list and resave the written files, so a mistake shared by writer and reader
 * can still show.
 */
#include "tovix/midi/smf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "midi_test_support.hpp"

namespace tovix::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The division is stored high byte first, so a ppq of 480 becomes 0x01 0xE0. The track count fills
// just the low byte of its field, which limits these files to 255 tracks.
Bytes header(std::uint8_t format, std::uint8_t tracks, std::uint16_t ppq) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, 0, tracks, static_cast<std::uint8_t>(ppq >> 8),
          static_cast<std::uint8_t>(ppq)};
}

// The three high length bytes are fixed at 0, so a body must stay within 255 bytes; a longer one
// would announce a length that is too small.
Bytes chunk(const Bytes& body) {
  Bytes out{'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The leading 0x00 is the delta time. The tempo is three bytes of microseconds per quarter note,
// high byte first: 0x07A120 is 500000, which is 120 bpm.
const Bytes TEMPO_120 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
// The meter stores its denominator as a power of two: 0x04 0x02 reads as 4 over 2 to the 2, which
// is 4/4.
const Bytes SIG_4_4 = {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
const Bytes END = {0x00, 0xFF, 0x2F, 0x00};

// The length is a variable-length quantity written as one byte, so the text must stay below 128
// bytes; from there on the top bit would announce a further length byte.
Bytes name(const std::string& text) {
  Bytes out{0x00, 0xFF, 0x03, static_cast<std::uint8_t>(text.size())};
  for (char ch : text) out.push_back(static_cast<std::uint8_t>(ch));
  return out;
}

// A refused song fails the test here but still yields empty bytes, so the caller's comparison runs
// on without reading a value that is not there.
Bytes must(std::expected<Bytes, WriteError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : write_error_text(r.error()));
  return r ? *r : Bytes{};
}

// Format 1 puts tempo and meter in a chunk of their own ahead of the tracks, so two tracks give a
// header count of 3 and an empty song still gives 1. Tracks without notes are written too, and an
// empty name still gets its name event. Format 0 keeps everything in one chunk, with the name
// after the meter.
TEST(SmfWrite, SongsWithoutNotes) {
  Song song;
  song.tracks.push_back(Track{"Keys", {}, 3});
  song.tracks.push_back(Track{"", {}, 0});
  EXPECT_EQ(must(to_smf(song)), concat({header(1, 3, 480), chunk(concat({TEMPO_120, SIG_4_4, END})),
                                        chunk(concat({name("Keys"), END})), chunk(concat({name(""), END}))}));
  EXPECT_EQ(must(to_smf(Song{})), concat({header(1, 1, 480), chunk(concat({TEMPO_120, SIG_4_4, END}))}));
  EXPECT_EQ(must(to_smf_single(Song{})),
            concat({header(0, 1, 480), chunk(concat({TEMPO_120, SIG_4_4, name(""), END}))}));
}

// Lengths become gaps between events: 0x60 is 96 ticks, and the 200 ticks of the second note need
// two bytes, 0x81 0x48, since 1 * 128 + 72 = 200.
TEST(SmfWrite, RunningStatusIsBrokenByMetaEvents) {
  Song song;
  song.ppq = 96;
  song.tracks.push_back(Track{"A", {{0, 96, 60, 100}, {96, 200, 62, 90}}, 1});
  // Note-on 91 after the name meta carries its status; the note-off at 96 (81) is followed by a
  // note-on (91 again, written since the status changed), then a note-off whose status repeats.
  const Bytes body = concat({name("A"), {0x00, 0x91, 60, 100}, {0x60, 0x81, 60, 0}, {0x00, 0x91, 62, 90},
                             {0x81, 0x48, 0x81, 62, 0}, END});
  EXPECT_EQ(must(to_smf(song)), concat({header(1, 2, 96), chunk(concat({TEMPO_120, SIG_4_4, END})), chunk(body)}));

  // Two notes that start and end together show the status byte being left out: the second note-on
  // follows the first with only its delta, key and velocity, and the same holds for the two
  // note-offs.
  song.tracks[0].notes = {{0, 10, 60, 100}, {0, 10, 64, 100}};
  const Bytes chord = concat({name("A"), {0x00, 0x91, 60, 100}, {0x00, 64, 100}, {0x0A, 0x81, 60, 0}, {0x00, 64, 0}, END});
  EXPECT_EQ(must(to_smf(song)), concat({header(1, 2, 96), chunk(concat({TEMPO_120, SIG_4_4, END})), chunk(chord)}));
}

// Channels 4 and 9 both become 0, and the single name is that of the first track. Events are
// merged by tick and the gaps counted anew: on at 0, off at 5, both ons at 10, both offs at 15.
// The tempo 0x0A2C2B is 666667 microseconds, the rounded value for 90 bpm, and 6/8 is stored as 6
// and exponent 3.
TEST(SmfWrite, FormatZeroMergesTracksOnChannelZero) {
  Song song;
  song.bpm = 90;
  song.numerator = 6;
  song.denominator = 8;
  song.tracks.push_back(Track{"First", {{10, 5, 60, 100}}, 4});
  song.tracks.push_back(Track{"Second", {{0, 5, 50, 100}, {10, 5, 70, 100}}, 9});
  const Bytes tempo90 = {0x00, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B};
  const Bytes sig68 = {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08};
  const Bytes body = concat({tempo90, sig68, name("First"), {0x00, 0x90, 50, 100}, {0x05, 0x80, 50, 0},
                             {0x05, 0x90, 60, 100}, {0x00, 70, 100}, {0x05, 0x80, 60, 0}, {0x00, 70, 0}, END});
  EXPECT_EQ(must(to_smf_single(song)), concat({header(0, 1, 480), chunk(body)}));
}

// The value is 60000000 / bpm rounded to the nearest microsecond and held between 1 and the
// largest the field takes. 90 bpm gives 666666.67, hence 666667, while 1e12 bpm would round to 0
// and is raised to 1.
TEST(SmfWrite, TempoAndMeterValues) {
  EXPECT_EQ(tempo_micros(120.0), 500000u);
  EXPECT_EQ(tempo_micros(90.0), 666667u);
  EXPECT_EQ(tempo_micros(3.6), 16666667u > MAX_TEMPO_MICROS ? MAX_TEMPO_MICROS : 16666667u);
  // Slower than the 24-bit field holds: the slowest tempo the field can carry.
  EXPECT_EQ(tempo_micros(0.5), MAX_TEMPO_MICROS);
  // 60000000 / 3.5 is about 17142857, past the 24-bit limit of 16777215, while 3.6 bpm above still
  // fits with 16666667.
  EXPECT_EQ(tempo_micros(3.5), MAX_TEMPO_MICROS);
  EXPECT_EQ(tempo_micros(1e12), 1u);
  struct Case {
    std::uint8_t den, dd;
  };
  // A denominator that is no power of two goes up to the next one: 6 is written as 8 (exponent 3),
  // 12 as 16 and 255 as 256. A denominator of 0 is treated like 1.
  for (const Case& c : {Case{8, 3}, Case{4, 2}, Case{1, 0}, Case{0, 0}, Case{6, 3}, Case{3, 2}, Case{12, 4},
                        Case{32, 5}, Case{255, 8}})
    EXPECT_EQ(denominator_exponent(c.den), c.dd) << int(c.den);
}

// Values out of range are brought into range before writing: velocity 0 becomes 1, since a note-on
// of velocity 0 would read as a note-off, 200 becomes 127, pitch 200 becomes 72 (its low 7 bits)
// and channel 17 becomes 1.
TEST(SmfWrite, TrackEventsOrderAndValues) {
  const Track t{"x", {{0, 10, 60, 0}, {10, 10, 60, 200}, {5, 1, 200, 64}}, 17};
  const auto ev = track_events(t);
  using K = TrackEvent::Kind;
  // The notes are given out of start order, yet events come out by tick, each with its absolute
  // tick followed by the gap from the event before. At tick 10 the note-off of key 60 precedes the
  // new note-on of the same key, otherwise the reader would see two overlapping notes. End of
  // track falls on the last event, with a gap of 0.
  const std::vector<TrackEvent> expected = {
      {K::TrackName, 0, 0, 0, 0, 0, "x"},  {K::NoteOn, 0, 0, 1, 60, 1, {}},   {K::NoteOn, 5, 5, 1, 72, 64, {}},
      {K::NoteOff, 6, 1, 1, 72, 0, {}},    {K::NoteOff, 10, 4, 1, 60, 0, {}}, {K::NoteOn, 10, 0, 1, 60, 127, {}},
      {K::NoteOff, 20, 10, 1, 60, 0, {}},  {K::EndOfTrack, 20, 0, 0, 0, 0, {}},
  };
  EXPECT_EQ(ev, expected);
}

// At tick 10 three notes of one key meet: the first ends, the second starts and ends at once, and
// the third starts. The order of their events decides whether a reader can pair them again.
TEST(SmfWrite, NotesOfLengthZeroEndAfterTheyStart) {
  Track t{"", {{0, 10, 60, 100}, {10, 0, 60, 90}, {10, 5, 60, 80}}, 0};
  using K = TrackEvent::Kind;
  // Velocities stand in for the notes here: 100, 90 and 80 tell the note-ons apart, and each
  // note-off carries 0.
  std::vector<std::pair<K, std::uint8_t>> order;
  for (const TrackEvent& e : track_events(t))
    if (e.kind == K::NoteOn || e.kind == K::NoteOff) order.emplace_back(e.kind, e.velocity);
  // The note that began earlier is closed first, then both note-ons follow, then the note-off of
  // the empty note. The reader closes the earliest open note of a key first, so that note-off goes
  // to velocity 90 with length 0, and the one at tick 15 leaves velocity 80 with length 5.
  EXPECT_EQ(order, (std::vector<std::pair<K, std::uint8_t>>{
                       {K::NoteOn, 100}, {K::NoteOff, 0}, {K::NoteOn, 90}, {K::NoteOn, 80}, {K::NoteOff, 0}, {K::NoteOff, 0}}));
  Song song;
  song.tracks.push_back(t);
  auto back = from_smf(must(to_smf(song)));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->tracks[0].notes, t.notes);  // read back whole, none left hanging
}

// The limit is on the gap between two events, not on the time since the start. The first song ends
// one tick past MAX_DELTA_TICKS and is still written, as its note-off is only 1 tick after its
// note-on.
TEST(SmfWrite, RefusesWhatTheFormatCannotHold) {
  Song far;
  far.tracks.push_back(Track{"", {{MAX_DELTA_TICKS, 1, 60, 100}}, 0});
  EXPECT_TRUE(to_smf(far).has_value());  // the note-on gap fits exactly
  far.tracks[0].notes[0].start = MAX_DELTA_TICKS + 1;
  EXPECT_EQ(to_smf(far).error(), WriteError::DeltaTooLarge);
  EXPECT_EQ(to_smf_single(far).error(), WriteError::DeltaTooLarge);
  // Here the note starts at 0 and its length alone makes the gap before the note-off one tick too
  // large.
  far.tracks[0].notes[0] = {0, MAX_DELTA_TICKS + 1, 60, 100};
  EXPECT_EQ(to_smf(far).error(), WriteError::DeltaTooLarge);

  // The tempo chunk counts as well, so MAX_TRACK_CHUNKS tracks are one chunk too many and one
  // track fewer fits exactly. Format 0 merges them into a single chunk and is not bound by this.
  Song many;
  many.tracks.resize(MAX_TRACK_CHUNKS);
  EXPECT_EQ(to_smf(many).error(), WriteError::TooManyTracks);
  EXPECT_TRUE(to_smf_single(many).has_value());
  many.tracks.resize(MAX_TRACK_CHUNKS - 1);
  EXPECT_TRUE(to_smf(many).has_value());
}

TEST(SmfRead, RoundTripOfFormatOne) {
  Song song;
  song.bpm = 90;
  song.numerator = 3;
  // The name holds a character outside ASCII, the velocities touch both ends of 1 to 127, and the
  // two notes on key 60 meet at tick 480 while key 64 sounds across the first one.
  song.tracks.push_back(Track{"Lead ♪", {{0, 480, 60, 100}, {10, 240, 64, 1}, {480, 480, 60, 127}}, 5});
  song.tracks.push_back(Track{"empty", {}, 2});
  song.tracks.push_back(Track{"Bass", {{960, 1920, 36, 80}}, 1});
  auto back = from_smf(must(to_smf(song)));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // 90 bpm is stored as 666667 microseconds and reads back as about 89.999955, so the tempo can
  // only be compared within a tolerance.
  EXPECT_NEAR(back->bpm, 90.0, 1e-4);
  EXPECT_EQ(back->numerator, 3);
  EXPECT_EQ(back->denominator, 4);
  EXPECT_EQ(back->ppq, 480);
  ASSERT_EQ(back->tracks.size(), 2u);  // the track without notes is not read back
  EXPECT_EQ(back->tracks[0], song.tracks[0]);
  EXPECT_EQ(back->tracks[1], song.tracks[2]);
}

TEST(SmfRead, NoteMatching) {
  // Format 0, ppq 100: a note-on never closed, an off without an on, two overlapping ons of one
  // key closed by two offs (the first off closes the earlier note), a zero velocity note-on as off.
  const Bytes body = concat({name("n"), {0x00, 0x92, 40, 50}, {0x00, 0x82, 41, 0}, {0x0A, 0x92, 60, 10},
                             {0x0A, 60, 20}, {0x0A, 0x82, 60, 0}, {0x0A, 60, 0}, {0x00, 0x92, 62, 30},
                             {0x05, 62, 0}, END});
  auto song = from_smf(concat({header(0, 1, 100), chunk(body)}));
  ASSERT_TRUE(song.has_value()) << song.error().text();
  ASSERT_EQ(song->tracks.size(), 1u);
  // Adding up the deltas, key 60 starts at 10 and 20 and is released at 30 and 40, so pairing in
  // order of start gives both notes length 20. Key 62 runs from 40 to 45. The unclosed key 40 and
  // the stray release of 41 leave nothing behind.
  const std::vector<Note> expected = {{10, 20, 60, 10}, {20, 20, 60, 20}, {40, 5, 62, 30}};
  EXPECT_EQ(song->tracks[0].notes, expected);
  EXPECT_EQ(song->tracks[0].channel, 2);
  EXPECT_EQ(song->ppq, 100);
  // The file holds no tempo event, so the default of 120 bpm stands.
  EXPECT_EQ(song->bpm, 120.0);
}

TEST(SmfRead, Errors) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const Bytes body = concat({name("n"), {0x00, 0x90, 60, 50}, END});
  // The body has 13 bytes: 5 for the name, 4 for the note-on and 4 for the end of track. Cutting 3
  // off the file leaves the announced length at 13 with only 10 bytes behind it.
  Bytes truncated = concat({header(0, 1, 96), chunk(body)});
  truncated.resize(truncated.size() - 3);
  // Input without an MThd header or with an unknown format is "invalid"; faults found past that
  // point are "malformed". The texts are compared in full, so they carry the numbers of the case,
  // such as 0x3C for the data byte 60.
  const Case cases[] = {
      {Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "invalid midi: no MThd header"},
      {Bytes{}, "invalid midi: no MThd header"},
      {concat({header(3, 1, 96), chunk(END)}), "invalid midi: unknown file format 3"},
      {truncated, "malformed midi: chunk of 13 bytes is cut short"},
      {concat({header(0, 2, 96), chunk(END)}), "malformed midi: file announces 2 tracks but holds 1"},
      {concat({header(0, 1, 96), chunk({0x00, 60, 50})}), "malformed midi: data byte 0x3C without a status byte"},
      {concat({header(0, 1, 96), chunk({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 50})}),
       "malformed midi: variable-length quantity longer than four bytes"},
      {concat({header(0, 1, 96), chunk({0x00, 0xFF, 0x03, 0x10, 'a'})}), "malformed midi: meta event longer than its track"},
      {concat({header(0, 1, 96), chunk({0x00, 0x90, 60})}), "malformed midi: unexpected end of track data"},
      {concat({header(0, 1, 96), chunk({0x00, 0xF2, 1, 2})}), "malformed midi: unexpected status byte 0xF2"},
  };
  for (const Case& c : cases) {
    auto r = from_smf(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(SmfRead, SkipsOtherChunksAndEvents) {
  // The kind is unknown and the length is 2, so the reader must step over exactly two bytes to
  // land on MTrk. The header announces 1 track, which shows that this chunk is not counted as one.
  const Bytes alien = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
  const Bytes body = concat({{0x00, 0xF0, 0x02, 0x01, 0xF7}, {0x00, 0xB3, 7, 100}, {0x00, 0xE3, 0, 64},
                             {0x00, 0xC3, 5}, {0x00, 0x93, 60, 90}, {0x10, 0x83, 60, 0}, END,
                             {0x00, 0x90, 61, 90}});  // events after End of Track are not read
  auto song = from_smf(concat({header(1, 1, 96), alien, chunk(body)}));
  ASSERT_TRUE(song.has_value()) << song.error().text();
  ASSERT_EQ(song->tracks.size(), 1u);
  EXPECT_EQ(song->tracks[0].notes, (std::vector<Note>{{0, 16, 60, 90}}));
  EXPECT_EQ(song->tracks[0].channel, 3);
  EXPECT_EQ(song->tracks[0].name, "");
}

TEST(SmfRead, InvalidUtf8NamesAreReplaced) {
  // Each invalid sequence gives one replacement: a stray byte, and a sequence cut short (the
  // first two bytes of the euro sign) as a whole.
  const Bytes body = concat({{0x00, 0xFF, 0x03, 0x06, 'a', 0xFF, 'b', 0xE2, 0x82, 'c'}, {0x00, 0x90, 60, 1},
                             {0x01, 0x80, 60, 0}, END});
  auto song = from_smf(concat({header(0, 1, 96), chunk(body)}));
  ASSERT_TRUE(song.has_value());
  // The literals are split because b and c are hex digits: written in one piece, they would be
  // taken into the escape \xBD before them.
  EXPECT_EQ(song->tracks[0].name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

// ---- Files written by a second implementation ---------------------------------------------------

Bytes fixture(const char* file) {
  std::ifstream in(std::filesystem::path(TOVIX_TEST_DATA_DIR) / file, std::ios::binary);
  // A file that cannot be opened gives empty bytes, which from_smf then reports as having no MThd
  // header.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(SmfFixtures, FormatOneWithTwoTracks) {
  auto song = from_smf(fixture("mido_two_tracks.mid"));
  ASSERT_TRUE(song.has_value()) << song.error().text();
  EXPECT_EQ(song->ppq, 96);
  // The tempo is stored in whole microseconds, so the expected value is worked out from 666667 and
  // not from a round bpm figure.
  EXPECT_DOUBLE_EQ(song->bpm, 60'000'000.0 / 666'667.0);
  EXPECT_EQ(song->numerator, 3);
  EXPECT_EQ(song->denominator, 4);
  ASSERT_EQ(song->tracks.size(), 2u);
  // The first two notes overlap on key 60, with releases at 96 and 144. Closing the earlier note
  // first gives both length 96; closing the later one first would give 144 and 48.
  EXPECT_EQ(song->tracks[0], (Track{"Lead", {{0, 96, 60, 90}, {48, 96, 60, 70}, {144, 96, 64, 100}}, 2}));
  EXPECT_EQ(song->tracks[1], (Track{"Drums", {{24, 24, 36, 127}}, 9}));
}

TEST(SmfFixtures, FormatZeroWithOtherEvents) {
  auto song = from_smf(fixture("mido_single_track.mid"));
  ASSERT_TRUE(song.has_value()) << song.error().text();
  EXPECT_EQ(song->bpm, 150.0);  // the later tempo wins
  EXPECT_EQ(song->numerator, 6);
  EXPECT_EQ(song->denominator, 8);
  ASSERT_EQ(song->tracks.size(), 1u);
  EXPECT_EQ(song->tracks[0], (Track{"Solo", {{0, 480, 72, 80}}, 0}));  // the open note is dropped
}

// A division with its top bit set counts timecode frames rather than ticks per quarter note, so it
// offers no ppq, and the reader puts 480 in its place.
TEST(SmfFixtures, TimecodeDivisionReadsAs480) {
  auto song = from_smf(fixture("mido_timecode.mid"));
  ASSERT_TRUE(song.has_value()) << song.error().text();
  EXPECT_EQ(song->ppq, 480);
  ASSERT_EQ(song->tracks.size(), 1u);
  EXPECT_EQ(song->tracks[0].notes, (std::vector<Note>{{10, 30, 48, 64}}));
}

// ---- Files read back by a second implementation ---------------------------------------------------

// mido loads the file, lists what it read, and saves it again; its writer uses the same running
// status rule, so the saved bytes must equal ours.
constexpr const char* MIDO_ROUND_TRIP = R"(
import sys
try:
    import mido
except ImportError:
    sys.exit(77)
f = mido.MidiFile(sys.argv[1])
print('type', f.type, 'ppq', f.ticks_per_beat)
for i, t in enumerate(f.tracks):
    print('track', i)
    for m in t:
        print(' ', m if m.is_meta else str(m))
f.save(sys.argv[2])
)";

TEST(SmfMido, FilesWrittenHereReadBack) {
  const testing::TempDir dir;
  const auto script = dir.path() / "round_trip.py";
  // The stream is a temporary that closes at the end of the statement, so the script is complete
  // on disk before Python starts. The song files below are written the same way.
  std::ofstream(script) << MIDO_ROUND_TRIP;

  Song song;
  song.bpm = 90;
  song.numerator = 6;
  song.denominator = 8;
  song.tracks.push_back(Track{"Lead", {{0, 480, 60, 100}, {480, 480, 60, 90}, {480, 240, 64, 1}}, 3});
  song.tracks.push_back(Track{"Bass", {{0, 960, 36, 127}}, 9});

  struct Case {
    const char* file;
    Bytes bytes;
    std::string listing;
  };
  // The times in the listings are gaps, not absolute ticks. In the merged file, key 64 ends at 480
  // + 240 = 720, key 36 ends 240 later at 960, and key 60 ends at that same tick with a gap of 0.
  const Case cases[] = {
      {"one.mid", must(to_smf(song)),
       "type 1 ppq 480\n"
       "track 0\n"
       "  MetaMessage('set_tempo', tempo=666667, time=0)\n"
       "  MetaMessage('time_signature', numerator=6, denominator=8, clocks_per_click=24, notated_32nd_notes_per_beat=8, time=0)\n"
       "  MetaMessage('end_of_track', time=0)\n"
       "track 1\n"
       "  MetaMessage('track_name', name='Lead', time=0)\n"
       "  note_on channel=3 note=60 velocity=100 time=0\n"
       "  note_off channel=3 note=60 velocity=0 time=480\n"
       "  note_on channel=3 note=60 velocity=90 time=0\n"
       "  note_on channel=3 note=64 velocity=1 time=0\n"
       "  note_off channel=3 note=64 velocity=0 time=240\n"
       "  note_off channel=3 note=60 velocity=0 time=240\n"
       "  MetaMessage('end_of_track', time=0)\n"
       "track 2\n"
       "  MetaMessage('track_name', name='Bass', time=0)\n"
       "  note_on channel=9 note=36 velocity=127 time=0\n"
       "  note_off channel=9 note=36 velocity=0 time=960\n"
       "  MetaMessage('end_of_track', time=0)\n"},
      {"zero.mid", must(to_smf_single(song)),
       "type 0 ppq 480\n"
       "track 0\n"
       "  MetaMessage('set_tempo', tempo=666667, time=0)\n"
       "  MetaMessage('time_signature', numerator=6, denominator=8, clocks_per_click=24, notated_32nd_notes_per_beat=8, time=0)\n"
       "  MetaMessage('track_name', name='Lead', time=0)\n"
       "  note_on channel=0 note=60 velocity=100 time=0\n"
       "  note_on channel=0 note=36 velocity=127 time=0\n"
       "  note_off channel=0 note=60 velocity=0 time=480\n"
       "  note_on channel=0 note=60 velocity=90 time=0\n"
       "  note_on channel=0 note=64 velocity=1 time=0\n"
       "  note_off channel=0 note=64 velocity=0 time=240\n"
       "  note_off channel=0 note=36 velocity=0 time=240\n"
       "  note_off channel=0 note=60 velocity=0 time=0\n"
       "  MetaMessage('end_of_track', time=0)\n"},
  };
  for (const Case& c : cases) {
    const auto file = dir.path() / c.file;
    const auto resaved = dir.path() / (std::string("mido_") + c.file);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                static_cast<std::streamsize>(c.bytes.size()));
    const auto run = testing::run_python(script, {file.string(), resaved.string()});
    // 77 is the status the script exits with when it cannot import mido. It has to be tested
    // before the check for 0, which would otherwise turn a missing package into a failure.
    if (run.status == 77) GTEST_SKIP() << "python3-mido is not installed";
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, c.listing);
    std::ifstream in(resaved, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.file;
  }
}

}  // namespace
}  // namespace tovix::midi
