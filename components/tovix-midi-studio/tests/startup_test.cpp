/*
 * Checks what happens before the studio's window opens: reading the command line, making the
 * instance id, announcing the songs and seeding the demo. parse_args writes to the streams it is
 * given, so its output is compared as strings. The demo tests change the first song under
 * docs->mutex, release it, call seed_demo and lock again to read the result.
 */
#include "tovix/midi_studio/startup.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tovix::midi_studio {
namespace {

// Args means the start goes on; an int is the exit code to end with.
struct Parsed {
  std::variant<Args, int> result;
  std::string out, err;
};

Parsed parse(std::vector<const char*> argv) {
  // The program name goes first, as in a real argv. No null pointer closes the list, so the parser
  // has to go by the count.
  argv.insert(argv.begin(), "tovix_midi_studio");
  std::ostringstream out, err;
  auto result = parse_args(static_cast<int>(argv.size()), argv.data(), out, err);
  return {result, out.str(), err.str()};
}

TEST(Startup, FlagsInAnyOrder) {
  struct Case {
    std::vector<const char*> argv;
    bool demo, headless;
  };
  for (const Case& c : {Case{{}, false, false}, Case{{"--demo"}, true, false}, Case{{"--headless"}, false, true},
                        Case{{"--headless", "--demo"}, true, true}, Case{{"--demo", "--headless"}, true, true}}) {
    const Parsed p = parse(c.argv);
    ASSERT_TRUE(std::holds_alternative<Args>(p.result));
    EXPECT_EQ(std::get<Args>(p.result).demo, c.demo);
    EXPECT_EQ(std::get<Args>(p.result).headless, c.headless);
    EXPECT_EQ(p.out + p.err, "");
  }
}

TEST(Startup, HelpEndsWithZeroAndABadCommandLineWithTwo) {
  const Parsed help = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<int>(help.result));
  EXPECT_EQ(std::get<int>(help.result), 0);
  for (const char* text : {"tovix-midi-studio", "Standalone MIDI studio \u2014 MCP authorship, live piano-roll, .mid export",
                           "--demo", "Seed the focused document with a demo melody", "--headless",
                           "Run MCP only, no window (for tests / no display)"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;

  // The first element spells out its type because the loop deduces the list's type from it; the
  // bare braces after it then convert.
  for (std::vector<const char*> bad : {std::vector<const char*>{"--version"}, {"--demo=yes"}, {"song.mid"}, {"-x"}}) {
    const Parsed p = parse(bad);
    ASSERT_TRUE(std::holds_alternative<int>(p.result)) << bad[0];
    EXPECT_EQ(std::get<int>(p.result), 2) << bad[0];
    EXPECT_FALSE(p.err.empty()) << bad[0];
  }
}

TEST(Startup, TheStudioIdIsMadeFromTheProcessId) { EXPECT_EQ(studio_id(4242), "midi_4242"); }

TEST(Startup, TheInstanceLinesNameEverySongByItsId) {
  const midi::DocSetHandle docs = midi::new_docs("midi_4242");
  (void)midi::add_document(docs, "Bass \"low\"");
  // Each id is the set's id with the song's number added, and quotes inside a name are escaped so
  // that its end stays clear.
  EXPECT_EQ(instance_lines(docs),
            (std::vector<std::string>{"tovix-midi-studio: serving the song \"Untitled\" as MCP instance midi_4242_1",
                                      "tovix-midi-studio: serving the song \"Bass \\\"low\\\"\" as MCP instance "
                                      "midi_4242_2"}));
}

TEST(Startup, TheDemoSeedsTheFocusedSong) {
  const midi::DocSetHandle docs = midi::new_docs("midi_7");
  {
    std::lock_guard lock(docs->mutex);
    docs->set.documents[0].song->song.bpm = 90.0;
  }
  seed_demo(docs);
  std::lock_guard lock(docs->mutex);
  const midi::Song& song = docs->set.documents[0].song->song;
  EXPECT_EQ(song.bpm, 120.0);
  ASSERT_EQ(song.tracks.size(), 1u);
  // Eight quarter steps of 480 ticks, each sounding for nine tenths (432), over one low note held
  // for 8 * 480 = 3840 ticks, two bars of 4/4.
  const std::vector<midi::Note> expected{{0, 432, 60, 100},    {480, 432, 62, 100},  {960, 432, 64, 100},
                                         {1440, 432, 65, 100}, {1920, 432, 67, 100}, {2400, 432, 69, 100},
                                         {2880, 432, 71, 100}, {3360, 432, 72, 100}, {0, 3840, 48, 78}};
  EXPECT_EQ(song.tracks[0].notes, expected);
}

TEST(Startup, TheDemoFollowsTheSongsResolutionAndSparesASongWithoutTracks) {
  const midi::DocSetHandle docs = midi::new_docs("midi_7");
  {
    std::lock_guard lock(docs->mutex);
    docs->set.documents[0].song->song.ppq = 96;
  }
  seed_demo(docs);
  {
    std::lock_guard lock(docs->mutex);
    const auto& notes = docs->set.documents[0].song->song.tracks[0].notes;
    // Nine tenths of 96 is 86.4, cut to 86; the long note below is 8 * 96 = 768.
    EXPECT_EQ(notes[1], (midi::Note{96, 86, 62, 100}));
    EXPECT_EQ(notes[8], (midi::Note{0, 768, 48, 78}));
    // Replaces the song with one that has no tracks, so the notes reference above must not be used
    // after this. The tempo is then moved off 120 to let the last check see it change.
    docs->set.documents[0].song->song = midi::Song{};
    docs->set.documents[0].song->song.bpm = 60.0;
  }
  seed_demo(docs);
  std::lock_guard lock(docs->mutex);
  EXPECT_EQ(docs->set.documents[0].song->song.bpm, 120.0);
  EXPECT_TRUE(docs->set.documents[0].song->song.tracks.empty());
}

}  // namespace
}  // namespace tovix::midi_studio
