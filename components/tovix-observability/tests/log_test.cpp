/*
 * Checks logging from directive parsing and line layout to pruning, start-up, crash reports,
 * guarded threads and the diagnostics flag. Tests that call init do so in a child process, because
 * init takes effect once per process and some of these children are meant to die. The parent then
 * judges the exit status and the log files left under a temporary home. Assertions on the status
 * come before those on the text, since a child that ended the wrong way leaves little worth
 * reading.
 */
#include "tovix/observability/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_home.hpp"
#include "tovix/observability/guard.hpp"
#include "tovix/observability/thread_name.hpp"

namespace obs = tovix::observability;
namespace fs = std::filesystem;
using obs::Level;
using obs::testing::count_of;
using obs::testing::run_in_child;
using obs::testing::slurp;
using obs::testing::TempHome;

namespace {

// Rebuilds the name a process gives its log, component-pid.log, so the caller needs the child's
// pid.
std::string own_log(const TempHome& home, const char* component, pid_t pid) {
  return slurp(home.logs() / (std::string(component) + "-" + std::to_string(pid) + ".log"));
}

TEST(Filter, Directives) {
  struct Check {
    Level level;
    const char* target;
    bool passes;
  };
  struct Case {
    const char* directives;
    std::vector<Check> checks;
  };
  // A bare level sets the default, and target=level overrides it for that target and its ::
  // children, wherever it stands in the list. A name that merely shares the prefix, like
  // telemetryx, keeps the default. Without a default, other targets are blocked even at Error. A
  // bare target lets everything through down to Trace, level names ignore case, and a space after
  // the comma is accepted.
  const Case cases[] = {
      {"info", {{Level::Info, "telemetry", true}, {Level::Debug, "telemetry", false}, {Level::Error, "x", true}}},
      {"warn", {{Level::Info, "tovix_observability", false}, {Level::Warn, "x", true}}},
      {"telemetry=warn,info",
       {{Level::Info, "telemetry", false}, {Level::Warn, "telemetry", true}, {Level::Info, "panic", true},
        {Level::Info, "telemetry::x", false}, {Level::Info, "telemetryx", true}}},
      {"tovix_mcp_bridge=debug",
       {{Level::Debug, "tovix_mcp_bridge::server", true}, {Level::Error, "telemetry", false}}},
      {"info,tovix_mcp_bridge=off,tovix_mcp_bridge::server=trace",
       {{Level::Trace, "tovix_mcp_bridge::server", true}, {Level::Error, "tovix_mcp_bridge::other", false}}},
      {"DEBUG, telemetry", {{Level::Debug, "x", true}, {Level::Trace, "x", false}, {Level::Trace, "telemetry", true}}},
      {"off", {{Level::Error, "panic", false}}},
  };
  for (const Case& c : cases) {
    auto f = obs::Filter::parse(c.directives);
    // Stops the test here on a failed parse, because f is dereferenced below.
    ASSERT_TRUE(f) << c.directives;
    for (const Check& k : c.checks)
      EXPECT_EQ(f->enabled(k.level, k.target), k.passes) << c.directives << " / " << k.target;
  }
  // One bad directive rejects the string. The exclamation mark in "loud!" matters, since a plain
  // word such as telemetry would be read as a target.
  for (const char* bad : {"", "loud!", "telemetry=loud", "=info", "a b=info", "telemetry[span]=info"})
    EXPECT_FALSE(obs::Filter::parse(bad)) << bad;
  // The default filter passes Info and blocks Debug. Init ends up with the same behaviour when its
  // variable cannot be parsed.
  const obs::Filter fallback;
  EXPECT_TRUE(fallback.enabled(Level::Info, "anything"));
  EXPECT_FALSE(fallback.enabled(Level::Debug, "anything"));
}

// Times are microseconds since 1970 in UTC, printed with all six decimals. Levels are padded on
// the left to five characters, which is why INFO follows two spaces and ERROR one. Text values are
// quoted and escaped, plain and bool values are not. The last time falls on 29 February 2000, a
// leap day in a century year.
TEST(Line, Format) {
  EXPECT_EQ(obs::format_line(0, Level::Info, "tovix observability up",
                             {obs::text_field("kind", "synth"), obs::plain_field("pid", std::uint64_t{7})}),
            "1970-01-01T00:00:00.000000Z  INFO tovix observability up kind=\"synth\" pid=7\n");
  EXPECT_EQ(obs::format_line(1700000000123456, Level::Warn, "w", {obs::bool_field("on", false)}),
            "2023-11-14T22:13:20.123456Z  WARN w on=false\n");
  EXPECT_EQ(obs::format_line(951782400000001, Level::Error, "e", {obs::text_field("t", "a\"b\n")}),
            "2000-02-29T00:00:00.000001Z ERROR e t=\"a\\\"b\\n\"\n");
}

TEST(Logs, PruneKeepsTheTwentyNewestLogFiles) {
  TempHome home;
  const fs::path dir = home.path / "logs";
  fs::create_directories(dir);
  // Explicit times one second apart give a definite order. Files written in a quick loop could
  // share a timestamp.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 25; ++i) {
    const fs::path p = dir / ("old-" + std::to_string(i) + ".log");
    std::ofstream(p) << i;
    fs::last_write_time(p, base + std::chrono::seconds(i));
  }
  // These are older than the numbered logs, so they would be the first to go if the match on the
  // .log ending were loose or ignored case.
  for (const char* other : {"notes.txt", "a.log.1", "A.LOG"}) {
    std::ofstream(dir / other) << "x";
    fs::last_write_time(dir / other, base - std::chrono::hours(1));
  }
  // An empty folder named like a log, older than every file: it counts, but it is not a file.
  fs::create_directory(dir / "folder.log");
  fs::last_write_time(dir / "folder.log", base - std::chrono::hours(2));
  obs::prune_old_logs(dir);
  // Of old-0 to old-24 the twenty newest are old-5 to old-24, hence the limit at 5.
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(fs::exists(dir / ("old-" + std::to_string(i) + ".log")), i >= 5) << i;
  EXPECT_TRUE(fs::is_directory(dir / "folder.log"));
  for (const char* other : {"notes.txt", "a.log.1", "A.LOG"}) EXPECT_TRUE(fs::exists(dir / other)) << other;
  obs::prune_old_logs(home.path / "missing");  // nothing to list: nothing happens
}

TEST(Init, OncePerProcessWithPruningAndFilter) {
  TempHome home;
  fs::create_directories(home.logs());
  for (int i = 0; i < 25; ++i) std::ofstream(home.logs() / ("other-" + std::to_string(i) + ".log")) << i;
  std::ofstream(home.logs() / "notes.txt") << "keep";

  pid_t child = 0;
  const int status = run_in_child([&] {
    ::unsetenv("TOVIX_LOG");
    // The first call decides the component. The second must not open a log of its own, which the
    // check for names starting with "fx-" confirms.
    obs::init("synth");
    obs::init("fx");
    obs::emit(Level::Debug, "x", "debug line");
    obs::emit(Level::Info, "x", "info line");
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::size_t logs = 0;
  for (const auto& e : fs::directory_iterator(home.logs())) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".log") ++logs;
    EXPECT_FALSE(name.starts_with("fx-")) << name;
    // Skips the six characters of "synth-"; stoi then stops at the dot, so "synth-123.log" gives
    // 123.
    if (name.starts_with("synth-")) child = std::stoi(name.substr(6));
  }
  // Twenty of the 25 older logs survive the pruning, and the child's own log makes 21.
  EXPECT_EQ(logs, 21u);
  EXPECT_TRUE(fs::exists(home.logs() / "notes.txt"));
  // Zero means no synth log was found, and then there is no file name to build for the checks
  // below.
  ASSERT_NE(child, 0);
  const std::string text = own_log(home, "synth", child);
  // The pid inside the line must match the one in the file name.
  EXPECT_EQ(count_of(text, "  INFO tovix observability up kind=\"synth\" pid=" + std::to_string(child) + "\n"), 1u)
      << text;
  EXPECT_EQ(count_of(text, "info line"), 1u);
  EXPECT_EQ(count_of(text, "debug line"), 0u);
}

TEST(Init, WarnFilterAndUnparsableFilter) {
  struct Case {
    const char* value;
    bool up_line;
  };
  // A warn filter silences even the start-up line, which is written at Info. A value that cannot
  // be parsed falls back to the default filter, so that line appears while Debug stays hidden.
  for (const Case c : {Case{"warn", false}, Case{"no such level!", true}}) {
    TempHome home;
    const int status = run_in_child([&] {
      ::setenv("TOVIX_LOG", c.value, 1);
      obs::init("mcp");
      obs::emit(Level::Debug, "x", "debug line");
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    std::string text;
    for (const auto& e : fs::directory_iterator(home.logs())) text += slurp(e.path());
    EXPECT_EQ(count_of(text, "tovix observability up"), c.up_line ? 1u : 0u) << c.value;
    EXPECT_EQ(count_of(text, "debug line"), 0u) << c.value;
  }
}

// The child must still die by the original signal after the crash has been logged, so that whoever
// waits for it sees the true cause.
TEST(Init, CrashesAreLoggedOnceThenReported) {
  struct Case {
    const char* what;
    int signal;
    std::string line;
    std::string location;
  };
  const Case cases[] = {
      {"uncaught exception on another thread", SIGABRT, " ERROR PANIC: uncaught exception: worker failed\n",
       // the thrower's frame: this test binary, not the hook or the C++ runtime
       "tovix_observability_tests(+0x"},
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)  // the sanitizers take fatal signals over
      {"fatal signal", SIGSEGV, " ERROR PANIC: fatal signal 11 (SIGSEGV)\n", "signal 11"},
#endif
  };
  for (const Case& c : cases) {
    TempHome home;
    const int status = run_in_child([&] {
      obs::init("synth");
      if (c.signal == SIGSEGV) ::raise(SIGSEGV);
      // An exception that leaves a thread's function calls std::terminate, which aborts the
      // process, so the join and the return are not reached in that case.
      std::thread([] { throw std::runtime_error("worker failed"); }).join();
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
    std::string text;
    for (const auto& e : fs::directory_iterator(home.logs())) text += slurp(e.path());
    // Exactly one line is expected, although an uncaught exception also leads to SIGABRT: the
    // abort must not be logged as a second crash.
    EXPECT_EQ(count_of(text, " ERROR PANIC: "), 1u) << c.what << "\n" << text;
    EXPECT_EQ(count_of(text, c.line), 1u) << c.what << "\n" << text;
    const std::size_t location = text.find(" location=\"");
    ASSERT_NE(location, std::string::npos) << text;
    // 11 is the length of the searched text: a space, "location", the equals sign and the opening
    // quote. The value then runs to the next quote.
    const std::size_t start = location + 11;
    const std::string value = text.substr(start, text.find('"', start) - start);
    EXPECT_NE(value.find(c.location), std::string::npos) << c.what << ": " << value;
  }
}

// run_guarded returns true when the body finished and false when it threw, including things not
// derived from std::exception, such as the int 7.
TEST(Guard, AFailureEndsTheThreadsWorkNotTheProcess) {
  TempHome home;
  const int status = run_in_child([&] {
    obs::init("synth");
    // Starts as true so that a false can only come from run_guarded itself.
    bool worker_done = true;
    std::thread worker([&] {
      worker_done = obs::run_guarded("tovix-worker", [] { throw std::runtime_error("worker failed"); });
    });
    worker.join();
    const bool odd = obs::run_guarded("tovix-odd", [] { throw 7; });
    int ran = 0;
    const bool fine = obs::run_guarded("tovix-fine", [&] { ran = 1; });
    // Exit codes say what the child saw: 0 only when both failures came back as false.
    return (worker_done ? 1 : 0) + (odd ? 2 : 0) + (fine && ran == 1 ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text;
  for (const auto& e : fs::directory_iterator(home.logs())) text += slurp(e.path());
  // One PANIC line per failure, named by the thread it ended; nothing for the body that finished.
  EXPECT_EQ(count_of(text, " ERROR PANIC: "), 2u) << text;
  EXPECT_EQ(count_of(text, " ERROR PANIC: uncaught exception: worker failed\n"), 1u) << text;
  EXPECT_EQ(count_of(text, " ERROR PANIC: uncaught exception of an unknown type\n"), 1u) << text;
  EXPECT_EQ(count_of(text, " location=\"thread tovix-worker\""), 1u) << text;
  EXPECT_EQ(count_of(text, " location=\"thread tovix-odd\""), 1u) << text;
  EXPECT_EQ(count_of(text, "tovix-fine"), 0u) << text;

  // Without a log the failure is still caught.
  EXPECT_FALSE(obs::run_guarded("tovix-quiet", [] { throw std::logic_error("unlogged"); }));
}

TEST(Diagnostics, FlagFileContents) {
  TempHome home;
  fs::create_directories(home.path / ".tovix");
  struct Case {
    std::optional<std::string> content;  // none: no file
    bool on;
  };
  // Only a lone 0, with blanks or a newline around it allowed, switches diagnostics off. A missing
  // file or other content, even "00" or "0 0", leaves them on.
  const Case cases[] = {
      {" 0\n", false}, {"0", false}, {"0 0", true}, {"", true}, {std::nullopt, true},
      {"1", true},     {"off", true}, {"00", true}, {"\xff", true},
  };
  for (const Case& c : cases) {
    fs::remove(obs::diagnostics_flag_path());
    if (c.content) std::ofstream(obs::diagnostics_flag_path(), std::ios::binary) << *c.content;
    // Starting from the opposite state proves that restore_diagnostics really sets the value. The
    // call overwrites the flag file, so the content under test has to be put back afterwards.
    obs::set_diagnostics(!c.on);  // start from the other state (this also writes the file)
    if (c.content) std::ofstream(obs::diagnostics_flag_path(), std::ios::binary) << *c.content;
    else fs::remove(obs::diagnostics_flag_path());
    obs::restore_diagnostics();
    EXPECT_EQ(obs::diagnostics_enabled(), c.on) << (c.content ? *c.content : "<none>");
  }
  obs::set_diagnostics(false);
  EXPECT_EQ(slurp(obs::diagnostics_flag_path()), "0");
  obs::set_diagnostics(true);
  EXPECT_EQ(slurp(obs::diagnostics_flag_path()), "1");
}

// set_diagnostics does not create the .tovix folder. Without it the choice is not stored, and the
// next restore finds no file and returns to on.
TEST(Diagnostics, OffWithoutAFolderLastsOnlyForTheProcess) {
  TempHome home;
  obs::set_diagnostics(false);
  EXPECT_FALSE(obs::diagnostics_enabled());
  EXPECT_FALSE(fs::exists(home.path / ".tovix"));
  obs::restore_diagnostics();  // what the next start does
  EXPECT_TRUE(obs::diagnostics_enabled());
}

TEST(Diagnostics, ToggleIsLogged) {
  TempHome home;
  const int status = run_in_child([] {
    obs::init("synth");
    // Here init has already created the folder, so the flag is stored as well as logged, unlike in
    // the test above.
    obs::set_diagnostics(false);
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  std::string text;
  for (const auto& e : fs::directory_iterator(home.logs())) text += slurp(e.path());
  EXPECT_EQ(count_of(text, "  INFO diagnostics logging toggled on=false\n"), 1u) << text;
  EXPECT_EQ(slurp(obs::diagnostics_flag_path()), "0");
  // The folder must be open to its owner only, with no group or other bits.
  EXPECT_EQ(fs::status(home.path / ".tovix").permissions() & fs::perms::all, fs::perms::owner_all);
}

// "tovix-telemetry" has exactly 15 bytes and stays whole, while "tovix-mcp-bridge" has 16 and
// loses its last letter.
TEST(ThreadName, FitsFifteenBytes) {
  EXPECT_EQ(obs::fitted_thread_name("tovix-telemetry"), "tovix-telemetry");
  EXPECT_EQ(obs::fitted_thread_name("tovix-mcp-bridge"), "tovix-mcp-bridg");
  std::string seen;
  // Runs on a thread of its own so that the test runner keeps its name. The join makes reading
  // seen afterwards well ordered.
  std::thread([&] {
    obs::set_thread_name("tovix-mcp-bridge");
    char buf[32] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "tovix-mcp-bridg");
}

}  // namespace
