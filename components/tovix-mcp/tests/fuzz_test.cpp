// Fuzz loops over the companion's readers of outside input: JSON-RPC lines on standard input,
// descriptor files and bridge replies met while scanning and forwarding, and the AI clients'
// configuration files edited by register, unregister and allowlist. Each loop checks promises
// (replies are whole JSON lines, a file is either edited as asked or left byte for byte), not only
// that nothing crashes. Kept short for CI; TOVIX_FUZZ_ROUNDS=N runs every loop N times as long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../../tovix-listen/testing/mutate.hpp"
#include "../../tovix-listen/tests/test_support.hpp"
#include "cli_run.hpp"
#include "temp_dir.hpp"
#include "tovix/json/json.hpp"
#include "tovix/listen/toml_doc.hpp"
#include "tovix/mcp/broker.hpp"
#include "tovix/mcp/cli.hpp"
#include "tovix/mcp/jsonrpc.hpp"
#include "tovix/mcp/server.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"

namespace tovix::mcp {
namespace {

namespace fs = std::filesystem;
namespace rv = tovix::mcp_rendezvous;
using json::Json;
using listen::testing::fuzz_rounds;
using listen::testing::Mutator;
using listen::testing::read_file;
using listen::testing::ScopedEnv;
using listen::testing::write_file;
using testing::TempDir;

// All four durations are 300 ms, so a round that meets a dead or garbled bridge holds up the loop
// only briefly.
const broker::Limits QUICK{{std::chrono::milliseconds(300), std::chrono::milliseconds(300)},
                           {std::chrono::milliseconds(300), std::chrono::milliseconds(300)}};

// A bridge that answers each kind of request with whatever bytes the test sets, well-formed or not.
class RawBridge {
 public:
  // Binds a listener, writes a descriptor for it in `dir` under this process's own id, then
  // answers from a background thread. If binding or writing fails the constructor returns early:
  // `socket_` stays empty and no thread runs, which is why the destructor asks whether the thread
  // is joinable.
  explicit RawBridge(const fs::path& dir) {
    fs::create_directories(dir);
    descriptor_ = dir / rv::descriptor_file_name(static_cast<std::uint32_t>(::getpid()), 0xfeed);
    auto listener = rv::Listener::bind_native(descriptor_);
    if (!listener || !rv::ImageEndpoint{listener->transport(), "tok"}.write(descriptor_)) return;
    // The path must be taken here, because the next statement moves the listener into the thread.
    socket_ = std::get<rv::UnixSocket>(listener->transport()).path;
    thread_ = std::thread([this, l = std::move(*listener)]() mutable {
      while (!stop_) {
        // `accept` blocks, so the flag is looked at again straight after it: the connection that
        // wakes the thread for shutdown must not be served as a request.
        auto c = l.accept();
        if (stop_ || !c) continue;
        // A second handle on the same connection lets the reader own one side while the reply goes
        // out through `c`.
        auto reading = c->try_clone();
        if (!reading) continue;
        (void)reading->set_read_timeout(std::chrono::milliseconds(500));
        // The first line of a connection is read and dropped, and the second is taken as the
        // request. A caller that sends no second line counts as an empty request, which falls
        // through to the `call_` answer.
        rv::LineReader reader(*reading, 8192, 1 << 20);
        (void)reader.read_line();
        const std::string request = reader.read_line().value_or("");
        std::string reply;
        {
          const std::lock_guard lock(mutex_);
          // The choice is a plain search for the quoted word, with `"list_instances"` tried before
          // `"tools"`. The reply is copied under the lock and written after it, so a slow reader
          // cannot hold up `answer`.
          reply = request.find("\"list_instances\"") != std::string::npos ? list_
                  : request.find("\"tools\"") != std::string::npos        ? tools_
                                                                          : call_;
        }
        (void)c->write_all(reply);
      }
    });
  }
  // The flag is set before the connection is made. The other way round, the thread could take the
  // connection, see no stop and go back to a blocking `accept`, and the join would never return.
  ~RawBridge() {
    stop_ = true;
    if (thread_.joinable()) {
      (void)rv::Stream::connect(rv::UnixSocket{socket_});
      thread_.join();
    }
  }
  // Swaps all three answers under one lock, so a request served at the same moment sees either the
  // old set or the new one.
  void answer(std::string list, std::string tools, std::string call) {
    const std::lock_guard lock(mutex_);
    list_ = std::move(list);
    tools_ = std::move(tools);
    call_ = std::move(call);
  }
  [[nodiscard]] const fs::path& socket() const { return socket_; }

 private:
  fs::path descriptor_;
  fs::path socket_;
  std::mutex mutex_;
  // Guarded by `mutex_`: the test writes these while the bridge thread reads them.
  std::string list_, tools_, call_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What every tool result must look like.
void expect_tool_result(const Json& result) {
  // In a helper like this a failed ASSERT leaves only the helper. The calling test records the
  // failure and goes on with its round.
  ASSERT_TRUE(result.is_object()) << result.dump();
  ASSERT_TRUE(result.contains("content") && result["content"].is_array()) << result.dump();
  ASSERT_FALSE(result["content"].empty());
  for (const Json& block : result["content"]) {
    ASSERT_TRUE(block.is_object());
    ASSERT_TRUE(block["type"] == "text" || block["type"] == "image" || block["type"] == "audio")
        << block.dump();
  }
  // A successful result leaves `isError` out, so the member is accepted only with the value true.
  if (result.contains("isError")) {
    EXPECT_EQ(result["isError"], true);
  }
  // The result has to fit on an output line as UTF-8, even when a bridge sent broken text. The
  // failure message uses the `replace` handler because a strict dump would throw on the very bytes
  // being reported.
  EXPECT_TRUE(json::is_valid_utf8(json::print(result)))
      << result.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Each round gives the bridge new answers and rewrites a second descriptor with mutated text, then
// runs a scan, a tool listing and two tool calls against them. Whatever came in, the results must
// keep the shapes checked below.
TEST(Fuzz, DescriptorsAndBridgeReplies) {
  TempDir tmp;
  const ScopedEnv home("HOME", tmp.path.string());
  const ScopedEnv key("TOVIX_LISTEN_API_KEY", std::nullopt);
  const fs::path dir = tmp.path / "instances";
  RawBridge bridge(dir);
  const broker::Broker b({dir}, QUICK);
  // Instances come in two forms, an object with named members and a bare array of five values. The
  // last number, 18446744073709551615, is the largest unsigned 64-bit value, so reading it as a
  // signed integer would not do.
  const std::string list =
      R"({"ok":true,"result":[{"id":"0a1b2c3d","name":"Lead","family":"synth","summary":"s","touched":3},)"
      R"(["ffff0000","Verb","effect","t",18446744073709551615]]})"
      "\n";
  // Good and bad tools are mixed on purpose: a numeric name, an entry that is just 7, a schema
  // that is an array, a `required` list holding 1, and a property whose schema is `true`. The last
  // two would fail `object_schema_ok` if they were passed on as they are, so even unmutated text
  // exercises the checks.
  const std::string tools =
      R"({"ok":true,"result":[{"name":"render","description":"d","inputSchema":{"type":"object","properties":{"a":{}}}},)"
      R"({"name":"bare","inputSchema":{"type":"object"}},{"name":5},7,{"name":"odd","inputSchema":[]},)"
      R"({"name":"req","inputSchema":{"type":"object","required":["a",1],"properties":{"a":{"type":"number"}}}},)"
      R"({"name":"out","description":"o","inputSchema":{"type":"object"},"outputSchema":{"type":"object","properties":{"p":true}}}]})"
      "\n";
  // The seeds are a result with media, a refusal and a plain string. The media lists mix usable
  // entries with a number and an empty object, and the string holds a surrogate pair that has to
  // become one character.
  const std::string calls[] = {
      R"({"ok":true,"result":{"_mcp_images":["iVBORw0KGgo=",3],"_mcp_audio":[{"data":"UklG","mimeType":"audio/flac"},"UklG",{}],"peak":0.5}})"
      "\n",
      R"({"ok":false,"error":"tool failed on purpose"})"
      "\n",
      R"({"ok":true,"result":"plain \u00e9 \ud83d\ude00"})"
      "\n",
  };
  // The seed points at the running bridge with its real token, so a mutation that spares those
  // members still leads to a live connection. The member `x` is an extra one, beside the members
  // that say where to connect.
  const std::string descriptor_seed = R"({"transport":"unix_socket","path":")" +
                                      bridge.socket().string() +
                                      R"(","token":"tok","x":[1,{"y":null}]})";
  // This name has the same live process id as the bridge's own descriptor but another suffix, so
  // rewriting it leaves the bridge's good descriptor in place for every round.
  const fs::path second =
      dir / rv::descriptor_file_name(static_cast<std::uint32_t>(::getpid()), 0xbeef);
  Mutator m(listen::testing::fuzz_seed(11), {"\n",
                                             "\"",
                                             "{",
                                             "}",
                                             "[",
                                             "]",
                                             ",",
                                             ":",
                                             "true",
                                             "false",
                                             "null",
                                             "\"ok\"",
                                             "\"result\"",
                                             "\"error\"",
                                             "\"_mcp_images\"",
                                             "\"_mcp_audio\"",
                                             "\"name\"",
                                             "\"inputSchema\"",
                                             "\"properties\"",
                                             "\"tcp\"",
                                             "\"port\":1",
                                             "\\u0000",
                                             "\\ud800"});
  // Counts the instances found over all rounds. Without the check at the end, the loop could pass
  // while every scan came back empty.
  int listed = 0;
  for (int round = 0; round < fuzz_rounds(120); ++round) {
    // When `one_in(3)` holds, the list or the tools go out unmutated, so some rounds get past the
    // scan and into forwarding. The reply to a call is mutated every time.
    bridge.answer(m.one_in(3) ? list : m.mutate(list), m.one_in(3) ? tools : m.mutate(tools),
                  m.mutate(calls[m.below(std::size(calls))]));
    write_file(second, m.mutate(descriptor_seed));
    ::testing::internal::CaptureStderr();
    const auto live = b.scan();
    const Json tool_list = jsonrpc::tools_list(b);
    // The call names either the first instance of the seed list or the second one's id with spaces
    // around it. After a mutated list neither may exist, and the outcome must still be a
    // well-formed tool result.
    const Json call = jsonrpc::tools_call(
        Json{{"name", "render"},
             {"arguments", Json{{"instance", m.one_in(2) ? "0a1b2c3d" : " ffff0000 "}, {"k", 1}}}},
        b);
    // There is no `arguments` member here at all, which must work as well as an empty one.
    const Json instances = jsonrpc::tools_call(Json{{"name", "list_instances"}}, b);
    const std::string warnings = ::testing::internal::GetCapturedStderr();

    listed += static_cast<int>(live.size());
    // Warnings may quote outside input. A line feed copied raw from a mutated descriptor would
    // start a line without the prefix and fail here.
    std::istringstream lines(warnings);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) {
        EXPECT_TRUE(line.starts_with("tovix-mcp: ")) << line;
      }
    ASSERT_TRUE(tool_list.is_array());
    // The list is never empty: with no reachable instance it still offers the `tovix_status` tool.
    ASSERT_FALSE(tool_list.empty());
    // Every tool listed is one MCP's tool shape takes, however the instance described it.
    const auto object_schema_ok = [](const Json& schema) {
      if (!schema.is_object() || !schema.contains("type") || schema["type"] != "object") return false;
      // `required` and `properties` may be absent, but when present they must have the right type
      // all the way down. So `["a",1]` fails on the 1, and `{"p":true}` fails because `true` is
      // not an object.
      if (schema.contains("required")) {
        if (!schema["required"].is_array()) return false;
        for (const Json& r : schema["required"])
          if (!r.is_string()) return false;
      }
      if (schema.contains("properties")) {
        if (!schema["properties"].is_object()) return false;
        for (const auto& [k, v] : schema["properties"].items())
          if (!v.is_object()) return false;
      }
      return true;
    };
    for (const Json& t : tool_list) {
      ASSERT_TRUE(t.is_object() && t.contains("name") && t["name"].is_string()) << t.dump();
      EXPECT_TRUE(!t.contains("description") || t["description"].is_string()) << t.dump();
      // The input schema is compulsory while the description and the output schema are optional:
      // the seed tool `bare` has neither of those two.
      EXPECT_TRUE(t.contains("inputSchema") && object_schema_ok(t["inputSchema"])) << t.dump();
      EXPECT_TRUE(!t.contains("outputSchema") || object_schema_ok(t["outputSchema"])) << t.dump();
    }
    expect_tool_result(call);
    expect_tool_result(instances);
    // Our own process is alive: its descriptors are never deleted, however bad.
    EXPECT_TRUE(fs::exists(second));
  }
  EXPECT_GT(listed, 0);
}

// Each batch writes lines to a file, lets `serve_requests` read it with its output on a pipe, and
// then compares the number of replies with a count worked out separately from the same input.
TEST(Fuzz, StandardInputLines) {
  TempDir tmp;
  const ScopedEnv home("HOME", tmp.path.string());
  const ScopedEnv key("TOVIX_LISTEN_API_KEY", std::nullopt);
  // This folder is never created, so no instance is found and the companion answers every request
  // by itself.
  const broker::Broker b({tmp.path / "instances"}, QUICK);
  // The ids cover a number, a string, null, an array and none at all. Other seeds bring a batch, a
  // protocol version nobody speaks, text cut short and 140 nested arrays.
  const std::string seeds[] = {
      R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{}}})",
      R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":[1,{"x":2}],"method":"tools/call","params":{"name":"list_instances","arguments":{}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"listen_audio","arguments":{"query":"q","clips":[{"audio_b64":"UklGRgAAAABXQVZF"}]}}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"render","arguments":{"instance":5}}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
      R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
      "{not json",
      "[1,2",
      std::string(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":)") + std::string(140, '[') +
          std::string(140, ']') + "}}",
  };
  // Some of these aim at single rules: `\xff` never occurs in UTF-8, `\xc2\xa0` is a space outside
  // ASCII that a blank-line test might misjudge, and `1e999` is too large for a double.
  Mutator m(listen::testing::fuzz_seed(12),
            {"\"id\"", "\"method\"", "\"params\"", "null", "{", "}", "[", "]", ",", ":", "\"",
             "\\u0000", "\\ud800", "\r", " ", "\xc2\xa0", "\xff", "1e999"});
  int replies = 0;
  for (int batch = 0; batch < fuzz_rounds(8); ++batch) {
    std::string input;
    for (int i = 0; i < 60; ++i) {
      std::string line = m.one_in(4) ? seeds[m.below(std::size(seeds))]
                                     : m.mutate(seeds[m.below(std::size(seeds))]);
      // A line that is not UTF-8 ends the server: now and then, not at once in every batch.
      if (!json::is_valid_utf8(line) && !m.one_in(30)) line = cli::lossy_utf8(line);
      input += line;
      // Both line endings are mixed within a batch, since the server has to accept either.
      input += m.one_in(5) ? "\r\n" : "\n";
    }
    // The input as a file (the reader stops at the first line that is not UTF-8).
    const fs::path in_path = tmp.path / "in.txt";
    write_file(in_path, input);
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    std::string output;
    // The pipe is emptied while the server runs. A pipe holds only so much, and with nobody
    // reading the reply threads would block on a full one and never finish.
    std::thread drain([&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;)
        output.append(buf, static_cast<std::size_t>(n));
    });
    {
      // The inner block ends the test's own reference to the output before the write end of the
      // pipe is closed below it.
      auto out = std::make_shared<Output>(out_pipe[1]);
      const int in_fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in_fd, 0);
      // This returns at the end of the file or at the first line that is not UTF-8, possibly with
      // replies still being written by other threads.
      serve_requests(in_fd, out, b);
      ::close(in_fd);
      // The request threads hold the output until their replies are written.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (out.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // One reference left means it is the test's own, so no thread can still write to the
      // descriptor that is about to be closed.
      ASSERT_EQ(out.use_count(), 1);
    }
    ::close(out_pipe[1]);
    // The drain loop ends only when the write end is closed, so the join has to follow that close.
    // After it, `output` can be read without a lock.
    drain.join();
    ::close(out_pipe[0]);
    // Every line is answered but blank lines, notifications and replies of the client, up to the
    // first line that is not UTF-8.
    int expected = 0;
    // The count is taken from the joined text and not from the 60 lines put in, because a mutation
    // may have added or removed line feeds.
    for (std::size_t at = 0; at < input.size();) {
      std::size_t end = input.find('\n', at);
      if (end == std::string::npos) end = input.size();
      std::string line = input.substr(at, end - at);
      at = end + 1;
      // One carriage return belongs to the line ending. A second one would stay part of the line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // This check comes before the one for blank lines and before parsing: nothing from here on
      // is answered, however well-formed the later lines are.
      if (!json::is_valid_utf8(line)) break;
      if (json::is_blank(line)) continue;
      auto value = json::parse_value(line);
      // `{"id":1,"result":{}}` is the client answering and gets no reply, whereas `{"id":1}` has
      // neither a method nor a result and is owed an error.
      const bool reply_of_client = value && value->is_object() && !value->contains("method") &&
                                   (value->contains("result") || value->contains("error"));
      // Only a missing id makes a notification. `"id":null` is still a request, and text that does
      // not parse, such as `[1,2`, leaves `value` empty and is counted as owed a reply.
      const bool notification = value && value->is_object() && !value->contains("id") && value->contains("method");
      if (reply_of_client || notification) continue;
      ++expected;
    }
    int answered = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      auto reply = json::parse_value(line);
      ASSERT_TRUE(reply) << line;
      ASSERT_TRUE(reply->is_object()) << line;
      EXPECT_EQ((*reply)["jsonrpc"], "2.0") << line;
      ASSERT_TRUE(reply->contains("id")) << line;
      // Both sides are booleans, so being unequal means that exactly one of the two members is
      // present.
      EXPECT_NE(reply->contains("result"), reply->contains("error")) << line;
      if (reply->contains("error")) {
        // Only three JSON-RPC errors may occur: unknown method, invalid request and parse error. A
        // tool that fails is reported inside a result with `isError`, not by a code of its own.
        const Json& code = (*reply)["error"]["code"];
        EXPECT_TRUE(code == -32601 || code == -32600 || code == -32700) << line;
        if (code == -32700) {
          // The id of a line that could not be parsed is unknown, so JSON-RPC asks for null.
          EXPECT_TRUE((*reply)["id"].is_null()) << line;
        }
      } else if (const Json& result = (*reply)["result"]; result.contains("protocolVersion")) {
        // Whatever version the client asked for, even `1999-01-01`, the reply must name one from
        // the companion's own list.
        const auto& spoken = jsonrpc::PROTOCOL_VERSIONS;
        EXPECT_NE(std::find(std::begin(spoken), std::end(spoken), result["protocolVersion"].get<std::string>()),
                  std::end(spoken))
            << line;
      }
      ++replies;
      ++answered;
    }
    // Replies are compared by number and not by order, since request threads may finish in any
    // order. A dropped reply and a doubled one both show up here.
    EXPECT_EQ(answered, expected);
  }
  EXPECT_GT(replies, 0);
}

using testing::Outcome;
using testing::run;

// The members of a JSON file's root object other than `except`, or none when it is not one.
std::optional<Json> other_members(const std::string& text, const std::string& except) {
  // A blank file counts as an empty object, so registering into the seed of two spaces and a line
  // feed compares `{}` with `{}`.
  if (json::is_blank(text)) return Json::object();
  auto v = json::parse_value(text);
  // Two files without a root object would compare equal as none. The callers first assert that the
  // edited file is an object, so that cannot hide a loss.
  if (!v || !v->is_object()) return std::nullopt;
  v->erase(except);
  return *v;
}

// Each round writes one mutated file per client configuration, runs the commands on it and accepts
// two outcomes: the edit was made and nothing else changed, or the command failed and the bytes
// are the same. All three paths lie under the temporary `HOME`.
TEST(Fuzz, ClientConfigurationFiles) {
  TempDir tmp;
  const ScopedEnv home("HOME", tmp.path.string());
  const fs::path claude = tmp.path / ".claude.json";
  const fs::path settings = tmp.path / ".claude" / "settings.json";
  const fs::path codex = tmp.path / ".codex" / "config.toml";
  // The first seed has numbers and accented text that must survive rewriting, the second has
  // `mcpServers` as a number where an object is expected, and the third is blank.
  const std::string json_seeds[] = {
      R"({"zeta":1,"alpha":"é","mcpServers":{"tovix":{"command":"old","args":[1]},"other":{"command":"o"}},"n":[1.5,-0,1e300,{}]})",
      R"({"permissions":{"allow":["mcp__tovix",3,"x"],"deny":[]},"mcpServers":5})",
      "  \n",
  };
  // The same server table is written in three ways that TOML allows: under its own header, with
  // dotted keys plus a sub-table, and as nested inline tables.
  const std::string toml_seeds[] = {
      "# codex\nmodel = \"o3\" # pick\n\n[mcp_servers.other]\ncommand = "
      "\"o\"\n\n[mcp_servers.tovix]\ncommand = \"old\"\n"
      "default_tools_approval_mode = \"approve\"\n",
      "[mcp_servers]\ntovix.command = \"x\"\nother = { command = \"o\" "
      "}\n[mcp_servers.tovix.env]\nA = \"1\"\n",
      "mcp_servers = { tovix = { command = \"x\", args = [\"a\"] } }\n[profiles.p]\nk = 'v'\n",
  };
  Mutator m(listen::testing::fuzz_seed(13),
            {"{",           "}",           "[",     "]",    "[[",      "]]", "\"",         "'",
             ",",           ":",           "=",     ".",    "\n",      "#",  "mcpServers", "tovix",
             "mcp_servers", "permissions", "allow", "null", "\\u0000", "é"});
  int written = 0;
  for (int round = 0; round < fuzz_rounds(60); ++round) {
    // register and unregister, JSON.
    const std::string before = m.mutate(json_seeds[m.below(std::size(json_seeds))]);
    write_file(claude, before);
    const Outcome reg = run({"register", "--client", "claude-code", "--bin", "/b/tovix-mcp"});
    const std::string after = read_file(claude);
    if (reg.status == 0) {
      ++written;
      auto root = json::parse_value(after);
      ASSERT_TRUE(root && root->is_object()) << before;
      // The old entry is replaced whole: the seed's `"args":[1]` must be gone, not merged with the
      // new command.
      EXPECT_EQ((*root)["mcpServers"]["tovix"], (Json{{"command", "/b/tovix-mcp"}})) << before;
      // The comparison is between parsed values, so the layout may change. It covers the root's
      // other members and says nothing about other servers inside `mcpServers`.
      EXPECT_EQ(other_members(after, "mcpServers"), other_members(before, "mcpServers")) << before;
      const Outcome unreg = run({"unregister", "--client", "claude-code"});
      EXPECT_EQ(unreg.status, 0);
      auto cleaned = json::parse_value(read_file(claude));
      ASSERT_TRUE(cleaned);
      // Indexing adds a null when `mcpServers` is missing, and `contains` is false on null, so the
      // check also holds if the whole member was removed.
      EXPECT_FALSE((*cleaned)["mcpServers"].contains("tovix"));
    } else {
      EXPECT_EQ(reg.status, 1) << reg.err;
      EXPECT_TRUE(reg.err.starts_with("register: could not read ")) << reg.err;
      EXPECT_EQ(after, before);
      // Unregistering from the file that register refused still succeeds, and it too must leave
      // the bytes alone.
      EXPECT_EQ(run({"unregister", "--client", "claude-code"}).status, 0);
      EXPECT_EQ(read_file(claude), before);
    }

    // allowlist, JSON: an entry added once, the rest kept; run again, nothing changes.
    const std::string settings_before = m.mutate(json_seeds[m.below(std::size(json_seeds))]);
    write_file(settings, settings_before);
    const Outcome allow = run({"allowlist", "--client", "claude-code"});
    if (allow.status == 0) {
      auto root = json::parse_value(read_file(settings));
      ASSERT_TRUE(root && root->is_object()) << settings_before;
      const Json& entries = (*root)["permissions"]["allow"];
      // The second seed already holds this entry, so adding it blindly would make the count 2.
      EXPECT_EQ(std::count(entries.begin(), entries.end(), Json("mcp__tovix")), 1)
          << settings_before;
      EXPECT_EQ(other_members(read_file(settings), "permissions"),
                other_members(settings_before, "permissions"));
      const std::string once = read_file(settings);
      EXPECT_EQ(run({"allowlist", "--client", "claude-code"}).status, 0);
      EXPECT_EQ(read_file(settings), once);
    } else {
      EXPECT_EQ(allow.status, 1) << allow.err;
      EXPECT_EQ(read_file(settings), settings_before);
    }

    // register and allowlist, TOML: both keys in the table, the second run of each a no-op.
    const std::string toml_before = m.mutate(toml_seeds[m.below(std::size(toml_seeds))]);
    write_file(codex, toml_before);
    const Outcome creg = run({"register", "--client", "codex", "--bin", "/b/tovix-mcp"});
    // Both commands run before the file is read back, so `toml_after` shows their joint effect.
    const Outcome callow = run({"allowlist", "--client", "codex"});
    const std::string toml_after = read_file(codex);
    if (creg.status == 0 && callow.status == 0) {
      auto doc = listen::TomlDocument::parse(toml_after);
      ASSERT_TRUE(doc) << toml_before;
      const std::string command[] = {"mcp_servers", "tovix", "command"};
      const std::string approval[] = {"mcp_servers", "tovix", "default_tools_approval_mode"};
      // `span(command, 2)` is the path `mcp_servers.tovix` without its last key, so this asks
      // about the table itself, in whichever way the file spells it.
      EXPECT_TRUE(doc->is_table(std::span(command, 2))) << toml_before << "\n---\n" << toml_after;
      EXPECT_TRUE(doc->contains(command)) << toml_before << "\n---\n" << toml_after;
      EXPECT_TRUE(doc->contains(approval)) << toml_before << "\n---\n" << toml_after;
      EXPECT_EQ(run({"register", "--client", "codex", "--bin", "/b/tovix-mcp"}).status, 0);
      EXPECT_EQ(read_file(codex), toml_after) << toml_before;
      const Outcome removed = run({"unregister", "--client", "codex"});
      EXPECT_EQ(removed.status, 0);
      auto gone = listen::TomlDocument::parse(read_file(codex));
      ASSERT_TRUE(gone);
      // The whole table must be gone, including the approval key that allowlist put there and not
      // just the command from register.
      EXPECT_FALSE(gone->contains(std::span(command, 2))) << toml_after << "\n---\n"
                                                          << read_file(codex);
    } else if (creg.status != 0 && callow.status != 0) {
      EXPECT_EQ(toml_after, toml_before) << creg.err << callow.err;
    }
  }
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace tovix::mcp
