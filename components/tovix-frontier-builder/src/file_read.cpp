#include "tovix/frontier_builder/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tovix::frontier_builder {

using mcp_rendezvous::IoError;

std::string file_too_large_text(std::uint64_t size, std::uint64_t cap) {
  return "file is " + std::to_string(size) + " bytes, over the " + std::to_string(cap) +
         "-byte limit";
}

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

IoError refusal(std::string message) {
  return IoError{std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> read_regular_file(std::string_view path,
                                                                    std::uint64_t max_bytes) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) return std::unexpected(IoError::from_errno(EINVAL));
  const Descriptor file{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(IoError::last_os_error());
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(refusal(std::string(NOT_A_REGULAR_FILE)));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (size > max_bytes) return std::unexpected(refusal(file_too_large_text(size, max_bytes)));

  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // Room for one more byte tells a file that grew since it was measured.
      if (out.size() > max_bytes)
        return std::unexpected(refusal(file_too_large_text(out.size(), max_bytes)));
      out.resize(std::min<std::uint64_t>(out.size() + 65536, max_bytes + 1));
    }
    const ssize_t n = ::read(file.fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return std::unexpected(refusal(file_too_large_text(filled, max_bytes)));
  out.resize(filled);
  return out;
}

}  // namespace tovix::frontier_builder
