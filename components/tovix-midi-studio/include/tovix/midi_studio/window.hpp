// The studio window: "Tovix MIDI Studio", 900 × 560 points and fixed at that size, with the
// procedural icon. Each frame draws, from the top, the song tabs, the transport bar and the
// toolbar of the focused song, and its piano roll below them (StudioApp::update).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tovix/design/window.hpp"
#include "tovix/midi/document.hpp"
#include "tovix/midi_studio/app.hpp"

namespace tovix::midi_studio {

inline constexpr const char* WINDOW_TITLE = "Tovix MIDI Studio";
inline constexpr float WINDOW_WIDTH = 900.0f;
inline constexpr float WINDOW_HEIGHT = 560.0f;
// Frames come at least this often, so the playhead moves without input.
inline constexpr double FRAME_INTERVAL_SECONDS = 0.1;

// The window's options: title, size (also its minimum and maximum), icon and clear colour.
[[nodiscard]] design::WindowOptions window_options();

// The transport bar of the focused song: play/pause, stop, loop, position, synth selector and
// the editor button. Calls the audition's controls itself; returns the instrument choice.
std::optional<SlotAction> transport_bar(design::Ui& ui, StudioApp& app, const midi::Song& song);

// "{bar}.{beat}" of a tick: bar = tick / ticks-per-bar + 1, beat = the rest / ppq + 1 (a bar or
// ppq of 0 counting as 1).
[[nodiscard]] std::string bar_beat(const midi::Song& song, std::uint64_t tick);

namespace toolbar {

// "{bpm} bpm · {num}/{den} · {bars} bar(s) · {notes} note(s)", the tempo rounded half to even.
[[nodiscard]] std::string summary(const midi::Song& song);

// The toolbar and its status line; true when a drag of the file chip began in this frame.
bool show(design::Ui& ui, const std::string& doc_id, const midi::Song& song, const Transfer& transfer,
          std::string& status, const Desktop& desktop);

// The drag-out: the file is written and, as the desktop offers no drag session here, shown in
// the file manager for the user to drag from.
void drag_out(const midi::Song& song, const Transfer& transfer, std::string& status, const Desktop& desktop);

}  // namespace toolbar

// Opens the window and runs it until the user closes it; fails with the window system's text.
[[nodiscard]] std::expected<void, std::string> launch(midi::DocSetHandle docs);

}  // namespace tovix::midi_studio
