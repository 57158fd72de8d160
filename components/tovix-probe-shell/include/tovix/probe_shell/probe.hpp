// "Tovix Probe": a pass-through insert that lets an agent read the audio at one point of a host's
// mixer. It never changes the audio; it folds what flows through into an output scope and lists
// that scope with the process's instance bridge as a monitor instance ("Tovix Probe", family
// "monitor"), whose one tool `read_audio_output` reads it.
//
//   ProbeParams      no host parameter; one persisted field, the bridge id, stored under
//                    "tovix_probe_instance_id" as a JSON string, so an insert keeps its id across
//                    project reloads (a value that is not a JSON string is ignored)
//   StubEditor       an empty 320 × 120 editor, so hosts show a window and nothing fails
//   TovixProbeShell  the plug-in: registers once (first initialisation), passes audio through; a
//                    state loaded into a registered probe that names another id lists it anew
//                    under that id at once (no restart)
//
// The probe starts no log file and no telemetry; its only thread is the process's bridge server.
// Threads: construction, initialisation and the state hooks on the host's main thread; `process`
// on the audio thread (the scope is written under a try-lock, a block is skipped while a reader
// holds it); the bridge thread reads the scope.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/daw_shell_state/scope.hpp"
#include "tovix/mcp_bridge/instances.hpp"
#include "tovix/plugin/plugin.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"

namespace tovix::probe_shell {

inline constexpr std::string_view PROBE_ID = "dev.tovix.probe";
static_assert(PROBE_ID.starts_with(plugin_framework_changes::TOVIX_ID_PREFIX));
inline constexpr std::string_view PROBE_NAME = "Tovix Probe";
inline constexpr std::string_view PROBE_DESCRIPTION =
    "Passive audio probe — registers with the local MCP bridge so an agent can read what's flowing through this "
    "insert point.";
inline constexpr std::string_view INSTANCE_ID_FIELD_KEY = "tovix_probe_instance_id";
// The scope's label once registered is this prefix and the id.
inline constexpr std::string_view SCOPE_LABEL_PREFIX = "tovix-probe:";

// CLAP 1.2.2; PROBE_ID, "Tovix Probe", the Tovix vendor, url and version, PROBE_DESCRIPTION, no
// manual or support url, features "analyzer", "utility", "stereo", "mono".
[[nodiscard]] plugin::PluginDescriptor probe_descriptor();

class ProbeParams final : public plugin::ParamSet {
 public:
  [[nodiscard]] std::vector<plugin::ParamEntry> param_list() override { return {}; }
  // The id as a JSON string under INSTANCE_ID_FIELD_KEY (written even when empty).
  [[nodiscard]] std::map<std::string, std::string> save_fields() override;
  // Takes the id from INSTANCE_ID_FIELD_KEY when its value is a JSON string; ignores anything else.
  void load_fields(const std::map<std::string, std::string>& fields) override;

  [[nodiscard]] std::string instance_id() const;
  void set_instance_id(std::string id);

 private:
  mutable std::mutex mutex_;
  std::string id_;  // guarded by mutex_
};

class StubEditor final : public plugin::Editor {
 public:
  static constexpr plugin::EditorSize SIZE{320, 120};

  [[nodiscard]] plugin::EditorSize size() const override { return SIZE; }
  bool set_scale_factor(float) override { return true; }
  void param_values_changed() override {}
  // Creates nothing in the host's window; the handle it returns does nothing.
  std::unique_ptr<plugin::EditorHandle> spawn(const plugin::ParentWindow& parent,
                                              std::shared_ptr<plugin::GuiContext> context) override;
};

class TovixProbeShell final : public plugin::Plugin {
 public:
  // Descriptor and capabilities: configurations stereo (0) and mono (1), one main input and one
  // main output each, no auxiliary ports, no note ports.
  [[nodiscard]] static plugin::PluginInfo plugin_info();

  TovixProbeShell();

  [[nodiscard]] std::shared_ptr<plugin::ParamSet> params() override { return params_; }
  [[nodiscard]] std::unique_ptr<plugin::Editor> editor() override { return std::make_unique<StubEditor>(); }
  // Sets the scope's rate; the first time also registers the monitor instance (offering the
  // persisted id), persists the id it got and labels the scope "tovix-probe:{id}". Always true.
  bool initialize(const plugin::AudioIoLayout& layout, const plugin::BufferConfig& config,
                  plugin::InitContext& context) override;
  // Taken at once: before the first initialisation there is nothing to do (it registers with the
  // loaded id); a registered probe whose loaded id is another registers again, offering it, and
  // keeps the id it got.
  plugin::StateEffect state_loaded(bool active) override;
  // One channel into the scope as it is, two as their mean, any other count not at all; the audio
  // passes unchanged.
  plugin::ProcessStatus process(plugin::Buffer& buffer, plugin::AuxBuffers& aux, plugin::ProcessContext& context) override;

  [[nodiscard]] const std::shared_ptr<ProbeParams>& probe_params() const noexcept { return params_; }
  [[nodiscard]] const std::shared_ptr<daw_shell_state::OutputScope>& scope() const noexcept { return scope_; }
  // The id the bridge gave this instance; nothing before the first initialisation.
  [[nodiscard]] std::optional<std::string> registered_id() const;

 private:
  void register_instance();

  std::optional<mcp_bridge::InstanceHandle> registration_;
  std::shared_ptr<ProbeParams> params_ = std::make_shared<ProbeParams>();
  std::shared_ptr<daw_shell_state::OutputScope> scope_ = daw_shell_state::OutputScope::new_shared();
};

}  // namespace tovix::probe_shell
