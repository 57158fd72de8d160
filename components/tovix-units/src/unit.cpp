#include "tovix/units/unit.hpp"

#include <algorithm>

#include "tovix/units/lanes.hpp"

namespace tovix::units {

std::unique_ptr<LaneUnit> Unit::lane_form() const { return nullptr; }

float Unit::get_mono() noexcept {
  // No-input units only; a frame of up to 16 outputs is kept on the stack (wider units give 0).
  float out[16] = {};
  float in[1] = {0.0f};
  if (outputs_ == 0 || outputs_ > 16) return 0.0f;
  tick(in, out);
  return out[0];
}

std::pair<float, float> Unit::get_stereo() noexcept {
  float out[16] = {};
  float in[1] = {0.0f};
  if (outputs_ == 0 || outputs_ > 16) return {0.0f, 0.0f};
  tick(in, out);
  return outputs_ == 1 ? std::pair{out[0], out[0]} : std::pair{out[0], out[1]};
}

}  // namespace tovix::units
