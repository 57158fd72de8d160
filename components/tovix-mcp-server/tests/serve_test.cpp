#include "tovix/mcp_server/serve.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "read_until_closed.hpp"
#include "tovix/json/text.hpp"
#include "tovix/mcp_rendezvous/client.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace server = tovix::mcp_server;
namespace rv = tovix::mcp_rendezvous;
namespace obs = tovix::observability;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A home of our own for the whole binary, so that the log and the descriptors stay out of the
// real one; the log is set up once.
const fs::path& test_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "tovix-serve-XXXXXX").string();
    fs::path p = ::mkdtemp(pattern.data());
    ::setenv("HOME", p.c_str(), 1);
    ::setenv("TOVIX_LOG", "info", 1);
    obs::init("mcp");
    static const fs::path* const doomed = new fs::path(p);  // outlives the statics, for atexit
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*doomed, ec);
    });
    return p;
  }();
  return home;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Answers with the request as the client's own text; the tool "panic" throws, the tool "garbled"
// answers with a text that is not UTF-8.
struct EchoHandler {
  server::BridgeResponse handle(server::BridgeRequest request) {
    if (const auto* call = std::get_if<rv::CallRequest>(&request.op)) {
      if (call->name == "panic") throw std::runtime_error("tool blew up");
      if (call->name == "garbled") return server::BridgeResponse::failure("\xff");
      if (call->name == "big") return server::BridgeResponse::success(std::string(8 << 20, 'x'));
    }
    return server::BridgeResponse::success(rv::write_request(request));
  }
};

// One server for the binary, serving on its own thread for the rest of the process.
struct RunningServer {
  fs::path descriptor;
  rv::ImageEndpoint endpoint;
};

const RunningServer& running_server() {
  static const RunningServer s = [] {
    RunningServer out;
    out.descriptor = test_home() / ".tovix" / "instances" / "1-0000abcd.json";
    std::thread([descriptor = out.descriptor] {
      static EchoHandler handler;
      server::ServeLimits limits;
      limits.read_timeout = 300ms;
      limits.write_timeout = 300ms;
      limits.max_line = 4096;
      limits.max_values = 64;
      (void)server::serve_bound(descriptor, handler, limits);
    }).detach();
    for (int i = 0; i < 500 && !fs::exists(out.descriptor); ++i) std::this_thread::sleep_for(10ms);
    auto ep = rv::ImageEndpoint::read(out.descriptor);
    if (!ep) throw std::runtime_error("no descriptor: " + ep.error().text());
    out.endpoint = *ep;
    return out;
  }();
  return s;
}

// Sends `bytes` (then ends the sending side unless `keep_open`), and reads until the server closes.
std::string exchange(std::string_view bytes, bool keep_open = false) {
  auto s = rv::Stream::connect(running_server().endpoint.transport);
  if (!s) return "<connect failed: " + s.error().text() + ">";
  if (!bytes.empty() && !s->write_all(bytes)) return "<write failed>";
  if (!keep_open) s->shutdown_write();
  return server::testing::read_until_closed(*s);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Serve, PublishesAPrivateDescriptorAndSocket) {
  const RunningServer& s = running_server();
  EXPECT_EQ(mode_of(s.descriptor), 0600u);
  EXPECT_EQ(mode_of(s.descriptor.parent_path()), 0700u);
  const auto& sock = std::get<rv::UnixSocket>(s.endpoint.transport);
  EXPECT_EQ(sock.path, rv::sibling_path(s.descriptor, "sock"));
  EXPECT_EQ(mode_of(sock.path), 0600u);
  EXPECT_EQ(s.endpoint.token.size(), 32u);
  // The token never reaches the log.
  const fs::path log = obs::log_dir() / ("mcp-" + std::to_string(::getpid()) + ".log");
  EXPECT_EQ(slurp(log).find(s.endpoint.token), std::string::npos);
}

// A call request whose arguments are `arguments` (JSON text), as the client writes it.
std::string call_with(const std::string& arguments) {
  return R"({"op":"call","instance":"a","name":"t","arguments":)" + arguments + "}";
}

// "[0,0,...]" with `n` zeros.
std::string zeros(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
  return out + "]";
}

// "{"k0":0,"k1":0,...}" with `n` members.
std::string members(std::size_t n) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":0";
  return out + "}";
}

// `text` as the inside of a JSON string literal.
std::string json_escaped(std::string_view text) {
  std::string out;
  tovix::json::append_string_literal(out, text);
  return out.substr(1, out.size() - 2);
}

TEST(Serve, WireContract) {
  const std::string token = running_server().endpoint.token;
  const std::string list = R"({"op":"list_instances"})";
  const std::string echoed_list = R"({"ok":true,"result":"{\"op\":\"list_instances\"}"})" "\n";
  struct Case {
    const char* what;
    std::string sent;
    std::string expected;  // "" = closed with nothing written back
    bool prefix_only = false;
  };
  const Case cases[] = {
      {"token with blanks and CR", "  " + token + " \r\n" + list + "\n", echoed_list},
      {"wrong token", std::string(32, '0') + "\n" + list + "\n", ""},
      {"token of another length", token + "0\n" + list + "\n", ""},
      {"empty stream", "", ""},
      {"token only", token + "\n", ""},
      {"blank request", token + "\n   \n", ""},
      {"request '{'", token + "\n{\n", R"({"ok":false,"error":"bad request json: )", true},
      {"trailing word", token + "\n" + list + " word\n",
       R"({"ok":false,"error":"bad request json: trailing characters at line 1 column )", true},
      {"trailing blanks", token + "\n" + list + "   \t\n", echoed_list},
      {"last line without line end", token + "\n" + list, echoed_list},
      {"bytes after the request ignored", token + "\n" + list + "\nmore\nand more\n", echoed_list},
      {"unknown op", token + "\n{\"op\":\"nope\"}\n", R"({"ok":false,"error":"bad request json: unknown variant `nope`)", true},
      {"request not UTF-8", token + "\n{\"op\":\"tools\",\"instance\":\"\xff\"}\n", ""},
      {"line over the cap", token + "\n" + std::string(5000, ' ') + list + "\n", ""},
      {"values over the cap", token + "\n" + call_with(zeros(100)) + "\n",
       R"({"ok":false,"error":"bad request json: more than 64 values"})" "\n"},
      // The line's root, its four keys and three texts, the list and its elements: 64 at 55 zeros.
      {"values at the cap", token + "\n" + call_with(zeros(55)) + "\n",
       R"({"ok":true,"result":")" + json_escaped(call_with(zeros(55))) + "\"}\n"},
      {"values one over the cap", token + "\n" + call_with(zeros(56)) + "\n",
       R"({"ok":false,"error":"bad request json: more than 64 values"})" "\n"},
      {"keys count as values", token + "\n" + call_with(members(40)) + "\n",
       R"({"ok":false,"error":"bad request json: more than 64 values"})" "\n"},
      {"escaped quotes stay inside a text", token + "\n" + call_with(R"("\")" + std::string(200, ',') + R"(\\")") + "\n",
       R"({"ok":true,"result":")" + json_escaped(call_with(R"("\")" + std::string(200, ',') + R"(\\")")) + "\"}\n"},
      {"commas inside a text are no values", token + "\n" + call_with("\"" + std::string(200, ',') + "\"") + "\n",
       R"({"ok":true,"result":")" + json_escaped(call_with("\"" + std::string(200, ',') + "\"")) + "\"}\n"},
      {"call defaults arguments", token + "\n{\"op\":\"call\",\"name\":\"t\",\"instance\":\"a\"}\n",
       R"({"ok":true,"result":"{\"op\":\"call\",\"instance\":\"a\",\"name\":\"t\",\"arguments\":{}}"})" "\n"},
      {"panicking handler", token + "\n{\"op\":\"call\",\"instance\":\"a\",\"name\":\"panic\"}\n",
       R"({"ok":false,"error":"internal error: the request handler panicked"})" "\n"},
      {"unserializable response", token + "\n{\"op\":\"call\",\"instance\":\"a\",\"name\":\"garbled\"}\n",
       R"({"ok":false,"error":"internal error: response not serializable"})" "\n"},
      {"served after a panic", token + "\n" + list + "\n", echoed_list},
  };
  for (const Case& c : cases) {
    const std::string got = exchange(c.sent);
    if (c.prefix_only) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
      EXPECT_TRUE(got.ends_with("\"}\n")) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST(Serve, StalledClientIsDroppedAndOthersAreServed) {
  const std::string token = running_server().endpoint.token;
  const auto start = std::chrono::steady_clock::now();
  // Connects, sends the token and then nothing, keeping the connection open.
  std::string stalled;
  std::thread staller([&] { stalled = exchange(token + "\n", /*keep_open=*/true); });
  std::this_thread::sleep_for(50ms);
  const std::string after = exchange(token + "\n{\"op\":\"tools\",\"instance\":\"x\"}\n");
  staller.join();
  EXPECT_EQ(stalled, "");
  EXPECT_EQ(after, R"({"ok":true,"result":"{\"op\":\"tools\",\"instance\":\"x\"}"})" "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A client that connects and sends nothing is let go after the token bound, however long the read
// time-out: it cannot hide the process from everyone else for that long.
TEST(Serve, AClientThatSendsNothingIsLetGoSoon) {
  const fs::path descriptor = test_home() / ".tovix" / "instances" / "1-0000beef.json";
  std::thread([descriptor] {
    static EchoHandler handler;
    (void)server::serve_bound(descriptor, handler, server::ServeLimits{});  // 500 ms, 30 s
  }).detach();
  for (int i = 0; i < 500 && !fs::exists(descriptor); ++i) std::this_thread::sleep_for(10ms);
  auto endpoint = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(endpoint) << endpoint.error().text();
  auto silent = rv::Stream::connect(endpoint->transport);
  ASSERT_TRUE(silent);
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  auto reply = rv::send(*endpoint, rv::BridgeRequest::tools("x"), rv::ExchangeLimits{5s, 5s});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_TRUE(reply->is_ok());
  EXPECT_LT(waited, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_EQ(server::testing::read_until_closed(*silent), "");
}

// A client that keeps sending a byte now and then, never finishing its lines, holds the server for
// the read time-out in all, not for as long as it trickles.
TEST(Serve, TricklingClientIsDroppedAfterTheReadTimeOut) {
  const std::string token = running_server().endpoint.token;
  std::atomic<bool> stop{false};
  std::string trickled = "<not ended>";
  std::thread trickler([&] {
    auto s = rv::Stream::connect(running_server().endpoint.transport);
    if (!s) return;
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (!stop && std::chrono::steady_clock::now() < until) {
      if (!s->write_all(" ")) break;  // blanks before the token: the line never ends
      std::this_thread::sleep_for(100ms);
    }
    s->shutdown_write();
    trickled.clear();
    char buf[256];
    for (;;) {
      auto n = s->read(std::span(buf));
      if (!n || *n == 0) break;
      trickled.append(buf, *n);
    }
  });
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  const std::string after = exchange(token + "\n{\"op\":\"tools\",\"instance\":\"t\"}\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  stop = true;
  trickler.join();
  EXPECT_EQ(after, R"({"ok":true,"result":"{\"op\":\"tools\",\"instance\":\"t\"}"})" "\n");
  EXPECT_LT(waited, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_EQ(trickled, "");
}

// Before the token has been checked a client can make the server hold one short line at most,
// whatever the cap on request lines: a long first line is cut off and the connection closed.
TEST(Serve, TheTokenLineIsShort) {
  const fs::path descriptor = test_home() / ".tovix" / "instances" / "10-0000000a.json";
  std::thread([descriptor] {
    static EchoHandler handler;
    server::ServeLimits limits;  // requests may be long
    limits.read_timeout = 2s;
    (void)server::serve_bound(descriptor, handler, limits);
  }).detach();
  for (int i = 0; i < 500 && !fs::exists(descriptor); ++i) std::this_thread::sleep_for(10ms);
  auto ep = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(ep) << ep.error().text();
  auto s = rv::Stream::connect(ep->transport);
  ASSERT_TRUE(s);
  const auto start = std::chrono::steady_clock::now();
  // Far more than the socket buffers hold: the write ends only when the server has read it all,
  // or fails once the server has closed the connection.
  const auto written = s->write_all(std::string(std::size_t{16} << 20, ' '));
  EXPECT_FALSE(written);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // The server goes on serving.
  auto next = rv::Stream::connect(ep->transport);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->write_all(ep->token + "\n{\"op\":\"list_instances\"}\n"));
  rv::LineReader reader(*next, 8192, 4096);
  EXPECT_EQ(reader.read_line().value(), R"({"ok":true,"result":"{\"op\":\"list_instances\"}"})" "\n");
}

// A client that asks for a large reply and never reads it holds the server for the write
// time-out only; the reply it gets is cut short.
TEST(Serve, ClientThatNeverReadsIsDroppedAfterTheWriteTimeOut) {
  const std::string token = running_server().endpoint.token;
  const auto start = std::chrono::steady_clock::now();
  auto stalled = rv::Stream::connect(running_server().endpoint.transport);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->write_all(token + "\n{\"op\":\"call\",\"instance\":\"a\",\"name\":\"big\"}\n"));
  std::this_thread::sleep_for(50ms);
  const std::string after = exchange(token + "\n{\"op\":\"tools\",\"instance\":\"y\"}\n");
  EXPECT_EQ(after, R"({"ok":true,"result":"{\"op\":\"tools\",\"instance\":\"y\"}"})" "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::size_t received = 0;
  char buf[65536];
  for (;;) {
    auto n = stalled->read(std::span(buf));
    if (!n || *n == 0) break;
    received += *n;
  }
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, std::size_t{8} << 20);
}

// While no descriptor can be opened, accept fails (EMFILE): the server waits between tries instead
// of spinning, and serves the waiting client once descriptors are free again.
TEST(Serve, FailedAcceptsDoNotSpin) {
  const fs::path descriptor = test_home() / ".tovix" / "instances" / "8-00000008.json";
  std::thread server([descriptor] {
    static EchoHandler handler;
    (void)server::serve_bound(descriptor, handler);
  });
  clockid_t cpu{};
  ASSERT_EQ(pthread_getcpuclockid(server.native_handle(), &cpu), 0);
  server.detach();
  for (int i = 0; i < 500 && !fs::exists(descriptor); ++i) std::this_thread::sleep_for(10ms);
  auto ep = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(ep) << ep.error().text();
  // A first client keeps the server reading (an accept that is already waiting holds a descriptor
  // it took beforehand); the second client's socket is made now and connects once no descriptor
  // can be made.
  auto first = rv::Stream::connect(ep->transport);
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(50ms);
  rv::Stream client{rv::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  ASSERT_GE(client.native_handle(), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = std::get<rv::UnixSocket>(ep->transport).path.string();
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);

  auto thread_cpu = [cpu] {
    timespec ts{};
    ::clock_gettime(cpu, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  // No new descriptor can be made while `limit` lives; those open stay usable.
  struct NoNewDescriptors {
    rlimit saved{};
    NoNewDescriptors() {
      ::getrlimit(RLIMIT_NOFILE, &saved);
      rlimit none = saved;
      none.rlim_cur = 0;
      ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  };
  std::chrono::nanoseconds spent{};
  {
    NoNewDescriptors limit;
    ASSERT_EQ(::connect(client.native_handle(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(client.write_all(ep->token + "\n{\"op\":\"list_instances\"}\n"));
    first->close();  // the server goes back to accepting, and fails
    const auto before = thread_cpu();
    std::this_thread::sleep_for(400ms);
    spent = thread_cpu() - before;
  }
  EXPECT_LT(spent, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";

  rv::LineReader reader(client, 8192, 4096);
  auto line = reader.read_line();
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(*line, R"({"ok":true,"result":"{\"op\":\"list_instances\"}"})" "\n");
}

// A failure that escapes a serving thread's body is logged once and ends only that body.
TEST(Serve, EscapingFailureEndsTheThreadBodyNotTheProcess) {
  (void)test_home();
  bool after_throw = false;
  std::thread([&] {
    (void)obs::run_guarded("test serving thread", [&] {
      throw std::runtime_error("escaped the loop");
      after_throw = true;
    });
  }).join();
  EXPECT_FALSE(after_throw);
  const std::string log = slurp(obs::log_dir() / ("mcp-" + std::to_string(::getpid()) + ".log"));
  const std::string line = " ERROR PANIC: uncaught exception: escaped the loop\n";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);  // once
  EXPECT_NE(log.find(R"(location="thread test serving thread")"), std::string::npos);
}

TEST(Serve, HandlerPanicIsLogged) {
  const std::string token = running_server().endpoint.token;
  (void)exchange(token + "\n{\"op\":\"call\",\"instance\":\"a\",\"name\":\"panic\"}\n");
  const fs::path log = obs::log_dir() / ("mcp-" + std::to_string(::getpid()) + ".log");
  const std::string text = slurp(log);
  EXPECT_NE(text.find(" ERROR PANIC: tool blew up\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(location="bridge request handler")"), std::string::npos);
}

// Whichever allocation of a connection fails (memory running out while a line is read, a request
// parsed, the reply built or written), that connection alone ends: nothing escapes to the loop.
TEST(Serve, AFailedAllocationEndsItsConnectionOnly) {
  (void)test_home();
  const std::string token = "0123456789abcdef0123456789abcdef";
  // No JSON arrays or objects in the request or the reply: the JSON library's own destructors
  // allocate when they drop a non-empty one, and cannot fail.
  const std::string request = R"({"op":"tools","instance":"a1b2c3d4"})";
  const std::string echoed = *rv::write_response(server::BridgeResponse::success(request)) + "\n";
  EchoHandler handler;
  for (std::size_t n = 0;; ++n) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    rv::Stream client{rv::Fd(fds[0])};
    rv::Stream served{rv::Fd(fds[1])};
    ASSERT_TRUE(client.write_all(token + "\n" + request + "\n"));
    client.shutdown_write();
    bool escaped = false;
    bool fired = false;
    {
      tovix::testing::FailingAllocation fail(n);
      try {
        server::serve_connection(std::move(served), token, handler);
      } catch (...) {
        escaped = true;
      }
      fired = fail.fired();
    }
    ASSERT_FALSE(escaped) << "allocation " << n;
    const std::string reply = server::testing::read_until_closed(client);
    if (!fired) {
      EXPECT_EQ(reply, echoed);
      EXPECT_GT(n, 5u);
      break;
    }
    if (!reply.empty()) {  // a whole line, or nothing
      EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "allocation " << n;
      EXPECT_TRUE(rv::read_response(reply.substr(0, reply.size() - 1))) << "allocation " << n << ": " << reply;
    }
  }
}

TEST(Serve, TcpListenerPublishesItsPort) {
  auto listener = rv::Listener::bind_tcp(0);
  ASSERT_TRUE(listener) << listener.error().text();
  const std::uint16_t port = std::get<rv::Tcp>(listener->transport()).port;
  const fs::path descriptor = test_home() / ".tovix" / "instances" / "9-00000009.json";
  std::thread([l = std::move(*listener), descriptor]() mutable {
    static EchoHandler handler;
    (void)server::serve_on(std::move(l), descriptor, handler);
  }).detach();
  for (int i = 0; i < 500 && !fs::exists(descriptor); ++i) std::this_thread::sleep_for(10ms);
  auto ep = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(ep) << ep.error().text();
  EXPECT_EQ(ep->transport, rv::Listen(rv::Tcp{port}));
  EXPECT_NE(ep->token, running_server().endpoint.token);  // a token per server
  auto s = rv::Stream::connect(ep->transport);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->write_all(ep->token + "\n{\"op\":\"list_instances\"}\n"));
  rv::LineReader reader(*s, 8192, 4096);
  EXPECT_EQ(reader.read_line().value(), R"({"ok":true,"result":"{\"op\":\"list_instances\"}"})" "\n");
}

TEST(Serve, TheStartNoticeComesOnceTheDescriptorIsPublished) {
  const fs::path descriptor = test_home() / ".tovix" / "instances" / "5-00000005.json";
  // Written by the serving thread before it raises `noticed`.
  static std::string seen_token;
  static std::atomic<int> noticed{0};
  std::thread([descriptor] {
    static EchoHandler handler;
    (void)server::serve_bound(descriptor, handler, {}, [&] {
      auto ep = rv::ImageEndpoint::read(descriptor);
      seen_token = ep ? ep->token : "<no descriptor: " + ep.error().text() + ">";
      noticed.fetch_add(1, std::memory_order_release);
    });
  }).detach();
  for (int i = 0; i < 500 && noticed.load(std::memory_order_acquire) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(noticed.load(std::memory_order_acquire), 1);
  auto ep = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(ep) << ep.error().text();
  EXPECT_EQ(seen_token, ep->token);
  // The loop serves after the notice, and gives it only once.
  auto s = rv::Stream::connect(ep->transport);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->write_all(ep->token + "\n{\"op\":\"list_instances\"}\n"));
  rv::LineReader reader(*s, 8192, 4096);
  EXPECT_EQ(reader.read_line().value(), R"({"ok":true,"result":"{\"op\":\"list_instances\"}"})" "\n");
  EXPECT_EQ(noticed.load(std::memory_order_acquire), 1);
}

TEST(Serve, FailedStartsLeaveAnErrorFileAndAWarning) {
  const fs::path dir = test_home() / ".tovix" / "instances";
  fs::create_directories(dir);
  EchoHandler handler;

  // A directory occupies the temporary descriptor's name: no descriptor, the socket stays, the
  // error file holds the whole message.
  const fs::path blocked = dir / "2-00000002.json";
  fs::create_directories(rv::sibling_path(blocked, "json.tmp") / "inside");
  bool noticed = false;
  server::serve_or_report(blocked, handler, {}, [&] { noticed = true; });
  EXPECT_FALSE(noticed);  // serving never started
  EXPECT_FALSE(fs::exists(blocked));
  EXPECT_TRUE(fs::exists(rv::sibling_path(blocked, "sock")));
  const std::string err = slurp(rv::sibling_path(blocked, "err"));
  EXPECT_TRUE(err.starts_with("serve failed: ")) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos);

  // The instances folder cannot be made: only the warning remains.
  std::ofstream(test_home() / "not-a-dir") << "x";
  const fs::path unreachable = test_home() / "not-a-dir" / "3-00000003.json";
  server::serve_or_report(unreachable, handler);

  // serve_bound reports the error to its caller and writes no error file.
  const fs::path other = dir / "4-00000004.json";
  fs::create_directories(rv::sibling_path(other, "json.tmp") / "inside");
  const server::IoError e = server::serve_bound(other, handler);
  EXPECT_FALSE(e.text().empty());
  EXPECT_FALSE(fs::exists(rv::sibling_path(other, "err")));

  const std::string log = slurp(obs::log_dir() / ("mcp-" + std::to_string(::getpid()) + ".log"));
  const std::string first = "  WARN tovix-mcp-bridge: " + blocked.string() + " — " + err + "\n";
  EXPECT_NE(log.find(first), std::string::npos) << log;
  EXPECT_NE(log.find("  WARN tovix-mcp-bridge: " + unreachable.string() + " — serve failed: "), std::string::npos);
  EXPECT_EQ(log.find(other.string()), std::string::npos);
}

}  // namespace
