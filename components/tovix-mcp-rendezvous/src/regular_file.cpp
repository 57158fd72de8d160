/*
 * Reads a regular file into memory under a byte limit. The type and size are checked on the opened
 * descriptor before anything is read, and the limit is enforced again while reading because the
 * file may grow. Failures carry a fault kind, joined by the system error or the size where that
 * applies.
 */
#include "tovix/mcp_rendezvous/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tovix/mcp_rendezvous/fd.hpp"

namespace tovix::mcp_rendezvous {

std::string file_too_large_text(std::uint64_t size, std::uint64_t cap) {
  return "file is " + std::to_string(size) + " bytes, over the " + std::to_string(cap) + "-byte limit";
}

namespace {

FileReadError fault(FileReadFault f, std::uint64_t size = 0) { return FileReadError{f, {}, size}; }
FileReadError os_failure() { return FileReadError{FileReadFault::Os, IoError::last_os_error(), 0}; }

}  // namespace

template <class Bytes>
std::expected<Bytes, FileReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // c_str() ends at the first NUL, so such a name would open a different, shorter path.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(fault(FileReadFault::NulInName));
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below
  // could refuse it.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_failure());
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the very file that is
  // read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_failure());
  if (S_ISDIR(st.st_mode)) return std::unexpected(fault(FileReadFault::Directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fault(FileReadFault::NotRegular));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size > max_bytes) return std::unexpected(fault(FileReadFault::TooLarge, size));
  // A cap past what memory can index reads as "no cap" beyond it.
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX - 1));

  // One byte more than the size: room enough to notice a file that grew meanwhile.
  Bytes bytes;
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // The size reported here is what has been read so far; the file may be longer.
      if (have > cap) return std::unexpected(fault(FileReadFault::TooLarge, have));
      // The buffer stops at cap + 1, the one extra byte that proves an overrun. A 10-byte file
      // starts with 11; if it grows and the cap allows, the next size is 4096. The new size always
      // exceeds have, so read is not given zero room, which would look like end of file.
      bytes.resize(std::min<std::size_t>(cap + 1, std::max<std::size_t>(2 * bytes.size(), 4096)));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > cap) return std::unexpected(fault(FileReadFault::TooLarge, have));
  bytes.resize(have);
  return bytes;
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here.
template std::expected<std::string, FileReadError> read_regular_file<std::string>(const std::filesystem::path&,
                                                                                  std::uint64_t);
template std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file<std::vector<std::uint8_t>>(
    const std::filesystem::path&, std::uint64_t);

}  // namespace tovix::mcp_rendezvous
