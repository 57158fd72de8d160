// What the faceplate's elements emit while they paint: one `FaceplateMsg` per gesture, either a
// backend action (`Backend`, handed to the plug-in unchanged) or a change of the view's own state
// that never leaves the view. The elements of the faceplate are layout elements over this message
// type.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/design/element.hpp"
#include "tovix/faceplate/action.hpp"

namespace tovix::gui_widgets::face {

using faceplate::FaceplateAction;
using faceplate::NodeRef;

// The alternatives of FaceplateMsg, in its order.
namespace msg {

struct Backend {
  FaceplateAction action;
  friend bool operator==(const Backend&, const Backend&) = default;
};
struct FocusNode {  // focus this node in the rack
  NodeRef node;
  friend bool operator==(const FocusNode&, const FocusNode&) = default;
};
struct SelectSchematicNode {  // select this node on the routing map (a second time clears)
  NodeRef node;
  friend bool operator==(const SelectSchematicNode&, const SelectSchematicNode&) = default;
};
struct ClearSelection {
  friend bool operator==(const ClearSelection&, const ClearSelection&) = default;
};
struct SetMode {
  std::uint8_t mode{0};  // 0 sound or chain, 1 routing, 2 matrix, 3 global
  friend bool operator==(const SetMode&, const SetMode&) = default;
};
struct SelectModTab {  // the modulator tab of the dock band
  NodeRef node;
  friend bool operator==(const SelectModTab&, const SelectModTab&) = default;
};
struct SetSaveName {
  std::string text;
  friend bool operator==(const SetSaveName&, const SetSaveName&) = default;
};
struct SetLoadName {
  std::string text;
  friend bool operator==(const SetLoadName&, const SetLoadName&) = default;
};
struct RequestSampleLoad {  // open a file dialog and load a sample into this node
  std::string node;
  std::vector<std::uint32_t> path;
  friend bool operator==(const RequestSampleLoad&, const RequestSampleLoad&) = default;
};
struct SetPresetFilter {
  std::string text;
  friend bool operator==(const SetPresetFilter&, const SetPresetFilter&) = default;
};

}  // namespace msg

struct FaceplateMsg {
  using Backend = msg::Backend;
  using FocusNode = msg::FocusNode;
  using SelectSchematicNode = msg::SelectSchematicNode;
  using ClearSelection = msg::ClearSelection;
  using SetMode = msg::SetMode;
  using SelectModTab = msg::SelectModTab;
  using SetSaveName = msg::SetSaveName;
  using SetLoadName = msg::SetLoadName;
  using RequestSampleLoad = msg::RequestSampleLoad;
  using SetPresetFilter = msg::SetPresetFilter;

  std::variant<Backend, FocusNode, SelectSchematicNode, ClearSelection, SetMode, SelectModTab, SetSaveName,
               SetLoadName, RequestSampleLoad, SetPresetFilter>
      data;

  FaceplateMsg() = default;
  // From any alternative: FaceplateMsg(msg::SetMode{2}).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FaceplateMsg> && std::is_constructible_v<decltype(data), T &&>)
  FaceplateMsg(T&& alternative) : data(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  // The backend action this message carries, or null for a view-local message.
  [[nodiscard]] const FaceplateAction* action() const noexcept {
    const Backend* b = std::get_if<Backend>(&data);
    return b != nullptr ? &b->action : nullptr;
  }
  template <class T>
  [[nodiscard]] const T* get_if() const noexcept {
    return std::get_if<T>(&data);
  }
  friend bool operator==(const FaceplateMsg&, const FaceplateMsg&) = default;
};

using Messages = std::vector<FaceplateMsg>;
using Element = design::Element<FaceplateMsg>;
using ElementPtr = design::ElementPtr<FaceplateMsg>;

// Appends `action` as a backend message, unless it carries a number that is not finite: no
// element ever hands the backend a NaN or an infinity, whatever the snapshot held.
void emit(Messages& messages, FaceplateAction action);

// Appends a view-local message.
void emit_local(Messages& messages, FaceplateMsg message);

}  // namespace tovix::gui_widgets::face
