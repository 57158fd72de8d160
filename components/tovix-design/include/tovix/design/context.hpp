// One GUI context per window (or per headless surface): the GUI library's context with its fonts,
// the per-identity memory, the interaction in progress and, when recording, the frame record. The
// context is made current at the start of every frame and of every platform callback, so several
// windows can live in one process.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tovix/design/fonts.hpp"
#include "tovix/design/input.hpp"
#include "tovix/design/memory.hpp"
#include "tovix/design/record.hpp"
#include "tovix/design/ui.hpp"

struct ImGuiContext;
struct ImDrawData;

namespace tovix::design {

struct ContextOptions {
  FontSources fonts;
  // Keep a FrameRecord of every frame (tests and single-frame tools; off in windows).
  bool record{false};
  // Space and Enter activate the focused area, arrows move the focus.
  bool keyboard_navigation{true};
};

// How long a press may last and how far it may move and still count as a click.
inline constexpr float CLICK_MAX_SECONDS = 0.8f;
inline constexpr float CLICK_MAX_DISTANCE = 6.0f;

class Context {
 public:
  explicit Context(const ContextOptions& options = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void make_current() const noexcept;
  [[nodiscard]] ImGuiContext* imgui() const noexcept { return imgui_; }
  [[nodiscard]] const Fonts& fonts() const noexcept { return fonts_; }
  [[nodiscard]] Memory& memory() noexcept { return memory_; }

  [[nodiscard]] bool recording() const noexcept { return recording_; }
  void set_recording(bool on) noexcept { recording_ = on; }
  // The record of the last frame (empty while not recording).
  [[nodiscard]] const FrameRecord& record() const noexcept { return record_; }
  [[nodiscard]] FrameRecord& record_mut() noexcept { return record_; }

  // One headless frame: `input` applied, `build` run in the root area over (0, 0)–`display`, the
  // frame ended and drawn into the library's draw lists (no window, no GPU).
  template <class F>
  const FrameRecord& run_headless(const FrameInput& input, Vec2 display, F&& build) {
    apply_input(input, display);
    Ui root = begin_frame();
    build(root);
    end_frame();
    return record_;
  }

  // The frame steps a window drives: the platform has filled the library's input for this frame.
  [[nodiscard]] Ui begin_frame();
  void end_frame();
  // The draw lists of the last ended frame.
  [[nodiscard]] ImDrawData* draw_data() const noexcept;
  // Seconds of frame time since the context was made.
  [[nodiscard]] double time() const noexcept;
  [[nodiscard]] std::uint64_t frame_count() const noexcept { return frame_count_; }

  // The press in progress on an area (internal to Ui, kept here as there is at most one).
  struct Press {
    Id id;
    Vec2 origin;
    double time{0};
    int click_count{0};
    bool dragging{false};
  };
  [[nodiscard]] Press& press() noexcept { return press_; }
  // Reused point storage for the painter.
  [[nodiscard]] std::vector<Vec2>& scratch_points() noexcept { return scratch_; }

 private:
  void apply_input(const FrameInput& input, Vec2 display);
  void build_fonts(const FontSources& sources);

  ImGuiContext* imgui_{nullptr};
  Fonts fonts_;
  Memory memory_;
  FrameRecord record_;
  Press press_;
  std::vector<Vec2> scratch_;
  bool recording_{false};
  bool in_frame_{false};
  std::uint64_t frame_count_{0};
};

// Makes a context current for a scope and restores the one that was current before.
class CurrentContext {
 public:
  explicit CurrentContext(const Context& ctx) noexcept;
  ~CurrentContext();
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;

 private:
  ImGuiContext* previous_;
};

}  // namespace tovix::design
