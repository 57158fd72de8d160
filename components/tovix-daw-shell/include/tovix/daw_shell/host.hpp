// The plug-in object the framework creates for every instance of "Tovix Synth" and "Tovix FX".
//
// It owns, or shares with the bridge, the editor and the apply path, every part of an instance:
// the host parameters, the slot-value overlay, the live engine holder, the live spec cell, the
// undo history, the output scope and meters, the side-chain feed, the presence and
// modulation-motion buses, the audio scratch and the dry-path helpers.
//
//   construction   binds the variant's starter as the apply path binds every spec (its knobs
//                  seeded where its arguments rest) and compiles it at 48000 Hz with a 512-frame
//                  block limit, so an instance plays before the host has said anything
//   initialize     adapts to the host's rate and block size, restores the session the host kept
//                  in its project (or recompiles the live spec), registers with the instance bridge
//                  the first time, publishes the host parameter surface, reports the latency
//   state_loaded   a host state loaded at any time is taken at once: its session is applied (the
//                  engine built on the main thread, swapped in on the audio thread), its slot
//                  values become the host parameters' values, a registered instance goes by the
//                  project's id, and the surface is published; nothing is restarted for the state
//                  itself (a changed parameter list reaches an active host by one restart)
//   process        one host block: transport, side chain, notes (an engine swapped in while keys
//                  are held gets those keys at its first block), sample-accurate render, the five
//                  shell slots around the engine, dry delay, meters, scope, telemetry. The effect
//                  build renders every spec through the effect path (its main input through the
//                  engine) and reads no notes; it refuses layouts of more than two channels.
//   reset,         log only (reset on the main thread, after the audio thread noted it, since the
//   deactivate     audio thread never logs)
//
// The host parameter surface (host_surface.hpp) is published before the host first reads the
// list, at initialisation, after a state load and after each apply of the instance bridge, so
// that hosts list the parameters the live spec uses.
//
// Main-thread tasks: the audio thread asks for a drain of the slot-value overlay into the host
// parameters (through the instance's GUI context, so the host hears of it) whenever its copy of
// the overlay holds entries, and for the reset log lines. The host's state save first rewrites the
// session record with the current slot values.
//
// Log events: target "tovix_daw_shell", fields `instance` (the bridge id) and `kind` (the build's
// component label, "synth" or "fx").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovix/daw_shell/block_clock.hpp"
#include "tovix/daw_shell/held_notes.hpp"
#include "tovix/daw_shell/host_surface.hpp"
#include "tovix/daw_shell/io_scratch.hpp"
#include "tovix/daw_shell/variant.hpp"
#include "tovix/daw_shell_state/active_spec.hpp"
#include "tovix/daw_shell_state/overlay.hpp"
#include "tovix/daw_shell_state/scope.hpp"
#include "tovix/daw_shell_state/session.hpp"
#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/mcp_bridge/instances.hpp"
#include "tovix/observability/telemetry.hpp"
#include "tovix/plugin/entry.hpp"
#include "tovix/plugin/plugin.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/plugin_framework_changes/param_info.hpp"
#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/dry_delay.hpp"
#include "tovix/runtime/stereo_width.hpp"
#include "tovix/runtime/swap.hpp"
#include "tovix/runtime/transport_clock.hpp"

namespace tovix::daw_shell {

inline constexpr std::string_view LOG_TARGET = "tovix_daw_shell";
// The effect build's answer to a layout of more than two main channels (in the host's log).
inline constexpr std::string_view LAYOUT_REFUSED =
    "Tovix FX runs one or two channels; a layout of more than two main channels is refused";

// The tasks the plug-in hands to its main thread.
enum class ShellTask : std::uint32_t { DrainOverlay = 1, LogReset = 2 };

// The id the instance bridge assigned, shared with the editor.
class InstanceIdCell {
 public:
  [[nodiscard]] std::optional<std::string> get() const {
    const std::lock_guard lock(mutex_);
    return id_;
  }
  void set(std::string id) {
    const std::lock_guard lock(mutex_);
    id_ = std::move(id);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

struct SharedCompileOptions {
  mutable std::mutex mutex;
  runtime::CompileOptions options;  // guarded by mutex
};

class TovixAiHost final : public plugin::Plugin {
 public:
  // The instrument's descriptor and capabilities (the framework's registration reads it).
  [[nodiscard]] static plugin::PluginInfo plugin_info();
  // The framework's registration of one build: its descriptor and a factory of its instances.
  template <ShellVariant (*Variant)()>
  [[nodiscard]] static plugin::PluginRegistration registration() {
    return plugin::PluginRegistration{[] { return Variant().info(); },
                                      []() -> std::unique_ptr<plugin::Plugin> { return std::make_unique<TovixAiHost>(Variant()); }};
  }

  explicit TovixAiHost(ShellVariant variant = ShellVariant::instrument());
  ~TovixAiHost() override;

  // ---- plugin::Plugin ----
  [[nodiscard]] std::shared_ptr<plugin::ParamSet> params() override;
  [[nodiscard]] std::shared_ptr<plugin::ParamInfoView> param_info_view(const plugin::HostInfo& host) override;
  void attach(std::shared_ptr<plugin::GuiContext> context) override;
  plugin::StateEffect state_loaded(bool active) override;
  bool initialize(const plugin::AudioIoLayout& layout, const plugin::BufferConfig& config,
                  plugin::InitContext& context) override;
  void reset() override;
  void deactivate() override;
  plugin::ProcessStatus process(plugin::Buffer& buffer, plugin::AuxBuffers& aux, plugin::ProcessContext& context) override;
  void run_task(const plugin::Task& task) override;
  // The faceplate, over a backend factory holding handles to the parts below (faceplate_tovix/).
  [[nodiscard]] std::unique_ptr<plugin::Editor> editor() override;

  // ---- The shared parts (the editor's backend takes its own handles to these) ----
  [[nodiscard]] const daw_shell_state::SwapTargets& swap_targets() const noexcept { return targets_; }
  [[nodiscard]] const std::shared_ptr<daw_shell_state::OutputScope>& scope() const noexcept { return scope_; }
  [[nodiscard]] const std::shared_ptr<std::atomic<float>>& peak_meter() const noexcept { return peak_meter_; }
  [[nodiscard]] const std::shared_ptr<std::atomic<float>>& dc_meter() const noexcept { return dc_meter_; }
  [[nodiscard]] const std::shared_ptr<runtime::TransportClock>& transport_clock() const noexcept { return clock_; }
  [[nodiscard]] const dsp_exec::ExternalBuses& external_feeds() const noexcept { return external_; }
  [[nodiscard]] const std::shared_ptr<dsp_exec::PresenceBus>& presence() const noexcept { return presence_; }
  [[nodiscard]] const std::shared_ptr<dsp_exec::ModMotionBus>& mod_motion() const noexcept { return mod_motion_; }
  [[nodiscard]] const std::shared_ptr<InstanceIdCell>& instance_id() const noexcept { return instance_id_; }
  [[nodiscard]] const std::shared_ptr<SharedCompileOptions>& compile_options() const noexcept { return options_; }
  // None until the framework asked for the parameter information view.
  [[nodiscard]] const std::shared_ptr<plugin_framework_changes::DynamicParamInfo>& param_info() const noexcept {
    return param_info_;
  }
  [[nodiscard]] const ShellVariant& variant() const noexcept { return variant_; }
  [[nodiscard]] const IoScratch& io_scratch() const noexcept { return scratch_; }
  [[nodiscard]] std::size_t channel_dry_delay_count() const noexcept { return channel_dry_delays_.size(); }
  [[nodiscard]] float sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] std::uint32_t last_reported_latency() const noexcept { return last_reported_latency_; }
  [[nodiscard]] bool registered() const noexcept { return registration_.has_value(); }

  // Main thread: hands the overlay's entries to the host parameters (through the GUI context of
  // the latest initialisation, when there is one) and empties it.
  void drain_overlay();

 private:
  // Everything construction builds before the object's fields take it over.
  struct Parts;
  TovixAiHost(ShellVariant variant, Parts parts);

  struct Measured {
    float peak = 0.0f;
    double sum = 0.0;
    std::size_t count = 0;
  };

  // One shell slot as a block reads it: fixed for the whole block when the overlay holds it or
  // its parameter's smoother is at rest (so the value cannot move before the block ends), else
  // one smoother step per read.
  struct SlotRead {
    wire::HostSlot slot{};
    bool fixed = false;
    float value = 0.0f;
  };

  void flush_reset_logs();
  // The overlay's entries into the host parameters as they are, without gestures (a state's own
  // values, which the host reads back with the state).
  void take_overlay_values();
  // After a state load into a registered instance: registers again under the project's id when
  // it is another (and of the minted form), and keeps the id it got.
  void rejoin_bridge(const std::string& project_id);
  void refresh_overlay(plugin::ProcessContext& context) noexcept;
  // The block path's own steps (defined beside it, inline).
  [[nodiscard]] inline SlotRead block_slot(wire::HostSlot slot) noexcept;
  inline float read(const SlotRead& slot) noexcept;
  inline float gain(const SlotRead& slot, float& last_value, float& last_gain) noexcept;
  void process_instrument(plugin::Buffer& buffer, runtime::ActiveEngine& engine, const runtime::FrameHook& hook,
                          plugin::ProcessContext& context) noexcept;
  void process_effect(plugin::Buffer& buffer, runtime::ActiveEngine& engine, const runtime::FrameHook& hook,
                      bool mix_slot_bound) noexcept;
  inline void meter(Measured m) noexcept;
  static void measure(Measured& m, std::span<const float> samples) noexcept;
  // Parts of the block path that a steady block does not run, kept out of its code.
  [[gnu::noinline, gnu::cold]] void take_latency(plugin::ProcessContext& context, std::uint32_t latency) noexcept;
  [[gnu::noinline, gnu::cold]] void replay_held_notes(runtime::ActiveEngine& engine) noexcept;
  [[gnu::noinline]] void take_note_event(runtime::ActiveEngine& engine, const plugin::NoteEvent& event) noexcept;
  [[gnu::noinline]] void stage_moving(std::span<float> left, std::span<float> right, std::uint32_t n, bool stereo,
                                      const SlotRead& bypass, const SlotRead& output_gain, Measured& m) noexcept;

  ShellVariant variant_;

  // Fields shared with other threads and objects.
  std::shared_ptr<plugin_framework_changes::TovixParams> params_;
  std::shared_ptr<daw_shell_state::SlotValueOverlay> overlay_;
  std::shared_ptr<runtime::GraphSwapHandle> engine_;
  std::shared_ptr<runtime::TransportClock> clock_;
  std::shared_ptr<SharedCompileOptions> options_;
  daw_shell_state::SwapTargets targets_;
  std::shared_ptr<daw_shell_state::OutputScope> scope_;
  std::shared_ptr<std::atomic<float>> peak_meter_ = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<std::atomic<float>> dc_meter_ = std::make_shared<std::atomic<float>>(0.0f);
  dsp_exec::ExternalBuses external_;
  std::shared_ptr<dsp_exec::PresenceBus> presence_;
  std::shared_ptr<dsp_exec::ModMotionBus> mod_motion_;
  std::shared_ptr<InstanceIdCell> instance_id_ = std::make_shared<InstanceIdCell>();
  std::shared_ptr<plugin::ParamSet> param_set_;  // the host parameters with the state-save hooks
  std::shared_ptr<plugin_framework_changes::DynamicParamInfo> param_info_;
  std::shared_ptr<HostSurface> surface_;
  std::shared_ptr<plugin::GuiContext> gui_;  // from the latest initialisation

  // Touched only by the framework's calls on this object (initialize on the main thread while
  // the host does not process, process on the audio thread).
  IoScratch scratch_;
  HeldNotes held_notes_;
  // The engine holder's install count at the last instrument block: a different count means the
  // engine rendered into is new and has not heard of the held keys.
  std::uint64_t installs_seen_ = 0;
  runtime::StereoWidener widener_{48000.0f};
  runtime::DryDelay dry_delay_;
  std::vector<runtime::DryDelay> channel_dry_delays_;
  std::optional<mcp_bridge::InstanceHandle> registration_;
  std::optional<observability::telemetry::TelemetryHandle> telemetry_;
  std::uint32_t last_reported_latency_ = 0;
  float sample_rate_ = 48000.0f;
  // Times each block for the telemetry.
  BlockClock block_clock_;

  // The audio thread's copy of the overlay, and the overlay version it was taken at.
  daw_shell_state::SlotOverlay audio_overlay_;
  daw_shell_state::SlotOverlay incoming_overlay_;
  std::uint64_t overlay_seen_ = 0;
  // Gains by slot value, recomputed only when the value moves.
  float input_value_ = 0.5f;
  float input_gain_ = 1.0f;
  float output_value_ = 0.5f;
  float output_gain_ = 1.0f;

  // Requests for the main thread.
  std::atomic<bool> drain_posted_{false};
  std::atomic<bool> reset_posted_{false};
  std::atomic<std::uint32_t> pending_resets_{0};
};

}  // namespace tovix::daw_shell
