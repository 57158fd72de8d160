// The framework's side of the plug-in object, faked for driving it directly: an initialisation
// context that records the latency, a process context that hands out notes and records latency
// reports and main-thread tasks, host buffers of any width, and an object initialised for a host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovix/daw_shell/host.hpp"
#include "tovix/daw_shell_state/session.hpp"

namespace tovix::daw_shell::test {

class FakeInit final : public plugin::InitContext {
 public:
  void set_latency_samples(std::uint32_t samples) override { latency = samples; }
  void set_current_voice_capacity(std::uint32_t) override {}
  const plugin::HostInfo& host_info() const override { return host; }
  void log(plugin::LogSeverity, std::string_view message) override { logged.emplace_back(message); }
  std::optional<std::uint32_t> latency;
  plugin::HostInfo host;
  std::vector<std::string> logged;
};

class FakeProcess final : public plugin::ProcessContext {
 public:
  const plugin::Transport& transport() const override { return transport_; }
  std::optional<plugin::NoteEvent> next_event() override {
    if (next_ >= events.size()) return std::nullopt;
    return events[next_++];
  }
  bool send_event(const plugin::NoteEvent&) override { return false; }
  void set_latency_samples(std::uint32_t samples) override { latencies.push_back(samples); }
  void set_current_voice_capacity(std::uint32_t) override {}
  bool execute_main(const plugin::Task& task) override {
    tasks.push_back(task);
    return true;
  }
  bool execute_background(const plugin::Task&) override { return false; }
  plugin::ProcessMode process_mode() const override { return plugin::ProcessMode::Realtime; }

  std::vector<plugin::NoteEvent> events;
  std::vector<std::uint32_t> latencies;
  std::vector<plugin::Task> tasks;
  // How many notes the plug-in took from the block's list.
  [[nodiscard]] std::size_t notes_taken() const noexcept { return next_; }

 private:
  plugin::Transport transport_;
  std::size_t next_ = 0;
};

// A host buffer of `channels` channels of `n` frames, of which the first `fed` hold the input
// (all of them unless set).
struct Block {
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
  std::uint32_t fed = UINT32_MAX;
  Block(std::uint32_t channels, std::uint32_t n, float value = 0.0f) : data(channels, std::vector<float>(n, value)) {
    for (auto& c : data) pointers.push_back(c.data());
  }
  plugin::Buffer buffer() {
    return plugin::Buffer(pointers.data(), static_cast<std::uint32_t>(pointers.size()),
                          data.empty() ? 0 : static_cast<std::uint32_t>(data[0].size()), fed);
  }
};

inline plugin::ProcessStatus run(TovixAiHost& host, Block& block, FakeProcess& context) {
  plugin::Buffer buffer = block.buffer();
  plugin::AuxBuffers aux;
  return host.process(buffer, aux, context);
}

// The layout each build offers first for `channels` main channels: the instrument's outputs only,
// the effect's inputs and outputs; one stereo side chain either way.
inline plugin::AudioIoLayout layout_for(const ShellVariant& variant, std::uint32_t channels) {
  const std::uint32_t inputs = variant.kind == ShellKind::Effect ? channels : 0;
  return plugin::AudioIoLayout{inputs, channels, {2}, {}, ""};
}

struct Activated {
  std::unique_ptr<TovixAiHost> host;
  FakeInit init;
  bool initialized = false;
  explicit Activated(std::uint32_t max_block = 256, std::uint32_t outputs = 2,
                     ShellVariant variant = ShellVariant::instrument())
      : host(std::make_unique<TovixAiHost>(variant)) {
    initialized = host->initialize(layout_for(variant, outputs), plugin::BufferConfig{48000.0f, 1, max_block}, init);
  }
  // Makes `spec` live through the apply path, with the overlay drained and the crossfade from
  // the engine before it played out.
  void apply(spec::TovixSpec spec, std::uint32_t channels = 2) {
    ASSERT_TRUE(daw_shell_state::apply_spec(std::move(spec), host->swap_targets()));
    host->drain_overlay();
    FakeProcess context;
    Block settle(channels, std::min<std::uint32_t>(512, static_cast<std::uint32_t>(host->io_scratch().input_left.size())));
    for (int i = 0; i < 8; ++i) run(*host, settle, context);
  }
  // Pins shell slots to exact values through the overlay, as a restored session does.
  void pin(daw_shell_state::SlotValueMap values) { host->swap_targets().overlay->replace(std::move(values)); }
};

}  // namespace tovix::daw_shell::test
