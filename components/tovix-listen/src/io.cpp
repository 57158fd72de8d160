/*
 * Wraps file system work so that each failure comes back as an IoFailure with a kind and a text.
 * Reads go through read_regular_file, which caps the size, and read_text_file adds a UTF-8 check
 * on top. replace_file writes a temporary file beside the target and renames it into place, so a
 * reader sees either the old content or the new, not a part of it. System errors pass through
 * kind_of_errno on their way out.
 */
#include "tovix/listen/io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/regular_file.hpp"

namespace tovix::listen {

namespace fs = std::filesystem;

// The switch has no default label, so a compiler can warn when a new kind is added without a name.
// The last return covers a value outside the enumeration.
std::string_view kind_name(IoKind kind) noexcept {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::AlreadyExists: return "AlreadyExists";
    case IoKind::InvalidInput: return "InvalidInput";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::TimedOut: return "TimedOut";
    case IoKind::NotADirectory: return "NotADirectory";
    case IoKind::IsADirectory: return "IsADirectory";
    case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoKind::StorageFull: return "StorageFull";
    case IoKind::FileTooLarge: return "FileTooLarge";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::Unsupported: return "Unsupported";
    case IoKind::OutOfMemory: return "OutOfMemory";
    case IoKind::Other: return "Other";
  }
  return "Other";
}

// InvalidData and UnexpectedEof do not come from an errno; code that needs them sets them itself,
// as read_text_file does for InvalidData.
IoKind kind_of_errno(int e) noexcept {
  switch (e) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ENOSPC: return IoKind::StorageFull;
    case EFBIG: return IoKind::FileTooLarge;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    default: return IoKind::Other;
  }
}

// On Linux, errno 2 gives NotFound with the text "No such file or directory (os error 2)".
IoFailure IoFailure::from_errno(int e) {
  return IoFailure{kind_of_errno(e),
                   std::generic_category().message(e) + " (os error " + std::to_string(e) + ")"};
}

// Call it straight after the failing call, before anything else can change errno.
IoFailure IoFailure::last_os_error() { return from_errno(errno); }

namespace {

// Owns one descriptor and closes it on scope exit. A negative value means nothing is owned, so the
// result of a failed open can be stored as it is. Copying is barred because two owners would close
// the same number twice.
class FdGuard {
 public:
  explicit FdGuard(int fd) noexcept : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Gives up ownership so the caller can close the descriptor and check the result without a
  // second close from the destructor.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

IoResult<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the buffer, so the loop goes on from the first unwritten byte.
    // Empty input writes nothing and succeeds.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoFailure::last_os_error());
    }
    if (n == 0) return std::unexpected(IoFailure::of(IoKind::Other, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Gives six characters from a set of 62. If getrandom fails, the bytes not yet filled stay 0 and
// become 'a'.
std::string random_suffix() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6]{};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the name only has to be fresh; O_EXCL catches a clash
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // The -1 leaves out the terminating NUL of the array. A byte of 200 gives 200 % 62 = 14, which
  // is 'o'.
  for (unsigned char b : bytes) out.push_back(ALPHABET[b % (sizeof ALPHABET - 1)]);
  return out;
}

}  // namespace

IoResult<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = mcp_rendezvous::read_regular_file<std::string>(path, max_bytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().fault) {
    case mcp_rendezvous::FileReadFault::Os: return std::unexpected(IoFailure::from_errno(bytes.error().os.code.value()));
    case mcp_rendezvous::FileReadFault::NulInName:
      // The system would stop reading the name at the NUL byte and open some other file.
      return std::unexpected(IoFailure::of(IoKind::InvalidInput, "file name contained an unexpected NUL byte"));
    case mcp_rendezvous::FileReadFault::Directory: return std::unexpected(IoFailure::from_errno(EISDIR));
    case mcp_rendezvous::FileReadFault::NotRegular:
      return std::unexpected(IoFailure::of(IoKind::InvalidInput, "not a regular file"));
    // Leaves the switch for the return below, the one fault whose text needs both the file's size
    // and the limit.
    case mcp_rendezvous::FileReadFault::TooLarge: break;
  }
  return std::unexpected(IoFailure::of(IoKind::FileTooLarge, "file is " + std::to_string(bytes.error().size) +
                                                                 " bytes; max is " + std::to_string(max_bytes)));
}

IoResult<std::string> read_text_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes) return bytes;
  if (!json::is_valid_utf8(*bytes))
    return std::unexpected(IoFailure::of(IoKind::InvalidData, "stream did not contain valid UTF-8"));
  return bytes;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. stat follows
// links, so a link gives the mode of its target. Any failure gives nullopt, not only a missing
// file.
std::optional<mode_t> existing_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

mode_t default_new_file_mode() {
  // The umask can be read only by setting it, so the old value is put back at once. With a umask
  // of 022 the result is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

IoResult<void> replace_file(const fs::path& path, std::string_view text, mode_t mode, std::string_view no_parent_text) {
  fs::path target = path;
  // Replace what a link points at, not the link: a configuration kept elsewhere and linked into
  // place stays linked.
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    // canonical needs the target to exist, so a dangling link is reported as an error and is not
    // replaced by a file.
    fs::path resolved = fs::canonical(target, ec);
    if (ec) return std::unexpected(IoFailure::from_errno(ec.value()));
    target = std::move(resolved);
  }
  // The temporary file must sit in the target's own folder, since rename cannot cross file
  // systems. A bare file name has no parent part and is refused with the caller's text.
  const fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected(IoFailure::of(IoKind::InvalidInput, std::string(no_parent_text)));
  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = parent / (".tmp" + random_suffix());
    // O_EXCL makes sure the file is new, and only a name clash is tried again, up to 100 times.
    // Mode 0600 keeps the content private until fchmod sets the final mode, which the umask does
    // not affect.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return std::unexpected(IoFailure::last_os_error());
  }
  if (raw < 0) return std::unexpected(IoFailure::from_errno(EEXIST));
  FdGuard fd(raw);
  // The failure is built before this runs, so unlink cannot overwrite the errno it came from.
  auto fail = [&tmp](IoFailure failure) -> IoResult<void> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(failure));
  };
  if (auto w = write_all(fd.get(), text); !w) return fail(std::move(w.error()));
  // The content must reach the disk before the rename. Otherwise a crash could leave the final
  // name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return fail(IoFailure::last_os_error());
  if (::fchmod(fd.get(), mode) != 0) return fail(IoFailure::last_os_error());
  // A write error may show up only at close, so the result is checked while the old file is still
  // in place.
  if (::close(fd.release()) != 0) return fail(IoFailure::last_os_error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(IoFailure::last_os_error());
  // Make the rename itself durable.
  FdGuard dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the new file is already in place, so a failure here is not reported.
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

IoResult<void> create_dirs(const fs::path& dir) {
  // An empty path is what parent_path gives for a bare file name. There is nothing to create, so
  // it succeeds.
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(IoFailure::from_errno(ec.value()));
  return {};
}

// A missing file counts as success, so the call can be repeated.
IoResult<void> remove_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoFailure::last_os_error());
  return {};
}

}  // namespace tovix::listen
