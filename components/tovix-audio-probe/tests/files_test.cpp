/*
 * Runs the reference library and the render cache against real files in temporary folders.
 * References go in by name and come back as samples, with checks on naming, listing order, refusal
 * of unsuitable files and what remains after a failure. Renders are encoded to WAV or FLAC and
 * stored under a hash of their bytes, so storing the same sound again gives the same path. The
 * threaded tests have several writers aim at one file name and then look for a single whole file.
 * The tests need a POSIX system and the flac and od command-line tools.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovix/audio_probe/playable.hpp"
#include "tovix/audio_probe/reference.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/json/json.hpp"

namespace tovix::audio_probe {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller goes on.
void write_file(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Sets access and modification time alike, in whole seconds. A failed ASSERT leaves this helper
// but not the test that called it.
void set_mtime(const fs::path& p, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Directory iteration has no defined order, so the names are sorted to make exact comparisons
// possible.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the store's own order, since that order is under test. The entries are held in a local
// because looping straight over the value of a temporary result could leave the loop with a
// destroyed vector.
std::vector<std::string> listed(const ReferenceStore& store) {
  std::vector<std::string> out;
  const std::vector<ReferenceEntry> entries = store.list().value();
  for (const ReferenceEntry& e : entries) out.push_back(e.name);
  return out;
}

// ---- Reference library ----

TEST(ReferenceStore, SanitizeKeepsNamesInsideTheFolder) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Separators, control characters, symbols and malformed bytes become underscores, while letters
  // and digits of other scripts stay. Outer blanks and trailing dots are dropped, and a name with
  // nothing left turns into "reference". The emoji takes four bytes in UTF-8 but yields one
  // underscore, so replacement goes by character.
  const Case cases[] = {
      {"../etc/passwd", ".._etc_passwd"}, {"../../x", ".._.._x"}, {"take1.", "take1"},   {"...", "reference"},
      {"", "reference"},                  {"   ", "reference"},   {" My Take ", "My Take"}, {"été", "été"},
      {"a:b", "a_b"},                     {"x²", "x²"},           {"a\tb", "a_b"},        {"日本_1", "日本_1"},
      {"a😀b", "a_b"},                    {"\xff", "_"},          {".hidden", ".hidden"}, {"a\\b", "a_b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReferenceStore::sanitize(c.name), c.expected) << c.name;
  const ReferenceStore store("/lib/refs");
  EXPECT_EQ(store.path_of("../../x"), fs::path("/lib/refs/.._.._x.wav"));
  // An unchanged parent shows that no separator survived to lead out of the folder.
  EXPECT_EQ(store.path_of("../../x").parent_path(), store.root());
}

TEST(ReferenceStore, SaveListLoadAndRemove) {
  const TempDir tmp;
  const ReferenceStore store(tmp.path() / "a" / "references");
  // The folder does not exist yet. That counts as an empty library: the calls succeed and report
  // nothing found, which is different from an error.
  EXPECT_TRUE(store.list().value().empty());
  EXPECT_FALSE(store.load("x").value());
  EXPECT_FALSE(store.remove("x").value());

  ASSERT_TRUE(store.save("My Take", std::vector<float>{0.5f, -0.5f}, 44100));
  // Saving under a name already in use replaces the older reference, rate included.
  ASSERT_TRUE(store.save("My Take", std::vector<float>{0.25f}, 22050));
  EXPECT_EQ(names_in(store.root()), (std::vector<std::string>{"My Take.wav"}));  // no temporary left behind
  const auto entries = store.list().value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (ReferenceEntry{"My Take", 0}));
  EXPECT_EQ(json::to_text(entries), R"([{"name":"My Take","age_s":0}])");

  // Loading cleans the name as saving does, so the outer blanks make no difference.
  const auto loaded = store.load(" My Take ").value();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "My Take");
  EXPECT_EQ(loaded->sample_rate, 22050.0);
  // Samples are kept as 16-bit integers: 0.25 * 32767 = 8191.75 is cut to 8191, and reading
  // divides by 32768, so the value comes back slightly lower.
  EXPECT_EQ(loaded->samples, (std::vector<float>{8191.0f / 32768.0f}));
  EXPECT_TRUE(store.remove("My Take").value());
  // The second removal finds nothing and says so without failing.
  EXPECT_FALSE(store.remove("My Take").value());
}

TEST(ReferenceStore, ListsWavFilesNewestFirstThenByName) {
  const TempDir tmp;
  const ReferenceStore store(tmp.path());
  // "b" and "B" must be two files, so this test needs a file system that tells case apart.
  for (const char* name : {"old", "b", "B", "a", "new"}) ASSERT_TRUE(store.save(name, std::vector<float>{0.1f}, 8000));
  // Neither of these two names ends in exactly .wav, so both stay out of the list; junk.wav is
  // listed, since listing goes by name and not by content.
  write_file(tmp.path() / "x.WAV", "x");
  write_file(tmp.path() / "y.wav.tmp", "x");
  write_file(tmp.path() / "junk.wav", "not a wave");
  const std::time_t now = std::time(nullptr);
  set_mtime(tmp.path() / "old.wav", now - 100);
  // Equal times force the tie to be settled by name, in byte order: "B" comes before "a".
  for (const char* name : {"b.wav", "B.wav", "a.wav", "junk.wav"}) set_mtime(tmp.path() / name, now - 50);
  set_mtime(tmp.path() / "new.wav", now + 3600);  // from the future: age 0
  EXPECT_EQ(listed(store), (std::vector<std::string>{"new", "B", "a", "b", "junk", "old"}));
  const auto entries = store.list().value();
  // An unsigned age would wrap to a huge number if a future time were simply subtracted from now.
  EXPECT_EQ(entries.front().age_s, 0u);
  EXPECT_GE(entries.back().age_s, 100u);
  // The upper bound leaves a slow run plenty of time between setting the times and listing.
  EXPECT_LT(entries.back().age_s, 200u);

  // The file exists but cannot be parsed, so this is an error and not the empty result of an
  // unknown name.
  const auto bad = store.load("junk");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "not a RIFF/WAVE file");
  EXPECT_TRUE(bad.error().is(std::errc::illegal_byte_sequence));
}

TEST(ReferenceStore, FailuresLeaveTheOldReference) {
  const TempDir tmp;
  // A plain file in the parent's place makes creating the folder fail even for root, which
  // permission bits would not do.
  write_file(tmp.path() / "blocker", "a file where the folder should be");
  const ReferenceStore blocked(tmp.path() / "blocker" / "references");
  EXPECT_FALSE(blocked.save("x", std::vector<float>{0.1f}, 8000));
  EXPECT_FALSE(blocked.list());
  // A rename that fails (a folder in the way) reports the error and leaves no temporary behind.
  const ReferenceStore store(tmp.path() / "refs");
  // A file cannot be renamed over a directory, so the save fails at its last step, after the new
  // data has been written.
  fs::create_directories(store.root() / "taken.wav" / "inside");
  EXPECT_FALSE(store.save("taken", std::vector<float>{0.25f}, 8000));
  EXPECT_EQ(names_in(store.root()), (std::vector<std::string>{"taken.wav"}));
}

TEST(ReferenceStore, LoadsOnlyRegularFilesOfBoundedSize) {
  const TempDir tmp;
  const ReferenceStore store(tmp.path());
  // A FIFO is refused at once rather than waited on for a writer; a device is never read.
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.wav").c_str(), 0600), 0);
  const auto fifo = store.load("pipe");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "not a regular file");
  // The link is followed, and the kind of its target decides. /dev/zero has no end, so reading
  // until end of file would never finish.
  fs::create_symlink("/dev/zero", tmp.path() / "zero.wav");
  EXPECT_EQ(store.load("zero").error().text(), "not a regular file");
  fs::create_directory(tmp.path() / "folder.wav");
  // A folder gets its own error code, apart from the other things that are not regular files.
  EXPECT_TRUE(store.load("folder").error().is(std::errc::is_a_directory));
  // A file past the limit is refused by its size, before it is read (a sparse file, quickly made).
  const fs::path big = tmp.path() / "big.wav";
  write_file(big, "RIFF");
  // Growing the file by a resize writes no data; its length is one byte over the limit.
  fs::resize_file(big, MAX_REFERENCE_FILE_BYTES + 1);
  const auto refused = store.load("big");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(std::errc::file_too_large));
  EXPECT_EQ(refused.error().text(), "file is 134217729 bytes, over the 134217728-byte limit");
  // Every one of them is still listed: the listing does not read the files.
  EXPECT_EQ(store.list().value().size(), 4u);
}

TEST(ReferenceStore, SavesEveryNameTheFileSystemTakes) {
  // A 251-byte name makes a 255-byte file name, the longest there is; its temporary name beside it
  // must fit too.
  const TempDir tmp;
  const ReferenceStore store(tmp.path());
  const std::string longest(251, 'n');
  ASSERT_TRUE(store.save(longest, std::vector<float>{0.5f}, 8000));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{longest + ".wav"}));
  // Replacing a file needs the temporary name as well, so the longest name is saved twice.
  ASSERT_TRUE(store.save(longest, std::vector<float>{0.25f}, 8000));
  EXPECT_EQ(store.load(longest).value()->samples, (std::vector<float>{8191.0f / 32768.0f}));
  // 252 bytes plus the 4 of ".wav" make 256, one too many; the error must come back as a value and
  // leave no file.
  const auto too_long = store.save(longest + "n", std::vector<float>{0.5f}, 8000);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().is(std::errc::filename_too_long));
  EXPECT_EQ(names_in(tmp.path()).size(), 1u);
}

// Every thread writes 1000 equal samples with a value of its own. Which save ends up last is open,
// but a file mixed from two of them would show as unequal samples.
TEST(ReferenceStore, ConcurrentSavesOfOneNameEachInstallAWholeFile) {
  const TempDir tmp;
  const ReferenceStore store(tmp.path());
  std::vector<std::thread> threads;
  std::atomic<int> saved{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      if (store.save("same", std::vector<float>(1000, 0.1f * static_cast<float>(t)), 8000)) ++saved;
    });
  for (auto& t : threads) t.join();
  // All six saves must succeed: losing the race is no error.
  EXPECT_EQ(saved.load(), 6);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"same.wav"}));
  const auto loaded = store.load("same").value();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->samples.size(), 1000u);
  for (float x : loaded->samples) EXPECT_EQ(x, loaded->samples[0]);
}

TEST(ReferenceStore, HomeFolderFollowsTheEnvironment) {
  const char* saved = std::getenv("HOME");
  // Copied into a string because setenv may invalidate the pointer from getenv. The variable
  // belongs to the whole process, so it is put back at the end, or unset if it was not there
  // before.
  const std::string previous = saved ? saved : "";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(tovix_home_dir(), fs::path(".tovix"));
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ReferenceStore::in_tovix_home().root(), fs::path("/home/someone/.tovix/references"));
  EXPECT_EQ(RenderCache::in_tovix_home().root(), fs::path("/home/someone/.tovix/renders"));
  if (saved) {
    ::setenv("HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// ---- Playable renders ----

std::uint32_t flac_stream_rate(const std::vector<std::uint8_t>& b) {
  // "fLaC", the metadata block header, then STREAMINFO: the rate is 20 bits at byte 18.
  return (static_cast<std::uint32_t>(b[18]) << 12) | (static_cast<std::uint32_t>(b[19]) << 4) | (b[20] >> 4);
}

TEST(Playable, FlacStreamsPassTheReferenceDecoder) {
  const TempDir tmp;
  std::vector<float> samples(10000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.05f);
  // Two samples beyond full scale and a NaN, to see what the encoder makes of values that do not
  // fit 16 bits.
  samples[0] = 1.5f;
  samples[1] = -1.5f;
  samples[2] = std::nanf("");
  const auto flac = encode_playable(samples, PlayableFormat::Flac, 44100.5f);
  ASSERT_TRUE(flac) << flac.error().message();
  EXPECT_EQ(flac->format, PlayableFormat::Flac);
  EXPECT_EQ(std::string(flac->bytes.begin(), flac->bytes.begin() + 4), "fLaC");
  // The fractional rate is rounded, not cut: 44100.5 becomes 44101.
  EXPECT_EQ(flac_stream_rate(flac->bytes), 44101u);
  const fs::path path = tmp.path() / "render.flac";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flac->bytes.data()),
                                              static_cast<std::streamsize>(flac->bytes.size()));
  // The -t option decodes the whole stream and checks it without writing output, so an independent
  // program confirms the file.
  const auto test = testing::run_command("flac -t -s " + path.string());
  EXPECT_EQ(test.status, 0) << test.output;
  // Decodes to raw 16-bit samples; od then prints the first 8 bytes as four signed numbers.
  const auto raw = testing::run_command("flac -d -s -c --force-raw-format --endian=little --sign=signed " + path.string() +
                                        " | od -An -t d2 -N 8 -v");
  EXPECT_EQ(raw.status, 0) << raw.output;
  std::istringstream words(raw.output);
  std::vector<int> first;
  for (int v; words >> v;) first.push_back(v);
  // The loud samples are clipped to 32767 and -32767 and the NaN becomes 0. The fourth is 0.8 *
  // sin(0.15) * 32767, about 3917.3, cut to 3917.
  EXPECT_EQ(first, (std::vector<int>{32767, -32767, 0, static_cast<int>(0.8f * std::sin(0.15f) * 32767.0f)}));

  const auto slow = encode_playable(std::vector<float>{0.1f}, PlayableFormat::Flac, 0.0f);
  ASSERT_TRUE(slow);
  // A rate of 0 is raised to 1, and the WAV path below does the same.
  EXPECT_EQ(flac_stream_rate(slow->bytes), 1u);
  const auto empty = encode_playable({}, PlayableFormat::Flac, 48000);
  ASSERT_TRUE(empty);
  const auto wav = encode_playable(std::vector<float>{1.5f, -1.5f}, PlayableFormat::Wav, 0.0f);
  EXPECT_EQ(wav->format, PlayableFormat::Wav);
  EXPECT_EQ(wav->bytes, encode_wav(std::vector<float>{1.5f, -1.5f}, 1.0f));
  EXPECT_EQ(load_wav(wav->bytes)->rate(), 1.0);
  // A rate the FLAC format cannot carry is the encoder's refusal, reported as a value.
  const auto refused = encode_playable(std::vector<float>{0.1f}, PlayableFormat::Flac, 2.0e6f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("FLAC encode failed: ", 0), 0u);
}

TEST(Playable, HashNames) {
  // Without input the FNV-1a hash is its starting value, unchanged.
  EXPECT_EQ(fnv1a_64({}), 0xcbf29ce484222325ull);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(fnv1a_64(a), 0xaf63dc4c8601ec8cull);
}

TEST(RenderCache, StoresOnceUnderTheContentHash) {
  const TempDir tmp;
  const RenderCache cache(tmp.path() / "x" / "renders");
  const EncodedPlayable wav = *encode_playable(std::vector<float>{0.1f, 0.2f}, PlayableFormat::Wav, 48000);
  const EncodedPlayable flac = *encode_playable(std::vector<float>{0.1f, 0.2f}, PlayableFormat::Flac, 48000);
  const fs::path first = cache.store(wav).value();
  char expected[32];
  // The name is the hash as 16 hexadecimal digits, padded with zeros, followed by the format's
  // extension.
  std::snprintf(expected, sizeof expected, "%016llx.wav", static_cast<unsigned long long>(fnv1a_64(wav.bytes)));
  EXPECT_EQ(first.filename(), expected);
  // Stored paths come back with links resolved, so the root has to be resolved too before
  // comparing; a temporary folder may itself lie behind a link.
  EXPECT_EQ(first.parent_path(), fs::canonical(cache.root()));
  // An old time is put on the file so that a second write would show as a newer one.
  set_mtime(first, 1000000);
  EXPECT_EQ(cache.store(wav).value(), first);
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000);  // not written again
  // The same samples in another format are other bytes and get a file of their own.
  const fs::path second = cache.store(flac).value();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.extension(), ".flac");
  EXPECT_EQ(names_in(first.parent_path()).size(), 2u);  // no temporaries left

  // Leading zeros are kept: find bytes whose hash is below 2^60.
  for (std::uint32_t i = 0;; ++i) {
    // Tries two-byte contents in turn. A hash below 2^60 has its top four bits clear, so its first
    // digit is 0; about one in 16 qualifies, and the loop ends soon.
    EncodedPlayable p{{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}, PlayableFormat::Wav};
    if (fnv1a_64(p.bytes) >= (1ull << 60)) continue;
    EXPECT_EQ(cache.store(p).value().filename().string()[0], '0');
    // 16 digits plus ".wav" make 20 characters; a dropped zero would give 19.
    EXPECT_EQ(cache.store(p).value().filename().string().size(), 20u);
    break;
  }
}

TEST(RenderCache, FailsWhenTheFolderCannotBeMadeAndRetriesLater) {
  const TempDir tmp;
  write_file(tmp.path() / "renders", "a file in the way");
  const RenderCache cache(tmp.path() / "renders");
  const EncodedPlayable p{{1, 2, 3}, PlayableFormat::Wav};
  EXPECT_FALSE(cache.store(p));
  fs::remove(tmp.path() / "renders");
  // The same cache object succeeds once the obstacle is gone, so it neither remembers the failure
  // nor depends on the folder being there when it was constructed.
  EXPECT_TRUE(cache.store(p));
}

TEST(RenderCache, ConcurrentStoresOfOneSoundAgree) {
  const TempDir tmp;
  const RenderCache cache(tmp.path() / "renders");
  const EncodedPlayable p = *encode_playable(std::vector<float>(4096, 0.3f), PlayableFormat::Wav, 48000);
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // its storage; the paths are read after all have joined.
  std::vector<fs::path> paths(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < paths.size(); ++t) threads.emplace_back([&, t] { paths[t] = cache.store(p).value(); });
  for (auto& t : threads) t.join();
  for (const fs::path& path : paths) EXPECT_EQ(path, paths[0]);
  EXPECT_EQ(names_in(paths[0].parent_path()).size(), 1u);
}

}  // namespace
}  // namespace tovix::audio_probe
