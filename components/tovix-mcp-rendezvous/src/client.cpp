/*
 * Finds where serving processes may have published descriptors, checks a descriptor file and the
 * process it names, and runs one request/response exchange over a unix socket or loopback TCP. An
 * exchange goes through `start`, which connects and writes the token and request, and then
 * `finish_line` or `finish_lines`, which collects the reply; `finish` parses that line and `send`
 * chains the two steps. The connection and its time limits travel between the steps in a
 * `PendingExchange`, which must stay alive until its reply is read. Failures come back as
 * `IoError` values, with time-outs and early closes put into common wordings. The list of instance
 * directories is the one piece of state kept for the whole process.
 */
#include "tovix/mcp_rendezvous/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"
#include "utf8_check.hpp"

namespace tovix::mcp_rendezvous {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Paths compared element by element, a trailing separator ignored.
fs::path comparable(const fs::path& p) {
  // Normalising is purely textual: "/home/u/./x/.." and "/home/u/" both end as "/home/u", but
  // symbolic links are not resolved, so two names for one folder through a link stay distinct. The
  // size check keeps the root "/" from becoming empty.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Keeps the order of insertion and the first spelling of a path: the comparable form serves only
// for the comparison, and the path goes in as given. Callers therefore push in order of
// preference.
void push_unique(std::vector<fs::path>& list, const fs::path& p) {
  if (p.empty()) return;
  const fs::path key = comparable(p);
  for (const fs::path& q : list)
    if (comparable(q) == key) return;
  list.push_back(p);
}

// Recognises the subsystem by the kernel's version text and gives a home only when the folder
// exists. Each missing piece (no /proc/version, no USER, no such folder) means "no extra home" and
// is not an error.
std::optional<fs::path> linux_subsystem_home() {
  std::ifstream in("/proc/version");
  if (!in) return std::nullopt;
  const std::string version((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (version.find("Microsoft") == std::string::npos && version.find("WSL") == std::string::npos) return std::nullopt;
  const char* user = std::getenv("USER");
  if (user == nullptr) return std::nullopt;
  fs::path home = fs::path("/mnt/c/Users") / user;
  std::error_code ec;
  if (!fs::is_directory(home, ec)) return std::nullopt;
  return home;
}

// Keeps the `timed_out` code for callers that test it and names the bound that ran out, for
// example "no response within 5000 ms".
IoError timed_out(std::string what, milliseconds limit) {
  return IoError{std::make_error_code(std::errc::timed_out),
                 std::move(what) + " within " + std::to_string(limit.count()) + " ms"};
}

// One failure for several signs of the same event: a stream that ends without a byte, a reset, or
// a broken pipe while the request is being sent.
IoError closed_before_response() {
  return IoError{std::make_error_code(std::errc::connection_aborted), std::string(CLOSED_BEFORE_RESPONSE)};
}

// Connects within `limit` in total, retries included; zero blocks for as long as the system does.
// With a bound, the socket is non-blocking while connecting and is switched back to blocking
// before it is handed out.
std::expected<Stream, IoError> connect_within(const Listen& transport, milliseconds limit, bool wait_for_room) {
  // Zero-filled, so the socket path copied in below is already followed by its terminating NUL.
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNIX;
  if (const auto* u = std::get_if<UnixSocket>(&transport)) {
    auto* addr = reinterpret_cast<sockaddr_un*>(&storage);
    addr->sun_family = AF_UNIX;
    const std::string& native = u->path.native();
    // The system would stop at the NUL and connect to whatever socket the rest of the name is.
    if (native.find('\0') != std::string::npos)
      return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument),
                                     "paths must not contain interior null bytes"});
    // `>=` leaves room for that NUL: where `sun_path` has 108 bytes, as on Linux, the longest
    // accepted path has 107.
    if (native.size() >= sizeof addr->sun_path)
      return std::unexpected(IoError{std::make_error_code(std::errc::filename_too_long),
                                     "path must be shorter than " + std::to_string(sizeof addr->sun_path) + " bytes"});
    std::memcpy(addr->sun_path, native.data(), native.size());
    length = sizeof(sockaddr_un);
  } else {
    family = AF_INET;
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(std::get<Tcp>(transport).port);
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  const bool bounded = limit.count() > 0;
  // Taken once, before the loop, so that retries share one bound instead of each starting a new
  // one.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // A fresh socket for each attempt; the previous one is closed by its `Fd` when the loop goes
    // round.
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (bounded ? SOCK_NONBLOCK : 0), 0));
    if (!fd.valid()) return std::unexpected(IoError::last_os_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
      // The later steps count on blocking calls under socket time-outs. Left non-blocking, a write
      // to a full buffer or a read before the reply arrives would fail at once.
      if (bounded) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      return Stream(std::move(fd));
    }
    if (!bounded) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (errno == EAGAIN) {
      // A unix socket whose backlog is full: try again shortly, until the deadline.
      if (!wait_for_room)
        return std::unexpected(IoError{std::make_error_code(std::errc::resource_unavailable_try_again),
                                       std::string(QUEUE_FULL)});
      if (Clock::now() >= deadline) return std::unexpected(timed_out("could not connect", limit));
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    // EINPROGRESS means the connection is still being set up; any other error at this point is
    // final.
    if (errno != EINPROGRESS) return std::unexpected(IoError::last_os_error());
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      // The only way out on time: a poll that returns 0 goes round again and ends here. A
      // remainder under one millisecond is cut to 0 and counts as expired.
      if (left.count() <= 0) return std::unexpected(timed_out("could not connect", limit));
      pollfd p{fd.get(), POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(IoError::last_os_error());
      if (n == 0) continue;
      break;
    }
    // Writability only says that the attempt is over, whether it succeeded or failed; SO_ERROR
    // tells which.
    int error = 0;
    socklen_t error_len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_len) != 0) return std::unexpected(IoError::last_os_error());
    if (error != 0) return std::unexpected(IoError::from_errno(error));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return Stream(std::move(fd));
  }
}

}  // namespace

// The primary home goes in first. A HOME that is present but empty still counts as the choice, so
// the temporary folder is not asked for, and `push_unique` then drops the empty path: HOME="" with
// USERPROFILE="/p" gives "/p" ahead of any subsystem home.
std::vector<fs::path> candidate_homes_from(const std::function<fs::path()>& temp_dir) {
  std::vector<fs::path> out;
  const char* home = std::getenv("HOME");
  const char* profile = std::getenv("USERPROFILE");
  if (home != nullptr) {
    push_unique(out, fs::path(home));
  } else if (profile != nullptr) {
    push_unique(out, fs::path(profile));
  } else {
    push_unique(out, temp_dir());
  }
  if (home != nullptr) push_unique(out, fs::path(home));
  // Adds something only when HOME was present and names another folder; otherwise the profile is
  // already in the list.
  if (profile != nullptr) push_unique(out, fs::path(profile));
  if (auto wsl = linux_subsystem_home()) push_unique(out, *wsl);
  return out;
}

std::vector<fs::path> candidate_homes() {
  return candidate_homes_from([] {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    // `temp_directory_path` fails when the folder it would name is not a usable directory; the
    // fallback keeps the list from being empty for that reason.
    return ec ? fs::path("/tmp") : tmp;
  });
}

std::vector<fs::path> instances_dirs() {
  // The initialisation is thread-safe and runs once, so changes to HOME or USERPROFILE after the
  // first call are not seen. Callers get a copy.
  static const std::vector<fs::path> dirs = [] {
    std::vector<fs::path> out;
    for (const fs::path& home : candidate_homes()) out.push_back(home / ".tovix" / "instances");
    return out;
  }();
  return dirs;
}

std::optional<std::uint32_t> descriptor_pid(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty()) return std::nullopt;
  std::string_view head(stem);
  // Without a "-", `find` gives npos and the whole stem is taken. A name that starts with "-"
  // leaves an empty head and is refused below.
  head = head.substr(0, head.find('-'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the name:
    // "4294967296" is refused at its last digit, "4294967295" passes.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool pid_alive(std::uint32_t pid) {
  // kill(0, ...) and negative ids address process groups, which would always look alive.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only checks that the process can be signalled. EPERM means that
  // it exists but belongs to another user. A process that has exited but was not yet reaped still
  // counts as alive.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

bool owned_regular_file(const fs::path& path) {
  struct stat st {};
  // `lstat` looks at the link itself, so a link to a regular file gives false, as does a missing
  // file.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::expected<ImageEndpoint, IoError> read_descriptor(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link; O_NONBLOCK keeps a
  // FIFO without a writer from holding the call.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  // Checks the opened file rather than the name, so that a file swapped in under the same name
  // cannot come between the check and the read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(IoError{std::make_error_code(std::errc::permission_denied),
                                   "descriptor is not a file of the current user"});
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each chunk, so at most one 4096-byte buffer beyond the cap is held. A file of
    // exactly 65536 bytes is accepted.
    if (text.size() > MAX_DESCRIPTOR_BYTES) return std::unexpected(IoError::invalid_data("descriptor is too large"));
  }
  auto record = ImageEndpoint::from_text(text);
  if (!record) return std::unexpected(IoError::invalid_data(record.error().message_with_position()));
  return std::move(*record);
}

std::expected<PendingExchange, IoError> start(const ImageEndpoint& endpoint, const BridgeRequest& request,
                                              ExchangeLimits limits, Room room) {
  // The request is ready before connecting, so that it follows the connection at once: the server,
  // woken by the connection, then finds it waiting instead of waiting for it.
  std::string message;
  message.reserve(128);
  message += endpoint.token;
  message += '\n';
  message += write_request(request);
  message += '\n';
  auto connection = connect_within(endpoint.transport, limits.connect, room == Room::WaitForRoom);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (limits.reply.count() > 0) {
    // Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    const timeval tv{static_cast<time_t>(limits.reply.count() / 1000),
                     static_cast<suseconds_t>((limits.reply.count() % 1000) * 1000)};
    ::setsockopt(connection->native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (auto w = connection->write_all(message); !w) {
    // A send that outlasts SO_SNDTIMEO fails with EAGAIN, which would tell the caller little; it
    // is reported as a time-out instead.
    if (w.error().is(std::errc::resource_unavailable_try_again))
      return std::unexpected(timed_out("could not send the request", limits.reply));
    // The server closed while the request was still being written, so there will be no reply to
    // wait for.
    if (w.error().is(std::errc::broken_pipe) || w.error().is(std::errc::connection_reset))
      return std::unexpected(closed_before_response());
    return std::unexpected(std::move(w.error()));
  }
  return PendingExchange(std::move(*connection), limits);
}

// Reads through a duplicated descriptor. Both handles share one socket, so the read time-out
// applies to the original as well, and the connection stays open until `pending` is destroyed.
std::expected<std::string, IoError> finish_line(PendingExchange& pending) {
  auto reading = pending.connection_.try_clone();
  if (!reading) return std::unexpected(std::move(reading.error()));
  const ExchangeLimits limits = pending.limits_;
  if (limits.reply.count() > 0)
    if (auto r = reading->set_read_timeout(limits.reply); !r) return std::unexpected(std::move(r.error()));
  LineReader reader(*reading, CLIENT_READ_BUFFER_BYTES, MAX_RESPONSE_LINE);
  auto line = reader.read_line();
  if (!line) {
    if (line.error().is(std::errc::timed_out)) return std::unexpected(timed_out("no response", limits.reply));
    // A server that closes without reading what was sent resets the connection instead.
    if (line.error().is(std::errc::connection_reset)) return std::unexpected(closed_before_response());
    return std::unexpected(std::move(line.error()));
  }
  // `read_line` gives an empty line only at the end of the stream; a blank line would still hold
  // its "\n".
  if (line->empty()) return std::unexpected(closed_before_response());
  return std::move(*line);
}

// Runs one poll loop over all unfinished exchanges. Each round expires those past their deadline,
// hands on what is complete, waits, then drains the sockets that have something. `each` is called
// on this thread, once per index, in order of completion.
void finish_lines(std::span<PendingExchange* const> pending,
                  const std::function<void(std::size_t, std::expected<std::string, IoError>)>& each) {
  using Line = std::expected<std::string, IoError>;
  // The progress of one exchange, at the same index as in `pending`. Once `outcome` is set, the
  // exchange is left out of later polls; it stays set even after its value has been moved out to
  // `each`.
  struct Reading {
    int fd = -1;
    milliseconds bound{0};
    Clock::time_point deadline{};
    std::string line;
    std::optional<Line> outcome;
  };
  std::vector<Reading> readings(pending.size());
  const auto now = Clock::now();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    readings[i].fd = pending[i]->connection_.native_handle();
    readings[i].bound = pending[i]->limits_.reply;
    readings[i].deadline = now + readings[i].bound;
  }
  // Checks the whole line and not each chunk, since a multi-byte character may be split between
  // two reads. A stream that ends without "\n" still gives what had arrived.
  const auto finish_with = [](Reading& r) {
    if (!detail::is_utf8(r.line)) {
      r.outcome = std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    } else if (r.line.empty()) {
      r.outcome = std::unexpected(closed_before_response());
    } else {
      r.outcome = std::move(r.line);
    }
  };
  // Each outcome is handed on as soon as it is known, so that the caller works on one reply while
  // the others are still on their way.
  std::vector<bool> delivered(readings.size(), false);
  const auto deliver = [&](std::size_t i) {
    if (delivered[i] || !readings[i].outcome) return;
    delivered[i] = true;
    each(i, std::move(*readings[i].outcome));
  };
  std::vector<pollfd> polled;
  std::vector<std::size_t> which;
  std::vector<char> buf(CLIENT_READ_BUFFER_BYTES);
  for (;;) {
    polled.clear();
    which.clear();
    auto wait = milliseconds::max();
    const auto at = Clock::now();
    for (std::size_t i = 0; i < readings.size(); ++i) {
      Reading& r = readings[i];
      if (r.outcome) continue;
      if (r.bound.count() > 0) {
        if (at >= r.deadline) {
          r.outcome = std::unexpected(timed_out("no response", r.bound));
          continue;
        }
        // Rounded up so that poll does not wake just short of the deadline and spin on zero waits.
        // The shortest remaining time of all exchanges decides.
        wait = std::min(wait, std::chrono::ceil<milliseconds>(r.deadline - at));
      }
      polled.push_back(pollfd{r.fd, POLLIN, 0});
      which.push_back(i);
    }
    for (std::size_t i = 0; i < readings.size(); ++i) deliver(i);
    if (polled.empty()) break;
    // -1 waits without end, which happens only when none of the remaining exchanges has a bound.
    const int timeout = wait == milliseconds::max() ? -1 : static_cast<int>(std::min<std::int64_t>(wait.count(), INT_MAX));
    const int n = ::poll(polled.data(), polled.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError failed = IoError::last_os_error();
      // A failure of poll itself concerns every exchange still open, so each of them gets the same
      // error.
      for (std::size_t i : which) readings[i].outcome = std::unexpected(failed);
      for (std::size_t i : which) deliver(i);
      break;
    }
    for (std::size_t k = 0; k < polled.size(); ++k) {
      // Any event leads to `recv`, hang-ups and errors included: it returns the bytes still queued
      // first, then the end or the error.
      if (polled[k].revents == 0) continue;
      Reading& r = readings[which[k]];
      // Everything there is now, up to the end of the line.
      for (;;) {
        // The socket itself is blocking; MSG_DONTWAIT makes the drain stop when the queue is
        // empty, so that one slow server does not hold up the others.
        const ssize_t got = ::recv(r.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (got < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          r.outcome = std::unexpected(errno == ECONNRESET ? closed_before_response() : IoError::last_os_error());
          break;
        }
        if (got == 0) {
          finish_with(r);  // the end of the stream: what came is the line
          break;
        }
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
        const std::size_t nl = chunk.find('\n');
        // Includes the "\n" and drops what follows it: a chunk "ab\ncd" has its line end at 2, so
        // 3 bytes are taken.
        const std::size_t take = nl == std::string_view::npos ? chunk.size() : nl + 1;
        // Tested before appending, so the stored line never grows past the cap.
        if (r.line.size() + take > MAX_RESPONSE_LINE) {
          r.outcome = std::unexpected(IoError{std::make_error_code(std::errc::message_size), "line too long"});
          break;
        }
        r.line.append(chunk.substr(0, take));
        r.deadline = Clock::now() + r.bound;  // each wait for bytes has its own bound
        if (nl != std::string_view::npos) {
          finish_with(r);
          break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < readings.size(); ++i) deliver(i);
}

std::vector<std::expected<std::string, IoError>> finish_lines(std::span<PendingExchange* const> pending) {
  std::vector<std::optional<std::expected<std::string, IoError>>> got(pending.size());
  finish_lines(pending, [&](std::size_t i, std::expected<std::string, IoError> line) { got[i] = std::move(line); });
  std::vector<std::expected<std::string, IoError>> out;
  out.reserve(got.size());
  // Each index has been delivered by the time the call above returns, so each optional holds a
  // value here. Lines end up in the order of `pending`, whatever order they came in.
  for (auto& line : got) out.push_back(std::move(*line));
  return out;
}

// An error here means that the exchange failed or the line could not be read as a response. A
// server's own {"ok":false,...} reply is a successful return, so callers must still check
// `is_ok()`.
std::expected<BridgeResponse, IoError> finish(PendingExchange& pending) {
  auto line = finish_line(pending);
  if (!line) return std::unexpected(std::move(line.error()));
  auto response = read_response(*line);
  if (!response)
    return std::unexpected(IoError::invalid_data(std::string(BAD_RESPONSE_PREFIX) + response.error().message_with_position()));
  return std::move(*response);
}

std::expected<BridgeResponse, IoError> send(const ImageEndpoint& endpoint, const BridgeRequest& request,
                                            ExchangeLimits limits) {
  // Uses the default `Room::WaitForRoom`. The connection closes when `pending` goes out of scope,
  // on success and on failure alike.
  auto pending = start(endpoint, request, limits);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return finish(*pending);
}

}  // namespace tovix::mcp_rendezvous
