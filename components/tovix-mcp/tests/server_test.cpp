// The program in serving mode, driven over its standard input and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>

#include "../testing/fake_instance.hpp"
#include "temp_dir.hpp"
#include "process.hpp"

namespace tovix::mcp {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::Process;

using testing::TempDir;

// This is the child's whole environment, so nothing set in the shell that runs the tests, such as
// a listen key, can change the replies.
std::map<std::string, std::string> env_with_home(const fs::path& home) {
  return {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"TOVIX_LOG", "info"}};
}

// `Process` cannot be copied. Returning it works because the object is built directly in the
// caller's variable.
Process server(const std::map<std::string, std::string>& env, const std::string& cwd = {}) {
  return Process({TOVIX_MCP_BINARY}, env, cwd);
}

// Sends every kind of line in one go and compares whole reply lines, so a change in member order,
// wording or version shows up here.
TEST(Server, AnswersWithTheExactLines) {
  TempDir home;
  Process p = server(env_with_home(home.path));
  p.write(
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\r\n"
      "\n   \t\n"
      "not json\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "[{\"id\":9,\"method\":\"ping\"}]\n"
      "{\"id\":1}\n"
      "{\"id\":3,\"method\":\"tools/call\"}\n"
      "{\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"list_instances\"}}\n"
      "{\"id\":null,\"method\":\"ping\"}\n"
      "{\"id\":\"s\",\"method\":\"tools/call\",\"params\":{\"name\":\"tovix_status\"}}\n");
  // Replies may come in any order, hence a set. A reply sent twice would merge into one, leave
  // fewer than ten lines and fail the comparison.
  std::set<std::string> lines;
  for (int i = 0; i < 10; ++i) {
    auto line = p.read_line();
    ASSERT_TRUE(line) << "reply " << i << " missing";
    lines.insert(*line);
  }
  // `{"id":1}` has no method, so its error message ends after the colon. `tools/call` without
  // parameters is answered by a result with `isError`, not by a JSON-RPC error.
  const std::set<std::string> expected{
      R"({"id":7,"jsonrpc":"2.0","result":{}})",
      R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tovix-mcp","version":"0.2.6"}}})",
      R"({"error":{"code":-32601,"message":"method not found: "},"id":1,"jsonrpc":"2.0"})",
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"missing params","type":"text"}],"isError":true}})",
      R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"No live tovix instance is reachable. Load a Tovix plugin with MCP authoring enabled, then retry.","inputSchema":{"properties":{},"type":"object"},"name":"tovix_status"}]}})",
      R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}]}})",
      R"({"id":null,"jsonrpc":"2.0","result":{}})",
      R"({"id":"s","jsonrpc":"2.0","result":{"content":[{"text":"no live tovix instance found — load a Tovix plugin with MCP authoring enabled","type":"text"}],"isError":true}})",
      R"({"error":{"code":-32700,"message":"parse error: the line is not JSON"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32600,"message":"invalid request: batches are not supported"},"id":null,"jsonrpc":"2.0"})",
  };
  EXPECT_EQ(lines, expected);
  p.close_stdin();
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.rest_of_stdout(), "");  // nothing for the notification and the blank lines
  // The line that is not JSON is in the log too.
  bool logged = false;
  // The name of the log file is not fixed here, so each file in the folder is searched. A missing
  // folder makes the iterator throw, which fails the test as well.
  for (const auto& entry : fs::directory_iterator(home.path / ".tovix" / "logs")) {
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    logged = logged || text.find("answering a line that is not JSON") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(Server, InvalidUtf8EndsTheServerLikeEndOfInput) {
  TempDir home;
  Process p = server(env_with_home(home.path));
  p.write("{\"id\":1,\"method\":\"ping\"}\n");
  // The first reply is awaited before the bad line is sent, because the server may quit without
  // finishing calls that are still running.
  ASSERT_EQ(p.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // The bad byte sits inside otherwise valid JSON, and a good request follows in the same write.
  // Neither id 2 nor id 3 may get a reply.
  p.write("{\"id\":2,\"method\":\"pi\xffng\"}\n{\"id\":3,\"method\":\"ping\"}\n");
  // The test still holds standard input open, so the exit can only come from the bad line.
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.rest_of_stdout(), "");
}

TEST(Server, ForwardsToInstancesAndQuitsWithoutWaitingForSlowCalls) {
  TempDir home;
  // The fake instance is set up under the same `HOME` before the server starts, in the folder
  // where the server looks for descriptors.
  testing::FakeInstance instance(home.path / ".tovix" / "instances", {testing::meta("0a1b2c3d", "Lead")},
                                 Json::array({testing::tool_entry("slow", "takes a while", testing::object_schema())}));
  instance.handler().configure([](testing::FakeHandler& h) { h.slow_ms = 1500; });
  Process p = server(env_with_home(home.path));
  p.write("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"n\":1}}}\n");
  auto reply = p.read_line();
  ASSERT_TRUE(reply);
  const Json result = Json::parse(*reply)["result"];
  // The text block is itself JSON, hence the second parse. The call named no instance, and the id
  // shows that it went to the only live one.
  EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>())["instance"], "0a1b2c3d");

  p.write("{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"slow\"}}\n");
  // Gives the server time to take up the slow call before its input ends. Otherwise the exit might
  // be quick merely because the call had not begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  p.close_stdin();
  EXPECT_EQ(p.wait(std::chrono::seconds(2)), 0);
  // The call needs 1500 ms and has had about 200, so waiting for it would take some 1300 ms more.
  // An exit within 1000 ms shows that the server did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(p.rest_of_stdout(), "");
}

TEST(Server, TheWatcherNotifiesWhenDescriptorsChange) {
  TempDir home;
  const fs::path dir = home.path / ".tovix" / "instances";
  fs::create_directories(dir);
  Process p = server(env_with_home(home.path));
  p.write("{\"id\":1,\"method\":\"ping\"}\n");
  ASSERT_TRUE(p.read_line());
  // The ping shows that the server is up, and the pause gives the watcher time for its first look
  // at the folder. A file already there at that look would be no change.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  // The name carries the test's own process id, which belongs to a live process. The temporary
  // stream closes at the end of the statement, so the file is complete at once, and its content is
  // only `{}`: a new descriptor is announced even if it leads nowhere.
  std::ofstream(dir / (std::to_string(::getpid()) + "-00000042.json")) << "{}";
  EXPECT_EQ(p.read_line(std::chrono::seconds(3)), R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600));
  // No change, no notification.
  EXPECT_EQ(p.read_line(std::chrono::milliseconds(900)), std::nullopt);
  p.close_stdin();
  EXPECT_EQ(p.wait(), 0);
}

// With no `HOME` set, the log must go below `TMPDIR`. The child starts in an empty folder of its
// own, so a log path taken relative to the working folder would be noticed.
TEST(Server, WithoutHomeTheLogGoesToTheTemporaryFolder) {
  TempDir tmp;
  const fs::path temp = tmp.path / "tmp";
  const fs::path cwd = tmp.path / "cwd";
  fs::create_directories(temp);
  fs::create_directories(cwd);
  Process p = server({{"TMPDIR", temp.string()}, {"PATH", "/usr/bin:/bin"}}, cwd.string());
  p.write("{\"id\":1,\"method\":\"ping\"}\n");
  ASSERT_TRUE(p.read_line());
  p.close_stdin();
  EXPECT_EQ(p.wait(), 0);
  // Anything the program had written relative to its working folder would show up here.
  EXPECT_TRUE(fs::is_empty(cwd));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(temp / ".tovix" / "logs"))
    found = found || entry.path().filename().string().starts_with("mcp-");
  EXPECT_TRUE(found);
}

// Runs the built program once per case with its input closed. Help and status exit with 0, while
// wrong usage and an unsupported client exit with 2.
TEST(Server, SubcommandsAndHelpThroughTheProgram) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // standard output starts with this
    std::string err_start;  // standard error starts with this
  };
  const Case cases[] = {
      {{"--help"}, 0, "stdio MCP broker bridging AI clients to live Tovix plugin instances\n", ""},
      {{"help", "register"}, 0, "Wire this companion into an AI client's MCP config (non-destructive)\n", ""},
      {{"register", "--help"}, 0, "Wire this companion into an AI client's MCP config (non-destructive)\n", ""},
      {{"register", "--client", "Cursor"}, 2, "", "--client: Cursor not in {claude-code,claude-desktop,cursor,codex}"},
      {{"register"}, 2, "", "--client is required"},
      {{"register", "--client", "cursor", "--client", "codex"}, 2, "", "--client: At Most 1 required but received 2"},
      {{"frobnicate"}, 2, "", "The following argument was not expected: frobnicate"},
      {{"listen-config"}, 2, "", "Install, inspect, or clear hosted listen credentials under `~/.tovix/`\n"},
      {{"allowlist", "--client", "claude-desktop"}, 2, "",
       "allowlist: Claude Desktop has no file-based MCP tool allowlist (unsupported)\n"},
      {{"listen-config", "status"}, 0, "listen_url: NotInstalled\nlisten_api_key: NotInstalled\nready: false\n", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{TOVIX_MCP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    Process p(argv, env_with_home(home.path));
    p.close_stdin();
    // The exit is awaited first, so that reading both streams to their end cannot block.
    EXPECT_EQ(p.wait(), c.status);
    const std::string out = p.rest_of_stdout();
    const std::string err = p.all_stderr();
    // An empty `out_start` matches any output, so the failing cases say nothing about standard
    // output.
    EXPECT_TRUE(out.starts_with(c.out_start)) << out;
    // An empty `err_start` means that standard error must be empty. Otherwise the text may stand
    // anywhere in it, not only at the start.
    if (c.err_start.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err_start), std::string::npos) << err;
    }
  }
  // Subcommands open no log.
  EXPECT_FALSE(fs::exists(home.path / ".tovix" / "logs"));
}

}  // namespace
}  // namespace tovix::mcp

namespace tovix::mcp {
namespace {

// The first run stores a key given on standard input, and the second sends a line that is too long
// and must leave the stored key as it was.
TEST(Server, TheListenKeyCanComeFromStandardInput) {
  testing::TempDir home;
  Process p({TOVIX_MCP_BINARY, "listen-config", "set", "--listen-api-key-stdin"}, {{"HOME", home.path.string()}});
  // The spaces around the key must not reach the file: its content is compared exactly below.
  p.write("  sk-from-stdin  \n");
  p.close_stdin();
  EXPECT_EQ(p.wait(), 0);
  const std::string out = p.rest_of_stdout();
  EXPECT_EQ(out, "installed listen api key → " + (home.path / ".tovix" / "listen.toml").string() + "\n");
  std::ifstream in(home.path / ".tovix" / "listen.toml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "api_key = \"sk-from-stdin\"\n");

  // Standard input that never ends its line (a stream of bytes) is read only so far.
  Process endless({TOVIX_MCP_BINARY, "listen-config", "set", "--listen-api-key-stdin"},
                  {{"HOME", home.path.string()}});
  // By default SIGPIPE would end the whole test program when the child closes its input early.
  // While it is ignored, the write fails instead and `Process::write` returns.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);  // it may stop reading before the end
  // 100000 bytes without a line feed go past the limit of 65536, so the child can refuse before it
  // has seen the end of the line.
  endless.write(std::string(100000, 'x'));
  std::signal(SIGPIPE, old_handler);
  endless.close_stdin();
  EXPECT_EQ(endless.wait(), 2);
  EXPECT_EQ(endless.all_stderr(),
            "listen-config set: listen-api-key: the first line of standard input is longer than "
            "65536 bytes\n");
  std::ifstream again(home.path / ".tovix" / "listen.toml");
  // The refused key must not have touched the file: it still holds the one from the first run,
  // byte for byte.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            text);
}

}  // namespace
}  // namespace tovix::mcp
