// Argument resolution: a numeric leaf argument (a number, a host-slot binding or a modulated
// expression) becomes a source, and a source becomes what a builder needs: a network that outputs
// the value, or a control value read through a shared cell. A signal that must drive a
// cell-reading unit is written into a fresh cell by a bridge that runs ahead of the unit in the
// same network.
//
// Index
//   1. Sources: BindableSrc, ControlSource, ControlWithBridge
//   2. Resolution: resolve_bindable, arg_source, resolve, signal_inlet_key_source
//   3. Channel adapters: mono_fold, as_signal_consumer
//   4. Bridges: with_bridge, with_bridge_stereo
//   5. Finishing a network: finish_net
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_compile/modulators.hpp"
#include "tovix/dsp_ir/expr.hpp"
#include "tovix/units/net.hpp"

namespace tovix::dsp_compile {

using units::Net;

// ---------------------------------------------------------------------------------------------
// 1. Sources
// ---------------------------------------------------------------------------------------------

// A control value: a fixed number or a shared cell.
struct ControlSource {
  std::variant<float, SharedCell> value{0.0f};

  [[nodiscard]] static ControlSource fixed(float v) { return {v}; }
  [[nodiscard]] static ControlSource live(SharedCell cell) { return {std::move(cell)}; }

  [[nodiscard]] bool is_static() const noexcept { return value.index() == 0; }
  // The fixed value, or null for a live source.
  [[nodiscard]] const float* static_value() const noexcept { return std::get_if<float>(&value); }
  // The cell, or null for a fixed source.
  [[nodiscard]] const SharedCell* cell() const noexcept { return std::get_if<SharedCell>(&value); }
  // The current value (a cell's is read once).
  [[nodiscard]] float current() const noexcept;

  // A network with no input and one output emitting the value: a constant, or a reader of the
  // cell (its own reference). May be called any number of times.
  [[nodiscard]] Net reader() const;
};

struct ControlWithBridge;

// The source of one bindable argument: Static (the number narrowed to 32 bits), Live (a shared
// cell), or Signal (a network whose output is the value per sample).
struct BindableSrc {
  struct Static {
    float value{0};
  };
  struct Live {
    SharedCell cell;
  };
  struct Signal {
    Net net;
  };
  std::variant<Static, Live, Signal> source{Static{}};

  [[nodiscard]] static BindableSrc fixed(float v) { return {Static{v}}; }
  [[nodiscard]] static BindableSrc live(SharedCell cell) { return {Live{std::move(cell)}}; }
  [[nodiscard]] static BindableSrc signal(Net net) { return {Signal{std::move(net)}}; }

  [[nodiscard]] bool is_static() const noexcept { return source.index() == 0; }
  [[nodiscard]] bool is_live() const noexcept { return source.index() == 1; }
  [[nodiscard]] bool is_signal() const noexcept { return source.index() == 2; }
  // The fixed value, or null.
  [[nodiscard]] const float* static_value() const noexcept;

  // A network with no input and one output (a constant, a cell reader), or the signal's own
  // network.
  [[nodiscard]] Net into_net() &&;
  // Static and Live become the same kind of control without a bridge; a Signal becomes a Live
  // control on a fresh cell (initially 0) plus the bridge that writes the signal into it.
  [[nodiscard]] ControlWithBridge into_control() &&;
};

struct ControlWithBridge {
  ControlSource control;
  // One input, one output, silent; present for a signal source.
  std::optional<Net> bridge;
};

// ---------------------------------------------------------------------------------------------
// 2. Resolution
// ---------------------------------------------------------------------------------------------
//
// `op` and `arg` are the catalogue's names (they outlive every error); `path` is the node's
// location, used only in errors.

// A number becomes Static, a binding Live (the resolver's cell), a nested expression Signal (the
// unit taken out of `modulators.arg_units` under the argument's name).
[[nodiscard]] std::expected<BindableSrc, CompileError> resolve_bindable(
    const dsp_ir::LeafArg& argument, const BindResolver& resolver, Modulators& modulators,
    std::string_view op, std::string_view arg, const dsp_ir::Path& path);

// The argument as a network with no input and one output (for a modulator: its own unit).
[[nodiscard]] std::expected<Net, CompileError> arg_source(const dsp_ir::LeafArg& argument,
                                                          const BindResolver& resolver,
                                                          Modulators& modulators,
                                                          std::string_view op,
                                                          std::string_view arg,
                                                          const dsp_ir::Path& path);

// The cell bound to `key`, or UnboundSlot.
[[nodiscard]] std::expected<SharedCell, CompileError> resolve(const BindResolver& resolver,
                                                              std::string_view key,
                                                              std::string_view op,
                                                              std::string_view arg,
                                                              const dsp_ir::Path& path);

// The side-chain input `key` of the dynamics ops: a binding is NotBindable; a number or a nested
// expression goes through `arg_source`.
[[nodiscard]] std::expected<Net, CompileError> signal_inlet_key_source(
    const dsp_ir::LeafArg& argument, const BindResolver& resolver, Modulators& modulators,
    std::string_view op, const dsp_ir::Path& path);

// ---------------------------------------------------------------------------------------------
// 3. Channel adapters
// ---------------------------------------------------------------------------------------------

// A two-output network folded to one channel by (a + b) * 0.5; any other network unchanged.
[[nodiscard]] Net mono_fold(Net net);

// `mono_fold`, then: no input -> stacked beside a one-input sink (the input is ignored); two
// inputs -> the one input fed to both; other input counts unchanged.
[[nodiscard]] Net as_signal_consumer(Net net);

// ---------------------------------------------------------------------------------------------
// 4. Bridges
// ---------------------------------------------------------------------------------------------

// No bridge: `unit` unchanged. A bridge: the single input feeds a pass-through and the bridge,
// their sum (the bridge adds silence) feeds the unit.
[[nodiscard]] Net with_bridge(Net unit, std::optional<Net> bridge);

// The two-channel form: both channels pass through; the left one also drives the bridge, whose
// silent output is added to both before the unit.
[[nodiscard]] Net with_bridge_stereo(Net unit, std::optional<Net> bridge);

// ---------------------------------------------------------------------------------------------
// 5. Finishing a network
// ---------------------------------------------------------------------------------------------

// The network's unit, or NetRejected at `path` with the network's own message.
[[nodiscard]] std::expected<units::UnitBox, CompileError> finish_net(Net net,
                                                                     const dsp_ir::Path& path);

}  // namespace tovix::dsp_compile
