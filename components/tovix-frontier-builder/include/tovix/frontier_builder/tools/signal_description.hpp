// How a leaf op behaves as a signal, as the op listings describe it to the AI client:
// {"emits": ..., "audio_inlet": ..., "idle": ..., "dc": ...}, members after `emits` only where
// they apply.
#pragma once

#include <optional>
#include <string>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/json.hpp"

namespace tovix::frontier_builder {

struct SignalDescription {
  std::string emits;                       // "audio", "control", "gate", "pitch" or "passthrough"
  std::optional<std::string> audio_inlet;  // "audio_only" or "any"; ops with an input only
  std::optional<std::string> idle;         // "0", "1", "note_pitch" or a decimal number
  std::optional<std::string> dc;           // "accumulates" or "blocks"

  [[nodiscard]] static SignalDescription of(const dsp_ir::LeafOpDef& op);
  friend bool operator==(const SignalDescription&, const SignalDescription&) = default;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::SignalDescription> {
  static const Descriptor<frontier_builder::SignalDescription>& get();
};
}  // namespace tovix::json
