// Four-lane float vectors for the block loops (GCC/Clang vector extensions: SSE2 on x86-64,
// plain scalar code elsewhere). Every lane computes exactly what the scalar expression would, in
// the same order, so block and per-sample paths agree bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tovix::units::simd {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));

inline constexpr std::size_t LANES = 4;

[[nodiscard]] inline F4 splat(float v) noexcept { return F4{v, v, v, v}; }

[[nodiscard]] inline F4 load(const float* p) noexcept {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, F4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// out[0, n) = v.
inline void fill(float* out, std::size_t n, float v) noexcept {
  const F4 f = splat(v);
  const std::size_t whole = n & ~(LANES - 1);
  for (std::size_t i = 0; i < whole; i += LANES) store(out + i, f);
  for (std::size_t i = whole; i < n; ++i) out[i] = v;
}

// out[0, n) = in[0, n).
inline void copy(float* out, const float* in, std::size_t n) noexcept {
  if (n != 0) std::memcpy(out, in, n * sizeof(float));
}

// True when every element of x[0, n) equals x[0] (exact comparison; a NaN never equals).
[[nodiscard]] inline bool all_equal(const float* x, std::size_t n) noexcept {
  if (n == 0) return true;
  const float first = x[0];
  std::size_t i = 0;
  if (n >= LANES) {
    const F4 f = splat(first);
    I4 acc = load(x) == f;
    for (i = LANES; i + LANES <= n; i += LANES) acc &= (load(x + i) == f);
    if ((acc[0] & acc[1] & acc[2] & acc[3]) == 0) return false;
  }
  bool same = true;
  for (; i < n; ++i) same &= (x[i] == first);
  return same;
}

// True when any lane of a comparison mask is set.
[[nodiscard]] inline bool any(I4 mask) noexcept {
#if defined(__SSE__)
  return __builtin_ia32_movmskps(reinterpret_cast<F4>(mask)) != 0;
#else
  return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Lane-wise a ? b : c, with `mask` the result of a vector comparison.
[[nodiscard]] inline F4 select(I4 mask, F4 yes, F4 no) noexcept { return mask ? yes : no; }

// Lane-wise square root (correctly rounded, like std::sqrt).
[[nodiscard]] inline F4 sqrt(F4 v) noexcept {
#if defined(__SSE__)
  return __builtin_ia32_sqrtps(v);
#else
  return F4{__builtin_sqrtf(v[0]), __builtin_sqrtf(v[1]), __builtin_sqrtf(v[2]), __builtin_sqrtf(v[3])};
#endif
}

// True where the machine runs AVX (eight-float vectors), found once; callers keep the answer in
// a flag of their own read once at load time, so a block pays one load for the choice.
[[nodiscard]] bool has_avx() noexcept;

}  // namespace tovix::units::simd
