// The process's log: one file per process, a level filter, and the hook that writes crashes into it.
//
// `init(component)` (once per process; later calls return at once) sets everything up:
//   <home>/.tovix/logs/{component}-{pid}.log, appended to, never rotated; home = HOME when set and
//   valid UTF-8, else the temporary folder; the folder is pruned to the 20 newest ".log" files first;
//   the filter from TOVIX_LOG (directives "level" and "target=level", comma-separated, e.g.
//   "telemetry=warn,info"; unset or unparsable: "info");
//   the crash hook (uncaught exceptions and fatal signals: an error line "PANIC: ..." with a
//   backtrace, then the usual report); the diagnostics flag from its file; the telemetry sampler.
// Before `init`, and in programs that never call it, events go nowhere.
//
// A line: time (UTC, microseconds), the level right-aligned in five columns, the message, then the
// fields as name=value (texts in debug quotes), written whole with one write:
//   2026-12-17T22:25:07.123456Z  INFO tovix observability up kind="synth" pid=7
// Nothing here reports a failure: a folder, file or thread that cannot be made is passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::observability {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// One field of an event.
struct Field {
  std::string_view name;
  std::string value;  // as written
};
// A text field, written in debug quotes: kind="synth".
[[nodiscard]] Field text_field(std::string_view name, std::string_view text);
// A field written as it stands: pid=7, on=true, cpu_pct=50.0.
[[nodiscard]] Field plain_field(std::string_view name, std::string value);
[[nodiscard]] Field plain_field(std::string_view name, std::uint64_t value);
[[nodiscard]] Field bool_field(std::string_view name, bool value);

// A level filter built from directives.
class Filter {
 public:
  // "info" everywhere.
  Filter();
  // Parses comma-separated directives: "level", "target" (everything for it) or "target=level",
  // level one of off, error, warn, info, debug, trace (any case). None on a malformed directive.
  [[nodiscard]] static std::optional<Filter> parse(std::string_view directives);
  // The filter of TOVIX_LOG, or "info".
  [[nodiscard]] static Filter from_env();

  // Whether an event passes: the directive with the longest target that names `target` or one of
  // its parents ("a" covers "a" and "a::b"), else the bare level, else nothing passes.
  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: the default
    int min_level;       // -1: off; otherwise the least severe level that passes, as an int of Level
  };
  std::vector<Directive> directives_;
};

// Formats one line (with its "\n").
[[nodiscard]] std::string format_line(std::int64_t unix_micros, Level level, std::string_view message,
                                      std::initializer_list<Field> fields);

// Writes an event to the process's log if one is set up and the filter lets it pass.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
// Whether an event of this level and target would be written now.
[[nodiscard]] bool enabled(Level level, std::string_view target);

// Once per process; see above.
void init(std::string_view component);
// <home>/.tovix/logs.
[[nodiscard]] std::filesystem::path log_dir();
// Deletes all but the 20 newest files with the extension "log" (exactly) in a folder.
void prune_old_logs(const std::filesystem::path& folder);
// Chains the crash hook in front of the handlers installed before (once; later calls do nothing).
void install_panic_hook();
// Writes the crash line for a failure: "PANIC: {description}\n{backtrace}" with the field
// location. Used by the hook, and by code that catches a failure it cannot hand on.
void log_panic(std::string_view description, std::string_view location);

// ---- Diagnostics flag ----------------------------------------------------------------------------
// On when the process starts; <home>/.tovix/diagnostics holds "1" or "0" across restarts.

[[nodiscard]] std::filesystem::path diagnostics_flag_path();
// Sets the flag from the file: off exactly when its trimmed content is "0"; on otherwise,
// including a missing or unreadable file.
void restore_diagnostics();
// Sets the flag and stores it ("1" or "0"; the folder is not created, a failed write is ignored).
void set_diagnostics(bool on);
[[nodiscard]] bool diagnostics_enabled() noexcept;

}  // namespace tovix::observability
