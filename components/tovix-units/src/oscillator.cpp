#include "tovix/units/oscillator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>

#include "tovix/units/fft.hpp"
#include "tovix/units/lane_hold.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"

// The vector helpers used by `sine_block` are always inlined, at every optimisation level: its
// AVX clone and its default clone each get their own copy, built for their own instruction set, so
// no 256-bit vector is ever passed between functions compiled for different ones (they would
// disagree on how it is passed). The ABI note about such vectors therefore does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tovix::units {

namespace {

constexpr std::size_t MIN_TABLE = 512;
constexpr std::size_t MAX_TABLE = 4096;

// Highest partial kept at each level: partial k of a fundamental up to 20 * 2^(i/4) Hz stays at
// or below half the reference rate.
std::size_t level_partials(std::size_t level) {
  const double top_hz = BandLimitedTable::LOWEST_HZ * std::exp2(static_cast<double>(level) / 4.0);
  const double k = std::floor(BandLimitedTable::REFERENCE_RATE * 0.5 / top_hz);
  return k < 1.0 ? 1 : static_cast<std::size_t>(k);
}

template <class V>
inline V lit(float v) noexcept {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    return simd::splat(v);
  }
}
[[gnu::always_inline]] inline float pick(bool m, float a, float b) noexcept { return m ? a : b; }
template <class M, class V>
[[gnu::always_inline]] inline V pick(M m, V a, V b) noexcept {
  return m ? a : b;
}

// sin(2 pi t) for t in [-0.25, 0.25]: odd Taylor polynomial to t^11 (error below 1e-7).
template <class V>
[[gnu::always_inline]] inline V sin_quarter(V t) noexcept {
  const V x = t * static_cast<float>(TAU);
  const V z = x * x;
  const V p =
      ((((-2.5052108e-8f * z + 2.7557319e-6f) * z - 1.9841270e-4f) * z + 8.3333333e-3f) * z -
       1.6666667e-1f);
  return x + x * z * p;
}

// sin(2 pi phase) for phase in [0, 1).
template <class V>
[[gnu::always_inline]] inline V sin_cycle(V phase) noexcept {
  V t = phase - 0.5f;  // sin(2 pi phase) = -sin(2 pi t)
  t = pick(t > 0.25f, 0.5f - t, t);
  t = pick(t < -0.25f, -0.5f - t, t);
  return -sin_quarter(t);
}

// out[i] = sin_cycle(phase[i]) for i < n. On x86 built for two instruction sets, picked at load
// time: where the machine has 256-bit vectors (AVX), eight samples per step; elsewhere four.
// Every sample gets the same value either way. (ThreadSanitizer builds take one form: their
// instrumented load-time picker would run before the sanitizer is set up.)
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx", "default")))
#endif
void sine_block(const float* phase, float* out, std::size_t n) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    F8 p;
    std::memcpy(&p, phase + i, sizeof p);
    const F8 v = sin_cycle<F8>(p);
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i + simd::LANES <= n; i += simd::LANES) simd::store(out + i, sin_cycle<simd::F4>(simd::load(phase + i)));
  for (; i < n; ++i) out[i] = sin_cycle<float>(phase[i]);
}

// The top 24 bits of a fixed-point phase as a float in [0, 1).
inline float phase_float(std::uint32_t p) noexcept {
  return static_cast<float>(static_cast<std::int32_t>(p >> 8)) * 0x1p-24f;
}

inline float read_table(const float* t, unsigned size_log2, std::uint32_t phase) noexcept {
  const std::uint32_t i = phase >> (32 - size_log2);
  const float frac = static_cast<float>(static_cast<std::int32_t>((phase << size_log2) >> 8)) * 0x1p-24f;
  const float a = t[i];
  return a + frac * (t[i + 1] - a);
}

inline bool constant_block(const float* x, std::size_t n) noexcept { return simd::all_equal(x, n); }

// Four consecutive phases p, p + inc, p + 2 inc, p + 3 inc.
inline simd::U4 phase_lanes(std::uint32_t p, std::uint32_t inc) noexcept {
  return simd::U4{p, p + inc, p + 2 * inc, p + 3 * inc};
}

// phase_float over four lanes (same values as the scalar form).
inline simd::F4 phase_float4(simd::U4 p) noexcept {
  return __builtin_convertvector(simd::I4(p >> 8), simd::F4) * 0x1p-24f;
}

// read_table over four lanes: the fractions and the blend in vectors, the eight loads scalar.
inline simd::F4 read_table4(const float* t, unsigned size_log2, simd::U4 phase) noexcept {
  const simd::U4 i = phase >> (32 - size_log2);
  const simd::F4 frac = __builtin_convertvector(simd::I4((phase << size_log2) >> 8), simd::F4) * 0x1p-24f;
  const simd::F4 a{t[i[0]], t[i[1]], t[i[2]], t[i[3]]};
  const simd::F4 b{t[i[0] + 1], t[i[1] + 1], t[i[2] + 1], t[i[3] + 1]};
  return a + frac * (b - a);
}

}  // namespace

double wrap_phase(double phase) noexcept {
  if (std::isnan(phase) || std::isinf(phase)) return 0.0;
  double r = phase - std::trunc(phase);
  if (r < 0.0) r += 1.0;
  if (r >= 1.0) r = 0.0;
  return r;
}

std::uint32_t phase_fixed(double phase) noexcept {
  const double p = wrap_phase(phase) * 4294967296.0;
  return p >= 4294967295.0 ? 0xffffffffu : static_cast<std::uint32_t>(p);
}

std::uint32_t phase_increment(float hz, double inv_rate) noexcept {
  double c = static_cast<double>(hz) * inv_rate;  // cycles per sample
  c = c > -1048576.0 ? c : -1048576.0;  // NaN -> the floor, then
  c = c < 1048576.0 ? c : 1048576.0;
  if (std::isnan(static_cast<double>(hz))) c = 0.0;
  const double fixed = c * 4294967296.0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(fixed >= 0.0 ? fixed + 0.5 : fixed - 0.5));
}

// ---- tables ----

namespace {

// The transform of one size for the thread that builds tables (tables are built on control
// threads, never the audio thread). Making a plan costs far more than running it, and one table
// runs several sizes, so each thread keeps the plans it made; a thread that has met many sizes
// starts afresh.
const RealFft& table_fft(std::size_t size) {
  constexpr std::size_t MAX_KEPT_PLANS = 16;
  thread_local std::map<std::size_t, RealFft> plans;
  auto it = plans.find(size);
  if (it == plans.end()) {
    if (plans.size() >= MAX_KEPT_PLANS) plans.clear();
    it = plans.emplace(size, RealFft(size)).first;
  }
  return it->second;
}

}  // namespace

SharedTable BandLimitedTable::from_partials(std::span<const double> sine, std::span<const double> cosine) {
  const std::size_t count = std::max(sine.size(), cosine.size());
  auto weight = [&](const std::span<const double>& s, std::size_t k) { return k < s.size() ? s[k] : 0.0; };
  std::size_t kmax = 1;
  for (std::size_t k = 1; k < count; ++k) {
    if (weight(sine, k) != 0.0 || weight(cosine, k) != 0.0) kmax = k;
  }
  std::shared_ptr<BandLimitedTable> t(new BandLimitedTable());

  // Distinct (partial limit, size) tables; levels with equal limits share one.
  struct Plan {
    std::size_t partials;
    std::size_t size;
    std::size_t offset;
  };
  std::vector<Plan> plans;
  std::size_t total = 0;
  for (std::size_t level = 0; level < LEVELS; ++level) {
    const std::size_t k = std::min(level_partials(level), kmax);
    const std::size_t size = std::clamp<std::size_t>(std::bit_ceil(32 * k), MIN_TABLE, MAX_TABLE);
    t->partials_[level] = k;
    t->bits_[level] = static_cast<unsigned>(std::countr_zero(size));
    auto it = std::find_if(plans.begin(), plans.end(), [&](const Plan& p) { return p.partials == k; });
    if (it == plans.end()) {
      plans.push_back(Plan{k, size, total});
      total += size + 1;
      it = plans.end() - 1;
    }
    t->offsets_[level] = it->offset;
  }
  t->data_.assign(total, 0.0f);

  // Each table by an inverse FFT of its partials: bin k holds (cos - i sin) / 2, so the
  // unnormalised inverse yields cos(2 pi k j / size) and sin(...) with unit weight.
  for (const Plan& p : plans) {
    const RealFft& fft = table_fft(p.size);
    std::vector<std::complex<float>> bins(fft.bins(), {0.0f, 0.0f});
    bins[0] = {static_cast<float>(weight(cosine, 0)), 0.0f};
    for (std::size_t k = 1; k <= p.partials && k < fft.bins() - 1; ++k) {
      bins[k] = {static_cast<float>(0.5 * weight(cosine, k)), static_cast<float>(-0.5 * weight(sine, k))};
    }
    float* dst = t->data_.data() + p.offset;
    fft.inverse(bins.data(), dst);
    dst[p.size] = dst[0];
  }
  return t;
}

SharedTable BandLimitedTable::from_cycle(std::span<const float> cycle) {
  const std::size_t n = cycle.size();
  if (n < 2) {
    const double dc = n == 1 ? static_cast<double>(cycle[0]) : 0.0;
    const double cos0[1] = {dc};
    return from_partials({}, cos0);
  }
  // Partials below the cycle's own Nyquist bin. Even lengths by FFT, odd ones directly.
  const std::size_t kcount = (n - 1) / 2 + 1;
  std::vector<double> sine(kcount, 0.0);
  std::vector<double> cosine(kcount, 0.0);
  const double scale = 2.0 / static_cast<double>(n);
  if (n % 2 == 0) {
    const RealFft& fft = table_fft(n);
    std::vector<std::complex<float>> bins(fft.bins());
    fft.forward(cycle.data(), bins.data());
    cosine[0] = static_cast<double>(bins[0].real()) / static_cast<double>(n);
    for (std::size_t k = 1; k < kcount; ++k) {
      cosine[k] = scale * static_cast<double>(bins[k].real());
      sine[k] = -scale * static_cast<double>(bins[k].imag());
    }
  } else {
    double mean = 0.0;
    for (float v : cycle) mean += static_cast<double>(v);
    cosine[0] = mean / static_cast<double>(n);
    for (std::size_t k = 1; k < kcount; ++k) {
      double s = 0.0;
      double c = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double a = TAU * static_cast<double>((k * j) % n) / static_cast<double>(n);
        s += static_cast<double>(cycle[j]) * std::sin(a);
        c += static_cast<double>(cycle[j]) * std::cos(a);
      }
      sine[k] = scale * s;
      cosine[k] = scale * c;
    }
  }
  return from_partials(sine, cosine);
}

std::size_t BandLimitedTable::level_for(float hz, float sample_rate) noexcept {
  const float r = std::fabs(hz) * static_cast<float>(REFERENCE_RATE / LOWEST_HZ) / sample_rate;
  if (!(r > 1.0f)) return 0;  // also NaN
  if (r >= 4096.0f) return LEVELS - 1;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(r);
  const int e = static_cast<int>((bits >> 23) & 0xff) - 127;
  const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);  // [1, 2)
  const int q = (m > 1.0f) + (m > 1.18920712f) + (m > 1.41421356f) + (m > 1.68179283f);
  const int level = 4 * e + q;
  return level >= static_cast<int>(LEVELS) ? LEVELS - 1 : static_cast<std::size_t>(level);
}

float BandLimitedTable::read(std::size_t level, double phase) const noexcept {
  return read_table(table(level), bits_[level], phase_fixed(phase));
}

float BandLimitedTable::read_at(float hz, float sample_rate, float phase, std::uint64_t& hint) const noexcept {
  // The hint holds the frequency ratio's bits and the level + 1 chosen for it.
  const float ratio = hz / sample_rate;
  const auto key = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(ratio));
  std::size_t level;
  if ((hint >> 32) != 0 && (hint & 0xffffffffu) == key) {
    level = static_cast<std::size_t>(hint >> 32) - 1;
  } else {
    level = level_for(hz, sample_rate);
    hint = (static_cast<std::uint64_t>(level + 1) << 32) | key;
  }
  return read_table(table(level), bits_[level], phase_fixed(static_cast<double>(phase)));
}


namespace {
SharedTable make_saw() {
  std::vector<double> sine(level_partials(0) + 1, 0.0);
  for (std::size_t k = 1; k < sine.size(); ++k) sine[k] = -2.0 / (PI * static_cast<double>(k));
  return BandLimitedTable::from_partials(sine, {});
}
SharedTable make_square() {
  std::vector<double> sine(level_partials(0) + 1, 0.0);
  for (std::size_t k = 1; k < sine.size(); k += 2) sine[k] = 4.0 / (PI * static_cast<double>(k));
  return BandLimitedTable::from_partials(sine, {});
}
SharedTable make_triangle() {
  std::vector<double> sine(level_partials(0) + 1, 0.0);
  for (std::size_t k = 1; k < sine.size(); k += 2) {
    const double sign = ((k - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
    sine[k] = sign * 8.0 / (PI * PI * static_cast<double>(k * k));
  }
  return BandLimitedTable::from_partials(sine, {});
}
}  // namespace

SharedTable saw_table() {
  static const SharedTable t = make_saw();
  return t;
}
SharedTable square_table() {
  static const SharedTable t = make_square();
  return t;
}
SharedTable triangle_table() {
  static const SharedTable t = make_triangle();
  return t;
}

// ---- sine ----

Sine::Sine(double start_phase) noexcept
    : UnitBase(1, 1), start_(phase_fixed(start_phase)), phase_(start_) {}

void Sine::set_sample_rate(double rate) { inv_rate_ = 1.0 / (rate >= 1.0 ? rate : 1.0); }

void Sine::tick(const float* input, float* output) noexcept {
  output[0] = sin_cycle<float>(phase_float(phase_));
  phase_ += phase_increment(input[0], inv_rate_);
}

void Sine::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  if (n == 0) return;
  const float* in = input[0];
  float* out = output[0];
  // Phases of the block first (integer adds), then the sine four lanes at a time.
  alignas(16) float ph[MAX_BLOCK + simd::LANES];
  std::uint32_t p = phase_;
  if (constant_block(in, n)) {
    const std::uint32_t inc = phase_increment(in[0], inv_rate_);
    simd::U4 lanes = phase_lanes(p, inc);
    const simd::U4 step = simd::U4{0, 0, 0, 0} + 4 * inc;
    for (std::size_t i = 0; i < n; i += simd::LANES) {
      simd::store(ph + i, phase_float4(lanes));
      lanes += step;
    }
    p += static_cast<std::uint32_t>(n) * inc;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      ph[i] = phase_float(p);
      p += phase_increment(in[i], inv_rate_);
    }
  }
  phase_ = p;
  sine_block(ph, out, n);
}

// ---- band-limited wavetable ----

BandLimitedOsc::BandLimitedOsc(SharedTable table, double start_phase) noexcept
    : UnitBase(1, 1), table_(std::move(table)), start_(phase_fixed(start_phase)), phase_(start_) {
  bits_ = table_->size_log2_at(level_);
}

void BandLimitedOsc::set_sample_rate(double rate) {
  hold_.settle();
  rate_ = rate >= 1.0 ? rate : 1.0;
  inv_rate_ = 1.0 / rate_;
  level_ = BandLimitedTable::level_for(last_hz_, static_cast<float>(rate_));
  bits_ = table_->size_log2_at(level_);
  inc_ = phase_increment(last_hz_, inv_rate_);
}

void BandLimitedOsc::tick(const float* input, float* output) noexcept {
  hold_.settle();
  const float hz = input[0];
  if (hz != last_hz_) {
    level_ = BandLimitedTable::level_for(hz, static_cast<float>(rate_));
    bits_ = table_->size_log2_at(level_);
    inc_ = phase_increment(hz, inv_rate_);
    last_hz_ = hz;
  }
  output[0] = read_table(table_->table(level_), bits_, phase_);
  phase_ += inc_;
}

void BandLimitedOsc::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  hold_.settle();
  if (n == 0) return;
  const float* in = input[0];
  float* __restrict out = output[0];
  const BandLimitedTable& t = *table_;
  std::uint32_t p = phase_;
  if (constant_block(in, n)) {
    if (in[0] != last_hz_) {
      level_ = BandLimitedTable::level_for(in[0], static_cast<float>(rate_));
      bits_ = t.size_log2_at(level_);
      inc_ = phase_increment(in[0], inv_rate_);
      last_hz_ = in[0];
    }
    const unsigned bits = bits_;
    const float* tab = t.table(level_);
    const std::uint32_t inc = inc_;
    const std::size_t whole = n & ~(simd::LANES - 1);
    simd::U4 lanes = phase_lanes(p, inc);
    const simd::U4 step = simd::U4{0, 0, 0, 0} + 4 * inc;
    for (std::size_t i = 0; i < whole; i += simd::LANES) {
      simd::store(out + i, read_table4(tab, bits, lanes));
      lanes += step;
    }
    p += static_cast<std::uint32_t>(whole) * inc;
    for (std::size_t i = whole; i < n; ++i) {
      out[i] = read_table(tab, bits, p);
      p += inc;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const float hz = in[i];
      if (hz != last_hz_) {
        level_ = BandLimitedTable::level_for(hz, static_cast<float>(rate_));
        bits_ = t.size_log2_at(level_);
        inc_ = phase_increment(hz, inv_rate_);
        last_hz_ = hz;
      }
      out[i] = read_table(t.table(level_), bits_, p);
      p += inc_;
    }
  }
  phase_ = p;
}

// ---- pulse ----

PulseOsc::PulseOsc(double start_phase) noexcept
    : UnitBase(2, 1), table_(saw_table()), start_(phase_fixed(start_phase)), phase_(start_) {}

void PulseOsc::set_sample_rate(double rate) {
  const double r = rate >= 1.0 ? rate : 1.0;
  inv_rate_ = 1.0 / r;
  rate_f_ = static_cast<float>(r);
}

namespace {
inline float pulse_sample(const BandLimitedTable& t, std::size_t level, std::uint32_t phase, float width) noexcept {
  float w = width >= 0.0f ? width : 0.0f;  // NaN -> 0
  w = w <= 1.0f ? w : 1.0f;
  const std::uint32_t lag =
      phase - static_cast<std::uint32_t>(static_cast<std::int64_t>(static_cast<double>(w) * 4294967296.0));
  const float* tab = t.table(level);
  const unsigned bits = t.size_log2_at(level);
  // saw(phase - w) - saw(phase) is 2 - 2w while phase < w and -2w after; shift to +1 / -1.
  return (read_table(tab, bits, lag) - read_table(tab, bits, phase)) + (2.0f * w - 1.0f);
}
}  // namespace

void PulseOsc::tick(const float* input, float* output) noexcept {
  const std::size_t level = BandLimitedTable::level_for(input[0], rate_f_);
  output[0] = pulse_sample(*table_, level, phase_, input[1]);
  phase_ += phase_increment(input[0], inv_rate_);
}

void PulseOsc::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float* hz = input[0];
  const float* width = input[1];
  float* out = output[0];
  std::uint32_t p = phase_;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t level = BandLimitedTable::level_for(hz[i], rate_f_);
    out[i] = pulse_sample(*table_, level, p, width[i]);
    p += phase_increment(hz[i], inv_rate_);
  }
  phase_ = p;
}

}  // namespace tovix::units

namespace tovix::units {

// ---- band-limited oscillator in lanes ----
//
// A block whose frequency input holds one value in every lane reads each lane's table at that
// lane's phases p, p + inc, ... (what the unit's own constant block reads); any other block runs
// one lane after the other.

namespace {

struct OscLaneIo {
  const float* const* tables;  // per lane
  const std::uint32_t* bits;
  const std::uint32_t* inc;
  std::uint32_t* phase;  // per lane, in and out
  float* y;
  // Each lane's table as a count of floats from lane 0's (two's complement), or null where some
  // table is too far away for that (see place_rows): the sixteen-lane kernel then reaches every
  // lane's values from one base, with no pointer per lane to keep in a register.
  const std::uint32_t* offset;
};

using F8 = float __attribute__((vector_size(32)));

// The integer vectors as wide as a float vector.
template <class V>
struct LaneInts;
template <>
struct LaneInts<simd::F4> {
  using U = simd::U4;
  using I = simd::I4;
};
template <>
struct LaneInts<F8> {
  using U = std::uint32_t __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
};

// The two neighbouring table values at each lane's index.
template <class V, class U>
[[gnu::always_inline]] inline void table_pairs(const float* const* tables, U idx, V& a, V& b) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t l = 0; l < W; ++l) {
    const float* t = tables[l] + idx[l];
    a[l] = t[0];
    b[l] = t[1];
  }
}

template <class V>
[[gnu::always_inline]] inline void osc_lanes_of(std::size_t n, const OscLaneIo& io) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  using U = typename LaneInts<V>::U;
  using I = typename LaneInts<V>::I;
  U p, inc, bits;
  std::memcpy(&p, io.phase, sizeof p);
  std::memcpy(&inc, io.inc, sizeof inc);
  std::memcpy(&bits, io.bits, sizeof bits);
  const U down = U{} + 32u - bits;
  // The table pointers and the output in locals: the stores below cannot change them, so they are
  // not read again for every frame.
  const float* tables[W];
  for (std::size_t l = 0; l < W; ++l) tables[l] = io.tables[l];
  float* const out = io.y;
  for (std::size_t i = 0; i < n; ++i) {
    const U idx = p >> down;
    const V frac = __builtin_convertvector(I((p << bits) >> 8), V) * 0x1p-24f;
    V a, b;
    table_pairs(tables, idx, a, b);
    const V y = a + frac * (b - a);
    std::memcpy(out + i * W, &y, sizeof y);
    p += inc;
  }
  std::memcpy(io.phase, &p, sizeof p);
}

void osc_lanes_narrow(std::size_t n, const OscLaneIo& io) noexcept { osc_lanes_of<simd::F4>(n, io); }

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// Four lanes' table indices (two 64-bit halves of an index vector) into ix[0, 4). Each half comes
// over to the general registers in one move and is split there: moving the lanes one by one
// costs twice the moves out of the vector registers, and those moves, not the arithmetic, bound
// the loops below. With `Signed`, each index is read as a signed count (an offset from one base).
template <bool Signed>
[[gnu::always_inline]] inline void split_indices(simd::U4 four, std::int64_t* ix) noexcept {
  using Q2 = long long __attribute__((vector_size(16)));
  const auto lo = static_cast<std::int64_t>(__builtin_ia32_vec_ext_v2di(Q2(four), 0));
  const auto hi = static_cast<std::int64_t>(__builtin_ia32_vec_ext_v2di(Q2(four), 1));
  if constexpr (Signed) {
    ix[0] = static_cast<std::int32_t>(lo);
    ix[1] = lo >> 32;
    ix[2] = static_cast<std::int32_t>(hi);
    ix[3] = hi >> 32;
  } else {
    ix[0] = static_cast<std::uint32_t>(lo);
    ix[1] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lo) >> 32);
    ix[2] = static_cast<std::uint32_t>(hi);
    ix[3] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hi) >> 32);
  }
}

// Where lane l's two table values at index (or offset) `at` start: from its own table, or with
// one base for every lane, `at` floats from lane 0's table.
template <bool Near>
[[gnu::always_inline]] inline const float* table_at(const float* const* t, std::size_t l, std::int64_t at) noexcept {
  if constexpr (Near) {
    return reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(t[0]) +
                                          static_cast<std::uintptr_t>(at) * sizeof(float));
  } else {
    return t[l] + at;
  }
}

// Eight lanes: each lane's two neighbouring table values in one 64-bit load, the loads paired
// into two vectors and split into the lower and the upper values. (Eight table pointers fit the
// general registers, so these lanes keep them: offsets from one base, as the sixteen lanes below
// take them, measured slower here; so did gathers of the pairs or of the values and software
// prefetches of each lane's table ahead, and indices read back from memory measured no faster.)
//
// The fraction is the phase's bits below the index, p mod 2^(32 - bits), times 2^(bits - 32):
// the value read_table's ((p << bits) >> 8) * 2^-24 has, and with the same bits, as both are
// exact (tables have at least 2^9 values, so the shift by 8 drops only zeros and the count stays
// below 2^24). Masking and scaling by each lane's power of two costs the loop one shift less.
__attribute__((target("avx2"))) void osc_lanes_wide(std::size_t n, const OscLaneIo& io) noexcept {
  using U8 = LaneInts<F8>::U;
  using I8 = LaneInts<F8>::I;
  using Q4 = std::uint64_t __attribute__((vector_size(32)));
  U8 p, inc, bits;
  std::memcpy(&p, io.phase, sizeof p);
  std::memcpy(&inc, io.inc, sizeof inc);
  std::memcpy(&bits, io.bits, sizeof bits);
  const U8 down = U8{} + 32u - bits;
  static_assert(MIN_TABLE >= 256, "the fraction's form below needs tables of at least 2^8 values");
  const U8 below = (U8{} + 0xffffffffu) >> bits;
  // 2^(bits - 32), built from its exponent field (bits - 32 + 127).
  const F8 unit = F8((bits + 95u) << 23);
  // The table pointers and the output in locals, so that the stores below do not make every frame
  // read them again.
  const float* const t[8] = {io.tables[0], io.tables[1], io.tables[2], io.tables[3],
                             io.tables[4], io.tables[5], io.tables[6], io.tables[7]};
  float* const out = io.y;
  const auto pair = [&](std::size_t l, std::int64_t at) {
    std::uint64_t q;
    std::memcpy(&q, t[l] + at, sizeof q);
    return q;
  };
#pragma GCC unroll 2
  for (std::size_t i = 0; i < n; ++i) {
    const U8 idx = p >> down;
    const F8 frac = __builtin_convertvector(I8(p & below), F8) * unit;
    std::int64_t ix[8];
    split_indices<false>(__builtin_shufflevector(idx, idx, 0, 1, 2, 3), ix);
    split_indices<false>(__builtin_shufflevector(idx, idx, 4, 5, 6, 7), ix + 4);
    // Lanes 0, 1, 4, 5 in one vector and 2, 3, 6, 7 in the other, so that the in-half shuffles
    // below give lanes 0 .. 7 in order.
    const Q4 lo = Q4{pair(0, ix[0]), pair(1, ix[1]), pair(4, ix[4]), pair(5, ix[5])};
    const Q4 hi = Q4{pair(2, ix[2]), pair(3, ix[3]), pair(6, ix[6]), pair(7, ix[7])};
    const F8 x = F8(lo);
    const F8 z = F8(hi);
    const F8 a = __builtin_shufflevector(x, z, 0, 2, 8, 10, 4, 6, 12, 14);
    const F8 b = __builtin_shufflevector(x, z, 1, 3, 9, 11, 5, 7, 13, 15);
    const F8 y = a + frac * (b - a);
    std::memcpy(out + i * 8, &y, sizeof y);
    p += inc;
  }
  std::memcpy(io.phase, &p, sizeof p);
  __builtin_ia32_vzeroupper();
}

void osc_lanes_eight(std::size_t n, const OscLaneIo& io) noexcept { osc_lanes_wide(n, io); }

// Sixteen lanes (AVX-512), as the eight above: each lane's two neighbouring table values in one
// 64-bit load, eight loads to a vector, the two vectors split into the lower and the upper values.
// (Gathers of the values or of the pairs measured slower here than these loads.) With `Near`,
// each lane's index is first made an offset from lane 0's table (io.offset): sixteen pointers do
// not fit the general registers, and the compiler kept the rest in vector registers, one more
// move out of them for each lane and frame.
template <bool Near>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) [[gnu::always_inline]] inline void
osc_lanes_sixteen_body(std::size_t n, const OscLaneIo& io) noexcept {
  using F16 = float __attribute__((vector_size(64)));
  using U16 = std::uint32_t __attribute__((vector_size(64)));
  using I16 = std::int32_t __attribute__((vector_size(64)));
  using Q8 = std::uint64_t __attribute__((vector_size(64)));
  U16 p, inc, bits, off{};
  std::memcpy(&p, io.phase, sizeof p);
  std::memcpy(&inc, io.inc, sizeof inc);
  std::memcpy(&bits, io.bits, sizeof bits);
  if constexpr (Near) std::memcpy(&off, io.offset, sizeof off);
  const U16 down = U16{} + 32u - bits;
  const float* t[16];
  for (std::size_t l = 0; l < 16; ++l) t[l] = io.tables[l];
  float* const out = io.y;
  const auto pair = [&](std::size_t l, std::int64_t at) {
    std::uint64_t q;
    std::memcpy(&q, table_at<Near>(t, l, at), sizeof q);
    return q;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const U16 idx = (p >> down) + off;
    const F16 frac = __builtin_convertvector(I16((p << bits) >> 8), F16) * 0x1p-24f;
    std::int64_t ix[16];
    split_indices<Near>(__builtin_shufflevector(idx, idx, 0, 1, 2, 3), ix);
    split_indices<Near>(__builtin_shufflevector(idx, idx, 4, 5, 6, 7), ix + 4);
    split_indices<Near>(__builtin_shufflevector(idx, idx, 8, 9, 10, 11), ix + 8);
    split_indices<Near>(__builtin_shufflevector(idx, idx, 12, 13, 14, 15), ix + 12);
    const Q8 lo = Q8{pair(0, ix[0]), pair(1, ix[1]), pair(2, ix[2]), pair(3, ix[3]),
                     pair(4, ix[4]), pair(5, ix[5]), pair(6, ix[6]), pair(7, ix[7])};
    const Q8 hi = Q8{pair(8, ix[8]),   pair(9, ix[9]),   pair(10, ix[10]), pair(11, ix[11]),
                     pair(12, ix[12]), pair(13, ix[13]), pair(14, ix[14]), pair(15, ix[15])};
    const F16 x = F16(lo);
    const F16 z = F16(hi);
    const F16 a = __builtin_shufflevector(x, z, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const F16 b = __builtin_shufflevector(x, z, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const F16 y = a + frac * (b - a);
    std::memcpy(out + i * 16, &y, sizeof y);
    p += inc;
  }
  std::memcpy(io.phase, &p, sizeof p);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void osc_lanes_sixteen_wide(std::size_t n,
                                                                                          const OscLaneIo& io) noexcept {
  if (io.offset != nullptr) {
    osc_lanes_sixteen_body<true>(n, io);
  } else {
    osc_lanes_sixteen_body<false>(n, io);
  }
  __builtin_ia32_vzeroupper();
}

void osc_lanes_sixteen(std::size_t n, const OscLaneIo& io) noexcept { osc_lanes_sixteen_wide(n, io); }
#else
void osc_lanes_eight(std::size_t n, const OscLaneIo& io) noexcept { (void)n, (void)io; }
void osc_lanes_sixteen(std::size_t n, const OscLaneIo& io) noexcept { (void)n, (void)io; }
#endif

// True when every one of the w lanes' frequencies equals (as floats compare) the one it had.
inline bool same_frequencies(const float* hz, const float* last, std::size_t w) noexcept {
  if (w == 8) {
    return !simd::any((simd::load(hz) != simd::load(last)) | (simd::load(hz + 4) != simd::load(last + 4)));
  }
  simd::I4 differ = simd::I4{};
  for (std::size_t l = 0; l < w; l += simd::LANES) differ |= simd::load(hz + l) != simd::load(last + l);
  return !simd::any(differ);
}

// True when none of the w lanes (a multiple of four) holds a NaN.
inline bool no_nan_in(const float* hz, std::size_t w) noexcept {
  if (w == 8) {
    const simd::F4 a = simd::load(hz), b = simd::load(hz + 4);
    return !simd::any((a != a) | (b != b));
  }
  simd::I4 nan{};
  for (std::size_t l = 0; l < w; l += simd::LANES) {
    const simd::F4 v = simd::load(hz + l);
    nan |= v != v;
  }
  return !simd::any(nan);
}

}  // namespace

// The lanes' state is kept per group slot while the slot's stamp holds (see LaneHold): the units
// are read when a slot takes them and written when something else needs them.
class BandLimitedLanes final : public LaneUnit, public LaneKeeper {
 public:
  explicit BandLimitedLanes(const BandLimitedOsc& unit) : alone_(unit), frames_(1) {}
  BandLimitedLanes(const BandLimitedLanes&) = delete;
  BandLimitedLanes& operator=(const BandLimitedLanes&) = delete;
  ~BandLimitedLanes() override {
    for (std::size_t s = 0; s < LANE_SLOTS; ++s) give_back(s);
  }
  [[nodiscard]] bool accepts(const Unit& unit) const override { return unit.type_id() == BandLimitedOsc::ID; }

  // (rare: a slot's units change, a unit is read, or the group has no stamp)
  [[gnu::cold, gnu::noinline]] void give_back(std::size_t slot) noexcept override {
    Kept& k = kept_[slot];
    k.units.give_back([&](std::size_t l, BandLimitedOsc& u) {
      u.last_hz_ = k.last_hz[l];
      u.level_ = k.level[l];
      u.bits_ = k.bits[l];
      u.inc_ = k.inc[l];
      u.phase_ = k.phase[l];
    });
  }

  // The frequency may come held.
  [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return 1; }

  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_held(n, group, in, out, 0, 0);
  }

  void run_held(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out,
                std::uint32_t held_in, std::uint32_t) noexcept override {
    if (n == 0) return;
    const std::size_t w = group.width;
    const std::size_t slot = group.slot % LANE_SLOTS;
    Kept& k = kept_[slot];
    const float* hz = in[0];
    const bool held = (held_in & 1) != 0;
    // One frequency per lane for the whole block (the usual case, a cell's value, is found by
    // comparing bits; a NaN or a mix of zeros is compared as the unit compares).
    const bool shaped = (w == 16 && machine_width_ == 16) || (w == 8 && machine_width_ >= 8) || w == 4;
    // Every frame equal to the first (a NaN never is, as in the unit's own check); held frames
    // are, but for a NaN.
    const bool steady = shaped && (held ? no_nan_in(hz, w) : frames_hold(hz, n, w));
    if (!steady) [[unlikely]] {
      // Unit by unit (each unit settles its hold first), from full frames.
      alone_.run(n, group, held ? frames_.full(n, w, in, held_in) : in, out);
      return;
    }
    if (!k.units.holds(group)) [[unlikely]] take(k, group);
    // Lane by lane as the unit would, a new frequency giving a new level and increment; mostly
    // every lane's frequency is the one it had, which one look at all lanes finds. Idle lanes run
    // on the copy of lane 0 that `take` gave them (their outputs are unused, their state is never
    // given back).
    if (!same_frequencies(hz, k.last_hz, w)) retune(k, hz, w);
    const OscLaneIo io{k.row, k.bits, k.inc, k.phase, out[0], k.near ? k.offset : nullptr};
    // Groups of eight keep the eight-float kernel on AVX-512 machines too: two frames to a 512-bit
    // vector measured slower, as the loads of the table values, not the arithmetic, bound it.
    if (w == 16) {
      osc_lanes_sixteen(n, io);
    } else if (w == 8) {
      osc_lanes_eight(n, io);
    } else {
      osc_lanes_narrow(n, io);
    }
    // Without a stamp nothing says the units stay: they get their state back at once.
    if (group.stamp == 0) [[unlikely]] give_back(slot);
  }

 private:
  // One slot's lanes: the units kept (the live lanes of the group), their state, and what the
  // state is read with.
  struct Kept {
    alignas(32) std::uint32_t phase[MAX_LANES];
    alignas(32) std::uint32_t inc[MAX_LANES];
    alignas(32) std::uint32_t bits[MAX_LANES];
    alignas(32) float last_hz[MAX_LANES];
    const float* row[MAX_LANES];
    // Each row as a count of floats from lane 0's (see OscLaneIo), valid where `near`.
    alignas(64) std::uint32_t offset[MAX_LANES];
    bool near{false};
    std::size_t level[MAX_LANES];
    const BandLimitedTable* table[MAX_LANES];
    float rate[MAX_LANES];
    double inv_rate[MAX_LANES];
    KeptUnits<BandLimitedOsc, &BandLimitedOsc::hold_> units;
  };

  // Each lane whose frequency is not the one it had: its new level, table row and increment, as
  // the unit would find them (a call of its own, out of the block's lines with the same
  // frequencies).
  [[gnu::noinline]] static void retune(Kept& k, const float* hz, std::size_t w) noexcept {
    for (std::size_t l = 0; l < w; ++l) {
      if (hz[l] != k.last_hz[l]) {
        k.level[l] = BandLimitedTable::level_for(hz[l], k.rate[l]);
        k.bits[l] = k.table[l]->size_log2_at(k.level[l]);
        k.inc[l] = phase_increment(hz[l], k.inv_rate[l]);
        k.last_hz[l] = hz[l];
        k.row[l] = k.table[l]->table(k.level[l]);
      }
    }
    place_rows(k, w);
  }

  // Reads the group's live units into the slot (after giving back what it kept) and holds them.
  // (rare: out of the block's hot lines)
  [[gnu::cold, gnu::noinline]] void take(Kept& k, const LaneGroup& group) noexcept {
    give_back(group.slot % LANE_SLOTS);
    const auto units = [&](std::size_t l) -> BandLimitedOsc& { return *static_cast<BandLimitedOsc*>(group.units[l]); };
    k.units.take(this, group, units, [&](std::size_t l, const BandLimitedOsc& u) {
      k.last_hz[l] = u.last_hz_;
      k.level[l] = u.level_;
      k.bits[l] = u.bits_;
      k.inc[l] = u.inc_;
      k.phase[l] = u.phase_;
      k.table[l] = u.table_.get();
      k.rate[l] = static_cast<float>(u.rate_);
      k.inv_rate[l] = u.inv_rate_;
      k.row[l] = u.table_->table(u.level_);
    });
    // Idle lanes start as copies of lane 0 (their tables live as long as lane 0's unit is kept).
    for (std::size_t l = group.count; l < group.width; ++l) {
      k.last_hz[l] = k.last_hz[0];
      k.level[l] = k.level[0];
      k.bits[l] = k.bits[0];
      k.inc[l] = k.inc[0];
      k.phase[l] = k.phase[0];
      k.table[l] = k.table[0];
      k.rate[l] = k.rate[0];
      k.inv_rate[l] = k.inv_rate[0];
      k.row[l] = k.row[0];
    }
    place_rows(k, group.width);
  }

  // Each lane's row as an offset from lane 0's. The kernels add a table index (below 2^12) to it
  // in 32-bit lanes, so the offsets are kept within 2^30 floats; rows further apart (tables that
  // far from each other in memory) leave the kernels on their pointers per lane.
  static void place_rows(Kept& k, std::size_t w) noexcept {
    constexpr std::intptr_t LIMIT = std::intptr_t{1} << 30;
    const auto base = reinterpret_cast<std::uintptr_t>(k.row[0]);
    bool near = true;
    for (std::size_t l = 0; l < w; ++l) {
      const auto bytes = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(k.row[l]) - base);
      const std::intptr_t d = bytes / static_cast<std::intptr_t>(sizeof(float));
      near = near && d * static_cast<std::intptr_t>(sizeof(float)) == bytes && d > -LIMIT && d < LIMIT;
      k.offset[l] = static_cast<std::uint32_t>(d);
    }
    k.near = near;
  }

  std::size_t machine_width_{lane_width()};  // (the machine's, read once as the form is made)
  ScalarLanes alone_;
  HeldFrames frames_;  // a held frequency's frames, for the units on their own
  Kept kept_[LANE_SLOTS];
};

std::unique_ptr<LaneUnit> BandLimitedOsc::lane_form() const { return std::make_unique<BandLimitedLanes>(*this); }

}  // namespace tovix::units
