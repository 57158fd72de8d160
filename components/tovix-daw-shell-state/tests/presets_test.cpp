// User presets: names, files, kinds, listing and the error texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "targets.hpp"
#include "tovix/daw_shell_state/presets.hpp"

namespace tovix::daw_shell_state {
namespace {

namespace fs = std::filesystem;
using test::make_targets;
using test::scratch_dir;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void set_mtime(const fs::path& p, std::int64_t seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

TEST(PresetNames, AreTrimmedAndSanitisedOneCharacterForOne) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b:c", "a_b_c"},          {"Bright Pad", "Bright Pad"}, {"Crème brûlée-2_x", "Crème brûlée-2_x"},
      {"../x", "___x"},            {"a.b", "a_b"},               {"a\\b", "a_b"},
      {"日本語", "日本語"},        {"٣", "٣"},                   {"a\xff" "b", "a_b"},
      {"tab\there", "tab_here"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize(c.in), c.out) << c.in;
}

TEST(Presets, SaveTrimsWritesTheSuffixOfTheSpecAndReportsReplacement) {
  const PresetLibrary library(scratch_dir("save") / "missing" / "Presets");
  const SwapTargets synth = make_targets(spec::empty_synth_shell("S"));
  ASSERT_TRUE(persist_instance_id(synth, "0a1b2c3d", synth.cell.clone_spec()));

  auto first = library.save(synth, "  My Lead \t");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->name, "My Lead");
  EXPECT_EQ(first->kind, PatchKind::Synth);
  EXPECT_FALSE(first->replaced);
  EXPECT_EQ(first->path, library.dir() / "My Lead.txs");
  EXPECT_TRUE(fs::is_regular_file(first->path));  // the folder was created
  auto again = library.save(synth, "My Lead");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replaced);
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(library.dir()), fs::directory_iterator()), 1);

  // The file is the session record without an instance id.
  auto loaded = library.load(PatchKind::Synth, "My Lead");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->instance_id.empty());
  EXPECT_EQ(loaded->tovix, synth.cell.clone_spec());

  const SwapTargets effect = make_targets(spec::empty_shell("E"));
  auto fx = library.save(effect, "a/b:c");
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->path, library.dir() / "a_b_c.txf");
  EXPECT_EQ(fx->kind, PatchKind::Effect);
}

TEST(Presets, ErrorsCarryTheirFixedTexts) {
  const fs::path dir = scratch_dir("errors");
  const PresetLibrary library(dir);
  const SwapTargets effect = make_targets(spec::empty_shell("E"));

  auto empty = library.save(effect, " \u3000 ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "preset name is empty");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
  EXPECT_EQ(library.load(PatchKind::Synth, "").error().message(), "preset name is empty");

  EXPECT_EQ(library.load(PatchKind::Synth, "never").error().message(),
            "preset \"" + (dir / "never.txs").string() + "\" not found");

  // An effect preset renamed to the instrument suffix by hand.
  ASSERT_TRUE(library.save(effect, "fx"));
  fs::rename(dir / "fx.txf", dir / "fx.txs");
  EXPECT_EQ(library.load(PatchKind::Synth, "fx").error().message(), "preset \"fx\" is a effect patch, not synth");

  write_file(dir / "bad.txs", "{\"schema_version\":1}");
  EXPECT_EQ(library.load(PatchKind::Synth, "bad").error().message(),
            "corrupt preset: missing field `tovix` at line 1 column 20");

  fs::create_directory(dir / "folder.txs");
  EXPECT_EQ(library.load(PatchKind::Synth, "folder").error().message(),
            "failed to read \"" + (dir / "folder.txs").string() + "\": Is a directory");

  // A folder path that is a file cannot be created.
  write_file(dir / "plain", "x");
  const PresetLibrary blocked(dir / "plain" / "Presets");
  auto write = blocked.save(effect, "x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(),
            "failed to write \"" + (dir / "plain" / "Presets" / "x.txf").string() + "\": Not a directory");
}

// Every name whose file the file system takes saves, however long: the temporary file beside it
// is short. One byte more and the error names the preset's file, the one that could not be made.
TEST(Presets, EveryNameTheFileSystemTakesSaves) {
  const fs::path dir = scratch_dir("long");
  const PresetLibrary library(dir);
  const SwapTargets synth = make_targets(spec::empty_synth_shell("S"));
  for (std::size_t length = 240; length <= 251; ++length) {  // files of 244 to 255 bytes
    const std::string name(length, 'n');
    auto saved = library.save(synth, name);
    ASSERT_TRUE(saved) << length << ": " << saved.error().message();
    EXPECT_EQ(saved->path.filename().string().size(), length + 4);
    auto loaded = library.load(PatchKind::Synth, name);
    ASSERT_TRUE(loaded) << length << ": " << loaded.error().message();
    EXPECT_EQ(loaded->tovix, synth.cell.clone_spec());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 12);
  auto too_long = library.save(synth, std::string(252, 'n'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(),
            "failed to write \"" + (dir / (std::string(252, 'n') + ".txs")).string() + "\": File name too long");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 12);  // no temporary file left
}

TEST(Presets, ANameNeverLeadsOutOfTheFolder) {
  const fs::path root = scratch_dir("escape");
  const PresetLibrary library(root / "Presets");
  const SwapTargets synth = make_targets(spec::empty_synth_shell("S"));
  auto saved = library.save(synth, "../outside");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->path, root / "Presets" / "___outside.txs");
  EXPECT_FALSE(fs::exists(root / "outside.txs"));

  // A file beside the folder is not reachable by name.
  fs::copy_file(saved->path, root / "outside.txs");
  EXPECT_EQ(library.load(PatchKind::Synth, "../outside")->tovix, synth.cell.clone_spec());
  fs::remove(saved->path);
  EXPECT_EQ(library.load(PatchKind::Synth, "../outside").error().kind, PresetErrorKind::NotFound);
}

TEST(Presets, NamesListTheKindNewestFirst) {
  const fs::path dir = scratch_dir("names");
  const PresetLibrary library(dir);
  EXPECT_TRUE(PresetLibrary(dir / "missing").names(PatchKind::Synth).empty());

  for (const char* f : {"old.txs", "b.txs", "a.txs", "new.txs", "a.b.txs", "fx.txf", "upper.TXS", ".txs", "noext"})
    write_file(dir / f, "{}");
  set_mtime(dir / "old.txs", 1'000);
  set_mtime(dir / "a.txs", 2'000);
  set_mtime(dir / "b.txs", 2'000);
  set_mtime(dir / "a.b.txs", 2'000);
  set_mtime(dir / "new.txs", 3'000);
  EXPECT_EQ(library.names(PatchKind::Synth), (std::vector<std::string>{"new", "a", "a.b", "b", "old"}));
  EXPECT_EQ(library.names(PatchKind::Effect), (std::vector<std::string>{"fx"}));
  // "a.b" is listed as it stands, and loading it looks for the sanitised stem.
  EXPECT_EQ(library.load(PatchKind::Synth, "a.b").error().message(),
            "preset \"" + (dir / "a_b.txs").string() + "\" not found");
  // A time before the epoch counts as 0: after every later one.
  set_mtime(dir / "old.txs", -5'000);
  set_mtime(dir / "b.txs", 0);
  EXPECT_EQ(library.names(PatchKind::Synth), (std::vector<std::string>{"new", "a", "a.b", "b", "old"}));
}

TEST(Presets, TheUserFolderUsesTheHomeOfEveryPerUserFile) {
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> home = saved("HOME");
  const std::optional<std::string> profile = saved("USERPROFILE");

  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(PresetLibrary::user().dir(), fs::path("/home/someone/Documents/Tovix Lumen/Presets"));
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // Never the host's working folder: the temporary folder stands in for a missing home.
  EXPECT_EQ(PresetLibrary::user().dir(), fs::temp_directory_path() / "Documents" / "Tovix Lumen" / "Presets");

  if (home) ::setenv("HOME", home->c_str(), 1);
  if (profile) ::setenv("USERPROFILE", profile->c_str(), 1);
}

}  // namespace
}  // namespace tovix::daw_shell_state
