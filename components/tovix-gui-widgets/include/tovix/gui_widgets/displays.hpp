// Passive displays: a display well, waveforms, an oscilloscope, spectrum bars, a level meter, a
// playhead and a phase marker. They only draw; the widget-level ones allocate their area with
// hover sensing and return its response.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tovix/design/painter.hpp"
#include "tovix/design/ui.hpp"
#include "tovix/gui_widgets/theme.hpp"

namespace tovix::gui_widgets {

using design::Painter;
using design::Rect;
using design::Response;
using design::Ui;
using design::Vec2;

void graph_well(const Painter& painter, Rect rect, const Palette& palette);
void draw_playhead(const Painter& painter, Rect rect, const Palette& palette, float position);
void draw_phase_marker(const Painter& painter, Rect rect, const Palette& palette, float phase);
void spectrum_at(const Painter& painter, Rect rect, std::span<const float> values, const Palette& palette);
void meter_at(const Painter& painter, Rect rect, const Palette& palette, float level);
void scope_at(const Painter& painter, Rect rect, std::span<const float> samples, const Palette& palette,
              float level);

// The x of a position along the rectangle's width: its fraction wrapped into [0, 1), clamped into
// [left + 1, right − 1] (a non-finite position reads as 0).
[[nodiscard]] float position_x(Rect rect, float position) noexcept;

Response waveform(Ui& ui, std::span<const float> samples, Vec2 size, const Palette& palette);
Response waveform_with_phase_marker(Ui& ui, std::span<const float> samples, Vec2 size,
                                    const Palette& palette, float phase, std::optional<float> playhead);
// The cycle drawn `repeats` times across the width, with the marker and playhead when given.
Response waveform_inner(Ui& ui, std::span<const float> samples, Vec2 size, const Palette& palette,
                        std::optional<float> phase, std::optional<float> playhead, std::uint32_t repeats);
Response scope(Ui& ui, std::span<const float> samples, Vec2 size, const Palette& palette, float level);

}  // namespace tovix::gui_widgets
