/*
 * Makes sure a spec has a visual: an absent one becomes the default theme with a fallback title,
 * and an existing one keeps its theme and any title that is not empty.
 */
#include "tovix/spec/visual/build.hpp"

#include <string>

namespace tovix::spec {

VisualSpec fill_gaps(const std::optional<VisualSpec>& visual, std::string_view fallback_title) {
  if (!visual) return build_default_visual(fallback_title);
  // Members are copied one by one, so a member added to VisualSpec is lost here unless it is
  // copied too.
  VisualSpec out;
  out.theme = visual->theme;
  out.title = visual->title.empty() ? std::string(fallback_title) : visual->title;
  return out;
}

void ensure_visual(TovixSpec& spec) { spec.visual = fill_gaps(spec.visual, spec.identity.name); }

VisualSpec build_default_visual(std::string_view title) { return VisualSpec{ThemeSpec{}, std::string(title)}; }

}  // namespace tovix::spec
