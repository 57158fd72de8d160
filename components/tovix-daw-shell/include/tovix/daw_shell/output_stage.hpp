// The instrument's output stage of a block whose bypass and output gain hold still, measured as
// it is written (the block path's own forms, open to tests that set them side by side).
//
//   stage_measured_pair         left = from_left × g × keep, then right = keep × (g × from_right),
//                               each channel measured as it is written: peak and sum go on from
//                               the values they hold, the left channel's measure finished (its
//                               lanes folded) before the right one's starts
//   stage_measured_pair_eights  the same in one pass per channel for n a multiple of 8 on a
//                               machine with eight-lane vectors, the right channel's pass also
//                               writing the scope's frames, fold[i] = (left[i] + right[i]) × 0.5;
//                               false (nothing written) where it does not apply
#pragma once

#include <cstdint>

namespace tovix::daw_shell::detail {

void stage_measured_pair(float* left, float* right, const float* from_left, const float* from_right, std::uint32_t n,
                         float g, float keep, float& peak, double& sum) noexcept;
bool stage_measured_pair_eights(float* left, float* right, const float* from_left, const float* from_right,
                                std::uint32_t n, float g, float keep, float* fold, float& peak, double& sum) noexcept;

}  // namespace tovix::daw_shell::detail
