// The faceplate's theme: three colours, kept as text.
#pragma once

#include <string>

#include "tovix/json/fwd.hpp"

namespace tovix::spec {

// Three colours, each meant as "#" and six hexadecimal digits. The default is the system's
// theme; a theme read from JSON without a key gets an empty text for it.
struct ThemeSpec {
  std::string accent_hex{"#2e8c7b"};
  std::string panel_hex{"#f2efe9"};
  std::string background_hex{"#e9e6e0"};

  friend bool operator==(const ThemeSpec&, const ThemeSpec&) = default;
};

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::ThemeSpec> {
  static const Descriptor<spec::ThemeSpec>& get();
};
}  // namespace tovix::json
