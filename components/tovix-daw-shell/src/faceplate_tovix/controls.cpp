/*
 * Turns single faceplate gestures into edits of the live spec. An edit changes a clone and hands
 * the whole clone to `apply_edit`, so the live spec is replaced through the apply path and not
 * modified in place. Edits of a node's graph share `edit_graph`, whose callback returns whether
 * anything changed; on false nothing is applied. Voice settings live outside the graphs, so they
 * clone and apply by themselves. Requests that name a missing node or an unsuitable argument end
 * silently, while a spec that fails to compile is logged.
 */
#include "tovix/daw_shell/faceplate_tovix/controls.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <variant>

#include "tovix/daw_shell/host.hpp"
#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/observability/log.hpp"

namespace tovix::daw_shell::faceplate_tovix::controls {

namespace ng = node_graph;
namespace obs = observability;
using dsp_ir::StructKind;
using dsp_ir::StructParam;

namespace {

// The common frame: copy the live spec, find the spec node's graph, edit it, apply the copy when
// the edit reports a change.
void edit_graph(const SwapTargets& targets, std::string_view node, std::string_view edit,
                const std::function<bool(ng::NodeGraph&)>& change) {
  spec::TovixSpec copy = targets.cell.clone_spec();
  spec::NodeSpec* n = copy.graph.node_mut(spec::SpecNodeId(node));
  // A spec node without a dsp graph is treated like an unknown one: there is nothing to edit, and
  // the clone is dropped.
  if (n == nullptr || !n->dsp) return;
  // The callback may refuse at any point, since its changes touch the clone alone; returning false
  // also spares a compile.
  if (!change(*n->dsp)) return;
  apply_edit(std::move(copy), targets, edit);
}

}  // namespace

// Takes ownership of the edited copy and returns whether it went live. The `edit` text serves only
// the log line, where it tells which gesture failed.
bool apply_edit(spec::TovixSpec copy, const SwapTargets& targets, std::string_view edit) {
  auto applied = daw_shell_state::apply_spec(std::move(copy), targets);
  if (!applied) {
    obs::emit(obs::Level::Warn, LOG_TARGET, "faceplate edit did not compile; the live spec is unchanged",
              {obs::text_field("edit", edit), obs::text_field("error", applied.error().message())});
  }
  return applied.has_value();
}

void swap_node_op(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view op) {
  // A refused swap comes back as an error, which has_value turns into "no change", so its reason
  // is not reported.
  edit_graph(targets, node, "swap_node_op",
             [&](ng::NodeGraph& g) { return g.swap_op(ng::NodeId(index), op).has_value(); });
}

void set_mod_amount(const SwapTargets& targets, std::string_view node, std::uint32_t from, std::uint32_t to,
                    std::string_view param, double amount) {
  edit_graph(targets, node, "set_mod_amount", [&](ng::NodeGraph& g) {
    return g.set_route_amount(ng::source_of(ng::NodeId(from)), ng::NodeId(to), param, ng::ModAmount::fixed(amount));
  });
}

void set_node_table(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view table) {
  const std::optional<wavetable::TableRef> ref = wavetable::TableRef::from_name(table);
  // An unknown table name ends here, before the spec is cloned.
  if (!ref) return;
  edit_graph(targets, node, "set_node_table", [&](ng::NodeGraph& g) {
    const ng::Node* n = g.node(ng::NodeId(index));
    // The argument is found through the op's own definition, so the caller need not know its name.
    // A missing node and an op without such an argument both give null, and the edit is then
    // refused.
    const dsp_ir::StructArgDef* arg = n != nullptr ? n->op.content_struct_arg() : nullptr;
    return arg != nullptr &&
           g.set_struct_param(n->id, arg->name, StructParam{dsp_ir::WavetableContent::table(*ref)});
  });
}

void set_node_source(const SwapTargets& targets, std::string_view node, std::uint32_t index, dsp_ir::OscSource source) {
  edit_graph(targets, node, "set_node_source", [&](ng::NodeGraph& g) {
    const ng::Node* n = g.node(ng::NodeId(index));
    const dsp_ir::StructArgDef* arg = n != nullptr ? n->op.source_struct_arg() : nullptr;
    return arg != nullptr && g.set_struct_param(n->id, arg->name, StructParam{source});
  });
}

void set_struct_enum(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view arg,
                     std::string_view value) {
  edit_graph(targets, node, "set_struct_enum", [&](ng::NodeGraph& g) {
    const ng::Node* n = g.node(ng::NodeId(index));
    const dsp_ir::StructArgDef* def = n != nullptr ? n->op.struct_arg(arg) : nullptr;
    // Arguments of other kinds are refused even if the text could be parsed for them.
    if (def == nullptr || def->kind != StructKind::Enum) return false;
    const json::Json text(std::string{value});
    // Parsing against the definition rejects a value the argument does not accept before anything
    // is stored.
    std::expected<StructParam, dsp_ir::StructParamError> choice = StructParam::from_json(*def, json::View(text));
    if (!choice) return false;
    // Choosing the value already held is no change. With nothing stored the choice is written,
    // even if it equals what the op would use by default.
    if (const auto it = n->struct_params.find(def->name); it != n->struct_params.end()) {
      const auto* held = std::get_if<StructParam::EnumChoice>(&it->second.data);
      if (held != nullptr && held->name == value) return false;
    }
    return g.set_struct_param(n->id, def->name, std::move(*choice));
  });
}

// Every voice field arrives as a double, and switches turn on from 0.5: a mode of 0.5 gives mono,
// 0.49 gives poly. Unlike the graph edits that compare with the stored value, a known field is
// applied even when it already holds that value.
void set_voice_field(const SwapTargets& targets, std::string_view field, double value) {
  spec::TovixSpec copy = targets.cell.clone_spec();
  if (!copy.synth) return;
  spec::SynthConfig& synth = *copy.synth;
  if (field == "mode") {
    synth.mode = value >= 0.5 ? spec::SynthMode::Mono : spec::SynthMode::Poly;  // NaN: poly
  } else if (field == "legato") {
    synth.legato = value >= 0.5;
  } else if (field == "glide_s") {
    synth.set_glide_s(value);
  } else if (field == "voice_count") {
    synth.set_voice_count(numeric::round_to<std::uint32_t>(value));
  } else {
    // An unknown field leaves without applying the untouched clone.
    return;
  }
  apply_edit(std::move(copy), targets, "set_voice_field");
}

void set_node_enabled(const SwapTargets& targets, std::string_view node, std::uint32_t index, bool on) {
  edit_graph(targets, node, "set_node_enabled", [&](ng::NodeGraph& g) { return g.set_enabled(ng::NodeId(index), on); });
}

void set_node_setting(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view arg,
                      double value) {
  edit_graph(targets, node, "set_node_setting",
             [&](ng::NodeGraph& g) { return g.set_param(ng::NodeId(index), arg, value); });
}

void set_node_direction(const SwapTargets& targets, std::string_view node, std::uint32_t index,
                        std::uint8_t direction) {
  // The raw byte is checked before the cast, so the code below never handles a direction above
  // PingPong.
  if (direction > static_cast<std::uint8_t>(dsp_ir::Direction::PingPong)) return;
  const auto requested = static_cast<dsp_ir::Direction>(direction);
  edit_graph(targets, node, "set_node_direction", [&](ng::NodeGraph& g) {
    const ng::Node* n = g.node(ng::NodeId(index));
    const dsp_ir::StructArgDef* arg = n != nullptr ? n->op.direction_struct_arg() : nullptr;
    if (arg == nullptr) return false;
    // An absent parameter counts as Forward, so asking for Forward on a node that stores nothing
    // is no change.
    dsp_ir::Direction stored = dsp_ir::Direction::Forward;
    if (const auto it = n->struct_params.find(arg->name); it != n->struct_params.end()) {
      if (const auto* d = std::get_if<dsp_ir::Direction>(&it->second.data)) stored = *d;
    }
    if (stored == requested) return false;
    // Forward is expressed by removing the parameter. With PingPong stored, a request for Forward
    // clears the entry instead of writing a second form of the same state.
    if (requested == dsp_ir::Direction::Forward) return g.clear_struct_param(n->id, arg->name);
    return g.set_struct_param(n->id, arg->name, StructParam{requested});
  });
}

// The setting only decides whether the request is allowed: it must exist on the op and have a sync
// role. The mode itself is stored under the op's one sync argument, so it belongs to the node and
// not to the setting. With `sync` false the division has no effect.
void set_node_setting_sync(const SwapTargets& targets, std::string_view node, std::uint32_t index,
                           std::string_view setting, bool sync, std::uint8_t division) {
  const dsp_ir::Division requested = dsp_ir::division_from_index(division);
  edit_graph(targets, node, "set_node_setting_sync", [&](ng::NodeGraph& g) {
    const ng::Node* n = g.node(ng::NodeId(index));
    if (n == nullptr) return false;
    const dsp_ir::LeafArgDef* arg = n->op.arg(setting);
    const dsp_ir::StructArgDef* sync_arg = n->op.sync_struct_arg();
    if (arg == nullptr || arg->sync == dsp_ir::SyncRole::None || sync_arg == nullptr) return false;
    const dsp_ir::SyncMode* stored = nullptr;
    if (const auto it = n->struct_params.find(sync_arg->name); it != n->struct_params.end())
      stored = std::get_if<dsp_ir::SyncMode>(&it->second.data);
    if (!sync) {
      // No stored mode and a stored free mode both mean unsynced already, so neither leads to an
      // apply.
      if (stored == nullptr || stored->is_free()) return false;
      return g.clear_struct_param(n->id, sync_arg->name);
    }
    // Only a lock to the same division counts as unchanged; a different division replaces the
    // stored mode.
    if (stored != nullptr && stored->division() == requested) return false;
    return g.set_struct_param(n->id, sync_arg->name, StructParam{dsp_ir::SyncMode::locked(requested)});
  });
}

}  // namespace tovix::daw_shell::faceplate_tovix::controls
