/*
 * Draws a song as a scrollable piano roll with a fixed keyboard on the left and a bar ruler on
 * top, and reports when the user starts dragging the song's region out of the ruler.
 * PianoRollLayout picks the pitch rows, SongMeasures the tick lengths, and Axis turns ticks into
 * pixels. The roll is drawn first inside the scroll area, which yields the scroll offset; keyboard
 * and ruler are then drawn outside it with that offset so that they line up. Paint order is
 * stacking order throughout.
 */
#include "tovix/midi_studio/piano_roll.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tovix/design/painter.hpp"
#include "tovix/midi_studio/widgets.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::midi_studio {

using design::Color32;
using design::Rect;
using design::Stroke;
using design::Vec2;

namespace {

constexpr Color32 GUTTER = Color32::from_rgb(24, 24, 24);
constexpr Color32 WHITE_KEY = Color32::from_rgb(212, 212, 212);
constexpr Color32 BLACK_KEY = Color32::from_rgb(40, 40, 40);
constexpr Color32 KEY_SEPARATOR = Color32::from_rgb(120, 120, 120);
constexpr Color32 FRAME = Color32::from_rgb(70, 70, 70);
constexpr Color32 RULER = Color32::from_rgb(28, 28, 28);
constexpr Color32 BAR_LINE = Color32::from_rgb(96, 96, 96);
constexpr Color32 BAR_NUMBER = Color32::from_rgb(170, 170, 170);
constexpr Color32 BEAT_LINE = Color32::from_rgb(64, 64, 64);
constexpr Color32 BLACK_ROW = Color32::from_rgb(30, 30, 30);
constexpr Color32 EXTENT_TINT = Color32::from_premultiplied(18, 34, 26, 40);
constexpr Color32 EXTENT_LINE = Color32::from_rgb(111, 201, 141);
constexpr Color32 AFTER_END = Color32::from_premultiplied(0, 0, 0, 90);
constexpr Color32 HANDLE_IDLE = Color32::from_premultiplied(24, 46, 34, 120);
// This is EXTENT_LINE at alpha 89, already multiplied: 111 * 89 / 255 gives 39. Changing the alpha
// means changing the other channels too.
constexpr Color32 HANDLE_HOT = Color32::from_premultiplied(39, 70, 49, 89);
constexpr Color32 NOTE_OUTLINE = Color32::from_premultiplied(0, 0, 0, 150);
constexpr Color32 PLAYHEAD = Color32::from_rgb(255, 224, 130);
constexpr std::array<Color32, 6> TRACK_COLOURS{
    Color32::from_rgb(79, 195, 247),  Color32::from_rgb(129, 199, 132), Color32::from_rgb(255, 183, 77),
    Color32::from_rgb(229, 115, 115), Color32::from_rgb(186, 104, 200), Color32::from_rgb(77, 182, 172)};

// No more lines than this are drawn in one pass, whatever the song's ticks.
constexpr std::uint64_t MAX_LINES = 1u << 16;
// Grid lines closer than this many ticks (2 pixels) would only smear into each other: the grid is
// then drawn every few bars; bar numbers closer than 128 ticks (8 pixels) likewise.
constexpr std::uint64_t MIN_GRID_TICKS = 32;
constexpr std::uint64_t MIN_MARK_TICKS = 128;

// The step of the lines drawn: `step` itself when it is wide enough, else the first multiple of
// `bar` that is.
std::uint64_t drawn_step(std::uint64_t step, std::uint64_t bar, std::uint64_t min_ticks) noexcept {
  if (step >= min_ticks) return step;
  // Rounds up to whole bars: a bar of 12 ticks with a minimum of 32 gives 12 * 3 = 36, while a bar
  // of 48 is used as it is. `bar` must not be zero.
  return bar >= min_ticks ? bar : bar * ((min_ticks + bar - 1) / bar);
}

bool is_black_key(std::uint8_t pitch) noexcept {
  switch (pitch % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
  }
}

// Tick sums stop at the largest value instead of wrapping, as a wrapped limit would come out small
// and cut the grid short.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Ticks and pixels, measured from a left edge at `origin`.
struct Axis {
  // Kept in double so that a far tick and a far scroll position cancel precisely; only the
  // resulting pixel is rounded to float.
  double origin;
  [[nodiscard]] float x(std::uint64_t tick) const noexcept {
    return static_cast<float>(origin + static_cast<double>(tick) * PianoRollLayout::PIXELS_PER_TICK);
  }
  [[nodiscard]] double tick_at(float x) const noexcept { return (x - origin) / PianoRollLayout::PIXELS_PER_TICK; }
};

// Calls `f(k, tick)` for every multiple tick = k * step up to `limit` that lies between the ticks
// `lo` and `hi` (one step of slack either side), in order.
template <class F>
void visible_multiples(std::uint64_t step, std::uint64_t limit, double lo, double hi, F&& f) {
  // Written as a negation so that a NaN bound also ends here.
  if (step == 0 || !(hi >= lo)) return;
  const double s = static_cast<double>(step);
  // With step 480 and visible ticks 1000 to 2000, k runs from 2 to 5, giving 960, 1440, 1920 and
  // 2400. A limit of 1920 would stop it at 4.
  const double k_lo = std::floor(numeric::max(lo, 0.0) / s);
  const double k_hi = std::floor(numeric::max(hi, 0.0) / s) + 1.0;
  std::uint64_t k = numeric::saturating_cast<std::uint64_t>(k_lo);
  const std::uint64_t k_end = std::min(numeric::saturating_cast<std::uint64_t>(k_hi), limit / step);
  for (std::uint64_t n = 0; k <= k_end && n < MAX_LINES; ++k, ++n) {
    // k never exceeds limit / step, so the product cannot overflow.
    f(k, k * step);
    // Incrementing the largest value would wrap to zero and start over.
    if (k == UINT64_MAX) break;
  }
}

void vertical(const design::Painter& p, float x, float top, float bottom, float width, Color32 c) {
  p.line_segment({x, top}, {x, bottom}, Stroke{width, c});
}

}  // namespace

// The rows span the song's notes plus two on either side, held within 0 to 127: pitches 60 to 72
// give rows 58 to 74. A song without notes keeps the layout's default range.
PianoRollLayout PianoRollLayout::for_song(const midi::Song& song) {
  PianoRollLayout layout;
  bool any = false;
  std::uint8_t lo = 127, hi = 0;
  for (const midi::Track& track : song.tracks)
    for (const midi::Note& note : track.notes) {
      any = true;
      lo = std::min(lo, note.pitch);
      hi = std::max(hi, note.pitch);
    }
  if (any) {
    layout.lowest_pitch = lo < 2 ? 0 : static_cast<std::uint8_t>(lo - 2);
    layout.highest_pitch = static_cast<std::uint8_t>(std::min(hi + 2, 127));
  }
  return layout;
}

float PianoRollLayout::row_y(std::uint8_t pitch) const noexcept {
  // A pitch outside the rows is placed on the nearest edge row. The highest pitch sits at y 0, so
  // with 74 on top pitch 60 starts 14 rows down.
  const std::uint8_t p = std::clamp(pitch, lowest_pitch, highest_pitch);
  return static_cast<float>(highest_pitch - p) * row_height;
}

SongMeasures SongMeasures::of(const midi::Song& song) noexcept {
  SongMeasures m;
  // ppq counts ticks per quarter note, so 480 with denominator 8 gives a beat of 240. Beat and bar
  // are held at 1 or more because both serve as steps and divisors.
  m.beat = std::max<std::uint64_t>(std::uint64_t{song.ppq} * 4 / std::max<std::uint64_t>(song.denominator, 1), 1);
  m.bar = std::max<std::uint64_t>(song.ticks_per_bar(), 1);
  m.end = song.length_ticks();
  // Counts a started bar as whole. With bars of 1920 and a song of 2000 ticks, bar_end is 3840 and
  // grid_limit is 1920 * 3 = 5760. Adding the remainder test avoids the overflow that rounding up
  // by bar - 1 could cause.
  const std::uint64_t whole = m.end / m.bar + (m.end % m.bar != 0 ? 1 : 0);
  m.bar_end = saturating_mul(whole, m.bar);
  m.grid_limit = saturating_mul(m.bar, saturating_add(m.end / m.bar, 2));
  return m;
}

namespace piano_roll {

// Returns true only in the frame in which a drag of the region begins. The caller's ui gives up
// all its remaining space.
bool show(design::Ui& ui, const midi::Song& song, std::optional<std::uint64_t> playhead) {
  const PianoRollLayout layout = PianoRollLayout::for_song(song);
  const SongMeasures m = SongMeasures::of(song);
  const bool has_notes = song.note_count() > 0;
  const float ppt = layout.pixels_per_tick;
  const float rh = layout.row_height;

  const Rect R{ui.cursor(), ui.max_rect().max};
  (void)ui.allocate_space(R.size());
  // O is where the keyboard, the ruler and the roll meet.
  const Vec2 O = R.min + Vec2{PianoRollLayout::GUTTER_WIDTH, PianoRollLayout::RULER_HEIGHT};
  // Leaves one quarter note of room after the last note.
  const Vec2 content{numeric::max(static_cast<float>(m.end) * ppt, 1.0f) + static_cast<float>(song.ppq) * ppt,
                     static_cast<float>(layout.rows()) * rh};

  design::ScrollAreaOptions options;
  options.horizontal = true;
  options.vertical = true;
  options.always_show_bars = false;
  options.bars.track = Color32::from_rgb(36, 36, 36);
  options.bars.handle = Color32::from_rgb(90, 90, 90);
  options.bars.handle_hot = Color32::from_rgb(130, 130, 130);
  Vec2 scroll;
  // In a space smaller than gutter and ruler this gives an empty area, not an inverted one.
  const Rect outer{O, {numeric::max(R.max.x, O.x), numeric::max(R.max.y, O.y)}};
  ui.scroll_area(ui.id().with("piano_roll"), outer, options, [&](design::Ui& inner) {
    const Vec2 visible = outer.size();
    // At least as large as the view, so the rows and shading fill it for a short song too.
    const Rect C = inner.allocate_space({numeric::max(content.x, visible.x), numeric::max(content.y, visible.y)});
    // Scrolling moves C.min away from O: content that starts 200 pixels left of O gives scroll.x
    // 200.
    scroll = O - C.min;
    const Rect clip = inner.clip_rect();
    const design::Painter p = inner.painter();
    const Axis axis{C.min.x};
    // Shapes across the whole width are cut to what can be seen.
    const float left = numeric::max(C.min.x, clip.min.x - 2), right = numeric::min(C.max.x, clip.max.x + 2);
    const float top = C.min.y, bottom = C.max.y;
    const double lo_tick = axis.tick_at(clip.min.x), hi_tick = axis.tick_at(clip.max.x);

    for (unsigned pitch = layout.lowest_pitch; pitch <= layout.highest_pitch; ++pitch) {
      if (!is_black_key(static_cast<std::uint8_t>(pitch))) continue;
      const float y = top + layout.row_y(static_cast<std::uint8_t>(pitch));
      p.rect_filled(Rect{{left, y}, {right, y + rh}}, 0, BLACK_ROW);
    }
    visible_multiples(drawn_step(m.beat, m.bar, MIN_GRID_TICKS), m.grid_limit, lo_tick, hi_tick,
                      [&](std::uint64_t, std::uint64_t t) {
      // A step widened by drawn_step is a multiple of the bar, so a thinned grid holds bar lines
      // only.
      const bool on_bar = t % m.bar == 0;
      vertical(p, axis.x(t), top, bottom, on_bar ? 1.5f : 0.7f, on_bar ? BAR_LINE : BEAT_LINE);
    });
    for (unsigned pitch = layout.lowest_pitch; pitch <= layout.highest_pitch; ++pitch) {
      // Multiples of 12 are the C pitches; a thin line along the top of their rows marks the
      // octaves.
      if (pitch % 12 != 0) continue;
      const float y = top + layout.row_y(static_cast<std::uint8_t>(pitch));
      p.line_segment({left, y}, {right, y}, Stroke{0.5f, FRAME});
    }
    if (has_notes) {
      // The marked region ends on a bar line, not at the last note, and matches the band in the
      // ruler.
      const float end_x = axis.x(m.bar_end);
      p.rect_filled(Rect{{left, top}, {numeric::min(end_x, right), bottom}}, 0, EXTENT_TINT);
      vertical(p, axis.x(0), top, bottom, 1.5f, EXTENT_LINE);
      vertical(p, end_x, top, bottom, 1.5f, EXTENT_LINE);
      if (C.max.x > end_x) p.rect_filled(Rect{{numeric::max(end_x, left), top}, {right, bottom}}, 0, AFTER_END);
    }
    for (std::size_t ti = 0; ti < song.tracks.size(); ++ti) {
      const Color32 base = TRACK_COLOURS[ti % TRACK_COLOURS.size()];
      for (const midi::Note& note : song.tracks[ti].notes) {
        const float x0 = axis.x(note.start);
        const float x1 = numeric::max(axis.x(midi::note_end(note)), x0 + 1.0f);
        // Only notes wholly out of view are skipped; one that spans the view has both ends outside
        // it and is still drawn.
        if (x1 < clip.min.x || x0 > clip.max.x) continue;
        const float y = top + layout.row_y(note.pitch);
        const Rect r = Rect{{x0, y}, {x1, y + rh}}.shrink(0.5f);
        // Louder notes are more opaque: velocity 0 gives 130, 100 gives 228 and 127 gives 255. The
        // cap keeps a larger value from wrapping in the cast.
        const unsigned alpha = std::min(130u + note.velocity * 125u / 127u, 255u);
        p.rect_filled(r, 2, Color32::from_unmultiplied(base.r, base.g, base.b, static_cast<std::uint8_t>(alpha)));
        p.rect_stroke(r, 2, Stroke{0.5f, NOTE_OUTLINE});
      }
    }
    if (playhead) vertical(p, axis.x(*playhead), top, bottom, 1.5f, PLAYHEAD);
  });
  const float sx = scroll.x, sy = scroll.y;

  // The keyboard.
  {
    const design::Painter p = ui.painter_at(Rect{{R.min.x, O.y}, {O.x, R.max.y}});
    p.rect_filled(Rect{{R.min.x, O.y}, {O.x, R.max.y}}, 0, GUTTER);
    for (unsigned pitch = layout.lowest_pitch; pitch <= layout.highest_pitch; ++pitch) {
      const auto p8 = static_cast<std::uint8_t>(pitch);
      // The keyboard follows vertical scrolling only, and the ruler below follows horizontal
      // scrolling only.
      const float y = layout.row_y(p8) + O.y - sy;
      if (y > R.max.y || y + rh < O.y) continue;
      p.rect_filled(Rect{{R.min.x, y}, {O.x, y + rh}}, 0, is_black_key(p8) ? BLACK_KEY : WHITE_KEY);
      p.line_segment({R.min.x, y}, {O.x, y}, Stroke{0.4f, KEY_SEPARATOR});
      if (pitch % 12 == 0)
        p.text({O.x - 4, y + rh / 2}, design::RIGHT_CENTER, midi::name_from_pitch(p8), design::FontId::monospace(9),
               FRAME);
    }
    p.line_segment({O.x, O.y}, {O.x, R.max.y}, Stroke{1.0f, FRAME});
  }

  // The ruler.
  bool drag_started = false;
  {
    const Rect ruler{{O.x, R.min.y}, {R.max.x, O.y}};
    const design::Painter p = ui.painter_at(ruler);
    p.rect_filled(ruler, 0, RULER);
    // Equals the roll's C.min.x, so ruler marks stand exactly above the grid lines.
    const Axis axis{static_cast<double>(O.x) - sx};
    if (has_notes) {
      const float x_end = axis.x(m.bar_end);
      // The band is cut to the visible ruler; once the region is scrolled out, its width is not
      // positive and nothing can be grabbed.
      const Rect band{{numeric::max(O.x - sx, O.x), R.min.y}, {numeric::min(x_end, R.max.x), O.y}};
      if (band.width() > 0.0f) {
        design::Ui area = ui.child(ruler, ui.id().with("ruler"));
        area.set_clip_rect(ui.clip_rect().intersect(ruler));
        const design::Response r = area.interact(band, ui.id().with("region_band"), design::Sense::ClickAndDrag);
        const bool hot = r.hovered || r.dragged;
        if (hot) ui::grab_cursor();
        p.rect_filled(band, 0, hot ? HANDLE_HOT : HANDLE_IDLE);
        ui.hover_text(r, "Drag this region onto a DAW track");
        drag_started = r.drag_started;
      }
      // Drawn only when the true end is in view, so the cut edge of the band is not mistaken for
      // the end of the song.
      if (x_end >= O.x && x_end <= R.max.x) vertical(p, x_end, R.min.y, O.y, 1.5f, EXTENT_LINE);
    }
    // With bars of 48 ticks the step is 144, so every third bar is marked: 1, 4, 7.
    const std::uint64_t mark_step = drawn_step(m.bar, m.bar, MIN_MARK_TICKS);
    visible_multiples(mark_step, m.grid_limit, axis.tick_at(O.x - 2), axis.tick_at(R.max.x),
                      [&](std::uint64_t, std::uint64_t t) {
      const float x = axis.x(t);
      // visible_multiples gives a step of slack, which is dropped here. The two pixels on the left
      // keep a number whose line has just passed the edge.
      if (x < O.x - 2 || x > R.max.x) return;
      vertical(p, x, R.min.y, O.y, 1.0f, BAR_LINE);
      p.text({x + 3, ruler.mid_y()}, design::LEFT_CENTER, std::to_string(saturating_add(t / m.bar, 1)),
             design::FontId::monospace(10), BAR_NUMBER);
    });
    if (playhead) {
      const float x = axis.x(*playhead);
      if (x >= O.x && x <= R.max.x) vertical(p, x, R.min.y, O.y, 1.5f, PLAYHEAD);
    }
    p.line_segment({O.x, O.y}, {R.max.x, O.y}, Stroke{1.0f, FRAME});
  }

  // The corner.
  const design::Painter p = ui.painter();
  // Painted last, so the corner covers whatever reaches it from the keyboard or the ruler.
  p.rect_filled(Rect{R.min, O}, 0, GUTTER);
  p.rect_stroke(Rect{R.min, O}, 0, Stroke{1.0f, FRAME});
  return drag_started;
}

}  // namespace piano_roll

}  // namespace tovix::midi_studio
