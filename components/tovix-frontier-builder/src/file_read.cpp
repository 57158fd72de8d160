/*
 * Reads a regular file into bytes through the mcp_rendezvous reader and folds its fault kinds into
 * one IoError: an operating-system error passes through unchanged, while other refusals become an
 * invalid-argument error, with a readable text where this code supplies one.
 */
#include "tovix/frontier_builder/file_read.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "tovix/mcp_rendezvous/regular_file.hpp"

namespace tovix::frontier_builder {

using mcp_rendezvous::FileReadFault;
using mcp_rendezvous::IoError;

std::string file_too_large_text(std::uint64_t size, std::uint64_t cap) {
  return mcp_rendezvous::file_too_large_text(size, cap);
}

namespace {

IoError refusal(std::string message) {
  return IoError{std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> read_regular_file(std::string_view path,
                                                                    std::uint64_t max_bytes) {
  auto bytes = mcp_rendezvous::read_regular_file<std::vector<std::uint8_t>>(std::string(path), max_bytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().fault) {
    case FileReadFault::Os: return std::unexpected(std::move(bytes.error().os));
    case FileReadFault::NulInName: return std::unexpected(IoError::from_errno(EINVAL));
    case FileReadFault::Directory:
    case FileReadFault::NotRegular: return std::unexpected(refusal(std::string(NOT_A_REGULAR_FILE)));
    // Leaves the switch instead of returning, so the last line handles it: this refusal alone
    // needs the size carried by the fault as well as the cap.
    case FileReadFault::TooLarge: break;
  }
  return std::unexpected(refusal(file_too_large_text(bytes.error().size, max_bytes)));
}

}  // namespace tovix::frontier_builder
