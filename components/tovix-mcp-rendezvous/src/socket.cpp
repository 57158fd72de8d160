/*
 * Carries byte streams over Unix sockets or loopback TCP and splits them into lines. A Listener
 * binds, listens and hands out a Stream for each accepted connection; Stream::connect makes the
 * other end from the same transport value. LineReader pulls chunks from its stream into a buffer
 * and returns one checked line per call, keeping the surplus for the next. Its deadline works by
 * setting the stream's receive timeout before each read, so that setting is shared state.
 */
#include "tovix/mcp_rendezvous/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/json/unicode.hpp"
#include "utf8_check.hpp"

namespace tovix::mcp_rendezvous {

namespace {

constexpr int BACKLOG = 128;

std::expected<sockaddr_un, IoError> unix_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = path.native();
  // Equal length is refused too, as one byte must remain for the terminating NUL, which the zeroed
  // struct supplies. With a 108-byte sun_path the longest path is 107 bytes.
  if (native.size() >= sizeof addr.sun_path)
    return std::unexpected(IoError{std::make_error_code(std::errc::filename_too_long),
                                   "path must be shorter than " + std::to_string(sizeof addr.sun_path) + " bytes"});
  std::memcpy(addr.sun_path, native.data(), native.size());
  return addr;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Binding to the loopback address keeps the TCP transport reachable from this machine only.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// ---- Stream ------------------------------------------------------------------------------------

std::expected<Stream, IoError> Stream::connect(const Listen& transport) {
  if (const auto* u = std::get_if<UnixSocket>(&transport)) {
    auto addr = unix_address(u->path);
    if (!addr) return std::unexpected(std::move(addr.error()));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(IoError::last_os_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return std::unexpected(IoError::last_os_error());
    return Stream(std::move(fd));
  }
  const sockaddr_in addr = loopback(std::get<Tcp>(transport).port);
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(IoError::last_os_error());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(IoError::last_os_error());
  return Stream(std::move(fd));
}

std::expected<Stream, IoError> Stream::try_clone() const {
  // The duplicate refers to the same socket: a read timeout or a write shutdown on one affects
  // both, while the connection stays open until both are closed.
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return Stream(Fd(fd));
}

std::expected<std::size_t, IoError> Stream::read(std::span<char> out) {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), out.data(), out.size(), 0);
    // Zero means the peer has finished sending, unless the span was empty.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // A receive timeout shows up as EAGAIN; it is renamed so that callers test for one timeout
    // error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(IoError::from_errno(ETIMEDOUT));
    return std::unexpected(IoError::last_os_error());
  }
}

std::expected<void, IoError> Stream::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default end
    // the process.
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Sends without blocking and waits in poll only when the socket buffer is full. The deadline is
// looked at just in that case, so even a zero limit sends what fits at once. After a timeout part
// of the bytes may already be out, so the peer may hold an incomplete message.
std::expected<void, IoError> Stream::write_all_within(std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(IoError::from_errno(ETIMEDOUT));
    pollfd p{fd_.get(), POLLOUT, 0};
    // The wait is capped at 60 seconds so that it fits poll's int; a limit of 150 seconds simply
    // takes several rounds. A poll that times out or is interrupted goes back to send, and the
    // deadline decides.
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))) < 0 && errno != EINTR)
      return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> Stream::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 us. A timeout of zero means no timeout to the system, so
  // callers must pass a positive value to get a limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(IoError::last_os_error());
  return {};
}

// The peer reads end of stream after the pending data, while this side can still receive its
// answer.
void Stream::shutdown_write() noexcept { ::shutdown(fd_.get(), SHUT_WR); }

// ---- Listener ----------------------------------------------------------------------------------

std::expected<Listener, IoError> Listener::bind_native(const std::filesystem::path& descriptor) {
  // Descriptor 42-000000ab.json gets the socket 42-000000ab.sock beside it. The directory must
  // already exist, because bind does not create it.
  return bind_unix(sibling_path(descriptor, "sock"));
}

std::expected<Listener, IoError> Listener::bind_unix(const std::filesystem::path& socket_path) {
  // A socket file outlives the process that bound it, and bind fails on an existing name, so the
  // old one goes first.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  auto addr = unix_address(socket_path);
  if (!addr) return std::unexpected(std::move(addr.error()));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(IoError::last_os_error());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(IoError::last_os_error());
  // Owner only, set before listening: nobody can connect while the file still has the umask's
  // permissions.
  if (::chmod(socket_path.c_str(), 0600) != 0) return std::unexpected(IoError::last_os_error());
  if (::listen(fd.get(), BACKLOG) != 0) return std::unexpected(IoError::last_os_error());
  return Listener(std::move(fd), UnixSocket{socket_path});
}

std::expected<Listener, IoError> Listener::bind_tcp(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(IoError::last_os_error());
  const sockaddr_in addr = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(IoError::last_os_error());
  if (::listen(fd.get(), BACKLOG) != 0) return std::unexpected(IoError::last_os_error());
  // With port 0 the system picks a free port, so the actual number is read back and stored in the
  // listener's transport for clients to use.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return std::unexpected(IoError::last_os_error());
  return Listener(std::move(fd), Tcp{ntohs(bound.sin_port)});
}

std::expected<Stream, IoError> Listener::accept() {
  for (;;) {
    // The accepted socket does not inherit close-on-exec from the listener, so it is requested
    // again.
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Stream(Fd(fd));
    if (errno == EINTR) continue;
    return std::unexpected(IoError::last_os_error());
  }
}

// ---- LineReader --------------------------------------------------------------------------------

std::expected<std::string, IoError> LineReader::read_line() {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      if (deadline_) {
        // Rounded up so that 0.3 ms left becomes 1 ms; rounding down would give 0, which turns the
        // receive timeout off. The deadline is checked only when the buffer is empty, so buffered
        // lines are still delivered after it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(IoError::from_errno(ETIMEDOUT));
        if (auto set = stream_.set_read_timeout(left); !set) return std::unexpected(std::move(set.error()));
      }
      auto n = stream_.read(std::span(buf_));
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) break;
      start_ = 0;
      end_ = *n;
    }
    const char* begin = buf_.data() + start_;
    const void* nl = std::memchr(begin, '\n', end_ - start_);
    // Takes up to and including the newline, or the whole buffer: with "ab\ncd" buffered it takes
    // 3 bytes and leaves "cd" for the next call.
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) + 1 : end_ - start_;
    // Checked before appending, so the line never grows past the limit; the newline counts towards
    // it.
    if (line.size() + take > max_line_)
      return std::unexpected(IoError{std::make_error_code(std::errc::message_size), "line too long"});
    line.append(begin, take);
    start_ += take;
    if (nl) break;
  }
  // Checked on the whole line, since a multi-byte character may be split between two reads.
  if (!detail::is_utf8(line))
    return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  return line;
}

}  // namespace tovix::mcp_rendezvous
