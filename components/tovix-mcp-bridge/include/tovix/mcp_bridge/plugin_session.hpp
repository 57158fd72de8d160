// What the bridge reaches of a running plug-in instance: its live spec, its one apply path and its
// user preset library. The plug-in shell implements it over its swap targets (engine holder, live
// spec cell, slot-value overlay, host parameters, spec history) and registers a share of it with
// each instance (`register_instance`, bridge.hpp).
//
// Locks: the instance registry's lock is taken before a live spec cell's lock, never the other way
// round. `with_live_spec` is called with the registry locked (the instance listing), so nothing
// called while the cell is locked may take the registry lock; in particular an `InstanceHandle` is
// never dropped while the cell lock is held.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tovix/spec/spec.hpp"

namespace tovix::mcp_bridge {

// What a preset save wrote.
struct SavedPreset {
  std::filesystem::path path;  // the preset file
  std::string name;            // the name as stored (trimmed, sanitised)
  bool instrument = false;     // the live spec has a synth section
  bool replaced = false;       // a file existed at the path before the write
};

class PluginSession {
 public:
  PluginSession() = default;
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;
  virtual ~PluginSession() = default;

  // Calls `read` with the live spec while the live spec cell is locked; the lock is released when
  // `read` returns. Blocks while another thread holds the cell.
  virtual void with_live_spec(const std::function<void(const spec::TovixSpec&)>& read) const = 0;

  // A deep copy of the live spec, taken under the cell's lock (released before it returns).
  [[nodiscard]] virtual spec::TovixSpec clone_spec() const;

  // The apply path: auto-binds free arguments, compiles outside every lock, hot-swaps the engine,
  // records history, updates the parameter formats, sets the live spec cell and persists the
  // session. When compiling fails nothing changes and the result is the compile error's text.
  [[nodiscard]] virtual std::expected<void, std::string> apply_spec(spec::TovixSpec spec) = 0;

  // Saves the live session (live spec and current slot values) to the user preset library under
  // `name` as given (the library trims and sanitises it). The preset error's text on failure
  // ("preset name is empty", "failed to write {:?}: {}", ...).
  [[nodiscard]] virtual std::expected<SavedPreset, std::string> save_preset(
      std::string_view name) = 0;
};

// The share of a plug-in instance that the bridge keeps and hands to the live-session tools.
using SwapTargets = std::shared_ptr<PluginSession>;

}  // namespace tovix::mcp_bridge
