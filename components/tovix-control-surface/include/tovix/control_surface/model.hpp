// The control surface of a spec: every editable control the faceplate draws and the authoring
// tools report, the modulation routes with their depths, the audio connections between nodes and
// the instrument's voice settings. It is a plain value computed from a spec by `derive`
// (derive.hpp) and owns everything in it, so it can be handed to another thread.
//
// Index
//   ControlSurface      the whole surface: controls, modulation routes, audio edges, voice
//   SurfaceControl      one control: what it draws (`RenderSurface`) and where it sits
//   RenderSurface       the fourteen kinds of control, a std::variant in this order:
//                       HostSlotKnob, RateOrSync, DirectionChoice, EnumChoice, PowerToggle,
//                       NumberKnob, IntegerStepper, Adsr, ModShape, OpVariant, OscillatorSource,
//                       SampleSlot, WavetableChoice, SidechainKey
//   RateTiming          a tempo-syncable rate: locked to a division (Synced) or free (Free)
//   ModRouteControl     one modulation route, labelled by the headings of its ends
//   AudioEdge           one audio connection between two nodes of a graph
//   VoiceSurface        the instrument's glide, voice count, mode and legato
//
// Previews (the lists of 32-bit reals) hold 96 points per cycle; a morphing preview holds at most
// 16 frames. Unit texts are "hz", "s" and "db", or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/direction.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/spec/synth.hpp"

namespace tovix::control_surface {

using dsp_ir::OpCategory;

// ---- Render kinds -------------------------------------------------------------------------------

// A host-slot control binding: the knob shows and moves the slot.
struct HostSlotKnob {
  std::string slot;  // the slot's name, e.g. "macro_03"
  friend bool operator==(const HostSlotKnob&, const HostSlotKnob&) = default;
};

// A rate locked to the host tempo: the division's length in beats. (Declared outside RateTiming
// so that its member initialisers count when the variant asks whether it is default-constructible.)
struct SyncedRate {
  double beats{0.0};
  friend bool operator==(const SyncedRate&, const SyncedRate&) = default;
};

// A free-running rate: its value within its catalogue range.
struct FreeRate {
  std::optional<std::string> unit;
  double value{0.0};
  double min{0.0};
  double max{0.0};
  friend bool operator==(const FreeRate&, const FreeRate&) = default;
};

// How a tempo-syncable rate or time runs.
struct RateTiming {
  using Synced = SyncedRate;
  using Free = FreeRate;
  std::variant<Synced, Free> data;
  friend bool operator==(const RateTiming&, const RateTiming&) = default;
};

struct RateOrSync {
  std::string arg;
  std::optional<std::string> bound_slot;  // the slot the argument is bound to, by name
  RateTiming timing;
  friend bool operator==(const RateOrSync&, const RateOrSync&) = default;
};

struct DirectionChoice {
  dsp_ir::Direction direction{dsp_ir::Direction::Forward};
  friend bool operator==(const DirectionChoice&, const DirectionChoice&) = default;
};

struct EnumChoice {
  std::string arg;
  std::string value;
  std::vector<std::string> options;
  friend bool operator==(const EnumChoice&, const EnumChoice&) = default;
};

// The on/off switch of a node or rack, standing right before its first control.
struct PowerToggle {
  bool enabled{true};
  friend bool operator==(const PowerToggle&, const PowerToggle&) = default;
};

struct NumberKnob {
  std::optional<double> modulation;  // the summed depth of the routes into this parameter
  std::string arg;
  std::optional<std::string> unit;
  double value{0.0};
  double initial{0.0};
  double min{0.0};
  double max{0.0};
  friend bool operator==(const NumberKnob&, const NumberKnob&) = default;
};

struct IntegerStepper {
  std::string arg;
  std::optional<std::string> unit;
  std::int64_t value{0};
  std::int64_t min{0};
  std::int64_t max{0};
  friend bool operator==(const IntegerStepper&, const IntegerStepper&) = default;
};

struct Adsr {
  double attack_s{0.0};
  double decay_s{0.0};
  double sustain{0.0};
  double release_s{0.0};
  double attack_max_s{0.0};
  double decay_max_s{0.0};
  double release_max_s{0.0};
  friend bool operator==(const Adsr&, const Adsr&) = default;
};

struct ModShape {
  std::vector<float> cycle;  // unipolar, 96 points
  double phase{0.0};
  friend bool operator==(const ModShape&, const ModShape&) = default;
};

struct OpVariant {
  std::string op;
  std::vector<std::string> variants;
  std::vector<float> preview;  // bipolar, 96 points or empty
  OpCategory category{OpCategory::Utility};
  friend bool operator==(const OpVariant&, const OpVariant&) = default;
};

struct OscillatorSource {
  dsp_ir::OscSource source;
  std::string source_name;                // "Sine", "Loaded", "Wavetable", a table's name, "Custom", ...
  std::vector<float> preview;             // 96 points or empty
  std::vector<std::vector<float>> frames;  // morph frames, at most 16
  double position{0.0};
  double phase{0.0};
  friend bool operator==(const OscillatorSource&, const OscillatorSource&) = default;
};

struct SampleSlot {
  std::optional<double> root_hz;
  std::vector<float> overview;  // 96 peaks or empty
  double sample_rate{0.0};
  double duration_s{0.0};
  std::optional<std::pair<float, float>> loop_region;  // start and end as fractions of the length
  bool loopable{false};
  friend bool operator==(const SampleSlot&, const SampleSlot&) = default;
};

struct WavetableChoice {
  std::vector<float> preview;  // bipolar, 96 points or empty
  std::optional<std::string> table;
  friend bool operator==(const WavetableChoice&, const WavetableChoice&) = default;
};

struct SidechainKey {
  std::uint64_t bus{0};
  friend bool operator==(const SidechainKey&, const SidechainKey&) = default;
};

using RenderSurface = std::variant<HostSlotKnob, RateOrSync, DirectionChoice, EnumChoice, PowerToggle, NumberKnob,
                                   IntegerStepper, Adsr, ModShape, OpVariant, OscillatorSource, SampleSlot,
                                   WavetableChoice, SidechainKey>;

// ---- Controls, routes, edges, voice ---------------------------------------------------------------

struct SurfaceControl {
  RenderSurface render;
  std::string graph;   // the id of the spec graph node whose dsp graph holds the control
  std::string module;  // the heading of the faceplate box ("Settings" when none is known)
  std::string label;   // the caption the user sees
  std::uint32_t node_id{0};  // the node or rack of that graph the control belongs to
  std::uint32_t depth{0};
  OpCategory category{OpCategory::Utility};
  friend bool operator==(const SurfaceControl&, const SurfaceControl&) = default;
};

struct ModRouteControl {
  std::string graph;
  std::string source_label;
  std::string target_label;
  std::string arg;
  double amount{0.0};
  std::uint32_t source{0};
  std::uint32_t target{0};
  friend bool operator==(const ModRouteControl&, const ModRouteControl&) = default;
};

struct AudioEdge {
  std::string graph;
  std::uint32_t from{0};
  std::uint32_t to{0};
  friend bool operator==(const AudioEdge&, const AudioEdge&) = default;
};

struct VoiceSurface {
  double glide_s{0.0};
  std::uint32_t voice_count{0};
  spec::SynthMode mode{spec::SynthMode::Poly};
  bool legato{false};
  friend bool operator==(const VoiceSurface&, const VoiceSurface&) = default;
};

struct ControlSurface {
  std::vector<SurfaceControl> controls;
  std::vector<ModRouteControl> mod_routes;
  std::vector<AudioEdge> audio_edges;
  std::optional<VoiceSurface> voice;  // present exactly for a spec with a synth section
  friend bool operator==(const ControlSurface&, const ControlSurface&) = default;
};

}  // namespace tovix::control_surface
