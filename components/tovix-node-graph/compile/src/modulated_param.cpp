#include "tovix/graph_compile/modulated_param.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "tovix/dsp_exec/opened_tap.hpp"
#include "tovix/graph_compile/assemble.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::graph_compile {

namespace {

using units::Net;
using units::UnitBox;

// (source, depth cell) -> source × (depth × span): a depth cell holding a fixed depth gives the
// fixed depth's figures (its scale is depth × span).
struct LiveDepth {
  float span;
  float operator()(float source, float depth) const noexcept { return source * (depth * span); }
};

// Clamped to [min, max]; NaN passes through.
struct RangeClamp {
  float min;
  float max;
  float operator()(float x) const noexcept {
    if (x < min) return min;
    if (x > max) return max;
    return x;
  }
  // Four samples at once, lane by lane as above (a NaN passes through).
  units::simd::F4 operator()(units::simd::F4 x) const noexcept {
    using namespace units::simd;
    const F4 lo = splat(min);
    const F4 hi = splat(max);
    return select(x < lo, lo, select(x > hi, hi, x));
  }
};

// The whole value of a modulated parameter in one unit, when every source needs no input:
// clamp(r1 + r2 + ... + base + t1 + t2 + ..., min, max), summed left to right as the adder chain
// of `sum_units` would. r are the unscaled (raw) sources, base the parameter's own value (a
// constant or a cell read once per block), t the scaled sources: x * s for a fixed depth s,
// x * (depth * span) for a depth cell (read once per block).
class ModulatedParam final : public units::UnitBase<ModulatedParam> {
 public:
  static constexpr std::uint64_t ID = 0x6d0d000000000001ULL;

  ModulatedParam(std::vector<UnitBox> raw, float base, units::SharedCell base_cell,
                 std::vector<ScaledSource> scaled, RangeClamp range)
      : units::UnitBase<ModulatedParam>(0, 1),
        raw_(std::move(raw)),
        base_(base),
        base_cell_(std::move(base_cell)),
        scaled_(std::move(scaled)),
        range_(range) {}

  ModulatedParam(const ModulatedParam& other)
      : units::UnitBase<ModulatedParam>(other),
        base_(other.base_),
        base_cell_(other.base_cell_),
        range_(other.range_) {
    for (const UnitBox& u : other.raw_) raw_.push_back(u->clone());
    for (const ScaledSource& t : other.scaled_) scaled_.push_back(ScaledSource{t.unit->clone(), t.scale, t.depth});
  }

  // Whether the parts can run inside this unit: sources without inputs, one output each.
  static bool fits(const std::vector<UnitBox>& raw, const std::vector<ScaledSource>& scaled) {
    const auto alone = [](const UnitBox& u) { return u->inputs() == 0 && u->outputs() == 1; };
    return std::all_of(raw.begin(), raw.end(), alone) &&
           std::all_of(scaled.begin(), scaled.end(), [&](const ScaledSource& t) { return alone(t.unit); });
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }

  void tick(const float*, float* output) noexcept override {
    float acc = 0.0f;
    float x = 0.0f;
    bool first = true;
    for (const UnitBox& u : raw_) {
      u->tick(nullptr, &x);
      acc = first ? x : acc + x;
      first = false;
    }
    const float base = base_now();
    acc = first ? base : acc + base;
    for (const ScaledSource& t : scaled_) {
      t.unit->tick(nullptr, &x);
      acc = acc + term(t, x, depth_now(t));
    }
    output[0] = range_(acc);
  }

  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    using namespace units::simd;
    float* acc = output[0];
    float* x = scratch_.data();
    float* const xs[1] = {x};
    bool first = true;
    for (const UnitBox& u : raw_) {
      if (first) {
        float* const accs[1] = {acc};
        u->process(n, nullptr, accs);
      } else {
        u->process(n, nullptr, xs);
        std::size_t i = 0;
        for (; i + LANES <= n; i += LANES) store(acc + i, load(acc + i) + load(x + i));
        for (; i < n; ++i) acc[i] = acc[i] + x[i];
      }
      first = false;
    }
    const float base = base_now();
    if (first && scaled_.size() == 1 && !scaled_[0].depth) {
      // The usual modulator, one source at a fixed depth: clamp(base + x * s) in one pass.
      const ScaledSource& t = scaled_[0];
      t.unit->process(n, nullptr, xs);
      // Locals, so that the stores into the output do not reload them.
      const RangeClamp range = range_;
      const float scale = t.scale;
      const F4 b = splat(base);
      const F4 s = splat(scale);
      std::size_t i = 0;
      for (; i + LANES <= n; i += LANES) store(acc + i, range(b + load(x + i) * s));
      for (; i < n; ++i) acc[i] = range(base + x[i] * scale);
      return;
    }
    if (first)
      fill(acc, n, base);
    else {
      const F4 b = splat(base);
      std::size_t i = 0;
      for (; i + LANES <= n; i += LANES) store(acc + i, load(acc + i) + b);
      for (; i < n; ++i) acc[i] = acc[i] + base;
    }
    for (const ScaledSource& t : scaled_) {
      t.unit->process(n, nullptr, xs);
      if (t.depth) {
        const float s1 = t.depth->get() * t.scale;
        const F4 s = splat(s1);
        std::size_t i = 0;
        for (; i + LANES <= n; i += LANES) store(acc + i, load(acc + i) + load(x + i) * s);
        for (; i < n; ++i) acc[i] = acc[i] + x[i] * s1;
      } else {
        std::size_t i = 0;
        const F4 s = splat(t.scale);
        for (; i + LANES <= n; i += LANES) store(acc + i, load(acc + i) + load(x + i) * s);
        for (; i < n; ++i) acc[i] = acc[i] + x[i] * t.scale;
      }
    }
    const RangeClamp range = range_;
    std::size_t i = 0;
    for (; i + LANES <= n; i += LANES) store(acc + i, range(load(acc + i)));
    for (; i < n; ++i) acc[i] = range(acc[i]);
  }

  void set_sample_rate(double rate) override {
    for_each([rate](units::Unit& u) { u.set_sample_rate(rate); });
  }
  void reset() noexcept override {
    for_each([](units::Unit& u) { u.reset(); });
  }
  void set(const units::Setting& setting) noexcept override {
    for_each([&setting](units::Unit& u) { u.set(setting); });
  }
  void allocate() override {
    for_each([](units::Unit& u) { u.allocate(); });
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    std::uint64_t h = units::hash_step(hash, ID);
    for_each([&](units::Unit& u) { h = u.ping(probe, h); });
    return h;
  }

 private:
  template <class F>
  void for_each(F f) {
    for (UnitBox& u : raw_) f(*u);
    for (ScaledSource& t : scaled_) f(*t.unit);
  }
  [[nodiscard]] float base_now() const noexcept { return base_cell_ ? base_cell_->get() : base_; }
  [[nodiscard]] static float depth_now(const ScaledSource& t) noexcept {
    return t.depth ? t.depth->get() : 0.0f;
  }
  // A scaled term's value, as the depth scaler or the live depth unit computes it.
  [[nodiscard]] static float term(const ScaledSource& t, float x, float depth) noexcept {
    return t.depth ? x * (depth * t.scale) : x * t.scale;
  }

  std::vector<UnitBox> raw_;
  float base_;
  units::SharedCell base_cell_;
  std::vector<ScaledSource> scaled_;
  RangeClamp range_;
  std::array<float, units::MAX_BLOCK> scratch_{};
};

// The usual modulated parameter, one source into a range whose bounds are in order:
// clamp(base + x * s, min, max) at a fixed depth, clamp(base + x * (depth * s), min, max) at a
// depth cell (read once per block), the source written straight into the output and turned into
// the parameter's value in place. Hashes, ticks and sounds as a ModulatedParam of those parts.
// LIVE: the depth is a cell.
template <bool LIVE>
class ScaledParam final : public units::UnitBase<ScaledParam<LIVE>> {
  class Lanes;

 public:
  ScaledParam(ScaledSource source, float base, units::SharedCell base_cell, RangeClamp range)
      : units::UnitBase<ScaledParam<LIVE>>(0, 1),
        source_(std::move(source.unit)),
        depth_(std::move(source.depth)),
        scale_(source.scale),
        base_(base),
        base_cell_(std::move(base_cell)),
        range_(range) {}

  ScaledParam(const ScaledParam& other)
      : units::UnitBase<ScaledParam<LIVE>>(other),
        source_(other.source_->clone()),
        depth_(other.depth_),
        scale_(other.scale_),
        base_(other.base_),
        base_cell_(other.base_cell_),
        range_(other.range_) {}

  // One scaled source, no unscaled sources, and min <= max (or a NaN bound), for which
  // max(min, min(max, x)) in four lanes is the clamp.
  static bool fits(const std::vector<UnitBox>& raw, const std::vector<ScaledSource>& scaled,
                   RangeClamp range) {
    return raw.empty() && scaled.size() == 1 && !(range.min > range.max);
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ModulatedParam::ID; }

  void tick(const float*, float* output) noexcept override {
    float x = 0.0f;
    source_->tick(nullptr, &x);
    const float base = base_now();
    if constexpr (LIVE)
      output[0] = range_(base + x * (depth_->get() * scale_));
    else
      output[0] = range_(base + x * scale_);
  }

  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    using namespace units::simd;
    source_->process(n, nullptr, output);
    float* out = output[0];
    const RangeClamp range = range_;
    const float base = base_now();
    // A depth cell's scale for the block: the depth times the span, as a fixed depth's is.
    const float scale = LIVE ? depth_->get() * scale_ : scale_;
    const F4 b = splat(base);
    const F4 s = splat(scale);
    if constexpr (LIVE) {
      const std::size_t i = clamp_lanes(out, n, range, [&](F4 x) { return b + x * s; });
      for (std::size_t k = i; k < n; ++k) out[k] = range(base + out[k] * scale);
    } else {
      const std::size_t i = clamp_lanes(out, n, range, [&](F4 x) { return b + x * s; });
      for (std::size_t k = i; k < n; ++k) out[k] = range(base + out[k] * scale);
    }
  }

  void set_sample_rate(double rate) override { source_->set_sample_rate(rate); }
  void reset() noexcept override { source_->reset(); }
  void set(const units::Setting& setting) noexcept override { source_->set(setting); }
  void allocate() override { source_->allocate(); }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    return source_->ping(probe, units::hash_step(hash, ModulatedParam::ID));
  }
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override {
    return std::make_unique<Lanes>(*this);
  }

 private:
  [[nodiscard]] float base_now() const noexcept { return base_cell_ ? base_cell_->get() : base_; }

  // out = clamp(f(out)) over the whole groups of four; returns where they end.
  template <class F>
  static std::size_t clamp_lanes(float* out, std::size_t n, RangeClamp range, F f) noexcept {
    using namespace units::simd;
    std::size_t i = 0;
#if defined(__SSE__)
    // minps(hi, v) is v > hi ? hi : v and maxps(lo, w) is lo > w ? lo : w: a NaN passes through
    // both, as through RangeClamp.
    const F4 lo = splat(range.min);
    const F4 hi = splat(range.max);
    for (; i + LANES <= n; i += LANES)
      store(out + i, __builtin_ia32_maxps(lo, __builtin_ia32_minps(hi, f(load(out + i)))));
#else
    for (; i + LANES <= n; i += LANES) store(out + i, range(f(load(out + i))));
#endif
    return i;
  }

  UnitBox source_;
  units::SharedCell depth_;
  float scale_;
  float base_;
  units::SharedCell base_cell_;
  RangeClamp range_;
};

// Parameters side by side: the sources in lanes, then each lane's value from its own base,
// scale, depth and range, by the scalar block's arithmetic. A lane's scale and range, and its
// base unless a cell moves it, stay as the unit was made: they are kept per slot with the lane's
// members, so a run reads only the cells. A source's presence tap is opened: what it taps runs
// straight from here.
template <bool LIVE>
class ScaledParam<LIVE>::Lanes final : public units::LaneUnit {
 public:
  explicit Lanes(const ScaledParam& p) : source_(*p.source_) {}
  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    const auto* p = dynamic_cast<const ScaledParam*>(&unit);
    return p != nullptr && source_.accepts(*p->source_);
  }
  void run(std::size_t n, const units::LaneGroup& group, const float* const*, float* const* out) noexcept override {
    Kept& k = kept_[group.slot % units::LANE_SLOTS];
    // A group other than the one of the last look, or bases that are cells, go the longer way;
    // otherwise the run is the scales and one call on, with no frame of its own.
    if (!units::made_for(k.sources, group) || k.cells != 0) [[unlikely]] {
      run_looked(n, group, out);
      return;
    }
    run_kept(n, k, group.width, out);
  }

 private:
  struct Kept;
  // The run over what the slot keeps: each lane's scale from its depth cell where LIVE, then the
  // sources through the clamp.
  [[gnu::always_inline]] void run_kept(std::size_t n, Kept& k, std::size_t w, float* const* out) noexcept {
    if constexpr (LIVE) {
      // (A full group of eight first in the lines; other widths after them.)
      if (w == 8) [[likely]] {
#pragma GCC unroll 8
        for (std::size_t l = 0; l < 8; ++l) k.scale_now[l] = k.depth_cell[l]->get() * k.scale[l];
      } else {
        for (std::size_t l = 0; l < w; ++l) k.scale_now[l] = k.depth_cell[l]->get() * k.scale[l];
      }
    }
    source_.run_affine_clamp(n, k.sources, k.running, nullptr, out, k.affine);
  }

  // The run after a look at the group where it is stale, with the bases that are cells read.
  [[gnu::noinline]] void run_looked(std::size_t n, const units::LaneGroup& group, float* const* out) noexcept {
    Kept& kept = kept_[group.slot % units::LANE_SLOTS];
    if (!units::made_for(kept.sources, group)) {
      members_.update(group, [this](units::Unit& unit, units::Unit** found, std::size_t l, std::size_t slot) {
        auto& p = static_cast<ScaledParam&>(unit);
        found[0] = p.source_.get();
        found[units::LaneMembers::STRIDE] = source_.find(*p.source_, l, slot);
        Kept& k = kept_[slot];
        k.base[l] = p.base_;
        k.base_cell[l] = p.base_cell_.get();
        const unsigned bit = 1u << l;
        k.cells = (k.cells & ~bit) | (k.base_cell[l] != nullptr ? bit : 0u);
        k.depth_cell[l] = LIVE ? p.depth_.get() : nullptr;
        k.scale[l] = p.scale_;
        k.lo[l] = p.range_.min;
        k.hi[l] = p.range_.max;
      });
      kept.sources = members_.group(group, 0);
      kept.running = members_.group(group, 1);
      kept.affine = units::LaneAffine{kept.base, LIVE ? kept.scale_now : kept.scale, nullptr, kept.lo, kept.hi};
    }
    kept.affine.base = kept.cells != 0 ? cell_bases(kept, group.width, kept.base_now) : kept.base;
    run_kept(n, kept, group.width, out);
  }

  // The lanes' bases where some are cells, into `base`. (Eight lanes whose bases are all cells,
  // the usual bound group, are read without a loop.)
  [[gnu::noinline]] static const float* cell_bases(const Kept& k, std::size_t w, float* base) noexcept {
    if (w == 8 && (k.cells & 0xffu) == 0xffu) {
#pragma GCC unroll 8
      for (std::size_t l = 0; l < 8; ++l) base[l] = k.base_cell[l]->get();
      return base;
    }
    for (std::size_t l = 0; l < w; ++l) base[l] = k.base_cell[l] != nullptr ? k.base_cell[l]->get() : k.base[l];
    return base;
  }

  // What a slot's lanes hold for the lifetime of their units, with the groups and the values of
  // the last run (kept here, so that the run hands them on without a frame of its own).
  struct Kept {
    alignas(16) float base[units::MAX_LANES];
    alignas(16) float scale[units::MAX_LANES];
    alignas(16) float lo[units::MAX_LANES];
    alignas(16) float hi[units::MAX_LANES];
    alignas(16) float base_now[units::MAX_LANES];   // the bases of the run, where some are cells
    alignas(16) float scale_now[units::MAX_LANES];  // LIVE: the scales of the run
    const units::Cell* base_cell[units::MAX_LANES];
    const units::Cell* depth_cell[units::MAX_LANES];
    unsigned cells;  // bit l: lane l's base is a cell
    units::LaneGroup sources;  // the lanes' sources, as found for the group of the last look
    units::LaneGroup running;  // what runs of them while no bus is on
    units::LaneAffine affine;  // the run's bases, scales and ranges
  };

  dsp_exec::OpenedTap source_;
  units::LaneMembers members_{2};
  Kept kept_[units::LANE_SLOTS] = {};
};

UnitBox then(UnitBox unit, Net next) {
  return (Net(std::move(unit)) >> std::move(next)).into_unit().value();
}

}  // namespace

UnitBox parameter_modulator(std::vector<UnitBox> raw, float base, units::SharedCell base_cell,
                            std::vector<ScaledSource> scaled, float min, float max) {
  const RangeClamp clamp{min, max};
  if (ScaledParam<false>::fits(raw, scaled, clamp) && ModulatedParam::fits(raw, scaled)) {
    if (scaled[0].depth)
      return std::make_unique<ScaledParam<true>>(std::move(scaled[0]), base, std::move(base_cell), clamp);
    return std::make_unique<ScaledParam<false>>(std::move(scaled[0]), base, std::move(base_cell), clamp);
  }
  if (ModulatedParam::fits(raw, scaled))
    return std::make_unique<ModulatedParam>(std::move(raw), base, std::move(base_cell),
                                            std::move(scaled), clamp);
  // Sources that listen to an input: the sum as a network of the parts.
  std::vector<UnitBox> terms;
  terms.reserve(raw.size() + 1 + scaled.size());
  for (UnitBox& u : raw) terms.push_back(std::move(u));
  if (base_cell)
    terms.push_back(std::make_unique<units::CellReader>(std::move(base_cell)));
  else
    terms.push_back(std::make_unique<units::Constant>(base));
  for (ScaledSource& t : scaled) {
    if (t.depth) {
      Net live = (Net(std::move(t.unit)) | Net(units::CellReader(std::move(t.depth)))) >>
                 Net(units::map<2, 1>(LiveDepth{t.scale}));
      terms.push_back(std::move(live).into_unit().value());
    } else {
      terms.push_back(then(std::move(t.unit), Net(units::scale_by(t.scale))));
    }
  }
  return then(sum_units(std::move(terms)), Net(units::Map<1, 1, RangeClamp>(clamp)));
}

}  // namespace tovix::graph_compile
