// Eight frames of eight lanes turned into eight lanes of eight frames, and lanes summed in lane
// order: the steps the eight-lane kernels share (x86 with AVX2 only; the callers pick them at
// run time).
#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)

namespace tovix::units::lane_transpose {

using F8 = float __attribute__((vector_size(32)));

// rows[k]: frame k of eight lanes; lanes[l]: lane l of the eight frames.
__attribute__((target("avx2"), always_inline)) inline void transpose_rows(const F8* rows, F8* lanes) noexcept {
  const auto lo2 = [](F8 a, F8 b) __attribute__((always_inline)) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
  };
  const auto hi2 = [](F8 a, F8 b) __attribute__((always_inline)) {
    return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
  };
  const auto lo4 = [](F8 a, F8 b) __attribute__((always_inline)) {
    return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
  };
  const auto hi4 = [](F8 a, F8 b) __attribute__((always_inline)) {
    return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
  };
  const auto first_halves = [](F8 a, F8 b) __attribute__((always_inline)) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
  };
  const auto second_halves = [](F8 a, F8 b) __attribute__((always_inline)) {
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
  };
  const F8 t0 = lo2(rows[0], rows[1]), t1 = hi2(rows[0], rows[1]), t2 = lo2(rows[2], rows[3]),
           t3 = hi2(rows[2], rows[3]);
  const F8 t4 = lo2(rows[4], rows[5]), t5 = hi2(rows[4], rows[5]), t6 = lo2(rows[6], rows[7]),
           t7 = hi2(rows[6], rows[7]);
  // u_c: lanes c and c + 4 of four frames (u0 .. u3 of the first four frames, u4 .. u7 of the next).
  const F8 u0 = lo4(t0, t2), u1 = hi4(t0, t2), u2 = lo4(t1, t3), u3 = hi4(t1, t3);
  const F8 u4 = lo4(t4, t6), u5 = hi4(t4, t6), u6 = lo4(t5, t7), u7 = hi4(t5, t7);
  lanes[0] = first_halves(u0, u4);
  lanes[1] = first_halves(u1, u5);
  lanes[2] = first_halves(u2, u6);
  lanes[3] = first_halves(u3, u7);
  lanes[4] = second_halves(u0, u4);
  lanes[5] = second_halves(u1, u5);
  lanes[6] = second_halves(u2, u6);
  lanes[7] = second_halves(u3, u7);
}

// sum + lanes[0] + lanes[1] + ... + lanes[count - 1], added one after the other.
__attribute__((target("avx2"), always_inline)) inline F8 add_in_lane_order(F8 sum, const F8* lanes,
                                                                          std::size_t count) noexcept {
  if (count == 8) {
    sum += lanes[0];
    sum += lanes[1];
    sum += lanes[2];
    sum += lanes[3];
    sum += lanes[4];
    sum += lanes[5];
    sum += lanes[6];
    sum += lanes[7];
  } else {
    for (std::size_t l = 0; l < count; ++l) sum += lanes[l];
  }
  return sum;
}

}  // namespace tovix::units::lane_transpose

#endif
