// `Direction`: the way a phasor, LFO or curve modulator runs through its cycle, the struct
// argument `direction` of those leaves.
//
// JSON: the name as a string ("forward", "reverse", "ping_pong"); read from the exact name or
// {"name": null} ({} too in the buffered setting).
#pragma once

#include <cstdint>
#include <string_view>

#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

enum class Direction : std::uint8_t { Forward, Reverse, PingPong };

// "forward", "reverse", "ping_pong".
[[nodiscard]] std::string_view name_of(Direction direction) noexcept;

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::Direction> {
  static const Descriptor<dsp_ir::Direction>& get();
};
}  // namespace tovix::json
