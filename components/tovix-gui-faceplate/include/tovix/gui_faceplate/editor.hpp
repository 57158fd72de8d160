// The plug-in's editor: the object the plug-in hands the framework when the host asks for a
// window. It reports a fixed size of 1200 × 576 points, accepts any scale factor, and on `spawn`
// opens the faceplate as a child of the host's X11 window, hidden until the host shows it through
// the handle. Each window gets its own backend (the factory is called once per spawn) and its own
// view state; the host's main-thread timer drives one frame per tick, so the faceplate redraws
// continuously, whether or not the user interacts. No call waits on the host's window, and the
// host may map its window before or after showing the editor. When the host destroys its window
// while the editor is open, the editor stops drawing (one line in the host's log) and closes
// cleanly later.
//
// When the window cannot open (no display, no GPU context, any failure while opening), spawn
// writes one line to standard error and returns a handle that does nothing: the plug-in stays
// loaded for audio and its MCP tools, only the faceplate is missing. When the host's window does
// not exist, spawn returns no handle, so that the host learns the editor has no place.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "tovix/faceplate/backend.hpp"
#include "tovix/gui_faceplate/view.hpp"
#include "tovix/plugin/gui.hpp"

namespace tovix::gui_faceplate {

inline constexpr std::uint32_t EDITOR_WIDTH = 1200;
inline constexpr std::uint32_t EDITOR_HEIGHT = 576;
inline constexpr std::string_view EDITOR_TITLE = "Tovix";
// The frame timer's period.
inline constexpr std::uint32_t FRAME_PERIOD_MS = 16;
// The inner margin of the window's panel around the faceplate.
inline constexpr float EDITOR_MARGIN = 12.0f;

inline constexpr std::string_view OPEN_FAILURE_PREFIX = "[tovix-gui-faceplate] editor failed to open (";
inline constexpr std::string_view OPEN_FAILURE_SUFFIX = "); plugin stays loaded for audio + MCP";

struct EditorOptions {
  ViewOptions view;
};

class GuiFaceplate final : public plugin::Editor {
 public:
  explicit GuiFaceplate(std::shared_ptr<const faceplate::BackendFactory> factory, EditorOptions options = {});
  [[nodiscard]] plugin::EditorSize size() const override { return {EDITOR_WIDTH, EDITOR_HEIGHT}; }
  bool set_scale_factor(float) override { return true; }
  void param_values_changed() override {}
  std::unique_ptr<plugin::EditorHandle> spawn(const plugin::ParentWindow& parent,
                                              std::shared_ptr<plugin::GuiContext> context) override;

 private:
  std::shared_ptr<const faceplate::BackendFactory> factory_;
  EditorOptions options_;
};

// One frame of an editor window into its root area: the window filled with the style's panel
// colour, and inside a 12-point margin a vertically scrolling area holding the view.
void editor_frame(design::Ui& root, FaceplateView& view, faceplate::FaceplateBackend& backend);

// The handle of a window that could not open.
class NoopHandle final : public plugin::EditorHandle {};

// The editor of a backend factory.
[[nodiscard]] std::unique_ptr<plugin::Editor> tovix_gui_editor(faceplate::BackendFactory factory, EditorOptions options = {});

}  // namespace tovix::gui_faceplate
