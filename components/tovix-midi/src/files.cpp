#include "tovix/midi/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "tovix/mcp_rendezvous/fd.hpp"
#include "tovix/mcp_rendezvous/io_error.hpp"
#include "tovix/mcp_rendezvous/regular_file.hpp"

namespace tovix::midi {

namespace {

// The most bytes of the target's name that the temporary file's name takes.
constexpr std::size_t TEMP_STEM_BYTES = 64;

// The system's text for an error number, as every I/O failure of the system reads:
// "No such file or directory (os error 2)".
std::string system_text(int err) { return mcp_rendezvous::IoError::from_errno(err).text(); }

using mcp_rendezvous::Fd;

// Whether a regular file starts like a Standard MIDI File. Opened without following links and
// without blocking.
bool looks_like_midi(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::array<char, 4> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == head.size() && head == std::array<char, 4>{'M', 'T', 'h', 'd'};
}

std::string random_suffix() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  std::string s;
  for (int i = 0; i < 6; ++i) s += ALPHABET[pick(rd)];
  return s;
}

}  // namespace

std::filesystem::path scratch_dir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / ("tovix-studio-" + std::to_string(::geteuid()));
}

std::expected<std::filesystem::path, std::string> ensure_scratch_dir() {
  const std::filesystem::path dir = scratch_dir();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("not a folder of this user");
  if (st.st_uid != ::geteuid()) return std::unexpected("the folder belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(system_text(errno));
  return dir;
}

std::filesystem::path default_export_path() { return scratch_dir() / "song.mid"; }

std::expected<void, std::string> write_midi_file(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes) {
  if (target.native().find('\0') != std::string::npos) return std::unexpected(system_text(EINVAL));
  // What stands at the target now: nothing, or a MIDI file to replace (keeping its mode).
  mode_t mode = 0666;
  bool replacing = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected("refusing to write through a symbolic link");
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
    if (!S_ISREG(st.st_mode) || !looks_like_midi(target))
      return std::unexpected("refusing to replace a file that is not a MIDI file");
    mode = st.st_mode & 07777;
    replacing = true;
  } else if (errno != ENOENT) {
    return std::unexpected(system_text(errno));
  }

  // A new file beside the target, renamed over it once complete: a reader never sees half a file,
  // and a symbolic link put at the target meanwhile is replaced, not followed.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path temp;
  Fd fd(-1);
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    // Named after the target, cut short so that the name stays within what a folder takes even
    // when the target's own name is as long as can be.
    temp = folder / ("." + target.filename().string().substr(0, TEMP_STEM_BYTES) + ".tmp" + random_suffix());
    fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return std::unexpected(system_text(errno));
  }
  if (!fd.valid()) return std::unexpected(system_text(EEXIST));

  const auto fail = [&temp](int err) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(system_text(err));
  };
  if (replacing && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (auto written = mcp_rendezvous::write_all(fd.get(), bytes); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error().text());
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_midi_file(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO or device at the path must not hang the tool before it is refused.
  auto bytes = mcp_rendezvous::read_regular_file<std::vector<std::uint8_t>>(path, MAX_MIDI_FILE_BYTES);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().fault) {
    case mcp_rendezvous::FileReadFault::Os: return std::unexpected(system_text(bytes.error().os.code.value()));
    case mcp_rendezvous::FileReadFault::NulInName: return std::unexpected(system_text(EINVAL));
    case mcp_rendezvous::FileReadFault::Directory: return std::unexpected(system_text(EISDIR));
    case mcp_rendezvous::FileReadFault::NotRegular: return std::unexpected("not a regular file");
    case mcp_rendezvous::FileReadFault::TooLarge: break;
  }
  return std::unexpected("larger than " + std::to_string(MAX_MIDI_FILE_BYTES) + " bytes");
}

}  // namespace tovix::midi
