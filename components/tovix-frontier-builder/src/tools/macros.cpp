/*
 * Lets a caller tie host knobs to a spec's parameters and release them again. Both tools parse
 * their JSON arguments, refuse an empty list, and only then pass a lambda to edit_spec_typed,
 * which hands it the working spec to change. Binding leaves the rewiring to spec::apply_macro_plan
 * and turns its error into a SoftFail. Unbinding does its work here, on the spec's
 * controls.bindings, and counts what it dropped. The Describe records at the end fix the JSON keys
 * of both inputs and of the unbind reply.
 */
#include "tovix/frontier_builder/tools/macros.hpp"

#include <algorithm>
#include <optional>

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/visual/build.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::frontier_builder {

namespace {

// Each name is used twice: as the tool name in description() and as the label passed to
// parse_input, so the two cannot differ.
constexpr std::string_view BIND_NAME = "bind_macro";
constexpr std::string_view UNBIND_NAME = "unbind_macro";

}  // namespace

// Sits outside the anonymous namespace, so other source files can use the same wording. The name
// is quoted, which keeps an empty or blank name visible in the message.
std::string unknown_macro_slot_text(std::string_view name) {
  return "unknown macro slot " + json::debug_quoted(name) +
         "; expected names like \"macro_01\"..\"macro_128\"";
}

ToolDescription BindMacro::description() const {
  // The schema is derived from BindMacroInput, the type execute() parses, but the prose is written
  // by hand. A renamed key has to be changed in the text as well.
  return {
      std::string(BIND_NAME),
      R"~(Declare a TRUE MACRO — one host knob that jointly drives one or MORE params, optionally through a custom curve. IMPORTANT: in this build every bindable arg is ALREADY exposed to the host automatically as its own automation lane, filed under its module, so do NOT use bind_macro just to make a single param controllable — that is automatic. Reserve bind_macro for REAL macros: one knob over MULTIPLE targets, a custom response curve, or a hero performance control. Authored macros are the ONLY controls shown on the faceplate strip, so author the few that define the instrument; a bare param doesn't belong there. Input: {"spec_id": "spec_NN", "macros": [<MacroPlan>, ...]}. Each MacroPlan is {"label": "Tone", "slot": "macro_01" (optional — auto-assigned if omitted), "targets": [{"node_id": "fx", "dsp_node": 2, "arg": "cutoff_hz", "min": 800, "max": 6000, "curve": {"type": "log"} (optional)}]}. Take node_id, dsp_node, arg, min and max straight from `list_tunable_args` entries with bindable:true (`dsp_node` = the graph node id); an arg with bindable:false (a construction-time Setting) is REJECTED at bind time, not at compile. REBIND SEMANTICS — a plan naming an existing `slot`, or carrying the same `label` as an existing macro, REPLACES that macro (both sides rewired, no duplicate); new labels append; `unbind_macro` frees a slot entirely. One macro may list several targets (one knob driving multiple params). Binding PRESERVES the tone — each param's current baked value becomes the knob's rest position and its min/max widens automatically to include that value, so the patch sounds exactly as authored and you do NOT need to re-render to confirm it. Edits the stable spec_id in place; returns {"diagnostics": [...], "warnings": [...]}. Also synthesizes the faceplate, a knob per macro.)~",
      input_schema_for<BindMacroInput>()};
}

ToolOutcome BindMacro::execute(const json::Json& arguments) const {
  auto input = parse_input<BindMacroInput>(arguments, BIND_NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  // An empty list would parse without trouble and then edit nothing, so it is reported as an error
  // before the spec is opened.
  if (input->macros.empty()) return ToolOutcome::error(std::string(NOTHING_TO_BIND));
  return edit_spec_typed(
      store_, input->spec_id,
      [&plans = input->macros](spec::TovixSpec& working) -> EditResult<NoOutput> {
        // All plans go over in one call, and one failure fails the whole edit with the planner's
        // own message.
        if (auto bound = spec::apply_macro_plan(working, plans); !bound) {
          return std::unexpected(SoftFail{bound.error().message()});
        }
        return NoOutput{};
      });
}

ToolDescription UnbindMacro::description() const {
  return {
      std::string(UNBIND_NAME),
      R"~(Remove one or more host macro knobs, the inverse of bind_macro. Input: {"spec_id": "spec_NN", "slots": ["macro_03", ...]}. Each named slot's binding is dropped, every param it drove reverts to its baked value, and the faceplate knob disappears. Use this to FREE a slot before re-binding it to something else — re-binding over a live slot without unbinding can strand the old param on the reused knob (a high-resonance filter left wired this way will self-oscillate). Edits the stable spec_id in place; returns {"removed": N, "diagnostics": [...], "warnings": [...]}.)~",
      input_schema_for<UnbindMacroInput>()};
}

ToolOutcome UnbindMacro::execute(const json::Json& arguments) const {
  auto input = parse_input<UnbindMacroInput>(arguments, UNBIND_NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  if (input->slots.empty()) return ToolOutcome::error(std::string(NOTHING_TO_UNBIND));
  std::vector<wire::HostSlot> slots;
  // Every name is converted before the edit starts. With "macro_03" followed by a misspelt name,
  // the call ends here and macro_03 keeps its binding.
  for (const std::string& name : input->slots) {
    const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(name);
    if (!slot) return ToolOutcome::error(unknown_macro_slot_text(name));
    slots.push_back(*slot);
  }
  return edit_spec_typed(
      store_, input->spec_id, [&slots](spec::TovixSpec& working) -> EditResult<UnbindMacroOutput> {
        auto& bindings = working.controls.bindings;
        // Taken before the loop, because the reply reports the drop in list size over all slots.
        const std::size_t before = bindings.size();
        for (const wire::HostSlot slot : slots) {
          // Revert while the slot's binding is still listed. Erasing first would hand
          // revert_slot_leaves a spec that no longer contains that binding.
          spec::revert_slot_leaves(working, slot);
          std::erase_if(bindings, [slot](const spec::ControlBinding& b) { return b.slot == slot; });
        }
        // Runs once, after the last erase, so it works from the final list of bindings.
        spec::ensure_visual(working);
        // Counts bindings, not slot names. If 5 bindings shrink to 3 the reply says 2, even when
        // one slot held both; an unbound slot or a repeated name adds 0.
        return UnbindMacroOutput{before - bindings.size()};
      });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::BindMacroInput;
using frontier_builder::UnbindMacroInput;
using frontier_builder::UnbindMacroOutput;

// The static record is built on the first call and lives until the program ends, so callers may
// keep the reference. The other get() functions work the same way.
const Descriptor<BindMacroInput>& Describe<BindMacroInput>::get() {
  static const auto d =
      Record<BindMacroInput>(
          "BindMacroInput",
          {
              field("spec_id", &BindMacroInput::spec_id),
              field("macros", &BindMacroInput::macros)
                  .doc("One entry per host knob — the full `MacroPlan` shape is in the schema."),
          })
          .deny_unknown();
  return d;
}

const Descriptor<UnbindMacroInput>& Describe<UnbindMacroInput>::get() {
  static const auto d =
      Record<UnbindMacroInput>("UnbindMacroInput",
                               {
                                   field("spec_id", &UnbindMacroInput::spec_id),
                                   field("slots", &UnbindMacroInput::slots)
                                       .doc("The slot names to free (`\"macro_01\"`…)."),
                               })
          .deny_unknown();
  return d;
}

// The diagnostics and warnings that the tool text promises are not fields of this record; it holds
// just the count.
const Descriptor<UnbindMacroOutput>& Describe<UnbindMacroOutput>::get() {
  static const auto d = Record<UnbindMacroOutput>(
      "UnbindMacroOutput", {field("removed", &UnbindMacroOutput::removed).as_index()});
  return d;
}

}  // namespace tovix::json
