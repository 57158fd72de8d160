/*
 * Opens the studio window and runs the app in it, redrawing through update(). If the window cannot
 * open, its message is returned and no app is created.
 */
#include "tovix/midi_studio/desktop.hpp"
#include "tovix/midi_studio/window.hpp"

namespace tovix::midi_studio {

std::expected<void, std::string> launch(midi::DocSetHandle docs) {
  auto window = design::Window::open(window_options());
  if (!window) return std::unexpected(std::string(design::message(window.error())));
  StudioApp app(std::move(docs), {}, system_desktop());
  (*window)->run([&app](design::Ui& root) { app.update(root); }, FRAME_INTERVAL_SECONDS);
  return {};
}

}  // namespace tovix::midi_studio
