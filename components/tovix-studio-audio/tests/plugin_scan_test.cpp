/*
 * Tests the ordering of plugin names and the search for plugin bundles on disk. ScratchDir lays
 * out a temporary folder tree and fills it with copies of test bundles, whose paths come from
 * macros; the scans then run over that tree, and their results are compared by name, id and bundle
 * path.
 */
#include "tovix/studio_audio/plugin_scan.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace tovix::studio_audio {
namespace {

namespace fs = std::filesystem;

// Fills in only the name and the id, which is enough for sorting without loading a bundle.
clap_host::PluginRef named(std::string name, std::string id = "org.x") {
  clap_host::PluginRef p;
  p.descriptor.name = std::move(name);
  p.descriptor.id = std::move(id);
  return p;
}

std::vector<std::string> names(const std::vector<clap_host::PluginRef>& plugins) {
  std::vector<std::string> out;
  for (const auto& p : plugins) out.push_back(plugin_name(p));
  return out;
}

struct ScratchDir {
  // The process id keeps test processes running side by side apart, and clearing first removes
  // what an earlier run with the same id left behind.
  ScratchDir() : path(fs::path(::testing::TempDir()) / ("tovix-scan-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    // With an error code the removal reports failure without throwing, since an exception leaving
    // a destructor would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void place(const char* bundle, const fs::path& at) const {
    // Copying a file does not create its folders, so they are made first.
    fs::create_directories((path / at).parent_path());
    fs::copy_file(bundle, path / at);
  }
  fs::path path;
};

TEST(PluginScan, NamesSortCaseBlindAndFallBackToTheId) {
  std::vector<clap_host::PluginRef> plugins{named("bass"), named("Alpha"), named("beta"), named("", "org.Zed"),
                                            named("\u00C9cho"), named("alpha", "second")};
  sort_by_name(plugins);
  // The nameless plugin sorts under its id, and É comes last because even in lower case it lies
  // beyond the ASCII letters.
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Alpha", "alpha", "bass", "beta", "org.Zed", "\u00C9cho"}));
  EXPECT_EQ(plugins[1].descriptor.id, "second");  // equal names keep their order
  EXPECT_EQ(lower_case("ÉCHO Übung ABC"), "écho übung abc");
}

TEST(PluginScan, FindsInstrumentsInTheFoldersAndSurvivesACrashingBundle) {
  ScratchDir dir;
  dir.place(TOVIX_TEST_PLUGIN, "test.clap");             // an instrument and an effect
  dir.place(TOVIX_TEST_CRASH_PLUGIN, "Crash/crash.clap");  // aborts while it loads
  dir.place(TOVIX_TEST_RECORDER, "Synths/Vendor/Pack/recorder.clap");         // level four: found
  dir.place(TOVIX_TEST_RECORDER, "Synths/Vendor/Pack/Sub/too-deep.clap");     // level five: not
  dir.place(TOVIX_TEST_RECORDER, "upper.CLAP");                               // not a bundle name
  // A folder that does not exist must not stop the scan of the others.
  const std::vector<fs::path> dirs{dir.path, dir.path / "missing"};
  const std::vector<clap_host::PluginRef> found = scan_instruments(dirs);
  // The effect in test.clap is left out, and the names come back sorted although the folders were
  // filled in another order.
  EXPECT_EQ(names(found), (std::vector<std::string>{"Recorder", "Tovix Test Synth"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].binary, dir.path / "Synths/Vendor/Pack/recorder.clap");
  EXPECT_EQ(found[0].descriptor.id, "org.tovix.test.recorder");
  EXPECT_EQ(found[1].descriptor.id, "org.tovix.test.synth");
}

TEST(PluginScan, TheWindowsScanSearchesClapPath) {
  ScratchDir dir;
  dir.place(TOVIX_TEST_RECORDER, "recorder.clap");
  const char* saved_path = std::getenv("CLAP_PATH");
  const char* saved_home = std::getenv("HOME");
  // Copied before the variables change, because setenv may invalidate the pointers that getenv
  // returned.
  const std::string keep_path = saved_path != nullptr ? saved_path : "";
  const std::string keep_home = saved_home != nullptr ? saved_home : "";
  setenv("CLAP_PATH", dir.path.c_str(), 1);
  // Points at a folder that was never created, so plugins in the user's own home cannot enter the
  // result.
  setenv("HOME", (dir.path / "home").c_str(), 1);
  const std::vector<clap_host::PluginRef> found = scan_plugins();
  // Restored before the assertions, since a failing ASSERT returns at once. A variable that was
  // not set is removed again, not left empty.
  saved_path != nullptr ? setenv("CLAP_PATH", keep_path.c_str(), 1) : unsetenv("CLAP_PATH");
  saved_home != nullptr ? setenv("HOME", keep_home.c_str(), 1) : unsetenv("HOME");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].binary, dir.path / "recorder.clap");  // /usr/lib/clap may add more
}

}  // namespace
}  // namespace tovix::studio_audio
