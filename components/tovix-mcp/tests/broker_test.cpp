/*
 * Drives the broker and its JSON-RPC layer against serving processes imitated on threads of the
 * test itself. Each fake publishes a descriptor in a temporary folder; a broker built on that
 * folder finds the descriptors, asks the sockets they name, and hands what it learns to the tool
 * listing and tool calls. Expected texts are compared in full in many places, so a changed message
 * or JSON layout shows up here. The fakes' settings are shared with their serving threads and are
 * changed through `configure`, which holds the handler's lock. Timing tests rely on short limits
 * given to the broker, with slack left for a slow machine.
 */
#include "tovix/mcp/broker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <set>

#include "../../tovix-listen/tests/test_support.hpp"
#include "../testing/fake_instance.hpp"
#include "temp_dir.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/listen.hpp"
#include "tovix/mcp/jsonrpc.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"

namespace tovix::mcp {
namespace {

namespace fs = std::filesystem;
namespace rv = tovix::mcp_rendezvous;
using json::Json;
using testing::FakeInstance;
using testing::meta;
using testing::object_schema;
using testing::tool_entry;

using testing::TempDir;

// The id of a process that has exited.
std::uint32_t dead_pid() {
  // The child leaves through `_exit`, so it runs none of the test program's exit handlers and
  // flushes no inherited buffers. The parent must reap it: until then the exited child stays a
  // zombie and its id still counts as existing.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<std::uint32_t>(pid);
}

// The stream is a temporary, so the text is flushed and the file closed when the statement ends,
// before a broker can look at it. An existing file is emptied first.
void touch(const fs::path& p, const std::string& text = "") { std::ofstream(p) << text; }

// Bounds short enough that a peer which never answers costs a test a fraction of a second: three
// are 300 ms, the last 2000 ms.
const broker::Limits FAST{{std::chrono::milliseconds(300), std::chrono::milliseconds(300)},
                          {std::chrono::milliseconds(300), std::chrono::milliseconds(2000)}};

TEST(Broker, ScanListsEveryInstanceAndCleansUpAfterTheDead) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  // One descriptor stands for both instances, as when one process hosts two plug-ins, so a single
  // file has to give two entries in the scan.
  FakeInstance both(dir, {meta("0a1b2c3d", "Lead"), meta("11111111", "Pad", rv::InstanceFamily::Effect)}, Json::array());
  // File names start with the process id, then a dash and a number. The id in front is what marks
  // these files as left over from a dead process.
  const std::string stale = std::to_string(dead_pid()) + "-00000001";
  touch(dir / (stale + ".json"), R"({"transport":"unix_socket","path":"/nonexistent.sock","token":"t"})");
  touch(dir / (stale + ".sock"));
  touch(dir / (stale + ".err"), "serve failed: x");
  // "abc" is not a process id, so no living process can be behind this file and the scan removes
  // it like a stale one.
  touch(dir / "abc-00000001.json", "not a descriptor");
  // The test's own process id is certain to be alive. The number ffff keeps the name apart from
  // those of FakeInstance, whose counter starts at 1 in this same process.
  const std::string alive = std::to_string(::getpid()) + "-0000ffff";
  touch(dir / (alive + ".err"), "serve failed: y");
  touch(dir / (alive + ".json"), R"({"transport":"unix_socket","path":"/nonexistent.sock","token":"t"})");

  // The first folder does not exist; the scan has to pass over it and still read the second.
  const broker::Broker b({tmp.path / "missing", dir}, FAST);
  const auto live = b.scan();
  // Just the two served instances count. The descriptor with the living id names a socket that
  // does not exist, so it adds no entry, though its file is kept.
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].meta.id, "0a1b2c3d");
  EXPECT_EQ(live[1].meta.id, "11111111");
  EXPECT_EQ(live[0].descriptor, both.descriptor());
  EXPECT_EQ(live[1].descriptor, both.descriptor());
  // Dead or unnamed processes' files are gone; a living process's stay, even when unreachable.
  EXPECT_FALSE(fs::exists(dir / (stale + ".json")));
  EXPECT_FALSE(fs::exists(dir / (stale + ".sock")));
  EXPECT_FALSE(fs::exists(dir / (stale + ".err")));
  EXPECT_FALSE(fs::exists(dir / "abc-00000001.json"));
  EXPECT_TRUE(fs::exists(dir / (alive + ".err")));
  EXPECT_TRUE(fs::exists(dir / (alive + ".json")));
  // The names come from the files present, not from who answers: the unreachable descriptor is
  // included, while the .err file beside it is not.
  EXPECT_EQ(b.descriptor_names(), (std::set<std::string>{both.descriptor().filename().string(), alive + ".json"}));
}

TEST(Broker, AnotherUsersDescriptorIsLeftAlone) {
  // Only root may give a file away with `chown`, so without it the situation cannot be set up and
  // the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  fs::create_directories(dir);
  // The dead process id would make this file a candidate for removal; its owner is the one thing
  // that must keep it in place.
  const fs::path foreign = dir / (std::to_string(dead_pid()) + "-00000002.json");
  touch(foreign, R"({"transport":"unix_socket","path":"/nonexistent.sock","token":"t"})");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  FakeInstance real(dir, {meta("aaaaaaaa", "Mine")}, Json::array());
  // Another user's descriptor naming our real socket is not even contacted.
  touch(dir / "1-00000003.json", rv::ImageEndpoint{rv::UnixSocket{rv::sibling_path(real.descriptor(), "sock")}, "t"}.to_text().value());
  ASSERT_EQ(::chown((dir / "1-00000003.json").c_str(), 65534, 65534), 0);
  const broker::Broker b({dir}, FAST);
  // Taken before the scan, so the check below measures what this one scan costs: a single list
  // request to the real instance, reached through its own descriptor.
  const int before = real.handler().requests;
  ASSERT_EQ(b.scan().size(), 1u);
  EXPECT_EQ(real.handler().requests, before + 1);
  EXPECT_TRUE(fs::exists(foreign));
}

TEST(Broker, ListingWarnsAboutBadRepliesOnStandardError) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  FakeInstance bad(dir, {meta("aaaaaaaa", "A")}, Json::array());
  const broker::Broker b({dir}, FAST);
  const std::string path = bad.descriptor().string();
  struct Case {
    Json list;
    std::string error;
    std::string warning;
  };
  // The handler looks at `list_error` first and at `list_override` second. The first two cases
  // therefore leave the error empty, and the last leaves the override null and sets "boom".
  const Case cases[] = {
      {Json::array({Json{{"id", "x"}}}), "",
       "tovix-mcp: " + path + " returned an unparseable instance list: missing field `name`\n"},
      {Json{{"id", "x"}}, "",
       "tovix-mcp: " + path + " returned an unparseable instance list: invalid type: map, expected a sequence\n"},
      {Json(), "boom", "tovix-mcp: " + path + " errored on list_instances: boom\n"},
  };
  for (const Case& c : cases) {
    // Both settings are replaced in every round, so nothing from the previous case lingers, and
    // under the handler's lock, because the serving thread reads them.
    bad.handler().configure([&](testing::FakeHandler& h) {
      h.list_override = c.list;
      h.list_error = c.error;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(b.scan().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    // A bad reply still proves that a process is there, so its descriptor must survive the scan.
    EXPECT_TRUE(fs::exists(bad.descriptor()));
  }
  // The array form of a record is accepted.
  bad.handler().configure([](testing::FakeHandler& h) {
    // The error has to be cleared as well: it is checked before the override, and "boom" left in
    // place would hide the array set on the next line.
    h.list_error.clear();
    // The values stand in the record's field order: id, name, family, summary, touched. "midi" is
    // in third place and becomes the family checked below.
    h.list_override = Json::array({Json::array({"id1", "n", "midi", "s", 3})});
  });
  ASSERT_EQ(b.scan().size(), 1u);
  EXPECT_EQ(b.scan()[0].meta.family, rv::InstanceFamily::Midi);
}

TEST(Broker, AHungInstanceDelaysAListingOnlyUpToTheLimit) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  FakeInstance fine_a(dir, {meta("aaaaaaaa", "A")}, Json::array());
  FakeInstance fine(dir, {meta("bbbbbbbb", "B")}, Json::array());
  // A socket that accepts (the kernel's backlog) but never answers.
  const fs::path stuck_descriptor = dir / (std::to_string(::getpid()) + "-0000abcd.json");
  // The listener stays a local of the test and no thread serves it, so the socket exists for the
  // whole scan and a connection attempt has something to reach.
  auto stuck = rv::Listener::bind_native(stuck_descriptor);
  ASSERT_TRUE(stuck);
  ASSERT_TRUE((rv::ImageEndpoint{stuck->transport(), "t"}.write(stuck_descriptor)));
  const broker::Broker b({dir}, FAST);
  const auto start = std::chrono::steady_clock::now();
  const auto live = b.scan();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(live.size(), 2u);
  // The stuck peer may use up a 300 ms bound; two seconds leaves room for a loaded machine while
  // still catching a scan that waits without end.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(fs::exists(stuck_descriptor));  // its process lives: kept
}

TEST(Broker, ResolveRules) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  // The folder does not exist yet, as FakeInstance creates it, so the first lookup also covers a
  // broker started before any plug-in.
  const broker::Broker b({dir}, FAST);
  EXPECT_EQ(b.resolve(std::nullopt).error(),
            "no live tovix instance found — load a Tovix plugin with MCP authoring enabled");
  FakeInstance one(dir, {meta("0a1b2c3d", "Lead")}, Json::array());
  ASSERT_TRUE(b.resolve(std::nullopt));
  EXPECT_EQ(b.resolve(std::nullopt)->id, "0a1b2c3d");
  // White space around an id is trimmed. An id that is blank after trimming, as in the next check,
  // counts as none given and picks the sole live instance.
  EXPECT_EQ(b.resolve(" \t0a1b2c3d\n")->id, "0a1b2c3d");
  EXPECT_EQ(b.resolve("  ")->id, "0a1b2c3d");
  // Ids are compared with regard to case, so the upper-case form is unknown. The error lists what
  // is live so that the caller can choose again.
  EXPECT_EQ(b.resolve("0A1B2C3D").error(), "no live tovix with id \"0A1B2C3D\". Live: Lead (synth) [0a1b2c3d]");
  FakeInstance two(dir, {meta("ffff0000", "Verb", rv::InstanceFamily::Effect)}, Json::array());
  const auto several = b.resolve(std::nullopt);
  ASSERT_FALSE(several);
  // The two instances may be listed in either order, so the fixed beginning is checked by itself
  // and each entry is searched for separately.
  EXPECT_TRUE(several.error().starts_with(
      "several tovixes are live — pass `instance` (the id from list_instances; it's shown in each tovix's UI). Live: "));
  EXPECT_NE(several.error().find("Lead (synth) [0a1b2c3d]"), std::string::npos);
  EXPECT_NE(several.error().find("Verb (effect) [ffff0000]"), std::string::npos);
}

TEST(Jsonrpc, ToolListMergesInstancesFirstOfferWins) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  const listen::testing::ScopedEnv home("HOME", tmp.path.string());  // no listen configuration here
  const listen::testing::ScopedEnv key("TOVIX_LISTEN_API_KEY", std::nullopt);
  const broker::Broker b({dir}, FAST);
  // Of these seven entries only "shared" and "bare" can be offered. The others have a refused
  // schema, lack a name, are not an object, or use a name the broker keeps for itself.
  FakeInstance first(
      dir, {meta("aaaaaaaa", "A")},
      Json::array({tool_entry("shared", "from first",
                              object_schema(Json{{"x", Json{{"type", "integer"}}}})),
                   tool_entry("bare", "no properties", Json{{"type", "object"}}),
                   tool_entry("odd", "schema not an object", Json(true)),
                   tool_entry("null_properties", "properties not an object",
                              Json{{"type", "object"}, {"properties", nullptr}}),
                   Json{{"description", "nameless"}}, Json(5),
                   tool_entry("listen_audio", "taken by the broker", object_schema())}));
  FakeInstance second(dir, {meta("bbbbbbbb", "B")},
                      Json::array({tool_entry("shared", "from second", object_schema()),
                                   tool_entry("only_second", "", object_schema())}));
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this first listing because it is the one that reports the
  // refused tools.
  const Json tools = jsonrpc::tools_list(b);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> names;
  // Four tools remain: list_instances from the broker, "shared" once although both instances offer
  // it, "bare", and "only_second".
  for (const Json& t : tools) names.push_back(t["name"]);
  // Scan order within a folder is the file system's: the two instances may come either way round.
  ASSERT_EQ(tools.size(), 4u) << tools.dump();
  EXPECT_EQ(names[0], "list_instances");
  // Gives a null value when no tool has the name, which is why the checks for left-out tools below
  // ask for `is_null`.
  const auto find = [&](const std::string& name) {
    for (const Json& t : tools)
      if (t["name"] == name) return t;
    return Json();
  };
  const Json shared = find("shared");
  // A fresh scan of the unchanged folder tells which instance came first, and the description of
  // "shared" has to come from that one.
  const bool first_scanned = b.scan().front().meta.id == "aaaaaaaa";
  EXPECT_EQ(shared["description"], first_scanned ? "from first" : "from second");
  // The broker adds an `instance` property to the offered schemas so that a call can name its
  // target. It must stay optional, hence the check that no `required` list appears.
  EXPECT_EQ(shared["inputSchema"]["properties"]["instance"], jsonrpc::instance_property());
  EXPECT_FALSE(shared["inputSchema"].contains("required"));
  // A schema without `properties` is valid; the member is created to hold the added `instance`.
  EXPECT_EQ(find("bare")["inputSchema"]["properties"], (Json{{"instance", jsonrpc::instance_property()}}));
  EXPECT_TRUE(find("only_second").is_object());
  // Tools whose schema MCP refuses are left out, each named once on standard error.
  EXPECT_TRUE(find("odd").is_null());
  EXPECT_TRUE(find("null_properties").is_null());
  EXPECT_NE(warned.find("tovix-mcp: left out the tool \"odd\" of instance aaaaaaaa"), std::string::npos) << warned;
  EXPECT_NE(warned.find("tovix-mcp: left out the tool \"null_properties\" of instance aaaaaaaa"), std::string::npos)
      << warned;
  ::testing::internal::CaptureStderr();
  // The same listing again gives the same tools but no warnings: the refused ones have already
  // been reported.
  EXPECT_EQ(jsonrpc::tools_list(b).size(), 4u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Jsonrpc, ToolsMcpRefusesAreLeftOut) {
  const Json props{{"a", Json{{"type", "number"}}}};
  struct Case {
    Json entry;
    bool offered;
  };
  // The schema must be an object whose `type` is exactly the string "object"; even the array
  // ["object"] is refused. `properties` and `required` may be absent but must be well formed when
  // present. A missing description is fine, a number is not, and an `outputSchema` is held to an
  // object type too.
  const Case cases[] = {
      {tool_entry("t", "d", object_schema(props)), true},
      {tool_entry("t", "d", Json{{"type", "object"}, {"required", Json::array({"a"})}}), true},
      {Json{{"name", "t"}, {"inputSchema", Json{{"type", "object"}}}}, true},
      {tool_entry("t", "d", Json(true)), false},
      {tool_entry("t", "d", Json::array()), false},
      {tool_entry("t", "d", Json{{"properties", props}}), false},
      {tool_entry("t", "d", Json{{"type", "array"}}), false},
      {tool_entry("t", "d", Json{{"type", Json::array({"object"})}}), false},
      {tool_entry("t", "d", Json{{"type", "object"}, {"required", "a"}}), false},
      {tool_entry("t", "d", Json{{"type", "object"}, {"required", Json::array({1})}}), false},
      {tool_entry("t", "d", Json{{"type", "object"}, {"properties", Json{{"a", 3}}}}), false},
      {tool_entry("t", "d", Json{{"type", "object"}, {"properties", Json::array()}}), false},
      {Json{{"name", "t"}}, false},
      {Json{{"name", "t"}, {"description", 5}, {"inputSchema", object_schema()}}, false},
      {Json{{"name", "t"}, {"inputSchema", object_schema()}, {"outputSchema", Json{{"type", "string"}}}}, false},
      {Json{{"name", "t"}, {"inputSchema", object_schema()}, {"outputSchema", object_schema(props)}}, true},
  };
  // `offered_tool_problem` gives a problem or nothing, so its negation means the entry may be
  // offered. The entry is printed on a mismatch because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(!jsonrpc::offered_tool_problem(c.entry), c.offered) << c.entry.dump();
}

TEST(Jsonrpc, CallsAreForwardedAndTheirResultsConverted) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  const broker::Broker b({dir}, FAST);
  FakeInstance one(dir, {meta("aaaaaaaa", "A")}, Json::array(), "one");
  const auto call = [&](Json params) { return jsonrpc::tools_call(params, b); };

  // The `instance` here is a number, not an id. The call behaves as if none were named and goes to
  // the only live instance, and the member is taken out of the forwarded arguments, so the echo
  // holds just "k".
  const Json echoed = call(Json{{"name", "echo"}, {"arguments", Json{{"instance", 5}, {"k", "v"}}}});
  EXPECT_FALSE(echoed.contains("isError"));
  // The text is parsed again before comparing, so this check depends on the values and not on the
  // spacing or key order of the printed JSON.
  EXPECT_EQ(Json::parse(echoed["content"][0]["text"].get<std::string>()),
            (Json{{"arguments", Json{{"k", "v"}}}, {"from", "one"}, {"instance", "aaaaaaaa"}, {"tool", "echo"}}));

  const Json rendered = call(Json{{"name", "render"}, {"arguments", Json{{"instance", "aaaaaaaa"}}}});
  // The handler's reply has one image, one audio clip and "peak". Each clip becomes a block of its
  // own, and the rest is printed as the leading text block, giving 1 + 1 + 1 = 3.
  ASSERT_EQ(rendered["content"].size(), 3u);
  EXPECT_EQ(rendered["content"][0], (Json{{"type", "text"}, {"text", "{\n  \"peak\": 0.5\n}"}}));
  EXPECT_EQ(rendered["content"][1], (Json{{"type", "image"}, {"data", testing::PNG_B64}, {"mimeType", "image/png"}}));
  EXPECT_EQ(rendered["content"][2], (Json{{"type", "audio"}, {"data", testing::WAV_B64}, {"mimeType", "audio/flac"}}));

  // A plain string result is printed as JSON like any other value, so its quotation marks are part
  // of the text.
  EXPECT_EQ(call(Json{{"name", "text"}})["content"][0]["text"], "\"plain text result\"");
  // A failing tool gives a result marked as an error, not a JSON-RPC error, so the client sees the
  // tool's own message.
  EXPECT_EQ(call(Json{{"name", "fail"}}), jsonrpc::tool_error("tool failed on purpose"));
  EXPECT_EQ(call(Json{{"name", "echo"}, {"arguments", Json{{"instance", "nope"}}}}),
            jsonrpc::tool_error("no live tovix with id \"nope\". Live: A (synth) [aaaaaaaa]"));
  EXPECT_EQ(call(Json(nullptr)), jsonrpc::tool_error("missing tool name"));
  EXPECT_EQ(call(Json{{"arguments", Json::object()}}), jsonrpc::tool_error("missing tool name"));
  // Answered from the broker's own list; the fake handler has no tool of this name. The
  // descriptor's path does not appear among the printed members.
  const Json instances = call(Json{{"name", "list_instances"}});
  EXPECT_EQ(instances["content"][0]["text"],
            "[\n  {\n    \"family\": \"synth\",\n    \"id\": \"aaaaaaaa\",\n    \"name\": \"A\",\n    \"summary\": "
            "\"summary of A\",\n    \"touched\": 1\n  }\n]");
}

TEST(Jsonrpc, ReservedMembersThatGiveNoBlockStayInTheText) {
  // An empty image list gives no block. Were the member removed all the same, that part of the
  // tool's answer would vanish, so it stays in the text.
  EXPECT_EQ(jsonrpc::convert_result(Json{{"_mcp_images", Json::array()}, {"a", 1}}),
            jsonrpc::text_content("{\n  \"_mcp_images\": [],\n  \"a\": 1\n}"));
  // Numbers are not image data, so neither element becomes a block and only the text block is
  // left.
  EXPECT_EQ(jsonrpc::convert_result(Json{{"_mcp_images", Json::array({1, 2})}})["content"].size(), 1u);
  // A bare string is taken as the audio data with audio/wav assumed. The object form with `data`
  // alone gives no block.
  EXPECT_EQ(jsonrpc::audio_content_block(Json("UklG")),
            (Json{{"type", "audio"}, {"data", "UklG"}, {"mimeType", "audio/wav"}}));
  EXPECT_FALSE(jsonrpc::audio_content_block(Json{{"data", "x"}}));
  EXPECT_FALSE(jsonrpc::audio_content_block(Json(3)));
}

TEST(Jsonrpc, MethodsAndEnvelopes) {
  // No instance is needed: these methods are answered without one, so a folder that does not exist
  // will do.
  const broker::Broker b({fs::path("/nonexistent")});
  EXPECT_EQ(jsonrpc::handle("ping", std::nullopt, b).value(), Json::object());
  // The versions spoken are echoed; any other is answered with the latest.
  for (std::string_view version : jsonrpc::PROTOCOL_VERSIONS)
    EXPECT_EQ(jsonrpc::handle("initialize", Json{{"protocolVersion", version}}, b).value()["protocolVersion"], version);
  for (const char* other : {"2099-01-01", "1999-01-01", ""})
    EXPECT_EQ(jsonrpc::handle("initialize", Json{{"protocolVersion", other}}, b).value()["protocolVersion"],
              "2025-06-18");
  // A version that is not a string is answered with 2024-11-05, unlike an unknown string, which
  // gets the latest.
  EXPECT_EQ(jsonrpc::handle("initialize", Json{{"protocolVersion", 5}}, b).value()["protocolVersion"], "2024-11-05");
  // Method names are matched with regard to case: "ping" works above, "Ping" is not found.
  const auto missing = jsonrpc::handle("Ping", std::nullopt, b);
  ASSERT_FALSE(missing);
  EXPECT_EQ(json::print(jsonrpc::reply(Json(nullptr), missing)),
            R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(json::print(jsonrpc::list_changed_notification()), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
}

// Every line gets its answer: a request its reply, a line that is not one a protocol error.
TEST(Jsonrpc, LinesThatAreNoRequestAreAnswered) {
  // The id stands outside the nested part, so the refusal can still carry it and the client can
  // match the error to its request 41.
  std::string deep = R"({"jsonrpc":"2.0","method":"tools/call","id":41,"params":{"arguments":)";
  // As many brackets are closed as opened, so the line is well-formed JSON and only its depth, 200
  // against a limit of 128, can be the reason for refusal.
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}}";
  // Here the id itself is what nests too deeply, so it cannot be given back and the reply carries
  // null.
  std::string deep_id = R"({"id":)";
  for (int i = 0; i < 200; ++i) deep_id += "[";
  for (int i = 0; i < 200; ++i) deep_id += "]";
  deep_id += R"(,"method":"ping"})";
  const struct {
    std::string line;
    std::string reply;  // empty: no reply
  } cases[] = {
      {"{not json", R"({"error":{"code":-32700,"message":"parse error: the line is not JSON"},"id":null,"jsonrpc":"2.0"})"},
      {"[1,2", R"({"error":{"code":-32700,"message":"parse error: the line is not JSON"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"invalid request: batches are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32600,"message":"invalid request: batches are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {"7", R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC request object"},"id":null,"jsonrpc":"2.0"})"},
      {R"("ping")",
       R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC request object"},"id":null,"jsonrpc":"2.0"})"},
      {"{}", R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC request object"},"id":null,"jsonrpc":"2.0"})"},
      {deep, R"({"error":{"code":-32600,"message":"invalid request: nested deeper than 128 levels"},"id":41,"jsonrpc":"2.0"})"},
      {deep_id,
       R"({"error":{"code":-32600,"message":"invalid request: nested deeper than 128 levels"},"id":null,"jsonrpc":"2.0"})"},
      {"", ""},
      {" \t ", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", ""},
  };
  for (const auto& c : cases) {
    // The message is kept in a variable because `answer` points into it and is used until the end
    // of the round.
    const jsonrpc::Message m = jsonrpc::read_message(c.line);
    const auto* answer = std::get_if<jsonrpc::Answer>(&m);
    // Blank lines, notifications and replies from the client must come back as Ignored, which is
    // distinct from an answer with nothing in it.
    if (c.reply.empty()) {
      EXPECT_TRUE(std::holds_alternative<jsonrpc::Ignored>(m)) << c.line;
    } else {
      ASSERT_NE(answer, nullptr) << c.line;
      EXPECT_EQ(json::print(answer->reply), c.reply) << c.line;
    }
  }
  // Odd but acceptable: the id may be any JSON value, and a method that is not a string is read as
  // an empty name. An explicit null for `params` is kept as a null value, not treated as absent.
  const jsonrpc::Message request = jsonrpc::read_message(R"({"id":[1],"method":5,"params":null})");
  ASSERT_TRUE(std::holds_alternative<jsonrpc::Request>(request));
  EXPECT_EQ(std::get<jsonrpc::Request>(request).id, Json::array({1}));
  EXPECT_EQ(std::get<jsonrpc::Request>(request).method, "");
  EXPECT_EQ(std::get<jsonrpc::Request>(request).params, Json(nullptr));
}

}  // namespace
}  // namespace tovix::mcp

namespace tovix::mcp {
namespace {

TEST(Jsonrpc, ListenAudioIsOfferedWithAKeyAndAnsweredThroughTheService) {
  listen::testing::TempHome home;
  const broker::Broker b({home.path / "instances"});
  // Asks for the listing anew at each call, so the same broker can be checked before and after the
  // listen settings are installed.
  const auto names = [&] {
    std::vector<std::string> out;
    for (const Json& t : jsonrpc::tools_list(b)) out.push_back(t["name"]);
    return out;
  };
  // With no live instance the broker offers tovix_status in place of list_instances, and without a
  // key it does not offer listen_audio.
  EXPECT_EQ(names(), std::vector<std::string>{"tovix_status"});
  const Json clip{{"label", "ref"}, {"audio_b64", "UklGRgQAAABXQVZF"}};
  // A client may call the tool although it is not listed; it then gets the text on how things
  // stand, not an unknown-tool error.
  const Json not_configured = jsonrpc::tools_call(
      Json{{"name", "listen_audio"}, {"arguments", Json{{"query", "q"}, {"clips", Json::array({clip})}}}}, b);
  EXPECT_EQ(not_configured, jsonrpc::tool_error(listen::not_configured_text()));
  // No key is installed yet, but the missing field is what gets reported: the input is checked
  // before the configuration.
  EXPECT_EQ(jsonrpc::tools_call(Json{{"name", "listen_audio"}, {"arguments", Json{{"clips", Json::array()}}}}, b),
            jsonrpc::tool_error("listen_audio: invalid input — missing field `query`"));

  listen::testing::Child mock({"python3", std::string(TOVIX_LISTEN_MOCK),
                               "--log", (home.path / "log.jsonl").string()});
  // Waiting for this line also makes sure that the mock has its port before anything connects to
  // it.
  const std::string port = mock.read_line();
  ASSERT_TRUE(port.starts_with("PORT ")) << "the mock listen service did not start";
  // Drops the five characters of "PORT ", so "PORT 8123" gives "8123". The broker was made before
  // these settings were installed, so the listing below also shows that they are read afresh.
  listen::install_listen_url("http://127.0.0.1:" + port.substr(5)).value();
  listen::install_listen_api_key("sk-test").value();
  const auto offered = names();
  EXPECT_EQ(offered, (std::vector<std::string>{"tovix_status", "listen_audio"}));
  EXPECT_EQ(jsonrpc::tools_list(b)[1]["inputSchema"], listen::input_schema());
  const Json answered = jsonrpc::tools_call(
      Json{{"name", "listen_audio"},
           {"arguments", Json{{"query", "q"}, {"model", "m1"}, {"clips", Json::array({clip})}}}},
      b);
  EXPECT_EQ(answered, jsonrpc::text_content("{\n  \"answer\": \"heard 1 clip(s): q\",\n  \"backend\": \"hosted\",\n  \"model\": \"m1\"\n}"));
}

}  // namespace
}  // namespace tovix::mcp

namespace tovix::mcp {
namespace {

// A serving process that can be made to stop answering (as one stopped by a signal or held in a
// debugger does: connections are taken by the system, nothing is read) and to answer again.
class PausableInstance {
 public:
  // On a failed bind or write the constructor returns without starting the thread, and the
  // destructor allows for that. The number 0x5a5a is far from FakeInstance's counter, which shares
  // this process id, so the two kinds of descriptor do not collide in one folder.
  PausableInstance(const fs::path& dir, rv::InstanceMeta meta) {
    handler_.instances = {std::move(meta)};
    handler_.tools = Json::array({tool_entry("paused_tool", "", object_schema())});
    fs::create_directories(dir);
    descriptor_ = dir / rv::descriptor_file_name(static_cast<std::uint32_t>(::getpid()), 0x5a5a);
    auto listener = rv::Listener::bind_native(descriptor_);
    if (!listener || !rv::ImageEndpoint{listener->transport(), "tok"}.write(descriptor_)) return;
    socket_ = std::get<rv::UnixSocket>(listener->transport()).path;
    // The thread takes over the listener but uses the handler and flags through `this`, so the
    // object must stay in place until the thread is joined.
    thread_ = std::thread([this, l = std::move(*listener)]() mutable {
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          // The pause is taken before `accept`, so while paused, new connections wait in the
          // system's queue unread. Stopping ends the wait as well; otherwise destroying a paused
          // instance would hang in `join`.
          resumed_.wait(lock, [&] { return !paused_ || stop_; });
          if (stop_) return;
        }
        // A thread already waiting here when `pause` is called still serves one more connection,
        // since the flag is looked at again only on the next round.
        auto c = l.accept();
        if (stop_) return;
        if (c) mcp_server::serve_connection(std::move(*c), "tok", handler_);
      }
    });
  }
  // The order matters: the flag is set first, then both places where the thread may sleep are
  // woken, the condition by the notification and `accept` by a connection, and only then is it
  // joined.
  ~PausableInstance() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    resumed_.notify_all();
    (void)rv::Stream::connect(rv::UnixSocket{socket_});
    if (thread_.joinable()) thread_.join();
  }
  // Takes effect from the next connection on.
  void pause() {
    const std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void resume() {
    {
      const std::lock_guard lock(mutex_);
      paused_ = false;
    }
    // The paused thread waits without a time limit, so clearing the flag would go unnoticed
    // without this notification.
    resumed_.notify_all();
  }

 private:
  // Used by the serving thread without a copy, so the destructor joins the thread before the
  // members are destroyed.
  testing::FakeHandler handler_;
  fs::path descriptor_;
  fs::path socket_;
  std::mutex mutex_;
  std::condition_variable resumed_;
  bool paused_ = false;
  bool stop_ = false;
  std::thread thread_;
};

template <class F>
std::chrono::milliseconds timed(F&& f) {
  // A steady clock is not moved by changes to the system time. The cast below drops fractions, so
  // 350.9 ms counts as 350.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(Broker, AStoppedInstanceCostsOneBoundThenNothingUntilItAnswers) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  const listen::testing::ScopedEnv home("HOME", tmp.path.string());
  const listen::testing::ScopedEnv key("TOVIX_LISTEN_API_KEY", std::nullopt);
  // FakeInstance can be neither copied nor moved, as its thread holds its address, so the vector
  // owns pointers to the instances.
  std::vector<std::unique_ptr<FakeInstance>> healthy;
  for (const char* id : {"aaaaaaaa", "bbbbbbbb", "cccccccc"})
    healthy.push_back(std::make_unique<FakeInstance>(dir, std::vector{meta(id, id)},
                                                     Json::array({tool_entry(std::string("t_") + id, "", object_schema())})));
  PausableInstance paused(dir, meta("dddddddd", "D"));
  const broker::Limits bound{{std::chrono::milliseconds(400), std::chrono::milliseconds(400)},
                             {std::chrono::milliseconds(400), std::chrono::milliseconds(2000)}};
  const broker::Broker b({dir}, bound);
  // All four answer at first, so what happens later comes from the pause and not from a failed
  // start.
  ASSERT_EQ(b.scan().size(), 4u);

  paused.pause();
  const auto names = [&] {
    std::set<std::string> out;
    for (const Json& t : jsonrpc::tools_list(b)) out.insert(t["name"]);
    return out;
  };
  std::set<std::string> listed;
  // Asked side by side: the stopped one costs its bound once, in whichever request meets it first
  // (the scan may still get the last connection it takes before it stops), not once per instance
  // or request.
  const auto first = timed([&] {
    (void)b.scan();
    listed = names();
  });
  // The lower limit shows that the stopped instance was really waited for, with 50 ms of tolerance
  // below the 400 ms bound. The upper one, 750 ms, is under 2 × 400 = 800 ms, so waiting for it a
  // second time would fail the test.
  EXPECT_GE(first, std::chrono::milliseconds(350));
  EXPECT_LT(first, std::chrono::milliseconds(750));
  EXPECT_EQ(listed, (std::set<std::string>{"list_instances", "t_aaaaaaaa", "t_bbbbbbbb", "t_cccccccc"}));
  for (int i = 0; i < 3; ++i) {
    // Half the 400 ms bound: a listing that waited for the stopped instance again could not finish
    // in this time.
    EXPECT_LT(timed([&] { listed = names(); }), std::chrono::milliseconds(200)) << i;
    EXPECT_EQ(listed.size(), 4u);
    Json call;
    // A call to a healthy instance must not pay for the stopped one either, although both
    // descriptors lie in the same folder.
    EXPECT_LT(timed([&] {
                call = jsonrpc::tools_call(Json{{"name", "echo"}, {"arguments", Json{{"instance", "bbbbbbbb"}}}}, b);
              }),
              std::chrono::milliseconds(200));
    EXPECT_FALSE(call.contains("isError")) << call.dump();
  }

  // Once it answers again it is listed again.
  paused.resume();
  // The broker may need a moment to notice the recovery, so the test polls every 20 ms. The
  // deadline turns a recovery that never comes into a failed check instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!names().contains("paused_tool") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(names().contains("paused_tool"));
}

// A call chooses its target from the instances it knows while their descriptors are unchanged, and
// still sees an instance added or removed in a serving process (which touches its descriptor).
TEST(Broker, CallsSeeInstancesComeAndGo) {
  TempDir tmp;
  const fs::path dir = tmp.path / "instances";
  FakeInstance one(dir, {meta("aaaaaaaa", "A")}, Json::array());
  const broker::Broker b({dir}, FAST);
  const auto call = [&] { return jsonrpc::tools_call(Json{{"name", "echo"}, {"arguments", Json::object()}}, b); };
  EXPECT_FALSE(call().contains("isError"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(call().contains("isError"));
  EXPECT_FALSE(call().contains("isError"));
  // The baseline is read after several calls, when the broker has learned the list. How many
  // requests the learning took is left open on purpose.
  const int asked = one.handler().requests;
  EXPECT_FALSE(call().contains("isError"));
  EXPECT_EQ(one.handler().requests, asked + 1);  // the list was known: only the call went out

  // The calls name no target, so a second instance makes the choice ambiguous. This turns a list
  // that was not refreshed into a visible difference: it would still hold one instance and the
  // call would succeed.
  one.handler().configure([](testing::FakeHandler& h) { h.instances.push_back(meta("bbbbbbbb", "B")); });
  rv::touch_descriptor(one.descriptor());
  EXPECT_TRUE(call().contains("isError")) << "two instances now: a target must be named";
  one.handler().configure([](testing::FakeHandler& h) { h.instances.pop_back(); });
  rv::touch_descriptor(one.descriptor());
  EXPECT_FALSE(call().contains("isError"));
  // A target the known lists do not hold is looked for in a full scan before it is refused.
  one.handler().configure([](testing::FakeHandler& h) { h.instances.push_back(meta("cccccccc", "C")); });
  // The descriptor is deliberately not touched this time, so the known list still holds just
  // "aaaaaaaa" and the new id can be found only by asking the instance again.
  EXPECT_FALSE(jsonrpc::tools_call(Json{{"name", "echo"}, {"arguments", Json{{"instance", "cccccccc"}}}}, b)
                   .contains("isError"));
}

}  // namespace
}  // namespace tovix::mcp
