// The document's identity: its name, description and sound family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tovix/json/fwd.hpp"

namespace tovix::spec {

// The category label of a sound. JSON: its name in lower case ("delay").
enum class TovixFamily : std::uint8_t {
  Unknown = 0,
  Delay = 1,
  Reverb = 2,
  Saturation = 3,
  Modulation = 4,
  Dynamics = 5,
  Utility = 6,
  Synth = 7,
};

// "unknown", "delay", ... "synth".
[[nodiscard]] std::string_view name_of(TovixFamily family) noexcept;

struct TovixIdentity {
  std::string name;
  std::string description;  // empty when not given
  TovixFamily family{TovixFamily::Unknown};

  friend bool operator==(const TovixIdentity&, const TovixIdentity&) = default;
};

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::TovixFamily> {
  static const Descriptor<spec::TovixFamily>& get();
};
template <>
struct Describe<spec::TovixIdentity> {
  static const Descriptor<spec::TovixIdentity>& get();
};
}  // namespace tovix::json
