/*
 * Builds the JSON descriptors for the control part of a spec, from a binding's metadata up to the
 * list that holds the bindings. The descriptors nest through their member types: the spec record
 * refers to bindings, and a binding refers to its origin and metadata. Each get() builds its table
 * on the first call, in a function-local static, and then returns the same object, so callers can
 * keep the reference. Quoted field names are the JSON keys and are tied to C++ members by pointer,
 * so a member can be renamed freely while a changed string alters the stored format.
 */
#include "tovix/spec/controls.hpp"

#include "tovix/json/json.hpp"

namespace tovix::json {

using spec::BindingOrigin;
using spec::ControlBinding;
using spec::ControlMeta;
using spec::ControlSpec;

namespace {

// These texts are handed to doc() below and so become part of the descriptors. An edit here
// changes data that the program carries, not just a source comment.
constexpr const char* ORIGIN_DOC =
    "Who created a [`ControlBinding`] — orthogonal to its slot class. Binary by design: `automate-all` only "
    "ever auto-exposes continuous args (Macro slots) and mod amounts (Depth slots); toggles and selectors "
    "come ONLY from authored `bind_macro`, so they're always `Authored` and the strip keeps them for free.";

constexpr const char* BINDING_ORIGIN_DOC =
    "How this binding came to exist. Authored bindings are the deliberate controls the model hand-made "
    "(`bind_macro`) — they surface on the faceplate MACROS strip. `Auto` bindings are the `automate-all` "
    "auto-exposure of otherwise-unbound args/depths — host-automatable, but kept OFF the strip (they'd flood "
    "it). Independent of slot CLASS: whether a binding drives a macro, toggle, selector, or depth is on "
    "`slot`.";

constexpr const char* META_DOC =
    "Per-binding musician-facing metadata (the spec's `surface` key — the wire name is unchanged). Renamed "
    "from `ControlSurface`, which collided with `tovix-control-surface`'s renderable surface model — a "
    "different thing. The old `unit: String` field is gone: an arg's display unit is the typed `ArgUnit` on "
    "its catalog row, not free text in the spec (old specs carrying the key just have it ignored).";

}  // namespace

// The strings pair with the enumerators by value, so the order of the rows is free, but "authored"
// and "auto" are what saved specs contain.
const Descriptor<BindingOrigin>& Describe<BindingOrigin>::get() {
  static const auto d =
      Enum<BindingOrigin>("BindingOrigin",
                          {
                              {BindingOrigin::Authored, "authored",
                               "Hand-authored by the model via `bind_macro`. Shown on the MACROS strip."},
                              {BindingOrigin::Auto, "auto", "Auto-exposed by the `automate-all` pass. Host-automatable only."},
                          })
          .doc(ORIGIN_DOC);
  return d;
}

const Descriptor<ControlMeta>& Describe<ControlMeta>::get() {
  // The control records' positional forms, read from text, stop at their last field.
  static const auto d = positional_stops_at_end(
      Record<ControlMeta>(
          "ControlMeta",
          {
              field("role", &ControlMeta::role)
                  .defaulted()
                  .omit_default()
                  .doc("Musician-facing intent such as `raw`, `tone`, `air`, `character`, or `mix`."),
              field("display", &ControlMeta::display)
                  .defaulted()
                  .omit_default()
                  .doc("Value policy for multi-target macros: `first_target`, `normalized_percent`, or `label_only`."),
              field("group", &ControlMeta::group)
                  .defaulted()
                  .omit_default()
                  .doc("Optional semantic group id for layout/tooltip grouping."),
              field("priority", &ControlMeta::priority)
                  .omit_default()
                  .doc("Lower values sort earlier in dense musician-facing layouts."),
          })
          .doc(META_DOC));
  return d;
}

// A binding without an origin is read as Authored, and an Authored origin is left out on writing,
// so "auto" is the value that shows up in the JSON. Slot and targets carry no default. Surface is
// optional and is empty on bindings made from macro plans. Keep the field order, since the record
// also has a positional form.
const Descriptor<ControlBinding>& Describe<ControlBinding>::get() {
  static const auto d = positional_stops_at_end(Record<ControlBinding>(
      "ControlBinding",
      {
          field("slot", &ControlBinding::slot),
          field("label", &ControlBinding::label).defaulted(),
          field("surface", &ControlBinding::surface).omit_default(),
          field("origin", &ControlBinding::origin).or_default(BindingOrigin::Authored).omit_default().doc(BINDING_ORIGIN_DOC),
          field("targets", &ControlBinding::targets),
      }));
  return d;
}

// The outermost control record has one field without a default, so the bindings key is expected
// even when the list is empty.
const Descriptor<ControlSpec>& Describe<ControlSpec>::get() {
  static const auto d =
      positional_stops_at_end(Record<ControlSpec>("ControlSpec", {field("bindings", &ControlSpec::bindings)}));
  return d;
}

}  // namespace tovix::json
