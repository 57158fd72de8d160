// Numeric rules shared by every component: NaN-ignoring min/max, rounding, saturating
// float-to-integer casts and Euclidean remainders. No other file re-states these rules.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tovix::numeric {

// Minimum of two floats ignoring NaN: when exactly one side is NaN the other is returned; two
// NaNs give NaN.
template <std::floating_point T>
[[nodiscard]] constexpr T min(T a, T b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

// Maximum of two floats ignoring NaN, with the same rule as `min`.
template <std::floating_point T>
[[nodiscard]] constexpr T max(T a, T b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

// Clamp into [lo, hi]; a NaN value stays NaN (callers that must not see NaN say so themselves).
template <std::floating_point T>
[[nodiscard]] constexpr T clamp(T x, T lo, T hi) noexcept {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// NaN becomes `fallback`, then clamp into [lo, hi].
template <std::floating_point T>
[[nodiscard]] constexpr T clamp_or(T x, T lo, T hi, T fallback) noexcept {
  if (std::isnan(x)) return fallback;
  return clamp(x, lo, hi);
}

// The total clamp: defined for every input, so it can take bounds that come from outside (a
// node's range, a neighbour's position) without a check first. The bounds are put in order (a
// reversed pair clamps into [hi, lo]); a NaN bound leaves its side open; a NaN value gives the
// lower bound, or the upper one when the lower is NaN, and stays NaN only when both bounds are NaN.
template <std::floating_point T>
[[nodiscard]] constexpr T clamp_total(T x, T lo, T hi) noexcept {
  if (hi < lo) {
    const T t = lo;
    lo = hi;
    hi = t;
  }
  if (std::isnan(x)) return std::isnan(lo) ? hi : lo;
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// The total clamp of integers: the bounds are put in order, so a reversed pair never misbehaves.
template <std::integral I>
[[nodiscard]] constexpr I clamp_total(I x, I lo, I hi) noexcept {
  if (hi < lo) {
    const I t = lo;
    lo = hi;
    hi = t;
  }
  return x < lo ? lo : (x > hi ? hi : x);
}

// a + b, saturating at the type's limits instead of wrapping or overflowing.
template <std::integral I>
[[nodiscard]] constexpr I saturating_add(I a, I b) noexcept {
  I r{};
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<I>) {
    return b < 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
  } else {
    return std::numeric_limits<I>::max();
  }
}

// Round half away from zero (2.5 -> 3, -2.5 -> -3). Positive values below 2^(digits - 1) are
// worked out inline (their integer part and the rest are both exact); everything else goes to
// the library.
template <std::floating_point T>
[[nodiscard]] inline T round_half_away(T x) noexcept {
  constexpr T LIMIT = static_cast<T>(std::uint64_t{1} << (std::numeric_limits<T>::digits - 1));
  if (x > T(0) && x < LIMIT) {
    const T whole = static_cast<T>(static_cast<std::int64_t>(x));
    return x - whole >= T(0.5) ? whole + T(1) : whole;
  }
  return std::round(x);
}

// Float to integer, truncating toward zero and saturating at the integer's range; NaN gives 0.
template <std::integral I, std::floating_point T>
[[nodiscard]] constexpr I saturating_cast(T x) noexcept {
  if (std::isnan(x)) return I{0};
  constexpr T lo = static_cast<T>(std::numeric_limits<I>::min());
  // The largest integer value converted to T may round up past the range; compare with >=.
  constexpr T hi = static_cast<T>(std::numeric_limits<I>::max());
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// Round half away from zero, then saturate into I (NaN gives 0).
template <std::integral I, std::floating_point T>
[[nodiscard]] inline I round_to(T x) noexcept {
  return saturating_cast<I>(std::round(x));
}

// Euclidean remainder of floats: a % b made non-negative by adding |b|. As with any such rule,
// a tiny negative remainder may round up to exactly |b|.
template <std::floating_point T>
[[nodiscard]] inline T rem_euclid(T a, T b) noexcept {
  const T r = std::fmod(a, b);
  return r < T{0} ? r + std::fabs(b) : r;
}

// Euclidean remainder of integers: always in [0, |b|). b must not be 0.
template <std::integral I>
[[nodiscard]] constexpr I rem_euclid(I a, I b) noexcept {
  const I r = a % b;
  if constexpr (std::is_signed_v<I>) {
    return r < 0 ? (b < 0 ? r - b : r + b) : r;
  } else {
    return r;
  }
}

// Euclidean division of integers, the quotient that goes with `rem_euclid`.
template <std::integral I>
[[nodiscard]] constexpr I div_euclid(I a, I b) noexcept {
  const I q = a / b;
  if constexpr (std::is_signed_v<I>) {
    if (a % b < 0) return b > 0 ? q - 1 : q + 1;
  }
  return q;
}

}  // namespace tovix::numeric
