#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

#include "tovix/mcp_rendezvous/fd.hpp"

namespace tovix::audio_probe {

namespace fs = std::filesystem;
using mcp_rendezvous::IoError;

namespace {

std::uint64_t random_part() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

fs::path temporary_beside(const fs::path& target) {
  std::array<char, 48> suffix{};
  std::snprintf(suffix.data(), suffix.size(), ".%ld-%016llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random_part()));
  fs::path tmp = target;
  tmp += suffix.data();
  return tmp;
}

}  // namespace

std::expected<void, AtomicWriteError> replace_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  using Stage = AtomicWriteError::Stage;
  fs::path tmp;
  int fd = -1;
  // A name collision (another writer drew the same random part) is retried with a fresh name.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temporary_beside(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(AtomicWriteError{Stage::Write, IoError::last_os_error()});
  }
  if (fd < 0) return std::unexpected(AtomicWriteError{Stage::Write, IoError::from_errno(EEXIST)});
  const auto written = mcp_rendezvous::write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const IoError error = written ? IoError::last_os_error() : written.error();
    ::unlink(tmp.c_str());
    return std::unexpected(AtomicWriteError{Stage::Write, error});
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const IoError error = IoError::last_os_error();
    ::unlink(tmp.c_str());
    return std::unexpected(AtomicWriteError{Stage::Rename, error});
  }
  return {};
}

std::expected<void, IoError> create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  return {};
}

}  // namespace tovix::audio_probe

#include "file_io.hpp"

namespace tovix::audio_probe {

std::expected<std::vector<std::uint8_t>, mcp_rendezvous::IoError> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError error = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(error);
    }
    out.insert(out.end(), chunk.data(), chunk.data() + n);
  }
  ::close(fd);
  return out;
}

}  // namespace tovix::audio_probe
