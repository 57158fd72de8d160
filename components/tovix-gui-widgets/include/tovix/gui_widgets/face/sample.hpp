// The sample view of a node that plays an embedded sample: the sample's overview, a metadata line
// and a load button; for nodes that can loop, a one-shot/loop switch and the loop's start and end
// dragged over the overview. It never loads a file itself: it asks the view to open the file
// dialog (`RequestSampleLoad`) and sends loop changes to the backend (`SetSampleLoop`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

struct SampleLoop {
  bool looping{false};
  float start{0};  // fractions of the sample's length
  float end{1};
};

// Which loop handle a drag moves.
enum class LoopHandle : std::uint8_t { Start, End };

inline constexpr float SAMPLE_VIEW_WIDTH = 176.0f;
inline constexpr float SAMPLE_OVERVIEW_HEIGHT = 56.0f;
// The region a switch to looping (or a double click) proposes.
inline constexpr float SAMPLE_DEFAULT_LOOP_START = 0.4f;
inline constexpr float SAMPLE_DEFAULT_LOOP_END = 0.9f;
// The least distance between the loop's start and end while dragging.
inline constexpr float SAMPLE_MIN_LOOP = 0.01f;

class SampleView final : public Element {
 public:
  std::string node;
  std::vector<std::uint32_t> path;  // index path of the sample argument
  std::vector<float> peaks;         // overview of the sample; empty when there is none
  std::string meta;                 // the metadata line
  design::Vec2 extent;
  bool looping{false};
  float start{0};
  float end{1};
  bool loopable{false};  // the loop row is shown and loop gestures work

  // rate and root in Hz, duration in seconds; `pitched` says whether root is valid.
  [[nodiscard]] static SampleView make(std::string node, std::vector<std::uint32_t> path, std::vector<float> peaks,
                                       SampleLoop loop, bool loopable, double rate, double root, double duration,
                                       bool pitched);

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
  // Appends RequestSampleLoad for this node and path.
  void emit_load_request(Messages& messages) const;
  // The identity every interaction of the view derives from: made from (node, path) alone.
  [[nodiscard]] design::Id base_id() const noexcept;

 private:
  void loop_gestures(design::Ui& ui, const design::Theme& theme, design::Rect overview, Messages& messages);
  void loop_row(design::Ui& ui, const design::Theme& theme, design::Rect row, Messages& messages);
  void metadata_row(design::Ui& ui, const design::Theme& theme, design::Rect row, Messages& messages);
  void send_loop(Messages& messages, bool looping_, float start_, float end_) const;
};

}  // namespace tovix::gui_widgets::face
