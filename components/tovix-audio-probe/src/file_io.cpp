// Reading a whole regular file into memory, bounded in size and never blocking on what is not a
// regular file.
#include "file_io.hpp"

#include <cerrno>
#include <system_error>

#include "tovix/mcp_rendezvous/regular_file.hpp"

namespace tovix::audio_probe {

using mcp_rendezvous::FileReadFault;
using mcp_rendezvous::IoError;

// Hands the work to the shared reader and turns its fault kinds into the one IoError type that
// callers here handle. System errors pass through unchanged.
std::expected<std::vector<std::uint8_t>, IoError> read_regular_file(const std::filesystem::path& path,
                                                                   std::uint64_t max_bytes) {
  auto bytes = mcp_rendezvous::read_regular_file<std::vector<std::uint8_t>>(path, max_bytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().fault) {
    case FileReadFault::Os: return std::unexpected(std::move(bytes.error().os));
    case FileReadFault::NulInName: return std::unexpected(IoError::from_errno(EINVAL));
    case FileReadFault::Directory: return std::unexpected(IoError::from_errno(EISDIR));
    case FileReadFault::NotRegular: return std::unexpected(IoError::invalid_data("not a regular file"));
    case FileReadFault::TooLarge: break;
  }
  // Only TooLarge leaves the switch by break and arrives here. The text is built from the size the
  // reader reported and the limit, so the message can show both beside the error code.
  return std::unexpected(IoError{std::make_error_code(std::errc::file_too_large),
                                 mcp_rendezvous::file_too_large_text(bytes.error().size, max_bytes)});
}

}  // namespace tovix::audio_probe
