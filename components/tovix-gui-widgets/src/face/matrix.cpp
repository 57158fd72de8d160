/*
 * Draws the modulation routes as a table with a header, one row per route and a footer, and lets
 * the pointer drag a row's amount bar. For each row, paint registers the bar's interaction, asks
 * drag_amount for the value to show and then draws. A value under drag lives in the GUI memory
 * under the row's id, so the routes themselves stay as given until the release sends the new
 * amount.
 */
#include "tovix/gui_widgets/face/matrix.hpp"

#include <cmath>

#include "support.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

namespace {

constexpr float AMOUNT_COLUMN = 120.0f;
constexpr float CURVE_COLUMN = 320.0f;
constexpr float DESTINATION_COLUMN = 400.0f;
constexpr float HEADER_HEIGHT = 16.0f;

// The amount a row shows this frame: the drag's value while a drag is reported, else the route's.
double drag_amount(Ui& ui, const Response& r, const Route& route, Messages& messages) {
  if (!r.drag_started && !r.dragged && !r.drag_stopped) return route.amount;
  design::Memory& memory = ui.memory();
  const std::optional<Vec2> pointer = r.interact_pointer_pos;
  // Anchored where the press went down, so the bar follows the pointer from its first point.
  const std::optional<Vec2> anchor = r.press_origin ? r.press_origin : pointer;
  // Serves the first frame of a drag, and also a later frame for which memory holds no state. With
  // no known pointer it stays unanchored, so that the first later position becomes the anchor and
  // the value does not jump.
  const DragState fresh{anchor.has_value(), anchor ? anchor->x : 0.0f, route.amount, route.amount};
  DragState state = r.drag_started ? fresh : memory.get<DragState>(r.id).value_or(fresh);
  if (pointer && (r.dragged || r.drag_stopped)) {
    if (state.anchored) {
      // The bar's full width covers the range of 2 from -1 to 1, so a move by a quarter of the
      // width adds 0.5 and a start of 0.2 becomes 0.7. Measuring from the anchor, not summing
      // frame by frame, brings the start value back when the pointer returns.
      const float moved = (pointer->x - state.anchor_x) / MATRIX_BAR_WIDTH * 2.0f;
      state.value = n::clamp_total(state.start + static_cast<double>(moved), -1.0, 1.0);
    } else {
      state.anchored = true;
      state.anchor_x = pointer->x;
    }
  }
  if (r.drag_stopped) {
    // Sent on release only, so a drag does not flood the backend. Removing the state makes the
    // next drag start from the route's amount.
    emit(messages, FaceplateAction{FaceplateAction::SetModAmount{route.node, route.arg, state.value, route.from, route.to}});
    memory.remove<DragState>(r.id);
  } else {
    memory.insert<DragState>(r.id, state);
  }
  return state.value;
}

}  // namespace

Vec2 MatrixGrid::size(const Ui&, const Theme&) {
  // The last 34 units are the footer; paint centres its text in them, 17 below the closing
  // separator.
  return {624.0f, MATRIX_ROW_HEIGHT * static_cast<float>(routes.size()) + HEADER_HEIGHT + 34.0f};
}

void MatrixGrid::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const float L = rect.left();
  const float a = L + AMOUNT_COLUMN;
  const float c = L + CURVE_COLUMN;
  const float d = L + DESTINATION_COLUMN;
  // The x of amount zero, from which the fill grows to either side.
  const float z = a + MATRIX_BAR_WIDTH / 2.0f;
  const Painter p = ui.painter();
  const design::Palette palette = design::palette_of(theme);
  const FontId header = FontId::proportional(9);
  const float hy = rect.top() + 8.0f;
  p.text({L, hy}, design::LEFT_CENTER, "SOURCE", header, theme.text_dim);
  p.text({a, hy}, design::LEFT_CENTER, "AMOUNT", header, theme.text_dim);
  p.text({c, hy}, design::LEFT_CENTER, "CURVE", header, theme.text_dim);
  p.text({d, hy}, design::LEFT_CENTER, "DESTINATION", header, theme.text_dim);
  const Stroke separator{1.0f, design::scale(theme.border, 0.5f)};
  const FontId body = FontId::proportional(11);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const Route& route = routes[i];
    const float y = rect.top() + HEADER_HEIGHT + MATRIX_ROW_HEIGHT * static_cast<float>(i);
    const float m = y + 21.5f;
    // Built from the route's own fields and not from its row number, so a drag stays with its
    // route when rows are added or reordered.
    const Id row_id = ui.id().with_all("route", route.node, route.from, route.to, route.arg);
    const Response r = ui.interact(Rect{{a, m - 12.0f}, {a + MATRIX_BAR_WIDTH, m + 12.0f}}, row_id, Sense::ClickAndDrag);
    const double v = drag_amount(ui, r, route, messages);
    // Rows out of view are not drawn (a long matrix would overflow the GUI library's draw list),
    // but their interaction runs, so a drag outlives scrolling.
    if (!ui.is_rect_visible(Rect{{L, y}, {rect.right(), y + MATRIX_ROW_HEIGHT}})) continue;
    p.line_segment({L, y}, {rect.right(), y}, separator);
    p.text({L, m}, design::LEFT_CENTER, route.source, body, theme.text);
    p.rect_filled(Rect{{a, m - 4.0f}, {a + MATRIX_BAR_WIDTH, m + 4.0f}}, 4.0f, theme.background);
    p.line_segment({z, m - 5.0f}, {z, m + 5.0f}, Stroke{2.0f, theme.rule});
    // An amount of 0.5 lands at 0.75 of the width. The clamp is needed because an undragged
    // route's amount arrives here unclamped.
    const float u = (static_cast<float>(n::clamp_total(v, -1.0, 1.0)) * 0.5f + 0.5f) * MATRIX_BAR_WIDTH + a;
    // For a negative amount u lies left of z, so min and max keep the rectangle's edges in order.
    if (std::fabs(u - z) > 0.5f) p.rect_filled(Rect{{n::min(u, z), m - 4.0f}, {n::max(u, z), m + 4.0f}}, 2.0f, theme.accent);
    // Keeps the 13-unit handle inside the bar: at amount 1 its centre stops 6.5 short of the end,
    // while the fill reaches it.
    const float xh = n::clamp_total(u, a + 6.5f, a + MATRIX_BAR_WIDTH - 6.5f);
    const Rect handle{{xh - 6.5f, m - 6.5f}, {xh + 6.5f, m + 6.5f}};
    p.rect_filled(handle, 2.0f, theme.raised);
    p.rect_stroke(handle, 2.0f, Stroke{1.0f, theme.rule});
    p.line_segment({xh, m - 3.5f}, {xh, m + 3.5f}, Stroke{1.0f, theme.text});
    p.text({a + 148.0f, m}, design::LEFT_CENTER, support::fixed(v, 2, true), FontId::monospace(10), theme.text);
    graph_well(p, Rect{{c, m - 11.0f}, {c + 48.0f, m + 11.0f}}, palette);
    p.line_segment({c + 2.0f, m + 9.0f}, {c + 46.0f, m - 9.0f}, Stroke{1.5f, theme.accent});
    p.text({d, m}, design::LEFT_CENTER, route.destination, body, theme.text);
  }
  const float fy = rect.top() + HEADER_HEIGHT + MATRIX_ROW_HEIGHT * static_cast<float>(routes.size());
  p.line_segment({L, fy}, {rect.right(), fy}, separator);
  p.text({L, fy + 17.0f}, design::LEFT_CENTER, "+ add route", FontId::proportional(10), theme.text_dim);
}

}  // namespace tovix::gui_widgets::face
