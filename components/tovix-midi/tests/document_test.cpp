/*
 * Checks the set of open songs: numbering and file paths, focus, renaming, closing, the listings
 * and the error texts of the song tools. A test builds a set with new_docs, changes it through the
 * free functions or through a tool call on one song's registry, then reads the shared state back.
 * That state sits behind docs->mutex, which the changing functions take for themselves, so a test
 * locks it only for its own reads and writes and lets go before the next change. The helpers work
 * with positions and the tools with ids, so after a close the same position can mean another song.
 */
#include "tovix/midi/document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tovix/json/json.hpp"
#include "tovix/midi/files.hpp"

namespace tovix::midi {
namespace {

using json::Json;

// A tool call on the document at `index`, through a handle of its own as the handler takes one.
ToolResult call(const DocSetHandle& docs, std::size_t index, const char* tool, const Json& input) {
  // The handle is copied under the lock and used after it is released, because tools such as
  // new_song and close_song lock the set themselves. The copy also keeps the registry alive while
  // close_song removes the very song it belongs to.
  RegistryHandle registry;
  {
    std::lock_guard lock(docs->mutex);
    registry = docs->set.documents.at(index).registry;
  }
  return registry->call(tool, input);
}

// Gives the ids in tab order, copied so that the caller can compare them without holding the lock.
std::vector<std::string> ids(const DocSetHandle& docs) {
  std::lock_guard lock(docs->mutex);
  std::vector<std::string> out;
  for (const Document& d : docs->set.documents) out.push_back(d.id);
  return out;
}

// Gives a position, not an id: a close can change the number while the same song stays focused.
std::size_t focused(const DocSetHandle& docs) {
  std::lock_guard lock(docs->mutex);
  return docs->set.focused;
}

TEST(DocSet, StartsWithOneUntitledSong) {
  const DocSetHandle docs = new_docs("ab12cd34");
  std::lock_guard lock(docs->mutex);
  ASSERT_EQ(docs->set.documents.size(), 1u);
  const Document& d = docs->set.documents[0];
  // An id is the prefix given to new_docs, an underscore and the song's number, counted from 1.
  EXPECT_EQ(d.id, "ab12cd34_1");
  EXPECT_EQ(d.name, "Untitled");
  EXPECT_EQ(d.number, 1u);
  EXPECT_EQ(d.path, scratch_dir() / "Untitled 1.mid");
  EXPECT_EQ(docs->set.focused, 0u);
  EXPECT_EQ(d.song->song.tracks, (std::vector<Track>{Track{"Untitled", {}, 0}}));
  std::vector<std::string> names;
  for (const auto& t : d.registry->descriptions()) names.push_back(t.name);
  // The names come sorted, song tools and set tools together. ToolsOfASong in handler_test.cpp
  // holds the same list, so a new tool has to be added in both places.
  EXPECT_EQ(names, (std::vector<std::string>{"add_notes", "clear", "close_song", "export_mid", "import_mid",
                                             "inspect_song", "list_songs", "new_song", "quantize", "select_song",
                                             "set_tempo", "set_time_sig", "transpose"}));
}

// Closes s_2 before adding another song. A number taken from the count of open songs would give 2
// again; the next one must be 3, so that neither an id nor a default path of a closed song comes
// back.
TEST(DocSet, NumbersAreNeverReused) {
  const DocSetHandle docs = new_docs("s");
  auto r = call(docs, 0, "new_song", Json{{"name", "Bass"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Json{{"song_id", "s_2"}, {"name", "Bass"}}));
  EXPECT_EQ(focused(docs), 1u);
  {
    std::lock_guard lock(docs->mutex);
    EXPECT_EQ(docs->set.documents[1].path, scratch_dir() / "Bass 2.mid");
  }
  EXPECT_EQ(call(docs, 0, "close_song", Json{{"song_id", "s_2"}}).value(), (Json{{"closed", "s_2"}}));
  EXPECT_EQ(add_document(docs, "  "), "s_3");  // a blank name is kept as it is
  std::lock_guard lock(docs->mutex);
  EXPECT_EQ(docs->set.documents[1].name, "  ");
  // A blank name leaves nothing to build a file name from, so the path falls back to "song_" and
  // the number, although the name itself stays blank.
  EXPECT_EQ(docs->set.documents[1].path, scratch_dir() / "song_3.mid");
}

TEST(DocSet, DocPath) {
  struct Case {
    const char* name;
    std::uint64_t number;
    const char* file;
  };
  // Letters, digits, "-", "_" and inner spaces stay, other characters become "_", and outer spaces
  // are dropped before the number is added. "Piano/Lead: B" with 4 thus gives "Piano_Lead_ B
  // 4.mid". The two-byte "ö" becomes a single "_", so characters are replaced, not bytes, and a
  // leading tab turns into "_" instead of being trimmed.
  for (const Case& c : {Case{"Piano/Lead: B", 4, "Piano_Lead_ B 4.mid"}, Case{"///", 5, "___ 5.mid"},
                        Case{"   ", 3, "song_3.mid"}, Case{"", 3, "song_3.mid"}, Case{"Flöte.x", 7, "Fl_te_x 7.mid"},
                        Case{" a-b_c ", 8, "a-b_c 8.mid"}, Case{"\tTab", 9, "_Tab 9.mid"}})
    EXPECT_EQ(doc_path(c.name, c.number), scratch_dir() / c.file) << c.name;
}

TEST(DocSet, Rename) {
  const DocSetHandle docs = new_docs("s");
  rename_document(docs, 0, "  Strings  ");
  rename_document(docs, 0, "   ");   // blank: nothing changes
  rename_document(docs, 5, "Other");  // no such tab
  std::lock_guard lock(docs->mutex);
  const Document& d = docs->set.documents[0];
  EXPECT_EQ(d.name, "Strings");
  // The song's only track carried the song's name and follows the rename, as the path does. The id
  // must stay, since clients address the song by it.
  EXPECT_EQ(d.song->song.tracks[0].name, "Strings");
  EXPECT_EQ(d.path, scratch_dir() / "Strings 1.mid");
  EXPECT_EQ(d.id, "s_1");
}

TEST(DocSet, ChangesByIdFindTheDocumentUnderTheChangesLock) {
  const DocSetHandle docs = new_docs("s");
  add_document(docs, "Bass");  // s_2, focused
  EXPECT_TRUE(rename_document_by_id(docs, "s_1", " Keys "));
  // False stands for a blank name as well as for an unknown id, so a caller can't tell the two
  // apart.
  EXPECT_FALSE(rename_document_by_id(docs, "s_1", "  "));
  EXPECT_FALSE(rename_document_by_id(docs, "s_9", "Other"));
  EXPECT_TRUE(select_document(docs, "s_1"));
  // "s_" begins both ids but equals neither: the lookup must match the whole id, and a failed
  // selection leaves the focus alone.
  EXPECT_FALSE(select_document(docs, "s_"));
  EXPECT_EQ(focused(docs), 0u);
  // With two songs open the unknown id is looked up and reported; the same id gives LastSong
  // below, once only one song remains.
  EXPECT_EQ(close_document(docs, "s_7"), CloseOutcome::NoSuchSong);
  EXPECT_EQ(close_document(docs, "s_2"), CloseOutcome::Closed);
  EXPECT_EQ(close_document(docs, "s_7"), CloseOutcome::LastSong);  // refused before the lookup
  std::lock_guard lock(docs->mutex);
  ASSERT_EQ(docs->set.documents.size(), 1u);
  EXPECT_EQ(docs->set.documents[0].name, "Keys");
  EXPECT_EQ(docs->set.documents[0].path, scratch_dir() / "Keys 1.mid");
}

// Clients that remember the studio's instance list read it again when its descriptor's time
// moves: every song that comes, goes or is renamed moves it.
TEST(DocSet, SongsThatComeGoOrAreRenamedTouchTheServedDescriptor) {
  const std::filesystem::path descriptor = scratch_dir() / "doc-set-descriptor.json";
  // The scratch folder may not exist yet, and last_write_time needs a file to work on, so both are
  // made here.
  std::filesystem::create_directories(descriptor.parent_path());
  { std::FILE* f = std::fopen(descriptor.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  const DocSetHandle docs = new_docs("s");
  {
    std::lock_guard lock(docs->mutex);
    docs->set.descriptor = descriptor;
  }
  // An hour back leaves a wide margin, so a coarse file clock can't make a fresh change look as
  // old as the reset time.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Resets the time before each change, so that an earlier touch can't be counted for a later one.
  const auto touched_by = [&](const std::function<void()>& change) {
    std::filesystem::last_write_time(descriptor, old_time);
    change();
    return std::filesystem::last_write_time(descriptor) > old_time;
  };
  EXPECT_TRUE(touched_by([&] { add_document(docs, "Bass"); }));
  EXPECT_TRUE(touched_by([&] { rename_document(docs, 0, "Keys"); }));
  EXPECT_TRUE(touched_by([&] { EXPECT_TRUE(rename_document_by_id(docs, "s_2", "Low")); }));
  EXPECT_TRUE(touched_by([&] { EXPECT_EQ(close_document(docs, "s_2"), CloseOutcome::Closed); }));
  // A refused close changes nothing in the list, so it must not send clients to read it again.
  EXPECT_FALSE(touched_by([&] { EXPECT_EQ(close_document(docs, "s_1"), CloseOutcome::LastSong); }));
  std::filesystem::remove(descriptor);
}

TEST(DocSet, ClosingMovesTheFocus) {
  const DocSetHandle docs = new_docs("s");
  for (const char* n : {"b", "c", "d"}) add_document(docs, n);  // s_1 .. s_4, focus on s_4
  EXPECT_EQ(call(docs, 0, "close_song", Json{{"song_id", "s_4"}}).value()["closed"], "s_4");
  EXPECT_EQ(focused(docs), 2u);  // the focused last tab: the new last tab
  ASSERT_TRUE(call(docs, 0, "select_song", Json{{"song_id", "s_3"}}).has_value());
  // Runs through the registry of s_1, the song being closed. The focus goes from position 2 to 1
  // because s_3 moves down one place.
  call(docs, 0, "close_song", Json{{"song_id", "s_1"}}).value();
  EXPECT_EQ(ids(docs), (std::vector<std::string>{"s_2", "s_3"}));
  EXPECT_EQ(focused(docs), 1u);  // a tab before the focused one: the same song stays focused
  add_document(docs, "e");       // s_5, focused
  call(docs, 0, "select_song", Json{{"song_id", "s_3"}}).value();
  // Before this call the tabs are s_2, s_3, s_5 with the focus at 1; taking out s_3 puts s_5 at
  // position 1.
  call(docs, 0, "close_song", Json{{"song_id", "s_3"}}).value();
  EXPECT_EQ(ids(docs), (std::vector<std::string>{"s_2", "s_5"}));
  EXPECT_EQ(focused(docs), 1u);  // the focused tab in the middle: the one that followed it
}

TEST(DocSet, DocumentToolErrors) {
  const DocSetHandle docs = new_docs("s");
  struct Case {
    const char* tool;
    Json input;
    const char* error;
  };
  // One song is open throughout, which shows the order of checks in close_song: a missing, empty
  // or non-string id is reported first, then the last song is refused, and only then is the id
  // looked up.
  const Case cases[] = {
      {"close_song", Json{{"song_id", "nope"}}, "close_song: can't close the last open song"},
      {"select_song", Json{{"song_id", ""}}, "select_song: `song_id` (string) is required"},
      {"select_song", Json{{"song_id", 5}}, "select_song: `song_id` (string) is required"},
      {"select_song", Json::object(), "select_song: `song_id` (string) is required"},
      {"select_song", Json{{"song_id", "x\"y"}}, "select_song: no song \"x\\\"y\""},
      {"close_song", Json{{"song_id", ""}}, "close_song: `song_id` (string) is required"},
      {"close_song", Json{{"song_id", 1}}, "close_song: `song_id` (string) is required"},
      {"close_song", nullptr, "close_song: `song_id` (string) is required"},
      {"new_song", Json{{"name", ""}}, "new_song: `name` (non-empty string) is required"},
      {"new_song", Json::array(), "new_song: `name` (non-empty string) is required"},
  };
  for (const Case& c : cases) {
    auto r = call(docs, 0, c.tool, c.input);
    ASSERT_FALSE(r.has_value()) << c.tool << " " << c.input.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // With a second song open, the id from the first case gets past the last-song check and reaches
  // the lookup.
  add_document(docs, "b");
  EXPECT_EQ(call(docs, 0, "close_song", Json{{"song_id", "nope"}}).error(), "close_song: no song \"nope\"");
  EXPECT_EQ(ids(docs).size(), 2u);
}

TEST(DocSet, ListSongsAndMetas) {
  const DocSetHandle docs = new_docs("s");
  add_document(docs, "Bass");
  ASSERT_TRUE(call(docs, 1, "set_tempo", Json{{"bpm", 92.5}}).has_value());
  ASSERT_TRUE(call(docs, 1, "add_notes", Json::parse(R"({"track": 0, "notes": [{"pitch": 40, "start_tick": 0, "len_tick": 1}]})")).has_value());
  // Called through s_2 yet focuses s_1: the set tools act on the whole set, whereas set_tempo and
  // add_notes above act on the song whose registry is used.
  ASSERT_TRUE(call(docs, 1, "select_song", Json{{"song_id", "s_1"}}).has_value());
  // The listing keeps the tempo exact at 92.5; the summary checked further down rounds it to a
  // whole number.
  EXPECT_EQ(call(docs, 1, "list_songs", nullptr).value(), Json::parse(R"({"songs": [
      {"song_id": "s_1", "name": "Untitled", "active": true, "notes": 0, "bpm": 120.0},
      {"song_id": "s_2", "name": "Bass", "active": false, "notes": 1, "bpm": 92.5}]})"));
  std::lock_guard lock(docs->mutex);
  const auto metas = docs->set.metas();
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0], (mcp_rendezvous::InstanceMeta{"s_1", "Untitled", mcp_rendezvous::InstanceFamily::Midi,
                                                    "0 note(s) @ 120 bpm", 1}));
  EXPECT_EQ(metas[1].summary, "1 note(s) @ 92 bpm");  // a tie goes to the even number
}

TEST(DocSet, MetaSummaryWritesEveryDigitOfAHugeTempo) {
  const DocSetHandle docs = new_docs("s");
  ASSERT_TRUE(call(docs, 0, "set_tempo", Json{{"bpm", 1e300}}).has_value());
  // 1e300 has 301 digits before the point; with the 16 other characters and the final NUL that
  // needs 318 bytes, so 400 hold it uncut.
  char want[400];
  std::snprintf(want, sizeof want, "0 note(s) @ %.0f bpm", 1e300);
  std::lock_guard lock(docs->mutex);
  const std::string summary = docs->set.metas()[0].summary;
  EXPECT_EQ(summary, want);
  EXPECT_EQ(summary.size(), std::string("0 note(s) @  bpm").size() + 301);
}

}  // namespace
}  // namespace tovix::midi
