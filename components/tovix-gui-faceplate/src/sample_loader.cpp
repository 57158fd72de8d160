/*
 * Runs a file dialog as a child process and reads the sample the user picks, without blocking the
 * thread that asks. `start` spawns the dialog and a worker thread; the worker collects the
 * dialog's output, waits for it to exit, reads and decodes the file and publishes an outcome,
 * which `poll` hands over once before clearing the pick. The worker and its owner share one pick
 * object, guarded by its mutex, and a pipe lets the owner wake the worker early. Picks in progress
 * are also listed globally, so that they can be ended when the library is unloaded. The worker has
 * to be joined before its pick is destroyed.
 */
#include "tovix/gui_faceplate/sample_loader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "tovix/audio_probe/sample.hpp"
#include "tovix/design/file_dialog.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/regular_file.hpp"

namespace tovix::gui_faceplate {

namespace {

constexpr std::uint64_t MEGABYTE = 1024ull * 1024;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string start_failure(int error) { return "Sample load failed: could not start dialog worker: " + system_text(error); }

// Resets the descriptor to -1, so a second call does nothing and cannot close a number that has
// been reused.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

SampleFileError unreadable(const audio_probe::SampleError& e) {
  return SampleFileError{SampleFileError::Kind::Unreadable, 0, 0, e.message()};
}

SampleFileError io_error(int error) { return unreadable(audio_probe::SampleError::io(std::error_code(error, std::generic_category()))); }

// Rounds up, so a file one byte over 10 MB is reported as 11 MB and not as the 10 MB limit it
// exceeds. Dividing first avoids the overflow that adding to `bytes` could cause.
std::uint64_t megabytes_of(std::uint64_t bytes) noexcept { return bytes / MEGABYTE + (bytes % MEGABYTE != 0 ? 1 : 0); }

}  // namespace

// The filter is a label followed by its patterns. Both `wav` and `WAV` are listed so that either
// spelling shows up.
DialogCommand native_dialog_command() {
  return DialogCommand{{"zenity", "--file-selection", "--title=" + std::string(DIALOG_TITLE),
                        "--file-filter=" + std::string(DIALOG_FILTER_NAME) + " | *.wav *.WAV"}};
}

std::string SampleFileError::message() const {
  switch (kind) {
    case Kind::NotRegular: return "not a regular file";
    case Kind::TooLarge:
      return "file too large: " + std::to_string(megabytes) + " MB (the limit is " + std::to_string(limit_megabytes) +
             " MB)";
    case Kind::Unreadable: return reason;
  }
  return reason;
}

// Reads and decodes a WAV file of at most `max_bytes`; a file of exactly that size is accepted.
// The stat up front turns away special files and oversized ones before they are opened, and the
// read below applies the limit again.
std::expected<dsp_ir::SampleBuffer, SampleFileError> read_sample_file(const std::string& path, std::uint64_t max_bytes) {
  const auto too_large = [&](std::uint64_t bytes) {
    return SampleFileError{SampleFileError::Kind::TooLarge, megabytes_of(bytes), megabytes_of(max_bytes), {}};
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(SampleFileError{SampleFileError::Kind::NotRegular, 0, 0, {}});
  // The sign is tested before the cast, because a negative size would turn into a huge unsigned
  // number.
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(too_large(static_cast<std::uint64_t>(st.st_size)));
  // Checked again on the open file (the path may have changed since the stat), never blocking.
  auto bytes = mcp_rendezvous::read_regular_file<std::vector<std::uint8_t>>(path, max_bytes);
  if (!bytes) {
    switch (bytes.error().fault) {
      case mcp_rendezvous::FileReadFault::Os: return std::unexpected(io_error(bytes.error().os.code.value()));
      // This fault carries no system error of its own, so it is reported as an invalid argument.
      case mcp_rendezvous::FileReadFault::NulInName: return std::unexpected(io_error(EINVAL));
      case mcp_rendezvous::FileReadFault::Directory:
      case mcp_rendezvous::FileReadFault::NotRegular:
        return std::unexpected(SampleFileError{SampleFileError::Kind::NotRegular, 0, 0, {}});
      case mcp_rendezvous::FileReadFault::TooLarge: return std::unexpected(too_large(bytes.error().size));
    }
  }
  auto decoded = audio_probe::load_wav(*bytes);
  if (!decoded) return std::unexpected(unreadable(decoded.error()));
  return std::move(*decoded);
}

// Makes text for display from raw path bytes. The conversion can lose information, so the result
// is not what a file should be opened with.
std::string path_text(std::string_view bytes) { return json::lossy_utf8(bytes); }

// ---- the pick in progress --------------------------------------------------------------------

struct SampleLoader::Pick {
  // Guards `child`, `done`, `outcome` and `result`, which the worker writes while the owner may be
  // reading. The descriptors and `child` are first set before the worker starts and need no lock
  // then.
  std::mutex mutex;
  pid_t child{0};  // 0 once the worker has reaped it
  bool done{false};
  PickStatus outcome{PickStatus::Failed};
  std::optional<SamplePick> result;
  int out_fd{-1};   // the dialog's standard output (the worker reads it)
  int wake_rd{-1};  // written to end the dialog early
  int wake_wr{-1};
  // Separate from `mutex`, since the worker takes that one to finish and a join holding it would
  // deadlock. A second caller waits here and then finds nothing left to join.
  std::mutex join_mutex;
  std::thread worker;

  // Closes the descriptors the worker polls, so the worker must have been joined by now;
  // destroying a joinable thread would also terminate the program.
  ~Pick() {
    close_fd(out_fd);
    close_fd(wake_rd);
    close_fd(wake_wr);
  }

  // Kills the dialog (when it still runs) and joins the worker. Safe to call twice and from two
  // threads.
  void end() noexcept {
    {
      const std::lock_guard lock(mutex);
      if (child > 0) ::kill(child, SIGKILL);
      if (wake_wr >= 0) {
        const char c = 1;
        // The wake byte ends the worker's wait even if another process still holds the dialog's
        // output open. The result can be ignored: the pipe does not block, and if it is full it is
        // already readable.
        [[maybe_unused]] const ssize_t n = ::write(wake_wr, &c, 1);
      }
    }
    const std::lock_guard lock(join_mutex);
    if (worker.joinable()) worker.join();
  }

  void run(std::uint64_t max_bytes) noexcept;
};

namespace {

// Every pick in progress, so that unloading the library can end them.
std::mutex g_picks_mutex;
std::vector<SampleLoader::Pick*> g_picks;

struct DialogReaper {
  ~DialogReaper() { end_all_sample_dialogs(); }
};
// Declared after the mutex and the list, so it is destroyed before them and its destructor can
// still use both.
DialogReaper g_reaper;

}  // namespace

// Holds the list's lock while joining, which keeps `stop` from destroying a pick in the middle of
// the loop. The worker never takes this lock, so the join can finish.
void end_all_sample_dialogs() noexcept {
  const std::lock_guard lock(g_picks_mutex);
  for (SampleLoader::Pick* p : g_picks) p->end();
}

// Body of the worker thread. It gathers output until end of file, an error or a wake-up, then sees
// the dialog out, and last turns the answer into an outcome. A wake-up or too much output leaves
// the outcome at Failed.
void SampleLoader::Pick::run(std::uint64_t max_bytes) noexcept {
  std::string output;
  bool overflow = false;
  bool woken = false;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {wake_rd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the output, so a request to end wins when both are ready.
    if ((fds[1].revents & POLLIN) != 0) {
      woken = true;
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() + static_cast<std::size_t>(n) > design::MAX_DIALOG_OUTPUT) {
      // Keeps reading after the limit instead of leaving the loop, so the dialog cannot get stuck
      // writing to a full pipe. What was kept is discarded later.
      overflow = true;
    } else {
      output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Wait for the dialog to end without reaping it, so that its id cannot be reused while `end`
  // may still signal it; reap it once `child` is cleared.
  pid_t pid = 0;
  {
    const std::lock_guard lock(mutex);
    pid = child;
    if (woken && pid > 0) ::kill(pid, SIGKILL);
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    const std::lock_guard lock(mutex);
    // From here on `end` sees 0 and sends no signal, which makes it safe for the reaping below to
    // free the process id.
    child = 0;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  PickStatus out = PickStatus::Failed;
  std::optional<SamplePick> pick;
  if (!woken && !overflow) {
    // The function is noexcept, so an exception leaving it would terminate the program.
    try {
      auto answer = design::dialog_answer({}, status, std::move(output));
      // The answer has three forms: an error leaves Failed, an empty value means the user
      // cancelled, and a path means a file was chosen.
      if (answer && !*answer) {
        out = PickStatus::Cancelled;
      } else if (answer) {
        // The raw path is used for opening and its text form just for the result. A file that
        // cannot be read still counts as Picked and carries its error message. The wake pipe is no
        // longer watched here, so `end` waits for this read to finish.
        auto read = read_sample_file(**answer, max_bytes);
        faceplate::SampleRead sample = read ? faceplate::SampleRead(std::move(*read))
                                            : faceplate::SampleRead(std::unexpected(read.error().message()));
        pick = SamplePick{path_text(**answer), std::move(sample)};
        out = PickStatus::Picked;
      }
    } catch (...) {
      out = PickStatus::Failed;  // out of memory: the pick fails as a whole
    }
  }
  // The outcome and its result are published under one lock together with `done`, so `poll` cannot
  // see one without the other.
  const std::lock_guard lock(mutex);
  outcome = out;
  result = std::move(pick);
  done = true;
}

// ---- the loader ------------------------------------------------------------------------------

SampleLoader::SampleLoader(DialogCommand command, std::uint64_t max_bytes)
    : command_(std::move(command)), max_bytes_(max_bytes) {}

SampleLoader::~SampleLoader() { stop(); }

// Takes the pick off the global list before ending it, so the list never holds a pointer to a
// destroyed pick. Does nothing when no pick is in progress.
void SampleLoader::stop() noexcept {
  if (!pick_) return;
  {
    const std::lock_guard lock(g_picks_mutex);
    std::erase(g_picks, pick_.get());
  }
  pick_->end();
  pick_.reset();
}

// Gives 0 when there is no pick and also once the dialog has exited, even if the worker is still
// reading the file.
int SampleLoader::dialog_pid() const noexcept {
  if (!pick_) return 0;
  const std::lock_guard lock(pick_->mutex);
  return pick_->child;
}

// Sets up the wake pipe, the dialog and the worker in that order, and stores the pick only when
// all three succeeded. On an early return the pick's destructor closes whatever was opened.
std::expected<StartOutcome, std::string> SampleLoader::start() {
  if (pick_) return StartOutcome::AlreadyRunning;
  if (command_.argv.empty()) return std::unexpected(start_failure(ENOENT));
  auto pick = std::make_unique<Pick>();
  int wake[2] = {-1, -1};
  // Close-on-exec keeps the dialog from inheriting the pipe.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(start_failure(errno));
  pick->wake_rd = wake[0];
  pick->wake_wr = wake[1];

  const auto spawned = design::spawn_dialog(command_.argv);
  if (!spawned) return std::unexpected(start_failure(spawned.error()));
  pick->out_fd = spawned->output;
  const pid_t pid = spawned->pid;
  pick->child = pid;

  // Stays valid after the move into `pick_`, since that hands over ownership and leaves the object
  // where it is.
  Pick* raw = pick.get();
  const std::uint64_t max_bytes = max_bytes_;
  try {
    pick->worker = std::thread([raw, max_bytes] {
      const std::string name(DIALOG_THREAD_NAME.substr(0, 15));  // the system keeps 15 bytes
      pthread_setname_np(pthread_self(), name.c_str());
      raw->run(max_bytes);
    });
  } catch (const std::system_error& e) {
    ::kill(pid, SIGKILL);
    // No worker exists to reap the dialog, so it is reaped here and does not linger as a zombie.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("Sample load failed: could not start dialog worker: " + e.code().message());
  }
  {
    const std::lock_guard lock(g_picks_mutex);
    g_picks.push_back(raw);
  }
  pick_ = std::move(pick);
  return StartOutcome::Started;
}

// Never waits for the dialog. The first call after the worker is done moves the result out and
// clears the pick, so later calls report Idle until the next `start`.
PickPoll SampleLoader::poll() {
  if (!pick_) return PickPoll{PickStatus::Idle, std::nullopt};
  PickPoll out;
  {
    const std::lock_guard lock(pick_->mutex);
    if (!pick_->done) return PickPoll{PickStatus::Pending, std::nullopt};
    out.status = pick_->outcome;
    out.pick = std::move(pick_->result);
  }
  // Has to come after the lock above is released, because ending the pick takes the same mutex and
  // the reset then destroys it.
  stop();
  return out;
}

}  // namespace tovix::gui_faceplate
