// Builders of the modulation sources: the voice envelope (adsr), the envelope follower (env), and
// the phase-driven modulators lfo, curve and phasor, free-running or locked to the host
// transport; with the tempo sync, the shape table and the phase-to-shape stage they share.

// The lane kernels below take and give wide vectors only between always-inlined helpers built
// into the same AVX2 or AVX-512 function, so the ABI note about passing such vectors does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "builder_support.hpp"
#include "tovix/dsp_compile/leaf_args.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_compile/modulation.hpp"
#include "tovix/dsp_compile/sources.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/kernels/envelope.hpp"
#include "tovix/kernels/live_controls.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/follow.hpp"
#include "tovix/units/lane_hold.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/phasor.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::dsp_compile {

using namespace builder_support;
using dsp_ir::Direction;

// ---------------------------------------------------------------------------------------------
// Tempo sync
// ---------------------------------------------------------------------------------------------

std::expected<Net, CompileError> resolve_sync(SyncKind kind, const BindResolver& resolver,
                                              std::string_view op, double division_beats,
                                              const dsp_ir::Path& path) {
  if (kind == SyncKind::Phase) {
    SharedCell beats = resolver.transport_beats();
    if (!beats)
      return std::unexpected(CompileError::unbound_slot("sync", path, op, "<host transport>"));
    const double length = numeric::max(division_beats, 0.001);
    return Net(units::CellReader(std::move(beats))) >> Net(units::shaper([length](float b) {
             return static_cast<float>(numeric::rem_euclid(static_cast<double>(b) / length, 1.0));
           })) >>
           Net(units::Follow(0.008f));
  }
  SharedCell bpm = resolver.transport_bpm();
  if (!bpm) return std::unexpected(CompileError::unbound_slot("sync", path, op, "<host tempo>"));
  return Net(units::CellReader(std::move(bpm))) >> Net(units::shaper([division_beats](float tempo) {
           return static_cast<float>(division_beats * 60.0 /
                                     numeric::max(static_cast<double>(tempo), 1e-6));
         })) >>
         Net(units::Follow(0.01f));
}

// ---------------------------------------------------------------------------------------------
// Shape table and phase stage
// ---------------------------------------------------------------------------------------------

namespace {

// Every table of the same values, wherever it was compiled, is one table while any unit holds
// it: voices compiled one by one (each with a phase of its own, say) then read their shape from
// the same memory, as copies of one voice do. Keyed by the values' bits; tables no unit holds
// any more are dropped as new ones come in.
ShapeTable shared_shape(std::vector<float> values) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const std::vector<float>>, std::less<>> tables;
  std::string key(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(key.data(), values.data(), key.size());
  const std::scoped_lock lock(mutex);
  if (const auto found = tables.find(key); found != tables.end()) {
    if (ShapeTable held = found->second.lock()) return held;
  }
  std::erase_if(tables, [](const auto& entry) { return entry.second.expired(); });
  auto table = std::make_shared<const std::vector<float>>(std::move(values));
  tables.insert_or_assign(std::move(key), table);
  return table;
}

}  // namespace

std::expected<ShapeTable, CompileError> modulation_shape(const dsp_ir::CycleSource& source,
                                                         std::string_view op,
                                                         const dsp_ir::Path& path) {
  auto cycle = dsp_ir::render_bipolar_cycle(source, SHAPE_TABLE_SIZE, 0.0);
  if (!cycle) return std::unexpected(bad_recipe(op, cycle.error(), path));
  return shared_shape(dsp_ir::bipolar_to_unipolar(*cycle));
}

namespace {

// x mod 1 into [0, 1) (Euclidean; NaN stays NaN). x - floor(x) is exact in floating point, so
// this equals the Euclidean remainder without its division.
float wrap01(float x) noexcept {
  // Fast paths with the same results: x - floor(x) is x itself on [0, 1) (a negative zero turns
  // positive) and the exact x - 1 on [1, 2).
  if (x >= 0.0f && x < 1.0f) return x + 0.0f;
  if (x >= 1.0f && x < 2.0f) return x - 1.0f;
  const float r = x - std::floor(x);
  return r < 1.0f ? r : 0.0f;
}

// wrap01 over a vector of floats, lane by lane: the general form, `floor_of` giving each lane's
// exact floor (the fast paths above give the same figures).
template <class F, class Floor>
[[gnu::always_inline]] inline F wrap01_lanes(F x, Floor floor_of) noexcept {
  const F r = x - floor_of(x);
  return r < 1.0f ? r : F{};
}

// The forward phase stage: the offset phase wrapped into [0, 1). Four samples at a time while
// every lane lies in [0, 2), the ramp's usual range, lane by lane as `wrap01`.
struct ForwardStage {
  float offset;
  float operator()(float x) const noexcept { return wrap01(offset + x); }
  units::simd::F4 operator()(units::simd::F4 x) const noexcept {
    using namespace units::simd;
    const F4 y = x + splat(offset);
    const F4 zero = splat(0.0f);
    const F4 one = splat(1.0f);
    const I4 in_range = (y >= zero) & (y < splat(2.0f));
    if (!any(~in_range)) return select(y >= one, y - one, y + zero);
    F4 r;
    for (int k = 0; k < 4; ++k) r[k] = wrap01(y[k]);
    return r;
  }
};

}  // namespace

float phase_offset(float degrees) noexcept {
  const float r = wrap01(degrees / 360.0f);
  return std::isfinite(r) ? r : 0.0f;
}

float direction_map(Direction direction, float p) noexcept {
  switch (direction) {
    case Direction::Forward:
      break;
    case Direction::Reverse:
      return 1.0f - p;
    case Direction::PingPong:
      return 1.0f - std::fabs(2.0f * p - 1.0f);
  }
  return p;
}

namespace {

// direction_map over a vector of floats, each lane with its own direction (I: the Direction of
// each lane as an integer).
template <class F, class I>
[[gnu::always_inline]] inline F direction_map_lanes(I direction, F p) noexcept {
  const F reverse = 1.0f - p;
  // fabs: the sign bit cleared.
  const F folded = reinterpret_cast<F>(reinterpret_cast<I>(2.0f * p - 1.0f) & 0x7fffffff);
  const F ping_pong = 1.0f - folded;
  return direction == static_cast<int>(Direction::Reverse)
             ? reverse
             : (direction == static_cast<int>(Direction::PingPong) ? ping_pong : p);
}

}  // namespace

Net phase_stage(float offset, Direction direction) {
  // One map per direction, so that the per-sample work has no branch on it.
  switch (direction) {
    case Direction::Forward:
      break;
    case Direction::Reverse:
      return Net(units::shaper(
          [offset](float x) { return direction_map(Direction::Reverse, wrap01(offset + x)); }));
    case Direction::PingPong:
      return Net(units::shaper(
          [offset](float x) { return direction_map(Direction::PingPong, wrap01(offset + x)); }));
  }
  return Net(units::shaper(ForwardStage{offset}));
}

namespace {

// Any other phase: wrapped into the table with a Euclidean remainder.
[[gnu::noinline]] float read_shape_wrapped(const std::vector<float>& table, float p) noexcept {
  const std::size_t n = table.size();
  const double d = static_cast<double>(n) * static_cast<double>(p);
  if (!std::isfinite(d)) return numeric::clamp_or(table[0], 0.0f, 1.0f, 0.0f);
  const double fl = std::floor(d);
  const double size = static_cast<double>(n);
  const double wrapped = fl >= 0.0 && fl < size ? fl : numeric::rem_euclid(fl, size);
  const auto i = static_cast<std::size_t>(wrapped) % n;
  const auto f = static_cast<float>(d - fl);
  const float y = f * table[(i + 1) % n] + (1.0f - f) * table[i];
  return numeric::clamp(y, 0.0f, 1.0f);
}

// The shape read itself, inlined into the per-sample map.
[[gnu::always_inline]] inline float read_shape_inline(const std::vector<float>& table, float p) noexcept {
  const std::size_t n = table.size();
  if (n == 0) return 0.0f;
  const double d = static_cast<double>(n) * static_cast<double>(p);
  if (p > 0.0f && p < 1.0f && d < static_cast<double>(n)) {
    // The usual case, a phase in (0, 1): its truncation is its floor and an index in range;
    // only the upper neighbour can wrap. The same figures as the general path.
    const auto i = static_cast<std::size_t>(d);
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    const auto f = static_cast<float>(d - static_cast<double>(i));
    const float y = f * table[j] + (1.0f - f) * table[i];
    return numeric::clamp(y, 0.0f, 1.0f);
  }
  return read_shape_wrapped(table, p);
}

// read_shape_inline over a vector of lanes, each with its own table: the usual case side by side,
// the rest lane by lane. D holds doubles, I and L 32- and 64-bit integers, one per lane of F;
// `size` is each lane's table size (as a double and as an integer), `table` the address of its
// first entry. `ops.gather(addresses)` reads the floats at the lanes' addresses, `ops.bits_d(m)`
// gives bit l for each lane l of m that is set, and `alone(lane, p)` is the scalar read for a lane
// of `lanes` (bit l for lane l) outside the usual case.
template <class F, class D, class I, class L, class Ops, class Alone>
[[gnu::always_inline]] inline F read_shape_lanes(F p, D size, I isize, L table, unsigned lanes, const Ops& ops,
                                                 Alone alone) noexcept {
  // (p itself in double: the same comparisons.)
  const D pd = __builtin_convertvector(p, D);
  const D d = size * pd;
  const L usual = (pd > 0.0) & (pd < 1.0) & (d < size);
  // Truncation is the floor here, and an index in range; lanes outside read a zero of their own.
  static constexpr float NOTHING = 0.0f;
  const L nothing = L{} + static_cast<long long>(reinterpret_cast<std::intptr_t>(&NOTHING));
  const I i = __builtin_convertvector(usual ? d : D{}, I);
  const I j = i + 1 == isize ? I{} : i + 1;
  const F f = __builtin_convertvector(d - __builtin_convertvector(i, D), F);
  const F lo = ops.gather(usual ? table + __builtin_convertvector(i, L) * 4 : nothing);
  const F hi = ops.gather(usual ? table + __builtin_convertvector(j, L) * 4 : nothing);
  const F y = f * hi + (1.0f - f) * lo;
  F r = y < 0.0f ? F{} : (y > 1.0f ? F{} + 1.0f : y);
  for (unsigned rest = lanes & ~ops.bits_d(usual); rest != 0; rest &= rest - 1) {
    const auto l = static_cast<std::size_t>(__builtin_ctz(rest));
    r[l] = alone(l, p[l]);
  }
  return r;
}

// The shape read as a map. With a power-of-two table size (up to 2^24) and every lane's phase in
// (0, 1), n * p, its truncation and the fraction are all exact in float, so four lanes are read
// at once with the very figures of `read_shape`; anything else goes lane by lane.
struct ShapeRead {
  ShapeTable table;
  float size = static_cast<float>(table->size());
  bool exact = !table->empty() && table->size() <= (std::size_t{1} << 24) &&
               (table->size() & (table->size() - 1)) == 0;

  float operator()(float p) const noexcept { return read_shape_inline(*table, p); }
  [[gnu::always_inline]] units::simd::F4 operator()(units::simd::F4 p) const noexcept {
    using namespace units::simd;
    const I4 inside = (p > splat(0.0f)) & (p < splat(1.0f));
    if (!exact || any(~inside)) {
      F4 r;
      for (int k = 0; k < 4; ++k) r[k] = read_shape_inline(*table, p[k]);
      return r;
    }
    const float* t = table->data();
    const auto mask = static_cast<std::int32_t>(table->size() - 1);
    const F4 d = p * splat(size);
    const I4 i = __builtin_convertvector(d, I4);
    const F4 f = d - __builtin_convertvector(i, F4);
    const I4 j = (i + 1) & mask;  // the upper neighbour, wrapping to 0 past the end
    F4 lo;
    F4 hi;
    const std::int32_t first = i[0];
    if (!any(i != I4{first, first, first, first})) {
      // A slow modulator: the four lanes read between the same two entries.
      lo = splat(t[first]);
      hi = splat(t[j[0]]);
    } else {
      lo = F4{t[i[0]], t[i[1]], t[i[2]], t[i[3]]};
      hi = F4{t[j[0]], t[j[1]], t[j[2]], t[j[3]]};
    }
    const F4 y = f * hi + (splat(1.0f) - f) * lo;
    return select(y < splat(0.0f), splat(0.0f), select(y > splat(1.0f), splat(1.0f), y));
  }
};

}  // namespace

float read_shape(const std::vector<float>& table, float p) noexcept { return read_shape_inline(table, p); }

Net phase_to_mod_shape(Net phase, ShapeTable table, Direction direction,
                       const std::optional<dsp_exec::ModMotionPublisher>& playhead, float offset) {
  Net mapped = tap_playhead(std::move(phase) >> phase_stage(offset, direction), playhead);
  return std::move(mapped) >>
         Net(units::shaper(ShapeRead{std::move(table)}));
}

namespace {

// The catalogue's idle value of an op as a number: zero 0, a number itself, anything else 1.
float idle_number(std::string_view op) {
  const dsp_ir::LeafOpDef* def = dsp_ir::lookup(op);
  if (def == nullptr || !def->signal.idle) return 1.0f;
  switch (def->signal.idle->kind) {
    case dsp_ir::IdleValue::Kind::Zero:
      return 0.0f;
    case dsp_ir::IdleValue::Kind::Value:
      return static_cast<float>(def->signal.idle->value);
    case dsp_ir::IdleValue::Kind::One:
    case dsp_ir::IdleValue::Kind::NotePitch:
      break;
  }
  return 1.0f;
}

// A free-running ramp at a fixed rate in Hz. The phase accumulator runs per sample so that the
// ramp jumps from the end of a cycle to its start in one sample.
Net ramp_of(Net rate) { return std::move(rate) >> Net(units::Phasor(0.0f)); }
Net fixed_ramp(float rate) { return ramp_of(Net(units::Constant(rate))); }

// A free-running lfo or curve at a fixed rate, evaluated at control rate. The unit works in
// segments of the library's envelope interval, shortened so that a segment never spans more
// than one step of the shape table; at each segment's end it evaluates the whole modulator at
// the phase (rate x t) mod 1 (t the time since start or reset): the phase stage (offset,
// direction) and the table read. In between it interpolates the output linearly. The table
// read is itself linear within a table step, so this follows the shape as closely as reading
// it every sample (an edge drawn in the table stays one to two table steps wide) at the cost of
// one multiply-add per sample; and a phase that wraps inside a segment carries on forward
// through the cyclic table instead of sweeping back through the cycle. The playhead, when published, is the
// direction-mapped phase of the last sample of every block (of the first tick after a reset and
// every 16th tick after it in per-sample processing).
class ControlRateShape final : public units::UnitBase<ControlRateShape> {
  class Lanes;

 public:
  static constexpr std::uint64_t ID = 0x7d5c000000000001ULL;

  // `rate_cell`, when given, holds the rate instead of `rate` (a slot's cell): its value is read
  // at the start of every block and ends the rate's segment length and step there, as a number
  // of that value sets them (below 0 read as 0 with `clamp_negative`).
  ControlRateShape(ShapeTable table, float rate, float offset, Direction direction,
                   std::optional<dsp_exec::ModMotionPublisher> playhead, SharedCell rate_cell = nullptr,
                   bool clamp_negative = false)
      : units::UnitBase<ControlRateShape>(0, 1),
        table_(std::move(table)),
        rate_(rate),
        offset_(offset),
        direction_(direction),
        playhead_(std::move(playhead)),
        rate_cell_(std::move(rate_cell)),
        clamp_negative_(clamp_negative) {
    if (rate_cell_) rate_ = cell_rate();
    set_sample_rate(units::DEFAULT_SAMPLE_RATE);
  }
  ControlRateShape(const ControlRateShape&) = default;
  ~ControlRateShape() override { hold_.settle(); }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }

  void tick(const float*, float* output) noexcept override {
    hold_.settle();
    if (rate_cell_) follow_rate();
    if (remaining_ == 0) begin_segment();
    output[0] = start_ + slope_ * static_cast<float>(length_ - remaining_);
    --remaining_;
    if (playhead_ && countdown_-- == 0) {
      countdown_ = dsp_exec::ModMotionTap::TICK_INTERVAL;
      publish(length_ - remaining_ - 1);
    }
  }

  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    hold_.settle();
    if (rate_cell_) follow_rate();
    float* out = output[0];
    std::size_t i = 0;
    while (i < n) {
      if (remaining_ == 0) begin_segment();
      const std::size_t take = std::min<std::size_t>(remaining_, n - i);
      const std::uint32_t done = length_ - remaining_;
      // start + slope * k for k = done, done + 1, ...: four lanes at a time, the same figures.
      const float start = start_;
      const float slope = slope_;
      const auto first = static_cast<float>(done);
      std::size_t k = 0;
      if (take >= units::simd::LANES) {
        using namespace units::simd;
        F4 at = splat(first) + F4{0.0f, 1.0f, 2.0f, 3.0f};
        const F4 s = splat(slope);
        const F4 b = splat(start);
        for (; k + LANES <= take; k += LANES) {
          store(out + i + k, b + s * at);
          at = at + splat(4.0f);
        }
      }
      for (; k < take; ++k) out[i + k] = start + slope * (first + static_cast<float>(k));
      remaining_ -= static_cast<std::uint32_t>(take);
      i += take;
    }
    if (playhead_ && n > 0) publish(length_ - remaining_ - 1);
  }

  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

  void set_sample_rate(double rate) override {
    hold_.settle();
    sample_rate_ = rate;
    retune();
  }

  // The rate's figures at the sample rate: the segment length, and the phase per sample and per
  // segment.
  void retune() noexcept {
    const double sr = numeric::max(sample_rate_, 1.0);
    double samples = std::round(units::ENVELOPE_INTERVAL_S * sr);
    const double hz = std::fabs(static_cast<double>(rate_));
    // At least one segment per step of the shape table.
    const auto steps = static_cast<double>(std::max<std::size_t>(table_->size(), 1));
    if (hz > 0.0) samples = numeric::min(samples, std::floor(sr / (steps * hz)));
    segment_ = samples < 1.0 ? 1u : static_cast<std::uint32_t>(numeric::min(samples, 1e6));
    increment_ = static_cast<double>(rate_) / sr;
    step_ = increment_ * static_cast<double>(segment_);
  }

  // The rate cell's value as a rate.
  [[nodiscard]] float cell_rate() const noexcept { return held_rate(rate_cell_->get(), clamp_negative_); }
  // A rate cell's value as a rate (below 0 read as 0 with `clamp_negative`).
  [[nodiscard]] static float held_rate(float v, bool clamp_negative) noexcept {
    return clamp_negative ? numeric::max(v, 0.0f) : v;
  }
  // True when the rate cell holds another rate than the one the figures are for.
  [[nodiscard]] bool rate_moved() const noexcept {
    return std::bit_cast<std::uint32_t>(cell_rate()) != std::bit_cast<std::uint32_t>(rate_);
  }
  // Takes the rate cell's value when it moved; the segment under way runs to its end.
  void follow_rate() noexcept {
    if (!rate_moved()) return;
    rate_ = cell_rate();
    retune();
  }

  void reset() noexcept override {
    hold_.settle();
    phase_ = 0.0;
    remaining_ = 0;
    started_ = false;
    countdown_ = 0;
  }

 private:
  // The modulator at a phase (rate x t) mod 1, as the per-sample pipeline computes it.
  [[nodiscard]] float mapped_phase(double phase) const noexcept {
    const float p = wrap01(offset_ + static_cast<float>(phase));
    // (The forward map, the usual one, leaves the phase as it is: no call for it.)
    return direction_ == Direction::Forward ? p : direction_map(direction_, p);
  }
  [[nodiscard]] float value(double phase) const noexcept {
    return read_shape_inline(*table_, mapped_phase(phase));
  }

  void begin_segment() noexcept {
    if (!started_) {
      end_ = value(0.0);
      started_ = true;
    } else {
      phase_ = next_phase_;
    }
    start_ = end_;
    next_phase_ = wrap_phase(phase_ + step_);
    end_ = value(next_phase_);
    length_ = segment_;
    remaining_ = segment_;
    slope_ = (end_ - start_) / static_cast<float>(segment_);
  }

  // begin_segment for the lanes of `lanes` (bit l for lane first + l) of a keeper's arrays (a
  // vector of doubles D per array, F, I and L floats and 32- and 64-bit integers, one per lane),
  // side by side: each lane's figures are those of its unit's begin_segment, but for its count
  // left, which the caller sets to the segment's length. `ops` gives the machine's floor of D and
  // F, its gather and the lanes set in a mask of I or L (see read_shape_lanes).
  template <class D, class F, class I, class L, class Kept, class Ops>
  [[gnu::always_inline]] static void begin_segments(Kept& k, std::size_t first, unsigned lanes,
                                                    const Ops& ops) noexcept {
    constexpr std::size_t K = sizeof(F) / sizeof(float);
    I bit;
    for (std::size_t l = 0; l < K; ++l) bit[l] = static_cast<std::int32_t>(1u << l);
    const I on = (bit & static_cast<std::int32_t>(lanes)) != 0;
    const L on_d = __builtin_convertvector(on, L);
    // The floors go in as calls of the machine's operations, never as their addresses: a call
    // inlines into the vector form at every optimisation level, an address would leave an
    // operation of the machine's vectors compiled on its own, for no machine in particular.
    const auto floor_f = [&ops](F x) __attribute__((always_inline)) { return ops.floor_f(x); };
    const auto floor_d = [&ops](D x) __attribute__((always_inline)) { return ops.floor_d(x); };
    const auto value = [&](D phase) __attribute__((always_inline)) {
      const F p = wrap01_lanes(units::lane_load<F>(k.offset + first) + __builtin_convertvector(phase, F), floor_f);
      const F mapped = direction_map_lanes(units::lane_load<I>(k.direction + first), p);
      return read_shape_lanes(mapped, units::lane_load<D>(k.size + first), units::lane_load<I>(k.isize + first),
                              units::lane_load<L>(k.table + first), lanes, ops,
                              [&](std::size_t l, float x) { return read_shape_inline(*k.units.unit(first + l).table_, x); });
    };
    const I started = units::lane_load<I>(k.started + first);
    const L started_d = __builtin_convertvector(started, L);
    const D next_before = units::lane_load<D>(k.next_phase + first);
    const D phase = started_d ? next_before : units::lane_load<D>(k.phase + first);
    F start = units::lane_load<F>(k.end + first);
    if ((lanes & ~ops.bits_f(started)) != 0) start = started ? start : value(D{});
    const D next = wrap_phase_lanes(phase + units::lane_load<D>(k.step + first), floor_d);
    const F end = value(next);
    const I segment = units::lane_load<I>(k.segment + first);
    const F slope = (end - start) / __builtin_convertvector(segment, F);
    const auto put = [&](auto* to, auto v, auto mask) __attribute__((always_inline)) {
      using V = decltype(v);
      units::lane_store(to + first, mask ? v : units::lane_load<V>(to + first));
    };
    put(k.phase, phase, on_d);
    put(k.next_phase, next, on_d);
    put(k.start, start, on);
    put(k.end, end, on);
    put(k.slope, slope, on);
    put(k.at, F{}, on);
    put(k.length, segment, on);
    put(k.started, I{} - 1, on);
    k.ahead = false;
  }

  // Publishes the direction-mapped phase `k` samples into the current segment (nothing while the
  // bus is off).
  void publish(std::uint32_t k) noexcept { publish_at(phase_, k); }
  // The same from a segment starting at `phase`.
  void publish_at(double phase, std::uint32_t k) noexcept {
    if (!playhead_->enabled_flag()->load(std::memory_order_relaxed)) return;
    const float p = mapped_phase(wrap_phase(phase + increment_ * static_cast<double>(k)));
    if (!std::isfinite(p)) return;
    playhead_->cell()->publish(numeric::clamp(p, 0.0f, 1.0f));
  }

  // x mod 1 into [0, 1): x - floor(x) is exact; a tiny negative x that rounds up to 1 is 0.
  [[nodiscard]] static double wrap_phase(double x) noexcept {
    // Fast paths with the same results, as in wrap01: the phase moves by less than a cycle.
    if (x >= 0.0 && x < 1.0) return x + 0.0;
    if (x >= 1.0 && x < 2.0) return x - 1.0;
    const double r = x - std::floor(x);
    return r < 1.0 ? r : 0.0;
  }
  // wrap_phase over a vector of doubles, lane by lane: the general form (`floor_of` each lane's
  // exact floor).
  template <class D, class Floor>
  [[gnu::always_inline]] static D wrap_phase_lanes(D x, Floor floor_of) noexcept {
    const D r = x - floor_of(x);
    return r < 1.0 ? r : D{};
  }

  // the lane form that keeps the segment state (phases, line, count left) while the unit runs in
  // lanes (first, so that a copy brings the original up to date before its state is copied)
  units::LaneHold hold_;
  // parameters
  ShapeTable table_;
  float rate_;
  float offset_;
  Direction direction_;
  std::optional<dsp_exec::ModMotionPublisher> playhead_;
  SharedCell rate_cell_;  // a slot's cell holding the rate, or null
  bool clamp_negative_{false};
  double sample_rate_{units::DEFAULT_SAMPLE_RATE};
  std::uint32_t segment_{1};
  double increment_{0.0};  // phase per sample
  double step_{0.0};       // phase per segment
  // state
  double phase_{0.0};       // (rate x t) mod 1 at the current segment's start
  double next_phase_{0.0};  // the same at its end
  float start_{0.0f};
  float end_{0.0f};
  float slope_{0.0f};
  std::uint32_t length_{1};
  std::uint32_t remaining_{0};
  std::uint8_t countdown_{0};
  bool started_{false};
};

// Shapes side by side: each lane's line start + slope * k at k = done, done + 1, ... (the
// figures of the unit's own block), over stretches in which no lane starts a segment. While a
// slot's stamp holds, every unit's segment state is kept here between runs, in arrays side by side
// (see LaneHold), and a unit gets it back when something else needs it. Where lanes start a
// segment, those of each vector's worth of lanes start it together (begin_segments), on machines
// with AVX2; elsewhere each lane's unit starts its own.
class ControlRateShape::Lanes final : public units::LaneUnit, public units::LaneKeeper {
 public:
  Lanes() = default;
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;
  ~Lanes() override {
    for (std::size_t s = 0; s < units::LANE_SLOTS; ++s) give_back(s);
  }

  [[nodiscard]] bool accepts(const units::Unit& unit) const override { return unit.type_id() == ID; }

  // (Out of line: a run calls it only without a stamp.)
  [[gnu::noinline]] void give_back(std::size_t slot) noexcept override {
    Kept& k = kept_[slot];
    k.units.give_back([&](std::size_t l, ControlRateShape& u) { put(k, l, u); });
  }

  void run(std::size_t n, const units::LaneGroup& group, const float* const*, float* const* out) noexcept override {
    run_lines(n, group, out[0], nullptr);
  }
  // The lines and the clamp in one pass.
  void run_affine_clamp(std::size_t n, const units::LaneGroup& group, const float* const*, float* const* out,
                        const units::LaneAffine& affine) noexcept override {
    run_lines(n, group, out[0], &affine);
  }

 private:
  // The run, each value taken through `affine`'s clamp where there is one.
  void run_lines(std::size_t n, const units::LaneGroup& group, float* out, const units::LaneAffine* affine) noexcept {
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    Kept& k = kept_[slot];
    // A lane whose rate cell moved takes the new rate as its unit would: the figures worked out
    // again, the segment under way running to its end. Units that are not kept get them before
    // their state is read; kept ones get them where they are, and the lanes take the rate's two
    // figures they keep (the segment's length and phase step). (Units kept without a rate cell,
    // the usual case, are not looked at: a unit's cell stays the same for its lifetime.)
    // (Following the rates keeps what is held: the look at the group stands for the whole run.)
    if (k.units.holds(group)) [[likely]] {
      if (k.rate_cells && rates_moved(k)) [[unlikely]] follow_rates(k);
    } else {
      take_following(k, group);
    }
    // (Idle lanes' lines stay 0 + 0 * at, at counting up from 0: nothing to reset.)
    if (sixteen_) {
      run_lanes_16(k, n, group.width, group.count, out, affine);
    } else if (eight_) {
      run_lanes_8(k, n, group.width, group.count, out, affine);
    } else {
      run_lanes_alone(k, n, group.width, group.count, out, affine);
    }
    // A lane's unit is looked at only while its bus is on (one look for lanes that share a bus).
    if (n > 0 && k.publishing != 0 && (k.bus == nullptr || k.bus->load(std::memory_order_relaxed))) [[unlikely]]
      publish(k, group.count);
    // Without a stamp nothing says the units stay: they get their state back at once.
    if (group.stamp == 0) [[unlikely]] give_back(slot);
  }

  struct Kept;
  // Units not held for the group: a unit whose rate cell moved takes the new rate first, then
  // the lanes take the units' state. (After a stamp changes: rare, out of the run's hot lines.)
  [[gnu::cold]] [[gnu::noinline]] void take_following(Kept& k, const units::LaneGroup& group) noexcept {
    bool moved = false;
    for (std::size_t l = 0; l < group.count; ++l) {
      const auto& u = *static_cast<const ControlRateShape*>(group.units[l]);
      moved = moved || (u.rate_cell_ && u.rate_moved());
    }
    if (moved) {
      give_back(group.slot % units::LANE_SLOTS);
      for (std::size_t l = 0; l < group.count; ++l) {
        auto& u = *static_cast<ControlRateShape*>(group.units[l]);
        if (u.rate_cell_) u.follow_rate();
      }
    }
    take(k, group);
  }

  // Each publishing lane whose bus is on gives its unit the place in its segment (only while a
  // bus is on: out of the run's hot lines).
  [[gnu::cold]] [[gnu::noinline]] static void publish(Kept& k, std::size_t count) noexcept {
    for (std::size_t l = 0; l < count; ++l) {
      if ((k.publishing >> l & 1u) == 0 || !k.bus_on[l]->load(std::memory_order_relaxed)) continue;
      ControlRateShape& u = k.units.unit(l);
      u.publish_at(k.phase[l], k.length[l] - k.left[l] - 1);
    }
  }

  // Each lane's segment state, and the parameters that shape it (those change only through calls
  // that settle the hold first).
  struct Kept {
    // the lines, for line_lanes
    alignas(64) float start[units::MAX_LANES];
    alignas(64) float slope[units::MAX_LANES];
    alignas(64) float at[units::MAX_LANES];
    alignas(64) std::uint32_t left[units::MAX_LANES];
    alignas(64) std::uint32_t idle[units::MAX_LANES];  // all ones for idle lanes: they never end a run
    // the rest of the units' state
    alignas(64) double phase[units::MAX_LANES];
    alignas(64) double next_phase[units::MAX_LANES];
    alignas(64) float end[units::MAX_LANES];
    alignas(64) std::uint32_t length[units::MAX_LANES];
    alignas(64) std::int32_t started[units::MAX_LANES];  // -1 once started, else 0
    // parameters
    alignas(64) double step[units::MAX_LANES];
    alignas(64) float offset[units::MAX_LANES];
    alignas(64) std::int32_t segment[units::MAX_LANES];
    alignas(64) std::int32_t direction[units::MAX_LANES];
    alignas(64) double size[units::MAX_LANES];     // the table's size
    alignas(64) std::int32_t isize[units::MAX_LANES];
    alignas(64) long long table[units::MAX_LANES];  // the address of its first entry
    unsigned publishing;  // one bit per lane whose unit publishes its playhead
    const std::atomic<bool>* bus_on[units::MAX_LANES];  // those lanes' bus flags
    const std::atomic<bool>* bus;  // the flag they all share, if they do
    // the one table every live lane reads, when they all read one of a power-of-two size up to
    // 2^24 (else null), and its size
    const float* one_table;
    std::size_t one_size;
    bool forward;  // every lane's direction is forward (idle lanes' too)
    // The segment after the one under way, worked out with it where all eight lanes start
    // together (begin_segments_8): the phase it ends at, its end and its slope. They stand (`ahead`)
    // until anything else starts a segment or reads a unit's state, or a rate moves.
    alignas(64) double ahead_next[8];
    alignas(64) float ahead_end[8];
    alignas(32) float ahead_slope[8];
    bool ahead;
    bool rate_cells;  // some lane's unit reads its rate from a cell
    const units::Cell* rate_cell[units::MAX_LANES];  // each lane's rate cell, or null
    std::uint32_t rate_bits[units::MAX_LANES];       // the rate its unit's figures are for
    bool clamp_negative[units::MAX_LANES];
    // the rate cells of the lanes that have one, in lane order, their lanes, and the bits they
    // held at the last look that found no rate moved (once `cells_seen`)
    const units::Cell* cells[units::MAX_LANES];
    std::uint8_t cell_lane[units::MAX_LANES];
    std::uint32_t cell_bits[units::MAX_LANES];
    std::size_t cell_count;
    bool cells_seen;
    units::KeptUnits<ControlRateShape, &ControlRateShape::hold_> units;
  };

  // True when a kept unit's cell holds another rate than its unit's figures are for, as
  // rate_moved compares them. While every cell holds the bits it held at the last look that found
  // none moved, none did: the cells alone are read.
  [[gnu::always_inline]] static bool rates_moved(Kept& k) noexcept {
    const std::size_t count = k.cell_count;
    if (k.cells_seen) [[likely]] {
      if (units::cells_differ(k.cells, k.cell_bits, count) == 0) [[likely]] return false;
    }
    return look_at_rates(k);
  }
  // The same, every cell's rate against its unit's (the differences gathered without a branch per
  // lane); the bits read are kept where no rate moved.
  [[gnu::noinline]] static bool look_at_rates(Kept& k) noexcept {
    const std::size_t count = k.cell_count;
    std::uint32_t bits[units::MAX_LANES];
    std::uint32_t differ = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const float v = k.cells[j]->get();
      bits[j] = std::bit_cast<std::uint32_t>(v);
      const float rate = held_rate(v, k.clamp_negative[k.cell_lane[j]]);
      differ |= std::bit_cast<std::uint32_t>(rate) ^ k.rate_bits[k.cell_lane[j]];
    }
    if (differ != 0) return true;
    std::memcpy(k.cell_bits, bits, count * sizeof(std::uint32_t));
    k.cells_seen = true;
    return false;
  }

  // Each kept unit whose cell moved takes its rate, and its lane the figures of it. (A unit's
  // segment state stays with the lanes: retuning touches only the rate's figures.)
  [[gnu::noinline]] static void follow_rates(Kept& k) noexcept {
    for (std::size_t j = 0; j < k.cell_count; ++j) {
      const std::size_t l = k.cell_lane[j];
      ControlRateShape& u = k.units.unit(l);
      if (!u.rate_moved()) continue;
      u.follow_rate();
      k.step[l] = u.step_;
      k.segment[l] = static_cast<std::int32_t>(u.segment_);
      k.rate_bits[l] = std::bit_cast<std::uint32_t>(u.rate_);
    }
    k.cells_seen = false;
    k.ahead = false;
  }

  // Lane l's state from its unit, and back.
  static void get(Kept& k, std::size_t l, const ControlRateShape& u) noexcept {
    k.start[l] = u.start_;
    k.slope[l] = u.slope_;
    k.at[l] = static_cast<float>(u.length_ - u.remaining_);
    k.left[l] = u.remaining_;
    k.phase[l] = u.phase_;
    k.next_phase[l] = u.next_phase_;
    k.end[l] = u.end_;
    k.length[l] = u.length_;
    k.started[l] = u.started_ ? -1 : 0;
    k.ahead = false;
  }
  static void put(const Kept& k, std::size_t l, ControlRateShape& u) noexcept {
    u.start_ = k.start[l];
    u.slope_ = k.slope[l];
    u.remaining_ = k.left[l];
    u.phase_ = k.phase[l];
    u.next_phase_ = k.next_phase[l];
    u.end_ = k.end[l];
    u.length_ = k.length[l];
    u.started_ = k.started[l] != 0;
  }

  // Reads the live lanes' state into the slot (after giving back what it kept) and holds them;
  // idle lanes' lines are 0 and their segments never end.
  void take(Kept& k, const units::LaneGroup& group) noexcept {
    give_back(group.slot % units::LANE_SLOTS);
    std::fill(std::begin(k.start), std::end(k.start), 0.0f);
    std::fill(std::begin(k.slope), std::end(k.slope), 0.0f);
    std::fill(std::begin(k.at), std::end(k.at), 0.0f);
    std::fill(std::begin(k.left), std::end(k.left), 0u);
    for (std::size_t l = 0; l < units::MAX_LANES; ++l) k.idle[l] = l < group.count ? 0u : ~0u;
    // Idle lanes are worked out beside live ones and their figures dropped: an empty table of
    // their own keeps their reads off any memory.
    for (std::size_t l = group.count; l < units::MAX_LANES; ++l) {
      k.phase[l] = 0.0;
      k.next_phase[l] = 0.0;
      k.end[l] = 0.0f;
      k.length[l] = 1;
      k.started[l] = -1;
      k.step[l] = 0.0;
      k.offset[l] = 0.0f;
      k.segment[l] = 1;
      k.direction[l] = 0;
      k.size[l] = 0.0;
      k.isize[l] = 0;
      k.table[l] = 0;
    }
    k.publishing = 0;
    k.bus = nullptr;
    k.rate_cells = false;
    bool shared = true;
    const auto unit = [&](std::size_t l) -> ControlRateShape& {
      return *static_cast<ControlRateShape*>(group.units[l]);
    };
    k.units.take(this, group, unit, [&](std::size_t l, const ControlRateShape& u) {
      get(k, l, u);
      k.step[l] = u.step_;
      k.offset[l] = u.offset_;
      k.segment[l] = static_cast<std::int32_t>(u.segment_);
      k.direction[l] = static_cast<std::int32_t>(u.direction_);
      k.size[l] = static_cast<double>(u.table_->size());
      k.isize[l] = static_cast<std::int32_t>(u.table_->size());
      k.table[l] = static_cast<long long>(reinterpret_cast<std::intptr_t>(u.table_->data()));
      k.rate_cells = k.rate_cells || u.rate_cell_ != nullptr;
      k.rate_cell[l] = u.rate_cell_.get();
      k.rate_bits[l] = std::bit_cast<std::uint32_t>(u.rate_);
      k.clamp_negative[l] = u.clamp_negative_;
      if (!u.playhead_) return;
      k.publishing |= 1u << l;
      k.bus_on[l] = u.playhead_->enabled_flag().get();
      if (k.bus == nullptr) k.bus = k.bus_on[l];
      shared &= k.bus == k.bus_on[l];
    });
    if (!shared) k.bus = nullptr;
    k.one_table = nullptr;
    k.one_size = 0;
    k.ahead = false;
    k.forward = std::all_of(std::begin(k.direction), std::end(k.direction),
                            [](std::int32_t d) { return d == static_cast<std::int32_t>(Direction::Forward); });
    const std::vector<float>& first = *k.units.unit(0).table_;
    bool one = !first.empty() && first.size() <= (std::size_t{1} << 24) && (first.size() & (first.size() - 1)) == 0;
    for (std::size_t l = 1; l < group.count; ++l) one = one && k.units.unit(l).table_->data() == first.data();
    if (one) {
      k.one_table = first.data();
      k.one_size = first.size();
    }
    k.cell_count = 0;
    k.cells_seen = false;
    for (std::size_t l = 0; l < group.count; ++l) {
      if (k.rate_cell[l] == nullptr) continue;
      k.cells[k.cell_count] = k.rate_cell[l];
      k.cell_lane[k.cell_count++] = static_cast<std::uint8_t>(l);
    }
  }

  // Lane l starts a segment through its own unit.
  static void begin_alone(Kept& k, std::size_t l) noexcept {
    ControlRateShape& u = k.units.unit(l);
    put(k, l, u);
    u.begin_segment();
    get(k, l, u);
  }

  // The run in stretches between segment starts, each lane starting its own. (Out of line: only
  // machines without AVX2 run it.)
  [[gnu::noinline]] static void run_lanes_alone(Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out,
                              const units::LaneAffine* affine) noexcept {
    for (std::size_t pos = 0; pos < n;) {
      std::size_t run = n - pos;
      for (std::size_t l = 0; l < count; ++l) {
        if (k.left[l] == 0) begin_alone(k, l);
        run = std::min<std::size_t>(run, k.left[l]);
      }
      line(out + pos * w, run, w, k, affine);
      for (std::size_t l = 0; l < count; ++l) k.left[l] -= static_cast<std::uint32_t>(run);
      pos += run;
    }
  }

  // A stretch of the lanes' lines, through the clamp where there is one.
  [[gnu::always_inline]] static void line(float* out, std::size_t run, std::size_t w, Kept& k,
                                          const units::LaneAffine* affine) noexcept {
    if (affine != nullptr) {
      units::line_affine_clamp_lanes(out, run, w, k.start, k.slope, k.at, *affine);
    } else {
      units::line_lanes(out, run, w, k.start, k.slope, k.at);
    }
  }

  // The same with the lanes' counts in one vector U of W counts (W >= the group's width), the
  // lanes that start a segment starting it together, K at a time: `zeros(left)` has bit l set
  // where lane l's count is 0, `begin(first, lanes)` starts the segments of lanes first + l for
  // the bits l of `lanes`.
  template <class U, std::size_t K, class Zeros, class Begin>
  [[gnu::always_inline]] static void run_lanes(Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out,
                                               const units::LaneAffine* affine, Zeros zeros, Begin begin) noexcept {
    constexpr std::size_t W = sizeof(U) / sizeof(std::uint32_t);
    const unsigned live = count >= 32 ? ~0u : (1u << count) - 1u;
    const U idle = units::lane_load<U>(k.idle);
    const U segment = units::lane_load<U>(k.segment);
    U bit;
    for (std::size_t l = 0; l < W; ++l) bit[l] = 1u << l;
    U left = units::lane_load<U>(k.left);
    for (std::size_t pos = 0; pos < n;) {
      const unsigned starting = zeros(left) & live;
      if (starting != 0) {
        if constexpr (W <= K) {
          // (One start covers every lane of the group.)
          begin(0, starting);
        } else {
          for (std::size_t first = 0; first < w; first += K) {
            const unsigned lanes = (starting >> first) & ((1u << K) - 1u);
            if (lanes != 0) begin(first, lanes);
          }
        }
        // The lanes that began a segment have all of it left. (Kept in the vector rather than
        // stored by each start and read back whole: a read of the parts just stored would wait.)
        left = (bit & starting) != 0u ? segment : left;
      }
      U m = left | idle;
      if constexpr (W == 16) {
        const U h = __builtin_shufflevector(m, m, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
        m = m < h ? m : h;
      }
      if constexpr (W == 16) {
        const U h = __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
        m = m < h ? m : h;
      } else if constexpr (W == 8) {
        // (Eight counts fold to one in three steps in the vector: each lane ends up the least.)
        U h = __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
        m = m < h ? m : h;
        h = __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
        m = m < h ? m : h;
        h = __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
        m = m < h ? m : h;
      }
      std::uint32_t shortest = m[0];
      if constexpr (W != 8) {
        for (std::size_t l = 1; l < 4; ++l) shortest = std::min<std::uint32_t>(shortest, m[l]);
      }
      const std::size_t run = std::min<std::size_t>(n - pos, shortest);
      line(out + pos * w, run, w, k, affine);
      left -= static_cast<std::uint32_t>(run);
      pos += run;
    }
    units::lane_store(k.left, left);
  }

  static void run_lanes_16(Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out,
                           const units::LaneAffine* affine) noexcept;
  static void begin_segments_512(Kept& k, std::size_t first, unsigned lanes) noexcept;
  static void run_lanes_8(Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out,
                          const units::LaneAffine* affine) noexcept;
  static void begin_segments_8(Kept& k, unsigned lanes) noexcept;
  // The eight lanes' new segments from lane `first` on: the lanes in `on` take their figures,
  // the others keep theirs.
  template <class F, class I>
  [[gnu::always_inline]] static void put_segments(Kept& k, std::size_t first, I on, F start, F end, F slope,
                                                  I segment) noexcept {
    const auto put = [&](auto* to, auto v) __attribute__((always_inline)) {
      using V = decltype(v);
      units::lane_store(to + first, on ? v : units::lane_load<V>(to + first));
    };
    put(k.start, start);
    put(k.end, end);
    put(k.slope, slope);
    put(k.at, F{});
    put(k.length, segment);
    put(k.started, I{} - 1);
    k.ahead = false;
  }

  // the machine's widths, read once
  bool sixteen_ = units::lane_width() == 16;
  bool eight_ = units::has_eight_lanes();
  Kept kept_[units::LANE_SLOTS] = {};
};

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// begin_segments for eight lanes in 512-bit vectors of doubles, the lanes picked by mask
// registers (bit l for lane first + l). Each lane's two table entries t[i] and t[i + 1] come in
// one 64-bit load rather than a gather (gathers measured slower here); a lane whose upper
// neighbour wraps to entry 0 (i + 1 is the table's size) is read alone, as every lane outside
// the usual case is, and lanes that read nothing read a two-float zero of their own.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void ControlRateShape::Lanes::begin_segments_512(
    Kept& k, std::size_t first, unsigned lanes) noexcept {
  using D8 = double __attribute__((vector_size(64)));
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  using Q8 = std::uint64_t __attribute__((vector_size(64)));
  using F16 = float __attribute__((vector_size(64)));
  enum : int { LESS = 0x01, GREATER = 0x0e };
  const auto compare = [](D8 a, D8 b, auto c) __attribute__((always_inline)) {
    return static_cast<unsigned>(__builtin_ia32_cmppd512_mask(a, b, decltype(c)::value, 0xff, 4));
  };
  using Less = std::integral_constant<int, LESS>;
  using Greater = std::integral_constant<int, GREATER>;
  // Lanes of m from yes, the others from no.
  const auto select = [](unsigned m, D8 yes, D8 no) __attribute__((always_inline)) {
    return __builtin_ia32_blendmpd_512_mask(no, yes, static_cast<unsigned char>(m));
  };
  const F8 offset = units::lane_load<F8>(k.offset + first);
  const I8 direction = units::lane_load<I8>(k.direction + first);
  const D8 size = units::lane_load<D8>(k.size + first);
  const I8 isize = units::lane_load<I8>(k.isize + first);
  const long long* table = k.table + first;
  alignas(8) static constexpr float NOTHING[2] = {0.0f, 0.0f};
  // The modulator at each lane's phase: value in begin_segments.
  const auto value = [&](D8 phase) __attribute__((always_inline)) {
    const F8 x = offset + __builtin_convertvector(phase, F8);
    const F8 r = x - __builtin_ia32_roundps256(x, 0x09);
    const F8 mapped = direction_map_lanes(direction, r < 1.0f ? r : F8{});
    // read_shape_lanes, its usual lanes picked by mask.
    const D8 pd = __builtin_convertvector(mapped, D8);
    const D8 d = size * pd;
    const unsigned usual = compare(pd, D8{}, Greater{}) & compare(pd, D8{} + 1.0, Less{}) & compare(d, size, Less{});
    const I8 i = __builtin_convertvector(select(usual, d, D8{}), I8);
    const unsigned paired = usual & ~static_cast<unsigned>(__builtin_ia32_cvtd2mask256(i + 1 == isize));
    const F8 f = __builtin_convertvector(d - __builtin_convertvector(i, D8), F8);
    const auto pair = [&](std::size_t l) __attribute__((always_inline)) {
      const float* at = (paired >> l & 1u) != 0
                            ? reinterpret_cast<const float*>(static_cast<std::intptr_t>(table[l])) + i[l]
                            : NOTHING;
      std::uint64_t v;
      std::memcpy(&v, at, sizeof v);
      return v;
    };
    const F16 both = reinterpret_cast<F16>(Q8{pair(0), pair(1), pair(2), pair(3), pair(4), pair(5), pair(6), pair(7)});
    const F8 lo = __builtin_shufflevector(both, both, 0, 2, 4, 6, 8, 10, 12, 14);
    const F8 hi = __builtin_shufflevector(both, both, 1, 3, 5, 7, 9, 11, 13, 15);
    const F8 y = f * hi + (1.0f - f) * lo;
    F8 v = y < 0.0f ? F8{} : (y > 1.0f ? F8{} + 1.0f : y);
    for (unsigned rest = lanes & ~paired; rest != 0; rest &= rest - 1) {
      const auto l = static_cast<std::size_t>(__builtin_ctz(rest));
      v[l] = read_shape_inline(*k.units.unit(first + l).table_, mapped[l]);
    }
    return v;
  };
  I8 bit;
  for (std::size_t l = 0; l < 8; ++l) bit[l] = static_cast<std::int32_t>(1u << l);
  const I8 on = (bit & static_cast<std::int32_t>(lanes)) != 0;
  const I8 started = units::lane_load<I8>(k.started + first);
  const auto started_bits = static_cast<unsigned>(__builtin_ia32_cvtd2mask256(started));
  const D8 phase_before = units::lane_load<D8>(k.phase + first);
  const D8 next_before = units::lane_load<D8>(k.next_phase + first);
  const D8 phase = select(started_bits, next_before, phase_before);
  F8 start = units::lane_load<F8>(k.end + first);
  if ((lanes & ~started_bits) != 0) start = started ? start : value(D8{});
  const D8 x = phase + units::lane_load<D8>(k.step + first);
  const D8 r = x - __builtin_ia32_rndscalepd_mask(x, 0x09, x, static_cast<unsigned char>(0xff), 4);
  const D8 next = select(compare(r, D8{} + 1.0, Less{}), r, D8{});
  const F8 end = value(next);
  const I8 segment = units::lane_load<I8>(k.segment + first);
  const F8 slope = (end - start) / __builtin_convertvector(segment, F8);
  units::lane_store(k.phase + first, select(lanes, phase, phase_before));
  units::lane_store(k.next_phase + first, select(lanes, next, next_before));
  put_segments(k, first, on, start, end, slope, segment);
}
// Sixteen counts in one vector; segments start eight lanes at a time (begin_segments_512).
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void ControlRateShape::Lanes::run_lanes_16(
    Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out, const units::LaneAffine* affine) noexcept {
  using U16 = std::uint32_t __attribute__((vector_size(64)));
  using I16 = std::int32_t __attribute__((vector_size(64)));
  run_lanes<U16, 8>(
      k, n, w, count, out, affine,
      [](U16 left) __attribute__((always_inline)) {
        return static_cast<unsigned>(__builtin_ia32_cvtd2mask512(reinterpret_cast<I16>(left == 0u)));
      },
      [&](std::size_t first, unsigned lanes) __attribute__((always_inline)) { begin_segments_512(k, first, lanes); });
  __builtin_ia32_vzeroupper();
}
// begin_segments for the eight lanes of `lanes` (at least one in each half) in one pass, where
// every live lane reads the one table `k.one_table` of a power-of-two size up to 2^24: the phases
// in two halves of four doubles, the rest in one vector of eight floats. With such a size and a
// phase p in (0, 1), size * p, its truncation and the fraction are exact in float, so the table
// read in float gives the figures read_shape_lanes works out in double; the lanes read by mask
// from the table's start, the others read 0 as read_shape_lanes has them read.
__attribute__((target("avx2"))) void ControlRateShape::Lanes::begin_segments_8(Kept& k, unsigned lanes) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  using D4 = double __attribute__((vector_size(32)));
  using F4 = float __attribute__((vector_size(16)));
  using L4 = long long __attribute__((vector_size(32)));
  const auto half = [](auto v, std::size_t h) __attribute__((always_inline)) {
    return h == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3) : __builtin_shufflevector(v, v, 4, 5, 6, 7);
  };
  // (Lanes that all run forward leave the phase as it is: no map for them.)
  const bool forward = k.forward;
  // The modulator at each lane's phase: value in begin_segments (`want` the lanes whose figures
  // are kept). The lanes' parameters are read where it is worked out.
  const auto value = [&k, forward](D4 phase_lo, D4 phase_hi, unsigned want) __attribute__((always_inline)) {
    const F8 offset = units::lane_load<F8>(k.offset);
    const float* table = k.one_table;
    // (The size, at most 2^24, is exact in float.)
    const I8 isize = I8{} + static_cast<std::int32_t>(k.one_size);
    const F8 size = __builtin_convertvector(isize, F8);
    const F8 phase = __builtin_shufflevector(__builtin_convertvector(phase_lo, F4),
                                             __builtin_convertvector(phase_hi, F4), 0, 1, 2, 3, 4, 5, 6, 7);
    const F8 x = offset + phase;
    const F8 r = x - __builtin_ia32_roundps256(x, 0x09);
    const F8 wrapped = r < 1.0f ? r : F8{};
    const F8 p = forward ? wrapped : direction_map_lanes(units::lane_load<I8>(k.direction), wrapped);
    const F8 d = size * p;
    const I8 usual = (p > 0.0f) & (p < 1.0f) & (d < size);
    const I8 i = __builtin_convertvector(usual ? d : F8{}, I8);
    const I8 j = i + 1 == isize ? I8{} : i + 1;
    const F8 f = d - __builtin_convertvector(i, F8);
    const F8 mask = reinterpret_cast<F8>(usual);
    const F8 lo = __builtin_ia32_gathersiv8sf(F8{}, table, i, mask, 4);
    const F8 hi = __builtin_ia32_gathersiv8sf(F8{}, table, j, mask, 4);
    const F8 y = f * hi + (1.0f - f) * lo;
    F8 v = y < 0.0f ? F8{} : (y > 1.0f ? F8{} + 1.0f : y);
    const auto read = static_cast<unsigned>(__builtin_ia32_movmskps256(mask));
    for (unsigned rest = want & ~read; rest != 0; rest &= rest - 1) {
      const auto l = static_cast<std::size_t>(__builtin_ctz(rest));
      v[l] = read_shape_inline(*k.units.unit(l).table_, p[l]);
    }
    return v;
  };
  // x mod 1 (wrap_phase_lanes with the vectors' exact floor).
  const auto wrap = [](D4 x) __attribute__((always_inline)) {
    return wrap_phase_lanes(x, [](D4 y) __attribute__((always_inline)) { return __builtin_ia32_roundpd256(y, 0x09); });
  };
  // Where all eight lanes start, each takes its figures whole (the segment from `phase` to `next`,
  // from `start` to `end` by `slope`), and the segment after this one is worked out now: its long
  // chain of dependent steps (the wrap, the table's reads, the division) then runs beside the lines
  // of this segment instead of holding up the start of the next.
  const auto start_all = [&](D4 phase_lo, D4 phase_hi, D4 next_lo, D4 next_hi, F8 start, F8 end, F8 slope,
                             I8 segment) __attribute__((always_inline)) {
    units::lane_store(k.phase, phase_lo);
    units::lane_store(k.phase + 4, phase_hi);
    units::lane_store(k.next_phase, next_lo);
    units::lane_store(k.next_phase + 4, next_hi);
    const D4 after_lo = wrap(next_lo + units::lane_load<D4>(k.step));
    const D4 after_hi = wrap(next_hi + units::lane_load<D4>(k.step + 4));
    units::lane_store(k.ahead_next, after_lo);
    units::lane_store(k.ahead_next + 4, after_hi);
    units::lane_store(k.start, start);
    units::lane_store(k.end, end);
    units::lane_store(k.slope, slope);
    units::lane_store(k.at, F8{});
    units::lane_store(k.length, segment);
    units::lane_store(k.started, I8{} - 1);
    // The next segment, as the branch below works it out for lanes that have all started.
    const F8 end_after = value(after_lo, after_hi, 0xffu);
    units::lane_store(k.ahead_end, end_after);
    units::lane_store(k.ahead_slope, (end_after - end) / __builtin_convertvector(segment, F8));
    k.ahead = true;
  };
  // What was worked out ahead is for lanes that have all started, from the phases, steps and ends
  // that stand now: the usual start, with nothing else to read.
  if (lanes == 0xffu && k.ahead) [[likely]] {
    start_all(units::lane_load<D4>(k.next_phase), units::lane_load<D4>(k.next_phase + 4),
              units::lane_load<D4>(k.ahead_next), units::lane_load<D4>(k.ahead_next + 4), units::lane_load<F8>(k.end),
              units::lane_load<F8>(k.ahead_end), units::lane_load<F8>(k.ahead_slope), units::lane_load<I8>(k.segment));
    return;
  }
  const auto lanes_of_f = [](I8 m) __attribute__((always_inline)) {
    return static_cast<unsigned>(__builtin_ia32_movmskps256(reinterpret_cast<F8>(m)));
  };
  const I8 started = units::lane_load<I8>(k.started);
  const auto started_bits = lanes_of_f(started);
  const I8 segment = units::lane_load<I8>(k.segment);
  if (lanes == 0xffu) {
    D4 phase[2];
    D4 next[2];
    for (std::size_t h = 0; h < 2; ++h) phase[h] = units::lane_load<D4>(k.next_phase + 4 * h);
    F8 start = units::lane_load<F8>(k.end);
    if (started_bits != 0xffu) {
      for (std::size_t h = 0; h < 2; ++h) {
        const L4 begun = __builtin_convertvector(half(started, h), L4);
        phase[h] = begun ? phase[h] : units::lane_load<D4>(k.phase + 4 * h);
      }
      start = started ? start : value(D4{}, D4{}, lanes);
    }
    for (std::size_t h = 0; h < 2; ++h) next[h] = wrap(phase[h] + units::lane_load<D4>(k.step + 4 * h));
    const F8 end = value(next[0], next[1], lanes);
    start_all(phase[0], phase[1], next[0], next[1], start, end, (end - start) / __builtin_convertvector(segment, F8),
              segment);
    return;
  }
  I8 bit;
  for (std::size_t l = 0; l < 8; ++l) bit[l] = static_cast<std::int32_t>(1u << l);
  const I8 on = (bit & static_cast<std::int32_t>(lanes)) != 0;
  // (Every lane but the first segment's has started: its phase is where the last segment ended.)
  const bool all_started = (lanes & ~started_bits) == 0;
  D4 phase[2];
  D4 next[2];
  for (std::size_t h = 0; h < 2; ++h) {
    phase[h] = units::lane_load<D4>(k.next_phase + 4 * h);
    if (!all_started) {
      const L4 begun = __builtin_convertvector(half(started, h), L4);
      phase[h] = begun ? phase[h] : units::lane_load<D4>(k.phase + 4 * h);
    }
    next[h] = wrap(phase[h] + units::lane_load<D4>(k.step + 4 * h));
  }
  F8 start = units::lane_load<F8>(k.end);
  if (!all_started) start = started ? start : value(D4{}, D4{}, lanes);
  const F8 end = value(next[0], next[1], lanes);
  const F8 slope = (end - start) / __builtin_convertvector(segment, F8);
  // The lanes of `lanes` take their figures.
  for (std::size_t h = 0; h < 2; ++h) {
    const L4 on_d = __builtin_convertvector(half(on, h), L4);
    units::lane_store(k.phase + 4 * h, on_d ? phase[h] : units::lane_load<D4>(k.phase + 4 * h));
    units::lane_store(k.next_phase + 4 * h, on_d ? next[h] : units::lane_load<D4>(k.next_phase + 4 * h));
  }
  put_segments(k, 0, on, start, end, slope, segment);
}
// Eight counts in one vector; segments start four lanes at a time, or in one pass of eight where
// lanes of both halves start together and the lanes read one table that allows it.
__attribute__((target("avx2"))) void ControlRateShape::Lanes::run_lanes_8(Kept& k, std::size_t n, std::size_t w,
                                                                          std::size_t count, float* out,
                                                                          const units::LaneAffine* affine) noexcept {
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  using F8 = float __attribute__((vector_size(32)));
  using D4 = double __attribute__((vector_size(32)));
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  using L4 = long long __attribute__((vector_size(32)));
  struct Ops {
    static D4 floor_d(D4 x) __attribute__((always_inline)) { return __builtin_ia32_roundpd256(x, 0x09); }
    static F4 floor_f(F4 x) __attribute__((always_inline)) { return __builtin_ia32_roundps(x, 0x09); }
    static F4 gather(L4 at) __attribute__((always_inline)) {
      return __builtin_ia32_gatherdiv4sf256(F4{}, nullptr, at, reinterpret_cast<F4>(I4{} - 1), 1);
    }
    static unsigned bits_d(L4 m) __attribute__((always_inline)) {
      return static_cast<unsigned>(__builtin_ia32_movmskpd256(reinterpret_cast<D4>(m)));
    }
    static unsigned bits_f(I4 m) __attribute__((always_inline)) {
      return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<F4>(m)));
    }
  };
  run_lanes<U8, 8>(
      k, n, w, count, out, affine,
      [](U8 left) __attribute__((always_inline)) {
        return static_cast<unsigned>(__builtin_ia32_movmskps256(reinterpret_cast<F8>(left == 0u)));
      },
      [&](std::size_t, unsigned lanes) __attribute__((always_inline)) {
        // (The pass of eight first in the lines: the lanes of a bank's voices held together
        // start their segments together.)
        if (k.one_table != nullptr && (lanes & 0xfu) != 0 && (lanes & 0xf0u) != 0) [[likely]] {
          begin_segments_8(k, lanes);
          return;
        }
        if ((lanes & 0xfu) != 0) begin_segments<D4, F4, I4, L4>(k, 0, lanes & 0xfu, Ops{});
        if ((lanes & 0xf0u) != 0) begin_segments<D4, F4, I4, L4>(k, 4, lanes >> 4, Ops{});
      });
  __builtin_ia32_vzeroupper();
}
#else
void ControlRateShape::Lanes::run_lanes_16(Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out,
                                           const units::LaneAffine* affine) noexcept {
  run_lanes_alone(k, n, w, count, out, affine);
}
void ControlRateShape::Lanes::run_lanes_8(Kept& k, std::size_t n, std::size_t w, std::size_t count, float* out,
                                          const units::LaneAffine* affine) noexcept {
  run_lanes_alone(k, n, w, count, out, affine);
}
#endif

std::unique_ptr<units::LaneUnit> ControlRateShape::lane_form() const { return std::make_unique<Lanes>(); }

template <class Leaf, class Record>
LeafResult shape_modulator(const DspExpr& expr, const BindResolver& resolver,
                           Modulators& modulators, const dsp_ir::Path& path,
                           dsp_ir::BuiltinCycle fallback, bool clamp_negative_rate) {
  const auto* leaf = expr.get_if<Leaf>();
  if (leaf == nullptr) return no_unit();
  auto args = Record::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const std::string_view op = Record::OP;
  const float offset = phase_offset(args->phase);

  dsp_ir::CycleSource source = leaf->content.cycle_source();
  source.fallback = fallback;
  auto table = modulation_shape(source, op, path);
  if (!table) return std::unexpected(std::move(table.error()));

  const std::optional<dsp_ir::Division> division = leaf->sync.division();
  Net phase;
  if (division) {
    auto synced = resolve_sync(SyncKind::Phase, resolver, op, dsp_ir::beats(*division), path);
    if (!synced) return std::unexpected(std::move(synced.error()));
    phase = std::move(*synced);
  } else if (const float* rate = args->rate_hz.static_value()) {
    const float hz = clamp_negative_rate ? numeric::max(*rate, 0.0f) : *rate;
    return unit_result(std::make_unique<ControlRateShape>(std::move(*table), hz, offset,
                                                          leaf->direction, modulators.playhead));
  } else if (args->rate_hz.is_live()) {
    // A slot's rate: the same unit, the rate read once a block.
    return unit_result(std::make_unique<ControlRateShape>(
        std::move(*table), 0.0f, offset, leaf->direction, modulators.playhead,
        std::get<BindableSrc::Live>(args->rate_hz.source).cell, clamp_negative_rate));
  } else {
    phase = std::move(args->rate_hz).into_net() >> Net(units::Phasor(0.0f));
  }
  Net shaped = phase_to_mod_shape(std::move(phase), std::move(*table), leaf->direction,
                                  modulators.playhead, offset);
  if (division)
    shaped = idle_hold(std::move(shaped), resolver.transport_playing(), idle_number(op));
  return finish(std::move(shaped), path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------------------------

LeafResult build_lfo(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                     const dsp_ir::Path& path) {
  return shape_modulator<DspExpr::Lfo, LfoArgs>(expr, resolver, modulators, path,
                                                dsp_ir::BuiltinCycle::Sine, false);
}

LeafResult build_curve(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                       const dsp_ir::Path& path) {
  return shape_modulator<DspExpr::Curve, CurveArgs>(expr, resolver, modulators, path,
                                                    dsp_ir::BuiltinCycle::Triangle, true);
}

LeafResult build_phasor(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Phasor>();
  if (leaf == nullptr) return no_unit();
  auto args = PhasorArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const float offset = phase_offset(args->phase);
  const std::optional<dsp_ir::Division> division = leaf->sync.division();
  Net phase;
  if (division) {
    auto synced = resolve_sync(SyncKind::Phase, resolver, "phasor", dsp_ir::beats(*division), path);
    if (!synced) return std::unexpected(std::move(synced.error()));
    phase = std::move(*synced);
  } else if (const float* rate = args->rate_hz.static_value()) {
    phase = fixed_ramp(numeric::max(*rate, 0.0f));
  } else if (args->rate_hz.is_live()) {
    // The number's ramp, its rate constant set from the slot once a block.
    Follows follows;
    follows.add(args->rate_hz,
                [](float v) noexcept { return units::Setting::value(numeric::max(v, 0.0f)); });
    phase = ramp_of(follows.around(units::Constant(numeric::max(*held_value(args->rate_hz), 0.0f))));
  } else {
    phase = std::move(args->rate_hz).into_net() >> Net(kernels::LivePhasor());
  }
  Net ramp =
      tap_playhead(std::move(phase) >> phase_stage(offset, leaf->direction), modulators.playhead);
  if (division)
    ramp = idle_hold(std::move(ramp), resolver.transport_playing(), idle_number("phasor"));
  return finish(std::move(ramp), path);
}

LeafResult build_adsr(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                      const dsp_ir::Path& path) {
  if (!is_op<AdsrArgs>(expr)) return no_unit();
  SharedCell gate = resolver.gate();
  if (!gate)
    return std::unexpected(CompileError::unbound_slot("attack_s", path, "adsr", "<synth voice>"));
  auto args = AdsrArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  AdsrArgs& a = *args;
  // Numbers and slots alike run the fixed-argument envelope: a slot's value is read at every
  // evaluation of the envelope (its control rate), so a slot holding a number sounds as it does.
  BindableSrc* fields[] = {&a.attack_s, &a.attack_curve, &a.decay_s,      &a.decay_curve,
                           &a.sustain,  &a.release_s,    &a.release_curve};
  bool all_held = true;
  bool any_bound = false;
  for (const BindableSrc* f : fields) {
    all_held = all_held && !f->is_signal();
    any_bound = any_bound || f->is_live();
  }
  if (all_held) {
    const auto number = [](const BindableSrc& f) { return f.static_value() ? *f.static_value() : 0.0f; };
    const auto cell = [](BindableSrc& f) -> SharedCell {
      return f.is_live() ? std::get<BindableSrc::Live>(f.source).cell : nullptr;
    };
    std::shared_ptr<const kernels::AdsrArgCells> bound;
    if (any_bound) {
      bound = std::make_shared<const kernels::AdsrArgCells>(kernels::AdsrArgCells{
          cell(a.attack_s), cell(a.attack_curve), cell(a.decay_s), cell(a.decay_curve), cell(a.sustain),
          cell(a.release_s), cell(a.release_curve)});
    }
    // The gate cell's reader and the envelope as one unit.
    return unit_result(std::make_unique<kernels::GatedAdsr>(
        std::move(gate),
        kernels::curved_adsr_bound(number(a.attack_s), number(a.attack_curve), number(a.decay_s),
                                   number(a.decay_curve), number(a.sustain), number(a.release_s),
                                   number(a.release_curve), std::move(bound))));
  }
  Net inputs =
      Net(units::CellReader(std::move(gate))) | mono_fold(std::move(a.attack_s).into_net()) |
      mono_fold(std::move(a.decay_s).into_net()) | mono_fold(std::move(a.sustain).into_net()) |
      mono_fold(std::move(a.release_s).into_net()) |
      mono_fold(std::move(a.attack_curve).into_net()) |
      mono_fold(std::move(a.decay_curve).into_net()) |
      mono_fold(std::move(a.release_curve).into_net());
  return finish(std::move(inputs) >> Net(kernels::AdsrVar()), path);
}

LeafResult build_env(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                     const dsp_ir::Path& path) {
  if (!is_op<EnvArgs>(expr)) return no_unit();
  auto args = EnvArgs::from_expr(expr, resolver, modulators, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const auto rectify = [] { return Net(units::shaper([](float x) { return std::fabs(x); })); };
  const std::optional<float> attack = held_value(args->attack_s);
  const std::optional<float> release = held_value(args->release_s);
  if (attack && release) {
    // Numbers, or slots read once a block and set into the follower as numbers are.
    static constexpr auto time = [](float t) noexcept {
      constexpr float SHORTEST_S = 1e-4f;
      return t >= SHORTEST_S ? t : SHORTEST_S;  // NaN too
    };
    Follows follows;
    follows.add(args->attack_s, [](float v) noexcept { return units::Setting::attack(time(v)); });
    follows.add(args->release_s, [](float v) noexcept { return units::Setting::release(time(v)); });
    Net env = rectify() >> follows.around(units::AFollow(time(*attack), time(*release))) >>
              Net(units::shaper([](float y) { return numeric::clamp(y, 0.0f, 1.0f); }));
    return finish(std::move(env), path);
  }
  Net feed = rectify() ^ as_signal_consumer(std::move(args->attack_s).into_net()) ^
             as_signal_consumer(std::move(args->release_s).into_net());
  return finish(std::move(feed) >> kernels::live_env(), path);
}

}  // namespace tovix::dsp_compile
