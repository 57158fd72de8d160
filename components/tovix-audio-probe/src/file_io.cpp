// Reading a whole regular file into memory, bounded in size and never blocking on what is not a
// regular file.
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tovix/mcp_rendezvous/socket.hpp"

namespace tovix::audio_probe {

using mcp_rendezvous::Fd;
using mcp_rendezvous::IoError;

namespace {

IoError too_large(std::uint64_t bytes, std::uint64_t limit) {
  return IoError{std::make_error_code(std::errc::file_too_large),
                 "file is " + std::to_string(bytes) + " bytes, over the " + std::to_string(limit) +
                     "-byte limit"};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Without blocking: opening a FIFO returns at once instead of waiting for a writer.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::invalid_data("not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(too_large(size, max_bytes));

  // One byte more than the size: room enough to notice a file that grew meanwhile.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > max_bytes) return std::unexpected(too_large(have, max_bytes));
      bytes.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes + 1, 2 * bytes.size())));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::unexpected(too_large(have, max_bytes));
  bytes.resize(have);
  return bytes;
}

}  // namespace tovix::audio_probe
