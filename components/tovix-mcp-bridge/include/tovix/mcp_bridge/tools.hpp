// The bridge's side of the tools: the four live-session tools that connect the stored specs with
// the running plug-in, the full registry of a plug-in instance, and the tool listing and calling
// that the dispatcher answers with (as protocol values, protocol.hpp).
//
//   get_workflow   the fixed guide to the editing loop
//   sync_live      copies the live spec into the instance's spec store, replies its new id
//   apply_to_live  compiles a stored spec and hot-swaps it into the plug-in
//   save_preset    saves the live session as a user preset
//
// Tool lists and calls hide and refuse the tools of the other family ("synth" tools on an effect
// instance and the other way round) and never offer propose_spec.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/json/value.hpp"
#include "tovix/mcp_bridge/plugin_session.hpp"

namespace tovix::mcp_bridge::tools {

using frontier_builder::AudioTap;
using frontier_builder::SpecStoreHandle;
using frontier_builder::ToolDescription;
using frontier_builder::ToolExecutor;
using frontier_builder::ToolOutcome;
using frontier_builder::ToolRegistry;

inline constexpr std::string_view SYNC_NOTE =
    "live tovix registered — inspect_spec / graph_* edits from here";
inline constexpr std::string_view APPLY_NEEDS_SPEC_ID = "apply_to_live requires `spec_id`";
inline constexpr std::string_view SAVE_NEEDS_NAME = "save_preset requires `name`";
inline constexpr std::string_view NO_MACROS_WARNING =
    "Applied and audible, but 0 MACRO controls are bound — the tovix has no automatable/playable knobs. (Settings "
    "and source-type selectors still auto-render from the graph, so a synth voice isn't blank.) For a finished "
    "tovix, call list_tunable_args and bind_macro the params worth automating (cutoff/drive/level…), then "
    "apply_to_live again.";
inline constexpr std::string_view PROPOSE_REFUSED =
    "propose_spec is not used over MCP — call apply_to_live { spec_id } instead";

// The workflow guide that get_workflow returns.
[[nodiscard]] std::string workflow_text();

// A Text outcome holding `value` as compact JSON.
[[nodiscard]] ToolOutcome continue_json(const json::Json& value);

class GetWorkflow final : public ToolExecutor {
 public:
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "get_workflow"; }
};

class SyncLive final : public ToolExecutor {
 public:
  SyncLive(SpecStoreHandle store, SwapTargets targets)
      : store_(std::move(store)), targets_(std::move(targets)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "sync_live"; }

 private:
  SpecStoreHandle store_;
  SwapTargets targets_;
};

class ApplyToLive final : public ToolExecutor {
 public:
  ApplyToLive(SpecStoreHandle store, SwapTargets targets)
      : store_(std::move(store)), targets_(std::move(targets)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "apply_to_live"; }

 private:
  SpecStoreHandle store_;
  SwapTargets targets_;
};

class SavePreset final : public ToolExecutor {
 public:
  explicit SavePreset(SwapTargets targets) : targets_(std::move(targets)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "save_preset"; }

 private:
  SwapTargets targets_;
};

// The registry of a plug-in instance for one request: the instrument registry over the
// instance's spec store and a wiring (the tap, the live spec, the instance id), then get_workflow,
// sync_live, apply_to_live and save_preset.
[[nodiscard]] ToolRegistry full_registry(std::string_view instance_id, const SpecStoreHandle& store,
                                         const SwapTargets& targets,
                                         const std::shared_ptr<AudioTap>& tap);

// Whether the live spec has a synth section (read under the live spec cell's lock).
[[nodiscard]] bool is_instrument(const PluginSession& session);

// The protocol value whose result is the instance's tool list: {"name", "description",
// "inputSchema"} per offered tool, sorted by name.
[[nodiscard]] json::Json list(std::string_view instance_id, const SpecStoreHandle& store,
                              const SwapTargets& targets, const std::shared_ptr<AudioTap>& tap);
[[nodiscard]] json::Json list_monitor(const std::shared_ptr<AudioTap>& tap);
// The tool list of a registry after the family filter.
[[nodiscard]] json::Json tool_list(const ToolRegistry& registry, bool instrument);

// The protocol value of one tool run.
[[nodiscard]] json::Json call(std::string_view instance_id, const SpecStoreHandle& store,
                              const SwapTargets& targets, const std::shared_ptr<AudioTap>& tap,
                              std::string_view name, const json::Json& arguments);
[[nodiscard]] json::Json call_registry(const ToolRegistry& registry, bool instrument,
                                       std::string_view name, const json::Json& arguments);

}  // namespace tovix::mcp_bridge::tools
