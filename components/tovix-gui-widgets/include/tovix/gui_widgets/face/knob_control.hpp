// The Knob control: one continuous value edited with the knob widget. What it edits is its
// binding (a host slot, a node argument or a voice setting); it turns the widget's gestures into
// backend actions, resets to a default on a double click, and on a single click opens typed entry,
// a text field in which a value is typed in the parameter's own units. Typed entry keeps its state
// in the GUI context's per-identity memory, so it outlives the per-frame rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovix/gui_widgets/face/message.hpp"
#include "tovix/spec/controls/param_target.hpp"

namespace tovix::gui_widgets::face {

struct KnobBinding {
  // A host slot; the key is sent as is in the slot actions. The target, when present, converts
  // between typed parameter values and positions.
  struct Slot {
    std::string slot;
    std::optional<spec::ParamTarget> target;
  };
  // A node argument mapped linearly: value = min + (max − min)·position.
  struct NodeArg {
    std::string node;
    std::string arg;
    double default_value{0};
    double min{0};
    double max{1};
    std::uint32_t index{0};
  };
  // A voice setting: default, min and max in a display unit; the stored value is the display
  // value times `scale`.
  struct VoiceField {
    std::string field;
    double default_value{0};
    double min{0};
    double max{1};
    double scale{1};
  };
  std::variant<Slot, NodeArg, VoiceField> data;

  // "k:" and the slot key; "k:" node "#" index "." arg; "k:voice." and the field.
  [[nodiscard]] std::string key_text() const;
  // The first text of typed entry at position t.
  [[nodiscard]] std::string entry_text(float position) const;
  // The messages a typed text commits; none when the text is not a number.
  [[nodiscard]] std::optional<Messages> typed_commit_messages(std::string_view text) const;
};

// A complete host gesture in one frame: begin, set to `value`, end (nothing for a value that is not
// a number).
[[nodiscard]] Messages macro_gesture_messages(std::string_view slot, float value);

// Positions closer than this count as the same.
inline constexpr float KNOB_POSITION_EPSILON = 1.1920929e-7f;
// A second press this soon after the click that opened typed entry completes a double click on
// the knob: it resets instead of editing the text.
inline constexpr double KNOB_DOUBLE_CLICK_SECONDS = 0.3;

class Knob final : public Element {
 public:
  KnobBinding binding;
  float default_position{0};        // where a Slot binding returns on a double click
  std::optional<float> modulation;  // depth in knob units, drawn as an arc
  std::optional<float> motion;      // live modulated position, drawn as a dot
  float position{0};                // the current position 0..1
  float side{48};                   // side of the knob square

  Knob(KnobBinding binding_, float default_position_, std::optional<float> modulation_, std::optional<float> motion_,
       float position_, float side_)
      : binding(std::move(binding_)),
        default_position(default_position_),
        modulation(modulation_),
        motion(motion_),
        position(position_),
        side(side_) {}

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;

  // The knob's identity inside `ui`: the area's id with ("knob", key text).
  [[nodiscard]] static design::Id knob_id(const design::Ui& ui, const KnobBinding& binding);
  // Removes the typed-entry entries of the memory.
  static void clear_edit_state(design::Memory& memory, design::Id knob_id);

 private:
  void reset(float p, Messages& messages) const;
  void typed_entry(design::Ui& ui, design::Rect rect, design::Id id, float p, Messages& messages);
};

}  // namespace tovix::gui_widgets::face
