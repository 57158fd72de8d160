/*
 * Checks the client side from the environment down to the wire: which homes are candidates, which
 * process id a file name carries, whether that process lives, what a descriptor may contain, and
 * how a request is sent and its reply read. The exchange tests use real sockets, with a OneShot
 * thread serving one connection or a listener that stays silent. Listeners are bound before the
 * client connects, and what a server recorded is read after its thread is joined. Scope guards
 * undo the environment changes and remove the folders.
 */
#include "tovix/mcp_rendezvous/client.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>
#include <thread>

#include "tovix/json/json.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"

namespace tovix::mcp_rendezvous {
namespace {

namespace fs = std::filesystem;

// The environment belongs to the whole process, so a case holds these guards until its checks are
// done; they then restore in reverse order of construction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string first, because setenv may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct TempDir {
  // mkdtemp writes the chosen name over the X characters, so it needs a mutable string rather than
  // a literal.
  fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "tovix-rv-client-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Client, CandidateHomes) {
  const auto tmp = [] { return fs::path("/the/tmp"); };
  struct Case {
    const char* home;
    const char* profile;
    std::vector<fs::path> expected;
  };
  // nullptr unsets a variable while "" sets it empty, and the two differ: unset falls back to the
  // temporary folder, empty yields no candidate. "/same/" and "/same" count as one home, kept in
  // the spelling that came first.
  const Case cases[] = {
      {"/h", nullptr, {"/h"}},
      {nullptr, "/p", {"/p"}},
      {nullptr, nullptr, {"/the/tmp"}},
      {"", nullptr, {}},
      {"/same/", "/same", {"/same/"}},
      {"/h", "/p", {"/h", "/p"}},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.profile);
    ScopedEnv user("USER", nullptr);  // no Linux-subsystem home
    EXPECT_EQ(candidate_homes_from(tmp), c.expected) << (c.home ? c.home : "-") << " " << (c.profile ? c.profile : "-");
  }
}

TEST(Client, ProcessIdsFromFileNames) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> pid;
  };
  // The extension plays no part and a leading plus is accepted, so "+17-x.err" gives 17.
  // 4294967295 is the largest 32-bit value; one more overflows and gives no id instead of wrapping
  // to 0.
  const Case cases[] = {
      {"4242-0000abcd.json", 4242}, {"+17-x.err", 17},      {"4242.json", 4242},      {"x-1.json", std::nullopt},
      {"-5-x.json", std::nullopt},  {"4294967296-x.json", std::nullopt}, {"4294967295-x.json", 4294967295u},
      {"12a-x.json", std::nullopt}, {"+-x.json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(descriptor_pid(fs::path("/d") / c.name), c.pid) << c.name;
}

TEST(Client, Liveness) {
  EXPECT_TRUE(pid_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(pid_alive(1));
  const pid_t child = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the output buffers it
  // inherited from the test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child was reaped by waitpid first; an exited child that nobody has waited for still
  // occupies its process id.
  EXPECT_FALSE(pid_alive(static_cast<std::uint32_t>(child)));
  // Ids that would address process groups never look alive.
  EXPECT_FALSE(pid_alive(0));
  // As a signed 32-bit pid this value is -1, which kill takes as every process it may signal.
  EXPECT_FALSE(pid_alive(4294967295u));
}

TEST(Client, Descriptors) {
  TempDir tmp;
  const fs::path d = tmp.path / "1-00000001.json";
  const auto read_text = [&](const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // descriptor is read.
    std::ofstream(d, std::ios::trunc) << text;
    return read_descriptor(d);
  };
  EXPECT_EQ(read_text(R"({"transport":"tcp","port":0,"token":"t"})").value().transport, Listen(Tcp{0}));
  EXPECT_EQ(read_text(R"({"token":"t","port":65535,"transport":"tcp","x":1})").value().transport, Listen(Tcp{65535}));
  // In turn: a port above 65535, a missing token, text after the object, and an unknown transport.
  // They share one error code, so a caller can tell bad content from a failed read.
  for (const char* bad : {R"({"transport":"tcp","port":70000,"token":"t"})", R"({"transport":"tcp","port":1})",
                          R"({"transport":"tcp","port":1,"token":"t"} x)", R"({"transport":"pipe","token":"t"})"}) {
    auto r = read_text(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(std::errc::illegal_byte_sequence)) << bad;
  }
  EXPECT_FALSE(read_text(std::string(MAX_DESCRIPTOR_BYTES + 10, ' ')));
  const fs::path link = tmp.path / "2-00000001.json";
  fs::create_symlink(d, link);
  EXPECT_FALSE(read_descriptor(link));
  // The link leads to a file that passes the next check, so the refusal is about the link itself,
  // not its target.
  EXPECT_FALSE(owned_regular_file(link));
  EXPECT_TRUE(owned_regular_file(d));
}

// A one-connection server answering with a fixed text after reading the two lines; records them.
struct OneShot {
  // The thread captures this, so the object must stay at one address; the tests that need several
  // keep them behind unique_ptr.
  Listener listener;
  std::string received;
  std::thread thread;

  OneShot(Listener l, std::string answer, bool read_first = true) : listener(std::move(l)) {
    thread = std::thread([this, answer = std::move(answer), read_first] {
      auto c = listener.accept();
      if (!c) return;
      if (read_first) {
        // Reading goes through a second handle to the connection, which leaves c free for writing
        // the answer.
        auto reader_end = c->try_clone();
        LineReader reader(*reader_end, 64, 1 << 20);
        received = reader.read_line().value_or("");
        received += reader.read_line().value_or("");
      }
      (void)c->write_all(answer);
    });
  }
  // Waits for the server thread unless the test has joined it already; destroying a joinable
  // thread would end the process.
  ~OneShot() {
    if (thread.joinable()) thread.join();
  }
};

TEST(Client, Exchanges) {
  TempDir tmp;
  const BridgeRequest call =
      BridgeRequest::call("a1", "inspect_spec", json::Json{{"spec_id", "spec_01"}, {"b", 1}, {"a", 2}});
  struct Case {
    const char* name;
    std::string answer;
    bool read_first;
    std::string error;  // empty: succeeds
  };
  const std::string long_result(20000, 'x');
  const Case cases[] = {
      {"result", R"({"ok":true,"result":{"n":1}})" "\n", true, ""},
      {"long line, no line feed", R"({"ok":true,"result":")" + long_result + "\"}", true, ""},
      {"error", R"({"ok":false,"error":"boom"})" "\n", true, ""},
      {"token rejected: closed without a reply", "", true, std::string(CLOSED_BEFORE_RESPONSE)},
      {"closed before reading", "", false, std::string(CLOSED_BEFORE_RESPONSE)},
      {"empty line", "\n", true, "bad bridge response: EOF while parsing a value at line 2 column 0"},
      {"neither shape", R"({"ok":"true","result":1})" "\n", true,
       "bad bridge response: data did not match any variant of untagged enum BridgeResponse at line 1 column 24"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sock = tmp.path / (std::to_string(n++) + ".sock");
    auto listener = Listener::bind_unix(sock);
    ASSERT_TRUE(listener);
    // The listener is already bound, so the client can connect even before this thread reaches
    // accept.
    OneShot server(std::move(*listener), c.answer, c.read_first);
    auto r = send(ImageEndpoint{UnixSocket{sock}, "tok"}, call, ExchangeLimits{std::chrono::seconds(2), std::chrono::seconds(2)});
    // Joining first makes the recorded text complete and free of a data race with the server
    // thread.
    server.thread.join();
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    // The token travels alone on the first line, the request on the second. The arguments were
    // given as spec_id, b, a and come out sorted by key.
    EXPECT_EQ(server.received,
              "tok\n{\"op\":\"call\",\"instance\":\"a1\",\"name\":\"inspect_spec\",\"arguments\":{\"a\":2,\"b\":1,\"spec_id\":\"spec_01\"}}\n");
    if (c.name == std::string("long line, no line feed")) EXPECT_EQ(r->result().get<std::string>(), long_result);
  }

  // TCP on 127.0.0.1 is understood as well.
  auto tcp = Listener::bind_tcp(0);
  ASSERT_TRUE(tcp);
  // Taken before the listener is moved away; binding to port 0 lets the system pick the port, and
  // this reports the one to connect to.
  const Listen where = tcp->transport();
  OneShot server(std::move(*tcp), R"({"ok":true,"result":[]})" "\n");
  auto r = send(ImageEndpoint{where, "tok"}, BridgeRequest::list_instances());
  server.thread.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(server.received, "tok\n{\"op\":\"list_instances\"}\n");

  // Nobody listening.
  EXPECT_FALSE(send(ImageEndpoint{UnixSocket{tmp.path / "none.sock"}, "t"}, BridgeRequest::list_instances()));

  // A socket path with a NUL byte names no socket, not the one before the NUL.
  auto listening = Listener::bind_unix(tmp.path / "real.sock");
  ASSERT_TRUE(listening);
  const fs::path with_nul = (tmp.path / "real.sock").string() + std::string("\0x", 2);
  // A path cut at the NUL would reach the live listener and fail with the timeout text instead, so
  // the exact message tells the two outcomes apart.
  auto refused =
      send(ImageEndpoint{UnixSocket{with_nul}, "t"}, BridgeRequest::list_instances(),
           ExchangeLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "paths must not contain interior null bytes");
}

TEST(Client, ASilentPeerTimesOut) {
  TempDir tmp;
  // Nothing accepts here, but the kernel completes the connection from the backlog, so it is the
  // missing reply that runs into the limit.
  auto listener = Listener::bind_unix(tmp.path / "silent.sock");
  ASSERT_TRUE(listener);
  const auto start = std::chrono::steady_clock::now();
  auto r = send(ImageEndpoint{UnixSocket{tmp.path / "silent.sock"}, "t"}, BridgeRequest::list_instances(),
                ExchangeLimits{std::chrono::milliseconds(200), std::chrono::milliseconds(200)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no response within 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tovix::mcp_rendezvous

namespace tovix::mcp_rendezvous {
namespace {

// Replies read side by side: each exchange gets what its own server sent, and silent servers cost
// one bound in all, not one each.
TEST(Client, RepliesReadSideBySide) {
  TempDir tmp;
  const ExchangeLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  const std::string answers[] = {R"({"ok":true,"result":1})" "\n", "", R"({"ok":true,"result":")" +
                                 std::string(30000, 'y') + "\"}", "\n"};
  std::vector<std::unique_ptr<OneShot>> servers;
  std::vector<PendingExchange> pending;
  for (int i = 0; i < 4; ++i) {
    const fs::path sock = tmp.path / ("s" + std::to_string(i) + ".sock");
    auto listener = Listener::bind_unix(sock);
    ASSERT_TRUE(listener);
    servers.push_back(std::make_unique<OneShot>(std::move(*listener), answers[i]));
    auto p = start(ImageEndpoint{UnixSocket{sock}, "tok"}, BridgeRequest::tools("x"), limits);
    ASSERT_TRUE(p) << p.error().text();
    pending.push_back(std::move(*p));
  }
  // Two that accept and never answer.
  std::vector<Listener> silent;
  for (int i = 0; i < 2; ++i) {
    const fs::path sock = tmp.path / ("q" + std::to_string(i) + ".sock");
    auto listener = Listener::bind_unix(sock);
    ASSERT_TRUE(listener);
    // Keeping the listeners alive holds the queued connections open; closing them would turn the
    // expected timeout into a closed connection.
    silent.push_back(std::move(*listener));
    auto p = start(ImageEndpoint{UnixSocket{sock}, "tok"}, BridgeRequest::tools("x"), limits);
    ASSERT_TRUE(p);
    pending.push_back(std::move(*p));
  }
  std::vector<PendingExchange*> all;
  // The pointers are gathered once the vector has stopped growing, since a reallocation would
  // leave them dangling.
  for (PendingExchange& p : pending) all.push_back(&p);
  const auto t0 = std::chrono::steady_clock::now();
  auto lines = finish_lines(all);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_TRUE(lines[0]);
  EXPECT_EQ(*lines[0], answers[0]);
  ASSERT_FALSE(lines[1]);
  EXPECT_EQ(lines[1].error().text(), CLOSED_BEFORE_RESPONSE);
  ASSERT_TRUE(lines[2]);
  EXPECT_EQ(*lines[2], answers[2]);  // the last line of a stream may lack its line feed
  // finish_lines hands back raw lines, so a blank line is a success here, while send reports it as
  // a bad response.
  ASSERT_TRUE(lines[3]);
  EXPECT_EQ(*lines[3], "\n");
  for (int i = 4; i < 6; ++i) {
    ASSERT_FALSE(lines[i]);
    EXPECT_EQ(lines[i].error().text(), "no response within 300 ms");
  }
  // Waiting for the two silent peers one after the other would take 2 x 300 = 600 ms, which this
  // bound rules out.
  EXPECT_LT(took, std::chrono::milliseconds(550));
}

}  // namespace
}  // namespace tovix::mcp_rendezvous
