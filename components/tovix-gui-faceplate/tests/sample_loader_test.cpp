// The sample file loader with stand-in dialogs: small programs that print a path, cancel, fail or
// never end. The real dialog is the desktop's; these run the same way (an argument vector, the
// child's output read by the worker).
#include "tovix/gui_faceplate/sample_loader.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tovix/audio_probe/sample.hpp"

namespace gf = tovix::gui_faceplate;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The folder is made on first use and removed when the process exits normally. The process id in
// its name keeps test programs running side by side apart, and the error_code overload keeps the
// destructor from throwing.
const fs::path& scratch() {
  struct Dir {
    fs::path path = fs::path(::testing::TempDir()) / ("tovix-sample-loader-" + std::to_string(getpid()));
    Dir() { fs::create_directories(path); }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

fs::path write_wav(const std::string& name, std::size_t frames) {
  std::vector<float> samples(frames);
  // A ramp that repeats every 100 frames, from −0.5 up to 0.49, so the samples stay within ±1.
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
  const auto bytes = tovix::audio_probe::encode_wav(samples, 22050.0f);
  const fs::path p = scratch() / name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is handed out.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// The path is an argument of its own rather than part of the format, so a percent sign in it stays
// literal. The newline ends the output as a dialog's would, and must not show up in the picked
// path.
gf::DialogCommand printing(const std::string& path) { return {{"printf", "%s\n", path}}; }

// Polls until the pick ends (or a few seconds pass).
gf::PickPoll finish(gf::SampleLoader& loader) {
  // Past the deadline the Pending result is returned as it is, so a stuck worker fails the
  // caller's status check instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    gf::PickPoll p = loader.poll();
    if (p.status != gf::PickStatus::Pending || std::chrono::steady_clock::now() > deadline) return p;
    std::this_thread::sleep_for(1ms);
  }
}

// Signal 0 only tests whether the process exists. An exited child that nobody has waited for still
// exists, so ESRCH shows that it was reaped as well.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(SampleLoader, TheNativeDialogIsZenityWithItsSettings) {
  const gf::DialogCommand c = gf::native_dialog_command();
  // Each entry reaches the program as one argument, so the spaces, bar and asterisks in the filter
  // need no shell quoting.
  EXPECT_EQ(c.argv, (std::vector<std::string>{"zenity", "--file-selection", "--title=Load sample\u2026",
                                              "--file-filter=WAV audio | *.wav *.WAV"}));
}

TEST(SampleLoader, APickedFileArrivesReadAndDecoded) {
  const fs::path wav = write_wav("tone.wav", 1000);
  gf::SampleLoader loader(printing(wav.string()));
  EXPECT_EQ(loader.poll().status, gf::PickStatus::Idle);
  ASSERT_EQ(loader.start(), gf::StartOutcome::Started);
  // The child may have exited by now, so these checks need a loader that counts as running until
  // poll hands over the result.
  EXPECT_TRUE(loader.running());
  EXPECT_EQ(loader.start(), gf::StartOutcome::AlreadyRunning);
  gf::PickPoll p = finish(loader);
  ASSERT_EQ(p.status, gf::PickStatus::Picked);
  EXPECT_EQ(p.pick->path, wav.string());
  ASSERT_TRUE(p.pick->sample.has_value()) << p.pick->sample.error();
  EXPECT_EQ(p.pick->sample->size(), 1000u);
  EXPECT_EQ(p.pick->sample->rate(), 22050.0);
  EXPECT_FALSE(loader.running());
  // A pick is delivered once; the next poll is back to Idle, so the result of finish must be kept.
  EXPECT_EQ(loader.poll().status, gf::PickStatus::Idle);
}

TEST(SampleLoader, CancelFailureAndAMissingDialog) {
  gf::SampleLoader cancel({{"false"}});  // exit status 1: the user closed the dialog
  ASSERT_TRUE(cancel.start().has_value());
  EXPECT_EQ(finish(cancel).status, gf::PickStatus::Cancelled);

  gf::SampleLoader broken({{"ls", (scratch() / "no-such-folder").string()}});  // exit status 2
  ASSERT_TRUE(broken.start().has_value());
  EXPECT_EQ(finish(broken).status, gf::PickStatus::Failed);

  // A program that cannot be started is reported by start itself, so there is nothing to poll for.
  gf::SampleLoader missing({{"tovix-no-such-dialog-program"}});
  const auto started = missing.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Sample load failed: could not start dialog worker: No such file or directory");
  EXPECT_FALSE(missing.running());
}

TEST(SampleLoader, ABadFileComesBackWithItsReason) {
  const fs::path text = scratch() / "notes.wav";
  std::ofstream(text) << "not audio";
  gf::SampleLoader loader(printing(text.string()));
  ASSERT_TRUE(loader.start().has_value());
  gf::PickPoll p = finish(loader);
  // The status only says that the dialog gave a path; whether the file could be decoded is told by
  // the sample.
  ASSERT_EQ(p.status, gf::PickStatus::Picked);
  ASSERT_FALSE(p.pick->sample.has_value());
  EXPECT_EQ(p.pick->sample.error(), "not a RIFF/WAVE file");
}

TEST(SampleLoader, APathThatIsNotUtf8ArrivesAsTextAndStillLoads) {
  const fs::path wav = write_wav("smp\xff.wav", 64);
  gf::SampleLoader loader(printing(wav.string()));
  ASSERT_TRUE(loader.start().has_value());
  gf::PickPoll p = finish(loader);
  ASSERT_EQ(p.status, gf::PickStatus::Picked);
  // The byte 0xff cannot occur in UTF-8 and is shown as U+FFFD. No file has that shown name, so
  // the sample loads only if the original bytes are used to open it.
  EXPECT_EQ(p.pick->path, (scratch() / "smp\xef\xbf\xbd.wav").string());
  EXPECT_TRUE(p.pick->sample.has_value());
  // 0xc3 announces a two-byte character, but 0x28 cannot continue it. Only the first byte is
  // replaced and the parenthesis survives.
  EXPECT_EQ(gf::path_text("a\xc3\x28z"), "a\xef\xbf\xbd(z");
}

TEST(SampleLoader, ClosingEndsTheDialogAndJoinsTheWorker) {
  int pid = 0;
  {
    gf::SampleLoader loader({{"sleep", "30"}});
    ASSERT_TRUE(loader.start().has_value());
    pid = loader.dialog_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(loader.poll().status, gf::PickStatus::Pending);
  }
  // The loader has left its scope, so its destructor must have ended and reaped the child before
  // returning.
  EXPECT_TRUE(process_gone(pid));

  // Unloading the library ends every dialog still open; the loaders then find their picks failed.
  gf::SampleLoader a({{"sleep", "30"}});
  gf::SampleLoader b({{"sleep", "30"}});
  ASSERT_TRUE(a.start().has_value());
  ASSERT_TRUE(b.start().has_value());
  const int pa = a.dialog_pid();
  const int pb = b.dialog_pid();
  gf::end_all_sample_dialogs();
  EXPECT_TRUE(process_gone(pa));
  EXPECT_TRUE(process_gone(pb));
  // A single poll without waiting is enough only if both workers have finished by the time
  // end_all_sample_dialogs returns.
  EXPECT_EQ(a.poll().status, gf::PickStatus::Failed);
  EXPECT_EQ(b.poll().status, gf::PickStatus::Failed);
}

TEST(SampleLoader, FilesAreCheckedBeforeTheyAreRead) {
  using K = gf::SampleFileError::Kind;
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  const fs::path fifo = scratch() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = scratch() / "huge.wav";
  { std::ofstream(huge) << ""; }
  fs::resize_file(huge, 300ull * 1024 * 1024);  // sparse: nothing is written
  const fs::path small = write_wav("small.wav", 100);

  struct Case {
    std::string path;
    std::uint64_t max;
    K kind;
    const char* message;
  };
  // The small file is over its limit of 100 bytes, yet both figures are far below a megabyte; the
  // message shows each as 1 MB rather than 0.
  const Case cases[] = {
      {fifo.string(), gf::MAX_SAMPLE_FILE_BYTES, K::NotRegular, "not a regular file"},  // never blocks on the pipe
      {scratch().string(), gf::MAX_SAMPLE_FILE_BYTES, K::NotRegular, "not a regular file"},
      {"/dev/zero", gf::MAX_SAMPLE_FILE_BYTES, K::NotRegular, "not a regular file"},
      {huge.string(), gf::MAX_SAMPLE_FILE_BYTES, K::TooLarge, "file too large: 300 MB (the limit is 128 MB)"},
      {small.string(), 100, K::TooLarge, "file too large: 1 MB (the limit is 1 MB)"},
      {(scratch() / "absent.wav").string(), gf::MAX_SAMPLE_FILE_BYTES, K::Unreadable,
       "io: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const auto r = gf::read_sample_file(c.path, c.max);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_EQ(r.error().message(), c.message) << c.path;
  }
  // The same small file passes under the default limit, so its failure above came from the limit
  // alone.
  EXPECT_TRUE(gf::read_sample_file(small.string()).has_value());
}
