/*
 * Maps Direction to text and back: name_of returns the string for a value, and the json descriptor
 * pairs the same strings with the values. The two lists are separate, so a new value or a changed
 * spelling has to go into both.
 */
#include "tovix/dsp_ir/direction.hpp"

#include "tovix/dsp_ir/error.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {

std::string_view name_of(Direction direction) noexcept {
  switch (direction) {
    case Direction::Forward: return "forward";
    case Direction::Reverse: return "reverse";
    case Direction::PingPong: return "ping_pong";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  broken_invariant("Direction value out of range");
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::Direction>& tovix::json::Describe<tovix::dsp_ir::Direction>::get() {
  using tovix::dsp_ir::Direction;
  static const auto d = json::Enum<Direction>("Direction", {
                                                                {Direction::Forward, "forward"},
                                                                {Direction::Reverse, "reverse"},
                                                                {Direction::PingPong, "ping_pong"},
                                                            });
  return d;
}
