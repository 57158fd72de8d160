// Three named basic instruments, complete instrument specs built in code: note_hz drives an
// analog oscillator through a low-pass into a VCA under an ADSR.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::audio_probe::instruments {

// The envelope of a voice: values of attack_s, decay_s, sustain and release_s, in that order.
using Envelope = std::array<std::pair<std::string_view, double>, 4>;

// The five-node voice: note_hz (0), oscillator with the analog `shape` (1), lowpass_hz with the
// cut-off and Q (2), adsr with the envelope (3), vca (4); output the vca.
[[nodiscard]] node_graph::NodeGraph build_voice(dsp_ir::BuiltinCycle shape, const Envelope& envelope,
                                                double cutoff_hz, double q);
// A slow unison saw pad under the given display name.
[[nodiscard]] spec::TovixSpec pad(std::string_view display_name);
// "pad", "keys" or "pluck" (exact, case-sensitive), named "Pad", "Keys" and "Pluck"; else none.
[[nodiscard]] std::optional<spec::TovixSpec> by_name(std::string_view name);

}  // namespace tovix::audio_probe::instruments
