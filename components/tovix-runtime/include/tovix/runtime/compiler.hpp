// The spec-to-engine compiler: builds the engine of an effect spec (one stereo unit, or two mono
// prepared graphs), compiles a spec's top-level graph into a prepared graph, and compiles one
// dsp_graph node with its live slot bindings.
//
// Compiles run on control threads and touch no live engine. They create new cells and engines
// and register meters with the options' buses through the graph compiler's installers.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/prepared.hpp"
#include "tovix/runtime/primitives/dsp_graph.hpp"
#include "tovix/runtime/stereo_engine.hpp"
#include "tovix/runtime/telemetry.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime {

// The compile of one dsp_graph node: its bound slots, its unit and its transport cells.
struct CompiledDspUnit {
  std::vector<BoundSlot> bound;
  units::UnitBox unit;
  TransportCells transport;
};

// An engine with the control bridge built for it.
struct EffectEngine {
  EngineBox engine;
  std::shared_ptr<ControlBridge> bridge;
};

// The meters a compile registered, held apart from the live buses until `publish` makes them the
// buses' registrations (replacing those of the engine that ran before).
class StagedBuses {
 public:
  // Staging buses that share the enabled flags of the options' buses.
  explicit StagedBuses(const CompileOptions& live);

  // The options to compile with: `live` with its buses replaced by the staging ones.
  [[nodiscard]] CompileOptions staging_options(const CompileOptions& live) const;
  // Lists the staged registrations on the live buses, in place of what they listed.
  void publish();

 private:
  std::shared_ptr<dsp_exec::PresenceBus> live_presence_;
  std::shared_ptr<dsp_exec::PresenceBus> staged_presence_;
  std::shared_ptr<dsp_exec::ModMotionBus> live_mod_motion_;
  std::shared_ptr<dsp_exec::ModMotionBus> staged_mod_motion_;
};

// An effect engine whose meters are not yet listed on the buses.
struct StagedEffectEngine {
  EffectEngine built;
  StagedBuses buses;
};

// Builds the engine of an effect spec. A spec whose only dsp_graph node compiles to a unit with
// more than one output becomes a StereoEngine; any other spec a GraphPair of two mono compiles
// sharing a bridge, the clock and one telemetry set. Every compile error ends the build with that
// error. The options' buses list the new engine's meters (and no longer the old engine's) only
// when the build succeeds; a failed build leaves them as they were.
[[nodiscard]] std::expected<EffectEngine, CompileError> build_effect_engine(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<TransportClock>& clock);
// The same build, with the bus registrations left for the caller to publish once the engine is
// installed.
[[nodiscard]] std::expected<StagedEffectEngine, CompileError> build_effect_engine_staged(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<TransportClock>& clock);

// One mono prepared graph with a fresh clock and a bridge built at the options' rate (offline
// renders). The options' buses receive the compile's registrations, in addition to theirs.
[[nodiscard]] std::expected<PreparedGraph, CompileError> compile_tovix_with_options(
    const spec::TovixSpec& spec, const CompileOptions& options);

// The top-level graph as a mono prepared graph. Checks in order: duplicate ids, exactly one
// graph_input and one graph_output, one incoming connection per node (none into the input),
// unknown endpoints and cycles, then buffer lookups and node compiles in evaluation order.
// Without `telemetry`, the graph gets a new empty set.
[[nodiscard]] std::expected<PreparedGraph, CompileError> compile_tovix_with_bridge(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<ControlBridge>& bridge, const std::shared_ptr<TransportClock>& clock,
    std::shared_ptr<HostTelemetry> telemetry = nullptr);

// The stereo shortcut: with exactly one dsp_graph node whose unit has more than one output, a
// StereoEngine around that unit; otherwise nothing. That node's compile error is returned.
[[nodiscard]] std::expected<std::unique_ptr<StereoEngine>, CompileError> compile_stereo_effect(
    const spec::TovixSpec& spec, const CompileOptions& options,
    const std::shared_ptr<ControlBridge>& bridge, const std::shared_ptr<TransportClock>& clock,
    std::shared_ptr<HostTelemetry> telemetry);

// Compiles one dsp_graph node: every slot wire its graph reads gets a fresh cell (bound to the
// bridge when a control binds it), and the graph compiler builds the unit with presence and
// modulation-motion installers for the node over the options' buses. A node without a graph, or
// a graph that does not compile, fails with DspIr.
[[nodiscard]] std::expected<CompiledDspUnit, CompileError> compile_dsp_unit(
    const spec::NodeSpec& node, const ControlBridge& bridge, const CompileOptions& options);

}  // namespace tovix::runtime
