// list_wavetables and inspect_wavetable.
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/json/base64.hpp"
#include "tovix/wavetable/viz.hpp"

namespace tovix::frontier_builder {

namespace wt = tovix::wavetable;

namespace {

constexpr std::string_view LIST_NAME = "list_wavetables";
constexpr std::string_view INSPECT_NAME = "inspect_wavetable";

}  // namespace

// Copies a catalog row into strings the result owns. The `moving` flag is worked out from the
// recipe, not read from a stored field. Both tools build their rows here, so a table has the same
// name, category, character and flag in the list and in an inspection.
WavetableEntry wavetable_entry(const wt::CatalogEntry& entry) {
  return WavetableEntry{std::string(entry.name), std::string(wt::category_label(entry.category)),
                        std::string(entry.description), entry.recipe.is_moving()};
}

// Looks the table up, renders and measures it, cuts the result to one frame if nothing moves, then
// draws the image if asked. The cut has to come before the drawing, because the image and its
// legend are made from whatever frames are left. Both failures, an unknown name and a failed
// render, come back as text.
std::expected<InspectWavetableOutput, std::string> inspect_wavetable(const InspectWavetableInput& in) {
  const wt::CatalogEntry* entry = wt::catalog_entry(in.name);
  // An unknown name stops here, before any rendering, and the message points to the tool that
  // lists the valid names.
  if (entry == nullptr) {
    return std::unexpected("wavetable " + json::debug_quoted(in.name) +
                           " is not in the catalog. Use list_wavetables to browse the names.");
  }
  // A missing `frames` becomes DEFAULT_INSPECT_FRAMES. A given count is passed on as it is; this
  // function applies no range of its own.
  auto analyzed = wt::analyze_with_cycles(entry->recipe, in.frames.value_or(DEFAULT_INSPECT_FRAMES));
  if (!analyzed) {
    return std::unexpected("render " + json::debug_quoted(in.name) + " failed: " + analyzed.error().message());
  }
  // `row.moving` comes from the recipe, while the test further down uses the flag inside the
  // analysis. They are separate values, and both reach the caller.
  const WavetableEntry row = wavetable_entry(*entry);
  InspectWavetableOutput out;
  out.name = row.name;
  out.category = row.category;
  out.character = row.character;
  out.moving = row.moving;
  out.analysis = std::move(analyzed->analysis);
  std::vector<wt::Frame> cycles = std::move(analyzed->cycles);
  // With five frames of a table that doesn't move, both vectors shrink from 5 to 1 and the note is
  // added. The `min` matters for an empty vector: a plain resize to 1 would add a default-made
  // frame, whereas min(0, 1) leaves it empty. Both vectors are cut alike so that frames and cycles
  // still pair up. The movement figures were computed earlier and aren't recalculated from the
  // single frame.
  if (!out.analysis.movement.moving) {
    out.analysis.frames.resize(std::min<std::size_t>(out.analysis.frames.size(), 1));
    cycles.resize(std::min<std::size_t>(cycles.size(), 1));
    out.static_note = std::string(STATIC_TABLE_NOTE);
  }
  // The image bytes are base64 text because they travel inside a JSON result. The legend is given
  // the number of frames left, so a static table asks for a legend of 1 even if 5 were rendered.
  // In summary format both fields keep their defaults and are left out of the output.
  if (in.format == InspectWavetableFormat::Panel) {
    out.mcp_images = std::vector<std::string>{json::base64_encode(wt::render_panel(out.analysis.frames, cycles))};
    out.panel_legend = wt::legend(out.analysis.frames.size());
  }
  return out;
}

// The text is fixed: the count of 100, the category names and the other tools' names are written
// by hand. A change to the catalog or to one of those names needs a matching edit here.
ToolDescription ListWavetables::description() const {
  return {
      std::string(LIST_NAME),
      "Return the factory wavetable library — 100 named timbres across Analog/Digital/Spectral/Vowel/Bass, each "
      "with a one-line `character` (its sound) so you can pick by ear. THIS is the oscillator palette: browse it "
      "BEFORE placing oscillators, then set an `oscillator` node's source to it via `graph_set_source` with "
      "`{\"wavetable\":{\"table\":\"<name>\"}}` (unknown names are rejected at the boundary) instead of defaulting "
      "to a plain analog shape. Tables flagged `moving` sweep internally: pick one and modulate the oscillator's "
      "`position` for evolving timbre. For a CUSTOM table, use `{\"wavetable\":{\"recipe\":{...}}}` (base × "
      "spectral/shape modifier chains with {from,to} sweeps) — or `{\"wavetable\":{\"formula\":\"...\"}}` (a raw "
      "expression in `phase`, or `f(phase,pos)` for motion) as the escape hatch. When two candidates read alike, "
      "`inspect_wavetable` MEASURES one (harmonics per frame, DC, movement — optionally as an image) instead of "
      "guessing from the prose.",
      input_schema_for<NoInput>()};
}

ToolOutcome ListWavetables::execute(const json::Json& arguments) const {
  // The return type is spelled out so that the plain output converts to `std::expected`. This
  // lambda has no error path of its own.
  return execute_typed<NoInput>(LIST_NAME, arguments, NullArguments::AsEmptyObject,
                                [](NoInput) -> std::expected<ListWavetablesOutput, std::string> {
                                  ListWavetablesOutput out;
                                  // Rows keep the catalog's order, with no filter or sorting.
                                  for (const wt::CatalogEntry& entry : wt::catalog())
                                    out.wavetables.push_back(wavetable_entry(entry));
                                  return out;
                                });
}

// The default of 5 is written out here and again in the `frames` doc below, while the code uses
// DEFAULT_INSPECT_FRAMES. The three must be changed together.
ToolDescription InspectWavetable::description() const {
  return {
      std::string(INSPECT_NAME),
      "MEASURE a factory wavetable instead of trusting its one-line `character`: several single-cycle frames "
      "across morph position, each with harmonic partials 1..32 (normalized), DC offset, RMS/peak, the cycle-wrap "
      "discontinuity (the click proxy), spectral centroid (brightness), fundamental share (how 'sub' it reads), "
      "`odd_even_balance` (odd-overtone share: ~1 hollow/square, ~0.36 saw-like) and `rolloff_db_per_octave` (≈−6 "
      "saw, ≈−12 soft, ≈0 buzzy) — plus cross-frame movement (centroid excursion, spectral flux: re-shaping vs "
      "re-leveling, and rms_min/max for loudness dips across the morph). Input: {\"name\", \"frames\"? (default "
      "5), \"format\"?: \"summary\"|\"panel\"}. `panel` also attaches a PNG (one ROW per morph position, top=0 to "
      "bottom=1: cycle waveform + harmonic dB bars) so you can SEE rolloff shape, formant humps and movement at a "
      "glance. Use it to choose between tables whose descriptions read alike.",
      input_schema_for<InspectWavetableInput>()};
}

ToolOutcome InspectWavetable::execute(const json::Json& arguments) const {
  return execute_typed<InspectWavetableInput>(INSPECT_NAME, arguments, NullArguments::AsEmptyObject,
                                              [](InspectWavetableInput in) { return inspect_wavetable(in); });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

// The descriptor is a function-local static, so it is built on the first call, once even if
// threads race, and the returned reference stays valid until program exit. The other descriptors
// here follow the same pattern.
const Descriptor<WavetableEntry>& Describe<WavetableEntry>::get() {
  static const auto d = Record<WavetableEntry>("WavetableEntry", {
                                                                     field("name", &WavetableEntry::name),
                                                                     field("category", &WavetableEntry::category),
                                                                     field("character", &WavetableEntry::character),
                                                                     field("moving", &WavetableEntry::moving),
                                                                 });
  return d;
}

const Descriptor<ListWavetablesOutput>& Describe<ListWavetablesOutput>::get() {
  static const auto d =
      Record<ListWavetablesOutput>("ListWavetablesOutput", {field("wavetables", &ListWavetablesOutput::wavetables)});
  return d;
}

// Ties each enumerator to its JSON spelling. A new format needs a row here as well as a branch in
// inspect_wavetable.
const Descriptor<InspectWavetableFormat>& Describe<InspectWavetableFormat>::get() {
  static const auto d = Enum<InspectWavetableFormat>("InspectWavetableFormat",
                                                     {
                                                         {InspectWavetableFormat::Summary, "summary"},
                                                         {InspectWavetableFormat::Panel, "panel"},
                                                     });
  return d;
}

const Descriptor<InspectWavetableInput>& Describe<InspectWavetableInput>::get() {
  using I = InspectWavetableInput;
  static const auto d =
      Record<I>("InspectWavetableInput",
                {
                    field("name", &I::name).doc("A factory table name from `list_wavetables`."),
                    field("frames", &I::frames)
                        .as_index()
                        .doc("Morph positions to sample, evenly spaced 0..1 (default 5, clamped 2..16)."),
                    field("format", &I::format)
                        .no_schema_default()
                        .doc("`\"summary\"` (default): measurements only. `\"panel\"`: also attach the waveform + "
                             "harmonic-bars PNG as MCP image content."),
                })
          .deny_unknown()
          .doc("Input for `inspect_wavetable`.");
  return d;
}

// The last three fields are written only when they differ from their defaults. A summary of a
// moving table has none of them, a summary of a static one has `static_note`, and a panel of a
// static one has all three. The image key is `_mcp_images`, with a leading underscore that the
// member name lacks.
const Descriptor<InspectWavetableOutput>& Describe<InspectWavetableOutput>::get() {
  using O = InspectWavetableOutput;
  static const auto d = Record<O>("InspectWavetableOutput", {
                                                                field("name", &O::name),
                                                                field("category", &O::category),
                                                                field("character", &O::character),
                                                                field("moving", &O::moving),
                                                                field("analysis", &O::analysis),
                                                                field("static_note", &O::static_note).omit_default(),
                                                                field("panel_legend", &O::panel_legend).omit_default(),
                                                                field("_mcp_images", &O::mcp_images).omit_default(),
                                                            });
  return d;
}

}  // namespace tovix::json
