// The scan in a helper process: bundles are loaded by `tovix-clap-scan`, one at a time, and a
// helper that crashes, hangs or talks nonsense is replaced for the bundles that remain.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scan_protocol.hpp"
#include "tovix/clap_host/scan.hpp"

// Drives a child process over a socket pair and turns its answers into a report. For each bundle
// scan_isolated sends one encoded path, then reads lines until a done line, the deadline, a
// malformed answer or the end of the stream. Descriptors are held aside meanwhile and enter the
// report only when the bundle ends in "ok". Helper owns the process id and the socket; whenever a
// child is lost, the optional holding it is emptied, and that is what makes the next bundle start
// a new one.
extern char** environ;

namespace tovix::clap_host {
namespace {

// The largest line the parent accepts from the helper.
constexpr std::size_t MAX_LINE = std::size_t{1} << 20;

// A value of -1 in pid_ or fd_ means already reaped or closed, which lets finish, reap and the
// destructor run in sequence without acting twice.
class Helper {
 public:
  static Result<Helper> start(const std::filesystem::path& program) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return std::unexpected(Failure{HostError::ScanFailed, std::string("socketpair: ") + std::strerror(errno)});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One socket end serves as the child's input and output. The duplicates do not inherit
    // close-on-exec, while the original descriptors do close at exec.
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    // A name without a folder is looked up in PATH; anything else is run as the path it is.
    const bool bare = program.filename() == program;
    const int rc = bare ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv, environ)
                        : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the child's end, or read would never report the end of
    // the stream after the child exits.
    close(sv[1]);
    if (rc != 0) {
      close(sv[0]);
      // The spawn functions return the error number, so the message uses rc and not errno.
      return std::unexpected(Failure{HostError::ScanFailed, path + ": " + std::strerror(rc)});
    }
    return Helper(pid, sv[0]);
  }

  // The source is emptied so that its destructor does not end the process that now belongs to the
  // new object.
  Helper(Helper&& other) noexcept : pid_(other.pid_), fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    other.pid_ = -1;
    other.fd_ = -1;
  }
  Helper& operator=(Helper&&) = delete;
  ~Helper() { finish(); }

  bool send(const std::string& line) {
    std::string data = line + "\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a write to a dead helper into an error return; otherwise SIGPIPE could
      // end the scanning process. A short write is continued from where it stopped.
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  enum class Read : std::uint8_t { Line, Closed, TimedOut, Malformed };

  // The next line, waiting until `deadline`.
  Read next_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // One read may bring several lines; the rest stays in buffer_ for the next call. A line
      // already buffered is returned even after the deadline.
      if (const std::size_t at = buffer_.find('\n'); at != std::string::npos) {
        line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return Read::Line;
      }
      if (buffer_.size() > MAX_LINE) return Read::Malformed;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Read::TimedOut;
      pollfd p{fd_, POLLIN, 0};
      // The cap keeps the cast within int for long timeouts. A wait that ends without data loops
      // back to the deadline check.
      const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Read::Closed;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Kills the helper and says how it ended.
  std::string kill_and_reap() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    return reap();
  }

  // Waits for the helper to end; "" when it exited normally.
  std::string reap() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return {};
    int status = 0;
    pid_t r = -1;
    do {
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    if (r < 0) return {};
    if (WIFSIGNALED(status)) return "the scanner was ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      return "the scanner exited with status " + std::to_string(WEXITSTATUS(status));
    return {};
  }

  // Closes the request side and gives the helper a moment to leave on its own.
  void finish() {
    if (pid_ <= 0) return;
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
    // Up to 100 waits of 10 ms give the helper about one second after the end of its input. If it
    // was reaped here, pid_ is -1 and kill_and_reap only closes the socket.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10'000);
    }
    kill_and_reap();
  }

 private:
  Helper(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace

std::filesystem::path default_scan_helper() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = self.parent_path() / "tovix-clap-scan";
    if (std::filesystem::exists(beside, ec)) return beside;
  }
#ifdef TOVIX_CLAP_SCAN_HELPER_PATH
  if (std::filesystem::exists(TOVIX_CLAP_SCAN_HELPER_PATH, ec)) return TOVIX_CLAP_SCAN_HELPER_PATH;
#endif
  // The bare name makes Helper::start search PATH, as the last resort.
  return "tovix-clap-scan";
}

Result<ScanReport> scan_isolated(std::span<const std::filesystem::path> bundles, const IsolatedScanOptions& options) {
  const std::filesystem::path program = options.helper.empty() ? default_scan_helper() : options.helper;
  ScanReport report;
  std::optional<Helper> helper;
  bool started_once = false;
  for (const std::filesystem::path& bundle : bundles) {
    if (!helper) {
      Result<Helper> h = Helper::start(program);
      if (!h) {
        // If no helper has ever started, the whole scan fails; a later failure to restart is
        // charged to the current bundle alone.
        if (!started_once) return std::unexpected(h.error());
        report.failures.push_back(ScanFailure{bundle, h.error().message()});
        continue;
      }
      helper.emplace(std::move(*h));
      started_once = true;
    }
    const auto fail = [&](std::string reason) {
      report.failures.push_back(ScanFailure{bundle, std::move(reason)});
    };
    if (!helper->send(protocol::encode(bundle.string()))) {
      const std::string why = helper->kill_and_reap();
      helper.reset();
      fail(why.empty() ? "the scanner stopped" : why);
      continue;
    }
    // The deadline covers the whole answer for one bundle, so a helper that keeps sending lines
    // cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout_per_bundle;
    std::vector<PluginRef> found;
    for (;;) {
      std::string text;
      const Helper::Read read = helper->next_line(text, deadline);
      if (read == Helper::Read::TimedOut) {
        helper->kill_and_reap();
        helper.reset();
        fail("the scanner timed out");
        break;
      }
      if (read == Helper::Read::Closed) {
        const std::string why = helper->reap();
        helper.reset();
        fail(why.empty() ? "the scanner stopped" : why);
        break;
      }
      const std::optional<protocol::Line> line =
          read == Helper::Read::Line ? protocol::parse_line(text) : std::nullopt;
      // Requests go out one at a time, so a line naming another bundle means the stream is out of
      // step, and the helper is replaced.
      if (!line || line->bundle != bundle.string()) {
        helper->kill_and_reap();
        helper.reset();
        fail("the scanner sent a malformed answer");
        break;
      }
      if (line->kind == protocol::Line::Kind::Plugin) {
        const DescriptorInfo& d = line->descriptor;
        if (!d.id.empty() &&
            (options.filter == ScanFilter::All || d.has_feature(CLAP_PLUGIN_FEATURE_INSTRUMENT)))
          found.push_back(PluginRef{bundle, bundle, d});
        continue;
      }
      // Descriptors received before an error line are discarded with found. The helper answered
      // properly, so it is kept for the next bundle.
      if (line->error) fail(*line->error);
      else report.plugins.insert(report.plugins.end(), found.begin(), found.end());
      break;
    }
  }
  return report;
}

}  // namespace tovix::clap_host
