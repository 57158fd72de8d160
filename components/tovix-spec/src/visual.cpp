/*
 * Describes a spec's title and theme colours to the JSON layer. Two descriptors are nested: the
 * visual record reads its "theme" member through the theme record. A missing member is filled at
 * the level where it is missing, so a partly written theme and an absent one give different
 * colours.
 */
#include "tovix/spec/visual.hpp"

#include "tovix/json/json.hpp"

namespace tovix::json {

using spec::ThemeSpec;
using spec::VisualSpec;

namespace {

// The promise about old presets holds only while unknown members are ignored on reading, so making
// this record strict would reject documents that still carry `module_names`.
constexpr const char* VISUAL_DOC =
    "The model-authored visual IDENTITY of a tovix: title + theme colours. Module display names are NOT here — "
    "a name is a property of its graph node (`tovix_node_graph::Node::name`), never a side table keyed by node "
    "id, so it can't mislabel a same-numbered node in another graph and it dies with the node. (Old presets "
    "carrying the removed `module_names` table still parse; the field is ignored and their modules fall back "
    "to derived headings.)";

}  // namespace

// A theme read from JSON gets an empty text for each missing colour, not the default colour.
const Descriptor<ThemeSpec>& Describe<ThemeSpec>::get() {
  // With only "accent_hex" present, the other two colours come out as empty strings, so code using
  // a theme must expect empty text.
  static const auto d = Record<ThemeSpec>(
      "ThemeSpec", {
                       field("accent_hex", &ThemeSpec::accent_hex).or_default(std::string()),
                       field("panel_hex", &ThemeSpec::panel_hex).or_default(std::string()),
                       field("background_hex", &ThemeSpec::background_hex).or_default(std::string()),
                   });
  return d;
}

// A visual without "theme" gets the default theme.
const Descriptor<VisualSpec>& Describe<VisualSpec>::get() {
  static const auto d = Record<VisualSpec>("VisualSpec", {
                                                             field("theme", &VisualSpec::theme).defaulted(),
                                                             field("title", &VisualSpec::title).defaulted(),
                                                         })
                            .doc(VISUAL_DOC);
  return d;
}

}  // namespace tovix::json
