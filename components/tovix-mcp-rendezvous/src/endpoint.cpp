/*
 * Turns an endpoint, a transport plus its token, into a JSON descriptor file and back. Both
 * directions pass through a flat wire variant, so the transport's tag and fields stand beside the
 * token in one object. Writing checks the path's encoding, fills an owner-only temporary file next
 * to the target and renames it into place, so a reader does not meet a half-written record.
 * Reading loads the whole file and parses it through the same field table.
 */
#include "tovix/mcp_rendezvous/endpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/fd.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"

namespace tovix::mcp_rendezvous {

namespace {

// The record as it stands in the file: the transport's tag and key beside the token.
struct UnixWire {
  std::string path;
  std::string token;
};
struct TcpWire {
  std::uint16_t port = 0;
  std::string token;
};
using Wire = std::variant<UnixWire, TcpWire>;

// A Unix record reads {"transport":"unix_socket","path":...,"token":...}; a TCP one has "port" in
// place of "path". Reading, writing and the schema share this table, so a change here alters all
// three.
const json::Union<Wire>& wire_form() {
  static const auto u = json::internally_tagged<Wire>(
      "ImageEndpoint", "transport",
      json::struct_case("unix_socket", json::field("path", &UnixWire::path), json::field("token", &UnixWire::token)),
      json::struct_case("tcp", json::field("port", &TcpWire::port), json::field("token", &TcpWire::token)));
  return u;
}

Wire to_wire(const ImageEndpoint& e) {
  if (const auto* unix_socket = std::get_if<UnixSocket>(&e.transport))
    return UnixWire{unix_socket->path.string(), e.token};
  // std::get throws when the transport is not Tcp, so a further transport kind needs its own
  // branch before this line.
  return TcpWire{std::get<Tcp>(e.transport).port, e.token};
}


std::expected<void, IoError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // A leftover from an earlier failure is never reused: its permissions may be wider than ours.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  // O_EXCL makes the open fail if the name reappears after the unlink, and mode 0600 keeps the
  // token to the owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  if (auto written = write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      !written) {
    ::close(fd);
    return std::unexpected(std::move(written.error()));
  }
  // The data has to reach the disk before the caller's rename publishes it; otherwise a crash
  // could leave the final name on an empty or partial file.
  if (::fsync(fd) != 0) {
    // Taken before close, which may overwrite errno.
    IoError e = IoError::last_os_error();
    ::close(fd);
    return std::unexpected(std::move(e));
  }
  if (::close(fd) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

std::expected<std::string, IoError> ImageEndpoint::to_text() const {
  if (const auto* unix_socket = std::get_if<UnixSocket>(&transport)) {
    // A file name may hold arbitrary bytes, but JSON text must be UTF-8, so such a path is refused
    // before serialising. A TCP endpoint has no path to check.
    if (!json::is_valid_utf8(unix_socket->path.native())) return std::unexpected(IoError::invalid_data(std::string(INVALID_PATH_TEXT)));
  }
  return json::to_text(*this);
}

json::Result<ImageEndpoint> ImageEndpoint::from_text(std::string_view text) {
  return json::from_text<ImageEndpoint>(text);
}

std::expected<void, IoError> ImageEndpoint::write(const std::filesystem::path& descriptor) const {
  if (const std::filesystem::path parent = descriptor.parent_path(); !parent.empty()) {
    if (std::error_code ec = create_private_dirs(parent)) return std::unexpected(IoError{ec, {}});
  }
  auto text = to_text();
  if (!text) return std::unexpected(std::move(text.error()));
  // The same directory normally means the same file system, which rename needs to swap the file in
  // one step.
  const std::filesystem::path tmp = sibling_path(descriptor, "json.tmp");
  if (auto written = write_new_file(tmp, *text); !written) return written;
  if (::rename(tmp.c_str(), descriptor.c_str()) == 0) return {};
  const IoError first = IoError::last_os_error();
  struct stat st {};
  // With nothing at the target, removing it cannot help, so the first rename's error is the one
  // returned. lstat also counts a dangling link as present.
  if (::lstat(descriptor.c_str(), &st) != 0) return std::unexpected(first);
  // From here until the second rename succeeds there is no descriptor under the final name.
  if (::unlink(descriptor.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  if (::rename(tmp.c_str(), descriptor.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<ImageEndpoint, IoError> ImageEndpoint::read(const std::filesystem::path& descriptor) {
  const int fd = ::open(descriptor.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto record = from_text(text);
  // A parse failure becomes an IoError, so callers handle one error type; the position in the text
  // survives in the message.
  if (!record) return std::unexpected(IoError::invalid_data(record.error().message_with_position()));
  return std::move(*record);
}

}  // namespace tovix::mcp_rendezvous

namespace tovix::json {

namespace rv = tovix::mcp_rendezvous;

const Descriptor<rv::ImageEndpoint>& Describe<rv::ImageEndpoint>::get() {
  static const Custom<rv::ImageEndpoint> d(
      "ImageEndpoint",
      [](View v, ReadContext ctx) -> Result<rv::ImageEndpoint> {
        // One object only: the positional array form of tagged records is not a descriptor.
        if (!v.is_object())
          return std::unexpected(Error(invalid_type(v.describe(), "internally tagged enum ImageEndpoint")));
        Result<rv::Wire> wire = rv::wire_form().read(v, ctx);
        if (!wire) return std::unexpected(std::move(wire.error()));
        if (auto* u = std::get_if<rv::UnixWire>(&*wire))
          return rv::ImageEndpoint{rv::UnixSocket{u->path}, std::move(u->token)};
        auto& t = std::get<rv::TcpWire>(*wire);
        return rv::ImageEndpoint{rv::Tcp{t.port}, std::move(t.token)};
      },
      [](const rv::ImageEndpoint& e) { return rv::wire_form().write(rv::to_wire(e)); },
      [](SchemaGen& gen) { return rv::wire_form().schema(gen); });
  return d;
}

}  // namespace tovix::json
