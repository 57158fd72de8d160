/*
 * Drives StudioHandler with the requests a server passes on and checks the responses. Each open
 * song is one instance under its song id, looked up anew for every request, so songs that are made
 * or closed show in the next one. A call goes on to the tool registry of that song, and the tool's
 * error text comes back unchanged. The last test shares one set between several threads.
 */
#include "tovix/midi/handler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tovix/json/json.hpp"

namespace tovix::midi {
namespace {

using json::Json;
using mcp_rendezvous::BridgeRequest;
using mcp_rendezvous::BridgeResponse;

// Makes a mismatch with the server's handler requirements fail here at compile time, without a
// server being built.
static_assert(mcp_server::Handler<StudioHandler>);

TEST(StudioHandler, ListsOneInstancePerSong) {
  StudioHandler handler(new_docs("9f00aa11"));
  const BridgeResponse r = handler.handle(BridgeRequest::list_instances());
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.result(), Json::parse(R"([{"id": "9f00aa11_1", "name": "Untitled", "family": "midi",
                                         "summary": "0 note(s) @ 120 bpm", "touched": 1}])"));
}

TEST(StudioHandler, ToolsOfASong) {
  StudioHandler handler(new_docs("s"));
  const BridgeResponse r = handler.handle(BridgeRequest::tools("s_1"));
  ASSERT_TRUE(r.is_ok());
  std::vector<std::string> names;
  for (const Json& t : r.result()) {
    names.push_back(t["name"]);
    // Exactly name, description and inputSchema: a further field would fail here.
    EXPECT_EQ(t.size(), 3u);
    EXPECT_TRUE(t["description"].is_string());
    EXPECT_TRUE(t["inputSchema"]["properties"].is_object()) << t.dump();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"add_notes", "clear", "close_song", "export_mid", "import_mid",
                                             "inspect_song", "list_songs", "new_song", "quantize", "select_song",
                                             "set_tempo", "set_time_sig", "transpose"}));
  // Position 1 is clear, which takes no arguments; its schema still has an empty properties object
  // and rules out additional ones.
  EXPECT_EQ(r.result()[1]["inputSchema"], Json::parse(R"({"type": "object", "properties": {}, "additionalProperties": false})"));
  const BridgeResponse missing = handler.handle(BridgeRequest::tools("s_9"));
  ASSERT_FALSE(missing.is_ok());
  EXPECT_EQ(missing.error(), "no such MIDI instance \"s_9\" in this studio");
}

TEST(StudioHandler, Calls) {
  StudioHandler handler(new_docs("s"));
  // The instance exists and only the tool is unknown, so the error names the tool, unlike the
  // unknown instance s_9 above.
  BridgeResponse r = handler.handle(BridgeRequest::call("s_1", "add_track", Json{{"name", "x"}}));
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "no such tool \"add_track\"");
  r = handler.handle(BridgeRequest::call("s_1", "set_tempo", Json::object()));
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "set_tempo: invalid input \u2014 missing field `bpm`");

  // A song made through any song's instance is listed next and serves its own tools.
  r = handler.handle(BridgeRequest::call("s_1", "new_song", Json{{"name", "Bass"}}));
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.result()["song_id"], "s_2");
  r = handler.handle(BridgeRequest::list_instances());
  ASSERT_EQ(r.result().size(), 2u);
  EXPECT_EQ(r.result()[1]["name"], "Bass");
  EXPECT_TRUE(handler.handle(BridgeRequest::tools("s_2")).is_ok());
  r = handler.handle(BridgeRequest::call("s_2", "set_tempo", Json{{"bpm", 100}}));
  ASSERT_TRUE(r.is_ok());
  // The whole number 100 is accepted and set for s_2 alone; s_1 still has its 120 in the next
  // check.
  EXPECT_EQ(r.result()["tempo_bpm"], 100.0);
  EXPECT_EQ(handler.handle(BridgeRequest::call("s_1", "inspect_song", nullptr)).result()["tempo_bpm"], 120.0);

  // A song closed through its own instance: the call completes, later calls find no instance.
  r = handler.handle(BridgeRequest::call("s_2", "close_song", Json{{"song_id", "s_2"}}));
  ASSERT_TRUE(r.is_ok()) << r.error();
  r = handler.handle(BridgeRequest::call("s_2", "inspect_song", Json::object()));
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "no such MIDI instance \"s_2\" in this studio");
}

// The window's thread and the server thread share the set: tools that lock the set (new_song,
// list_songs) and tools that lock a song run beside listings and renames without deadlock.
TEST(StudioHandler, ConcurrentUse) {
  const DocSetHandle docs = new_docs("s");
  StudioHandler handler(docs);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; handler by reference is fine,
    // as the threads are joined before it goes out of scope.
    threads.emplace_back([&handler, t] {
      for (int i = 0; i < 50; ++i) {
        const Json notes = Json::parse(R"({"track": 0, "notes": [{"pitch": 60, "start_tick": 0, "len_tick": 1}]})");
        EXPECT_TRUE(handler.handle(BridgeRequest::call("s_1", "add_notes", notes)).is_ok());
        EXPECT_TRUE(handler.handle(BridgeRequest::call("s_1", "list_songs", nullptr)).is_ok());
        EXPECT_TRUE(handler.handle(BridgeRequest::list_instances()).is_ok());
        // True for i = 0, 10, 20, 30 and 40, so each of the four threads makes five songs. The
        // result is not checked here; the count at the end shows a lost one.
        if (i % 10 == 0) handler.handle(BridgeRequest::call("s_1", "new_song", Json{{"name", std::to_string(t)}}));
      }
    });
  }
  threads.emplace_back([&docs] {
    // Position 0 stays s_1 throughout, since new songs go to the end and nothing is closed.
    for (int i = 0; i < 200; ++i) rename_document(docs, 0, i % 2 ? "A" : "B");
  });
  for (auto& th : threads) th.join();
  const BridgeResponse r = handler.handle(BridgeRequest::list_instances());
  // The first song and 4 × 5 new ones make 21.
  ASSERT_EQ(r.result().size(), 21u);
  // 4 × 50 calls add the same note to s_1. Equal notes are all kept, so a total below 200 would
  // mean a lost update.
  EXPECT_EQ(r.result()[0]["summary"], "200 note(s) @ 120 bpm");
}

}  // namespace
}  // namespace tovix::midi
