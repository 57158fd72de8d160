// Reading a WAV file named by a user: bounded in size and never blocking on what is not a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tovix/audio_probe/sample.hpp"

namespace tovix::audio_probe {

namespace {

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

SampleError last_os_error() { return SampleError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

std::expected<dsp_ir::SampleBuffer, SampleError> load_wav_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(SampleError::io(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(SampleError::not_regular_file());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(SampleError::too_large(size, max_bytes));

  // One byte beyond the limit is room enough to notice a file that grew past it.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > max_bytes) return std::unexpected(SampleError::too_large(have, max_bytes));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes + 1, bytes.size() * 2)));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::unexpected(SampleError::too_large(have, max_bytes));
  bytes.resize(have);
  return load_wav(bytes);
}

}  // namespace tovix::audio_probe
