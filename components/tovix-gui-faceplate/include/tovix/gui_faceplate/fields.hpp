// Single controls of the faceplate: a control-surface row or a host slot turned into the control
// that edits it, framed as a field (caption above, control, read-out below, fixed size), and the
// texts of their read-outs.
//
//   format_value, format_int, division_label   read-out texts
//   control_field                              one surface row
//   grouped_fields, stepper_unit               the rows of one module (integer steppers paired)
//   node_editor_shelf                          a module's shelf: heading, power jewel, fields
//   section                                    a titled panel of the GLOBAL page
//   macro_field, macro_knob                    a host slot of the macro strip
//   synced_rate_field                          a rate that is either free or locked to the tempo
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/faceplate/state.hpp"
#include "tovix/faceplate_topology/topology.hpp"
#include "tovix/gui_widgets/face/knob_control.hpp"
#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_faceplate {

using control_surface::SurfaceControl;
using faceplate::FaceplateState;
using faceplate::SlotState;
using gui_widgets::face::ElementPtr;

// A value with its unit: "s" → "250 ms" below 1, else "1.00 s"; "hz" → "440 Hz" below 1000, else
// "1.20 kHz"; "db" → "+3.0 dB" (sign always shown); anything else two decimals ("0.50").
[[nodiscard]] std::string format_value(std::optional<std::string_view> unit, double value);
// "+5", "0", "-3".
[[nodiscard]] std::string format_int(std::int64_t value);
// "1/1", "1/2", "1/2T", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "1/64".
[[nodiscard]] std::string_view division_label(dsp_ir::Division division) noexcept;

// What the fields read of the snapshot besides their own row.
struct FieldContext {
  std::span<const SlotState> slots;
  std::span<const float> external_levels;
  std::span<const faceplate::ModMotionValue> motion;
  std::span<const SurfaceControl> controls;

  [[nodiscard]] static FieldContext of(const FaceplateState& snapshot) noexcept {
    return {snapshot.slots, snapshot.external_levels, snapshot.mod_motion, snapshot.surface.controls};
  }
};

// The live modulated value of (node, index, argument), if the engine published one.
[[nodiscard]] std::optional<float> motion_value(std::span<const faceplate::ModMotionValue> motion, std::string_view node,
                                                std::uint32_t index, std::string_view arg) noexcept;

// The field of one row; null for the rows drawn elsewhere (power, envelope, modulator shape) and
// for a slot knob or synced rate whose slot is missing.
[[nodiscard]] ElementPtr control_field(const SurfaceControl& control, const FieldContext& context);

// The fields of a module's rows in order; two integer steppers share one 118 × 94 column.
[[nodiscard]] std::vector<ElementPtr> grouped_fields(std::span<const std::size_t> indices, const FieldContext& context);

// An integer stepper with its caption, for a paired column; null for any other row.
[[nodiscard]] ElementPtr stepper_unit(const SurfaceControl& control);

// The editor shelf of one module (`indices` not empty). Its border is toned when the module sits
// at the greatest depth among `topology_nodes`.
[[nodiscard]] ElementPtr node_editor_shelf(const FaceplateState& snapshot,
                                           std::span<const faceplate_topology::TopoNode> topology_nodes,
                                           std::span<const std::size_t> indices, float width);

// A titled panel `height` high.
[[nodiscard]] ElementPtr section(std::string title, ElementPtr child, float height);

// The knob of a host slot: its position and default; when the slot drives a modulated argument,
// that argument's modulation depth and live position in the slot's own units.
[[nodiscard]] std::unique_ptr<gui_widgets::face::Knob> macro_knob(const SlotState& slot,
                                                                  std::span<const SurfaceControl> controls,
                                                                  std::span<const faceplate::ModMotionValue> motion);

// One field of the macro strip: the synced rate the slot drives, or by the slot's kind a fader
// (gain, mix, width), a toggle, or a knob.
[[nodiscard]] ElementPtr macro_field(const SlotState& slot, const FaceplateState& snapshot);

// A tempo-syncable rate: a division knob while locked; while free, the knob of its rate slot (null
// when that slot is missing) or of the argument itself; with the BPM/HZ switch below.
[[nodiscard]] ElementPtr synced_rate_field(const SurfaceControl& control, const control_surface::RateOrSync& rate,
                                           std::span<const SlotState> slots);

}  // namespace tovix::gui_faceplate
