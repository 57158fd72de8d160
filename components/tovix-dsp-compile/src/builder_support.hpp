// What every builder family uses to turn networks into its result: no unit, a finished network
// (or its composition error), the fixed 2x stage, and the audio input branched beside control
// networks.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_compile::builder_support {

using dsp_ir::DspExpr;
using units::UnitBox;

inline LeafResult no_unit() {
  return std::optional<UnitBox>{};
}

// The finished network as a builder's result.
inline LeafResult finish(Net net, const dsp_ir::Path& path) {
  auto unit = finish_net(std::move(net), path);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return std::optional<UnitBox>(std::move(*unit));
}

template <class U>
inline UnitBox box(U unit) {
  return std::make_unique<U>(std::move(unit));
}

inline LeafResult unit_result(UnitBox unit) {
  return std::optional<UnitBox>(std::move(unit));
}

// A number's value, or the present value of a slot's cell; null for a signal.
inline std::optional<float> held_value(const BindableSrc& src) {
  if (const float* v = src.static_value()) return *v;
  if (src.is_live()) return std::get<BindableSrc::Live>(src.source).cell->get();
  return std::nullopt;
}

// The settings that a unit built from held values takes from the slots among them: for each
// argument bound to a slot, `make` of the cell's value, sent at the start of a block where the
// cell moved. Only the unit that takes them is wrapped, so that the network around it hashes and
// runs as around the numbers' unit.
class Follows {
 public:
  void add(const BindableSrc& src, units::Setting (*make)(float value) noexcept) {
    if (src.is_live()) follows_.push_back({std::get<BindableSrc::Live>(src.source).cell, make});
  }
  // `unit`, set from the slots added so far (none: the unit alone); the list starts empty again.
  template <class U>
  Net around(U unit) {
    return Net(kernels::SlotSettings::around(box(std::move(unit)), std::exchange(follows_, {})));
  }

 private:
  std::vector<kernels::SlotSettings::Follow> follows_;
};

template <class Record>
inline bool is_op(const DspExpr& expr) {
  return dsp_ir::op_tag(expr) == Record::OP;
}

// The audio input beside the adapted control networks: (x, c1, c2, ...).
inline Net audio_with(Net control) {
  return Net(units::Pass(1)) ^ as_signal_consumer(std::move(control));
}
inline Net audio_with(Net first, Net second) {
  return audio_with(std::move(first)) ^ as_signal_consumer(std::move(second));
}

// The consumer fed by the audio input and the control networks, (x, c1, c2, ...): the same as
// `audio_with` piped into it. Controls that need no input (after folding to one channel) run
// inside one unit beside the consumer, which reads the audio input where it lies; constant ones
// are written once.
Net fed(Net consumer, std::vector<Net> controls);

// The fixed 2x stage of the waveshapers around a finished network.
inline LeafResult oversampled_result(Net net, const dsp_ir::Path& path) {
  auto unit = finish_net(std::move(net), path);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return unit_result(oversampled(std::move(*unit)));
}

}  // namespace tovix::dsp_compile::builder_support
