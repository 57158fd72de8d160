// Listener and stream of the bridge: a unix-domain socket beside the descriptor, or TCP on
// 127.0.0.1; and the line reader that a server wraps around one end of a connection.
//
// Every descriptor is close-on-exec; writes never raise SIGPIPE (a peer that went away is an
// ordinary write error).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/fd.hpp"
#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::mcp_rendezvous {

// One connection.
class Stream {
 public:
  explicit Stream(Fd fd) noexcept : fd_(std::move(fd)) {}

  // A client's connection to a published endpoint (a unix socket path, or a port on 127.0.0.1).
  [[nodiscard]] static std::expected<Stream, IoError> connect(const Listen& transport);

  // A second handle on the same connection (a duplicated descriptor).
  [[nodiscard]] std::expected<Stream, IoError> try_clone() const;

  // Reads up to `out.size()` bytes; 0 at the end of the stream. A read that waits longer than the
  // read time-out fails with "timed out".
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<char> out);
  // Writes all of `bytes`.
  [[nodiscard]] std::expected<void, IoError> write_all(std::string_view bytes);
  // Writes all of `bytes` within `limit` in total, however the peer paces its reads; a peer that
  // has not taken them all by then fails the write with "timed out".
  [[nodiscard]] std::expected<void, IoError> write_all_within(std::string_view bytes, std::chrono::milliseconds limit);
  // Bounds every later read; zero means no bound.
  [[nodiscard]] std::expected<void, IoError> set_read_timeout(std::chrono::milliseconds timeout);
  // Ends the sending direction (the peer then reads the end of the stream).
  void shutdown_write() noexcept;
  void close() noexcept { fd_.reset(); }

  [[nodiscard]] int native_handle() const noexcept { return fd_.get(); }

 private:
  Fd fd_;
};

// A bound, listening socket.
class Listener {
 public:
  // Binds the unix socket that belongs to a descriptor path ("<stem>.sock").
  [[nodiscard]] static std::expected<Listener, IoError> bind_native(const std::filesystem::path& descriptor);
  // Removes a file already at `socket_path` (a missing one is fine, any other failure is the
  // bind's), binds a unix stream socket there readable and writable by the owner only (0600), and
  // listens.
  [[nodiscard]] static std::expected<Listener, IoError> bind_unix(const std::filesystem::path& socket_path);
  // Binds a TCP socket on 127.0.0.1 (port 0: any free port) and listens.
  [[nodiscard]] static std::expected<Listener, IoError> bind_tcp(std::uint16_t port);

  // The next connection; the peer's address is dropped.
  [[nodiscard]] std::expected<Stream, IoError> accept();
  // How clients reach this listener: the socket path, or the bound port.
  [[nodiscard]] const Listen& transport() const noexcept { return transport_; }
  void close() noexcept { fd_.reset(); }

 private:
  Listener(Fd fd, Listen transport) noexcept : fd_(std::move(fd)), transport_(std::move(transport)) {}
  Fd fd_;
  Listen transport_;
};

// Reads lines through a buffer from a stream it does not own.
class LineReader {
 public:
  LineReader(Stream& stream, std::size_t buffer_size, std::size_t max_line) : stream_(stream), max_line_(max_line) {
    buf_.resize(buffer_size);
  }

  // The next line, "\n" included when present (the last line of a stream may lack it; at the end
  // of the stream the line is empty). Fails on a read error or time-out, on bytes that are not
  // valid UTF-8, and on a line longer than the cap ("line too long").
  [[nodiscard]] std::expected<std::string, IoError> read_line();

  // The cap on the lines read from now on.
  void set_max_line(std::size_t max_line) noexcept { max_line_ = max_line; }
  // Every later read must be done by `deadline`, however the peer paces its bytes: a read still
  // waiting then fails with "timed out". Sets the stream's read time-out before each read.
  void set_deadline(std::chrono::steady_clock::time_point deadline) noexcept { deadline_ = deadline; }
  // Lifts the deadline: later reads wait as long as the stream's read time-out allows (none).
  void clear_deadline() noexcept {
    deadline_.reset();
    (void)stream_.set_read_timeout(std::chrono::milliseconds(0));
  }

 private:
  Stream& stream_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t max_line_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace tovix::mcp_rendezvous
