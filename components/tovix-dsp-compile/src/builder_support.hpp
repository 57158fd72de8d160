// What every builder family uses to turn networks into its result: no unit, a finished network
// (or its composition error), the fixed 2x stage, and the audio input branched beside control
// networks.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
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
