// File descriptors: an owner that closes on every path, and writing a whole buffer to one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::mcp_rendezvous {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  void reset() noexcept;
  // Gives up ownership: the caller closes the descriptor (and sees what closing it says).
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes every byte to `fd`, going on after interrupted and short writes; the first other failure
// is the error.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace tovix::mcp_rendezvous
