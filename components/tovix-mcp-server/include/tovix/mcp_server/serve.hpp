// The bridge line server: publishes a process's descriptor and answers one exchange per
// connection, one connection at a time, on the calling thread.
//
// Per connection: the token line (compared after trimming white space; a mismatch closes without
// a reply), the request line (blank: closed without a reply; not a request: the failure
// "bad request json: {reader's message}", or "bad request json: more than {n} values" for a line
// over the cap on values), the handler's answer (a handler that throws: the
// failure "internal error: the request handler panicked"), one compact response line, close.
// Connections are served one at a time (the handlers count on it), so a client that stalls holds
// up every other client of the process, but only for a while: its token line must arrive within
// `token_timeout` (a client sends it with its request as soon as it connects, so one that sends
// nothing is let go quickly), its two lines within `read_timeout` in all, however it paces its
// bytes; the token line may not exceed TOKEN_LINE_MAX bytes and the request
// line `max_line` bytes (any of these closes the connection without a reply); and its reply must
// be taken within `write_timeout` in all (else the connection is closed with the reply cut
// short). A stalled client holds no lock: the handler has returned before the reply is written.
// It holds at most one line and one reply of memory; before its token is checked, one short line.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "tovix/mcp_rendezvous/io_error.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"
#include "tovix/mcp_server/handler.hpp"
#include "tovix/observability/guard.hpp"

namespace tovix::mcp_server {

using mcp_rendezvous::IoError;
using mcp_rendezvous::Listener;
using mcp_rendezvous::Stream;

inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
inline constexpr std::string_view BAD_REQUEST_PREFIX = "bad request json: ";
inline constexpr std::string_view HANDLER_PANICKED = "internal error: the request handler panicked";
inline constexpr std::string_view UNSERIALIZABLE_LINE =
    R"({"ok":false,"error":"internal error: response not serializable"})";
inline constexpr std::string_view SERVE_FAILED_PREFIX = "serve failed: ";
// The serving thread of a plug-in process (Linux keeps the first 15 bytes of a thread name).
inline constexpr std::string_view BRIDGE_THREAD_NAME = "tovix-mcp-bridge";

// Longest token line: the token with white space around it.
inline constexpr std::size_t TOKEN_LINE_MAX = READ_BUFFER_BYTES;

struct ServeLimits {
  // Longest time to receive the token line (zero: only `read_timeout` bounds it).
  std::chrono::milliseconds token_timeout{std::chrono::milliseconds(500)};
  // Longest time to receive the token and request lines, both together (zero: no bound).
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // Longest accepted line; requests carry inline audio, so this is far above any real request.
  std::size_t max_line = std::size_t{512} << 20;
  // Most JSON values and object keys, together, in a request line (an empty array or object counts
  // as two). Reading a value costs memory of its own, some forty times the text of a long list of
  // small numbers, so the line's length alone does not bound what a request costs; a long text is
  // one value.
  std::size_t max_values = std::size_t{1} << 22;
  // Longest time the client may take to read the whole reply line.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
};

// The default start notice of the serving functions: nothing to tell.
struct NoStartNotice {
  void operator()() const noexcept {}
};

// The end of a serving thread's start-up (descriptor published, or serving given up), shared by the
// thread, which calls `finish`, and the code that started it, which waits. A process may end right
// after starting its server; its exit handlers then destroy function-local statics, the record
// descriptions the start-up writes the descriptor with among them. Once started, a serving thread
// waits in accept and touches no shared state until a client connects.
class StartUp {
 public:
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_changed_.notify_all();
  }

  // Waits at most `limit`; true when the start-up finished.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, limit, [&] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
};

// How long the code that starts a serving thread waits for its start-up.
inline constexpr std::chrono::seconds START_UP_WAIT{5};

// The pause after a failed accept (EMFILE and the like), so that a lasting failure does not spin.
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{50};

namespace detail {

// Makes the token and publishes the descriptor for the listener's transport.
[[nodiscard]] std::expected<std::string, IoError> publish(const Listener& listener,
                                                          const std::filesystem::path& descriptor);
// Reads the token and request lines. None: close without a reply. Otherwise the request, or the
// response that answers a line that is no request.
[[nodiscard]] std::optional<std::variant<BridgeRequest, BridgeResponse>> read_exchange(Stream& connection,
                                                                                       std::string_view token,
                                                                                       const ServeLimits& limits);
// Writes the response line (or the fixed line when it cannot be written as JSON) within the write
// time-out; errors dropped.
void send_response(Stream& connection, const BridgeResponse& response, const ServeLimits& limits);
// Logs a handler's exception as a crash of the serving thread.
void log_handler_panic(std::exception_ptr failure);
// Logs a failure that ended one connection outside the handler (memory ran out reading or
// answering it); never throws.
void log_connection_failure(std::exception_ptr failure) noexcept;
// Logs a failed start and writes "<stem>.err".
void report_serve_failure(const std::filesystem::path& descriptor, const IoError& error);
// A short pause after a failed accept, so that a persistent failure does not spin.
void pause_after_accept_failure();

}  // namespace detail

// Serves one accepted connection. A failure inside it ends that connection only: a handler that
// throws is answered with the failure reply; a failure while reading or answering closes the
// connection without a (whole) reply.
template <Handler H>
void serve_connection(Stream connection, std::string_view token, H& handler, const ServeLimits& limits = {}) noexcept {
  try {
    auto exchange = detail::read_exchange(connection, token, limits);
    if (!exchange) return;
    BridgeResponse response;
    if (auto* request = std::get_if<BridgeRequest>(&*exchange)) {
      try {
        response = handler.handle(std::move(*request));
      } catch (...) {
        detail::log_handler_panic(std::current_exception());
        response = BridgeResponse::failure(std::string(HANDLER_PANICKED));
      }
    } else {
      response = std::move(std::get<BridgeResponse>(*exchange));
    }
    detail::send_response(connection, response, limits);
  } catch (...) {
    detail::log_connection_failure(std::current_exception());
  }
}

// Publishes the descriptor for `listener` at `descriptor` with a fresh token, then serves for
// ever. Returns only when publishing fails, with that error (the listener is closed; its socket
// file stays). `started` is called once, on the serving thread, when the descriptor is published
// and before the first connection is awaited: from then on the loop touches nothing shared until
// a client connects.
template <Handler H, std::invocable<> Started = NoStartNotice>
[[nodiscard]] IoError serve_on(Listener listener, const std::filesystem::path& descriptor, H& handler,
                               const ServeLimits& limits = {}, Started started = {}) {
  auto token = detail::publish(listener, descriptor);
  if (!token) {
    listener.close();
    return std::move(token.error());
  }
  started();
  for (;;) {
    auto connection = listener.accept();
    if (!connection) {
      detail::pause_after_accept_failure();
      continue;
    }
    serve_connection(std::move(*connection), *token, handler, limits);
  }
}

// Creates the descriptor's folder (owner only), binds "<stem>.sock" beside it and serves. Returns
// only when serving cannot start, with the error; `started` as for `serve_on`.
template <Handler H, std::invocable<> Started = NoStartNotice>
[[nodiscard]] IoError serve_bound(const std::filesystem::path& descriptor, H& handler, const ServeLimits& limits = {},
                                  Started started = {}) {
  if (const auto parent = descriptor.parent_path(); !parent.empty()) {
    if (std::error_code ec = mcp_rendezvous::create_private_dirs(parent)) return IoError{ec, {}};
  }
  auto listener = Listener::bind_native(descriptor);
  if (!listener) return std::move(listener.error());
  return serve_on(std::move(*listener), descriptor, handler, limits, std::move(started));
}

// `serve_bound`, and when it cannot start: a warning in the log and the error file
// "<stem>.err" holding "serve failed: {error}" (no line end). The body of a serving thread: a
// failure that escapes the loop (an exception outside any handler) is logged as a PANIC line and
// ends this function, never the process. `started` as for `serve_on`.
template <Handler H, std::invocable<> Started = NoStartNotice>
void serve_or_report(const std::filesystem::path& descriptor, H& handler, const ServeLimits& limits = {},
                     Started started = {}) noexcept {
  (void)observability::run_guarded(BRIDGE_THREAD_NAME, [&] {
    const IoError error = serve_bound(descriptor, handler, limits, std::move(started));
    detail::report_serve_failure(descriptor, error);
  });
}

}  // namespace tovix::mcp_server
