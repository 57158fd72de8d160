// The plug-in base class a shell subclasses, and the constants that describe it to hosts.
//
// What it offers:
// - `PluginDescriptor`: the identity hosts read before creating the plug-in (id, name, vendor,
//   urls, version, description, features, the CLAP version announced).
// - `PluginInfo`: the descriptor plus the plug-in's constant capabilities: audio-port layouts,
//   note input and output, sample-accurate automation, voice capacity, hard real-time need,
//   whether it uses the background worker.
// - `Plugin`: the object the framework creates per instance and drives through CLAP: parameters,
//   `initialize` (each activation), `reset`, `deactivate`, `process`, the editor, and the task
//   runner for main-thread and background tasks.
// - `ParamInfoView`: an optional hook that decides which parameters hosts see, in which order,
//   under which names and modules (for parameter information that follows the plug-in's content);
//   the framework consults it in the CLAP parameters extension's `count` and `get_info`.
//
// Threads: construction on the thread that creates the instance; `params`, `editor`,
// `initialize`, `deactivate`, main-thread tasks on the host's main thread; `process` and `reset`
// on the audio thread (never at the same time as `initialize`); background tasks on the
// framework's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovix/plugin/clap_abi.h"
#include "tovix/plugin/gui.hpp"
#include "tovix/plugin/param.hpp"
#include "tovix/plugin/process.hpp"

namespace tovix::plugin {

struct PluginDescriptor {
  std::string id;    // reverse-domain, unique
  std::string name;
  std::string vendor;
  std::string url;
  std::optional<std::string> manual_url;   // absent: NULL for hosts
  std::optional<std::string> support_url;  // absent: NULL for hosts
  std::string version;
  std::string description;
  std::vector<std::string> features;  // CLAP_PLUGIN_FEATURE_* and "namespace:feature" texts
  clap_version_t clap_version = CLAP_VERSION_INIT;
};

struct VoiceCapacity {
  std::uint32_t voice_count = 1;
  std::uint32_t voice_capacity = 1;
  bool supports_overlapping_notes = false;
};

struct PluginInfo {
  PluginDescriptor descriptor;
  // The layouts the plug-in supports; the first is the default. Two or more are offered to hosts
  // as audio-port configurations.
  std::vector<AudioIoLayout> audio_layouts;
  bool note_input = false;   // one note input port (CLAP notes and MIDI)
  bool note_output = false;  // one note output port
  // Split blocks at parameter changes so that each value applies from its own sample.
  bool sample_accurate_automation = false;
  bool hard_realtime = false;
  bool background_worker = false;  // start the worker thread for `execute_background`
  std::optional<VoiceCapacity> voices;  // offers voice information
};

// One parameter as a host will see it, before the hook's changes.
struct ParamView {
  const ParamEntry* entry = nullptr;
  std::uint32_t index = 0;  // position in the plug-in's parameter list
  std::uint32_t numeric_id = 0;
};

class ParamInfoView {
 public:
  virtual ~ParamInfoView() = default;
  // How many parameters hosts see, given the plug-in's `all`.
  [[nodiscard]] virtual std::uint32_t count(std::uint32_t all) = 0;
  // The list position of the parameter shown at `host_index`; nothing refuses the index.
  [[nodiscard]] virtual std::optional<std::uint32_t> param_at(std::uint32_t host_index, std::uint32_t all) = 0;
  // The name and module hosts see; they arrive holding the parameter's own name and group.
  virtual void describe(const ParamView& param, std::string& name, std::string& module) = 0;
};

class Plugin {
 public:
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  virtual ~Plugin() = default;

  // The parameter set; asked once, when the host initialises the instance.
  [[nodiscard]] virtual std::shared_ptr<ParamSet> params() { return nullptr; }
  // The editor; asked once at initialisation. Nothing: the plug-in has no GUI.
  [[nodiscard]] virtual std::unique_ptr<Editor> editor() { return nullptr; }
  // The hook on parameter information; asked once at initialisation, with the host as it
  // introduced itself (a hook may answer hosts differently by their name or url).
  [[nodiscard]] virtual std::shared_ptr<ParamInfoView> param_info_view(const HostInfo& host) {
    (void)host;
    return nullptr;
  }

  // Each activation, with the layout the host chose. False refuses the activation.
  virtual bool initialize(const AudioIoLayout& layout, const BufferConfig& config, InitContext& context) {
    (void)layout, (void)config, (void)context;
    return true;
  }
  virtual void reset() {}
  virtual void deactivate() {}
  virtual ProcessStatus process(Buffer& buffer, AuxBuffers& aux, ProcessContext& context) = 0;

  // A task handed over with `execute_main` (main thread) or `execute_background` (worker thread).
  virtual void run_task(const Task& task) { (void)task; }
};

}  // namespace tovix::plugin
