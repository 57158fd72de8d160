/*
 * Runs the song tools the way a client does, by name and with JSON input, and checks the reply,
 * the error text and the song itself. Fixture holds a song handle and the registry built on it;
 * both reach the same song, so a test can set up notes directly, call a tool and look at the
 * result. Several tests make calls in sequence on one song, so later expectations rest on what
 * earlier calls left behind.
 */
#include "tovix/midi/song_tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tovix/json/json.hpp"
#include "tovix/midi/midi_tools.hpp"

namespace tovix::midi {
namespace {

using json::Json;

Json parse(const char* text) { return Json::parse(text); }

// A registry over a song of one empty track, as a new document has it.
struct Fixture {
  // The handle has to be declared before the registry, since members are initialised in this order
  // and full_registry takes it.
  SongHandle song = make_song_handle();
  std::unique_ptr<Registry> tools = full_registry(song);
  // The track is added after the registry was built, and the tools still find it: they work on the
  // song behind the handle, not on a copy taken at the start.
  Fixture() { song->song.tracks.push_back(Track{"Untitled", {}, 0}); }

  ToolResult call(const char* name, const char* input) const { return tools->call(name, parse(input)); }
  // Fails the test on an error but returns an empty Json, so the caller can go on. err does the
  // same for a call that succeeds against expectation.
  Json ok(const char* name, const char* input) const {
    auto r = call(name, input);
    EXPECT_TRUE(r.has_value()) << name << " " << input << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::string err(const char* name, const char* input) const {
    auto r = call(name, input);
    EXPECT_FALSE(r.has_value()) << name << " " << input;
    return r ? std::string() : r.error();
  }
  // Gives write access even from a const Fixture, because the song lies behind the handle. The
  // index is not checked, and the reference does not outlive a change to the list of tracks.
  std::vector<Note>& notes(std::size_t track = 0) const { return song->song.tracks[track].notes; }
};

TEST(Registry, HoldsTheElevenSongTools) {
  Fixture f;
  std::vector<std::string> names;
  for (const auto& d : f.tools->descriptions()) {
    names.push_back(d.name);
    EXPECT_FALSE(d.description.empty());
    EXPECT_EQ(d.input_schema["type"], "object") << d.name;
  }
  // Descriptions come in alphabetical order, which the test of inspect_song relies on when it
  // picks its entry by index.
  EXPECT_EQ(names, (std::vector<std::string>{"add_notes", "add_track", "clear", "export_mid", "import_mid",
                                             "inspect_song", "quantize", "remove_track", "set_tempo", "set_time_sig",
                                             "transpose"}));
  EXPECT_EQ(f.err("nope", "{}"), "no such tool \"nope\"");
  // Removing a tool works once; the second attempt reports false, and a call then gets the same
  // error as a name that never existed.
  EXPECT_TRUE(f.tools->remove("add_track"));
  EXPECT_FALSE(f.tools->remove("add_track"));
  EXPECT_EQ(f.err("add_track", R"({"name": "x"})"), "no such tool \"add_track\"");
}

TEST(SongTools, InspectANewDocument) {
  Fixture f;
  EXPECT_EQ(f.ok("inspect_song", "null"), parse(R"({"tempo_bpm": 120.0, "time_sig": [4, 4], "ppq": 480,
      "length_ticks": 0, "length_bars": 0, "note_count": 0,
      "tracks": [{"index": 0, "name": "Untitled", "channel": 0, "note_count": 0}]})"));
  // Index 5 is inspect_song in the alphabetical list. It takes no arguments, and the call above
  // shows that null is accepted as its input.
  EXPECT_EQ(f.tools->descriptions()[5].input_schema, no_args_schema());
  EXPECT_EQ(json::print(json::to_ordered(summary(Song{}))),
            R"({"length_bars":0,"length_ticks":0,"note_count":0,"ppq":480,"tempo_bpm":120.0,"time_sig":[4,4],"tracks":[]})");
}

TEST(AddNotes, AddsSortedAndReplies) {
  Fixture f;
  // Notes may be given in beats or in ticks. At ppq 480, beat 1 is tick 480, so the first note
  // given ends up second. A note without a velocity gets 100.
  const Json r = f.ok("add_notes", R"({"track": 0, "notes": [{"pitch": 64, "start_beat": 1, "len_beat": 1},
                                                             {"pitch": 60, "start_tick": 0, "len_tick": 480}]})");
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(r["song"]["note_count"], 2);
  EXPECT_EQ(r["song"]["length_ticks"], 960);
  EXPECT_EQ(f.notes(), (std::vector<Note>{{0, 480, 60, 100}, {480, 480, 64, 100}}));
  // Equal starts: the lower pitch first; an existing equal note stays ahead of a new one.
  f.ok("add_notes", R"({"track": 0, "notes": [{"pitch": 70, "start_tick": 0, "len_tick": 1, "velocity": 5},
                                              {"pitch": 60, "start_tick": 0, "len_tick": 480, "velocity": 9}]})");
  EXPECT_EQ(f.notes(), (std::vector<Note>{{0, 480, 60, 100}, {0, 480, 60, 9}, {0, 1, 70, 5}, {480, 480, 64, 100}}));
  EXPECT_EQ(f.ok("add_notes", R"({"track": 0, "notes": []})")["added"], 0);
}

// A call either adds its whole list or nothing. In the second case note 0 is valid, but the fault
// in note 1 keeps both out, and the message names the note by its index in the list.
TEST(AddNotes, FailuresChangeNothing) {
  Fixture f;
  f.ok("add_notes", R"({"track": 0, "notes": [{"pitch": 1, "start_tick": 5, "len_tick": 1}]})");
  const std::vector<Note> before = f.notes();
  EXPECT_EQ(f.err("add_notes", R"({"track": 1, "notes": []})"), "no track 1 (song has 1)");
  EXPECT_EQ(f.err("add_notes", R"({"track": 0, "notes": [{"pitch": 60, "start_tick": 0, "len_tick": 1},
                                                         {"pitch": 60, "start_tick": 0}]})"),
            "note 1: note needs `len_tick` or `len_beat`");
  // The limit applies to the tick where the note ends: 268435455 + 1 is one too many, while the
  // last call of this test ends exactly on 268435455 and is accepted.
  EXPECT_EQ(f.err("add_notes", R"({"track": 0, "notes": [{"pitch": 60, "start_tick": 268435455, "len_tick": 1}]})"),
            "note 0: note ends at tick 268435456, past the MIDI file limit of 268435455 ticks");
  // 1e300 beats do not fit in 64 bits, so the tick stops at the largest value and is refused by
  // the same limit instead of wrapping to a small number.
  EXPECT_EQ(f.err("add_notes", R"({"track": 0, "notes": [{"pitch": 60, "start_beat": 1e300, "len_tick": 1}]})"),
            "note 0: note ends at tick 18446744073709551615, past the MIDI file limit of 268435455 ticks");
  EXPECT_EQ(f.err("add_notes", R"({"notes": []})"), "add_notes: invalid input \u2014 missing field `track`");
  EXPECT_EQ(f.notes(), before);
  f.ok("add_notes", R"({"track": 0, "notes": [{"pitch": 60, "start_tick": 268435454, "len_tick": 1}]})");
}

// Notes that leave 0 to 127 are removed and counted, not clamped: 120 + 12 = 132 goes, 60 becomes
// 72, and 72 - 200 goes as well. Without a track the call covers the whole song, which may also
// have no tracks.
TEST(Transpose, DropsNotesOutOfRange) {
  Fixture f;
  f.notes() = {{0, 1, 60, 1}, {1, 1, 120, 1}};
  Json r = f.ok("transpose", R"({"track": 0, "semitones": 12})");
  EXPECT_EQ(r["dropped"], 1);
  EXPECT_EQ(f.notes(), (std::vector<Note>{{0, 1, 72, 1}}));
  EXPECT_EQ(f.ok("transpose", R"({"semitones": -200})")["dropped"], 1);
  EXPECT_TRUE(f.notes().empty());
  EXPECT_EQ(f.err("transpose", R"({"track": 3, "semitones": 1})"), "no track 3 (song has 1)");
  f.song->song.tracks.clear();
  EXPECT_EQ(f.ok("transpose", R"({"semitones": 1})")["dropped"], 0);
}

// Only starts move; lengths stay. A start halfway between two multiples goes up: 239 falls to 0
// and 240 rises to 480, 719 falls to 480 and 720 rises to 960.
TEST(Quantize, SnapsToTheNearestMultiple) {
  Fixture f;
  f.notes() = {{239, 1, 1, 1}, {240, 1, 2, 1}, {719, 1, 3, 1}, {720, 1, 4, 1}};
  EXPECT_EQ(f.ok("quantize", R"({"grid_ticks": 480})")["note_count"], 4);
  EXPECT_EQ(f.notes(), (std::vector<Note>{{0, 1, 1, 1}, {480, 1, 2, 1}, {480, 1, 3, 1}, {960, 1, 4, 1}}));
  f.notes() = {{1, 1, 1, 1}, {2, 1, 2, 1}};
  f.ok("quantize", R"({"track": 0, "grid_ticks": 3})");
  EXPECT_EQ(f.notes(), (std::vector<Note>{{0, 1, 1, 1}, {3, 1, 2, 1}}));
  f.notes() = {{10, 1, 70, 1}, {12, 1, 50, 1}};  // both go to 12: the lower pitch first
  f.ok("quantize", R"({"grid_ticks": 4})");
  EXPECT_EQ(f.notes(), (std::vector<Note>{{12, 1, 50, 1}, {12, 1, 70, 1}}));
  f.notes() = {{5, 1, 70, 1}, {5, 1, 50, 1}};  // a grid of 1 moves nothing but still sorts
  f.ok("quantize", R"({"grid_ticks": 1})");
  EXPECT_EQ(f.notes(), (std::vector<Note>{{5, 1, 50, 1}, {5, 1, 70, 1}}));
  // The grid is checked before the track, so with both wrong the error is about the grid.
  EXPECT_EQ(f.err("quantize", R"({"track": 9, "grid_ticks": 0})"), "grid_ticks must be > 0");
  EXPECT_EQ(f.err("quantize", R"({"track": 9, "grid_ticks": 2})"), "no track 9 (song has 1)");
  // Near the top of the tick range the start goes to the last multiple that fits.
  f.notes() = {{18446744073709551615ull, 0, 1, 1}};
  f.ok("quantize", R"({"grid_ticks": 10})");
  // The start ends in 615, halfway between 610 and 620, and would normally go up. The upper
  // multiple no longer fits in 64 bits, so the lower one is taken.
  EXPECT_EQ(f.notes()[0].start, 18446744073709551610ull);
}

TEST(StructureTools, TempoAndMeter) {
  Fixture f;
  EXPECT_EQ(f.err("set_tempo", R"({"bpm": 0})"), "bpm must be a positive number");
  EXPECT_EQ(f.err("set_tempo", R"({"bpm": -120})"), "bpm must be a positive number");
  // The song keeps a tempo slower than a MIDI file can store; the limit comes in only when
  // tempo_micros works out the value to write.
  EXPECT_EQ(f.ok("set_tempo", R"({"bpm": 0.5})")["tempo_bpm"], 0.5);
  EXPECT_EQ(f.ok("set_tempo", R"({"bpm": 1000})")["tempo_bpm"], 1000.0);
  EXPECT_EQ(f.ok("set_time_sig", R"({"numerator": 6, "denominator": 8})")["time_sig"], parse("[6, 8]"));
  struct Case {
    const char* input;
    const char* error;
  };
  // The numerator is checked first, so 0 over 3 reports the numerator although both are wrong. A
  // denominator of 1 is refused here, even though the file writer has an exponent for it.
  for (const Case& c : {Case{R"({"numerator": 0, "denominator": 4})", "numerator must be 1–32"},
                        Case{R"({"numerator": 33, "denominator": 4})", "numerator must be 1–32"},
                        Case{R"({"numerator": 0, "denominator": 3})", "numerator must be 1–32"},
                        Case{R"({"numerator": 4, "denominator": 1})", "denominator must be one of 2, 4, 8, 16, 32"},
                        Case{R"({"numerator": 4, "denominator": 12})", "denominator must be one of 2, 4, 8, 16, 32"},
                        Case{R"({"numerator": 4, "denominator": 64})", "denominator must be one of 2, 4, 8, 16, 32"}})
    EXPECT_EQ(f.err("set_time_sig", c.input), c.error) << c.input;
  // The refused calls leave the earlier values in place: 6/8 and 1000 bpm.
  EXPECT_EQ(f.song->song.numerator, 6);
  EXPECT_EQ(f.song->song.denominator, 8);
  EXPECT_EQ(f.song->song.bpm, 1000.0);
}

TEST(StructureTools, Tracks) {
  Fixture f;
  Json r = f.ok("add_track", R"({"name": "drums", "channel": 9})");
  EXPECT_EQ(r["tracks"][1], parse(R"({"index": 1, "name": "drums", "channel": 9, "note_count": 0})"));
  // Without a channel, a new track takes its own index as channel: the third track gets 2. At
  // index 20 the value is held at 15, the highest channel there is.
  EXPECT_EQ(f.ok("add_track", R"({"name": ""})")["tracks"][2]["channel"], 2);
  EXPECT_EQ(f.err("add_track", R"({"name": "x", "channel": 16})"), "channel must be 0–15");
  f.song->song.tracks.resize(20);
  EXPECT_EQ(f.ok("add_track", R"({"name": "bass"})")["tracks"][20]["channel"], 15);
  f.song->song.tracks.resize(2);
  // The note marks the track, so the reply can show that drums moves down to index 0 with its
  // channel and note intact once the track before it is gone.
  f.notes(1) = {{0, 1, 1, 1}};
  EXPECT_EQ(f.err("remove_track", R"({"track": 5})"), "no track 5 (song has 2)");
  r = f.ok("remove_track", R"({"track": 0})");
  EXPECT_EQ(r["tracks"], parse(R"([{"index": 0, "name": "drums", "channel": 9, "note_count": 1}])"));
  f.song->song.bpm = 90;
  // clear ignores its input, even a plain string. It takes out the tracks and leaves the tempo of
  // 90 alone, and calling it on a song already without tracks also succeeds.
  r = f.ok("clear", R"("anything")");
  EXPECT_EQ(r, parse(R"({"tempo_bpm": 90.0, "time_sig": [4, 4], "ppq": 480, "length_ticks": 0, "length_bars": 0,
                         "note_count": 0, "tracks": []})"));
  f.ok("clear", "null");
  EXPECT_EQ(f.err("add_notes", R"({"track": 0, "notes": []})"), "no track 0 (song has 0)");
}

}  // namespace
}  // namespace tovix::midi
