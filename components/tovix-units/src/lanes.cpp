#include "tovix/units/lanes.hpp"

// The eight-lane kernels below take and give 256-bit vectors only between always-inlined helpers
// built into the same AVX2 function, so the ABI note about passing such vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstring>

#include "tovix/units/cell.hpp"

namespace tovix::units {

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// Read once at load time.
const std::size_t WIDTH = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 ? std::size_t{8} : std::size_t{4};
}();
#else
// (A thread-sanitized build takes the plain width: its load-time check would run before the
// sanitizer is set up.)
constexpr std::size_t WIDTH = 4;
#endif

}  // namespace

std::size_t lane_width() noexcept { return WIDTH; }

// ---- element-wise kernels ----

namespace {

// The kernels over V-wide slices of each frame (V four or eight floats).
template <class V>
[[gnu::always_inline]] inline void affine_clamp_of(std::size_t n, std::size_t width, float* io,
                                                   const LaneAffine& a) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t h = 0; h < width; h += W) {
    const V b = lane_load<V>(a.base + h);
    const V s = lane_load<V>(a.scale + h);
    const V lo = lane_load<V>(a.lo + h);
    const V hi = lane_load<V>(a.hi + h);
    if (a.depth != nullptr) {
      const V d = lane_load<V>(a.depth + h);
      for (std::size_t i = 0; i < n; ++i) {
        float* p = io + i * width + h;
        const V v = b + (d * lane_load<V>(p)) * s;
        lane_store(p, v < lo ? lo : (v > hi ? hi : v));
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        float* p = io + i * width + h;
        const V v = b + lane_load<V>(p) * s;
        lane_store(p, v < lo ? lo : (v > hi ? hi : v));
      }
    }
  }
}

template <class V>
[[gnu::always_inline]] inline void line_of(float* out, std::size_t run, std::size_t width, const float* start,
                                           const float* slope, float* at) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t h = 0; h < width; h += W) {
    const V b = lane_load<V>(start + h);
    const V s = lane_load<V>(slope + h);
    V k = lane_load<V>(at + h);
    for (std::size_t i = 0; i < run; ++i) {
      lane_store(out + i * width + h, b + s * k);
      k = k + 1.0f;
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

template <class V>
[[gnu::always_inline]] inline void product_of(std::size_t total, const float* a, const float* b, float* o) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  for (; i + W <= total; i += W) lane_store(o + i, lane_load<V>(a + i) * lane_load<V>(b + i));
  for (; i < total; ++i) o[i] = a[i] * b[i];
}

template <class V>
[[gnu::always_inline]] inline void scale_of(std::size_t total, const float* x, float factor, float* o) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  for (; i + W <= total; i += W) lane_store(o + i, lane_load<V>(x + i) * factor);
  for (; i < total; ++i) o[i] = x[i] * factor;
}

using F4 = float __attribute__((vector_size(16)));

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
using F8 = float __attribute__((vector_size(32)));
constexpr bool HAS_WIDE = true;
__attribute__((target("avx2"))) void affine_clamp_wide(std::size_t n, float* io, const LaneAffine& a) noexcept {
  affine_clamp_of<F8>(n, 8, io, a);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void line_wide(float* out, std::size_t run, const float* start, const float* slope,
                                               float* at) noexcept {
  line_of<F8>(out, run, 8, start, slope, at);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void double_line_wide(float* out, std::size_t run, const double* start,
                                                      const double* rise, const double* step, double* at) noexcept {
  using D4 = double __attribute__((vector_size(32)));
  double_line_of<D4, F4>(out, run, 8, start, rise, step, at);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void product_wide(std::size_t total, const float* a, const float* b, float* o) noexcept {
  product_of<F8>(total, a, b, o);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void scale_wide(std::size_t total, const float* x, float factor, float* o) noexcept {
  scale_of<F8>(total, x, factor, o);
  __builtin_ia32_vzeroupper();
}
#else
constexpr bool HAS_WIDE = false;
void affine_clamp_wide(std::size_t, float*, const LaneAffine&) noexcept {}
void line_wide(float*, std::size_t, const float*, const float*, float*) noexcept {}
void double_line_wide(float*, std::size_t, const double*, const double*, const double*, double*) noexcept {}
void product_wide(std::size_t, const float*, const float*, float*) noexcept {}
void scale_wide(std::size_t, const float*, float, float*) noexcept {}
#endif

// Eight-float vectors where lane_width() says the machine has them.
bool wide() noexcept { return HAS_WIDE && WIDTH == 8; }

}  // namespace

void affine_clamp_lanes(std::size_t n, std::size_t width, float* io, const LaneAffine& a) noexcept {
  if (width == 8 && wide()) return affine_clamp_wide(n, io, a);
  affine_clamp_of<F4>(n, width, io, a);
}

void line_lanes(float* out, std::size_t run, std::size_t width, const float* start, const float* slope,
                float* at) noexcept {
  if (width == 8 && wide()) return line_wide(out, run, start, slope, at);
  line_of<F4>(out, run, width, start, slope, at);
}

void double_line_lanes(float* out, std::size_t run, std::size_t width, const double* start, const double* rise,
                       const double* step, double* at) noexcept {
  if (width == 8 && wide()) return double_line_wide(out, run, start, rise, step, at);
  using D2 = double __attribute__((vector_size(16)));
  using F2 = float __attribute__((vector_size(8)));
  double_line_of<D2, F2>(out, run, width, start, rise, step, at);
}

void product_lanes(std::size_t total, const float* a, const float* b, float* o) noexcept {
  if (wide()) return product_wide(total, a, b, o);
  product_of<F4>(total, a, b, o);
}

void scale_lanes(std::size_t total, const float* x, float factor, float* o) noexcept {
  if (wide()) return scale_wide(total, x, factor, o);
  scale_of<F4>(total, x, factor, o);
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

// Each lane's cell, read once per block as the scalar reader does.
class CellReaderLanes final : public LaneUnit {
 public:
  [[nodiscard]] bool accepts(const Unit& unit) const override { return unit.type_id() == CellReader::ID; }
  void run(std::size_t n, const LaneGroup& group, const float* const*, float* const* out) noexcept override {
    alignas(16) float v[MAX_LANES] = {};
    lane_values<CellReader>(group, v, [](const CellReader& r) { return r.cell()->get(); });
    fill_frames(out[0], n, group.width, v);
  }
};

}  // namespace

std::unique_ptr<LaneUnit> CellReader::lane_form() const { return std::make_unique<CellReaderLanes>(); }

}  // namespace tovix::units
