/*
 * Checks how config files dropped in Downloads or Desktop are found and installed into the primary
 * listen.toml. The search gives at most one file for each kind, the url before the API key, and
 * the install tests rely on that order when they index the results. Each file has its own outcome,
 * so one that is skipped doesn't stop the next. The last test covers the separate path that takes
 * both values from a bundle's listen.toml.
 */
#include "tovix/listen/drop_files.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tovix::listen {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

TEST(DropFiles, CandidatesByExactNameThenFoldedNameInDirectoryOrder) {
  TempHome home;
  const auto downloads = home.path / "Downloads";
  const auto desktop = home.path / "Desktop";
  write_file(downloads / "LISTEN_API_KEY.TXT", "key\n");
  write_file(desktop / "listen_url", "https://desktop\n");
  write_file(desktop / "listen_api_key", "other\n");
  fs::create_directories(downloads / "listen_url");  // a folder is no candidate

  const auto dirs = canonical_search_dirs();
  ASSERT_EQ(dirs, (std::vector<fs::path>{downloads, desktop}));
  const auto found = find_listen_config_candidates(dirs);
  ASSERT_EQ(found.size(), 2u);
  // The folder of that name in Downloads is passed over, so the search goes on to Desktop.
  EXPECT_EQ(found[0], std::pair(ListenConfigFile::ListenUrl, desktop / "listen_url"));
  // Directory order outweighs exactness: the upper-case name in Downloads wins over the exact name
  // in Desktop.
  EXPECT_EQ(found[1], std::pair(ListenConfigFile::ListenApiKey, downloads / "LISTEN_API_KEY.TXT"));

  // Exact names are tried before the folded listing.
  write_file(downloads / "listen_url.txt", "https://exact\n");
  // Within one directory the exact name wins, even with the .txt ending. This file can exist
  // beside the folder listen_url only on a case-sensitive file system.
  write_file(downloads / "LISTEN_URL", "https://folded\n");
  EXPECT_EQ(find_listen_config_candidates(dirs)[0].second, downloads / "listen_url.txt");
}

TEST(DropFiles, InstallCopiesTheValuesAndReportsEachFile) {
  TempHome home;
  const auto downloads = home.path / "Downloads";
  write_file(downloads / "listen_url", "# comments only\n\n");
  write_file(downloads / "listen_api_key.txt", "\n  the-key \n");

  const auto dry = install_from_search_dirs({downloads}, DryRun::Yes);
  ASSERT_EQ(dry.size(), 2u);
  // A dry run doesn't judge the content: this file has no value and is skipped in the real run
  // below, yet it is listed as installable here.
  EXPECT_TRUE(std::holds_alternative<WouldInstall>(dry[0].outcome));
  EXPECT_TRUE(std::holds_alternative<WouldInstall>(dry[1].outcome));
  EXPECT_FALSE(fs::exists(home.tovix() / "listen.toml"));

  const auto done = install_from_search_dirs({downloads}, DryRun::No);
  ASSERT_EQ(done.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Skipped>(done[0].outcome));
  EXPECT_EQ(std::get<Skipped>(done[0].outcome).error, IoFailure::of(IoKind::InvalidInput, std::string(EMPTY_DROP_FILE_TEXT)));
  ASSERT_TRUE(std::holds_alternative<Installed>(done[1].outcome));
  EXPECT_EQ(std::get<Installed>(done[1].outcome).written, home.tovix() / "listen.toml");
  EXPECT_EQ(read_file(home.tovix() / "listen.toml"), "api_key = \"the-key\"\n");
  // The drop file stays where it was.
  EXPECT_TRUE(fs::exists(downloads / "listen_api_key.txt"));
}

TEST(DropFiles, ALegacyFileInstalledAsADropFileIsDeleted) {
  TempHome home;
  // The dropped file is itself a legacy file, and installing a url removes those. A file in
  // Downloads, by contrast, is left in place.
  write_file(home.tovix() / "listen_url", "https://legacy\n");
  const auto done = install_from_search_dirs({home.tovix()}, DryRun::No);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Installed>(done[0].outcome));
  EXPECT_FALSE(fs::exists(home.tovix() / "listen_url"));
  EXPECT_EQ(read_file(home.tovix() / "listen.toml"), "url = \"https://legacy\"\n");
}

TEST(DropFiles, ListenTomlOfABundle) {
  TempHome home;
  const auto bundle = home.path / "x.tovix-auth" / "listen.toml";
  write_file(bundle, "url = \"https://bundle\"\napi_key = \"  \"\nother = 1\n");
  auto r = install_listen_toml_file(bundle);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, home.tovix() / "listen.toml");
  // Only the two known keys are carried over, and the blank api_key counts as absent, so just the
  // url is written.
  EXPECT_EQ(read_file(*r), "url = \"https://bundle\"\n");

  // Neither key: nothing written, the primary path still returned.
  fs::remove(*r);
  write_file(bundle, "other = 1\n");
  ASSERT_TRUE(install_listen_toml_file(bundle));
  EXPECT_FALSE(fs::exists(home.tovix() / "listen.toml"));

  write_file(bundle, "url = \n");
  auto invalid = install_listen_toml_file(bundle);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(kind_name(invalid.error().kind), "InvalidData");

  ScopedEnv no_home("HOME", std::nullopt);
  write_file(bundle, "other = 1\n");
  // The bundle has nothing to install, but the call must still return the primary path, which
  // doesn't exist without a home.
  EXPECT_EQ(install_listen_toml_file(bundle).error(), IoFailure::of(IoKind::NotFound, std::string(NO_HOME_TEXT)));
  EXPECT_TRUE(canonical_search_dirs().empty());
}

}  // namespace
}  // namespace tovix::listen
