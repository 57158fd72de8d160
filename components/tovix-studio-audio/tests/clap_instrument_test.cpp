/*
 * Checks the CLAP instrument and its voice against bundles that are really loaded. The recorder
 * bundle's log shows what the plug-in was sent, the test synth gives sound through an audition,
 * and the test effect gives an embedding editor. Loading yields an instrument, which is ticked and
 * opens the editor, and a voice, which takes notes and renders. A case can move the voice into an
 * audition and keep using the instrument beside it.
 */
#include "tovix/studio_audio/clap_instrument.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_output.hpp"
#include "recorder_log.h"
#include "tovix/studio_audio/audition.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/testing/lock_counter.hpp"

namespace tovix::studio_audio {
namespace {

constexpr const char* RECORDER = "org.tovix.test.recorder";
constexpr const char* TEST_SYNTH = "org.tovix.test.synth";
constexpr const char* TEST_FX = "org.tovix.test.fx";

// The recorder bundle's log: the same loaded library the instrument runs from.
struct Recorder {
  // Construct this before loading the plug-in: creating and activating it writes the host, rate
  // and maximum frames into the log, and clearing the log afterwards would erase them.
  Recorder() {
    auto opened = clap_host::Bundle::open(TOVIX_TEST_RECORDER);
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      return;
    }
    bundle = *opened;
    // The pointer leads to the recorder's own global, which is not const, so casting the const
    // away to clear it is valid.
    log = static_cast<recorder_log_t*>(
        const_cast<void*>(bundle->entry().get_factory(RECORDER_LOG_FACTORY)));
    *log = recorder_log_t{};
  }
  // Holds the library open for as long as log is used, because log points into the library's
  // memory.
  std::shared_ptr<clap_host::Bundle> bundle;
  recorder_log_t* log = nullptr;
};

// A failed load is recorded with ADD_FAILURE and gives an empty result, since the fatal ASSERT
// macros cannot be used in a function that returns a value.
ClapInstrument::Loaded load(const char* binary, const char* id, std::uint32_t max_frames = 512, float rate = 48000.0f) {
  auto loaded = ClapInstrument::load(binary, id, max_frames, rate);
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message();
    return {};
  }
  return std::move(*loaded);
}

std::vector<float> render(SynthSlot& slot, std::size_t frames, std::vector<float>* right_out = nullptr) {
  // Prefilled with -9, a value no case expects, so a frame the voice leaves unwritten shows up in
  // the comparison.
  std::vector<float> left(frames, -9.0f), right(frames, -9.0f);
  slot.render(left.data(), right.data(), frames);
  if (right_out != nullptr) *right_out = right;
  return left;
}

TEST(ClapInstrument, LoadFailuresSayWhatWentWrong) {
  struct Case {
    std::string binary;
    std::string id;
    std::string message;
  };
  const std::string recorder = TOVIX_TEST_RECORDER;
  // The bytes ff and fe never occur in UTF-8. The second id is given its length, 9 characters plus
  // the NUL and the x making 11, because otherwise the string would end at the NUL.
  const std::vector<Case> cases{
      {"/tmp/bad\xff\xfe.clap", RECORDER, "non-utf8 plugin path"},
      {recorder, std::string("org.tovix\0x", 11), "bad plugin id (embedded NUL)"},
      {recorder, "org.tovix.nothing", "instantiate org.tovix.nothing: no plug-in with this id: org.tovix.nothing"},
  };
  for (const Case& c : cases) {
    auto loaded = ClapInstrument::load(c.binary, c.id, 512, 48000.0f);
    ASSERT_FALSE(loaded.has_value()) << c.message;
    EXPECT_EQ(loaded.error().message(), c.message);
  }
  auto missing = ClapInstrument::load("/nonexistent/none.clap", RECORDER, 512, 48000.0f);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ClapHostErrorKind::Load);
  // Only the start is compared, so the text after it is free to vary.
  EXPECT_TRUE(missing.error().message().starts_with("load /nonexistent/none.clap: cannot load the bundle"))
      << missing.error().message();
}

TEST(ClapInstrument, TheStudioIntroducesItselfAndActivatesForTheOutput) {
  Recorder rec;
  auto loaded = load(TOVIX_TEST_RECORDER, RECORDER, 8192, 44100.0f);
  ASSERT_TRUE(loaded.instrument);
  // The recorder kept this pointer when it was created, so the names are read just as a plug-in
  // would see them.
  const auto* host = static_cast<const clap_host_t*>(rec.log->host);
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->name, "Tovix Studio");
  EXPECT_STREQ(host->vendor, "Tovix");
  EXPECT_STREQ(host->version, "0.1.0");
  // 8192 and 44100 differ from the defaults of load, which shows that the arguments themselves
  // reach the activation.
  EXPECT_EQ(rec.log->max_frames, 8192u);
  EXPECT_EQ(rec.log->sample_rate, 44100.0);
  EXPECT_EQ(loaded.instrument->instance().state(), clap_host::InstanceState::Processing);
}

TEST(ClapVoice, NotesArriveAtTheNextProcessCallAndAllNotesOffIs128NoteOffs) {
  Recorder rec;
  auto loaded = load(TOVIX_TEST_RECORDER, RECORDER);
  ClapVoice& voice = *loaded.voice;
  voice.note_on(60, 0.5f);
  voice.note_on(64, 0.25f);
  EXPECT_EQ(rec.log->calls, 0u);  // queued, not sent
  std::vector<float> right;
  const std::vector<float> left = render(voice, 256, &right);
  // The recorder puts out the sum of the held velocities, here 0.5 + 0.25. These values are exact
  // in binary, so the floats can be compared for equality.
  EXPECT_EQ(left, std::vector<float>(256, 0.75f));
  EXPECT_EQ(right, left);
  ASSERT_EQ(rec.log->calls, 1u);
  const recorder_call_t& first = rec.log->call[0];
  ASSERT_EQ(first.event_count, 2u);
  EXPECT_EQ(first.events[0].type, CLAP_EVENT_NOTE_ON);
  EXPECT_EQ(first.events[0].key, 60);
  EXPECT_EQ(first.events[0].velocity, 0.5);
  EXPECT_EQ(first.events[0].time, 0u);
  EXPECT_EQ(first.events[1].key, 64);

  voice.note_off(60);
  // Key 64 is still held, so its 0.25 remains.
  EXPECT_EQ(render(voice, 16), std::vector<float>(16, 0.25f));
  EXPECT_EQ(rec.log->call[1].event_count, 1u);
  EXPECT_EQ(rec.log->call[1].events[0].type, CLAP_EVENT_NOTE_OFF);
  EXPECT_EQ(rec.log->call[1].events[0].velocity, 0.0);

  voice.all_notes_off();
  EXPECT_EQ(render(voice, 16), std::vector<float>(16, 0.0f));
  const recorder_call_t& off = rec.log->call[2];
  ASSERT_EQ(off.event_count, 128u);
  // Every key gets its note off in ascending order, including those that were never pressed.
  for (int k = 0; k < 128; ++k) {
    EXPECT_EQ(off.events[k].type, CLAP_EVENT_NOTE_OFF);
    EXPECT_EQ(off.events[k].key, k);
  }
  render(voice, 16);
  EXPECT_EQ(rec.log->call[3].event_count, 0u);  // the queue was emptied
}

TEST(ClapVoice, LongRendersAreProcessedInChunksOfTheActivationMaximum) {
  Recorder rec;
  auto loaded = load(TOVIX_TEST_RECORDER, RECORDER, 64);
  ClapVoice& voice = *loaded.voice;
  voice.note_on(60, 1.0f);
  // 200 frames with a maximum of 64: four calls, every frame rendered, the note in the first.
  EXPECT_EQ(render(voice, 200), std::vector<float>(200, 1.0f));
  ASSERT_EQ(rec.log->calls, 4u);
  const std::uint32_t frames[] = {64, 64, 64, 8};
  // A chunk's steady time is the number of frames before it, so the last chunk of 8 starts at 3 *
  // 64 = 192.
  const std::int64_t steady[] = {0, 64, 128, 192};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rec.log->call[i].frames, frames[i]);
    EXPECT_EQ(rec.log->call[i].steady_time, steady[i]);
    EXPECT_EQ(rec.log->call[i].event_count, i == 0 ? 1u : 0u);
  }
  EXPECT_EQ(voice.steady_time(), 200u);
  // A render of 0 frames calls nothing and keeps the queue for the next one.
  voice.note_off(60);
  render(voice, 0);
  EXPECT_EQ(rec.log->calls, 4u);
  render(voice, 32);
  // The clock goes on from 200, the total of the four chunks, so the empty render did not move it.
  EXPECT_EQ(rec.log->call[4].steady_time, 200);
  EXPECT_EQ(rec.log->call[4].event_count, 1u);
}

TEST(ClapVoice, APlugInWithoutPortInformationGetsOneStereoInputAndTheStereoOutput) {
  Recorder rec;
  auto loaded = load(TOVIX_TEST_RECORDER, RECORDER);
  // 300 frames fit within the default maximum of 512, so call[0] covers the whole render.
  render(*loaded.voice, 300);
  EXPECT_EQ(rec.log->call[0].input_ports, 1u);
  EXPECT_EQ(rec.log->call[0].input_channels, 2u);
  EXPECT_EQ(rec.log->call[0].output_ports, 1u);
  EXPECT_EQ(rec.log->call[0].output_channels, 2u);
  EXPECT_EQ(rec.log->call[0].frames, 300u);
}

// An audition on the scripted output whose slot is the voice.
std::expected<Audition, AuditionError> boot_playing(test::FakeHost& host, std::unique_ptr<ClapVoice> voice) {
  // The voice is moved into the closure and out again when it is called, so the lambda must be
  // mutable and can supply its slot only once. The rate is ignored because the plug-in was already
  // activated with one when it was loaded.
  return Audition::boot_with(host, [voice = std::move(voice)](float) mutable -> std::expected<SlotBox, std::string> {
    return SlotBox(std::move(voice));
  });
}

TEST(ClapVoice, TheTestSynthSoundsThroughAnAudition) {
  auto loaded = load(TOVIX_TEST_PLUGIN, TEST_SYNTH, STUDIO_MAX_FRAMES);
  ASSERT_TRUE(loaded.voice);
  test::FakeHost host;
  auto audition = boot_playing(host, std::move(loaded.voice));
  ASSERT_TRUE(audition.has_value()) << audition.error().message();
  midi::Song song;
  // 480 ticks are one beat, which at 120 bpm and 48 kHz lasts half a second, or 24,000 samples.
  song.tracks.push_back({"lead", {midi::Note{0, 480, 60, 127}}, 0});
  audition->set_song(song);
  // With looping on, the note would start again at the song's end, and the checks for silence and
  // a stopped transport would not hold.
  audition->set_looping(false);
  audition->toggle();
  // The test synth holds velocity * 0.01 per note (at its default gain): the note sounds from the
  // first sample on and stops with its note off at 24,000 samples.
  const std::vector<float> first = host.pump(512);
  // The output is interleaved: index 0 is the left and index 1 the right sample of the first
  // frame. Velocity 127 is full scale, so 1.0 * 0.01 is expected.
  EXPECT_NEAR(first[0], 0.01f, 1e-6f);
  EXPECT_NEAR(first[1], 0.01f, 1e-6f);
  // With the block above this makes 48 blocks or 24,576 frames. The song's end at 24,000 falls in
  // the 47th, which covers 23,552 to 24,063.
  for (int i = 0; i < 47; ++i) host.pump(512);
  const std::vector<float> later = host.pump(512);  // 24,576..25,087: past the note off
  // Index 2 * 511 is the left sample of the block's last frame.
  EXPECT_EQ(later[2 * 511], 0.0f);
  EXPECT_FALSE(audition->is_playing());

  // Steady blocks touch neither the heap nor a lock on the audio thread.
  std::vector<float> out(2 * 512);
  // The scopes open after the output buffer is allocated and the first blocks have run, so only
  // the 50 callbacks are counted. The callback is called directly because pump returns a vector,
  // which would add an allocation of its own.
  const testing::AllocationScope allocations;
  const testing::LockScope locks;
  for (int i = 0; i < 50; ++i) host.stream->callback(out);
  EXPECT_EQ(allocations.allocations(), 0u);
  EXPECT_EQ(locks.locks(), 0u);
}

TEST(ClapInstrument, TheEditorOpensOnceAndClosesByHideAndDestroy) {
  Recorder rec;
  auto loaded = load(TOVIX_TEST_RECORDER, RECORDER);
  ClapInstrument& instrument = *loaded.instrument;
  ASSERT_TRUE(instrument.open_editor().has_value());
  EXPECT_TRUE(instrument.editor_open());
  // Opening an editor that is already open succeeds without creating or showing it again, so both
  // counts stay at 1.
  ASSERT_TRUE(instrument.open_editor().has_value());
  EXPECT_EQ(rec.log->gui_creates, 1u);
  EXPECT_EQ(rec.log->gui_shows, 1u);
  instrument.close_editor();
  EXPECT_FALSE(instrument.editor_open());
  EXPECT_EQ(rec.log->gui_hides, 1u);
  EXPECT_EQ(rec.log->gui_destroys, 1u);
  // Closing a closed editor does nothing, so the destroy count stays at 1.
  instrument.close_editor();
  EXPECT_EQ(rec.log->gui_destroys, 1u);
  // Dropping the instrument closes an open editor.
  ASSERT_TRUE(instrument.open_editor().has_value());
  // Only the instrument goes here while the voice is still alive. The count of 2 is the earlier
  // close plus this one.
  loaded.instrument.reset();
  EXPECT_EQ(rec.log->gui_destroys, 2u);
}

TEST(ClapInstrument, EditorFailures) {
  auto synth = load(TOVIX_TEST_PLUGIN, TEST_SYNTH);
  auto opened = synth.instrument->open_editor();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "plugin has no GUI extension");

  // The test effect only embeds: without a frame of the studio's it cannot open.
  auto fx = load(TOVIX_TEST_PLUGIN, TEST_FX);
  opened = fx.instrument->open_editor();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "plugin GUI doesn't support a floating window");
  // With a maker given, the missing floating window is no longer the obstacle. The maker's own
  // error comes back behind a "gui frame:" prefix.
  opened = fx.instrument->open_editor([]() -> std::expected<std::unique_ptr<EditorFrame>, std::string> {
    return std::unexpected("no display");
  });
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "gui frame: no display");
}

// A frame that records what the instrument asks of it.
struct FakeFrame final : EditorFrame {
  // Kept outside the frame, because the instrument owns the frame and the test still reads
  // destroyed after it is gone.
  struct Seen {
    std::uint32_t width = 0, height = 0;
    bool close = false;
    bool destroyed = false;
  };
  explicit FakeFrame(Seen& seen) : seen(seen) {}
  ~FakeFrame() override { seen.destroyed = true; }
  std::uintptr_t x11_window() const noexcept override { return 4242; }
  void fit(std::uint32_t w, std::uint32_t h) override { seen.width = w, seen.height = h; }
  bool close_requested() override { return seen.close; }
  Seen& seen;
};

TEST(ClapInstrument, AnEmbeddingEditorSitsInAFrameThatClosesIt) {
  auto fx = load(TOVIX_TEST_PLUGIN, TEST_FX);
  FakeFrame::Seen seen;
  // Captures seen by reference, so the frame writes into the local that the checks below read.
  const EditorFrameMaker maker = [&]() -> std::expected<std::unique_ptr<EditorFrame>, std::string> {
    return std::make_unique<FakeFrame>(seen);
  };
  ASSERT_TRUE(fx.instrument->open_editor(maker).has_value());
  EXPECT_TRUE(fx.instrument->editor_open());
  EXPECT_EQ(seen.width, 200u);
  EXPECT_EQ(seen.height, 100u);
  // The editor's timer and file descriptor are served by the main-thread tick.
  for (int i = 0; i < 50 && fx.instrument->instance().timers().empty(); ++i) fx.instrument->tick_main_thread();
  EXPECT_FALSE(fx.instrument->instance().timers().empty());
  // The request is only a flag until the next tick polls it. That tick closes the editor, frees
  // the frame and leaves no timers behind.
  seen.close = true;
  fx.instrument->tick_main_thread();
  EXPECT_FALSE(fx.instrument->editor_open());
  EXPECT_TRUE(seen.destroyed);
  EXPECT_TRUE(fx.instrument->instance().timers().empty());
}

TEST(ClapInstrument, AMainThreadCallbackRunsOnceAtTheNextTick) {
  Recorder rec;
  auto loaded = load(TOVIX_TEST_RECORDER, RECORDER);
  const auto* host = static_cast<const clap_host_t*>(rec.log->host);
  // A tick without a request must not call the plug-in, so the count of 1 below can only come from
  // the request.
  loaded.instrument->tick_main_thread();
  EXPECT_EQ(rec.log->main_thread_callbacks, 0u);
  // CLAP allows request_callback from any thread. The join ends that thread before the next tick,
  // so the tick is sure to see the request.
  std::thread([host] { host->request_callback(host); }).join();
  loaded.instrument->tick_main_thread();
  // The first tick used the request up, so this second one must not call again.
  loaded.instrument->tick_main_thread();
  EXPECT_EQ(rec.log->main_thread_callbacks, 1u);
}

// No sound is compared here: the case passes when both threads get through the work together
// without a crash or a hang.
TEST(ClapVoice, TheAudioThreadPlaysWhileTheUiThreadWorks) {
  auto loaded = load(TOVIX_TEST_PLUGIN, TEST_SYNTH, STUDIO_MAX_FRAMES);
  ASSERT_TRUE(loaded.voice);
  test::FakeHost host;
  auto audition = boot_playing(host, std::move(loaded.voice));
  ASSERT_TRUE(audition.has_value());
  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<float> out(2 * 256);
    while (!done.load()) host.stream->callback(out);
  });
  midi::Song song;
  song.tracks.push_back({"lead", {}, 0});
  for (int i = 0; i < 200; ++i) {
    // Each round adds a 40-tick note 10 ticks after the last, so up to four overlap. The keys
    // cycle through 40 to 79.
    song.tracks[0].notes.push_back({static_cast<std::uint64_t>(i) * 10, 40, static_cast<std::uint8_t>(40 + i % 40), 90});
    audition->set_song(song);
    if (i % 7 == 0) audition->toggle();
    // Toggle and rewind fall together only in rounds 0, 91 and 182, so they are also tried apart.
    if (i % 13 == 0) audition->rewind();
    loaded.instrument->tick_main_thread();
  }
  done = true;
  // The thread uses host and the audition's slot, so it has to end before they are destroyed.
  // Destroying a thread that was not joined would also terminate the program.
  device.join();
  SUCCEED();
}

}  // namespace
}  // namespace tovix::studio_audio
