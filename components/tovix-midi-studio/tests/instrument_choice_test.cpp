// The transport bar's instrument choice: scanning, hosting a CLAP instrument, its editor, and the
// way back to the built-in synth.
#include <gtest/gtest.h>

#include "recorder_log.h"
#include "studio_frames.hpp"
#include "tovix/clap_host/bundle.hpp"

namespace tovix::midi_studio {
namespace {

using test::Studio;

clap_host::PluginRef plugin(const char* binary, const char* id, const char* name) {
  clap_host::PluginRef p;
  p.bundle = p.binary = binary;
  p.descriptor.id = id;
  p.descriptor.name = name;
  return p;
}

TEST(InstrumentChoice, ScanLoadEditorAndBackToTheBuiltInSynth) {
  auto opened = clap_host::Bundle::open(TOVIX_TEST_RECORDER);
  ASSERT_TRUE(opened.has_value());
  auto* log = static_cast<recorder_log_t*>(const_cast<void*>((*opened)->entry().get_factory(RECORDER_LOG_FACTORY)));
  *log = recorder_log_t{};

  Studio s;
  s.scanned = {plugin(TOVIX_TEST_RECORDER, "org.tovix.test.recorder", "Recorder"),
               plugin("/nonexistent/gone.clap", "org.gone", "Gone")};
  s.frame();
  EXPECT_NE(s.find("\u266a Tovix Synth"), nullptr);
  EXPECT_EQ(s.find("Editor"), nullptr);

  s.choose("Scan for CLAP synths\u2026");
  ASSERT_TRUE(s.app->plugins().has_value());
  EXPECT_EQ(s.app->plugins()->size(), 2u);

  // A plug-in that does not load leaves everything as it was.
  s.choose("Gone");
  EXPECT_TRUE(s.app->status().starts_with("load Gone: load /nonexistent/gone.clap: ")) << s.app->status();
  EXPECT_EQ(s.app->synth_name(), "Tovix Synth");
  EXPECT_EQ(s.boots, 1);

  s.choose("Recorder");
  EXPECT_EQ(s.app->status(), "loaded Recorder");
  EXPECT_EQ(s.app->synth_name(), "Recorder");
  EXPECT_EQ(s.boots, 2);
  ASSERT_NE(s.app->instrument(), nullptr);
  EXPECT_EQ(log->max_frames, 8192u);
  EXPECT_EQ(log->sample_rate, 48000.0);

  // The new audition plays the focused song through the instrument.
  {
    const midi::SongHandle song = s.song(0);
    std::lock_guard lock(song->mutex);
    song->song.tracks[0].notes.push_back({0, 480, 60, 127});
  }
  s.frame();  // hands the song over
  s.click("\u25b6");
  const std::vector<float> out = s.host.pump(256);
  EXPECT_FLOAT_EQ(out[0], 1.0f);

  s.click("Editor");
  EXPECT_TRUE(s.app->instrument()->editor_open());
  s.click("Editor");
  EXPECT_FALSE(s.app->instrument()->editor_open());
  EXPECT_EQ(log->gui_shows, 1u);
  EXPECT_EQ(log->gui_destroys, 1u);

  s.choose("Tovix Synth");
  EXPECT_EQ(s.app->instrument(), nullptr);
  EXPECT_EQ(s.app->synth_name(), "Tovix Synth");
  EXPECT_FALSE(s.app->audition()->is_playing());
  EXPECT_EQ(s.boots, 3);
  s.frame();
  EXPECT_EQ(s.find("Editor"), nullptr);
}

TEST(InstrumentChoice, AnEmptyScanOffersARescanAndAFailedOutputFallsBack) {
  Studio s;
  s.frame();
  s.choose("Scan for CLAP synths\u2026");
  ASSERT_TRUE(s.app->plugins().has_value());
  s.click("\u266a Tovix Synth");
  EXPECT_NE(s.h.record().item("no CLAP synths found"), nullptr);
  EXPECT_NE(s.h.record().item("Rescan"), nullptr);

  // An output that will not start with the instrument: the built-in synth takes over.
  s.scanned = {plugin(TOVIX_TEST_PLUGIN, "org.tovix.test.synth", "Tovix Test Synth")};
  s.app->apply(slot::Rescan{});
  s.host.play_error = "device busy";
  s.app->apply(slot::Load{0});
  EXPECT_EQ(s.app->status(), "audio: stream play: device busy");
  EXPECT_EQ(s.app->instrument(), nullptr);
  EXPECT_EQ(s.app->synth_name(), "Tovix Synth");
  EXPECT_EQ(s.app->audition(), nullptr);  // the built-in synth could not start either

  // Without an audio device a plug-in cannot be chosen.
  s.app->apply(slot::Load{0});
  EXPECT_EQ(s.app->instrument(), nullptr);
  s.app->apply(slot::Load{7});
  s.app->apply(slot::ToggleEditor{});
}

}  // namespace
}  // namespace tovix::midi_studio
