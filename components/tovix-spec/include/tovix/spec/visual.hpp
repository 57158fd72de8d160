// The faceplate's title and theme colours, kept as text.
#pragma once

#include <string>

#include "tovix/json/fwd.hpp"
#include "tovix/spec/visual/theme.hpp"

namespace tovix::spec {

struct VisualSpec {
  ThemeSpec theme;
  std::string title;  // empty counts as missing

  friend bool operator==(const VisualSpec&, const VisualSpec&) = default;
};

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::VisualSpec> {
  static const Descriptor<spec::VisualSpec>& get();
};
}  // namespace tovix::json
