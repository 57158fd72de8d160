// What the faceplate editor asks of the plug-in: one `FaceplateAction` per user gesture that
// changes the plug-in, handed to the backend's `dispatch` in the order the gestures happened.
// Every action is a plain owned value; `NodeRef` names one graph node of the faceplate.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/dsp_ir/sample.hpp"
#include "tovix/faceplate/state.hpp"

namespace tovix::faceplate {

// One graph node of the faceplate: the spec node id (display form) and the graph-node index
// inside that spec node.
struct NodeRef {
  std::string node;
  std::uint32_t index{0};
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

// A sample file as the editor read and decoded it off the GUI thread: the sample at the file's
// rate, or the text of why it could not be read ("not a regular file", a decoder's reason).
using SampleRead = std::expected<dsp_ir::SampleBuffer, std::string>;

// The alternatives of FaceplateAction, in its order. A `path` is a list of graph-node indices
// whose first element is the one acted on; `index` is always a graph-node index.
namespace action {

struct BeginSlotEdit {
  std::string slot;  // a host slot name, e.g. "macro_01"
  friend bool operator==(const BeginSlotEdit&, const BeginSlotEdit&) = default;
};
struct SetSlot {
  std::string slot;
  float value{0};  // normalised 0..1
  friend bool operator==(const SetSlot&, const SetSlot&) = default;
};
struct EndSlotEdit {
  std::string slot;
  friend bool operator==(const EndSlotEdit&, const EndSlotEdit&) = default;
};
struct SavePreset {
  std::string name;
  friend bool operator==(const SavePreset&, const SavePreset&) = default;
};
struct LoadPreset {
  std::string name;
  friend bool operator==(const LoadPreset&, const LoadPreset&) = default;
};
struct NewSynth {
  friend bool operator==(const NewSynth&, const NewSynth&) = default;
};
struct SetDiagnostics {
  bool on{false};
  friend bool operator==(const SetDiagnostics&, const SetDiagnostics&) = default;
};
struct SetModAmount {
  std::string node;
  std::string arg;  // the modulated argument
  double amount{0};
  std::uint32_t from{0};  // source graph-node index
  std::uint32_t to{0};    // target graph-node index
  friend bool operator==(const SetModAmount&, const SetModAmount&) = default;
};
// Locks the tempo-syncable parameters bound to a slot's wires to a division, or frees them.
struct BarLockSlot {
  std::string slot;
  bool sync{false};
  std::uint8_t division{0};  // index of a dsp_ir::Division
  friend bool operator==(const BarLockSlot&, const BarLockSlot&) = default;
};
struct SetCurve {
  std::string node;
  std::vector<std::uint32_t> path;
  std::vector<CurvePoint> points;
  friend bool operator==(const SetCurve&, const SetCurve&) = default;
};
struct SetSampleLoop {
  std::string node;
  std::vector<std::uint32_t> path;
  bool looping{false};
  float start{0};  // fractions of the sample's length
  float end{0};
  friend bool operator==(const SetSampleLoop&, const SetSampleLoop&) = default;
};
struct LoadSample {
  std::string node;
  std::vector<std::uint32_t> path;
  std::string file;  // the path as text (bytes that are not UTF-8 replaced)
  // The file already read and decoded; absent, the backend reads `file` itself.
  std::optional<SampleRead> sample;
  friend bool operator==(const LoadSample&, const LoadSample&) = default;
};
struct SetNodeArg {
  std::string node;
  std::string arg;
  double value{0};
  std::uint32_t index{0};
  friend bool operator==(const SetNodeArg&, const SetNodeArg&) = default;
};
struct SetNodeSettingSync {
  std::string node;
  std::string setting;  // the rate setting's argument name
  std::uint32_t index{0};
  bool synced{false};
  std::uint8_t division{0};  // index of a dsp_ir::Division
  friend bool operator==(const SetNodeSettingSync&, const SetNodeSettingSync&) = default;
};
struct SetNodeEnabled {
  std::string node;
  std::uint32_t index{0};
  bool on{false};
  friend bool operator==(const SetNodeEnabled&, const SetNodeEnabled&) = default;
};
struct SetNodeDirection {
  std::string node;
  std::uint32_t index{0};
  std::uint8_t direction{0};  // 0 forward, 1 reverse, 2 ping-pong
  friend bool operator==(const SetNodeDirection&, const SetNodeDirection&) = default;
};
struct SetStructEnum {
  std::string node;
  std::string arg;
  std::string value;  // the wire value
  std::uint32_t index{0};
  friend bool operator==(const SetStructEnum&, const SetStructEnum&) = default;
};
struct SetVoiceField {
  std::string field;  // "mode", "legato", "glide_s" or "voice_count"
  double value{0};
  friend bool operator==(const SetVoiceField&, const SetVoiceField&) = default;
};
struct SwapNodeOp {
  std::string node;
  std::string op;  // leaf operation name
  std::uint32_t index{0};
  friend bool operator==(const SwapNodeOp&, const SwapNodeOp&) = default;
};
struct SetNodeTable {
  std::string node;
  std::string table;  // factory table name
  std::uint32_t index{0};
  friend bool operator==(const SetNodeTable&, const SetNodeTable&) = default;
};
struct SetNodeSource {
  dsp_ir::OscSource source;
  std::string node;
  std::uint32_t index{0};
  friend bool operator==(const SetNodeSource&, const SetNodeSource&) = default;
};
struct Undo {
  friend bool operator==(const Undo&, const Undo&) = default;
};
struct Redo {
  friend bool operator==(const Redo&, const Redo&) = default;
};

}  // namespace action

struct FaceplateAction {
  using BeginSlotEdit = action::BeginSlotEdit;
  using SetSlot = action::SetSlot;
  using EndSlotEdit = action::EndSlotEdit;
  using SavePreset = action::SavePreset;
  using LoadPreset = action::LoadPreset;
  using NewSynth = action::NewSynth;
  using SetDiagnostics = action::SetDiagnostics;
  using SetModAmount = action::SetModAmount;
  using BarLockSlot = action::BarLockSlot;
  using SetCurve = action::SetCurve;
  using SetSampleLoop = action::SetSampleLoop;
  using LoadSample = action::LoadSample;
  using SetNodeArg = action::SetNodeArg;
  using SetNodeSettingSync = action::SetNodeSettingSync;
  using SetNodeEnabled = action::SetNodeEnabled;
  using SetNodeDirection = action::SetNodeDirection;
  using SetStructEnum = action::SetStructEnum;
  using SetVoiceField = action::SetVoiceField;
  using SwapNodeOp = action::SwapNodeOp;
  using SetNodeTable = action::SetNodeTable;
  using SetNodeSource = action::SetNodeSource;
  using Undo = action::Undo;
  using Redo = action::Redo;

  std::variant<BeginSlotEdit, SetSlot, EndSlotEdit, SavePreset, LoadPreset, NewSynth, SetDiagnostics,
               SetModAmount, BarLockSlot, SetCurve, SetSampleLoop, LoadSample, SetNodeArg,
               SetNodeSettingSync, SetNodeEnabled, SetNodeDirection, SetStructEnum, SetVoiceField,
               SwapNodeOp, SetNodeTable, SetNodeSource, Undo, Redo>
      data;

  FaceplateAction() = default;
  // From any alternative: FaceplateAction(FaceplateAction::Undo{}).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FaceplateAction> && std::is_constructible_v<decltype(data), T &&>)
  FaceplateAction(T&& alternative) : data(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  template <class T>
  [[nodiscard]] const T* get_if() const noexcept {
    return std::get_if<T>(&data);
  }
  friend bool operator==(const FaceplateAction&, const FaceplateAction&) = default;
};

inline constexpr std::size_t FACEPLATE_ACTION_COUNT = std::variant_size_v<decltype(FaceplateAction::data)>;

// "BeginSlotEdit", "SetSlot", ..., "Redo": the variant's name.
[[nodiscard]] std::string_view name_of(const FaceplateAction& action) noexcept;

// Whether every number the action carries is finite (curve points included). The editor never
// hands the backend an action for which this is false.
[[nodiscard]] bool is_finite(const FaceplateAction& action) noexcept;

// The loop region as it is to be stored: start and end clamped to 0..1 (a NaN bound reads as 0
// for the start and 1 for the end) and put in order, so a start past the end never reaches the
// sample.
[[nodiscard]] action::SetSampleLoop ordered(action::SetSampleLoop loop) noexcept;

}  // namespace tovix::faceplate
