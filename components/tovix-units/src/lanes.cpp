#include "tovix/units/lanes.hpp"

// The eight- and sixteen-lane kernels below take and give 256- and 512-bit vectors only between
// always-inlined helpers built into the same AVX2 or AVX-512 function, so the ABI note about
// passing such vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstring>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/envelope.hpp"
#include "tovix/units/lane_transpose.hpp"

namespace tovix::units {

bool simd::has_avx() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
#else
  return false;
#endif
}

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// Read once at load time.
const std::size_t WIDTH = [] {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
      __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
      __builtin_cpu_supports("avx2") != 0) {
    return std::size_t{16};
  }
  return __builtin_cpu_supports("avx2") != 0 ? std::size_t{8} : std::size_t{4};
}();
#else
// (A thread-sanitized build takes the plain width: its load-time check would run before the
// sanitizer is set up.)
constexpr std::size_t WIDTH = 4;
#endif

}  // namespace

std::size_t lane_width() noexcept { return WIDTH; }
bool has_eight_lanes() noexcept { return WIDTH >= 8; }

// ---- element-wise kernels ----

namespace {

// The floats of the usual run: 32 frames (an instrument's voice chunk) of eight lanes.
constexpr std::size_t CHUNK_FLOATS = 32 * 8;

// The affine map of one vector of values: b + (d × x) × s with a depth, b + x × s without.
template <bool DEPTH, class V>
[[gnu::always_inline]] inline V affine_value(V x, V b, V s, V d) noexcept {
  if constexpr (DEPTH) {
    return b + (d * x) * s;
  } else {
    (void)d;
    return b + x * s;
  }
}
// The clamp to [lo, hi] where lo <= hi in every lane: the lower clamp a max against lo (its
// operands in the order that passes a NaN, and gives the value itself where it equals lo), one
// step instead of a compare and a blend; each value is what the general form gives.
template <class V>
[[gnu::always_inline]] inline V clamp_ordered(V v, V lo, V hi) noexcept {
  const V x = v > hi ? hi : v;
  return lo > x ? lo : x;
}
// The clamp in any lanes (a NaN or a reversed bound among them).
template <class V>
[[gnu::always_inline]] inline V clamp_general(V v, V lo, V hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The clamp over `frames` vectors of V floats, one every `stride` floats from io, each element
// with its lane's parameters in b, s, d (when `depth`), lo and hi.
template <class V>
[[gnu::always_inline]] inline void affine_clamp_run(std::size_t frames, std::size_t stride, float* io, V b, V s, V d,
                                                    bool depth, V lo, V hi, bool ordered) noexcept {
  // With lo <= hi in every lane (`ordered`) the clamp's cheaper form serves.
  if (ordered) {
    const auto clamp = [&](V v) __attribute__((always_inline)) { return clamp_ordered(v, lo, hi); };
    // Four frames a step, then the rest one by one: a run is mostly a chunk of a few frames, where
    // working out first how many are left over for a step of their own costs as much as a frame.
    const auto each = [&](std::size_t frames_of, auto one) __attribute__((always_inline)) {
      float* p = io;
      for (std::size_t q = frames_of >> 2; q != 0; --q, p += 4 * stride) {
        one(p);
        one(p + stride);
        one(p + 2 * stride);
        one(p + 3 * stride);
      }
      for (std::size_t r = frames_of & 3; r != 0; --r, p += stride) one(p);
    };
    if (depth) {
      each(frames, [&](float* p) __attribute__((always_inline)) {
        lane_store(p, clamp(affine_value<true>(lane_load<V>(p), b, s, d)));
      });
    } else {
      each(frames, [&](float* p) __attribute__((always_inline)) {
        lane_store(p, clamp(affine_value<false>(lane_load<V>(p), b, s, d)));
      });
    }
    return;
  }
  if (depth) {
    for (std::size_t i = 0; i < frames; ++i) {
      float* p = io + i * stride;
      lane_store(p, clamp_general(affine_value<true>(lane_load<V>(p), b, s, d), lo, hi));
    }
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      float* p = io + i * stride;
      lane_store(p, clamp_general(affine_value<false>(lane_load<V>(p), b, s, d), lo, hi));
    }
  }
}

// The kernels over V-wide slices of each frame (V four, eight or sixteen floats).
template <class V>
[[gnu::always_inline]] inline void affine_clamp_of(std::size_t n, std::size_t width, float* io, const LaneAffine& a,
                                                   bool ordered) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t h = 0; h < width; h += W) {
    const V d = a.depth != nullptr ? lane_load<V>(a.depth + h) : V{};
    affine_clamp_run<V>(n, width, io + h, lane_load<V>(a.base + h), lane_load<V>(a.scale + h), d, a.depth != nullptr,
                        lane_load<V>(a.lo + h), lane_load<V>(a.hi + h), ordered);
  }
}

// Where the lines' counts may step by more than 1: where every count from k to k + run is a whole
// number of at most 2^24 in size, the counts k + 1, k + 2, ... stepped to from k by any whole
// number are exact sums, the same as stepping by 1 there. Gives the lanes' mask (all ones where
// exact); each vector form reads it with its own instructions.
template <class V, class I>
[[gnu::always_inline]] inline auto counts_exact_lanes(V k, std::size_t run) noexcept {
  const float top = 0x1p24f - static_cast<float>(run);
  const auto near = (k >= -0x1p24f) & (k <= top);
  // Counts out of range (NaN among them) go to the conversion as 0, which keeps it defined.
  const V kept = near ? k : V{};
  return near & (__builtin_convertvector(__builtin_convertvector(kept, I), V) == k);
}

template <class V>
[[gnu::always_inline]] inline void line_of(float* out, std::size_t run, std::size_t width, const float* start,
                                           const float* slope, float* at) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t h = 0; h < width; h += W) {
    const V b = lane_load<V>(start + h);
    const V s = lane_load<V>(slope + h);
    V k = lane_load<V>(at + h);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < run; ++i) {
      lane_store(out + i * width + h, b + s * k);
      k = k + 1.0f;
    }
    lane_store(at + h, k);
  }
}

// line_of with each value taken through affine_clamp_run's arithmetic before it is stored.
template <class V, bool ORDERED, bool DEPTH>
[[gnu::always_inline]] inline void line_affine_clamp_run(float* out, std::size_t run, std::size_t width, V b, V s,
                                                         V& k, V ab, V as, V ad, V lo, V hi) noexcept {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < run; ++i) {
    const V x = b + s * k;
    k = k + 1.0f;
    const V v = affine_value<DEPTH>(x, ab, as, ad);
    if constexpr (ORDERED) {
      lane_store(out + i * width, clamp_ordered(v, lo, hi));
    } else {
      lane_store(out + i * width, clamp_general(v, lo, hi));
    }
  }
}
template <class V>
[[gnu::always_inline]] inline void line_affine_clamp_of(float* out, std::size_t run, std::size_t width,
                                                        const float* start, const float* slope, float* at,
                                                        const LaneAffine& a, bool ordered) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t h = 0; h < width; h += W) {
    const V b = lane_load<V>(start + h);
    const V s = lane_load<V>(slope + h);
    V k = lane_load<V>(at + h);
    const V ab = lane_load<V>(a.base + h), as = lane_load<V>(a.scale + h);
    const V ad = a.depth != nullptr ? lane_load<V>(a.depth + h) : V{};
    const V lo = lane_load<V>(a.lo + h), hi = lane_load<V>(a.hi + h);
    float* o = out + h;
    if (ordered) {
      if (a.depth != nullptr) {
        line_affine_clamp_run<V, true, true>(o, run, width, b, s, k, ab, as, ad, lo, hi);
      } else {
        line_affine_clamp_run<V, true, false>(o, run, width, b, s, k, ab, as, ad, lo, hi);
      }
    } else if (a.depth != nullptr) {
      line_affine_clamp_run<V, false, true>(o, run, width, b, s, k, ab, as, ad, lo, hi);
    } else {
      line_affine_clamp_run<V, false, false>(o, run, width, b, s, k, ab, as, ad, lo, hi);
    }
    lane_store(at + h, k);
  }
}

// D: a vector of two or four doubles; F: as many floats.
template <class D, class F>
[[gnu::always_inline]] inline void double_line_of(float* out, std::size_t run, std::size_t width, const double* start,
                                                  const double* rise, const double* step, double* at) noexcept {
  constexpr std::size_t W = sizeof(D) / sizeof(double);
  const auto dload = [](const double* p) {
    D v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  for (std::size_t h = 0; h < width; h += W) {
    const D s = dload(start + h);
    const D r = dload(rise + h);
    const D t = dload(step + h);
    D a = dload(at + h);
    for (std::size_t i = 0; i < run; ++i) {
      const F y = __builtin_convertvector(s + r * (a * t), F);
      std::memcpy(out + i * width + h, &y, sizeof y);
      a = a + 1.0;
    }
    std::memcpy(at + h, &a, sizeof a);
  }
}

// The segments' lines lane group by lane group (D: two doubles, F: two floats): the general form,
// a run of double_line_of between segment ends.
[[gnu::noinline]] void double_line_segments_narrow(float* out, std::size_t n, std::size_t width, std::size_t count,
                                        DoubleLines& lines, LineBegin begin, void* context) noexcept {
  using D2 = double __attribute__((vector_size(16)));
  using F2 = float __attribute__((vector_size(8)));
  for (std::size_t pos = 0; pos < n;) {
    unsigned ending = 0;
    for (std::size_t l = 0; l < count; ++l) ending |= lines.left[l] == 0 ? 1u << l : 0u;
    if (ending != 0) begin(context, ending, pos);
    std::size_t run = n - pos;
    for (std::size_t l = 0; l < count; ++l) run = std::min<std::size_t>(run, lines.left[l]);
    double_line_of<D2, F2>(out + pos * width, run, width, lines.start, lines.rise, lines.step, lines.at);
    for (std::size_t l = 0; l < count; ++l) lines.left[l] -= static_cast<std::uint32_t>(run);
    pos += run;
  }
}

// With PLUS_ZERO each product then plus 0.0f, in the same pass.
// Eight vectors a step while they last (a voice chunk of eight lanes is four such steps), so that
// the loop's own steps cost little beside the products.
template <class V, bool PLUS_ZERO = false>
[[gnu::always_inline]] inline void product_of(std::size_t total, const float* a, const float* b, float* o) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  for (; i + 8 * W <= total; i += 8 * W) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8 * W; k += W) {
      const V p = lane_load<V>(a + i + k) * lane_load<V>(b + i + k);
      if constexpr (PLUS_ZERO) {
        lane_store(o + i + k, p + 0.0f);
      } else {
        lane_store(o + i + k, p);
      }
    }
  }
  if constexpr (PLUS_ZERO) {
    for (; i + 2 * W <= total; i += 2 * W) {
      lane_store(o + i, (lane_load<V>(a + i) * lane_load<V>(b + i)) + 0.0f);
      lane_store(o + i + W, (lane_load<V>(a + i + W) * lane_load<V>(b + i + W)) + 0.0f);
    }
    for (; i + W <= total; i += W) lane_store(o + i, (lane_load<V>(a + i) * lane_load<V>(b + i)) + 0.0f);
    for (; i < total; ++i) o[i] = (a[i] * b[i]) + 0.0f;
  } else {
    for (; i + 2 * W <= total; i += 2 * W) {
      lane_store(o + i, lane_load<V>(a + i) * lane_load<V>(b + i));
      lane_store(o + i + W, lane_load<V>(a + i + W) * lane_load<V>(b + i + W));
    }
    for (; i + W <= total; i += W) lane_store(o + i, lane_load<V>(a + i) * lane_load<V>(b + i));
    for (; i < total; ++i) o[i] = a[i] * b[i];
  }
}

// With PLUS_ZERO each product then plus 0.0f (a negative zero turned positive, as a sum of one
// source turns it), in the same pass.
template <class V, bool PLUS_ZERO = false>
[[gnu::always_inline]] inline void scale_of(std::size_t total, const float* x, float factor, float* o) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  if constexpr (PLUS_ZERO) {
    for (; i + 2 * W <= total; i += 2 * W) {
      lane_store(o + i, (lane_load<V>(x + i) * factor) + 0.0f);
      lane_store(o + i + W, (lane_load<V>(x + i + W) * factor) + 0.0f);
    }
    for (; i + W <= total; i += W) lane_store(o + i, (lane_load<V>(x + i) * factor) + 0.0f);
    for (; i < total; ++i) o[i] = (x[i] * factor) + 0.0f;
  } else {
    for (; i + 2 * W <= total; i += 2 * W) {
      lane_store(o + i, lane_load<V>(x + i) * factor);
      lane_store(o + i + W, lane_load<V>(x + i + W) * factor);
    }
    for (; i + W <= total; i += W) lane_store(o + i, lane_load<V>(x + i) * factor);
    for (; i < total; ++i) o[i] = x[i] * factor;
  }
}

template <class V>
[[gnu::always_inline]] inline void offset_of(std::size_t total, const float* x, float offset, float* o) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  for (; i + 2 * W <= total; i += 2 * W) {
    lane_store(o + i, lane_load<V>(x + i) + offset);
    lane_store(o + i + W, lane_load<V>(x + i + W) + offset);
  }
  for (; i + W <= total; i += W) lane_store(o + i, lane_load<V>(x + i) + offset);
  for (; i < total; ++i) o[i] = x[i] + offset;
}

template <class V>
[[gnu::always_inline]] inline bool frames_hold_of(const float* x, std::size_t n, std::size_t width) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  using M = decltype(V{} == V{});
  M same = M{} == M{};
  for (std::size_t h = 0; h < width; h += W) {
    const V first = lane_load<V>(x + h);
    same &= first == first;
    for (std::size_t i = 1; i < n; ++i) same &= lane_load<V>(x + i * width + h) == first;
  }
  bool all = true;
  for (std::size_t l = 0; l < W; ++l) all &= same[l] != 0;
  return all;
}

template <class V>
[[gnu::always_inline]] inline void fill_frames_of(float* out, std::size_t n, std::size_t width, const float* v) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t h = 0; h < width; h += W) {
    const V f = lane_load<V>(v + h);
    for (std::size_t i = 0; i < n; ++i) lane_store(out + i * width + h, f);
  }
}

using F4 = float __attribute__((vector_size(16)));

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
using F8 = float __attribute__((vector_size(32)));
constexpr bool HAS_WIDE = true;
// Whether lo <= hi in all eight lanes of a (a NaN bound is not in order).
__attribute__((target("avx2"), always_inline)) inline bool ordered_8(const LaneAffine& a) noexcept {
  return __builtin_ia32_movmskps256(reinterpret_cast<F8>(lane_load<F8>(a.lo) <= lane_load<F8>(a.hi))) == 0xff;
}
// Calls use(clamp) with clamp(F8 y) the affine map and clamp of eight lanes' frame for `a`
// (affine_clamp_run's arithmetic), in the form that `a`'s depth and `ordered` (ordered_8(a)) call for.
template <class Use>
__attribute__((target("avx2"), always_inline)) inline void with_affine_clamp_8(const LaneAffine& a, bool ordered,
                                                                              Use use) noexcept {
  const F8 b = lane_load<F8>(a.base), s = lane_load<F8>(a.scale);
  const F8 d = a.depth != nullptr ? lane_load<F8>(a.depth) : F8{};
  const F8 lo = lane_load<F8>(a.lo), hi = lane_load<F8>(a.hi);
  const auto form = [&](auto depth, auto order) __attribute__((always_inline)) {
    return [&, depth, order](F8 y) __attribute__((always_inline)) {
      const F8 v = affine_value<decltype(depth)::value>(y, b, s, d);
      if constexpr (decltype(order)::value) {
        return clamp_ordered(v, lo, hi);
      } else {
        return clamp_general(v, lo, hi);
      }
    };
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (ordered) {
    if (a.depth != nullptr) {
      use(form(Yes{}, Yes{}));
    } else {
      use(form(No{}, Yes{}));
    }
  } else if (a.depth != nullptr) {
    use(form(Yes{}, No{}));
  } else {
    use(form(No{}, No{}));
  }
}
__attribute__((target("avx2"))) void affine_clamp_wide(std::size_t n, float* io, const LaneAffine& a) noexcept {
  const bool ordered = ordered_8(a);
  affine_clamp_of<F8>(n, 8, io, a, ordered);
  __builtin_ia32_vzeroupper();
}
// Whether every lane's counts are exact over the run (see counts_exact_lanes).
__attribute__((target("avx2"), always_inline)) inline bool counts_exact_8(F8 k, std::size_t run) noexcept {
  using I8 = std::int32_t __attribute__((vector_size(32)));
  return __builtin_ia32_movmskps256(reinterpret_cast<F8>(counts_exact_lanes<F8, I8>(k, run))) == 0xff;
}
// The frames of a line with exact counts (see counts_exact_8) from k on, each frame's value
// `frame(count)`: four chains of counts side by side, each stepped by 4, instead of one chain of
// sums a frame long each. Gives the count one past the last frame (k itself for no frames).
// (Runs shorter than this take the single chain: its few sums cost less than the check and the
// chains' start.)
constexpr std::size_t SHORT_LINE = 8;
template <class Frame>
[[gnu::always_inline]] inline F8 line_exact_8(float* out, std::size_t run, F8 k, Frame frame) noexcept {
  F8 k1 = k + 1.0f, k2 = k + 2.0f, k3 = k + 3.0f;
  std::size_t i = 0;
  for (; i + 4 <= run; i += 4) {
    lane_store(out + i * 8, frame(k));
    lane_store(out + (i + 1) * 8, frame(k1));
    lane_store(out + (i + 2) * 8, frame(k2));
    lane_store(out + (i + 3) * 8, frame(k3));
    k = k + 4.0f;
    k1 = k1 + 4.0f;
    k2 = k2 + 4.0f;
    k3 = k3 + 4.0f;
  }
  const std::size_t rest = run - i;
  if (rest == 0) return k;
  lane_store(out + i * 8, frame(k));
  if (rest == 1) return k1;
  lane_store(out + (i + 1) * 8, frame(k1));
  if (rest == 2) return k2;
  lane_store(out + (i + 2) * 8, frame(k2));
  return k3;
}
__attribute__((target("avx2"))) void line_wide(float* out, std::size_t run, const float* start, const float* slope,
                                               float* at) noexcept {
  const F8 k = lane_load<F8>(at);
  if (run < SHORT_LINE || !counts_exact_8(k, run)) {
    line_of<F8>(out, run, 8, start, slope, at);
    __builtin_ia32_vzeroupper();
    return;
  }
  const F8 b = lane_load<F8>(start), s = lane_load<F8>(slope);
  lane_store(at, line_exact_8(out, run, k, [&](F8 x) __attribute__((always_inline)) { return b + s * x; }));
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void line_affine_clamp_wide(float* out, std::size_t run, const float* start,
                                                            const float* slope, float* at,
                                                            const LaneAffine& a) noexcept {
  const bool ordered = ordered_8(a);
  const F8 k = lane_load<F8>(at);
  if (run < SHORT_LINE || !counts_exact_8(k, run)) {
    line_affine_clamp_of<F8>(out, run, 8, start, slope, at, a, ordered);
    __builtin_ia32_vzeroupper();
    return;
  }
  // line_affine_clamp_run's arithmetic for each frame.
  const F8 b = lane_load<F8>(start), s = lane_load<F8>(slope);
  with_affine_clamp_8(a, ordered, [&](auto clamp) __attribute__((always_inline)) {
    lane_store(at, line_exact_8(out, run, k, [&](F8 c) __attribute__((always_inline)) { return clamp(b + s * c); }));
  });
  __builtin_ia32_vzeroupper();
}
// Eight lanes: the lanes' lines in two vectors of four doubles each, read again only after a lane
// began a segment. A run in which every lane's rise is zero (the steady stretch of an envelope)
// gives its first frame again and again: rise times any finite (at + k) * step is that same zero.
// Each frame goes through `finish` before it is stored (a steady run's frame once).
template <class Finish>
__attribute__((target("avx2"), always_inline)) inline void double_line_segments_wide_of(
    float* out, std::size_t n, std::size_t count, DoubleLines& lines, LineBegin begin, void* context,
    Finish finish) noexcept {
  using D4 = double __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  const auto dload = [](const double* p) __attribute__((always_inline)) {
    D4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto mask_bits = [](auto m) __attribute__((always_inline)) {
    // One bit per lane, from the lane's sign.
    if constexpr (sizeof(m) / sizeof(m[0]) == 8) {
      return static_cast<unsigned>(__builtin_ia32_movmskps256(reinterpret_cast<F8>(m)));
    } else {
      using D = double __attribute__((vector_size(32)));
      return static_cast<unsigned>(__builtin_ia32_movmskpd256(reinterpret_cast<D>(m)));
    }
  };
  const unsigned live = (1u << count) - 1u;
  constexpr double EXACT = 0x1p52;
  U8 left;
  std::memcpy(&left, lines.left, sizeof left);
  // Idle lanes never end a segment.
  left = reinterpret_cast<U8>(reinterpret_cast<I8>(left) | ~(I8{0, 1, 2, 3, 4, 5, 6, 7} < static_cast<int>(count)));
  for (std::size_t pos = 0; pos < n;) {
    unsigned ending = mask_bits(left == 0u) & live;
    if (ending != 0) {
      // (begin sets the counts of the lanes in `ending` only, all of them live: read back whole,
      // the idle lanes keep the counts just written.)
      std::memcpy(lines.left, &left, sizeof left);
      begin(context, ending, pos);
      std::memcpy(&left, lines.left, sizeof left);
    }
    // The shortest count, halving the vector.
    const auto least = [](U8 a, U8 b) __attribute__((always_inline)) { return a < b ? a : b; };
    U8 m = left;
    m = least(m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
    m = least(m, __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5));
    m = least(m, __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6));
    const std::uint32_t shortest = m[0];
    const std::size_t run = std::min<std::size_t>(n - pos, shortest);
    const D4 s0 = dload(lines.start), s1 = dload(lines.start + 4);
    const D4 r0 = dload(lines.rise), r1 = dload(lines.rise + 4);
    const D4 t0 = dload(lines.step), t1 = dload(lines.step + 4);
    D4 a0 = dload(lines.at), a1 = dload(lines.at + 4);
    float* o = out + pos * 8;
    bool steady = mask_bits((r0 == 0.0) & (r1 == 0.0)) == 0xfu;
    if (steady) {
      const double last = static_cast<double>(run - 1);
      const D4 p0 = a0 * t0, p1 = a1 * t1;
      const D4 q0 = (a0 + last) * t0, q1 = (a1 + last) * t1;
      const auto whole = [&](D4 a) __attribute__((always_inline)) {
        return (a >= 0.0) & (a < EXACT - 0x1p32) & (((a + EXACT) - EXACT) == a);
      };
      const auto finite = [](D4 p) __attribute__((always_inline)) { return (p - p) == 0.0; };
      // (With a whole and at least 0, a <= a + last exactly, so |a * t| <= |(a + last) * t| as
      // rounded: the last frame's product finite makes every earlier one finite too.)
      steady = mask_bits(whole(a0) & whole(a1) & finite(q0) & finite(q1)) == 0xfu;
      if (steady) {
        const F4 y0 = __builtin_convertvector(s0 + r0 * p0, F4);
        const F4 y1 = __builtin_convertvector(s1 + r1 * p1, F4);
        const F8 y = finish(__builtin_shufflevector(y0, y1, 0, 1, 2, 3, 4, 5, 6, 7));
#pragma GCC unroll 4
        for (std::size_t i = 0; i < run; ++i) lane_store(o + i * 8, y);
        a0 = a0 + static_cast<double>(run);
        a1 = a1 + static_cast<double>(run);
      }
    }
    if (!steady) {
      for (std::size_t i = 0; i < run; ++i) {
        const F4 y0 = __builtin_convertvector(s0 + r0 * (a0 * t0), F4);
        const F4 y1 = __builtin_convertvector(s1 + r1 * (a1 * t1), F4);
        lane_store(o + i * 8, finish(__builtin_shufflevector(y0, y1, 0, 1, 2, 3, 4, 5, 6, 7)));
        a0 = a0 + 1.0;
        a1 = a1 + 1.0;
      }
    }
    std::memcpy(lines.at, &a0, sizeof a0);
    std::memcpy(lines.at + 4, &a1, sizeof a1);
    left -= static_cast<std::uint32_t>(run);
    pos += run;
  }
  // (the live lanes' counts only, in one masked store)
  const I8 live_lanes = I8{0, 1, 2, 3, 4, 5, 6, 7} < static_cast<int>(count);
  __builtin_ia32_maskstored256(reinterpret_cast<I8*>(lines.left), live_lanes, reinterpret_cast<I8>(left));
}
__attribute__((target("avx2"))) void double_line_segments_wide(float* out, std::size_t n, std::size_t count,
                                                               DoubleLines& lines, LineBegin begin,
                                                               void* context) noexcept {
  double_line_segments_wide_of(out, n, count, lines, begin, context,
                               [](F8 y) __attribute__((always_inline)) { return y; });
  __builtin_ia32_vzeroupper();
}
// The same with each frame taken through affine_clamp_run's arithmetic for `a` before it is stored.
__attribute__((target("avx2"))) void double_line_segments_affine_clamp_wide(float* out, std::size_t n,
                                                                            std::size_t count, DoubleLines& lines,
                                                                            LineBegin begin, void* context,
                                                                            const LaneAffine& a) noexcept {
  with_affine_clamp_8(a, ordered_8(a), [&](auto clamp) __attribute__((target("avx2"), always_inline)) {
    double_line_segments_wide_of(out, n, count, lines, begin, context, clamp);
  });
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void product_wide(std::size_t total, const float* a, const float* b, float* o) noexcept {
  // The usual run, a voice chunk of eight lanes, in straight code.
  if (total == CHUNK_FLOATS) {
#pragma GCC unroll 32
    for (std::size_t i = 0; i < CHUNK_FLOATS; i += 8) lane_store(o + i, lane_load<F8>(a + i) * lane_load<F8>(b + i));
  } else {
    product_of<F8>(total, a, b, o);
  }
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void scale_wide(std::size_t total, const float* x, float factor, float* o) noexcept {
  scale_of<F8>(total, x, factor, o);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void product_plus_zero_wide(std::size_t total, const float* a, const float* b,
                                                            float* o) noexcept {
  product_of<F8, true>(total, a, b, o);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void scale_plus_zero_wide(std::size_t total, const float* x, float factor,
                                                          float* o) noexcept {
  scale_of<F8, true>(total, x, factor, o);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void offset_wide(std::size_t total, const float* x, float offset, float* o) noexcept {
  offset_of<F8>(total, x, offset, o);
  __builtin_ia32_vzeroupper();
}
// (frames_hold_of for one eight-lane slice, its lanes' verdicts gathered in one mask move.)
__attribute__((target("avx2"))) bool frames_hold_wide(const float* x, std::size_t n) noexcept {
  using M8 = decltype(F8{} == F8{});
  const F8 first = lane_load<F8>(x);
  M8 same = first == first;
  for (std::size_t i = 1; i < n; ++i) same &= lane_load<F8>(x + i * 8) == first;
  const bool all = __builtin_ia32_movmskps256(reinterpret_cast<F8>(same)) == 0xff;
  __builtin_ia32_vzeroupper();
  return all;
}
__attribute__((target("avx2"))) void fill_frames_wide(float* out, std::size_t n, const float* v) noexcept {
  fill_frames_of<F8>(out, n, 8, v);
  __builtin_ia32_vzeroupper();
}

// The lanes (bits of `outside`, from lane h) whose ratio is outside the vector form's range:
// each rounded one by one, as the lane alone would be.
template <class D>
[[gnu::always_inline]] inline void round_outside_lanes(SegmentStarts& st, std::size_t h, unsigned outside,
                                                       const D& ratio, const D& last, const D& period) noexcept {
  for (; outside != 0; outside &= outside - 1) {
    const std::size_t l = h + static_cast<std::size_t>(__builtin_ctz(outside));
    const double rounded = numeric::round_half_away(ratio[l - h]);
    const std::uint32_t n = rounded < 1.0 ? 1u : static_cast<std::uint32_t>(numeric::min(rounded, 1e9));
    st.length[l] = n;
    st.step[l] = 1.0 / static_cast<double>(n);
    st.clock[l] = last[l - h] + static_cast<double>(n) * period[l - h];
  }
}

// The segment starts of segment_starts_together, four lanes to a vector of doubles: the form of
// segment_starts_512 for machines without 64-bit vector products or conversions (the products
// worked out of 32-bit ones by the compiler, the generator's 53 bits turned to a double exactly
// through the mantissas of 2^84 and 2^52).
__attribute__((target("avx2"))) bool segment_starts_wide(SegmentStarts& st, unsigned lanes, double interval) noexcept {
  using D4 = double __attribute__((vector_size(32)));
  using Q4 = std::uint64_t __attribute__((vector_size(32)));
  using L4 = std::int64_t __attribute__((vector_size(32)));
  using W4 = std::int32_t __attribute__((vector_size(16)));
  for (std::size_t h = 0; h < MAX_LANES && (lanes >> h) != 0; h += 4) {
    const unsigned these = (lanes >> h) & 0xfu;
    if (these == 0) continue;
    const Q4 was_state = lane_load<Q4>(st.jitter + h);
    const D4 period = lane_load<D4>(st.period + h);
    const D4 last = lane_load<D4>(st.clock + h);
    Q4 state = was_state;
    const Q4 bits = detail::JitterSource::next_bits(state);
    // (both parts exact, and so their sum: it is below 2^53)
    const D4 high = reinterpret_cast<D4>((bits >> 32) | 0x4530000000000000ULL) - 0x1p84;
    const D4 low = reinterpret_cast<D4>((bits & 0xffffffffULL) | 0x4330000000000000ULL) - 0x1p52;
    const D4 u = (high + low) * 0x1.0p-53;
    const D4 seconds = interval * (0.75 + 0.5 * u);
    const D4 ratio = seconds / period;
    const L4 in_range = (ratio > 0.0) & (ratio < 1e9);
    const auto inside = static_cast<unsigned>(__builtin_ia32_movmskpd256(reinterpret_cast<D4>(in_range)));
    // Lanes outside the range round a stand-in of 1 here and are set again below.
    const D4 r = in_range ? ratio : D4{} + 1.0;
    const W4 whole = __builtin_convertvector(r, W4);
    const D4 fraction = r - __builtin_convertvector(whole, D4);
    // (a true compare is -1 in every bit)
    W4 length = whole - __builtin_convertvector(fraction >= 0.5, W4);
    length = length < 1 ? W4{} + 1 : length;
    const D4 samples = __builtin_convertvector(length, D4);
    const D4 step = 1.0 / samples;
    const D4 clock = last + samples * period;
    // Only the lanes that start a segment move on.
    const L4 keep = (L4{1, 2, 4, 8} & static_cast<std::int64_t>(these)) != 0;
    const W4 keep32 = (W4{1, 2, 4, 8} & static_cast<std::int32_t>(these)) != 0;
    lane_store(st.jitter + h, keep ? state : was_state);
    lane_store(st.clock + h, keep ? clock : last);
    lane_store(st.step + h, keep ? step : lane_load<D4>(st.step + h));
    lane_store(st.length + h, keep32 ? length : lane_load<W4>(st.length + h));
    round_outside_lanes(st, h, these & ~inside, ratio, last, period);
  }
  __builtin_ia32_vzeroupper();
  return true;
}

// Eight frames of eight lanes from f turned with one 8x8 transpose: lanes[l] holds lane l of the
// eight frames.
__attribute__((target("avx2"), always_inline)) inline void transpose_frames(const float* f, F8* lanes) noexcept {
  const F8 rows[8] = {lane_load<F8>(f),      lane_load<F8>(f + 8),  lane_load<F8>(f + 16), lane_load<F8>(f + 24),
                      lane_load<F8>(f + 32), lane_load<F8>(f + 40), lane_load<F8>(f + 48), lane_load<F8>(f + 56)};
  lane_transpose::transpose_rows(rows, lanes);
}

// Eight frames by eight lanes at a time, each block turned with one transpose; the frames past the
// last whole eight one by one.
__attribute__((target("avx2"))) void take_lanes_wide(const float* from, std::size_t n, std::size_t count,
                                                     float* const* to) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    F8 lanes[8];
    transpose_frames(from + i * 8, lanes);
    if (count == 8) {
      lane_store(to[0] + i, lanes[0]);
      lane_store(to[1] + i, lanes[1]);
      lane_store(to[2] + i, lanes[2]);
      lane_store(to[3] + i, lanes[3]);
      lane_store(to[4] + i, lanes[4]);
      lane_store(to[5] + i, lanes[5]);
      lane_store(to[6] + i, lanes[6]);
      lane_store(to[7] + i, lanes[7]);
    } else {
      for (std::size_t l = 0; l < count; ++l) lane_store(to[l] + i, lanes[l]);
    }
  }
  for (; i < n; ++i) {
    for (std::size_t l = 0; l < count; ++l) to[l][i] = from[i * 8 + l];
  }
  __builtin_ia32_vzeroupper();
}

// The same transposes, each lane added to eight samples of `to` in lane order.
__attribute__((target("avx2"))) void add_lanes_wide(const float* from, std::size_t n, std::size_t count,
                                                    float* to) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    F8 lanes[8];
    transpose_frames(from + i * 8, lanes);
    lane_store(to + i, lane_transpose::add_in_lane_order(lane_load<F8>(to + i), lanes, count));
  }
  for (; i < n; ++i) {
    float sum = to[i];
    for (std::size_t l = 0; l < count; ++l) sum += from[i * 8 + l];
    to[i] = sum;
  }
  __builtin_ia32_vzeroupper();
}

// ---- sixteen-float vectors (AVX-512) ----
//
// Used only where lane_width() is 16: groups of 16 lanes one frame to a vector, and groups of 8
// two frames to a vector wherever that gives each element the same operations as one frame at a
// time (the per-lane parameters repeated in both halves).

#define TOVIX_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

using F16 = float __attribute__((vector_size(64)));
using I16 = std::int32_t __attribute__((vector_size(64)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using U16 = std::uint32_t __attribute__((vector_size(64)));
using U8 = std::uint32_t __attribute__((vector_size(32)));

// One bit per element of a compare's result (all ones or zero).
TOVIX_AVX512 [[gnu::always_inline]] inline unsigned bits_of(I16 m) noexcept {
  return static_cast<unsigned>(__builtin_ia32_cvtd2mask512(m));
}
TOVIX_AVX512 [[gnu::always_inline]] inline unsigned bits_of(I8 m) noexcept {
  return static_cast<unsigned>(__builtin_ia32_cvtd2mask256(m));
}
// Eight lanes' values for a pair of frames: the same eight in both halves.
TOVIX_AVX512 [[gnu::always_inline]] inline F16 twice(F8 v) noexcept {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
}
TOVIX_AVX512 [[gnu::always_inline]] inline F16 joined(F8 a, F8 b) noexcept {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
TOVIX_AVX512 [[gnu::always_inline]] inline F8 first_half(F16 v) noexcept {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}

TOVIX_AVX512 void affine_clamp_16(std::size_t n, float* io, const LaneAffine& a) noexcept {
  const bool ordered = bits_of(lane_load<F16>(a.lo) <= lane_load<F16>(a.hi)) == 0xffffu;
  affine_clamp_of<F16>(n, 16, io, a, ordered);
  __builtin_ia32_vzeroupper();
}
// Eight lanes, a pair of frames to a vector; an odd last frame on its own.
TOVIX_AVX512 void affine_clamp_pairs(std::size_t n, float* io, const LaneAffine& a) noexcept {
  const F8 b = lane_load<F8>(a.base), s = lane_load<F8>(a.scale), lo = lane_load<F8>(a.lo), hi = lane_load<F8>(a.hi);
  const F8 d = a.depth != nullptr ? lane_load<F8>(a.depth) : F8{};
  const bool depth = a.depth != nullptr;
  const bool ordered = bits_of(lo <= hi) == 0xffu;
  affine_clamp_run<F16>(n / 2, 16, io, twice(b), twice(s), twice(d), depth, twice(lo), twice(hi), ordered);
  if (n % 2 != 0) affine_clamp_run<F8>(1, 8, io + (n - 1) * 8, b, s, d, depth, lo, hi, ordered);
  __builtin_ia32_vzeroupper();
}

// Whether every lane's counts are exact over the run (see counts_exact_lanes).
TOVIX_AVX512 [[gnu::always_inline]] inline bool counts_exact(F8 k, std::size_t run) noexcept {
  return bits_of(counts_exact_lanes<F8, I8>(k, run)) == 0xffu;
}
TOVIX_AVX512 [[gnu::always_inline]] inline bool counts_exact(F16 k, std::size_t run) noexcept {
  return bits_of(counts_exact_lanes<F16, I16>(k, run)) == 0xffffu;
}

// Sixteen lanes: frames in pairs with exact counts, each frame's counts stepped by 2 (two chains
// of sums side by side instead of one); other counts step by 1 as before.
TOVIX_AVX512 void line_16(float* out, std::size_t run, const float* start, const float* slope, float* at) noexcept {
  F16 k0 = lane_load<F16>(at);
  if (!counts_exact(k0, run)) {
    line_of<F16>(out, run, 16, start, slope, at);
    __builtin_ia32_vzeroupper();
    return;
  }
  const F16 b = lane_load<F16>(start), s = lane_load<F16>(slope);
  F16 k1 = k0 + 1.0f;
  std::size_t i = 0;
  for (; i + 2 <= run; i += 2) {
    lane_store(out + i * 16, b + s * k0);
    lane_store(out + (i + 1) * 16, b + s * k1);
    k0 = k0 + 2.0f;
    k1 = k1 + 2.0f;
  }
  if (i < run) {
    lane_store(out + i * 16, b + s * k0);
    k0 = k0 + 1.0f;
  }
  lane_store(at, k0);
  __builtin_ia32_vzeroupper();
}
// Eight lanes, a pair of frames to a vector (counts k and k + 1), where the counts are exact: two
// pairs at a time, each stepped by 4; other counts step by 1 as before.
TOVIX_AVX512 void line_pairs(float* out, std::size_t run, const float* start, const float* slope, float* at) noexcept {
  const F8 k0 = lane_load<F8>(at);
  if (!counts_exact(k0, run)) {
    line_of<F8>(out, run, 8, start, slope, at);
    __builtin_ia32_vzeroupper();
    return;
  }
  const F8 b8 = lane_load<F8>(start), s8 = lane_load<F8>(slope);
  const F16 b = twice(b8), s = twice(s8);
  F16 k = joined(k0, k0 + 1.0f);
  F16 k2 = k + 2.0f;
  std::size_t i = 0;
  for (; i + 4 <= run; i += 4) {
    lane_store(out + i * 8, b + s * k);
    lane_store(out + (i + 2) * 8, b + s * k2);
    k = k + 4.0f;
    k2 = k2 + 4.0f;
  }
  if (i + 2 <= run) {
    lane_store(out + i * 8, b + s * k);
    k = k2;
    i += 2;
  }
  F8 last = first_half(k);
  if (i < run) {
    lane_store(out + i * 8, b8 + s8 * last);
    last = last + 1.0f;
  }
  lane_store(at, last);
  __builtin_ia32_vzeroupper();
}

using D8 = double __attribute__((vector_size(64)));
// Compares of eight doubles, one bit per lane, as mask compares (GCC takes the vector compares
// of eight doubles apart lane by lane in some of the forms below).
enum : int { EQUAL = 0x00, LESS = 0x01, GREATER_EQUAL = 0x0d, GREATER = 0x0e };
template <int C>
TOVIX_AVX512 [[gnu::always_inline]] inline unsigned compare_bits(D8 a, D8 b) noexcept {
  constexpr int CURRENT_ROUNDING = 4;
  return static_cast<unsigned>(__builtin_ia32_cmppd512_mask(a, b, C, 0xff, CURRENT_ROUNDING));
}
// Lanes whose count is a whole number from 0 up to below 2^52 - 2^32.
TOVIX_AVX512 [[gnu::always_inline]] inline unsigned whole_counts(D8 a) noexcept {
  constexpr double EXACT = 0x1p52;
  const D8 zero{};
  return compare_bits<GREATER_EQUAL>(a, zero) & compare_bits<LESS>(a, zero + (EXACT - 0x1p32)) &
         compare_bits<EQUAL>((a + EXACT) - EXACT, a);
}
// Lanes where p is finite.
TOVIX_AVX512 [[gnu::always_inline]] inline unsigned finite_bits(D8 p) noexcept {
  return compare_bits<EQUAL>(p - p, D8{});
}
// One frame of float lanes from P vectors of eight doubles.
template <std::size_t P>
TOVIX_AVX512 [[gnu::always_inline]] inline auto frame_of_doubles(const D8* y) noexcept {
  if constexpr (P == 1) {
    return __builtin_convertvector(y[0], F8);
  } else {
    return joined(__builtin_convertvector(y[0], F8), __builtin_convertvector(y[1], F8));
  }
}

// The segments' lines in vectors of eight doubles, P of them to a frame (8 P lanes): the form of
// double_line_segments_wide (lines read again only after a lane began a segment, steady runs
// giving their first frame again). With one vector to a frame, frames go in pairs where every
// lane's count is a whole number below 2^52 - 2^32: the counts k and k + 1 stepped by 2 are then
// the sums of stepping by 1, each exact.
template <std::size_t P>
TOVIX_AVX512 [[gnu::always_inline]] inline void double_line_segments_512(float* out, std::size_t n, std::size_t count,
                                                                          DoubleLines& lines, LineBegin begin,
                                                                          void* context) noexcept {
  constexpr std::size_t L = 8 * P;
  using U = std::conditional_t<P == 1, U8, U16>;
  using I = std::conditional_t<P == 1, I8, I16>;
  const auto dload = [](const double* p) __attribute__((always_inline)) {
    D8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const unsigned live = (1u << count) - 1u;
  U left;
  std::memcpy(&left, lines.left, sizeof left);
  // Idle lanes never end a segment.
  I lane{};
#pragma GCC unroll 16
  for (std::size_t l = 0; l < L; ++l) lane[l] = static_cast<std::int32_t>(l);
  left = reinterpret_cast<U>(reinterpret_cast<I>(left) | ~(lane < static_cast<int>(count)));
  for (std::size_t pos = 0; pos < n;) {
    unsigned ending = bits_of(left == 0u) & live;
    if (ending != 0) {
      std::memcpy(lines.left, &left, sizeof left);
      begin(context, ending, pos);
      for (std::size_t l = 0; l < count; ++l) left[l] = lines.left[l];
    }
    std::uint32_t shortest = left[0];
#pragma GCC unroll 16
    for (std::size_t l = 1; l < L; ++l) shortest = std::min(shortest, static_cast<std::uint32_t>(left[l]));
    const std::size_t run = std::min<std::size_t>(n - pos, shortest);
    D8 s[P], r[P], t[P], a[P];
    unsigned flat = 0xffu;
#pragma GCC unroll 2
    for (std::size_t p = 0; p < P; ++p) {
      s[p] = dload(lines.start + 8 * p);
      r[p] = dload(lines.rise + 8 * p);
      t[p] = dload(lines.step + 8 * p);
      a[p] = dload(lines.at + 8 * p);
      flat &= compare_bits<EQUAL>(r[p], D8{});
    }
    float* o = out + pos * L;
    bool steady = flat == 0xffu;
    if (steady) {
      const double last = static_cast<double>(run - 1);
      D8 y[P];
      unsigned ok = 0xffu;
#pragma GCC unroll 2
      for (std::size_t p = 0; p < P; ++p) {
        const D8 first = a[p] * t[p];
        ok &= whole_counts(a[p]) & finite_bits(first) & finite_bits((a[p] + last) * t[p]);
        y[p] = s[p] + r[p] * first;
      }
      steady = ok == 0xffu;
      if (steady) {
        const auto frame = frame_of_doubles<P>(y);
        std::size_t i = 0;
        if constexpr (P == 1) {
          // Eight lanes: the frame twice, a pair of frames to a store.
          const F16 pair = twice(frame);
          for (; i + 2 <= run; i += 2) lane_store(o + i * 8, pair);
        }
#pragma GCC unroll 2
        for (; i < run; ++i) lane_store(o + i * L, frame);
#pragma GCC unroll 2
        for (std::size_t p = 0; p < P; ++p) a[p] = a[p] + static_cast<double>(run);
      }
    }
    if (!steady) {
      std::size_t i = 0;
      if constexpr (P == 1) {
        if (whole_counts(a[0]) == 0xffu) {
          D8 a0 = a[0], a1 = a[0] + 1.0;
          for (; i + 2 <= run; i += 2) {
            const F8 y0 = __builtin_convertvector(s[0] + r[0] * (a0 * t[0]), F8);
            const F8 y1 = __builtin_convertvector(s[0] + r[0] * (a1 * t[0]), F8);
            lane_store(o + i * 8, joined(y0, y1));
            a0 = a0 + 2.0;
            a1 = a1 + 2.0;
          }
          a[0] = a0;
        }
      }
      for (; i < run; ++i) {
        D8 y[P];
#pragma GCC unroll 2
        for (std::size_t p = 0; p < P; ++p) {
          y[p] = s[p] + r[p] * (a[p] * t[p]);
          a[p] = a[p] + 1.0;
        }
        lane_store(o + i * L, frame_of_doubles<P>(y));
      }
    }
#pragma GCC unroll 2
    for (std::size_t p = 0; p < P; ++p) std::memcpy(lines.at + 8 * p, &a[p], sizeof a[p]);
    left -= static_cast<std::uint32_t>(run);
    pos += run;
  }
  for (std::size_t l = 0; l < count; ++l) lines.left[l] = left[l];
}
TOVIX_AVX512 void double_line_segments_16(float* out, std::size_t n, std::size_t count, DoubleLines& lines,
                                          LineBegin begin, void* context) noexcept {
  double_line_segments_512<2>(out, n, count, lines, begin, context);
  __builtin_ia32_vzeroupper();
}
TOVIX_AVX512 void double_line_segments_8x(float* out, std::size_t n, std::size_t count, DoubleLines& lines,
                                          LineBegin begin, void* context) noexcept {
  double_line_segments_512<1>(out, n, count, lines, begin, context);
  __builtin_ia32_vzeroupper();
}

// The segment starts of segment_starts_together, eight lanes to a vector: the generator's 64-bit
// steps, the factor, the ratio of the segment's seconds to the sample period and its rounding to
// a length (the whole-number form of the envelope's, for ratios in (0, 1e9)), the step and the
// clock, each the envelope's operation in the same order. Lanes whose ratio falls outside that
// range take the envelope's general rounding one by one.
TOVIX_AVX512 bool segment_starts_512(SegmentStarts& st, unsigned lanes, double interval) noexcept {
  using Q8 = std::uint64_t __attribute__((vector_size(64)));
  using W8 = std::int32_t __attribute__((vector_size(32)));
  using Z8 = long long __attribute__((vector_size(64)));
  for (std::size_t h = 0; h < MAX_LANES; h += 8) {
    const unsigned these = (lanes >> h) & 0xffu;
    if (these == 0) continue;
    Q8 state;
    std::memcpy(&state, st.jitter + h, sizeof state);
    D8 period, clock;
    std::memcpy(&period, st.period + h, sizeof period);
    std::memcpy(&clock, st.clock + h, sizeof clock);
    const D8 u = __builtin_convertvector(detail::JitterSource::next_bits(state), D8) * 0x1.0p-53;
    const D8 seconds = interval * (0.75 + 0.5 * u);
    const D8 ratio = seconds / period;
    const D8 zero{};
    const unsigned inside = compare_bits<GREATER>(ratio, zero) & compare_bits<LESS>(ratio, zero + 1e9);
    // Lanes outside the range round a stand-in of 1 here and are set again below.
    const D8 r = __builtin_ia32_blendmpd_512_mask(zero + 1.0, ratio, static_cast<std::uint8_t>(inside));
    const W8 whole = __builtin_convertvector(r, W8);
    const D8 fraction = r - __builtin_convertvector(whole, D8);
    const W8 up = __builtin_convertvector(__builtin_ia32_blendmpd_512_mask(zero, zero + 1.0,
        static_cast<std::uint8_t>(compare_bits<GREATER_EQUAL>(fraction, zero + 0.5))), W8);
    W8 length = whole + up;
    length = length < 1 ? W8{} + 1 : length;
    const D8 samples = __builtin_convertvector(length, D8);
    const D8 step = 1.0 / samples;
    const D8 last = clock;
    clock = clock + samples * period;
    // Only the lanes that start a segment move on.
    const auto keep = static_cast<std::uint8_t>(these);
    Q8 was_state;
    D8 was_step;
    W8 was_length;
    std::memcpy(&was_state, st.jitter + h, sizeof was_state);
    std::memcpy(&was_step, st.step + h, sizeof was_step);
    std::memcpy(&was_length, st.length + h, sizeof was_length);
    state = reinterpret_cast<Q8>(__builtin_ia32_blendmq_512_mask(reinterpret_cast<Z8>(was_state),
                                                                 reinterpret_cast<Z8>(state), keep));
    clock = __builtin_ia32_blendmpd_512_mask(last, clock, keep);
    const D8 new_step = __builtin_ia32_blendmpd_512_mask(was_step, step, keep);
    length = __builtin_ia32_blendmd_256_mask(was_length, length, keep);
    std::memcpy(st.jitter + h, &state, sizeof state);
    std::memcpy(st.clock + h, &clock, sizeof clock);
    std::memcpy(st.step + h, &new_step, sizeof new_step);
    std::memcpy(st.length + h, &length, sizeof length);
    round_outside_lanes(st, h, these & ~inside, ratio, last, period);
  }
  __builtin_ia32_vzeroupper();
  return true;
}

TOVIX_AVX512 void product_16(std::size_t total, const float* a, const float* b, float* o) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= total; i += 16) lane_store(o + i, lane_load<F16>(a + i) * lane_load<F16>(b + i));
  product_of<F8>(total - i, a + i, b + i, o + i);
  __builtin_ia32_vzeroupper();
}
TOVIX_AVX512 void scale_16(std::size_t total, const float* x, float factor, float* o) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= total; i += 16) lane_store(o + i, lane_load<F16>(x + i) * factor);
  scale_of<F8>(total - i, x + i, factor, o + i);
  __builtin_ia32_vzeroupper();
}
TOVIX_AVX512 void product_plus_zero_16(std::size_t total, const float* a, const float* b, float* o) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= total; i += 16) lane_store(o + i, (lane_load<F16>(a + i) * lane_load<F16>(b + i)) + 0.0f);
  product_of<F8, true>(total - i, a + i, b + i, o + i);
  __builtin_ia32_vzeroupper();
}
TOVIX_AVX512 void scale_plus_zero_16(std::size_t total, const float* x, float factor, float* o) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= total; i += 16) lane_store(o + i, (lane_load<F16>(x + i) * factor) + 0.0f);
  scale_of<F8, true>(total - i, x + i, factor, o + i);
  __builtin_ia32_vzeroupper();
}
TOVIX_AVX512 void offset_16(std::size_t total, const float* x, float offset, float* o) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= total; i += 32) {
    lane_store(o + i, lane_load<F16>(x + i) + offset);
    lane_store(o + i + 16, lane_load<F16>(x + i + 16) + offset);
  }
  for (; i + 16 <= total; i += 16) lane_store(o + i, lane_load<F16>(x + i) + offset);
  offset_of<F8>(total - i, x + i, offset, o + i);
  __builtin_ia32_vzeroupper();
}

TOVIX_AVX512 bool frames_hold_16(const float* x, std::size_t n) noexcept {
  const F16 first = lane_load<F16>(x);
  I16 same = first == first;
  for (std::size_t i = 1; i < n; ++i) same &= lane_load<F16>(x + i * 16) == first;
  const bool all = bits_of(same) == 0xffffu;
  __builtin_ia32_vzeroupper();
  return all;
}
// Eight lanes, a pair of frames to a vector: the first pair holds the first frame against itself
// (a NaN never holds).
TOVIX_AVX512 bool frames_hold_pairs(const float* x, std::size_t n) noexcept {
  const F8 first8 = lane_load<F8>(x);
  const F16 first = twice(first8);
  I16 same = first == first;
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) same &= lane_load<F16>(x + i * 8) == first;
  I8 last = first8 == first8;
  if (i < n) last = lane_load<F8>(x + i * 8) == first8;
  const bool all = bits_of(same) == 0xffffu && bits_of(last) == 0xffu;
  __builtin_ia32_vzeroupper();
  return all;
}

TOVIX_AVX512 void fill_frames_16(float* out, std::size_t n, const float* v) noexcept {
  const F16 f = lane_load<F16>(v);
  for (std::size_t i = 0; i < n; ++i) lane_store(out + i * 16, f);
  __builtin_ia32_vzeroupper();
}
TOVIX_AVX512 void fill_frames_pairs(float* out, std::size_t n, const float* v) noexcept {
  const F8 f8 = lane_load<F8>(v);
  const F16 f = twice(f8);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) lane_store(out + i * 8, f);
  if (i < n) lane_store(out + i * 8, f8);
  __builtin_ia32_vzeroupper();
}

// Sixteen frames of sixteen lanes from f turned with one 16x16 transpose: lanes[l] holds lane l
// of the sixteen frames. Pairs of frames interleave by element within each quarter of a vector,
// then by pairs of elements (each quarter of b[4j + c] holds lane 4q + c of frames 4j .. 4j + 3,
// q the quarter), then the quarters are gathered in two steps.
TOVIX_AVX512 [[gnu::always_inline]] inline void transpose_frames_16(const float* f, F16* lanes) noexcept {
  F16 r[16];
#pragma GCC unroll 16
  for (std::size_t i = 0; i < 16; ++i) r[i] = lane_load<F16>(f + i * 16);
  F16 a[16];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) {
    a[2 * j] = __builtin_shufflevector(r[2 * j], r[2 * j + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13,
                                       29);
    a[2 * j + 1] = __builtin_shufflevector(r[2 * j], r[2 * j + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30,
                                           15, 31);
  }
  F16 b[16];
  const auto lo = [](F16 x, F16 y) __attribute__((always_inline)) {
    return __builtin_shufflevector(x, y, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
  };
  const auto hi = [](F16 x, F16 y) __attribute__((always_inline)) {
    return __builtin_shufflevector(x, y, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
  };
#pragma GCC unroll 4
  for (std::size_t j = 0; j < 4; ++j) {
    b[4 * j] = lo(a[4 * j], a[4 * j + 2]);
    b[4 * j + 1] = hi(a[4 * j], a[4 * j + 2]);
    b[4 * j + 2] = lo(a[4 * j + 1], a[4 * j + 3]);
    b[4 * j + 3] = hi(a[4 * j + 1], a[4 * j + 3]);
  }
  const auto halves_lo = [](F16 x, F16 y) __attribute__((always_inline)) {
    return __builtin_shufflevector(x, y, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  };
  const auto halves_hi = [](F16 x, F16 y) __attribute__((always_inline)) {
    return __builtin_shufflevector(x, y, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  };
  const auto even = [](F16 x, F16 y) __attribute__((always_inline)) {
    return __builtin_shufflevector(x, y, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  };
  const auto odd = [](F16 x, F16 y) __attribute__((always_inline)) {
    return __builtin_shufflevector(x, y, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  };
#pragma GCC unroll 4
  for (std::size_t c = 0; c < 4; ++c) {
    // x0: lanes c and 4 + c of frames 0 .. 7; x1: lanes 8 + c and 12 + c; y0, y1: frames 8 .. 15.
    const F16 x0 = halves_lo(b[c], b[4 + c]), x1 = halves_hi(b[c], b[4 + c]);
    const F16 y0 = halves_lo(b[8 + c], b[12 + c]), y1 = halves_hi(b[8 + c], b[12 + c]);
    lanes[c] = even(x0, y0);
    lanes[4 + c] = odd(x0, y0);
    lanes[8 + c] = even(x1, y1);
    lanes[12 + c] = odd(x1, y1);
  }
}

// Sixteen frames by sixteen lanes at a time, each block turned with one transpose; the frames
// past the last whole sixteen one by one.
TOVIX_AVX512 void take_lanes_16(const float* from, std::size_t n, std::size_t count, float* const* to) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    F16 lanes[16];
    transpose_frames_16(from + i * 16, lanes);
    for (std::size_t l = 0; l < count; ++l) lane_store(to[l] + i, lanes[l]);
  }
  for (; i < n; ++i) {
    for (std::size_t l = 0; l < count; ++l) to[l][i] = from[i * 16 + l];
  }
  __builtin_ia32_vzeroupper();
}

// The same transposes, each lane added to sixteen samples of `to` in lane order.
TOVIX_AVX512 void add_lanes_16(const float* from, std::size_t n, std::size_t count, float* to) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    F16 lanes[16];
    transpose_frames_16(from + i * 16, lanes);
    F16 sum = lane_load<F16>(to + i);
    if (count == 16) {
#pragma GCC unroll 16
      for (std::size_t l = 0; l < 16; ++l) sum += lanes[l];
    } else {
      for (std::size_t l = 0; l < count; ++l) sum += lanes[l];
    }
    lane_store(to + i, sum);
  }
  for (; i < n; ++i) {
    float sum = to[i];
    for (std::size_t l = 0; l < count; ++l) sum += from[i * 16 + l];
    to[i] = sum;
  }
  __builtin_ia32_vzeroupper();
}
#undef TOVIX_AVX512
#else
constexpr bool HAS_WIDE = false;
void affine_clamp_16(std::size_t, float*, const LaneAffine&) noexcept {}
void affine_clamp_pairs(std::size_t, float*, const LaneAffine&) noexcept {}
void line_16(float*, std::size_t, const float*, const float*, float*) noexcept {}
void line_pairs(float*, std::size_t, const float*, const float*, float*) noexcept {}
void double_line_segments_16(float*, std::size_t, std::size_t, DoubleLines&, LineBegin, void*) noexcept {}
void double_line_segments_8x(float*, std::size_t, std::size_t, DoubleLines&, LineBegin, void*) noexcept {}
bool segment_starts_512(SegmentStarts&, unsigned, double) noexcept { return false; }
void product_16(std::size_t, const float*, const float*, float*) noexcept {}
void scale_16(std::size_t, const float*, float, float*) noexcept {}
void scale_plus_zero_16(std::size_t, const float*, float, float*) noexcept {}
void product_plus_zero_16(std::size_t, const float*, const float*, float*) noexcept {}
void offset_16(std::size_t, const float*, float, float*) noexcept {}
bool frames_hold_16(const float*, std::size_t) noexcept { return false; }
bool frames_hold_pairs(const float*, std::size_t) noexcept { return false; }
void fill_frames_16(float*, std::size_t, const float*) noexcept {}
void fill_frames_pairs(float*, std::size_t, const float*) noexcept {}
void take_lanes_16(const float*, std::size_t, std::size_t, float* const*) noexcept {}
void add_lanes_16(const float*, std::size_t, std::size_t, float*) noexcept {}
void take_lanes_wide(const float*, std::size_t, std::size_t, float* const*) noexcept {}
void add_lanes_wide(const float*, std::size_t, std::size_t, float*) noexcept {}
bool frames_hold_wide(const float*, std::size_t) noexcept { return false; }
void fill_frames_wide(float*, std::size_t, const float*) noexcept {}
void affine_clamp_wide(std::size_t, float*, const LaneAffine&) noexcept {}
void line_wide(float*, std::size_t, const float*, const float*, float*) noexcept {}
void line_affine_clamp_wide(float*, std::size_t, const float*, const float*, float*, const LaneAffine&) noexcept {}
void double_line_segments_wide(float*, std::size_t, std::size_t, DoubleLines&, LineBegin, void*) noexcept {}
void double_line_segments_affine_clamp_wide(float*, std::size_t, std::size_t, DoubleLines&, LineBegin, void*,
                                            const LaneAffine&) noexcept {}
bool segment_starts_wide(SegmentStarts&, unsigned, double) noexcept { return false; }
void product_wide(std::size_t, const float*, const float*, float*) noexcept {}
void scale_wide(std::size_t, const float*, float, float*) noexcept {}
void scale_plus_zero_wide(std::size_t, const float*, float, float*) noexcept {}
void product_plus_zero_wide(std::size_t, const float*, const float*, float*) noexcept {}
void offset_wide(std::size_t, const float*, float, float*) noexcept {}
#endif

// Eight-float vectors where the machine has them, and sixteen-float ones.
bool wide() noexcept { return HAS_WIDE && WIDTH >= 8; }
bool wide16() noexcept { return HAS_WIDE && WIDTH == 16; }

// The four-float forms, out of line: the kernels below then only pick a form and pass their
// arguments on.
// Whether lo <= hi in every one of the `width` lanes of a.
bool ordered_lanes(const LaneAffine& a, std::size_t width) noexcept {
  bool ordered = true;
  for (std::size_t l = 0; l < width; ++l) ordered &= a.lo[l] <= a.hi[l];
  return ordered;
}
[[gnu::noinline]] void affine_clamp_narrow(std::size_t n, std::size_t width, float* io, const LaneAffine& a) noexcept {
  const bool ordered = ordered_lanes(a, width);
  affine_clamp_of<F4>(n, width, io, a, ordered);
}
[[gnu::noinline]] void line_narrow(float* out, std::size_t run, std::size_t width, const float* start,
                                   const float* slope, float* at) noexcept {
  line_of<F4>(out, run, width, start, slope, at);
}
[[gnu::noinline]] void line_affine_clamp_narrow(float* out, std::size_t run, std::size_t width, const float* start,
                                                const float* slope, float* at, const LaneAffine& a) noexcept {
  const bool ordered = ordered_lanes(a, width);
  line_affine_clamp_of<F4>(out, run, width, start, slope, at, a, ordered);
}
[[gnu::noinline]] void product_narrow(std::size_t total, const float* a, const float* b, float* o) noexcept {
  product_of<F4>(total, a, b, o);
}
[[gnu::noinline]] void scale_narrow(std::size_t total, const float* x, float factor, float* o) noexcept {
  scale_of<F4>(total, x, factor, o);
}
[[gnu::noinline]] void product_plus_zero_narrow(std::size_t total, const float* a, const float* b, float* o) noexcept {
  product_of<F4, true>(total, a, b, o);
}
[[gnu::noinline]] void scale_plus_zero_narrow(std::size_t total, const float* x, float factor, float* o) noexcept {
  scale_of<F4, true>(total, x, factor, o);
}
[[gnu::noinline]] void offset_narrow(std::size_t total, const float* x, float offset, float* o) noexcept {
  offset_of<F4>(total, x, offset, o);
}
[[gnu::noinline]] bool frames_hold_narrow(const float* x, std::size_t n, std::size_t width) noexcept {
  return frames_hold_of<F4>(x, n, width);
}
[[gnu::noinline]] void fill_frames_narrow(float* out, std::size_t n, std::size_t width, const float* v) noexcept {
  fill_frames_of<F4>(out, n, width, v);
}

}  // namespace

void affine_clamp_lanes(std::size_t n, std::size_t width, float* io, const LaneAffine& a) noexcept {
  if (width == 16 && wide16()) return affine_clamp_16(n, io, a);
  if (width == 8 && wide16()) return affine_clamp_pairs(n, io, a);
  if (width == 8 && wide()) return affine_clamp_wide(n, io, a);
  affine_clamp_narrow(n, width, io, a);
}

void line_lanes(float* out, std::size_t run, std::size_t width, const float* start, const float* slope,
                float* at) noexcept {
  if (width == 16 && wide16()) return line_16(out, run, start, slope, at);
  if (width == 8 && wide16()) return line_pairs(out, run, start, slope, at);
  if (width == 8 && wide()) return line_wide(out, run, start, slope, at);
  line_narrow(out, run, width, start, slope, at);
}

void line_affine_clamp_lanes(float* out, std::size_t run, std::size_t width, const float* start, const float* slope,
                             float* at, const LaneAffine& affine) noexcept {
  // (Sixteen-float machines run the two kernels one after the other.)
  if (wide16()) {
    line_lanes(out, run, width, start, slope, at);
    return affine_clamp_lanes(run, width, out, affine);
  }
  if (width == 8 && wide()) return line_affine_clamp_wide(out, run, start, slope, at, affine);
  line_affine_clamp_narrow(out, run, width, start, slope, at, affine);
}

void LaneUnit::run_affine_clamp(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out,
                                const LaneAffine& affine) noexcept {
  run(n, group, in, out);
  affine_clamp_lanes(n, group.width, out[0], affine);
}

void double_line_segments(float* out, std::size_t n, std::size_t width, std::size_t count, DoubleLines& lines,
                          LineBegin begin, void* context) noexcept {
  if (width == 16 && wide16()) return double_line_segments_16(out, n, count, lines, begin, context);
  if (width == 8 && wide16()) return double_line_segments_8x(out, n, count, lines, begin, context);
  if (width == 8 && wide()) return double_line_segments_wide(out, n, count, lines, begin, context);
  double_line_segments_narrow(out, n, width, count, lines, begin, context);
}

void double_line_segments_affine_clamp(float* out, std::size_t n, std::size_t width, std::size_t count,
                                       DoubleLines& lines, LineBegin begin, void* context,
                                       const LaneAffine& affine) noexcept {
  if (width == 8 && wide() && !wide16())
    return double_line_segments_affine_clamp_wide(out, n, count, lines, begin, context, affine);
  double_line_segments(out, n, width, count, lines, begin, context);
  affine_clamp_lanes(n, width, out, affine);
}

bool segment_starts_together(SegmentStarts& s, unsigned lanes, double interval) noexcept {
  if (wide16()) return segment_starts_512(s, lanes, interval);
  return wide() && segment_starts_wide(s, lanes, interval);
}

void product_lanes(std::size_t total, const float* a, const float* b, float* o) noexcept {
  if (wide16()) return product_16(total, a, b, o);
  if (wide()) return product_wide(total, a, b, o);
  product_narrow(total, a, b, o);
}

void offset_lanes(std::size_t total, const float* x, float offset, float* o) noexcept {
  if (wide16()) return offset_16(total, x, offset, o);
  if (wide()) return offset_wide(total, x, offset, o);
  offset_narrow(total, x, offset, o);
}

void scale_lanes(std::size_t total, const float* x, float factor, float* o) noexcept {
  if (wide16()) return scale_16(total, x, factor, o);
  if (wide()) return scale_wide(total, x, factor, o);
  scale_narrow(total, x, factor, o);
}

void product_plus_zero_lanes(std::size_t total, const float* a, const float* b, float* o) noexcept {
  if (wide16()) return product_plus_zero_16(total, a, b, o);
  if (wide()) return product_plus_zero_wide(total, a, b, o);
  product_plus_zero_narrow(total, a, b, o);
}

void scale_plus_zero_lanes(std::size_t total, const float* x, float factor, float* o) noexcept {
  if (wide16()) return scale_plus_zero_16(total, x, factor, o);
  if (wide()) return scale_plus_zero_wide(total, x, factor, o);
  scale_plus_zero_narrow(total, x, factor, o);
}

static void take_lanes_narrow(const float* from, std::size_t n, std::size_t width, std::size_t count,
                       float* const* to) noexcept {
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  const auto load = [](const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t h = 0; h < count; h += 4) {
      const F4 a = load(from + i * width + h);
      const F4 b = load(from + (i + 1) * width + h);
      const F4 c = load(from + (i + 2) * width + h);
      const F4 d = load(from + (i + 3) * width + h);
      const F4 ab_lo = __builtin_shuffle(a, b, I4{0, 4, 1, 5});
      const F4 ab_hi = __builtin_shuffle(a, b, I4{2, 6, 3, 7});
      const F4 cd_lo = __builtin_shuffle(c, d, I4{0, 4, 1, 5});
      const F4 cd_hi = __builtin_shuffle(c, d, I4{2, 6, 3, 7});
      const F4 l0 = __builtin_shuffle(ab_lo, cd_lo, I4{0, 1, 4, 5});
      const F4 l1 = __builtin_shuffle(ab_lo, cd_lo, I4{2, 3, 6, 7});
      const F4 l2 = __builtin_shuffle(ab_hi, cd_hi, I4{0, 1, 4, 5});
      const F4 l3 = __builtin_shuffle(ab_hi, cd_hi, I4{2, 3, 6, 7});
      const std::size_t live = count - h;
      std::memcpy(to[h] + i, &l0, sizeof(F4));
      if (live > 1) std::memcpy(to[h + 1] + i, &l1, sizeof(F4));
      if (live > 2) std::memcpy(to[h + 2] + i, &l2, sizeof(F4));
      if (live > 3) std::memcpy(to[h + 3] + i, &l3, sizeof(F4));
    }
  }
  for (; i < n; ++i) {
    for (std::size_t l = 0; l < count; ++l) to[l][i] = from[i * width + l];
  }
}

void take_lanes(const float* from, std::size_t n, std::size_t width, std::size_t count, float* const* to) noexcept {
  if (width == 16 && wide16()) return take_lanes_16(from, n, count, to);
  if (width == 8 && wide()) return take_lanes_wide(from, n, count, to);
  take_lanes_narrow(from, n, width, count, to);
}

void add_lanes(const float* from, std::size_t n, std::size_t width, std::size_t count, float* to) noexcept {
  if (width == 16 && wide16()) return add_lanes_16(from, n, count, to);
  if (width == 8 && wide()) return add_lanes_wide(from, n, count, to);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = to[i];
    for (std::size_t l = 0; l < count; ++l) sum += from[i * width + l];
    to[i] = sum;
  }
}

namespace {
// One vector of scale_lanes_of (below) at `at`.
template <class V, bool PLUS_ZERO, bool TIMES>
[[gnu::always_inline]] inline void scale_one(const float* from, const float* times, const V& factor, float* to,
                                             std::size_t at) noexcept {
  V v;
  std::memcpy(&v, from + at, sizeof v);
  if constexpr (TIMES) {
    V t;
    std::memcpy(&t, times + at, sizeof t);
    v = v * t;
  }
  v *= factor;
  if constexpr (PLUS_ZERO) v = v + 0.0f;
  std::memcpy(to + at, &v, sizeof v);
}

// W lanes to a frame in vectors of V; with PLUS_ZERO each product then plus 0.0f. With TIMES,
// each value of `from` is first multiplied by the same value of `times` (a product of two runs,
// then the factor).
template <class V, std::size_t W, bool PLUS_ZERO = false, bool TIMES = false>
[[gnu::always_inline]] inline void scale_lanes_of(const float* from, std::size_t n, const float* k, float* to,
                                                  const float* times = nullptr) noexcept {
  constexpr std::size_t STEP = sizeof(V) / sizeof(float);
  constexpr std::size_t PARTS = W / STEP;
  V factors[PARTS];
  for (std::size_t h = 0; h < PARTS; ++h) std::memcpy(&factors[h], k + h * STEP, sizeof(V));
  // Eight vectors a step while they last (a voice chunk is a few such steps), then the rest.
  constexpr std::size_t FRAMES = PARTS >= 8 ? 1 : 8 / PARTS;
  std::size_t i = 0;
  for (; i + FRAMES <= n; i += FRAMES) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < FRAMES; ++j) {
#pragma GCC unroll 4
      for (std::size_t h = 0; h < PARTS; ++h) {
        scale_one<V, PLUS_ZERO, TIMES>(from, times, factors[h], to, (i + j) * W + h * STEP);
      }
    }
  }
#pragma GCC unroll 2
  for (; i < n; ++i) {
#pragma GCC unroll 4
    for (std::size_t h = 0; h < PARTS; ++h) {
      scale_one<V, PLUS_ZERO, TIMES>(from, times, factors[h], to, i * W + h * STEP);
    }
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// Runs other than the usual one, a call of their own (out of the straight code's lines).
template <std::size_t W, bool PLUS_ZERO, bool TIMES>
__attribute__((target("avx2"), noinline)) void scale_lanes_wide_runs(const float* from, std::size_t n, const float* k,
                                                                     float* to, const float* times) noexcept {
  using V8 = float __attribute__((vector_size(32)));
  scale_lanes_of<V8, W, PLUS_ZERO, TIMES>(from, n, k, to, times);
  __builtin_ia32_vzeroupper();
}
template <std::size_t W, bool PLUS_ZERO, bool TIMES>
__attribute__((target("avx2"))) void scale_lanes_wide(const float* from, std::size_t n, const float* k, float* to,
                                                      const float* times) noexcept {
  using V8 = float __attribute__((vector_size(32)));
  if (W == 8 && n * W == CHUNK_FLOATS) {
    // The usual run, a voice chunk of eight lanes, in straight code.
    const V8 f = lane_load<V8>(k);
#pragma GCC unroll 32
    for (std::size_t i = 0; i < CHUNK_FLOATS; i += 8) {
      V8 v = lane_load<V8>(from + i);
      if constexpr (TIMES) v = v * lane_load<V8>(times + i);
      v = v * f;
      if constexpr (PLUS_ZERO) v = v + 0.0f;
      lane_store(to + i, v);
    }
  } else {
    return scale_lanes_wide_runs<W, PLUS_ZERO, TIMES>(from, n, k, to, times);
  }
  __builtin_ia32_vzeroupper();
}
#endif

template <bool PLUS_ZERO, bool TIMES = false>
void scale_lanes_any(const float* from, std::size_t n, std::size_t width, const float* k, float* to,
                     const float* times = nullptr) noexcept {
  using V4 = float __attribute__((vector_size(16)));
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
  // (the four-float forms below are for machines without the eight-float vectors)
  if (width == 8 && wide()) [[likely]] return scale_lanes_wide<8, PLUS_ZERO, TIMES>(from, n, k, to, times);
  if (width == 16 && wide()) return scale_lanes_wide<16, PLUS_ZERO, TIMES>(from, n, k, to, times);
#endif
  if (width == 4) return scale_lanes_of<V4, 4, PLUS_ZERO, TIMES>(from, n, k, to, times);
  if (width == 8) return scale_lanes_of<V4, 8, PLUS_ZERO, TIMES>(from, n, k, to, times);
  scale_lanes_of<V4, 16, PLUS_ZERO, TIMES>(from, n, k, to, times);
}
}  // namespace

void scale_lanes(const float* from, std::size_t n, std::size_t width, const float* k, float* to) noexcept {
  scale_lanes_any<false>(from, n, width, k, to);
}

void scale_lanes_plus_zero(const float* from, std::size_t n, std::size_t width, const float* k, float* to) noexcept {
  scale_lanes_any<true>(from, n, width, k, to);
}

void product_scale_lanes_plus_zero(const float* a, const float* b, std::size_t n, std::size_t width, const float* k,
                                   float* to) noexcept {
  scale_lanes_any<true, true>(a, n, width, k, to, b);
}

bool frames_hold(const float* x, std::size_t n, std::size_t width) noexcept {
  if (n == 0) return true;
  if (width == 16 && wide16()) return frames_hold_16(x, n);
  if (width == 8 && wide16()) return frames_hold_pairs(x, n);
  if (width == 8 && wide()) return frames_hold_wide(x, n);
  return frames_hold_narrow(x, n, width);
}

void fill_frames(float* out, std::size_t n, std::size_t width, const float* v) noexcept {
  if (width == 16 && wide16()) return fill_frames_16(out, n, v);
  if (width == 8 && wide16()) return fill_frames_pairs(out, n, v);
  if (width == 8 && wide()) return fill_frames_wide(out, n, v);
  fill_frames_narrow(out, n, width, v);
}

const float* const* HeldFrames::full(std::size_t n, std::size_t width, const float* const* in,
                                     std::uint32_t held) noexcept {
  for (std::size_t c = 0; c < in_.size(); ++c) {
    if (c < 32 && (held >> c & 1U) != 0) {
      fill_frames(frames_.channel(c), n, width, in[c]);
      in_[c] = frames_.channel(c);
    } else {
      in_[c] = in[c];
    }
  }
  return in_.data();
}

LaneBox lanes_of(const Unit& unit) {
  if (LaneBox form = unit.lane_form()) return form;
  return std::make_unique<ScalarLanes>(unit);
}

ScalarLanes::ScalarLanes(const Unit& unit)
    : type_id_(unit.type_id()),
      inputs_(unit.inputs()),
      outputs_(unit.outputs()),
      in_(std::max<std::size_t>(1, unit.inputs())),
      out_(std::max<std::size_t>(1, unit.outputs())) {}

bool ScalarLanes::accepts(const Unit& unit) const {
  return unit.type_id() == type_id_ && unit.inputs() == inputs_ && unit.outputs() == outputs_;
}

void ScalarLanes::run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept {
  const std::size_t w = group.width;
  for (std::size_t l = 0; l < group.count; ++l) {
    for (std::size_t c = 0; c < inputs_; ++c) take_lane(in[c], n, w, l, in_.channel(c));
    group.units[l]->process(n, in_.inputs(), out_.outputs());
    for (std::size_t c = 0; c < outputs_; ++c) put_lane(out_.channel(c), n, w, l, out[c]);
  }
  // Idle lanes read as silence.
  for (std::size_t l = group.count; l < w; ++l) {
    for (std::size_t c = 0; c < outputs_; ++c) {
      for (std::size_t i = 0; i < n; ++i) out[c][i * w + l] = 0.0f;
    }
  }
}

namespace {

// v[l] = cells[l]->get() for the `width` (4, 8 or 16) lanes, gathered in registers and stored as
// one vector: a vector read of v soon after (the next unit's, or a fill) then takes the values
// straight from that store, which it cannot from lane-by-lane stores.
template <class V, std::size_t W>
[[gnu::always_inline]] inline void read_cells_of(const Cell* const* cells, float* v) noexcept {
  V x;
#pragma GCC unroll 16
  for (std::size_t l = 0; l < W; ++l) x[l] = cells[l]->get();
  lane_store(v, x);
}
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
__attribute__((target("avx2"))) void read_cells_8(const Cell* const* cells, float* v) noexcept {
  read_cells_of<float __attribute__((vector_size(32))), 8>(cells, v);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void read_cells_16(const Cell* const* cells,
                                                                               float* v) noexcept {
  read_cells_of<float __attribute__((vector_size(64))), 16>(cells, v);
  __builtin_ia32_vzeroupper();
}
#else
void read_cells_8(const Cell* const*, float*) noexcept {}
void read_cells_16(const Cell* const*, float*) noexcept {}
#endif

// Each lane's cell, read once per block as the scalar reader does. A reader's cell stays the same
// for its lifetime, so while a slot's stamp holds the cells found last time are read directly,
// without a look at the readers.
class CellReaderLanes final : public LaneUnit {
 public:
  [[nodiscard]] bool accepts(const Unit& unit) const override { return unit.type_id() == CellReader::ID; }
  [[nodiscard]] std::uint32_t held_outputs() const noexcept override { return 1; }
  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_held(n, group, in, out, 0, 0);
  }
  void run_held(std::size_t n, const LaneGroup& group, const float* const*, float* const* out, std::uint32_t,
                std::uint32_t held_out) noexcept override {
    Found& f = found_[group.slot % LANE_SLOTS];
    const std::size_t w = group.width;
    if (!f.group.holds(group)) {
      for (std::size_t l = 0; l < w; ++l) f.cells[l] = static_cast<const CellReader*>(group.units[l])->cell().get();
      f.group.see(group);
    }
    // A held output is its first frame: the values go straight there.
    if ((held_out & 1) != 0) {
      if (n != 0) read_cells(f.cells, w, out[0]);
      return;
    }
    alignas(64) float v[MAX_LANES];
    read_cells(f.cells, w, v);
    fill_frames(out[0], n, w, v);
  }

 private:
  struct Found {
    const Cell* cells[MAX_LANES] = {};
    LaneGroupSeen group;
  };
  Found found_[LANE_SLOTS];
};

}  // namespace

void read_cells(const Cell* const* cells, std::size_t width, float* v) noexcept {
  if (width == 16 && wide16()) return read_cells_16(cells, v);
  if (width == 8 && wide()) return read_cells_8(cells, v);
  for (std::size_t h = 0; h < width; h += 4) read_cells_of<F4, 4>(cells + h, v + h);
}

std::unique_ptr<LaneUnit> CellReader::lane_form() const { return std::make_unique<CellReaderLanes>(); }

}  // namespace tovix::units
