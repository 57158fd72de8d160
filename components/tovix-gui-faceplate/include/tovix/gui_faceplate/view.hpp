// The faceplate of one editor window, driven once per frame. `FaceplateView::ui`, in order:
//   1. collects a finished sample-file pick (a picked file goes to the backend at once);
//   2. lets the backend `tick`, then takes its `snapshot`;
//   3. turns a new feedback line into a three-second toast;
//   4. styles the GUI library from the spec's theme;
//   5. builds, sizes and paints the faceplate (`render_faceplate`);
//   6. hands the backend actions the painting produced to `dispatch`, in order, and applies the
//      view-local messages to its own state;
//   7. draws the toast above everything.
// Messages of one frame therefore show from the next frame on. The snapshot and the element tree
// live for the call; the view state lives as long as the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovix/design/theme.hpp"
#include "tovix/design/ui.hpp"
#include "tovix/faceplate/backend.hpp"
#include "tovix/gui_faceplate/face.hpp"
#include "tovix/gui_faceplate/sample_loader.hpp"

namespace tovix::gui_faceplate {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds TOAST_DURATION{3};
inline constexpr std::string_view PICK_FAILED = "Sample file pick failed.";
inline constexpr std::string_view TARGET_LOST = "Sample load target lost.";

struct Toast {
  std::string text;
  Clock::time_point expires;
  bool is_error{false};
};

// The node a sample pick in progress will load into.
struct SampleTarget {
  std::string node;
  std::vector<std::uint32_t> path;
  friend bool operator==(const SampleTarget&, const SampleTarget&) = default;
};

struct ViewOptions {
  DialogCommand dialog = native_dialog_command();
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class FaceplateView {
 public:
  explicit FaceplateView(ViewOptions options = {});

  // One frame into `ui`, which should be a vertically scrolling area as wide as the faceplate.
  void ui(design::Ui& ui, faceplate::FaceplateBackend& backend);

  [[nodiscard]] const ViewState& state() const noexcept { return state_; }
  [[nodiscard]] const std::optional<Toast>& toast() const noexcept { return toast_; }
  [[nodiscard]] std::uint64_t last_feedback_seq() const noexcept { return last_feedback_seq_; }
  [[nodiscard]] const std::optional<SampleTarget>& pending_sample() const noexcept { return pending_sample_; }
  [[nodiscard]] const SampleLoader& sample_loader() const noexcept { return sample_loader_; }
  // The theme of the last frame (the default one before the first).
  [[nodiscard]] const design::Theme& theme() const noexcept { return theme_; }

  // Step 6 on its own: the messages of a frame, in order.
  void handle(std::vector<FaceplateMsg> messages, faceplate::FaceplateBackend& backend);

 private:
  void poll_sample_pick(faceplate::FaceplateBackend& backend);
  void show_toast(std::string text, bool is_error);
  void apply(FaceplateMsg message, faceplate::FaceplateBackend& backend);

  std::function<Clock::time_point()> now_;
  SampleLoader sample_loader_;
  ViewState state_;
  std::optional<SampleTarget> pending_sample_;
  std::optional<Toast> toast_;
  std::uint64_t last_feedback_seq_{0};
  design::Theme theme_ = design::DEFAULT_THEME;
};

// The faceplate of `snapshot` for `width` points, painted over at least the height still
// available in `ui` on the theme's background; the messages painting collected, in order.
[[nodiscard]] std::vector<FaceplateMsg> render_faceplate(design::Ui& ui, const FaceplateState& snapshot, const ViewState& view,
                                                         float width);

// Draws `toast` above everything, at the window's bottom-right corner; drops it once expired.
void paint_preset_toast(design::Ui& ui, std::optional<Toast>& toast, Clock::time_point now);

// The action as it may reach the host: none for a number that is not finite; a slot value clamped
// to 0..1.
[[nodiscard]] std::optional<faceplate::FaceplateAction> for_backend(faceplate::FaceplateAction action);

}  // namespace tovix::gui_faceplate
