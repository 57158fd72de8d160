/*
 * Holds the parts of the serving loop that do not depend on the handler's type: publishing the
 * token, taking a request off a connection, writing the reply and reporting failures. The token
 * that publish returns is the one serve_on passes back to read_exchange for each connection, so
 * the descriptor and the check agree. read_exchange yields nothing (close silently), a request for
 * the handler, or a finished failure reply that bypasses the handler; both kinds of reply leave
 * through send_response.
 */
#include "tovix/mcp_server/serve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/observability/log.hpp"

namespace tovix::mcp_server::detail {

namespace obs = tovix::observability;

// The token is returned only after the descriptor that carries it has been written, so serving
// never starts under a token that clients cannot look up.
std::expected<std::string, IoError> publish(const Listener& listener, const std::filesystem::path& descriptor) {
  auto token = mcp_rendezvous::new_token();
  if (!token) return token;
  const mcp_rendezvous::ImageEndpoint endpoint{listener.transport(), *token};
  if (auto written = endpoint.write(descriptor); !written) return std::unexpected(std::move(written.error()));
  return token;
}

namespace {

// Whether the JSON text holds more than `cap` values and object keys, counted without reading it:
// one, plus one for each comma, colon, "[" and "{" outside string literals. Exact for valid text,
// but for one more per empty array or object.
bool more_values_than(std::string_view text, std::size_t cap) {
  // For {"a":[1,2]} the count goes 1, then 2 at the brace, 3 at the colon, 4 at the bracket and 5
  // at the comma: object, key, array and two numbers.
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if ((c == ',' || c == ':' || c == '[' || c == '{') && ++values > cap) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::variant<BridgeRequest, BridgeResponse>> read_exchange(Stream& connection, std::string_view token,
                                                                         const ServeLimits& limits) {
  auto reader_end = connection.try_clone();
  if (!reader_end) return std::nullopt;
  // Both lines within the read time-out in all; the token line short (it is read before the
  // client has shown it may send anything).
  mcp_rendezvous::LineReader reader(*reader_end, READ_BUFFER_BYTES, std::min(limits.max_line, TOKEN_LINE_MAX));
  // Both deadlines are measured from this one moment, so time spent on the token line is taken out
  // of the request's share.
  const auto start = std::chrono::steady_clock::now();
  const bool bounded = limits.read_timeout.count() > 0;
  // The defaults (500 ms and 30 s) give 500 ms; a zero token time-out gives 30 s, a zero read
  // time-out leaves 500 ms, and two zeros set no deadline.
  const auto token_bound = bounded && limits.token_timeout.count() > 0 ? std::min(limits.token_timeout, limits.read_timeout)
                           : bounded                                  ? limits.read_timeout
                                                                      : limits.token_timeout;
  if (token_bound.count() > 0) reader.set_deadline(start + token_bound);

  auto first = reader.read_line();
  if (!first) return std::nullopt;
  // An empty stream gives an empty line, which no token equals.
  if (!mcp_rendezvous::tokens_equal(json::trim_white_space(*first), token)) return std::nullopt;

  // The token deadline must be replaced or removed here, or the request line would still have to
  // arrive within it.
  if (bounded) {
    reader.set_deadline(start + limits.read_timeout);
  } else {
    reader.clear_deadline();
  }
  // Raised only after the token matched; until then a client can make the reader hold no more than
  // a short line.
  reader.set_max_line(limits.max_line);
  auto second = reader.read_line();
  if (!second || json::is_blank(*second)) return std::nullopt;
  // Counted on the raw text before parsing, since building the values is what costs memory; text
  // that is not JSON can therefore get this answer too.
  if (more_values_than(*second, limits.max_values)) {
    return BridgeResponse::failure(std::string(BAD_REQUEST_PREFIX) + "more than " +
                                   std::to_string(limits.max_values) + " values");
  }
  auto request = mcp_rendezvous::read_request(*second);
  if (!request) return BridgeResponse::failure(std::string(BAD_REQUEST_PREFIX) + request.error().message_with_position());
  return std::move(*request);
}

void send_response(Stream& connection, const BridgeResponse& response, const ServeLimits& limits) {
  std::optional<std::string> text = mcp_rendezvous::write_response(response);
  std::string line = text ? std::move(*text) : std::string(UNSERIALIZABLE_LINE);
  line.push_back('\n');
  (void)connection.write_all_within(line, limits.write_timeout);
}

namespace {

// Rethrowing is how the exception inside the pointer is reached. The pointer must not be null;
// serve_connection passes current_exception() from inside a catch block.
std::string describe(std::exception_ptr failure) {
  std::string description = "exception of an unknown type";
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
  }
  return description;
}

}  // namespace

void log_handler_panic(std::exception_ptr failure) { obs::log_panic(describe(std::move(failure)), "bridge request handler"); }

void log_connection_failure(std::exception_ptr failure) noexcept {
  // Building the description can itself throw when memory is short, and an exception leaving a
  // noexcept function would end the process.
  try {
    obs::log_panic(describe(std::move(failure)), "bridge connection");
  } catch (...) {
    // Nothing more can be done for this connection; the loop goes on.
  }
}

void report_serve_failure(const std::filesystem::path& descriptor, const IoError& error) {
  const std::string message = std::string(SERVE_FAILED_PREFIX) + error.text();
  obs::emit(obs::Level::Warn, "tovix_mcp_bridge::server",
            "tovix-mcp-bridge: " + descriptor.string() + " — " + message);
  const auto path = mcp_rendezvous::sibling_path(descriptor, "err");
  // Replaces an earlier error text, refuses a symbolic link at this name, and creates the file
  // readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    // A signal may interrupt the write before a byte is taken; that is retried, while other errors
    // leave the file short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void pause_after_accept_failure() { std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE); }

}  // namespace tovix::mcp_server::detail
