// The audio path's scratch: what the engine renders from and into, sized to the host's largest
// block at initialisation so that the audio thread never allocates.
#pragma once

#include <cstddef>
#include <vector>

namespace tovix::daw_shell {

struct IoScratch {
  static constexpr std::size_t INITIAL_FRAMES = 2048;

  std::vector<float> input_left;
  std::vector<float> input_right;
  std::vector<float> output_left;
  std::vector<float> output_right;

  // Four lists of 2048 zeros.
  IoScratch();
  // Each list gets exactly `frames` entries: new ones are 0, those beyond are dropped.
  void resize(std::size_t frames);
};

}  // namespace tovix::daw_shell
