// The host parameter surface of an instance as hosts are shown it.
//
// `publish` builds the surface of the live spec (names, visible list, modules) and, when it
// differs from the one it stored last, stores it in the parameter information and tells the
// framework that the parameter list changed; the framework tells the host the CLAP way (a rescan
// while inactive, a restart and a rescan at the deactivation while active). The shell publishes
// wherever its live spec may have changed: when the framework asks for the parameter information
// (before any host reads the list), at initialisation, after a state load and after every apply
// of the instance bridge. The editor's tick pushes the same surface through its own GUI context.
//
// Threads: any but the audio thread; one publish at a time. Locks: its own, then the live spec
// cell (briefly), then the stores of the parameter information; the framework is told after its
// own lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "tovix/daw_shell_state/active_spec.hpp"
#include "tovix/plugin/gui.hpp"
#include "tovix/plugin_framework_changes/param_info.hpp"

namespace tovix::daw_shell {

class HostSurface {
 public:
  explicit HostSurface(daw_shell_state::ActiveSpecCell cell) : cell_(std::move(cell)) {}

  // Where the surface goes, and who hears of it (set on the main thread, before publishing).
  void set_info(std::shared_ptr<plugin_framework_changes::DynamicParamInfo> info);
  void set_context(std::shared_ptr<plugin::GuiContext> context);

  // True when the surface changed (and was stored, the framework told when it is known).
  bool publish();

 private:
  std::mutex mutex_;
  daw_shell_state::ActiveSpecCell cell_;
  std::shared_ptr<plugin_framework_changes::DynamicParamInfo> info_;
  std::shared_ptr<plugin::GuiContext> context_;
  std::optional<std::uint64_t> signature_;  // of the surface stored last
};

}  // namespace tovix::daw_shell
