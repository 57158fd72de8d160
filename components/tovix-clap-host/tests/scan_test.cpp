// Finding bundles in CLAP folders and describing them, in this process and isolated.
#include "tovix/clap_host/scan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../src/scan_protocol.hpp"
#include "fixture.hpp"

namespace tovix::clap_host {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test.
class EnvVar {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the environment changes. The name is kept as a bare pointer, so it
  // must outlive the object; the tests pass string literals. A null value removes the variable
  // instead of setting it.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable was not set before, which differs from being set to an empty string;
  // the destructor unsets it in the first case and restores it in the second.
  std::optional<std::string> old_;
};

// Leftovers of an earlier run are wiped first, so a test finds only the files it makes itself. Two
// tests using the same name would delete each other's files.
fs::path fresh_dir(const char* name) {
  const fs::path dir = test::scratch_dir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// the next line. One "x" is enough where only the name counts, and it cannot load as a bundle.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(Scan, SearchFoldersFollowClapPathThenHomeThenSystem) {
  {
    // The empty entry between the two colons must be dropped: the list gives two folders, not
    // three. The inner block restores both variables before the second half of the test changes
    // them again.
    const EnvVar path("CLAP_PATH", "/opt/a::/opt/b");
    const EnvVar home("HOME", "/home/someone");
    EXPECT_EQ(clap_search_dirs(),
              (std::vector<fs::path>{"/opt/a", "/opt/b", "/home/someone/.clap", "/usr/lib/clap"}));
  }
  const EnvVar path("CLAP_PATH", nullptr);
  const EnvVar home("HOME", nullptr);
  EXPECT_EQ(clap_search_dirs(), (std::vector<fs::path>{"/usr/lib/clap"}));
}

TEST(Scan, FindsBundlesRecursivelyOnceEachWithoutEnteringThem) {
  const fs::path root = fresh_dir("scan_tree");
  // Depth decides what is found: deep.clap lies three folders below the root. The file
  // too_deep.clap lies five below the root and four below "a", so a limit of 3 misses it from both
  // starting folders.
  fs::create_directories(root / "a/b/c/d/e");
  touch(root / "top.clap");
  touch(root / "a/b/c/deep.clap");
  touch(root / "a/b/c/d/e/too_deep.clap");
  // Not in the expected list: the extension is matched by case.
  touch(root / "a/Upper.CLAP");
  touch(root / "a/readme.txt");
  // Neither this directory nor the file inside it is expected, although both names end in ".clap".
  fs::create_directories(root / "folder.clap/inner");
  touch(root / "folder.clap/inner/hidden.clap");
  fs::create_symlink(root / "top.clap", root / "a/link.clap");  // the same file again
  fs::create_directory_symlink(root, root / "a/loop");           // a directory loop
  // The second folder lies inside the first, so files under "a" can be reached from both and must
  // still be listed once.
  const std::vector<fs::path> dirs{root, root / "a"};
  const std::vector<fs::path> found = find_clap_bundles(dirs, 3);
  // Sorted names within a folder: "a" comes before "top.clap", so the link is the one kept.
  EXPECT_EQ(found, (std::vector<fs::path>{root / "a/b/c/deep.clap", root / "a/link.clap"}));
  EXPECT_EQ(find_clap_bundles(dirs, 5).size(), 3u);  // too_deep.clap comes into reach
  // A search folder that does not exist yields an empty list, not an error.
  const std::vector<fs::path> missing{root / "nothing"};
  EXPECT_TRUE(find_clap_bundles(missing).empty());
}

TEST(Scan, DescribesABundleInProcessWithTheInstrumentFilter) {
  const auto all = describe_bundle(TOVIX_TEST_PLUGIN, ScanFilter::All);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].descriptor.id, test::FX);
  EXPECT_EQ((*all)[0].binary, fs::path(TOVIX_TEST_PLUGIN));
  // The filter drops the effect, so the synth moves from index 1 to index 0.
  const auto instruments = describe_bundle(TOVIX_TEST_PLUGIN, ScanFilter::InstrumentsOnly);
  ASSERT_TRUE(instruments.has_value());
  ASSERT_EQ(instruments->size(), 1u);
  EXPECT_EQ((*instruments)[0].descriptor.name, "Tovix Test Synth");
}

TEST(Scan, IsolatedScanSurvivesBundlesThatCrashOrAreNoBundles) {
  const fs::path root = fresh_dir("scan_isolated");
  const fs::path text = root / "text.clap";
  touch(text);
  // The good bundle stands first and last, around the two bad ones. Four plug-ins in the report
  // therefore show that the scan went on after each failure and that a bundle listed twice is
  // described twice, with the synth at indexes 1 and 3.
  const std::vector<fs::path> bundles{TOVIX_TEST_PLUGIN, TOVIX_TEST_CRASH_PLUGIN, text, TOVIX_TEST_PLUGIN};
  const auto report = scan_isolated(bundles, IsolatedScanOptions{.helper = TOVIX_CLAP_SCAN});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->plugins.size(), 4u);
  EXPECT_EQ(report->plugins[1].descriptor.id, test::SYNTH);
  EXPECT_EQ(report->plugins[1].descriptor.features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
  EXPECT_EQ(report->plugins[1].descriptor.vendor, "Tovix");
  EXPECT_EQ(report->plugins[1].descriptor.clap_version.revision, 2u);
  EXPECT_EQ(report->plugins[3].descriptor.id, test::SYNTH);
  ASSERT_EQ(report->failures.size(), 2u);
  EXPECT_EQ(report->failures[0].bundle, fs::path(TOVIX_TEST_CRASH_PLUGIN));
  // Signal 6 is SIGABRT on Linux.
  EXPECT_EQ(report->failures[0].reason, "the scanner was ended by signal 6");
  EXPECT_EQ(report->failures[1].bundle, text);
  EXPECT_TRUE(report->failures[1].reason.starts_with("cannot load the bundle: ")) << report->failures[1].reason;

  // One synth for each of the two listings of the good bundle.
  const auto instruments = scan_isolated(bundles, {.helper = TOVIX_CLAP_SCAN, .filter = ScanFilter::InstrumentsOnly});
  ASSERT_TRUE(instruments.has_value());
  EXPECT_EQ(instruments->plugins.size(), 2u);
}

TEST(Scan, IsolatedScanGivesUpOnAHangingBundle) {
  // Set before the scan starts, since the scanner is a separate process that gets the setting
  // through its environment.
  const EnvVar mode("TOVIX_TEST_CRASH_MODE", "hang");
  const std::vector<fs::path> bundles{TOVIX_TEST_CRASH_PLUGIN, TOVIX_TEST_PLUGIN};
  // The hanging bundle comes first, so the two plug-ins found after it prove that a timeout costs
  // only that bundle and not the rest of the list.
  const auto report = scan_isolated(
      bundles, IsolatedScanOptions{.helper = TOVIX_CLAP_SCAN, .timeout_per_bundle = std::chrono::milliseconds(300)});
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].reason, "the scanner timed out");
  EXPECT_EQ(report->plugins.size(), 2u);
}

TEST(Scan, IsolatedScanWithoutAHelperFails) {
  const std::vector<fs::path> bundles{TOVIX_TEST_PLUGIN};
  // A helper that cannot be started fails the whole scan with an error, rather than adding one
  // failure per bundle to a report.
  const auto report = scan_isolated(bundles, IsolatedScanOptions{.helper = "/nonexistent/tovix-clap-scan"});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().error, HostError::ScanFailed);
}

TEST(Scan, ProtocolLinesRoundTripAndRefuseMalformedInput) {
  // The texts hold the characters that the line format itself uses, such as tab, comma, percent
  // and newline, so they survive only if they are escaped. The version stays unset while the
  // vendor is empty, and parsing must keep the two apart.
  DescriptorInfo d;
  d.id = "org.x\tid";
  d.name = "Name, with comma %\n";
  d.vendor = "";
  d.features = {"a,b", "c"};
  d.clap_version = {1, 2, 3};
  const auto line = protocol::parse_line(protocol::plugin_line("/p/x y.clap", d));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->bundle, "/p/x y.clap");
  EXPECT_EQ(line->descriptor.id, d.id);
  EXPECT_EQ(line->descriptor.name, d.name);
  EXPECT_EQ(line->descriptor.vendor, "");
  EXPECT_EQ(line->descriptor.version, std::nullopt);
  EXPECT_EQ(line->descriptor.features, d.features);
  EXPECT_EQ(line->descriptor.clap_version.revision, 3u);
  const auto done = protocol::parse_line(protocol::done_line("/b", std::string("why\tnot")));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->error, "why\tnot");
  // In order: an empty line, missing fields, an unknown status, too few plug-in fields, an escape
  // that is not hexadecimal, an escape cut short, a stray "?" where the neighbouring fields have
  // "-", and a CLAP version with two numbers instead of three.
  for (const char* bad : {"", "done", "done\t/b\tmaybe", "plugin\t/b\tid", "done\t%zz\tok", "done\t/b\terror\t%4",
                          "plugin\t/b\ti\tn\t?\t-\t-\t-\t\t1.2.3", "plugin\t/b\ti\tn\t-\t-\t-\t-\t\t1.2"})
    EXPECT_FALSE(protocol::parse_line(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tovix::clap_host
