// An open editor's backend on its own thread while the audio thread plays: frames (tick and
// snapshot), knob gestures, spec edits, presets and undo against per-block processing (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "faceplate_fixture.hpp"

namespace tovix::daw_shell::test {
namespace {

// The audio thread's view of the host: a note now and then.
class AudioContext final : public plugin::ProcessContext {
 public:
  const plugin::Transport& transport() const override { return transport_; }
  std::optional<plugin::NoteEvent> next_event() override { return std::exchange(note_, std::nullopt); }
  bool send_event(const plugin::NoteEvent&) override { return false; }
  void set_latency_samples(std::uint32_t) override {}
  void set_current_voice_capacity(std::uint32_t) override {}
  bool execute_main(const plugin::Task&) override { return true; }  // the test drains itself
  bool execute_background(const plugin::Task&) override { return false; }
  plugin::ProcessMode process_mode() const override { return plugin::ProcessMode::Realtime; }

  void play(std::int16_t key) { note_ = plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, key, 0.7}; }

 private:
  plugin::Transport transport_;
  std::optional<plugin::NoteEvent> note_;
};

TEST(FaceplateThreads, AnEditorWorksWhileAudioPlays) {
  Face f;
  f.apply(filter_synth("Threads"));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    AudioContext context;
    std::vector<std::vector<float>> data(2, std::vector<float>(128));
    std::vector<float*> channels{data[0].data(), data[1].data()};
    for (int i = 0; !stop.load(); ++i) {
      if (i % 16 == 0) context.play(static_cast<std::int16_t>(48 + i % 24));
      plugin::Buffer buffer(channels.data(), 2, 128);
      plugin::AuxBuffers aux;
      (void)f.host->process(buffer, aux, context);
    }
  });
  const std::string rate_slot(wire::slot_spec(wire_of(f, LFO, "rate_hz")->slot).name);
  for (int frame = 0; frame < 60; ++frame) {
    f.backend->tick();
    const faceplate::FaceplateState s = f.backend->snapshot();
    EXPECT_EQ(s.scope.size(), 512u);
    f.dispatch(Action::BeginSlotEdit{rate_slot});
    f.dispatch(Action::SetSlot{rate_slot, static_cast<float>(frame % 10) / 10.0f});
    f.dispatch(Action::EndSlotEdit{rate_slot});
    switch (frame % 6) {
      case 0: f.dispatch(Action::SetVoiceField{"voice_count", static_cast<double>(2 + frame % 5)}); break;
      case 1: f.dispatch(Action::SetNodeArg{"fx", "phase", static_cast<double>(frame), LFO}); break;
      case 2: f.dispatch(Action::BarLockSlot{rate_slot, frame % 4 == 2, 3}); break;
      case 3: f.dispatch(Action::Undo{}); break;
      case 4: f.dispatch(Action::SavePreset{"threads"}); break;
      case 5: f.dispatch(Action::LoadPreset{"threads"}); break;
    }
    f.host->drain_overlay();  // the main thread's own drain, as the audio thread asks for it
  }
  stop = true;
  audio.join();
  const spec::TovixSpec live = f.live();
  EXPECT_EQ(f.targets().cell.load_snapshot_full()->synth, live.is_synth());
  EXPECT_EQ(f.backend->snapshot().name, live.identity.name);
}

}  // namespace
}  // namespace tovix::daw_shell::test
