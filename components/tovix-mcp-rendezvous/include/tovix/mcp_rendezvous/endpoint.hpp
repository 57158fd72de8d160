// The descriptor record (`ImageEndpoint`): how to reach a serving process and the token it wants.
//
// Written form, one compact line without a line end, keys in this order:
//   {"transport":"unix_socket","path":"/home/u/.tovix/instances/7-0000002a.sock","token":"<32 hex>"}
//   {"transport":"tcp","port":40123,"token":"<32 hex>"}          (a port on 127.0.0.1)
// Readers accept the keys in any order and skip unknown ones; a missing key, a wrong type or
// another transport rejects the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "tovix/json/error.hpp"
#include "tovix/json/fwd.hpp"
#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::mcp_rendezvous {

struct UnixSocket {
  std::filesystem::path path;
  friend bool operator==(const UnixSocket&, const UnixSocket&) = default;
};
struct Tcp {
  std::uint16_t port = 0;
  friend bool operator==(const Tcp&, const Tcp&) = default;
};
using Listen = std::variant<UnixSocket, Tcp>;

inline constexpr std::string_view INVALID_PATH_TEXT = "path contains invalid UTF-8 characters";

struct ImageEndpoint {
  Listen transport;
  std::string token;

  // The one-line written form; fails when the socket path is not valid UTF-8.
  [[nodiscard]] std::expected<std::string, IoError> to_text() const;
  [[nodiscard]] static json::Result<ImageEndpoint> from_text(std::string_view text);

  // Publishes the record at `descriptor`: creates the parent folders (0700), writes a fresh
  // temporary file "<stem>.json.tmp" (0600, never through a link, a stale one removed first),
  // syncs it and renames it over the descriptor, so readers see no file or a whole one.
  [[nodiscard]] std::expected<void, IoError> write(const std::filesystem::path& descriptor) const;
  // Reads a descriptor file; a file of another form is invalid data with the reader's message.
  [[nodiscard]] static std::expected<ImageEndpoint, IoError> read(const std::filesystem::path& descriptor);

  friend bool operator==(const ImageEndpoint&, const ImageEndpoint&) = default;
};

}  // namespace tovix::mcp_rendezvous

namespace tovix::json {
template <>
struct Describe<mcp_rendezvous::ImageEndpoint> {
  static const Descriptor<mcp_rendezvous::ImageEndpoint>& get();
};
}  // namespace tovix::json
