// The faceplate snapshot the editor draws from: `FaceplateState`, one plain owned record with no
// reference into the plug-in, and its parts (host slots, drawable curves, modulation motion,
// signal presence, the feedback line, the host transport and the engine telemetry summary).
//
//   CurvePoint, CurveState        drawn curves of the live spec
//   TransportState                the host transport the audio thread last saw
//   DiagnosticsState              engine telemetry
//   SlotState                     one shown host-slot binding
//   ModMotionValue                a live modulated value or a playhead
//   PresenceLevel                 signal presence of a node output (the engine's own record)
//   PresetFeedback                the last outcome line of a preset or sample action
//   FaceplateState                the whole snapshot
//   FeedbackStore                 the backend's feedback slot and its sequence counter
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovix/control_surface/model.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/dsp_ir/curve.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/spec/controls.hpp"
#include "tovix/spec/visual.hpp"

namespace tovix::faceplate {

// A breakpoint of a drawn curve: x, y and tension.
using CurvePoint = dsp_ir::CurvePoint;

// The point with x and y clamped to 0..1 and tension to −1..1; a NaN stays NaN.
[[nodiscard]] CurvePoint curve_point(double x, double y, double tension) noexcept;

// One drawable curve of the live spec.
struct CurveState {
  std::string node;                 // the spec node id
  std::vector<std::uint32_t> path;  // the graph-node index of the curve inside the node
  std::vector<CurvePoint> points;
  double rate{1.0};  // cycles per second
  double low{0.0};
  double high{1.0};
  double phase{0.0};  // degrees
  friend bool operator==(const CurveState&, const CurveState&) = default;
};

// The last host transport the audio thread saw.
struct TransportState {
  std::optional<double> beat_position;  // present when the host reported a finite position
  std::optional<double> tempo_bpm;      // present when the host reported a positive finite tempo
  bool playing{false};
  friend bool operator==(const TransportState&, const TransportState&) = default;
};

// The engine telemetry summary (latest sample, or 0 when there is none).
struct DiagnosticsState {
  std::uint64_t recent_xruns{0};
  float cpu_pct{0};
  float max_cpu_pct{0};
  std::uint32_t voices{0};
  float peak{0};
  float dc{0};
  bool active{false};
  friend bool operator==(const DiagnosticsState&, const DiagnosticsState&) = default;
};

// One shown host-slot binding.
struct SlotState {
  std::string slot;                         // the slot's stable name, e.g. "macro_01"
  std::string label;                        // the binding's label
  std::optional<spec::ParamTarget> target;  // the binding's first target
  std::string value_text;                   // the current value in the binding's format
  std::optional<float> default_value;       // the slot's normalised default
  float value{0};                           // the current unsmoothed host value, 0..1
  spec::BindingOrigin origin{spec::BindingOrigin::Authored};
  std::uint8_t kind{0};  // 0 bypass, macro or depth; 1 gain, mix or width; 2 toggle; 3 selector
  friend bool operator==(const SlotState&, const SlotState&) = default;
};

// A live value published by the engine: a modulated argument normalised to its range (`Param`),
// or a node's playhead as published (`Playhead`).
struct ModMotionValue {
  struct Param {
    std::string node;
    std::string param;  // the modulated argument
    std::int32_t index{0};
    float value{0};
    friend bool operator==(const Param&, const Param&) = default;
  };
  struct Playhead {
    std::string node;
    std::int32_t index{0};
    float value{0};
    friend bool operator==(const Playhead&, const Playhead&) = default;
  };
  std::variant<Param, Playhead> data;

  // A bus entry: keyed with an argument name it is a `Param`, without one a `Playhead`.
  [[nodiscard]] static ModMotionValue from_bus(const dsp_exec::ModMotionKey& key, float value);
  friend bool operator==(const ModMotionValue&, const ModMotionValue&) = default;
};

using dsp_exec::PresenceLevel;

struct PresetFeedback {
  std::string text;
  std::uint64_t seq{0};  // 1 for a backend's first line, larger for every later one
  bool is_error{false};
  friend bool operator==(const PresetFeedback&, const PresetFeedback&) = default;
};

struct FaceplateState {
  std::string name;                              // the spec's identity name
  std::optional<spec::VisualSpec> visual;        // theme colours and title
  std::vector<SlotState> slots;                  // shown host-slot bindings
  control_surface::ControlSurface surface;       // derived from the live spec
  std::vector<float> external_levels;            // side-chain feed peaks, in bus order
  std::vector<PresenceLevel> presence;           // node outputs
  std::vector<ModMotionValue> mod_motion;        // in key order
  std::vector<float> scope;                      // the last 512 output samples, oldest first
  std::vector<float> spectrum;                   // 128 log-spaced magnitude bins
  std::vector<std::string> preset_names;         // of the build's own kind, newest first
  std::optional<PresetFeedback> preset_feedback;
  std::vector<CurveState> curves;
  std::optional<std::string> instance_id;        // the MCP instance id, once registered
  TransportState transport;
  float output_peak{0};  // per block: 0.85 × meter + 0.15 × block peak
  std::optional<DiagnosticsState> diagnostics;   // when diagnostics are on and the id known
  bool is_synth{false};
  bool has_content{false};
  bool diagnostics_enabled{false};
  friend bool operator==(const FaceplateState&, const FaceplateState&) = default;
};

// Whether the faceplate has anything of the spec's to show: a shown slot, a visual section or a
// surface control.
[[nodiscard]] bool has_content(const std::vector<SlotState>& slots, const std::optional<spec::VisualSpec>& visual,
                               const control_surface::ControlSurface& surface) noexcept;

// The rate of a drawn curve locked to `division`: T / 60 / beats, T being the host tempo raised to
// at least 1 when the host reports one, else 120.
[[nodiscard]] double synced_curve_rate(std::optional<double> tempo_bpm, dsp_ir::Division division) noexcept;

// The backend's feedback slot: each line takes the next sequence number (the first is 1) before it
// is stored, so the view shows each line once, the newer of two always.
class FeedbackStore {
 public:
  void set(std::string text, bool is_error);
  [[nodiscard]] std::optional<PresetFeedback> get() const;

 private:
  std::atomic<std::uint64_t> seq_{0};
  mutable std::mutex mutex_;
  std::optional<PresetFeedback> feedback_;
};

}  // namespace tovix::faceplate
