/*
 * Answers tool listings and calls as protocol values and runs the tools that carry specs between
 * the plug-in and its spec store. For a plug-in, each list or call builds a new registry over the
 * instance's shared store and targets, reads the tool family off the live spec and filters by it;
 * a call then runs the tool and wraps its outcome with ok or err. sync_live puts the live spec
 * into the store under an id of the kind apply_to_live takes, while save_preset works on the live
 * session alone. sync_live and apply_to_live reach the plug-in only while they do not hold the
 * store's lock.
 */
#include "tovix/mcp_bridge/tools.hpp"

#include <stdexcept>

#include "tovix/frontier_builder/registry.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/protocol.hpp"

namespace tovix::mcp_bridge {

namespace protocol {

json::Json ok(json::Json value) {
  json::Json out = json::Json::object();
  out["ok"] = true;
  out["result"] = std::move(value);
  return out;
}

json::Json err(std::string_view text) {
  json::Json out = json::Json::object();
  out["ok"] = false;
  out["error"] = std::string(text);
  return out;
}

}  // namespace protocol

namespace tools {

namespace fb = tovix::frontier_builder;
using frontier_builder::ToolFamily;

namespace {

json::Json empty_object_schema() {
  return json::Json{{"type", "object"}, {"properties", json::Json::object()}};
}

// For "name" this gives an object schema whose one property, name, is a string and is required. It
// only describes the arguments; the execute methods check them again through string_member.
json::Json one_string_schema(std::string_view key) {
  return json::Json{{"type", "object"},
                    {"properties", json::Json{{std::string(key), json::Json{{"type", "string"}}}}},
                    {"required", json::Json::array({std::string(key)})}};
}

// The string member `key` of an arguments object; none for anything else.
std::optional<std::string> string_member(const json::Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(std::string(key));
  // A missing key and a value of another type, such as {"spec_id": 7}, both give none, so the
  // caller answers with the same "requires" error.
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Shared by tool_list and call_registry, so a tool hidden from an instance's list is also refused
// when called by name.
bool offered(ToolFamily family, bool instrument) {
  switch (family) {
    case ToolFamily::Any:
      return true;
    case ToolFamily::Synth:
      return instrument;
    case ToolFamily::Effect:
      return !instrument;
  }
  // Reached by a value that none of the cases names; such a tool counts as offered.
  return true;
}

}  // namespace

ToolOutcome continue_json(const json::Json& value) {
  // call_registry parses this text back, so the client receives a JSON value and not a string
  // holding JSON.
  return ToolOutcome::text(json::print(value));
}

// ---- get_workflow ----

ToolDescription GetWorkflow::description() const {
  return {
      "get_workflow",
      "Read this FIRST: how to drive the tovix editing loop (the order of tool calls + key gotchas). No args.",
      empty_object_schema()};
}

ToolOutcome GetWorkflow::execute(const json::Json&) const {
  return ToolOutcome::text(workflow_text());
}

// ---- sync_live ----

ToolDescription SyncLive::description() const {
  return {
      "sync_live",
      "Register the tovix currently loaded in the live plugin into the working store and return its spec_id. "
      "Call this FIRST to start editing the live tovix (then inspect_spec / list_node_ops / graph_* from there).",
      empty_object_schema()};
}

ToolOutcome SyncLive::execute(const json::Json&) const {
  // The live spec cell is locked (inside clone_spec) before, never while, the store is.
  spec::TovixSpec live = targets_->clone_spec();
  // Outlives the locked block, so the reply is built with the store already released.
  std::string id;
  {
    auto store = store_->lock();
    if (store.poisoned()) return ToolOutcome::error(std::string(fb::STORE_POISONED));
    // A failure is answered before the store is released: it ends this call only.
    try {
      id = store->register_spec(std::move(live));
    } catch (...) {
      return ToolOutcome::error(fb::internal_failure_text("sync_live"));
    }
  }
  return continue_json(json::Json{{"note", std::string(SYNC_NOTE)}, {"spec_id", std::move(id)}});
}

// ---- apply_to_live ----

ToolDescription ApplyToLive::description() const {
  return {
      "apply_to_live",
      "Compile the given spec_id and hot-swap it into the running plugin — audible immediately. The terminator "
      "of an edit (like propose_spec, but it applies to live audio). Validate + compile_check first.",
      one_string_schema("spec_id")};
}

ToolOutcome ApplyToLive::execute(const json::Json& arguments) const {
  const std::optional<std::string> spec_id = string_member(arguments, "spec_id");
  if (!spec_id) return ToolOutcome::error(std::string(APPLY_NEEDS_SPEC_ID));
  std::optional<spec::TovixSpec> stored;
  {
    auto store = store_->lock();
    if (store.poisoned()) return ToolOutcome::error(std::string(fb::STORE_POISONED));
    // A failure is answered before the store is released: it ends this call only.
    try {
      auto copy = store->get(*spec_id);
      if (!copy)
        return ToolOutcome::error("no such spec_id " + json::debug_quoted(*spec_id) + ": " +
                                  copy.error().message());
      stored = std::move(*copy);
    } catch (...) {
      return ToolOutcome::error(fb::internal_failure_text("apply_to_live"));
    }
  }
  // The compile and the plug-in's own locks run with the store unlocked.
  const std::string name = stored->identity.name;
  std::uint64_t bound_controls = 0;
  for (const spec::ControlBinding& b : stored->controls.bindings) {
    // A binding without targets drives nothing and is not counted: three bindings, one of them
    // without targets, give 2.
    if (!b.targets.empty()) ++bound_controls;
  }
  const bool has_faceplate = stored->visual.has_value();
  // A failed compile is a Text outcome, not an Error: the client gets an outer "ok": true, meaning
  // the tool ran, around a result with "ok": false and the compile error. Clients have to look at
  // the inner flag.
  if (auto applied = targets_->apply_spec(std::move(*stored)); !applied) {
    return continue_json(
        json::Json{{"errors", json::Json::array({applied.error()})}, {"ok", false}});
  }
  json::Json reply{{"applied", name},
                   {"bound_controls", bound_controls},
                   {"has_faceplate", has_faceplate},
                   {"ok", true}};
  // Only a hint: the spec is already live at this point and "ok" stays true.
  if (bound_controls == 0) reply["ui_warning"] = std::string(NO_MACROS_WARNING);
  return continue_json(reply);
}

// ---- save_preset ----

ToolDescription SavePreset::description() const {
  return {
      "save_preset",
      "Save the session currently LIVE in this plugin to the user preset library (~/Documents/Tovix "
      "Lumen/Presets). Call apply_to_live first so your edits are live before saving. Requires name, has no "
      "spec_id, and overwrites an existing preset with the same sanitized name.",
      one_string_schema("name")};
}

ToolOutcome SavePreset::execute(const json::Json& arguments) const {
  const std::optional<std::string> name = string_member(arguments, "name");
  if (!name) return ToolOutcome::error(std::string(SAVE_NEEDS_NAME));
  // The name goes on untouched. An empty string gets past the check above and is left for
  // save_preset to reject.
  auto saved = targets_->save_preset(*name);
  if (!saved)
    return ToolOutcome::error("save preset " + json::debug_quoted(*name) + ": " + saved.error());
  const std::string path = saved->path.string();
  if (!json::is_valid_utf8(path)) {
    // Cannot be written into a reply: the call fails as a handler failure.
    throw std::runtime_error("save_preset: the preset path is not valid UTF-8");
  }
  // The name comes from the save result, not from the argument, since the stored name may have
  // been trimmed or sanitised.
  return continue_json(json::Json{{"kind", saved->instrument ? "synth" : "effect"},
                                  {"name", saved->name},
                                  {"path", path},
                                  {"replaced", saved->replaced},
                                  {"saved", true}});
}

// ---- Registries, lists and calls ----

ToolRegistry full_registry(std::string_view instance_id, const SpecStoreHandle& store,
                           const SwapTargets& targets, const std::shared_ptr<AudioTap>& tap) {
  // Captures the shared pointer by value, so the session stays alive as long as this source does.
  // The live spec is cloned when the source is called, not here.
  fb::LiveSpecSource live = [targets] { return targets->clone_spec(); };
  fb::AudioProbeWiring wiring =
      fb::AudioProbeWiring{std::nullopt, tap, std::move(live)}.with_instance_id(instance_id);
  ToolRegistry registry = fb::synth_registry_full(store, std::move(wiring));
  registry.emplace<GetWorkflow>();
  registry.emplace<SyncLive>(store, targets);
  registry.emplace<ApplyToLive>(store, targets);
  registry.emplace<SavePreset>(targets);
  return registry;
}

bool is_instrument(const PluginSession& session) {
  bool instrument = false;
  // Takes just the flag out from under the lock, which avoids the deep copy that clone_spec would
  // make.
  session.with_live_spec(
      [&instrument](const spec::TovixSpec& live) { instrument = live.synth.has_value(); });
  return instrument;
}

// Keeps the order in which descriptions() yields the tools and sorts nothing itself.
json::Json tool_list(const ToolRegistry& registry, bool instrument) {
  json::Json out = json::Json::array();
  for (fb::ToolDescription& d : registry.descriptions()) {
    if (d.name == "propose_spec") continue;
    // Looked up while d.name is still intact; it is moved into the entry below. A tool that is not
    // found counts as Any and stays listed.
    const fb::ToolExecutor* tool = registry.get(d.name);
    const ToolFamily family = tool != nullptr ? tool->family() : ToolFamily::Any;
    if (!offered(family, instrument)) continue;
    std::string description = std::move(d.description);
    // The labels go on tools that passed the filter, so a synth instance sees this one on its own
    // synth tools.
    if (family == ToolFamily::Synth) description = "[synth instruments only] " + description;
    if (family == ToolFamily::Effect) description = "[effect hosts only] " + description;
    out.push_back(json::Json{{"description", std::move(description)},
                             {"inputSchema", std::move(d.input_schema)},
                             {"name", std::move(d.name)}});
  }
  return out;
}

json::Json list(std::string_view instance_id, const SpecStoreHandle& store,
                const SwapTargets& targets, const std::shared_ptr<AudioTap>& tap) {
  const ToolRegistry registry = full_registry(instance_id, store, targets, tap);
  // The family is read anew for each request: once apply_to_live has replaced an effect spec with
  // a synth one, the next list offers the synth tools.
  return protocol::ok(tool_list(registry, is_instrument(*targets)));
}

json::Json list_monitor(const std::shared_ptr<AudioTap>& tap) {
  // A monitor has no live spec to ask, so it is filtered like an effect: Any and Effect tools
  // pass, Synth tools do not.
  return protocol::ok(tool_list(fb::monitor_only_registry(tap), false));
}

json::Json call(std::string_view instance_id, const SpecStoreHandle& store,
                const SwapTargets& targets, const std::shared_ptr<AudioTap>& tap,
                std::string_view name, const json::Json& arguments) {
  const ToolRegistry registry = full_registry(instance_id, store, targets, tap);
  // is_instrument has released the live spec cell before the tool runs. That matters because tools
  // such as sync_live lock the cell again.
  return call_registry(registry, is_instrument(*targets), name, arguments);
}

json::Json call_registry(const ToolRegistry& registry, bool instrument, std::string_view name,
                         const json::Json& arguments) {
  const fb::ToolExecutor* tool = registry.get(name);
  if (tool == nullptr) return protocol::err("unknown tool " + json::debug_quoted(name));
  const ToolFamily family = tool->family();
  if (!offered(family, instrument)) {
    const std::string family_name(fb::name_of(family));
    return protocol::err("`" + std::string(name) + "` applies to " + family_name +
                         " instances only; this instance is an " +
                         (instrument ? "synth" : "effect") + " host. Target a " + family_name +
                         " instance (pass `instance`; see list_instances).");
  }
  // Nothing is caught here: an exception from the tool, such as the one save_preset throws for its
  // path, passes on to the caller.
  ToolOutcome outcome = tool->execute(arguments);
  if (auto* text = std::get_if<ToolOutcome::Text>(&outcome.data)) {
    // Text that parses as JSON becomes that value, so "42" turns into a number; other text, such
    // as plain prose, is returned as a JSON string.
    auto value = json::parse_value(text->text);
    return protocol::ok(value ? std::move(*value) : json::Json(std::move(text->text)));
  }
  if (auto* error = std::get_if<ToolOutcome::Error>(&outcome.data))
    return protocol::err(error->text);
  // The refusal goes by the kind of outcome, not by the tool's name: whatever is neither Text nor
  // Error ends here, after the tool has run.
  return protocol::err(PROPOSE_REFUSED);
}

}  // namespace tools

}  // namespace tovix::mcp_bridge
