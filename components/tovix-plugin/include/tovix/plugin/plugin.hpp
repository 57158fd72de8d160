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
//   the framework consults it when it builds the list hosts see (see "The list hosts see").
// - `StateEffect`: how a state the host loaded takes effect (`Plugin::state_loaded`).
//
// The list hosts see: the framework answers the CLAP parameters extension's `count` and
// `get_info` from a list it keeps, built through the hook (or the whole parameter list without
// one) at `init`. When the hook's answers change, the plug-in says so with
// `GuiContext::param_list_changed`; the framework builds the list again on the main thread and,
// when it differs, tells the host the CLAP way: new names or modules at once with a rescan of
// CLAP_PARAM_RESCAN_INFO; parameters added, removed or moved with CLAP_PARAM_RESCAN_ALL while the
// plug-in is inactive, and while it is active by a restart request, the switch and the rescan
// waiting for `deactivate` (the host keeps the list it has until then).
//
// Threads: construction on the thread that creates the instance; `params`, `editor`, `attach`,
// `initialize`, `deactivate`, `state_loaded`, main-thread tasks on the host's main thread; `process` and `reset`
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
  // The plug-in only reads its auxiliary inputs: the host's buffers reach it as they are, where
  // the host gives them, instead of copies it may write.
  bool reads_aux_inputs_only = false;
  // The plug-in writes every sample of the main output channels its main input does not reach
  // (all of them without a main input), or clears them itself: the framework leaves them as the
  // host gave them instead of clearing them first (see `Buffer::fed`).
  bool writes_unfed_outputs = false;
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

// How a state the host loaded takes effect.
enum class StateEffect : std::uint8_t {
  // The plug-in runs it from now on (or it is what the plug-in runs already): nothing waits.
  Taken,
  // The plug-in reads its fields at its next initialisation: an active instance is restarted,
  // unless the state is the one it holds, or a restart it asked for is under way.
  AtActivation,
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

  // The instance's context, once, at the end of the host's `init`: what the plug-in tells the host
  // from then on, from any thread but the audio thread (`param_list_changed` above all), goes
  // through it. It outlives nothing it points to.
  virtual void attach(std::shared_ptr<GuiContext> context) { (void)context; }
  // A state load has set the parameter values and handed the persisted fields to the parameter
  // set; `active`: the instance is active (the audio thread may be processing).
  virtual StateEffect state_loaded(bool active) {
    (void)active;
    return StateEffect::AtActivation;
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
