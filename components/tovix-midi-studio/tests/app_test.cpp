#include "tovix/midi_studio/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "fake_output.hpp"

namespace tovix::midi_studio {
namespace {

using studio_audio::Audition;
using studio_audio::test::FakeHost;

// An app whose built-in audition runs on a scripted output.
struct Rig {
  explicit Rig(bool device = true) {
    host.has_device = device;
    app = std::make_unique<StudioApp>(docs, [this] {
      ++boots;
      return Audition::boot(host);
    });
  }
  midi::SongHandle song(std::size_t index) {
    std::lock_guard lock(docs->mutex);
    return docs->set.documents.at(index).song;
  }
  // The window's step: the focused song handed over, under its lock.
  void frame_sync() {
    const Frame f = app->frame();
    ASSERT_TRUE(f.focus.has_value());
    std::lock_guard lock(f.focus->song->mutex);
    app->sync_song(f.focus->id, f.focus->song->song);
  }
  std::uint64_t audio_len() { return app->audition()->transport().len(); }

  midi::DocSetHandle docs = midi::new_docs("midi_9");
  FakeHost host;
  int boots = 0;
  std::unique_ptr<StudioApp> app;
};

TEST(StudioApp, TheFingerprintCoversNotesAndTempoOnly) {
  midi::Song song;
  song.tracks.push_back({"a", {midi::Note{0, 480, 60, 100}}, 0});
  EXPECT_EQ(song_fingerprint(song), 0x829321e4781f94cfULL);
  EXPECT_EQ(song_fingerprint(midi::Song{}), 0x7871bd4c8601b7dfULL);

  midi::Song renamed = song;
  renamed.tracks[0].name = "b";
  renamed.tracks[0].channel = 3;
  renamed.ppq = 96;
  renamed.numerator = 3;
  EXPECT_EQ(song_fingerprint(renamed), song_fingerprint(song));
  for (auto change : {+[](midi::Song& s) { s.bpm = 121.0; }, +[](midi::Song& s) { s.tracks[0].notes[0].velocity = 1; },
                      +[](midi::Song& s) { s.tracks[0].notes[0].start = 1; },
                      +[](midi::Song& s) { s.tracks.push_back({"c", {}, 0}); s.tracks[1].notes.push_back({}); }}) {
    midi::Song changed = song;
    change(changed);
    EXPECT_NE(song_fingerprint(changed), song_fingerprint(song));
  }
}

TEST(StudioApp, WithoutAudioTheStudioGoesOnAndSaysSo) {
  ::testing::internal::CaptureStderr();
  Rig rig(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovix-midi-studio: audition disabled (no default output device)\n");
  EXPECT_EQ(rig.app->audition(), nullptr);
  EXPECT_EQ(rig.app->synth_name(), "Tovix Synth");
  rig.frame_sync();
  EXPECT_FALSE(rig.app->loaded().has_value());
  midi::Song song;
  rig.app->play_pause(song);
  rig.app->stop_and_rewind();
  EXPECT_EQ(rig.app->position_tick(song), 0u);
  EXPECT_FALSE(rig.app->playhead_tick(song).has_value());
}

// A sound server that runs but never answers (its boot waits until the test lets it go): the
// studio starts after the desktop's wait, without audio, as it does without a device.
TEST(StudioApp, AnAudioSystemThatDoesNotAnswerHoldsTheStartOnlyForTheWait) {
  using namespace std::chrono_literals;
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = answer->get_future().share();
  auto host = std::make_shared<FakeHost>();
  Desktop desktop;
  desktop.audio_wait = 200ms;
  desktop.scan = [] { return std::vector<clap_host::PluginRef>{}; };
  const midi::DocSetHandle docs = midi::new_docs("midi_9");
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  auto app = std::make_unique<StudioApp>(
      docs,
      [answered, host] {
        answered.wait();
        return Audition::boot(*host);
      },
      desktop);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovix-midi-studio: audition disabled (no audio device: the audio system did not answer within 200 ms)\n");
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(app->audition(), nullptr);
  // Choosing the built-in synth again does not wait on the silent server a second time.
  const auto again = std::chrono::steady_clock::now();
  app->use_built_in();
  EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
  EXPECT_EQ(app->audition(), nullptr);

  // Once it answers, the audio starts with the next choice of the built-in synth.
  answer->set_value();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (app->audition() == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    app->use_built_in();
  }
  EXPECT_NE(app->audition(), nullptr);
}

TEST(StudioApp, ASongChangeReloadsTheAudioThroughTheFingerprint) {
  Rig rig;
  ASSERT_NE(rig.app->audition(), nullptr);
  rig.frame_sync();
  ASSERT_TRUE(rig.app->loaded().has_value());
  EXPECT_EQ(rig.app->loaded()->first, "midi_9_1");
  EXPECT_EQ(rig.audio_len(), 0u);

  // An AI client adds a note: the next frame hands the song over.
  const midi::SongHandle song = rig.song(0);
  {
    std::lock_guard lock(song->mutex);
    song->song.tracks[0].notes.push_back({0, 960, 60, 100});
  }
  rig.frame_sync();
  EXPECT_EQ(rig.audio_len(), 48000u);

  // A change outside notes and tempo is not handed over (the length the audio has stays stale on
  // purpose: a track rename does not touch it).
  const auto loaded = rig.app->loaded();
  {
    std::lock_guard lock(song->mutex);
    song->song.tracks[0].name = "Lead";
  }
  rig.frame_sync();
  EXPECT_EQ(rig.app->loaded(), loaded);

  // A tempo change is.
  {
    std::lock_guard lock(song->mutex);
    song->song.bpm = 60.0;
  }
  rig.frame_sync();
  EXPECT_EQ(rig.audio_len(), 96000u);
}

TEST(StudioApp, SwitchingToAnIdenticalSongInAnotherTabStillReloads) {
  Rig rig;
  rig.frame_sync();
  rig.app->apply(tab::New{1});  // "Song 2", focused, as empty as Untitled
  const auto before = rig.app->loaded();
  rig.frame_sync();
  EXPECT_EQ(rig.app->loaded()->first, "midi_9_2");
  EXPECT_EQ(rig.app->loaded()->second, before->second);
  // A rename sends the song again in the next frame.
  rig.app->apply(tab::Rename{"midi_9_2", "  Bass "});
  EXPECT_FALSE(rig.app->loaded().has_value());
  EXPECT_EQ(rig.app->frame().tabs[1].name, "Bass");
}

TEST(StudioApp, TabActionsFindTheirDocumentById) {
  Rig rig;
  rig.app->apply(tab::New{1});  // midi_9_2
  rig.app->apply(tab::New{2});  // midi_9_3, focused
  Frame f = rig.app->frame();
  ASSERT_EQ(f.tabs.size(), 3u);
  EXPECT_EQ(f.tabs[1].name, "Song 2");
  EXPECT_EQ(f.tabs[2].name, "Song 3");
  EXPECT_EQ(f.focus->id, "midi_9_3");
  EXPECT_EQ(f.focus->path, midi::doc_path("Song 3", 3));

  // The frame's copy said tab 1 is midi_9_2; an AI client closes it before the click is carried
  // out. The click on that tab must not land on the tab that moved into its place.
  const std::string clicked = f.tabs[1].id;
  ASSERT_TRUE(rig.docs->set.documents[1].registry->call("close_song", {{"song_id", clicked}}).has_value());
  rig.app->apply(tab::Select{clicked});
  rig.app->apply(tab::Rename{clicked, "Lost"});
  rig.app->apply(tab::Close{clicked});
  f = rig.app->frame();
  ASSERT_EQ(f.tabs.size(), 2u);
  EXPECT_EQ(f.tabs[0].name, "Untitled");
  EXPECT_EQ(f.tabs[1].name, "Song 3");
  EXPECT_EQ(f.focus->id, "midi_9_3");

  // Closing the focused last tab focuses the new last tab; the last song cannot be closed.
  rig.app->apply(tab::Close{"midi_9_3"});
  rig.app->apply(tab::Close{"midi_9_1"});
  f = rig.app->frame();
  ASSERT_EQ(f.tabs.size(), 1u);
  EXPECT_EQ(f.focused, 0u);
  rig.app->apply(tab::Select{"midi_9_1"});
  EXPECT_EQ(rig.app->frame().focus->id, "midi_9_1");
}

TEST(StudioApp, PlayPauseHandsTheCurrentSongOverFirst) {
  Rig rig;
  rig.frame_sync();
  const midi::SongHandle song = rig.song(0);
  std::lock_guard lock(song->mutex);
  song->song.tracks[0].notes.push_back({0, 1920, 60, 100});
  rig.app->play_pause(song->song);  // plays the song as it is now, before any frame syncs it
  EXPECT_EQ(rig.audio_len(), 96000u);
  EXPECT_TRUE(rig.app->audition()->is_playing());
  for (int i = 0; i < 94; ++i) rig.host.pump(512);  // 48,128 frames: a little past the middle
  EXPECT_EQ(rig.app->playhead_tick(song->song), std::optional<std::uint64_t>(962));
  rig.app->play_pause(song->song);  // pause
  EXPECT_FALSE(rig.app->playhead_tick(song->song).has_value());
  EXPECT_EQ(rig.app->position_tick(song->song), 962u);
  rig.app->stop_and_rewind();
  EXPECT_EQ(rig.app->position_tick(song->song), 0u);
  EXPECT_FALSE(rig.app->audition()->is_playing());
}

TEST(StudioApp, UsingTheBuiltInSynthRestartsTheOutput) {
  Rig rig;
  rig.frame_sync();
  rig.app->play_pause(midi::Song{});
  rig.app->use_built_in();
  EXPECT_EQ(rig.boots, 2);
  ASSERT_NE(rig.app->audition(), nullptr);
  EXPECT_FALSE(rig.app->audition()->is_playing());
  EXPECT_TRUE(rig.app->audition()->looping());
  EXPECT_FALSE(rig.app->loaded().has_value());
  EXPECT_EQ(rig.app->synth_name(), "Tovix Synth");
  // A device that has gone away: no audio, and no message.
  rig.host.has_device = false;
  ::testing::internal::CaptureStderr();
  rig.app->use_built_in();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.app->audition(), nullptr);
}

}  // namespace
}  // namespace tovix::midi_studio
