/*
 * Runs export_mid and import_mid against real files: what gets written, where it goes without a
 * path, which targets and sources are refused, and what a failure leaves behind. Each test makes a
 * Fixture, whose song handle is shared with its tool registry, so a direct edit of the song shows
 * up in the next call. The files live in a temporary folder that disappears with the Fixture.
 * Error texts are compared whole, system error numbers included, so a change of wording has to be
 * made here too.
 */
#include "tovix/midi/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "midi_test_support.hpp"
#include "tovix/json/json.hpp"
#include "tovix/midi/midi_tools.hpp"
#include "tovix/midi/smf.hpp"

namespace tovix::midi {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Points the system temporary directory at a test folder for the lifetime of the object.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const fs::path& dir) {
    // Copied into a string before setenv runs, since the pointer getenv returns may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set at all; the destructor then removes the variable, which differs
  // from setting it to an empty string.
  std::optional<std::string> old_;
};

// A file that can't be opened reads as an empty string, so compare with known content instead of
// testing for emptiness.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Member order matters: the registry is built from the song handle, so song has to come first, and
// dir is destroyed last.
struct Fixture {
  testing::TempDir dir;
  SongHandle song = make_song_handle();
  std::unique_ptr<Registry> tools = full_registry(song);
  Fixture() {
    // A note is start, length, pitch and velocity: the first lasts from tick 0 to 480, and the
    // second starts where it ends. The new song has no tracks of its own, so this one is
    // tracks[0].
    song->song.tracks.push_back(Track{"Keys", {{0, 480, 60, 100}, {480, 240, 64, 90}}, 0});
  }
  ToolResult call(const char* name, const Json& input) const { return tools->call(name, input); }
  Json path_input(const fs::path& p) const { return Json{{"path", p.string()}}; }
};

TEST(ExportMid, WritesTheFormatOneFile) {
  Fixture f;
  const fs::path target = f.dir.path() / "a" / "b" / "song.mid";  // missing folders are made
  auto r = f.call("export_mid", f.path_input(target));
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::string bytes = slurp(target);
  EXPECT_EQ(*r, (Json{{"path", target.string()}, {"bytes", bytes.size()}, {"notes", 2}}));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(to_smf(f.song->song)->data()), bytes.size()));
  // Nothing but the target is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // Exporting again replaces the earlier MIDI file and keeps its mode.
  ::chmod(target.c_str(), 0640);
  // One note fewer makes the second file differ from the first, so the counts below show that it
  // was really replaced.
  f.song->song.tracks[0].notes.pop_back();
  r = f.call("export_mid", f.path_input(target));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["notes"], 1);
  EXPECT_EQ(fs::file_size(target), (*r)["bytes"].get<std::uint64_t>());
  // The export goes through a temporary file beside the target, which would bring a mode of its
  // own; 0640 survives only because it is carried over.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));

  // A file name as long as the file system allows (255 bytes) is written too: the temporary file
  // beside it must not need a longer name.
  const fs::path longest = f.dir.path() / (std::string(251, 'n') + ".mid");
  r = f.call("export_mid", f.path_input(longest));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fs::file_size(longest), (*r)["bytes"].get<std::uint64_t>());
}

TEST(ExportMid, WithoutAPathWritesToThePrivateScratchFolder) {
  Fixture f;
  // Must follow the Fixture, whose folder it points to. It is also destroyed first, so TMPDIR is
  // restored before that folder is removed.
  const TmpdirOverride tmp(f.dir.path());
  // The effective user id in the name gives each user of a shared temporary folder a separate
  // scratch folder.
  const fs::path scratch = f.dir.path() / ("tovix-studio-" + std::to_string(::geteuid()));
  // No path, a null path and an unknown key all mean the default target; the later rounds replace
  // the file of the first.
  for (const Json& input : {Json::object(), Json{{"path", nullptr}}, Json{{"other", 1}}}) {
    auto r = f.call("export_mid", input);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["path"], (scratch / "song.mid").string());
    EXPECT_TRUE(fs::is_regular_file(scratch / "song.mid"));
    EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // A scratch folder left open to others is closed again.
  fs::permissions(scratch, fs::perms::all);
  ASSERT_TRUE(ensure_scratch_dir().has_value());
  EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);
  // A symbolic link in its place is refused.
  fs::remove_all(scratch);
  fs::create_directory(f.dir.path() / "elsewhere");
  fs::create_directory_symlink(f.dir.path() / "elsewhere", scratch);
  // The link leads to a folder this same user owns and is still refused, so the check has to look
  // at the link itself and not at what it points to.
  auto r = f.call("export_mid", Json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not create " + scratch.string() + ": not a folder of this user");
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "elsewhere"));
}

TEST(ExportMid, Refusals) {
  Fixture f;
  const fs::path dir = f.dir.path();
  spit(dir / "notes.txt", "my notes");
  spit(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "link.mid");
  fs::create_directory(dir / "folder.mid");
  ::mkfifo((dir / "pipe.mid").c_str(), 0600);
  struct Case {
    Json input;
    std::string error;
  };
  // notes.txt serves twice, as a parent that is not a folder and as a target with foreign content.
  // The pipe has nobody at its other end, so a plain blocking open would hang the test; its kind
  // has to be found out without one.
  const Case cases[] = {
      {f.path_input(dir / "notes.txt" / "x.mid"),
       "could not create " + (dir / "notes.txt").string() + ": Not a directory (os error 20)"},
      {f.path_input(dir / "notes.txt"),
       "could not write " + (dir / "notes.txt").string() + ": refusing to replace a file that is not a MIDI file"},
      {f.path_input(dir / "link.mid"),
       "could not write " + (dir / "link.mid").string() + ": refusing to write through a symbolic link"},
      {f.path_input(dir / "folder.mid"), "could not write " + (dir / "folder.mid").string() + ": Is a directory (os error 21)"},
      {f.path_input(dir / "pipe.mid"),
       "could not write " + (dir / "pipe.mid").string() + ": refusing to replace a file that is not a MIDI file"},
      {Json{{"path", 5}}, "export_mid: invalid input \u2014 invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = f.call("export_mid", c.input);
    ASSERT_FALSE(r.has_value()) << c.input.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(slurp(dir / "notes.txt"), "my notes");
  // The link's target is checked as well, because writing through link.mid would have changed this
  // file.
  EXPECT_EQ(slurp(dir / "victim"), "precious");

  // A song the file format cannot hold is refused, and nothing is written.
  f.song->song.tracks[0].notes = {{MAX_DELTA_TICKS + 1, 1, 60, 1}};
  // The limit is 2^28 - 1, the largest number a MIDI file's four-byte delta time can hold. A
  // single note starting one tick later is enough, since the wait before a track's first note
  // counts as a gap.
  auto r = f.call("export_mid", f.path_input(dir / "far.mid"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "could not write " + (dir / "far.mid").string() +
                           ": two events of a track lie more than 268435455 ticks apart");
  EXPECT_FALSE(fs::exists(dir / "far.mid"));
}

TEST(ImportMid, RoundTripReplacesTheSong) {
  Fixture f;
  f.song->song.tracks.push_back(Track{"empty", {}, 3});
  const Json before = f.call("inspect_song", nullptr).value();
  const fs::path file = f.dir.path() / "x.mid";
  ASSERT_TRUE(f.call("export_mid", f.path_input(file)).has_value());
  // Clears the song inside the shared handle, so whatever the import reports can only come from
  // the file.
  f.song->song = Song{};
  auto r = f.call("import_mid", f.path_input(file));
  ASSERT_TRUE(r.has_value()) << r.error();
  Json expected = before;
  expected["tracks"].erase(1);  // a track without notes is not read back
  EXPECT_EQ(*r, expected);
  // The reply already has the form of inspect_song; asking again shows that the shared song itself
  // was replaced.
  EXPECT_EQ(f.call("inspect_song", nullptr).value(), expected);
}

TEST(ImportMid, FailuresLeaveTheSong) {
  Fixture f;
  const fs::path dir = f.dir.path();
  spit(dir / "text.mid", "hello, not midi");
  ::mkfifo((dir / "pipe.mid").c_str(), 0600);
  {
    // The block closes the stream, and so flushes the four bytes, before resize_file stretches the
    // file. The valid start makes sure that the size is what gets refused, not the header.
    std::ofstream big(dir / "big.mid", std::ios::binary);
    big << "MThd";
  }
  fs::resize_file(dir / "big.mid", MAX_MIDI_FILE_BYTES + 1);
  const Song before = f.song->song;
  struct Case {
    Json input;
    std::string error;
  };
  const Case cases[] = {
      {f.path_input(dir / "missing.mid"), "could not read " + (dir / "missing.mid").string() + ": No such file or directory (os error 2)"},
      {f.path_input(dir / "text.mid"), "not a valid .mid: invalid midi: no MThd header"},
      {f.path_input(dir / "pipe.mid"), "could not read " + (dir / "pipe.mid").string() + ": not a regular file"},
      {f.path_input(dir), "could not read " + dir.string() + ": Is a directory (os error 21)"},
      {f.path_input(dir / "big.mid"), "could not read " + (dir / "big.mid").string() + ": larger than 67108864 bytes"},
      {Json{{"other", "x"}}, "import_mid: invalid input \u2014 missing field `path`"},
  };
  for (const Case& c : cases) {
    auto r = f.call("import_mid", c.input);
    ASSERT_FALSE(r.has_value()) << c.input.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // Compared once after all cases: an import may put its result into the song only when reading
  // and parsing have both succeeded.
  EXPECT_EQ(f.song->song, before);
}

TEST(ImportMid, ReadsAFileOfASecondWriter) {
  Fixture f;
  auto r = f.call("import_mid", f.path_input(fs::path(TOVIX_TEST_DATA_DIR) / "mido_two_tracks.mid"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["note_count"], 4);
  EXPECT_EQ((*r)["time_sig"], Json::parse("[3, 4]"));
  // Channels count from 0, so 9 is MIDI channel 10, the percussion channel of General MIDI.
  EXPECT_EQ((*r)["tracks"][1], Json::parse(R"({"index": 1, "name": "Drums", "channel": 9, "note_count": 1})"));
}

}  // namespace
}  // namespace tovix::midi

namespace tovix::midi {
namespace {

// A path holding a NUL byte names some other file to the system: refused, nothing written, for
// both file tools.
TEST(MidFiles, APathWithANulByteIsRefused) {
  Fixture f;
  const fs::path dir = f.dir.path();
  // This file is what the longer path would reach if it were cut at the NUL, so it has to exist
  // for a wrong write or read to show.
  ASSERT_TRUE(f.call("export_mid", f.path_input(dir / "cut.mid")).has_value());
  const std::string before = slurp(dir / "cut.mid");
  // Makes the song differ from the file, so that an export landing on cut.mid would change its
  // bytes.
  f.song->song.tracks[0].notes.push_back({960, 240, 67, 80});
  // The NUL is added as a string of length 1; inside a plain literal it would end the text and
  // ".txt" would be lost.
  const std::string held = (dir / "cut.mid").string() + std::string(1, '\0') + ".txt";
  auto written = f.call("export_mid", Json{{"path", held}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "could not write " + held + ": Invalid argument (os error 22)");
  EXPECT_EQ(slurp(dir / "cut.mid"), before);
  // Here the NUL sits in the folder part: creating the parents from a cut path would leave a
  // folder "sub".
  const std::string in_folder = (dir / "sub").string() + std::string(1, '\0') + "x/song.mid";
  EXPECT_FALSE(f.call("export_mid", Json{{"path", in_folder}}).has_value());
  EXPECT_FALSE(fs::exists(dir / "sub"));
  auto read = f.call("import_mid", Json{{"path", held}});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "could not read " + held + ": Invalid argument (os error 22)");
}

}  // namespace
}  // namespace tovix::midi
