/*
 * Checks how the listen url and API key are looked up, installed and cleared. All tests but the
 * last start from a fresh TempHome with two config roots, put listen.toml or one-line legacy files
 * there, and compare what the library resolves or leaves on disk. Lookup prefers the environment,
 * then listen.toml, then the legacy files. Install and clear work on the listen.toml of the
 * primary root and also delete the legacy files of the key concerned, so that an old value can't
 * come back.
 */
#include "tovix/listen/config.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace tovix::listen {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// Sources are added from weakest to strongest and the earlier ones stay in place, so each changed
// result shows that the new source overrides the old.
TEST(ListenConfig, SourcesResolveEnvironmentThenTomlThenLegacyFiles) {
  TempHome home;
  // Nothing anywhere: not ready, the default url is what would be used.
  EXPECT_FALSE(is_ready());
  EXPECT_FALSE(resolve_hosted_config());
  EXPECT_EQ(listen_url_install_status(), InstallStatus::NotInstalled);

  // Legacy files: the first line that is neither blank nor a comment.
  write_file(home.second_root() / "listen_api_key", "\n# the key\n  legacy-key  \n");
  // A key alone is enough to resolve; the missing url falls back to the default. The blanks around
  // the legacy key are trimmed.
  ASSERT_TRUE(resolve_hosted_config());
  EXPECT_EQ(resolve_hosted_config()->api_key, "legacy-key");
  EXPECT_EQ(resolve_hosted_config()->url, DEFAULT_LISTEN_URL);

  // listen.toml beats legacy files; only top-level strings count, the first root wins.
  write_file(home.second_root() / "listen.toml", "api_key = \"second-root\"\nurl = \"https://two\"\n");
  // The empty key in the first root counts as unset, and the url belongs to [table], so both
  // values still come from the second root.
  write_file(home.tovix() / "listen.toml", "api_key = \"\"\n[table]\nurl = \"https://not-top-level\"\n");
  EXPECT_EQ(resolve_hosted_config()->api_key, "second-root");
  EXPECT_EQ(resolve_hosted_config()->url, "https://two");
  // A value of the wrong type is passed over without spoiling its file: the key comes from the
  // second root while the url comes from the first, trimmed.
  write_file(home.tovix() / "listen.toml", "api_key = 5\nurl = \" https://one \"\n");
  EXPECT_EQ(resolve_hosted_config()->api_key, "second-root");
  EXPECT_EQ(resolve_hosted_config()->url, "https://one");

  // The environment beats everything; blank counts as unset.
  {
    ScopedEnv blank("TOVIX_LISTEN_API_KEY", "   ");
    EXPECT_EQ(resolve_hosted_config()->api_key, "second-root");
  }
  ScopedEnv env("TOVIX_LISTEN_API_KEY", " from-env ");
  EXPECT_EQ(resolve_hosted_config()->api_key, "from-env");
  EXPECT_EQ(listen_api_key_install_status(), InstallStatus::Installed);
}

// Both listen.toml files are unusable in different ways. Each is reported on stderr and then
// treated as holding no value, so the lookup still reaches the legacy key.
TEST(ListenConfig, UnreadableOrInvalidFilesAreReportedAndSkipped) {
  TempHome home;
  write_file(home.tovix() / "listen.toml", "api_key = \n");
  std::filesystem::create_directories(home.second_root() / "listen.toml");  // a folder: cannot be read
  write_file(home.tovix() / "listen_api_key", "from-legacy\n");
  ::testing::internal::CaptureStderr();
  auto config = resolve_hosted_config();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->api_key, "from-legacy");
  // Only the fixed part of the message is matched, up to the colon; the parser's own wording after
  // it is left open.
  EXPECT_NE(err.find("tovix-listen: config file " + (home.tovix() / "listen.toml").string() + " is invalid TOML: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("tovix-listen: config file " + (home.second_root() / "listen.toml").string() +
                     " exists but could not be read: "),
            std::string::npos)
      << err;
}

// A report written in several pieces could be mixed with another thread's. Every load reports the
// unreadable file again, so the number of lines is known exactly.
TEST(ListenConfig, ReportsFromConcurrentCallsAreWholeLines) {
  // Tool listings run on several request threads at once, each reading the configuration.
  TempHome home;
  std::filesystem::create_directories(home.tovix() / "listen.toml");
  const std::string expected = "tovix-listen: config file " +
                               (home.tovix() / "listen.toml").string() +
                               " exists but could not be read: Is a directory (os error 21)";
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 40; ++i) (void)ListenConfig::load();
    });
  // All threads must finish before the captured text is taken, or late reports would be missing
  // from the count.
  for (std::thread& t : threads) t.join();
  std::istringstream err(::testing::internal::GetCapturedStderr());
  int lines = 0;
  // The comparison catches lines spliced together, and the count of 8 * 40 = 320 catches lost
  // ones.
  for (std::string line; std::getline(err, line); ++lines) ASSERT_EQ(line, expected);
  EXPECT_EQ(lines, 8 * 40);
}

TEST(ListenConfig, InstallRewritesOnlyItsKeyAtomicallyAndPrivately) {
  TempHome home;
  const auto primary = home.tovix() / "listen.toml";
  // The only url here is inside [extra], so an installer that matched on the name alone would
  // change the wrong entry.
  write_file(primary, "# my settings\nmodel = \"m\" # keep\n\n[extra]\nurl = \"table-url\"\n");
  ::chmod(primary.c_str(), 0644);
  write_file(home.tovix() / "listen_url", "https://legacy\n");
  write_file(home.second_root() / "listen_url", "https://legacy2\n");
  write_file(home.tovix() / "listen_api_key", "stays\n");

  auto written = install_listen_url("  https://new.example  ");
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, primary);
  // The new key goes right after the last top-level entry. Below the [extra] header it would
  // belong to that table and never be found as a top-level key.
  EXPECT_EQ(read_file(primary),
            "# my settings\nmodel = \"m\" # keep\nurl = \"https://new.example\"\n\n[extra]\nurl = \"table-url\"\n");
  // The file was 0644 before the install; rewriting it narrows the mode, since it may hold a key.
  EXPECT_EQ(mode_of(primary), 0600u);
  EXPECT_FALSE(std::filesystem::exists(home.tovix() / "listen_url"));
  EXPECT_FALSE(std::filesystem::exists(home.second_root() / "listen_url"));
  // Installing the url deletes url files in both roots but leaves the legacy file of the other key
  // alone.
  EXPECT_TRUE(std::filesystem::exists(home.tovix() / "listen_api_key"));
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(home.tovix()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();

  // Installing again replaces the value in place.
  ASSERT_TRUE(install_listen_url("https://newer"));
  EXPECT_EQ(read_file(primary),
            "# my settings\nmodel = \"m\" # keep\nurl = \"https://newer\"\n\n[extra]\nurl = \"table-url\"\n");
}

// A file saved with a byte-order mark and no top-level key takes both keys after the mark.
TEST(ListenConfig, InstallKeepsAByteOrderMarkFirst) {
  TempHome home;
  const auto primary = home.tovix() / "listen.toml";
  // The mark is the three bytes EF BB BF, which count as a byte-order mark only at the very start
  // of the file.
  write_file(primary, "\xEF\xBB\xBF# mine\n[extra]\nx = 1\n");
  ASSERT_TRUE(install_listen_url("https://u.example"));
  ASSERT_TRUE(install_listen_api_key("sk-1"));
  // The first install puts url straight after the mark; the second finds url as the last top-level
  // entry and adds api_key below it.
  EXPECT_EQ(read_file(primary),
            "\xEF\xBB\xBFurl = \"https://u.example\"\napi_key = \"sk-1\"\n# mine\n[extra]\nx = 1\n");
}

TEST(ListenConfig, InstallFailuresLeaveEverythingAsItWas) {
  TempHome home;
  EXPECT_EQ(install_listen_api_key("   ").error(), IoFailure::of(IoKind::InvalidInput, std::string(EMPTY_VALUE_TEXT)));
  const auto primary = home.tovix() / "listen.toml";
  // The first line alone would be a good entry, but the file as a whole doesn't parse. Install and
  // clear must both refuse it and leave its bytes unchanged, instead of editing around the error.
  write_file(primary, "api_key = \"k\"\nbroken = [\n");
  auto r = install_listen_api_key("new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::InvalidData);
  EXPECT_TRUE(r.error().text.starts_with("tovix-listen: config file " + primary.string() + " is invalid TOML: "));
  EXPECT_EQ(read_file(primary), "api_key = \"k\"\nbroken = [\n");
  EXPECT_FALSE(clear_listen_api_key());
  EXPECT_EQ(read_file(primary), "api_key = \"k\"\nbroken = [\n");

  ScopedEnv no_home("HOME", std::nullopt);
  // Without a home there is no place to write, so install fails, whereas clear succeeds because
  // there is nothing to remove.
  EXPECT_EQ(install_listen_api_key("k").error(), IoFailure::of(IoKind::NotFound, std::string(NO_HOME_TEXT)));
  EXPECT_TRUE(clear_listen_api_key());  // nothing to do without a home
  EXPECT_FALSE(primary_install_path());
  EXPECT_TRUE(search_paths("listen.toml").empty());
}

TEST(ListenConfig, ClearRemovesTheKeyAndTheLegacyFiles) {
  TempHome home;
  const auto primary = home.tovix() / "listen.toml";
  write_file(primary, "url = \"u\"\n# about the key\napi_key = \"k\"\nmodel = 1\n");
  write_file(home.second_root() / "listen_api_key", "legacy\n");
  ASSERT_TRUE(clear_listen_api_key());
  // The comment directly above the key goes with it, while the entries on both sides stay.
  EXPECT_EQ(read_file(primary), "url = \"u\"\nmodel = 1\n");
  EXPECT_EQ(mode_of(primary), 0600u);
  EXPECT_FALSE(std::filesystem::exists(home.second_root() / "listen_api_key"));
  // Clearing a key that is not there still rewrites the file.
  ::chmod(primary.c_str(), 0644);
  ASSERT_TRUE(clear_listen_api_key());
  EXPECT_EQ(mode_of(primary), 0600u);
  // The url is still set, but without a key the configuration isn't ready.
  EXPECT_FALSE(is_ready());
}

TEST(ListenConfig, FirstConfigLine) {
  // The blank line and the indented comment are skipped, then the tab, spaces and carriage return
  // around the value are trimmed; later lines are ignored.
  EXPECT_EQ(first_config_line("\r\n  # c\n\t value \r\nnext"), "value");
  // No usable line gives nullopt and not an empty string, so callers can tell that there is no
  // value.
  EXPECT_EQ(first_config_line("# only\n\n"), std::nullopt);
  EXPECT_EQ(first_config_line(""), std::nullopt);
}

}  // namespace
}  // namespace tovix::listen
