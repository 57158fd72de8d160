/*
 * Keeps one append-only log file per process and sends both ordinary events and crash reports to
 * it. `init` prepares the folder, opens the file, loads the filter, then installs the crash hook
 * and starts the sampler. An event checks the descriptor, then the filter, and is formatted in
 * full before it is written. Uncaught exceptions take that same path, while fatal signals write
 * straight to the descriptor from stack buffers; both then hand on to the handlers found at
 * installation. The filter must be in place before the descriptor is published, because readers
 * take no lock.
 */
#include "tovix/observability/log.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "tovix/json/error.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/observability/guard.hpp"
#include "tovix/observability/telemetry.hpp"

namespace tovix::observability {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t KEEP_LOGS = 20;
// Crash lines pass the filter under this target, so "panic=off" silences them, and so does a
// filter such as "telemetry=warn" that has no bare level.
constexpr std::string_view PANIC_TARGET = "panic";
constexpr std::string_view SELF_TARGET = "tovix_observability";

// The log, once set up: the filter is written before the descriptor is published.
// Never destroyed: threads that live until the process ends (the telemetry sampler, the bridge)
// may still log while the process runs its exit handlers.
Filter& g_filter = *new Filter();
// -1 means no log is open, and events are dropped. The release store in `init` pairs with the
// acquire loads in `emit` and `enabled`.
std::atomic<int> g_log_fd{-1};
std::atomic<bool> g_diagnostics{true};

// Without a usable HOME the per-user files go to the temporary folder, never into whatever
// folder the host or the AI client started the process in.
fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && json::is_valid_utf8(home)) return fs::path(home);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// -1 is a valid answer ("off"), distinct from nullopt, which tells `Filter::parse` that the word
// is no level and may be a target instead.
std::optional<int> parse_level(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return -1;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::string_view level_column(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian); async-signal-safe.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts day 0 to 0000-03-01, so that a leap day falls at the end of its year. For z = 0 this
  // gives era 4, year-of-era 369, day-of-year 306 and month index 10, hence January 1; the last
  // step then moves 1969 on to 1970.
  z += 719468;
  // Division truncates towards zero, so negative days are first lowered by 146096 to get the
  // floor; `doe` then stays within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// "2026-12-17T22:25:07.123456Z" into `out` (at least 28 bytes); returns the length.
std::size_t format_time(std::int64_t unix_micros, char* out, std::size_t size) {
  std::int64_t secs = unix_micros / 1000000;
  std::int64_t micros = unix_micros % 1000000;
  // Borrows from the larger unit so that times before 1970 keep non-negative parts: -1 microsecond
  // becomes second -1 with 999999 microseconds, and below that day -1 with 86399 seconds, printed
  // as 1969-12-31T23:59:59.999999Z.
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  const int n = std::snprintf(out, size, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(y), m,
                              d, static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                              static_cast<long long>(rem % 60), static_cast<long long>(micros));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Continues after a short write and retries one interrupted by a signal. On another error the rest
// of the text is dropped without a report, since the log has nowhere to report to.
void write_whole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Allocates, both in `backtrace_symbols` and in the string, so the fatal-signal path uses
// `backtrace_symbols_fd` instead. When the symbol array cannot be made, the frames are still
// numbered, each with "?".
std::string backtrace_text() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::string out;
  char** symbols = ::backtrace_symbols(frames.data(), n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out.push_back('\n');
    out += "  " + std::to_string(i) + ": ";
    out += symbols ? symbols[i] : "?";
  }
  std::free(symbols);
  return out;
}

// The mode applies only to a folder created here, and the umask narrows it further; a folder that
// already exists keeps its permissions. Only the last path component is made, so the parent must
// exist.
void make_dir(const fs::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return;
}

// ---- The crash hook ----------------------------------------------------------------------------

std::terminate_handler g_previous_terminate = nullptr;
// Lets one crash produce one report: the abort that ends `on_terminate` raises SIGABRT, which
// would otherwise be logged as a second crash.
std::atomic<bool> g_crash_logged{false};
constexpr std::array<int, 5> FATAL_SIGNALS{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Slot i holds the earlier action for `FATAL_SIGNALS[i]`; the two arrays must keep the same order.
std::array<struct sigaction, FATAL_SIGNALS.size()> g_previous_actions{};

// Where an uncaught exception was thrown: an exception that no handler takes ends the program
// before the stack is unwound, so the thrower is the first frame outside this hook and the C++
// runtime. Without debug information it reads "binary(+offset)" rather than file and line.
std::string throw_site() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  const auto object_of = [](const void* address) -> const char* {
    Dl_info info{};
    return ::dladdr(address, &info) != 0 ? info.dli_fname : nullptr;
  };
  // Frames are sorted by the loaded object they belong to. Innermost first, the loops drop foreign
  // frames above this hook, then the hook's own, then the runtime's, so their order matters. If
  // nothing remains, the site is "unknown".
  const char* self = object_of(reinterpret_cast<const void*>(&throw_site));
  const char* runtime = object_of(reinterpret_cast<const void*>(&std::terminate));
  int i = 0;
  while (i < n && object_of(frames[i]) != self) ++i;  // an interposed backtrace (sanitizers)
  while (i < n && object_of(frames[i]) == self) ++i;
  while (i < n && runtime != self && object_of(frames[i]) == runtime) ++i;
  if (i >= n) return "unknown";
  char** symbols = ::backtrace_symbols(frames.data() + i, 1);
  if (symbols == nullptr) return "unknown";
  std::string site = symbols[0];
  std::free(symbols);
  return site;
}

// "uncaught exception: {what}", or the words for an exception of another type.
std::string describe_failure(const std::exception_ptr& failure) {
  // Rethrowing is how the type behind an `exception_ptr` is recovered. The pointer must not be
  // null; both callers test that first.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

void on_terminate() {
  std::string description = "terminate called without an active exception";
  if (std::exception_ptr current = std::current_exception()) description = describe_failure(current);
  // Logged before the flag is set, so that a fatal signal raised while this report is being built
  // can still write its own line.
  log_panic(description, throw_site());
  g_crash_logged.store(true);
  // A terminate handler is not supposed to return; the abort below covers one that does.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Async-signal-safe from here on: no allocation, only write(2) and backtrace_symbols_fd.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int fd = g_log_fd.load();
  // `exchange` lets only the first crashing thread report; others go directly to the hand-on
  // below. The crash is claimed before the filter is asked, so a filtered crash counts as handled
  // too.
  if (fd >= 0 && !g_crash_logged.exchange(true) && g_filter.enabled(Level::Error, PANIC_TARGET)) {
    char line[160];
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The stamp takes 27 of the 160 bytes for a four-digit year, leaving 133 for the message.
    std::size_t n = format_time(static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000, line, sizeof line);
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE"
                       : sig == SIGILL ? "SIGILL" : "SIGABRT";
    const int m = std::snprintf(line + n, sizeof line - n, " ERROR PANIC: fatal signal %d (%s)\n", sig, name);
    // `snprintf` returns the length it wanted, not what it stored, so the count is capped at what
    // the buffer really holds.
    if (m > 0) n += static_cast<std::size_t>(std::min<int>(m, static_cast<int>(sizeof line - n - 1)));
    // The report goes out in several writes (heading, frames, location), so lines from other
    // threads can land between them.
    write_whole(fd, std::string_view(line, n));
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    char tail[64];
    const int t = std::snprintf(tail, sizeof tail, " location=\"signal %d\"\n", sig);
    if (t > 0) write_whole(fd, std::string_view(tail, static_cast<std::size_t>(t)));
  }
  // Hand on to what was installed before, else the default action.
  for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
    if (FATAL_SIGNALS[i] != sig) continue;
    const struct sigaction& prev = g_previous_actions[i];
    // SA_SIGINFO decides which member of the handler union is valid, so it is tested before either
    // pointer is called.
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
    // A signal that was ignored before also ends in the default action. The raised signal stays
    // blocked while this handler runs and is delivered once it returns.
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
      prev.sa_handler(sig);
      return;
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

// ---- Fields and lines ----------------------------------------------------------------------------

Field text_field(std::string_view name, std::string_view text) { return Field{name, json::debug_quoted(text)}; }
// The value is neither quoted nor escaped, so a space in it would read as the start of another
// field. The name is kept as a view and must outlive the field.
Field plain_field(std::string_view name, std::string value) { return Field{name, std::move(value)}; }
Field plain_field(std::string_view name, std::uint64_t value) { return Field{name, std::to_string(value)}; }
Field bool_field(std::string_view name, bool value) { return Field{name, value ? "true" : "false"}; }

std::string format_line(std::int64_t unix_micros, Level level, std::string_view message,
                        std::initializer_list<Field> fields) {
  char stamp[40];
  const std::size_t n = format_time(unix_micros, stamp, sizeof stamp);
  std::string line(stamp, n);
  line.push_back(' ');
  line += level_column(level);
  line.push_back(' ');
  // The message goes in unescaped. A crash message therefore keeps its line breaks, and its
  // location field follows the last backtrace frame.
  line += message;
  for (const Field& f : fields) {
    line.push_back(' ');
    line += f.name;
    line.push_back('=');
    line += f.value;
  }
  line.push_back('\n');
  return line;
}

// ---- Filter ------------------------------------------------------------------------------------

Filter::Filter() : directives_{Directive{{}, static_cast<int>(Level::Info)}} {}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  // The constructor puts in an "info" default; without clearing it, "telemetry=warn" would still
  // let other targets log at info.
  f.directives_.clear();
  bool any = false;
  std::size_t start = 0;
  // `<=` is deliberate: without a further comma, `start` becomes size + 1 and ends the loop, while
  // start == size is just an empty last part, as in "warn,". Empty parts are skipped, but text
  // with nothing else in it is refused through `any`.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view part = json::trim_white_space(text.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    any = true;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Level words win over targets, so a target called "info" can only be given in the
      // "info=level" form.
      if (auto level = parse_level(part)) {
        f.directives_.push_back(Directive{{}, *level});
      } else if (valid_target(part)) {
        f.directives_.push_back(Directive{std::string(part), static_cast<int>(Level::Trace)});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = part.substr(0, eq);
    const auto level = parse_level(part.substr(eq + 1));
    // One bad part rejects the whole text. Blanks around "=" count as bad: in "a = info" the
    // target would be "a " with its space.
    if (!level || !valid_target(target)) return std::nullopt;
    f.directives_.push_back(Directive{std::string(target), *level});
  }
  if (!any) return std::nullopt;
  return f;
}

Filter Filter::from_env() {
  if (const char* text = std::getenv("TOVIX_LOG")) {
    if (auto f = parse(text)) return std::move(*f);
  }
  return Filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Without a bare level, targets that no directive names are not logged.
  const Directive* best = nullptr;
  int fallback = -1;
  for (const Directive& d : directives_) {
    if (d.target.empty()) {
      // With several bare levels the last one holds: "warn,info" gives info.
      fallback = d.min_level;
      continue;
    }
    // The "::" check stops "a" from covering "ab". The size test makes sure that two characters
    // follow the prefix.
    const bool covers = target == d.target ||
                        (target.size() > d.target.size() + 1 && target.starts_with(d.target) &&
                         target.substr(d.target.size(), 2) == "::");
    // Two covering targets of equal length are the same target, so `>=` lets the later directive
    // win: "a=warn,a=debug" gives debug.
    if (covers && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  const int max = best != nullptr ? best->min_level : fallback;
  // Levels grow with severity, so a minimum of Warn (3) passes 3 and 4. "Off" needs its own test,
  // as every level is above -1.
  return max >= 0 && static_cast<int>(level) >= max;
}

// ---- Events --------------------------------------------------------------------------------------

bool enabled(Level level, std::string_view target) {
  // The descriptor is loaded first: seeing it set also makes the filter assigned before it visible
  // to this thread.
  return g_log_fd.load(std::memory_order_acquire) >= 0 && g_filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const int fd = g_log_fd.load(std::memory_order_acquire);
  if (fd < 0 || !g_filter.enabled(level, target)) return;
  write_whole(fd, format_line(now_micros(), level, message, fields));
}

void log_panic(std::string_view description, std::string_view location) {
  // Checked here as well as in `emit`, to spare the backtrace when the line would be dropped.
  if (!enabled(Level::Error, PANIC_TARGET)) return;
  std::string message = "PANIC: ";
  message += description;
  message.push_back('\n');
  message += backtrace_text();
  emit(Level::Error, PANIC_TARGET, message, {text_field("location", location)});
}

void log_thread_panic(std::string_view thread, std::exception_ptr failure) noexcept {
  try {
    // Building these strings can throw, and an exception leaving a noexcept function would
    // terminate the process, so it happens inside the try block.
    log_panic(failure ? describe_failure(failure) : std::string("no exception"), "thread " + std::string(thread));
  } catch (...) {
    // Out of memory while describing the failure: nothing more can be said.
  }
}

// ---- Set-up --------------------------------------------------------------------------------------

fs::path log_dir() { return home_dir() / ".tovix" / "logs"; }

void prune_old_logs(const fs::path& folder) {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Entry> logs;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (p.extension() != ".log") continue;
    std::error_code meta;
    const auto status = it->status(meta);
    if (meta) continue;
    (void)status;
    // An entry whose time cannot be read is neither counted nor deleted.
    const auto modified = it->last_write_time(meta);
    if (meta) continue;
    logs.push_back(Entry{p, modified});
  }
  if (logs.size() <= KEEP_LOGS) return;
  // Newest first, so the surplus starts at index 20: of 25 logs, entries 20 to 24 go. Equal times
  // keep the order of the folder listing.
  std::stable_sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  // Files only: a folder that happens to end in ".log" counts in the sort but is never deleted.
  for (std::size_t i = KEEP_LOGS; i < logs.size(); ++i) (void)::unlink(logs[i].path.c_str());
}

void install_panic_hook() {
  static std::once_flag once;
  // Must run only once: a second pass would record these handlers as their own predecessors, and
  // handing on would never end.
  std::call_once(once, [] {
    // Load the unwinder now: the first backtrace may allocate, which a signal handler must not.
    void* warm[1];
    (void)::backtrace(warm, 1);
    g_previous_terminate = std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
      struct sigaction action {};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO;
      // The empty mask adds no further signals; only the one being handled is blocked meanwhile.
      sigemptyset(&action.sa_mask);
      ::sigaction(FATAL_SIGNALS[i], &action, &g_previous_actions[i]);
    }
  });
}

void init(std::string_view component) {
  static std::once_flag once;
  std::call_once(once, [component] {
    const fs::path dir = log_dir();
    std::error_code ec;
    const fs::path tovix = dir.parent_path();
    // `make_dir` creates a single level, so the home folder has to exist before ".tovix" can be
    // made in it.
    if (const fs::path home = tovix.parent_path(); !home.empty()) fs::create_directories(home, ec);
    make_dir(tovix, 0700);  // shared with the rendezvous files: owner only
    make_dir(dir, 0777);
    // Runs before this process's file is opened, so the new file is not a candidate and the folder
    // can hold 21 logs afterwards.
    prune_old_logs(dir);
    const fs::path file = dir / (std::string(component) + "-" + std::to_string(::getpid()) + ".log");
    // O_APPEND places each write at the current end of the file, so threads do not overwrite one
    // another; O_CLOEXEC keeps the descriptor out of programs this process executes.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    // The filter is replaced without a lock. That works because events return on the negative
    // descriptor before they look at it, so this line must stay above the store.
    g_filter = Filter::from_env();
    // If the file could not be opened, the descriptor stays at -1 and events are dropped, but the
    // hook, the flag and the sampler are still set up.
    if (fd >= 0) g_log_fd.store(fd, std::memory_order_release);
    install_panic_hook();
    // Comes before the sampler starts, so that its first pass already sees the stored choice.
    restore_diagnostics();
    telemetry::start_sampler();
    emit(Level::Info, SELF_TARGET, "tovix observability up",
         {text_field("kind", component), plain_field("pid", static_cast<std::uint64_t>(::getpid()))});
  });
}

// ---- Diagnostics flag ----------------------------------------------------------------------------

fs::path diagnostics_flag_path() { return home_dir() / ".tovix" / "diagnostics"; }

void restore_diagnostics() {
  const int fd = ::open(diagnostics_flag_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    g_diagnostics.store(true, std::memory_order_relaxed);
    return;
  }
  std::string text;
  char buf[256];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Reads add at most 256 bytes, so no more than 4352 are ever held.
    if (text.size() > 4096) break;  // a flag, not a document
  }
  ::close(fd);
  const bool valid = !failed && json::is_valid_utf8(text);
  // "0\n" turns diagnostics off, while "00", an empty file, invalid UTF-8 or a failed read leave
  // them on.
  g_diagnostics.store(!valid || json::trim_white_space(text) != "0", std::memory_order_relaxed);
}

void set_diagnostics(bool on) {
  // The memory flag changes first, so the switch takes effect in this process even when the file
  // cannot be written.
  g_diagnostics.store(on, std::memory_order_relaxed);
  const int fd = ::open(diagnostics_flag_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    write_whole(fd, on ? "1" : "0");
    ::close(fd);
  }
  // Logged for both directions: `emit` looks at the level filter, not at this flag, so switching
  // off leaves a line too.
  emit(Level::Info, SELF_TARGET, "diagnostics logging toggled", {bool_field("on", on)});
}

// Relaxed order is enough, because the flag stands alone and publishes no other data.
bool diagnostics_enabled() noexcept { return g_diagnostics.load(std::memory_order_relaxed); }

}  // namespace tovix::observability
