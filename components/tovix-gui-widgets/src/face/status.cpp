/*
 * Paints compact status displays: transport, diagnostics, an instance chip and the output spectrum
 * with its meter. They only show state and send no messages; the chip's click copies text directly
 * through the Ui. The transport and diagnostics displays build their line in `text()`, which copes
 * with absent values, and `paint` adds a marker in front.
 */
#include "tovix/gui_widgets/face/status.hpp"

#include <cstdio>

#include "support.hpp"
#include "tovix/gui_widgets/displays.hpp"

namespace tovix::gui_widgets::face {

namespace {

// `value` with `digits` decimals, right-aligned in `width` characters.
std::string right_aligned(double value, int digits, std::size_t width) {
  std::string s = support::fixed(value, digits);
  // Pads only, never cuts: 12.5 with 2 digits becomes "12.50" and gets two spaces at width 7,
  // while a longer number pushes the text along.
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

// Absent values are left out, and the gap before the tempo appears only if a beat came first. With
// neither, the result is empty.
std::string TransportStrip::text() const {
  std::string out;
  if (transport.beat_position) out += "beat " + right_aligned(*transport.beat_position, 2, 7);
  if (transport.tempo_bpm) {
    if (!out.empty()) out += "   ";
    out += support::fixed(*transport.tempo_bpm, 1) + " BPM";
  }
  return out;
}

Vec2 TransportStrip::size(const Ui&, const Theme&) { return {180.0f, 18.0f}; }

void TransportStrip::paint(Ui& ui, const Theme& theme, Rect rect, Messages&) {
  const Painter p = ui.painter();
  const Vec2 g{rect.left() + 5.0f, rect.mid_y()};
  // Both markers are placed around the same point and the text starts at a fixed offset, so
  // starting or stopping does not shift the line.
  if (transport.playing) {
    const Vec2 triangle[3] = {g + Vec2{-2.8f, -4.0f}, g + Vec2{-2.8f, 4.0f}, g + Vec2{4.0f, 0.0f}};
    p.convex_polygon(triangle, theme.accent);
  } else {
    p.rect_filled(Rect{g - Vec2{3.4f, 3.4f}, g + Vec2{3.4f, 3.4f}}, 1.0f, theme.text_dim);
  }
  p.text({rect.left() + 17.0f, rect.mid_y()}, design::LEFT_CENTER, text(), FontId::monospace(10), theme.text_dim);
}

std::string DiagBar::text() const {
  // Has to come first, as the optional is dereferenced right after it.
  if (!diagnostics) return "no telemetry";
  const faceplate::DiagnosticsState& d = *diagnostics;
  std::string out = d.active ? "live" : "idle";
  out += "  CPU " + support::fixed(d.cpu_pct, 0) + "%";
  out += "  pk " + support::fixed(d.max_cpu_pct, 0) + "%";
  // Only a count of exactly 1 is singular: "0 voices", "1 voice", "2 voices".
  out += "  " + std::to_string(d.voices) + " voice" + (d.voices == 1 ? "" : "s");
  out += "  " + std::to_string(d.recent_xruns) + " xrun" + (d.recent_xruns == 1 ? "" : "s");
  out += "  peak " + support::fixed(d.peak, 2);
  out += "  DC " + support::fixed(d.dc, 3);
  return out;
}

Vec2 DiagBar::size(const Ui&, const Theme&) { return {420.0f, 22.0f}; }

void DiagBar::paint(Ui& ui, const Theme& theme, Rect rect, Messages&) {
  const Painter p = ui.painter();
  const Vec2 s{rect.left() + 6.0f, rect.mid_y()};
  // Missing and inactive diagnostics both give the hollow circle; the text tells them apart.
  if (diagnostics && diagnostics->active) {
    p.circle_filled(s, 4.0f, theme.accent);
  } else {
    p.circle_stroke(s, 4.0f, Stroke{1.2f, theme.text_dim});
  }
  p.text({rect.left() + 16.0f, rect.mid_y()}, design::LEFT_CENTER, text(), FontId::monospace(11), theme.text_dim);
}

Vec2 McpChip::size(const Ui& ui, const Theme&) {
  // Measures the same string and font that `paint` draws centred, leaving 6 points on each side. A
  // change to one must be made in the other.
  return {ui.text_size("MCP " + instance_id, FontId::monospace(10)).x + 12.0f, 18.0f};
}

void McpChip::paint(Ui& ui, const Theme& theme, Rect rect, Messages&) {
  // Done before the fill because the background depends on the hover state. The instance id in the
  // key keeps chips of different instances apart.
  const Response r = ui.interact(rect, ui.id().with_all("mcp-chip", instance_id), Sense::Click);
  const Painter p = ui.painter();
  p.rect_filled(rect, 4.0f, r.hovered ? theme.raised : theme.panel);
  p.rect_stroke(rect, 4.0f, Stroke{1.0f, theme.border});
  const std::string text = "MCP " + instance_id;
  p.text(rect.center(), design::CENTER_CENTER, text, FontId::monospace(10), theme.text_dim);
  ui.accessible(r, design::Role::Button, text);
  ui.hover_text(r, MCP_CHIP_TOOLTIP);
  // Copies the bare id, without the "MCP " shown on the chip.
  if (r.clicked) ui.copy_text(instance_id);
}

Vec2 OutputDisplay::size(const Ui&, const Theme&) { return {230.0f, 64.0f}; }

void OutputDisplay::paint(Ui& ui, const Theme& theme, Rect rect, Messages&) {
  const Painter p = ui.painter();
  const design::Palette palette = design::palette_of(theme);
  // At the requested width of 230 the spectrum gets 212, followed by a gap of 8 and a meter of 10.
  spectrum_at(p, Rect{rect.min, {rect.right() - 18.0f, rect.bottom()}}, spectrum, palette);
  meter_at(p, Rect{{rect.right() - 10.0f, rect.top()}, rect.max}, palette, level);
  p.text({rect.left() + 6.0f, rect.top() + 4.0f}, design::LEFT_TOP, "OUT", FontId::proportional(9), theme.text_dim);
}

}  // namespace tovix::gui_widgets::face
