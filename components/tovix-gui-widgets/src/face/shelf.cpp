/*
 * Assembles element trees for the faceplate and leaves the painting to the elements. A shelf is a
 * bordered or plain panel with a fixed-width heading beside its wrapping children; a field stacks
 * a caption, a control and a readout. Both end up inside an Accessible that carries their name and
 * role.
 */
#include "tovix/gui_widgets/face/shelf.hpp"

#include "support.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/gui_widgets/face/navigation.hpp"

namespace tovix::gui_widgets::face {

using Stack = design::Stack<FaceplateMsg>;
using Text = design::Text<FaceplateMsg>;

namespace {

ElementPtr text(std::string s, std::uint8_t style, std::optional<float> wrap) {
  auto t = std::make_unique<Text>(std::move(s), style);
  t->wrap = wrap;
  return t;
}

}  // namespace

// Callable only on an rvalue because it moves `trailing` and `children` into the tree, so a Shelf
// can be turned into a view just once.
ElementPtr Shelf::view() && {
  const bool has_trailing = trailing != nullptr;
  auto heading = std::make_unique<Stack>(1, 0, has_trailing ? 3 : 1);
  heading->items.push_back({std::nullopt, text(design::to_upper(title), 1, SHELF_HEADING_WIDTH)});
  if (!subtitle.empty()) heading->items.push_back({std::nullopt, text(subtitle, 4, SHELF_HEADING_WIDTH)});
  if (has_trailing) heading->items.push_back({std::nullopt, std::move(trailing)});
  auto body = std::make_unique<Stack>(
      Stack(0, 1, 5)
          .child(std::make_unique<design::Sized<FaceplateMsg>>(SHELF_HEADING_WIDTH, std::nullopt, std::move(heading)))
          .child(std::make_unique<design::Wrap<FaceplateMsg>>(std::move(children), wrap_width, 4, 4)));
  auto panel = std::make_unique<design::Panel<FaceplateMsg>>(std::move(body), 4, border_tone, 2, bordered);
  // Uses the title as written, while the heading shows it in capitals: "Osc" is drawn as "OSC" but
  // named "shelf:Osc".
  return std::make_unique<Accessible>("shelf:" + title, ROLE_COLLAPSING_HEADER, std::move(panel));
}

// Takes ownership of `control`. The readout is added even when empty, so the column has three
// children in every case.
ElementPtr field(std::string_view caption, ElementPtr control, std::string_view readout, float width, float height) {
  auto column = std::make_unique<Stack>(Stack(1, 1, 1)
                                            .child(text(design::to_upper(caption), 2, std::nullopt))
                                            .child(std::move(control))
                                            .child(text(std::string(readout), 3, std::nullopt)));
  auto sized = std::make_unique<design::Sized<FaceplateMsg>>(width, height, std::move(column));
  return std::make_unique<Accessible>(caption, ROLE_PANEL, std::move(sized));
}

}  // namespace tovix::gui_widgets::face
