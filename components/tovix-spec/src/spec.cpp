/*
 * Moves a whole spec between its in-memory form and JSON, as text or as a parsed value, and
 * exports its schema. The free functions hold no logic of their own: each calls the generic json
 * layer for TovixSpec, whose field list is the descriptor at the end. Reads return a Result, so
 * bad input reaches the caller as an error value.
 */
#include "tovix/spec/spec.hpp"

namespace tovix::spec {

json::Result<TovixSpec> spec_from_text(std::string_view text) {
  return json::from_text<TovixSpec>(text);
}

json::Result<TovixSpec> spec_from_value(const json::Json& value) {
  return json::from_value<TovixSpec>(value);
}

std::string spec_to_text(const TovixSpec& spec) {
  return json::to_text(spec);
}

// Appends after whatever `out` already holds, so a caller that reuses a buffer must clear it
// first.
void write_spec_text(const TovixSpec& spec, std::string& out) {
  out += json::to_text(spec);
}

json::Json spec_to_value(const TovixSpec& spec) {
  return json::to_value(spec);
}

json::Json spec_schema() {
  return json::document_schema<TovixSpec>();
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::TovixSpec;

namespace {

constexpr const char* SYNTH_DOC =
    "`Some` ⇒ this is a synth (instrument): `graph` is one voice, the runtime fans it to `voice_count` voices "
    "driven by MIDI notes. `None` ⇒ an effect (today's audio-in→out path), unchanged. Default-`None` keeps "
    "every existing effect spec byte-compatible.";

}  // namespace

// A document without "safety" gets the record default (32, 48, 1.0, 0).
const Descriptor<TovixSpec>& Describe<TovixSpec>::get() {
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for later callers.
  static const auto d = Record<TovixSpec>(
      "TovixSpec", {
                       field("schema_version", &TovixSpec::schema_version).schema_members({{"minimum", 1.0}}),
                       field("identity", &TovixSpec::identity),
                       field("graph", &TovixSpec::graph),
                       field("controls", &TovixSpec::controls),
                       field("visual", &TovixSpec::visual),
                       field("safety", &TovixSpec::safety).defaulted(),
                       field("synth", &TovixSpec::synth).doc(SYNTH_DOC),
                   });
  return d;
}

}  // namespace tovix::json
