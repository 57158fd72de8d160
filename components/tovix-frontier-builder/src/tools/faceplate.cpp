/*
 * Changes the title, colours and module names of a stored tovix and reports which modules can be
 * named. The tool parses its arguments and hands apply_faceplate to edit_spec_typed, which runs it
 * on the working spec for the given id. Title and colours go into the spec's visual part, while
 * module names are written onto the nodes of the dsp graphs. Names that point at no known module
 * don't fail the call; they are listed in the returned note. The list of nameable modules is
 * derived from the spec after the edits, and its node and module pairs are what a later call uses
 * to address a module.
 */
#include "tovix/frontier_builder/tools/faceplate.hpp"

#include <set>
#include <utility>

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/frontier_builder/surface.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/visual/build.hpp"

namespace tovix::frontier_builder {

namespace {

constexpr std::string_view NAME = "set_faceplate";

// An empty string means "keep the current colour". The text isn't checked here, so a value of the
// wrong form would be copied as it is.
void take_colour(std::string& colour, const std::string& given) {
  if (!given.empty()) colour = given;
}

}  // namespace

// Reduces the controls of the derived surface to one row per module, in order of first appearance.
// A module that has no control on the surface gets no row.
std::vector<NameableModule> nameable_modules(const spec::TovixSpec& spec) {
  std::vector<NameableModule> out;
  // The key needs the graph as well as the id: module 2 in "voice" and module 2 in "fx" are
  // different modules.
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (const SurfaceControlRef& c : derive_surface(spec).controls) {
    // Skipped before the key is recorded, so such a knob can't hide a later ordinary control of
    // the same module.
    if (c.host_slot_knob) continue;
    // `second` is false when the pair is already in the set. A module with three knobs gives one
    // row, labelled from the first.
    if (!seen.emplace(c.graph, c.node_id).second) continue;
    out.push_back(NameableModule{c.graph, c.node_id, c.module});
  }
  return out;
}

// Edits `spec` directly and has no error result. Each part of the input is optional, and a part
// left out leaves the existing values alone.
SetFaceplateOutput apply_faceplate(spec::TovixSpec& spec, const SetFaceplateInput& input) {
  // Works on a copy of the current visual, or on a default one if the spec has none. `spec.visual`
  // itself isn't touched until the fill_gaps call below.
  spec::VisualSpec visual =
      spec.visual ? *spec.visual : spec::build_default_visual(spec.identity.name);
  if (input.theme) {
    take_colour(visual.theme.accent_hex, input.theme->accent_hex);
    take_colour(visual.theme.panel_hex, input.theme->panel_hex);
    take_colour(visual.theme.background_hex, input.theme->background_hex);
  }
  if (input.title) {
    // A title of nothing but white space is ignored, so it can't blank the name. "  Acid Bass " is
    // stored as "Acid Bass".
    const std::string_view trimmed = json::trim_white_space(*input.title);
    if (!trimmed.empty()) {
      // The title and the identity name are set together so that the header and the tovix's name
      // agree.
      spec.identity.name = std::string(trimmed);
      visual.title = std::string(trimmed);
    }
  }
  // Has to follow the title step, since it is given the identity name and should see the new one.
  spec.visual = spec::fill_gaps(visual, spec.identity.name);

  std::vector<std::string> skipped;
  for (const NameEntry& entry : input.names.value_or(std::vector<NameEntry>{})) {
    spec::NodeSpec* node = spec.graph.node_mut(spec::SpecNodeId(entry.node));
    std::optional<std::string> name;
    // A blank name leaves the optional empty, which clears the stored name. Trimming is only for
    // this test: a name that isn't blank is stored with its outer spaces.
    if (!json::trim_white_space(entry.name).empty()) name = entry.name;
    // The order of the tests guards the calls: the node must exist, then have a dsp graph, before
    // set_name runs on it. Any failure records the entry and the loop goes on, so the other names
    // still take effect.
    const bool applied =
        node != nullptr && node->dsp && node->dsp->set_name(node_graph::NodeId(entry.module), name);
    if (!applied) skipped.push_back(entry.node + "#" + std::to_string(entry.module));
  }

  // Derived after the names are applied, so the rows reflect the edited spec.
  SetFaceplateOutput out{std::string(FACEPLATE_SET_NOTE), nameable_modules(spec)};
  if (!skipped.empty()) {
    out.note += "; ignored name for unknown module(s) [";
    // Two misses, module 9 in "fx" and module 40 in "voice", end the note with ["fx#9",
    // "voice#40"].
    for (std::size_t i = 0; i < skipped.size(); ++i) {
      if (i > 0) out.note += ", ";
      out.note += json::debug_quoted(skipped[i]);
    }
    out.note += "]";
  }
  return out;
}

ToolDescription SetFaceplate::description() const {
  return {
      std::string(NAME),
      R"~(Style the tovix's faceplate. The editor honours three things — the TITLE, the module NAMES and the color THEME; the layout is derived from the graph's signal flow (parallel branches, chain order), so shape it by shaping the graph, not by placing tiles. ALWAYS set `title` to a real, specific NAME for the tovix you built (e.g. "Gravity Duck", "Acid Bass") — the title IS the tovix's name (header and identity), and a patch left at the default "New Tovix" reads as unfinished. Input: {"spec_id": "spec_NN", "title"?: string, "names"?: [{"node": "voice", "module": 2, "name": "Amp Env"}], "theme"?: {"accent_hex", "panel_hex", "background_hex"}}, colors written "#rrggbb". `names`: NAME every module so the user knows what each block is FOR — the faceplate is generated per tovix, so bare headings like "Envelope" or "Effect", or two blocks of the same kind, are ambiguous. Reference each module by its (node, module) pair from `nameable_modules`; the name is stored ON that graph node, and an empty name reverts to the derived heading. The name shows as the block's heading in the editor AND as the automation submenu its bound parameters file under in the DAW. `theme` recolors the WHOLE tovix: accent_hex (knob arcs, indicators, active handles), panel_hex (module tile fill), background_hex (the canvas behind the tiles); omitting a color, or the whole `theme`, KEEPS the existing colors, so a later name-only or one-color call never resets the rest. Edits the stable spec_id in place; returns {"note": ..., "nameable_modules": [...]}.)~",
      input_schema_for<SetFaceplateInput>()};
}

ToolOutcome SetFaceplate::execute(const json::Json& arguments) const {
  auto input = parse_input<SetFaceplateInput>(arguments, NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  return edit_spec_typed(
      store_, input->spec_id,
      [&in = *input](spec::TovixSpec& working) -> EditResult<SetFaceplateOutput> {
        return apply_faceplate(working, in);
      });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::NameableModule;
using frontier_builder::NameEntry;
using frontier_builder::SetFaceplateInput;
using frontier_builder::SetFaceplateOutput;

const Descriptor<NameEntry>& Describe<NameEntry>::get() {
  static const auto d =
      Record<NameEntry>(
          "NameEntry",
          {
              field("node", &NameEntry::node)
                  .doc(
                      R"(The spec graph node holding the dsp graph (`"voice"`, `"fx"`, `"master"`).)"),
              field("module", &NameEntry::module)
                  .doc("The dsp-node id within that graph (from `nameable_modules`)."),
              field("name", &NameEntry::name)
                  .doc(R"(The display name ("Amp Env", "Sub Osc"); empty = back to derived.)"),
          })
          .deny_unknown()
          .doc(
              "One module-name edit: a typed reference to a graph node plus the name to stamp on it. An empty `name` "
              "clears back to the derived heading.");
  return d;
}

const Descriptor<SetFaceplateInput>& Describe<SetFaceplateInput>::get() {
  // The three optional fields show a null default in the schema, while `spec_id` has none. Unknown
  // keys are refused.
  static const auto d =
      Record<SetFaceplateInput>(
          "SetFaceplateInput",
          {
              field("spec_id", &SetFaceplateInput::spec_id),
              field("title", &SetFaceplateInput::title).schema_members(Json{{"default", nullptr}}),
              field("theme", &SetFaceplateInput::theme).schema_members(Json{{"default", nullptr}}),
              field("names", &SetFaceplateInput::names)
                  .schema_members(Json{{"default", nullptr}})
                  .doc(
                      "Per-module display names — what each block is FOR. Each entry references its node as listed "
                      "by `nameable_modules`."),
          })
          .deny_unknown()
          .doc(
              "Typed input — schema + parser from one source. Only the fields the faceplate renderer honours are "
              "accepted: `title`, `theme` (the colors) and `names` (the module display names); a malformed `theme` "
              "is an error instead of being dropped silently.");
  return d;
}

const Descriptor<NameableModule>& Describe<NameableModule>::get() {
  // `node` and `module` have the same keys as in NameEntry, so a row from the output can be copied
  // into `names`, with `label` replaced by `name`.
  static const auto d =
      Record<NameableModule>("NameableModule", {
                                                   field("node", &NameableModule::node),
                                                   field("module", &NameableModule::module),
                                                   field("label", &NameableModule::label),
                                               });
  return d;
}

const Descriptor<SetFaceplateOutput>& Describe<SetFaceplateOutput>::get() {
  static const auto d = Record<SetFaceplateOutput>(
      "SetFaceplateOutput", {
                                field("note", &SetFaceplateOutput::note),
                                field("nameable_modules", &SetFaceplateOutput::nameable_modules),
                            });
  return d;
}

}  // namespace tovix::json
