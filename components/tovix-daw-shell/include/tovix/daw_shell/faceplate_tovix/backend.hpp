// `TovixFaceplate`: the plug-in's side of the faceplate editor, one per open editor window, used
// on the editor's GUI thread only. Once per frame the editor calls `tick`, then `snapshot`, then
// `dispatch` for every action of the frame.
//
//   tick       hands the slot values the apply path left in the overlay to the host parameters
//              (one gesture each, through the window's GUI context) and empties the overlay;
//              refreshes the parameters' value texts from the live spec; when the host parameter
//              surface (names, visible list, groups) changed since the last tick, announces it to
//              the host. A new backend announces it at its first tick.
//   snapshot   one owned `FaceplateState`: under the live spec's lock the slots, curves, control
//              surface (a modulation row whose depth a slot moves shows the slot's depth), name,
//              kind and visual; then the meter, scope and spectrum, the transport, the instance
//              id, the diagnostics (when on and the instance is registered), the feedback line,
//              the side-chain levels, presence and modulation motion (switching both buses on, so
//              the engine publishes while an editor shows), the preset names.
//   dispatch   carries out one action (see dispatch.cpp): slot gestures, and node arguments and
//              modulation depths bound to a slot, become host parameter gestures; every other
//              change edits a copy of the live spec and sends it through the apply path; preset
//              and sample actions leave a feedback line; a failed preset action also writes one
//              line to standard error.
//
// Locks are taken one at a time: the live spec cell (briefly, for reads and copies), the overlay
// (while its values go to the host), the instance id, the feedback line, the buses' own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/daw_shell/faceplate_tovix/handles.hpp"
#include "tovix/daw_shell/faceplate_tovix/preset_list.hpp"
#include "tovix/faceplate/backend.hpp"
#include "tovix/plugin/gui.hpp"

namespace tovix::daw_shell::faceplate_tovix {

class TovixFaceplate final : public faceplate::FaceplateBackend {
 public:
  // `gui` may be null (no host to tell): gestures and announcements are then skipped.
  TovixFaceplate(const EditorHandles& handles, FaceplateKind kind, std::shared_ptr<plugin::GuiContext> gui);

  [[nodiscard]] faceplate::FaceplateState snapshot() override;
  void dispatch(faceplate::FaceplateAction action) override;
  void tick() override;

  // Stores a feedback line with the next sequence number (1 for the backend's first).
  void set_preset_feedback(bool is_error, std::string text);
  // New handles to the five parts every spec edit needs.
  [[nodiscard]] daw_shell_state::SwapTargets swap_targets() const { return handles_.targets; }

  // Sets the sample loop of graph node `path[0]` of spec node `node` from fractions of its length
  // (clamped to 0..1; a start not below the end gives no loop), or removes it; applied.
  void set_sample_loop(std::string_view node, std::span<const std::uint32_t> path, bool looping, float start, float end);
  // Locks every tempo-syncable node driven by the first binding of `slot` to the division with
  // that index (or frees them); applied when a node changed.
  void set_rate_sync(std::string_view slot, bool sync, std::uint8_t division);

  [[nodiscard]] const FaceplateKind& kind() const noexcept { return kind_; }
  [[nodiscard]] const PresetListCache& preset_list() const noexcept { return presets_; }

 private:
  void slot_gesture(const faceplate::FaceplateAction& action);
  void save_preset(const std::string& name);
  void load_preset(const std::string& name);
  void new_document();
  void set_curve(const faceplate::FaceplateAction::SetCurve& curve);
  void load_sample(faceplate::FaceplateAction::LoadSample load);
  void set_node_arg(const faceplate::FaceplateAction::SetNodeArg& arg);
  void set_mod_amount(const faceplate::FaceplateAction::SetModAmount& amount);

  EditorHandles handles_;
  FaceplateKind kind_;
  std::shared_ptr<plugin::GuiContext> gui_;
  std::atomic<std::uint64_t> surface_signature_{~std::uint64_t{0}};
  faceplate::FeedbackStore feedback_;
  PresetListCache presets_;
};

// The factory an editor calls once per window: a fresh backend over the handles each time.
[[nodiscard]] faceplate::BackendFactory backend_factory(EditorHandles handles, FaceplateKind kind);

}  // namespace tovix::daw_shell::faceplate_tovix
