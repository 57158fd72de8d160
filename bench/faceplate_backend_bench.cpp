// The instrument's faceplate through the plug-in's own backend.
//
// - BM_SynthFaceplateFrame: one editor frame of the starter instrument, drawn headless into the
//   GUI library's draw lists, in each of its four modes: the backend's tick and snapshot over the
//   live parts of a "Tovix Synth" instance (slots, curves and control surface derived from the live
//   spec, meter, scope, spectrum, buses, preset names), the theme and style, the face builder and
//   the measuring and painting of the whole element tree. Goal: under 2 ms per frame.
// - BM_AudioWithOpenEditor: one block of an activated instance with 8 held notes, while an open
//   editor runs frames on a thread of its own and turns a knob every frame. Counter
//   "allocations": heap allocations and frees of the audio thread over the timed blocks (goal 0).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tovix/daw_shell/faceplate_tovix/backend.hpp"
#include "tovix/daw_shell/host.hpp"
#include "tovix/design/context.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/gui_faceplate/view.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace {

using namespace tovix;
namespace d = design;
namespace fpt = daw_shell::faceplate_tovix;
namespace gf = gui_faceplate;

constexpr std::uint32_t BLOCK = 256;

// Logs, bridge descriptor and telemetry of the instance go to a folder of this run.
void private_home() {
  static const bool done = [] {
    const auto home = std::filesystem::temp_directory_path() / ("tovix-faceplate-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    return true;
  }();
  (void)done;
}

// A host's GUI context: gestures move the parameter at once; nothing else is asked of it.
class HostGui final : public plugin::GuiContext {
 public:
  void begin_set_parameter(const plugin::FloatParam&) override {}
  void set_parameter_normalized(const plugin::FloatParam& p, float v) override {
    const_cast<plugin::FloatParam&>(p).set_normalized_value(v);
  }
  void end_set_parameter(const plugin::FloatParam&) override {}
  bool request_resize(plugin::EditorSize) override { return false; }
  std::optional<std::uint32_t> register_timer(std::uint32_t) override { return std::nullopt; }
  bool unregister_timer(std::uint32_t) override { return false; }
  bool register_fd(int, std::uint32_t) override { return false; }
  bool modify_fd(int, std::uint32_t) override { return false; }
  bool unregister_fd(int) override { return false; }
  void request_param_rescan(std::uint32_t) override {}
  const plugin::HostInfo& host_info() const override { return host_; }
  void log(plugin::LogSeverity, std::string_view) override {}

 private:
  plugin::HostInfo host_;
};

class Init final : public plugin::InitContext {
 public:
  void set_latency_samples(std::uint32_t) override {}
  void set_current_voice_capacity(std::uint32_t) override {}
  const plugin::HostInfo& host_info() const override { return host_; }
  void log(plugin::LogSeverity, std::string_view) override {}

 private:
  plugin::HostInfo host_;
};

// The audio thread's context: the held notes once, tasks for the main thread ignored.
class Audio final : public plugin::ProcessContext {
 public:
  const plugin::Transport& transport() const override { return transport_; }
  std::optional<plugin::NoteEvent> next_event() override {
    if (next_ >= notes.size()) return std::nullopt;
    return notes[next_++];
  }
  bool send_event(const plugin::NoteEvent&) override { return false; }
  void set_latency_samples(std::uint32_t) override {}
  void set_current_voice_capacity(std::uint32_t) override {}
  bool execute_main(const plugin::Task&) override { return true; }
  bool execute_background(const plugin::Task&) override { return false; }
  plugin::ProcessMode process_mode() const override { return plugin::ProcessMode::Realtime; }
  std::vector<plugin::NoteEvent> notes;

 private:
  plugin::Transport transport_;
  std::size_t next_ = 0;
};

// One editor window: its backend over an instance, its view, a headless GUI context.
struct Window {
  std::shared_ptr<faceplate::FaceplateBackend> backend;
  gf::FaceplateView view;
  d::Context ctx;
  d::FrameInput input;
  d::Vec2 size{static_cast<float>(gf::EDITOR_WIDTH), static_cast<float>(gf::EDITOR_HEIGHT)};

  Window(const daw_shell::TovixAiHost& host, std::uint8_t mode)
      : backend(fpt::backend_factory(fpt::EditorHandles::of(host), fpt::FaceplateKind::instrument())(
            std::make_shared<HostGui>())) {
    input.pointer = d::Vec2{600, 300};
    view.handle({gf::FaceplateMsg(gui_widgets::face::msg::SetMode{mode})}, *backend);
  }
  void frame() {
    ctx.run_headless(input, size, [&](d::Ui& root) { gf::editor_frame(root, view, *backend); });
  }
};

void BM_SynthFaceplateFrame(benchmark::State& state) {
  private_home();
  const daw_shell::TovixAiHost host;
  Window window(host, static_cast<std::uint8_t>(state.range(0)));
  window.frame();
  window.frame();
  // Real work: the frame's draw lists hold the faceplate.
  if (window.ctx.draw_data()->TotalVtxCount < 1000) state.SkipWithError("the frame drew almost nothing");
  for (auto _ : state) {
    window.frame();
    benchmark::DoNotOptimize(window.ctx.draw_data()->TotalVtxCount);
  }
  state.counters["vertices"] = window.ctx.draw_data()->TotalVtxCount;
}
BENCHMARK(BM_SynthFaceplateFrame)->ArgName("mode")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_AudioWithOpenEditor(benchmark::State& state) {
  private_home();
  daw_shell::TovixAiHost host;
  Init init;
  host.initialize(plugin::AudioIoLayout{0, 2, {2}, {}, ""}, plugin::BufferConfig{48000.0f, 1, BLOCK}, init);
  Audio audio;
  for (int k = 0; k < 8; ++k)
    audio.notes.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, static_cast<std::int16_t>(60 + k), 0.7});
  std::vector<std::vector<float>> out(2, std::vector<float>(BLOCK));
  std::vector<float*> channels{out[0].data(), out[1].data()};
  const auto block = [&] {
    plugin::Buffer buffer(channels.data(), 2, BLOCK);
    plugin::AuxBuffers aux;
    (void)host.process(buffer, aux, audio);
  };

  // The editor: frames as fast as they come, a knob turned in each.
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> frames{0};
  std::thread editor([&] {
    Window window(host, gf::MODE_SOUND);
    for (std::uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      window.frame();
      window.backend->dispatch(faceplate::FaceplateAction::BeginSlotEdit{"output_gain_db"});
      window.backend->dispatch(faceplate::FaceplateAction::SetSlot{"output_gain_db", 0.4f + 0.01f * static_cast<float>(i % 10)});
      window.backend->dispatch(faceplate::FaceplateAction::EndSlotEdit{"output_gain_db"});
      frames.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int warm = 0; warm < 32 || frames.load() < 2; ++warm) block();
  // Real work: the held notes sound and the editor draws.
  float peak = 0.0f;
  for (const float v : out[0]) peak = std::max(peak, std::abs(v));
  if (peak < 0.01f) state.SkipWithError("the held notes are silent");

  const std::uint64_t frames_before = frames.load();
  const testing::ThreadAllocationScope allocations;
  for (auto _ : state) {
    block();
    benchmark::DoNotOptimize(out[0].data());
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations() + allocations.frees());
  state.counters["editor_frames"] = static_cast<double>(frames.load() - frames_before);
  stop = true;
  editor.join();
  state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_AudioWithOpenEditor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
