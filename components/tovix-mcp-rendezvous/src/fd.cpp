/*
 * Moves and closes owned descriptors, and writes a whole byte span to a raw one despite short
 * writes and interrupted calls.
 */
#include "tovix/mcp_rendezvous/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tovix::mcp_rendezvous {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor it should keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tovix::mcp_rendezvous
