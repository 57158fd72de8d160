/*
 * Turns one leaf argument into something the audio graph can run. An argument is first sorted into
 * a number, a slot's shared cell or a modulator's network, and that source is then used up once,
 * either as a network or as a control with an optional bridge. A bridge runs on the unit's own
 * input ahead of it and writes a listening signal into a cell that the unit reads. The channel
 * adapters fit control networks to a mono audio line, and composition errors stay inside the
 * network until `finish_net` reports them.
 */
#include "tovix/dsp_compile/control_source.hpp"

#include <array>

#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::dsp_compile {
namespace {

struct Average {
  template <class V>
  V operator()(V a, V b) const noexcept {
    // The mean, not the sum, keeps the level of a control: 0.8 and 0.4 give 0.6, and two equal
    // channels come out unchanged.
    return (a + b) * 0.5f;
  }
};

struct Duplicate {
  std::array<float, 2> operator()(float x) const noexcept { return {x, x}; }
};

struct Left {
  float operator()(float left, float /*right*/) const noexcept { return left; }
};

// Silence whatever the signal holds: a NaN or infinite control must not reach the audio path
// through the bridge's output.
struct Silence {
  float operator()(float /*x*/) const noexcept { return 0.0f; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------------

float ControlSource::current() const noexcept {
  if (const float* v = static_value()) return *v;
  return (*cell())->get();
}

// The source is left intact, so a reader can be made while the control itself is still in use.
Net ControlSource::reader() const {
  if (const float* v = static_value()) return Net(units::Constant(*v));
  return Net(units::CellReader(*cell()));
}

// The pointer leads into this object, so it must not be used after the source is moved from or
// destroyed.
const float* BindableSrc::static_value() const noexcept {
  const auto* s = std::get_if<Static>(&source);
  return s ? &s->value : nullptr;
}

// The case numbers follow the order of the variant's alternatives: Static, Live, Signal.
// Reordering them would make `std::get` throw here and in `into_control`.
Net BindableSrc::into_net() && {
  switch (source.index()) {
    case 0:
      return Net(units::Constant(std::get<Static>(source).value));
    case 1:
      return Net(units::CellReader(std::move(std::get<Live>(source).cell)));
    default:
      return std::move(std::get<Signal>(source).net);
  }
}

ControlWithBridge BindableSrc::into_control() && {
  switch (source.index()) {
    case 0:
      return {ControlSource::fixed(std::get<Static>(source).value), std::nullopt};
    case 1:
      return {ControlSource::live(std::move(std::get<Live>(source).cell)), std::nullopt};
    default: {
      // The cell holds 0 until the bridge has run. The monitor writes the signal into it, and the
      // silencer then turns the bridge's output into zeros, so that summing it with the audio
      // changes nothing.
      SharedCell cell = units::make_cell(0.0f);
      Net bridge = as_signal_consumer(std::move(std::get<Signal>(source).net)) >>
                   Net(units::CellMonitor(cell)) >> Net(units::shaper(Silence{}));
      return {ControlSource::live(std::move(cell)), std::move(bridge)};
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Resolution
// ---------------------------------------------------------------------------------------------

std::expected<SharedCell, CompileError> resolve(const BindResolver& resolver, std::string_view key,
                                                std::string_view op, std::string_view arg,
                                                const dsp_ir::Path& path) {
  SharedCell cell = resolver.resolve(key);
  // A null cell is how the resolver reports a key it does not know.
  if (!cell) return std::unexpected(CompileError::unbound_slot(arg, path, op, key));
  return cell;
}

namespace {

std::expected<Net, CompileError> take_modulator(Modulators& modulators, std::string_view op,
                                                std::string_view arg) {
  // Taking a modulator removes its entry, so asking twice for the same argument fails the second
  // time. An entry that holds no unit is removed too and gives the same error as an absent one.
  const auto it = modulators.arg_units.find(arg);
  if (it == modulators.arg_units.end() || !it->second) {
    if (it != modulators.arg_units.end()) modulators.arg_units.erase(it);
    return std::unexpected(CompileError::missing_modulator(op, arg));
  }
  // The unit has to be moved out before the erase, which destroys the entry that `it` points to.
  Net net(std::move(it->second));
  modulators.arg_units.erase(it);
  return net;
}

}  // namespace

// Whatever is neither a number nor a bind counts as modulated and must have a unit waiting under
// its argument name.
std::expected<BindableSrc, CompileError> resolve_bindable(const dsp_ir::LeafArg& argument,
                                                          const BindResolver& resolver,
                                                          Modulators& modulators,
                                                          std::string_view op,
                                                          std::string_view arg,
                                                          const dsp_ir::Path& path) {
  if (const double* v = argument.as_number()) return BindableSrc::fixed(static_cast<float>(*v));
  if (const auto* b = argument.as_bind()) {
    auto cell = resolve(resolver, b->bind, op, arg, path);
    if (!cell) return std::unexpected(std::move(cell.error()));
    return BindableSrc::live(std::move(*cell));
  }
  auto net = take_modulator(modulators, op, arg);
  if (!net) return std::unexpected(std::move(net.error()));
  return BindableSrc::signal(std::move(*net));
}

std::expected<Net, CompileError> arg_source(const dsp_ir::LeafArg& argument,
                                            const BindResolver& resolver, Modulators& modulators,
                                            std::string_view op, std::string_view arg,
                                            const dsp_ir::Path& path) {
  auto src = resolve_bindable(argument, resolver, modulators, op, arg, path);
  if (!src) return std::unexpected(std::move(src.error()));
  return std::move(*src).into_net();
}

std::expected<Net, CompileError> signal_inlet_key_source(const dsp_ir::LeafArg& argument,
                                                         const BindResolver& resolver,
                                                         Modulators& modulators,
                                                         std::string_view op,
                                                         const dsp_ir::Path& path) {
  // Refused before any lookup, so a bound key gives this error even when its slot is registered.
  if (argument.is_bind()) return std::unexpected(CompileError::not_bindable("key", path, op));
  return arg_source(argument, resolver, modulators, op, "key", path);
}

// ---------------------------------------------------------------------------------------------
// Channel adapters
// ---------------------------------------------------------------------------------------------

Net mono_fold(Net net) {
  if (net.outputs() != 2) return net;
  return std::move(net) >> Net(units::map<2, 1>(Average{}));
}

// A network without input is stacked with a sink that swallows the audio, making one input and one
// output; a network with two inputs hears the mono input on both.
Net as_signal_consumer(Net net) {
  net = mono_fold(std::move(net));
  // A network that already failed goes back untouched, so its own error is the one reported.
  if (!net.ok()) return net;
  switch (net.inputs()) {
    case 0:
      return std::move(net) | Net(units::Sink(1));
    case 2:
      return Net(units::map<1, 2>(Duplicate{})) >> std::move(net);
    default:
      return net;
  }
}

// ---------------------------------------------------------------------------------------------
// Bridges
// ---------------------------------------------------------------------------------------------

Net with_bridge(Net unit, std::optional<Net> bridge) {
  if (!bridge) return unit;
  // The dry pass and the bridge's zeros are summed, so an input of 0.3 reaches the unit as 0.3,
  // after the cell was written.
  return (Net(units::Pass(1)) & std::move(*bridge)) >> std::move(unit);
}

Net with_bridge_stereo(Net unit, std::optional<Net> bridge) {
  if (!bridge) return unit;
  // The bridge listens to the left channel only. Its one silent output is doubled because both
  // branches of the sum need two channels.
  Net side = Net(units::map<2, 1>(Left{})) >> std::move(*bridge) >>
             Net(units::map<1, 2>(Duplicate{}));
  return (Net(units::Pass(2)) & std::move(side)) >> std::move(unit);
}

std::expected<units::UnitBox, CompileError> finish_net(Net net, const dsp_ir::Path& path) {
  auto unit = std::move(net).into_unit();
  if (!unit) return std::unexpected(CompileError::net_rejected(path, unit.error().message()));
  return std::move(*unit);
}

}  // namespace tovix::dsp_compile
