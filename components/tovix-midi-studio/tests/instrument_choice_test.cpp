// The transport bar's instrument choice: scanning, hosting a CLAP instrument, its editor, and the
// way back to the built-in synth.
#include <gtest/gtest.h>

#include "recorder_log.h"
#include "studio_frames.hpp"
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/studio_audio/plugin_scan.hpp"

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

// A scanned instrument that goes by the built-in synth's name, or by another entry's, names its
// bundle beside it, so that no two entries of the selector read the same.
TEST(InstrumentChoice, EntriesThatShareANameNameTheirBundle) {
  struct Case {
    std::vector<clap_host::PluginRef> scanned;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {{plugin("/usr/lib/clap/tovix-ai-synth.clap", "dev.tovix.ai_synth", "Tovix Synth"),
        plugin("/usr/lib/clap/rec.clap", "org.rec", "Recorder")},
       {"Tovix Synth (tovix-ai-synth.clap)", "Recorder"}},
      {{plugin("/a/one.clap", "org.a", "Pad"), plugin("/b/two.clap", "org.b", "Pad"), plugin("/b/x.clap", "org.x", "")},
       {"Pad (one.clap)", "Pad (two.clap)", "org.x"}},
      {{plugin("/a/same.clap", "org.a", "Pad"), plugin("/b/same.clap", "org.b", "Pad")},
       {"Pad (/a/same.clap)", "Pad (/b/same.clap)"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(instrument_labels(c.scanned), c.labels);

  // In the selector, and as the synth's name once loaded.
  Studio s;
  s.scanned = {plugin(TOVIX_TEST_RECORDER, "org.tovix.test.recorder", "Tovix Synth")};
  s.frame();
  s.choose("Scan for CLAP synths\u2026");
  s.click("\u266a Tovix Synth");
  const std::string bundled = "Tovix Synth (" + std::filesystem::path(TOVIX_TEST_RECORDER).filename().string() + ")";
  EXPECT_NE(s.h.record().item("Tovix Synth"), nullptr);
  EXPECT_NE(s.h.record().item(bundled), nullptr);
  s.app->apply(slot::Load{0});
  EXPECT_EQ(s.app->status(), "loaded " + bundled);
  EXPECT_EQ(s.app->synth_name(), bundled);
  s.frame();
  EXPECT_NE(s.find("\u266a " + bundled), nullptr);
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

// Sets an environment variable for a scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InstrumentChoice, HostsTheTovixSynthBundleAndPlaysIt) {
  const std::filesystem::path bundle = TOVIX_AI_SYNTH_BUNDLE;
  if (!std::filesystem::exists(bundle)) GTEST_SKIP() << "the Tovix Synth bundle is not built: " << bundle;
  // The instrument publishes its MCP descriptor under the home folder: a scratch one. The scan
  // looks in CLAP_PATH (the bundle's folder) and in that home's empty ~/.clap.
  const std::filesystem::path home =
      std::filesystem::path(::testing::TempDir()) / ("studio-synth-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const ScopedEnv home_env("HOME", home.string());
  const ScopedEnv clap_path("CLAP_PATH", bundle.parent_path().string());

  Studio s;
  s.scanned = studio_audio::scan_plugins();
  s.app->apply(slot::Rescan{});
  ASSERT_TRUE(s.app->plugins().has_value());
  const auto& plugins = *s.app->plugins();
  const auto found = std::find_if(plugins.begin(), plugins.end(), [](const clap_host::PluginRef& p) {
    return p.descriptor.id == "dev.tovix.ai_synth";
  });
  ASSERT_NE(found, plugins.end()) << "the scan did not find the bundle in " << bundle.parent_path();
  EXPECT_EQ(std::filesystem::canonical(found->binary), std::filesystem::canonical(bundle));

  s.app->apply(slot::Load{static_cast<std::size_t>(found - plugins.begin())});
  // The bundle goes by the built-in synth's name: its entry names the bundle's file.
  const std::string label = "Tovix Synth (" + found->bundle.filename().string() + ")";
  EXPECT_EQ(s.app->status(), "loaded " + label);
  ASSERT_NE(s.app->instrument(), nullptr);
  EXPECT_EQ(s.app->synth_name(), label);

  // A chord of three notes from the start of the song, played through the instrument.
  {
    const midi::SongHandle song = s.song(0);
    std::lock_guard lock(song->mutex);
    for (std::uint8_t pitch : {60, 64, 67}) song->song.tracks[0].notes.push_back({0, 960, pitch, 100});
  }
  s.frame();  // hands the song over
  for (float x : s.host.pump(256)) ASSERT_EQ(x, 0.0f) << "sound before the transport plays";
  s.click("\u25b6");
  float peak = 0.0f;
  bool finite = true;
  for (int block = 0; block < 40; ++block) {
    for (float x : s.host.pump(256)) {
      finite = finite && std::isfinite(x);
      peak = std::max(peak, std::fabs(x));
    }
  }
  EXPECT_TRUE(finite);
  EXPECT_GT(peak, 0.01f) << "the hosted synth stayed silent";
  EXPECT_LE(peak, 4.0f);

  s.app->apply(slot::UseBuiltIn{});
  EXPECT_EQ(s.app->instrument(), nullptr);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace tovix::midi_studio
