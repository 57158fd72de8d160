/*
 * Keeps the four scratch buffers at one length, since process() checks a block against input_left
 * alone; added frames are silent.
 */
#include "tovix/daw_shell/io_scratch.hpp"

namespace tovix::daw_shell {

IoScratch::IoScratch()
    : input_left(INITIAL_FRAMES, 0.0f), input_right(INITIAL_FRAMES, 0.0f), output_left(INITIAL_FRAMES, 0.0f),
      output_right(INITIAL_FRAMES, 0.0f) {}

void IoScratch::resize(std::size_t frames) {
  for (std::vector<float>* list : {&input_left, &input_right, &output_left, &output_right}) list->resize(frames, 0.0f);
}

}  // namespace tovix::daw_shell
