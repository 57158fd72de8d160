/*
 * Describes a tovix's name, description and family for JSON, and takes the family's text name from
 * the same table, so the two cannot drift apart.
 */
#include "tovix/spec/identity.hpp"

#include "tovix/json/json.hpp"

namespace tovix::spec {

// The downcast holds because get() below returns a static declared as Enum<TovixFamily>. Being
// noexcept, this function ends the program if building that table on first use throws.
std::string_view name_of(TovixFamily family) noexcept {
  return static_cast<const json::Enum<TovixFamily>&>(json::Describe<TovixFamily>::get()).name_of(family);
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::TovixFamily;
using spec::TovixIdentity;

const Descriptor<TovixFamily>& Describe<TovixFamily>::get() {
  // The type is spelled out, unlike the auto used by the record below, because name_of casts back
  // to it. Wrapping this table in another descriptor type would make that cast undefined.
  static const Enum<TovixFamily> d("TovixFamily", {
                                                      {TovixFamily::Unknown, "unknown"},
                                                      {TovixFamily::Delay, "delay"},
                                                      {TovixFamily::Reverb, "reverb"},
                                                      {TovixFamily::Saturation, "saturation"},
                                                      {TovixFamily::Modulation, "modulation"},
                                                      {TovixFamily::Dynamics, "dynamics"},
                                                      {TovixFamily::Utility, "utility"},
                                                      {TovixFamily::Synth, "synth"},
                                                  });
  return d;
}

// A missing family is read as Unknown, and a missing description gets its default. Name has no
// default, and its schema asks for at least one character.
const Descriptor<TovixIdentity>& Describe<TovixIdentity>::get() {
  static const auto d = Record<TovixIdentity>(
      "TovixIdentity", {
                           field("name", &TovixIdentity::name).schema_members({{"minLength", 1}}),
                           field("description", &TovixIdentity::description).defaulted(),
                           field("family", &TovixIdentity::family).or_default(TovixFamily::Unknown),
                       });
  return d;
}

}  // namespace tovix::json
