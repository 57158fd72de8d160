// Hostile connections: random and mutated token and request lines served over a socket pair, and
// random and mutated descriptor texts. A connection whose token line does not match gets nothing;
// every other one gets nothing or exactly one response line; the handler sees exactly the request
// that the line reads as, and only one within the cap on values; nothing escapes the serving of a
// connection.
//
// Runs for the fuzz budget of tovix/testing/fuzz.hpp; a failure names the seed and the input.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "read_until_closed.hpp"
#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_server/serve.hpp"
#include "tovix/testing/fuzz.hpp"

namespace server = tovix::mcp_server;
namespace rv = tovix::mcp_rendezvous;
namespace json = tovix::json;
using namespace std::chrono_literals;
using tovix::testing::fuzz_deadline;
using tovix::testing::fuzz_seed;

namespace {

// Printable form of fuzz input for failure messages.
std::string shown(std::string_view bytes) {
  // A generated line can exceed 10,000 bytes of brackets, so the message quotes the first 300 and
  // marks the cut.
  return json::debug_quoted(bytes.substr(0, 300)) + (bytes.size() > 300 ? "…" : "");
}

// Source of the generated input. All draws come from one seeded engine, so a build repeats the
// same inputs for the same seed; adding or reordering a draw changes what is generated after it.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1: with 0 the subtraction wraps round to the largest
  // size, and an index drawn from it would be far out of range.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // The draw is 0 to 99, so chance(3) holds for 0, 1 and 2.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::string blank() {
    static const char* const blanks[] = {" ",      "\t",           "\r",           "\x0b", "\x0c",
                                         "\xc2\x85", "\xc2\xa0",   "\xe2\x80\x83", "\xe3\x80\x80",
                                         "\xe2\x80\xa8", "\xe2\x80\x8b", "\xef\xbb\xbf", "\x00"};
    const char* b = blanks[below(std::size(blanks))];
    // The NUL entry looks like an empty C string, so it is rebuilt as a string of one byte;
    // otherwise that draw would add nothing.
    return b[0] == 0 ? std::string(1, '\0') : std::string(b);
  }

  // Between 0 and max bytes of arbitrary value, line ends included, so junk can also move the
  // boundary between the two lines.
  std::string junk(std::size_t max) {
    std::string out;
    for (std::size_t n = below(max + 1); n > 0; --n) out.push_back(static_cast<char>(below(256)));
    return out;
  }

  // Draws 5 to 9 keep the token whole, so about half the lines carry it intact and the rest carry
  // a damaged one. The token must not be empty, because its size is used as a bound for below.
  std::string token_line(const std::string& token) {
    std::string core = token;
    switch (below(10)) {
      case 0: core = junk(40); break;
      // The mask is 1 to 127, never 0, so one byte is sure to change.
      case 1: core[below(core.size())] ^= static_cast<char>(1 + below(127)); break;
      // The new size is below the old one: 0 to 31 characters of a 32-character token.
      case 2: core.resize(below(core.size())); break;
      case 3: core += static_cast<char>('0' + below(10)); break;
      case 4: core.clear(); break;
      default: break;
    }
    std::string line;
    for (std::size_t n = below(3); n > 0; --n) line += blank();
    line += core;
    for (std::size_t n = below(3); n > 0; --n) line += blank();
    // Without the line end the token and the request run together into one first line, which must
    // then fail the token check.
    if (chance(95)) line += "\n";
    return line;
  }

  // Arrays and objects can be drawn down to depth 3; beyond that the draw is limited to the four
  // scalar cases, which ends the recursion. Starting at depth 3, as the "tools" request does,
  // therefore gives at most one level of nesting.
  std::string json_value(int depth) {
    switch (below(depth > 3 ? 4 : 7)) {
      case 0: return "null";
      case 1: {
        // Includes values that strain a number reader: 1e400 is beyond a double, and
        // 18446744073709551616 is one more than the largest unsigned 64-bit integer.
        static const char* const numbers[] = {"0", "-0", "1e400", "-1e-400", "18446744073709551616",
                                              "1.5", "-12", "4294967295", "1E+2", "0.1e1"};
        return numbers[below(std::size(numbers))];
      }
      case 2: return chance(50) ? "true" : "false";
      case 3: {
        static const char* const strings[] = {R"("a")", R"("spec_01")", R"("\u0000")", R"("\ud800")",
                                              R"("\uD83D\uDE00")", R"("é")", R"("a\"b")", R"("")"};
        return strings[below(std::size(strings))];
      }
      case 4: {
        std::string out = "[";
        for (std::size_t n = below(4), i = 0; i < n; ++i) out += (i ? "," : "") + json_value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        static const char* const keys[] = {"op", "instance", "name", "arguments", "x", "spec_id", ""};
        // Keys are drawn independently, so an object can hold the same key twice.
        for (std::size_t n = below(4), i = 0; i < n; ++i) {
          out += (i ? "," : "") + std::string("\"") + keys[below(std::size(keys))] + "\":" + json_value(depth + 1);
        }
        return out + "}";
      }
    }
  }

  // Picks a well-formed request, a bare value, deep nesting, a repeated key or junk, then damages
  // up to three places. With no damage drawn, well-formed requests also reach the handler, so both
  // outcomes get exercised.
  std::string request_line() {
    std::string line;
    switch (below(8)) {
      case 0: line = R"({"op":"list_instances"})"; break;
      case 1: line = R"({"op":"tools","instance":)" + json_value(3) + "}"; break;
      case 2:
        line = R"({"op":"call","instance":"a1b2c3d4","name":"inspect_spec","arguments":)" + json_value(0) + "}";
        break;
      case 3: line = R"({"arguments":)" + json_value(0) + R"(,"name":"t","op":"call","instance":"i"})"; break;
      case 4: line = json_value(0); break;
      case 5: {
        // Gives 120 to 139 nested arrays, and 5000 more one time in ten.
        const std::size_t depth = 120 + below(20) + (chance(10) ? 5000 : 0);
        line = R"({"op":"call","instance":"i","name":"t","arguments":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
        break;
      }
      case 6: line = R"({"op":"call","op":"tools","instance":"i","name":"t"})"; break;
      default: line = junk(64); break;
    }
    for (std::size_t n = below(4); n > 0; --n) {  // byte-level damage
      // The position may equal the size, which is valid for inserting at the end but not for
      // erasing or overwriting; those two cases check it. The added 1 also keeps the bound above
      // zero for an empty line.
      const std::size_t at = below(line.size() + 1);
      switch (below(4)) {
        case 0: line.insert(at, 1, static_cast<char>(below(256))); break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        case 2: if (at < line.size()) line[at] = static_cast<char>(below(256)); break;
        default: line.insert(at, blank()); break;
      }
    }
    if (chance(10)) line += chance(50) ? " word" : "   \t";
    if (chance(90)) line += "\n";
    // After a line end these bytes form a third line, which read_exchange never asks for; without
    // one they become part of the request.
    if (chance(10)) line += junk(20);
    return line;
  }

 private:
  std::mt19937_64 rng_;
};

// Records the request; the tool "panic" throws.
struct RecordingHandler {
  std::optional<server::BridgeRequest> seen;
  server::BridgeResponse handle(server::BridgeRequest request) {
    // Stored before the throw, so a handler that fails still counts as having run.
    seen = request;
    if (const auto* call = std::get_if<rv::CallRequest>(&request.op); call != nullptr && call->name == "panic")
      throw std::runtime_error("handler blew up");
    return server::BridgeResponse::success(json::Json("seen"));
  }
};

// The values and object keys of parsed text, and how many of its arrays and objects are empty.
std::pair<std::size_t, std::size_t> values_and_empties(const json::TextNode& root) {
  std::size_t values = 0;
  std::size_t empties = 0;
  // An explicit stack instead of recursion, so the depth of the input does not use up the call
  // stack.
  std::vector<const json::TextNode*> todo{&root};
  while (!todo.empty()) {
    const json::TextNode* node = todo.back();
    todo.pop_back();
    ++values;
    if (node->kind == json::Kind::Array) {
      empties += node->items().empty() ? 1 : 0;
      for (const json::TextNode& item : node->items()) todo.push_back(&item);
    } else if (node->kind == json::Kind::Object) {
      empties += node->members().empty() ? 1 : 0;
      for (const json::TextMember& member : node->members()) {
        ++values;
        todo.push_back(&member.value);
      }
    }
  }
  // For {"a":[]} this gives 3 values (object, key, array) and 1 empty. The server's scan counts 4
  // for the same text, which is the sum of the two.
  return {values, empties};
}

// The first line of `bytes` ("\n" included when there is one) and the rest.
std::pair<std::string_view, std::string_view> split_line(std::string_view bytes) {
  // Both parts are views into the caller's bytes and must not outlive them.
  const auto nl = bytes.find('\n');
  if (nl == std::string_view::npos) return {bytes, {}};
  return {bytes.substr(0, nl + 1), bytes.substr(nl + 1)};
}

// Each round sends one generated exchange, serves it on this same thread, and then judges the
// reply against the test's own reading of the bytes sent. That works without a second thread
// because the input fits in the socket's buffer and the reply is short.
TEST(ConnectionFuzz, OnlyTheTokenOpensAConnectionAndEveryReplyIsOneLine) {
  const std::uint64_t seed = fuzz_seed();
  Bytes source(seed);
  const std::string token = "0123456789abcdef0123456789abcdef";
  server::ServeLimits limits;
  limits.read_timeout = 200ms;
  limits.write_timeout = 200ms;
  // Leaves room for the deepest generated line, which has 5139 brackets on each side.
  limits.max_line = 16384;
  const std::size_t default_max_values = limits.max_values;
  const auto deadline = fuzz_deadline();
  std::size_t connections = 0;
  // At least 200 connections are made, even when the time budget is already spent.
  while (std::chrono::steady_clock::now() < deadline || connections < 200) {
    // Half the connections under a cap on values that the generated lines reach.
    limits.max_values = source.chance(50) ? source.below(80) : default_max_values;
    // Must match the wording in read_exchange exactly, because the checks below recognise a
    // refusal for the cap by this text.
    const std::string over_cap =
        std::string(server::BAD_REQUEST_PREFIX) + "more than " + std::to_string(limits.max_values) + " values";
    std::string sent = source.token_line(token) + source.request_line();
    if (source.chance(3)) sent = source.junk(200);
    ++connections;
    const std::string what = shown(sent) + " (seed " + std::to_string(seed) + ", connection " +
                             std::to_string(connections) + ")";

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    rv::Stream client{rv::Fd(fds[0])};
    rv::Stream served{rv::Fd(fds[1])};
    ASSERT_TRUE(client.write_all(sent));  // well below the socket's buffer
    // Signals the end of input, so a line without a line end is finished at once rather than
    // waiting for the read time-out.
    client.shutdown_write();
    RecordingHandler handler;
    try {
      // The served end is handed over and closed by the time this returns, which is what lets
      // read_until_closed finish.
      server::serve_connection(std::move(served), token, handler, limits);
    } catch (const std::exception& e) {
      FAIL() << "serving threw " << e.what() << ": " << what;
    }
    const std::string reply = server::testing::read_until_closed(client);

    const auto [first, rest] = split_line(sent);
    // Repeats the server's decision independently; a first line that is not valid UTF-8 counts as
    // a mismatch.
    const bool token_ok = json::is_valid_utf8(first) && json::trim_white_space(first) == token;
    if (!token_ok) {
      ASSERT_EQ(reply, "") << "answered without the token: " << what;
      ASSERT_FALSE(handler.seen) << what;
      continue;
    }
    // Silence is allowed after a good token, as for a blank request line, but not once the handler
    // has run.
    if (reply.empty()) {
      ASSERT_FALSE(handler.seen) << "the handler ran but nothing was written: " << what;
      continue;
    }
    ASSERT_TRUE(reply.ends_with("\n")) << what;
    // The first line end is also the last byte, so the reply is exactly one line.
    ASSERT_EQ(reply.find('\n'), reply.size() - 1) << what;
    auto response = rv::read_response(std::string_view(reply).substr(0, reply.size() - 1));
    ASSERT_TRUE(response) << reply << " from " << what;
    const std::string_view second = split_line(rest).first;
    auto request = rv::read_request(second);
    // Text that reads as JSON: served only within the cap on values, refused for it only beyond.
    const auto parsed = json::parse_text(second);
    const auto [values, empties] = parsed ? values_and_empties(*parsed) : std::pair<std::size_t, std::size_t>{};
    if (handler.seen) {
      ASSERT_TRUE(request) << what;
      ASSERT_EQ(*handler.seen, *request) << what;
      ASSERT_TRUE(parsed) << what;
      // For valid text the server's scan never counts less than this exact number, so a line it
      // let through must be within the cap.
      ASSERT_LE(values, limits.max_values) << what;
    } else if (!response->is_ok() && response->error() == over_cap) {
      if (parsed) {
        // Empty arrays and objects are added because the scan counts each as two. Text that does
        // not parse has no exact count to compare with.
        ASSERT_GT(values + empties, limits.max_values) << what;
      }
    } else {
      // What remains must be a refusal by the request reader, so the test's own reading of the
      // line has to fail as well.
      ASSERT_FALSE(request) << "a request that reads was not handled: " << what;
      ASSERT_FALSE(response->is_ok()) << what;
      ASSERT_TRUE(response->error().starts_with(server::BAD_REQUEST_PREFIX)) << response->error() << what;
    }
  }
  RecordProperty("connections", static_cast<int>(connections));
}

// Damages a valid record in up to four places, then expects either an error with a message or a
// record that survives being written and read again.
TEST(DescriptorFuzz, ReaderAcceptsOnlyCompleteRecords) {
  const std::uint64_t seed = fuzz_seed();
  Bytes source(seed);
  const std::string valid[] = {
      R"({"transport":"unix_socket","path":"/tmp/x/7-0000002a.sock","token":"0123456789abcdef0123456789abcdef"})",
      R"({"transport":"tcp","port":40123,"token":"0123456789abcdef0123456789abcdef"})",
      R"({"token":"t","port":0,"transport":"tcp","extra":[1,{"a":null}]})"};
  const auto deadline = fuzz_deadline(0.5);
  std::size_t texts = 0;
  while (std::chrono::steady_clock::now() < deadline || texts < 200) {
    std::string text = valid[source.below(std::size(valid))];
    for (std::size_t n = source.below(5); n > 0; --n) {
      const std::size_t at = source.below(text.size() + 1);
      switch (source.below(5)) {
        case 0: text.insert(at, 1, static_cast<char>(source.below(256))); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        case 2: if (at < text.size()) text[at] = static_cast<char>(source.below(256)); break;
        // Splices in a whole value, which can land between tokens or inside a string.
        case 3: text.insert(at, source.json_value(0)); break;
        // Up to 199 opening brackets with nothing to close them, to exercise deep and unfinished
        // nesting.
        default: text.insert(at, std::string(source.below(200), source.chance(50) ? '[' : '{')); break;
      }
    }
    ++texts;
    auto record = rv::ImageEndpoint::from_text(text);
    if (!record) {
      ASSERT_FALSE(record.error().message_with_position().empty()) << shown(text);
      continue;
    }
    // A record that reads writes a descriptor that reads back the same (paths that are not UTF-8
    // cannot be written).
    auto written = record->to_text();
    if (!written) continue;
    auto again = rv::ImageEndpoint::from_text(*written);
    ASSERT_TRUE(again) << shown(text);
    // Records are compared rather than texts, since spacing and extra members, such as those in
    // the third sample, may differ in the written form.
    ASSERT_EQ(*again, *record) << shown(text);
  }
  RecordProperty("texts", static_cast<int>(texts));
}

}  // namespace
