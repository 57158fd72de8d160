#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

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

// The longest file name the file systems we write to take, in bytes.
constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// "<target's name>.<pid>-<random>.tmp" beside the target. The target's name is cut from the end
// where the whole would be too long, so that every target name the file system takes can be saved.
fs::path temporary_beside(const fs::path& target) {
  std::array<char, 48> suffix{};
  const int n =
      std::snprintf(suffix.data(), suffix.size(), ".%ld-%016llx.tmp", static_cast<long>(::getpid()),
                    static_cast<unsigned long long>(random_part()));
  std::string name = target.filename().string();
  name.resize(std::min(name.size(), MAX_FILE_NAME_BYTES - static_cast<std::size_t>(n)));
  return target.parent_path() / (name + suffix.data());
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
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
  const bool written = write_all(fd, bytes);
  const IoError write_error = IoError::last_os_error();
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const IoError error = written ? IoError::last_os_error() : write_error;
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
