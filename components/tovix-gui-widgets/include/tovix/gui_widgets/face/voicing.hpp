// The instrument's voice settings: the voice mode (polyphonic or monophonic, plus legato), the
// number of voices and the portamento time, each change sent as a voice-field action.
#pragma once

#include <cstdint>

#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

inline constexpr std::uint32_t MIN_VOICES = 1;
inline constexpr std::uint32_t MAX_VOICES = 32;
// The portamento knob works in milliseconds up to this and sends seconds.
inline constexpr double MAX_GLIDE_MS = 5000.0;

class Voicing final : public Element {
 public:
  double glide_s{0};
  std::uint32_t voice_count{8};
  bool poly{true};
  bool legato{false};

  Voicing(double glide_s_, std::uint32_t voice_count_, bool poly_, bool legato_)
      : glide_s(glide_s_), voice_count(voice_count_), poly(poly_), legato(legato_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
