#include "tovix/studio_audio/audition.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <optional>

#include "fake_output.hpp"
#include "recording_slot.hpp"

namespace tovix::studio_audio {
namespace {

using test::FakeHost;
using test::on;
using test::Op;
using test::RecordingSlot;

SlotMaker recording_maker(RecordingSlot** slot, float* rate = nullptr) {
  return [slot, rate](float sample_rate) -> std::expected<SlotBox, std::string> {
    if (rate != nullptr) *rate = sample_rate;
    auto owned = std::make_unique<RecordingSlot>();
    *slot = owned.get();
    return SlotBox(std::move(owned));
  };
}

TEST(Audition, BootFailuresAreReportedWithTheirTexts) {
  struct Case {
    const char* name;
    void (*script)(FakeHost&);
    bool slot_fails;
    std::string text;
  };
  const Case cases[] = {
      {"no device", [](FakeHost& h) { h.has_device = false; }, false, "no default output device"},
      {"config", [](FakeHost& h) { h.config_error = "device busy"; }, false, "output config: device busy"},
      {"format", [](FakeHost& h) { h.config.format = SampleFormat::I16; }, false, "unsupported sample format I16 (need f32)"},
      {"slot", [](FakeHost&) {}, true, "instrument slot: no such plug-in"},
      {"build", [](FakeHost& h) { h.build_error = "bad rate"; }, false, "build output stream: bad rate"},
      {"play", [](FakeHost& h) { h.play_error = "device gone"; }, false, "stream play: device gone"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    c.script(host);
    bool maker_called = false;
    auto audition = Audition::boot_with(host, [&](float) -> std::expected<SlotBox, std::string> {
      maker_called = true;
      if (c.slot_fails) return std::unexpected("no such plug-in");
      return SlotBox(std::make_unique<RecordingSlot>());
    });
    ASSERT_FALSE(audition.has_value()) << c.name;
    EXPECT_EQ(audition.error().message(), c.text) << c.name;
    EXPECT_EQ(host.stream, nullptr) << c.name << ": nothing is left running";
    EXPECT_EQ(maker_called, c.text.starts_with("instrument") || c.text.starts_with("build") || c.text.starts_with("stream"))
        << c.name;
  }
}

TEST(Audition, PlaysTheSongItWasHanded) {
  FakeHost host;
  host.config.sample_rate = 44100;
  RecordingSlot* slot = nullptr;
  float rate = 0.0f;
  auto audition = Audition::boot_with(host, recording_maker(&slot, &rate));
  ASSERT_TRUE(audition.has_value()) << audition.error().message();
  EXPECT_EQ(rate, 44100.0f);
  EXPECT_EQ(audition->sample_rate(), 44100.0f);
  EXPECT_FALSE(audition->is_playing());
  EXPECT_TRUE(audition->looping());
  EXPECT_EQ(audition->position_fraction(), 0.0f);

  // Two beats at 120 bpm and 480 ppq: at 44.1 kHz a tick is 45.9375 samples.
  midi::Song song;
  song.tracks.push_back({"lead", {midi::Note{480, 480, 67, 127}}, 0});
  audition->set_song(song);
  EXPECT_EQ(audition->transport().len(), 44100u);
  audition->toggle();
  EXPECT_TRUE(audition->is_playing());
  for (int i = 0; i < 100; ++i) host.pump(256);  // 25,600 frames
  EXPECT_EQ(slot->notes(), (std::vector<Op>{on(67, 1.0f, 22050)}));
  EXPECT_FLOAT_EQ(audition->position_fraction(), 25600.0f / 44100.0f);

  audition->stop();
  host.pump(256);
  EXPECT_FALSE(audition->is_playing());
  EXPECT_FLOAT_EQ(audition->position_fraction(), 25600.0f / 44100.0f);
  audition->rewind();
  EXPECT_EQ(audition->position_fraction(), 0.0f);
  audition->set_looping(false);
  EXPECT_FALSE(audition->looping());

  // A shorter song while the playhead lies past its end: the next block ends playback.
  audition->toggle();
  for (int i = 0; i < 100; ++i) host.pump(256);
  song.tracks[0].notes[0] = midi::Note{0, 240, 67, 127};
  audition->set_song(song);
  EXPECT_EQ(audition->position_fraction(), 1.0f);
  host.pump(256);
  EXPECT_FALSE(audition->is_playing());

  // Dropping the audition stops the stream.
  audition = std::unexpected(AuditionError{});
  EXPECT_EQ(host.stream, nullptr);
}

TEST(Audition, AnEmptySongPlaysForEver) {
  FakeHost host;
  RecordingSlot* slot = nullptr;
  auto audition = Audition::boot_with(host, recording_maker(&slot));
  ASSERT_TRUE(audition.has_value());
  audition->set_song(midi::Song{});
  audition->toggle();
  for (int i = 0; i < 10; ++i) host.pump(512);
  EXPECT_TRUE(audition->is_playing());
  EXPECT_EQ(audition->transport().pos(), 5120u);
  EXPECT_EQ(audition->position_fraction(), 0.0f);
}

TEST(Audition, TheBuiltInSynthSoundsTheSong) {
  FakeHost host;
  auto audition = Audition::boot(host);
  ASSERT_TRUE(audition.has_value()) << audition.error().message();
  midi::Song song;
  song.tracks.push_back({"lead", {midi::Note{0, 960, 60, 100}}, 0});
  audition->set_song(song);
  const auto silent = host.pump(512);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return x == 0.0f; }));
  audition->toggle();
  double energy = 0.0;
  for (int i = 0; i < 20; ++i)
    for (float x : host.pump(512)) energy += double{x} * x;
  EXPECT_GT(energy, 1.0);
}

// A sound server that runs but does not answer until told to: the device is handed out only once
// `answer` is set, as a stopped JACK server holds the client that opens it.
struct StuckHost final : OutputHost {
  struct Stream final : OutputStream {
    Stream(StuckHost& host, DataCallback callback) : host(host), callback(std::move(callback)) {}
    ~Stream() override { host.stream_freed = true; }
    std::expected<void, std::string> play() override { return {}; }
    StuckHost& host;
    DataCallback callback;
  };
  struct Device final : OutputDevice {
    explicit Device(StuckHost& host) : host(host) {}
    std::expected<OutputConfig, std::string> default_output_config() override { return OutputConfig{}; }
    std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputConfig&,
                                                                                   DataCallback callback) override {
      return std::make_unique<Stream>(host, std::move(callback));
    }
    StuckHost& host;
  };
  std::unique_ptr<OutputDevice> default_output_device() override {
    answered.wait();
    return std::make_unique<Device>(*this);
  }
  // Lets the server answer (once) and waits until a boot goes through again, so that no thread is
  // left waiting on this host when it goes.
  void release(FakeHost& other) {
    using namespace std::chrono_literals;
    if (!released) answer.set_value();
    released = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (boot_within([&] { return Audition::boot(other); }, 5s) && stream_freed) return;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~StuckHost() override {
    FakeHost other;
    release(other);
  }

  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  bool released = false;
  std::atomic<bool> stream_freed{false};
};

TEST(Audition, ABootThatDoesNotAnswerHoldsTheCallerOnlyForTheWait) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // An answering output: its audition, or its failure, comes back as it is.
  FakeHost host;
  auto booted = boot_within([&] { return Audition::boot(host); }, 5s);
  ASSERT_TRUE(booted.has_value()) << booted.error().message();
  EXPECT_NE(host.stream, nullptr);
  booted = std::unexpected(AuditionError{});
  EXPECT_EQ(host.stream, nullptr);
  host.has_device = false;
  EXPECT_EQ(boot_within([&] { return Audition::boot(host); }, 5s).error().message(), "no default output device");
  host.has_device = true;

  // A server that does not answer: the caller goes on without audio after the wait.
  StuckHost stuck;
  const auto start = Clock::now();
  const auto silent = boot_within([&] { return Audition::boot(stuck); }, 200ms);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind, AuditionErrorKind::NoAnswer);
  EXPECT_EQ(silent.error().message(), "no audio device: the audio system did not answer within 200 ms");
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  // While it has not answered, another boot does not wait on it again.
  bool tried = false;
  const auto again_start = Clock::now();
  const auto again = boot_within(
      [&] {
        tried = true;
        return Audition::boot(host);
      },
      3s);
  EXPECT_LT(Clock::now() - again_start, 1s);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "no audio device: the audio system did not answer within 3 s");
  EXPECT_FALSE(tried);

  // Once the server answers, the late audition is dropped and boots work again.
  stuck.release(host);
  EXPECT_TRUE(stuck.stream_freed);
  EXPECT_TRUE(boot_within([&] { return Audition::boot(host); }, 5s).has_value());
}

// Whatever this machine has: an output that starts, or the clean refusal of a machine without one.
TEST(Audition, TheSystemOutputStartsOrSaysThereIsNoDevice) {
  auto audition = Audition::boot();
  if (!audition) {
    EXPECT_EQ(audition.error().message(), "no default output device");
  }
}

}  // namespace
}  // namespace tovix::studio_audio
