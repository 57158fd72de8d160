// The studio's own pieces of the desktop: the save dialog (the `zenity` file chooser, started
// with an argument vector) and the frame window an embedding plug-in editor is placed in (a plain
// X11 top-level window titled with the instrument's name).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tovix/midi_studio/app.hpp"

namespace tovix::midi_studio {

// Asks for a path to save to, suggesting `suggested_name`, filtered to "MIDI file" (*.mid); none
// when the user cancels, an error when the dialog cannot be shown.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> zenity_save_dialog(
    const std::string& suggested_name);

// Makes the frame window for an embedding editor on the display named by DISPLAY.
[[nodiscard]] studio_audio::EditorFrameMaker x11_editor_frames(std::string title);

// The desktop of a studio with a window: the CLAP folders, the system's output, X11 frames,
// xdg-open and zenity.
[[nodiscard]] Desktop system_desktop();

}  // namespace tovix::midi_studio
