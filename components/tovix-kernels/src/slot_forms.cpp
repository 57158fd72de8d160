#include "tovix/kernels/slot_forms.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/opened_tap.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/dsp_exec/product_fold.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::kernels {

// ---- the switch ----

ZeroSwitch::ZeroSwitch(units::SharedCell cell, units::UnitBox at_zero, units::UnitBox otherwise)
    : UnitBase(at_zero->inputs(), std::max(at_zero->outputs(), otherwise->outputs())),
      cell_(std::move(cell)),
      at_zero_(std::move(at_zero)),
      otherwise_(std::move(otherwise)) {
  if (at_zero_->inputs() != otherwise_->inputs() || outputs() > 2)
    numeric::broken_invariant("the two forms of a switch take the same inputs and give one or two outputs");
}

ZeroSwitch::ZeroSwitch(const ZeroSwitch& other)
    : UnitBase(other), cell_(other.cell_), at_zero_(other.at_zero_->clone()), otherwise_(other.otherwise_->clone()) {}

void ZeroSwitch::tick(const float* input, float* output) noexcept {
  units::Unit& u = form(at_zero());
  u.tick(input, output);
  if (u.outputs() != outputs()) output[1] = output[0];
}

void ZeroSwitch::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  units::Unit& u = form(at_zero());
  u.process(n, input, output);
  if (u.outputs() != outputs() && n > 0) std::memcpy(output[1], output[0], n * sizeof(float));
}

void ZeroSwitch::set_sample_rate(double rate) {
  at_zero_->set_sample_rate(rate);
  otherwise_->set_sample_rate(rate);
}
void ZeroSwitch::reset() noexcept {
  at_zero_->reset();
  otherwise_->reset();
}
void ZeroSwitch::set(const units::Setting& setting) noexcept {
  at_zero_->set(setting);
  otherwise_->set(setting);
}
void ZeroSwitch::allocate() {
  at_zero_->allocate();
  otherwise_->allocate();
}
std::uint64_t ZeroSwitch::ping(bool probe, std::uint64_t hash) {
  (void)otherwise_->ping(probe, hash);
  return at_zero_->ping(probe, hash);
}

namespace {

using units::cells_differ;

// Each form's lanes over the forms of the group's switches: a group whose lanes all hold 0, or
// all hold something else, runs that form's lanes; a group of both runs each form's lanes over
// the lanes in that form, packed side by side.
class ZeroSwitchLanes final : public units::LaneUnit {
 public:
  explicit ZeroSwitchLanes(const ZeroSwitch& unit)
      : zero_(units::lanes_of(unit.form(true))),
        other_(units::lanes_of(unit.form(false))),
        zero_outputs_(unit.form(true).outputs()),
        other_outputs_(unit.form(false).outputs()),
        inputs_(unit.inputs()),
        outputs_(unit.outputs()),
        in_(std::max<std::size_t>(1, unit.inputs())),
        out_(2),
        copies_{other_outputs_ != outputs_, zero_outputs_ != outputs_} {}

  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    if (unit.type_id() != ZeroSwitch::ID) return false;
    const auto& s = static_cast<const ZeroSwitch&>(unit);
    return s.outputs() == outputs_ && zero_->accepts(s.form(true)) && other_->accepts(s.form(false));
  }

  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    // The usual run: eight live lanes, the group of the last look, in one form that gives every
    // output itself, every cell holding the bits it held then. What that look found stands, the
    // forms' members included (a switch's forms stay the same for its lifetime, and the stamp
    // names them too): the form's run follows with nothing to do after it.
    const Cells& c = cells_[group.slot % units::LANE_SLOTS];
    if (group.count == 8 && c.group.holds(group) && c.form != Form::Split && cells_differ(c.cell, c.bits, 8) == 0)
        [[likely]] {
      const std::size_t form = c.form == Form::Zero ? 1 : 0;
      if (!copies_[form]) [[likely]] {
        (form != 0 ? *zero_ : *other_).run(n, c.forms[form], in, out);
        return;
      }
    }
    run_other(n, group, in, out);
  }

 private:
  // The same for any group and form (out of line, so that the usual run keeps few registers),
  // else a look.
  [[gnu::noinline]] void run_other(std::size_t n, const units::LaneGroup& group, const float* const* in,
                                   float* const* out) noexcept {
    const Cells& c = cells_[group.slot % units::LANE_SLOTS];
    if (c.group.holds(group) && c.form != Form::Split && cells_differ(c.cell, c.bits, group.count) == 0) {
      const std::size_t form = c.form == Form::Zero ? 1 : 0;
      (form != 0 ? zero_ : other_)->run(n, c.forms[form], in, out);
      if (copies_[form] && n > 0) std::memcpy(out[1], out[0], n * group.width * sizeof(float));
      return;
    }
    run_looked(n, group, in, out);
  }

  // Any other run: the members and cells looked at again where the group or a cell changed, or
  // a group of both forms. (Out of line, so that the usual run keeps few registers.)
  [[gnu::noinline]] void run_looked(std::size_t n, const units::LaneGroup& group, const float* const* in,
                                    float* const* out) noexcept {
    // While a slot's stamp holds, the forms found last time are used without a look at the units
    // (child 0 the form off 0, child 1 at 0).
    members_.update(group, [](units::Unit& unit, units::Unit** found) {
      auto& s = static_cast<ZeroSwitch&>(unit);
      found[0] = &s.form(false);
      found[units::LaneMembers::STRIDE] = &s.form(true);
    });
    const unsigned all = group.count >= 32 ? ~0u : (1u << group.count) - 1u;
    const unsigned zeros = zero_lanes(group);
    Cells& c = cells_[group.slot % units::LANE_SLOTS];
    c.form = zeros == 0 ? Form::Other : zeros == all ? Form::Zero : Form::Split;
    if (c.form == Form::Split) {
      split(n, group, zeros, all, in, out);
      return;
    }
    const std::size_t form = c.form == Form::Zero ? 1 : 0;
    // Each form keeps its own slots.
    (form != 0 ? zero_ : other_)->run(n, members_.group(group, form), in, out);
    if (copies_[form] && n > 0) std::memcpy(out[1], out[0], n * group.width * sizeof(float));
  }

  // Which form a group's lanes were in at the last look: all off 0, all at 0, or some of each.
  enum class Form : std::uint8_t { Other, Zero, Split };

  // A group slot's cells, lane by lane, the bits they held at the last look and the lanes at 0
  // then, the form they were in, and the forms' members for the units of `stamp` as the groups
  // each form runs (ahead of the cells and their bits).
  struct alignas(64) Cells {
    units::LaneGroupSeen group;
    units::LaneGroup forms[2];  // the group's members in the form off 0 and in the form at 0
    unsigned zeros;
    Form form;
    const units::Cell* cell[units::MAX_LANES];
    std::uint32_t bits[units::MAX_LANES];
  };

  // Bit l set where lane l's cell holds 0 (either sign). While the group's stamp holds, the
  // cells found last time are read (a switch's cell stays the same for its lifetime), and while
  // they hold the bits they held then, the lanes are where they were.
  [[gnu::always_inline]] unsigned zero_lanes(const units::LaneGroup& group) noexcept {
    Cells& c = cells_[group.slot % units::LANE_SLOTS];
    if (c.group.holds(group)) [[likely]] {
      if (cells_differ(c.cell, c.bits, group.count) == 0) [[likely]] return c.zeros;
      return moved_zero_lanes(group.count, c);
    }
    return read_zero_lanes(group, c);
  }

  // The same from the cells found last time, some of which moved.
  [[gnu::noinline]] static unsigned moved_zero_lanes(std::size_t count, Cells& c) noexcept {
    unsigned zeros = 0;
    for (std::size_t l = 0; l < count; ++l) {
      const float v = c.cell[l]->get();
      c.bits[l] = std::bit_cast<std::uint32_t>(v);
      if (v == 0.0f) zeros |= 1u << l;
    }
    c.zeros = zeros;
    return zeros;
  }

  // The same from the units, kept in `c` for the next runs.
  [[gnu::noinline]] unsigned read_zero_lanes(const units::LaneGroup& group, Cells& c) noexcept {
    unsigned zeros = 0;
    for (std::size_t l = 0; l < group.count; ++l) {
      const units::Cell* cell = &static_cast<const ZeroSwitch*>(group.units[l])->cell();
      const float v = cell->get();
      c.cell[l] = cell;
      c.bits[l] = std::bit_cast<std::uint32_t>(v);
      if (v == 0.0f) zeros |= 1u << l;
    }
    c.zeros = zeros;
    c.forms[0] = members_.group(group, 0);
    c.forms[1] = members_.group(group, 1);
    c.group.see(group);
    return zeros;
  }

  // A group with lanes in both forms: each form's lanes run as a group of their own, as wide as
  // the switch's, its lanes the ones in that form in lane order (idle lanes repeat the first),
  // their inputs taken from the switch's lanes and their outputs put back there. Such a group is
  // not the one a stamp names, so it runs unstamped. (Out of line: its buffers and loops kept out
  // of run, which mostly takes one form.)
  [[gnu::noinline]] void split(std::size_t n, const units::LaneGroup& group, unsigned zeros, unsigned all, const float* const* in,
             float* const* out) noexcept {
    const std::size_t w = group.width;
    for (const bool zero : {true, false}) {
      units::Unit* const* forms = members_.group(group, zero ? 1 : 0).units;
      std::size_t lanes[units::MAX_LANES];
      std::size_t k = 0;
      for (unsigned m = zero ? zeros : all & ~zeros; m != 0; m &= m - 1)
        lanes[k++] = static_cast<std::size_t>(__builtin_ctz(m));
      for (std::size_t j = k; j < w; ++j) lanes[j] = lanes[0];
      units::Unit* members[units::MAX_LANES];
      for (std::size_t j = 0; j < w; ++j) members[j] = forms[lanes[j]];
      for (std::size_t c = 0; c < inputs_; ++c) {
        const float* from = in[c];
        float* to = in_.channel(c);
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < w; ++j) to[i * w + j] = from[i * w + lanes[j]];
      }
      const units::LaneGroup part{members, k, w, group.slot, 0};
      (zero ? zero_ : other_)->run(n, part, in_.inputs(), out_.outputs());
      const std::size_t given = zero ? zero_outputs_ : other_outputs_;
      for (std::size_t o = 0; o < outputs_; ++o) {
        const float* from = out_.channel(given == outputs_ ? o : 0);
        float* to = out[o];
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < k; ++j) to[i * w + lanes[j]] = from[i * w + j];
      }
    }
  }

  units::LaneBox zero_;
  units::LaneBox other_;
  std::size_t zero_outputs_;
  std::size_t other_outputs_;
  std::size_t inputs_;
  std::size_t outputs_;
  units::LaneBuffer in_;   // the inputs of one form's lanes
  units::LaneBuffer out_;  // and their outputs
  bool copies_[2];  // the form off 0, at 0: one output in a switch of two, given on both
  units::LaneMembers members_{2};
  Cells cells_[units::LANE_SLOTS] = {};
};

}  // namespace

std::unique_ptr<units::LaneUnit> ZeroSwitch::lane_form() const { return std::make_unique<ZeroSwitchLanes>(*this); }

// ---- settings that follow cells ----

SlotSettings::SlotSettings(units::UnitBox unit, std::vector<Follow> follows)
    : UnitBase(unit->inputs(), unit->outputs()), unit_(std::move(unit)), follows_(std::move(follows)) {
  if (follows_.size() > MAX_FOLLOWS) numeric::broken_invariant("a unit follows at most four cells");
  for (std::size_t i = 0; i < follows_.size(); ++i) last_[i] = follows_[i].cell->get();
}

units::UnitBox SlotSettings::around(units::UnitBox unit, std::vector<Follow> follows) {
  if (follows.empty()) return unit;
  return std::make_unique<SlotSettings>(std::move(unit), std::move(follows));
}

SlotSettings::SlotSettings(const SlotSettings& other)
    : UnitBase(other), unit_(other.unit_->clone()), follows_(other.follows_), last_(other.last_) {}

void SlotSettings::follow() noexcept {
  for (std::size_t i = 0; i < follows_.size(); ++i) {
    const float v = follows_[i].cell->get();
    if (std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(last_[i])) [[likely]] continue;
    last_[i] = v;
    unit_->set(follows_[i].make(v));
  }
}

void SlotSettings::route(std::span<const units::SignalInfo> inputs, std::span<units::SignalInfo> outputs) const {
  unit_->route(inputs, outputs);
}

// ---- a source times a slot's factor ----

SlotScale::SlotScale(units::UnitBox source, units::SharedCell cell, Factor factor, float param, Hash hash)
    : UnitBase(source ? 0 : 1, 1),
      source_(std::move(source)),
      cell_(std::move(cell)),
      make_(factor),
      param_(param),
      hash_(hash),
      last_(cell_->get()),
      factor_(make_(last_, param_)) {
  if (source_ && (source_->inputs() != 0 || source_->outputs() != 1))
    numeric::broken_invariant("a slot's scale takes a source with no input and one output");
}

SlotScale::SlotScale(const SlotScale& other)
    : UnitBase(other),
      source_(other.source_ ? other.source_->clone() : nullptr),
      cell_(other.cell_),
      make_(other.make_),
      param_(other.param_),
      hash_(other.hash_),
      last_(other.last_),
      factor_(other.factor_) {}

void SlotScale::tick(const float* input, float* output) noexcept {
  const float x = source_ ? (source_->tick(input, output), output[0]) : input[0];
  output[0] = x * factor();
}

void SlotScale::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  if (source_) source_->process(n, input, output);
  const float* x = source_ ? output[0] : input[0];
  units::scale_lanes(n, x, factor(), output[0]);
}

std::uint64_t SlotScale::ping(bool probe, std::uint64_t hash) {
  constexpr std::uint64_t MAP = units::Map<1, 1, units::ScaleBy>::ID;
  if (!source_) return units::hash_step(hash, MAP);
  if (hash_ == Hash::Source) return source_->ping(probe, hash);
  // A pipe of the source and a map, as the number's form is.
  return units::hash_step(source_->ping(probe, units::hash_step(hash, units::PIPE_ID)), MAP);
}

namespace {

// The sources' lanes (or the inputs), then each lane times its factor; a source that gives its
// output held gives it held here too. A source's tap is opened: while its bus is off the tapped
// unit's lanes run straight from here. A source that reads a cell (the note's frequency, say)
// is read here too, lane by lane, while the bus is off: each lane's product is its cell's value
// times its factor, as the reader's frame times the factor gives it.
class SlotScaleLanes final : public units::LaneUnit, public dsp_exec::ProductFold {
 public:
  explicit SlotScaleLanes(const SlotScale& unit)
      : source_(unit.has_source() ? std::make_unique<dsp_exec::OpenedTap>(unit.source()) : nullptr),
        reads_cell_(unit.has_source() &&
                    dsp_exec::running_of(unit.source()).type_id() == units::CellReader::ID) {}
  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    if (unit.type_id() != SlotScale::ID) return false;
    const auto& s = static_cast<const SlotScale&>(unit);
    return s.has_source() == (source_ != nullptr) && (!source_ || source_->accepts(s.source()));
  }
  [[nodiscard]] std::uint32_t held_outputs() const noexcept override {
    return source_ ? source_->held_outputs() & 1u : 0u;
  }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_held(n, group, in, out, 0, 0);
  }
  // Over an input (no source of its own), the product and its zero in one pass.
  bool run_plus_zero(std::size_t n, const units::LaneGroup& group, const float* const* in,
                     float* plus_zero) noexcept override {
    if (source_) return false;
    Seen& s = seen_[group.slot % units::LANE_SLOTS];
    units::scale_lanes_plus_zero(in[0], n, group.width, factors(group, s, s.group.holds(group)), plus_zero);
    return true;
  }
  // Over the product of two inputs: that product, each lane's factor and the zero in one pass.
  [[nodiscard]] bool folds_product() const noexcept override { return source_ == nullptr; }
  void run_product_plus_zero(std::size_t n, const units::LaneGroup& group, const float* a, const float* b,
                             float* plus_zero) noexcept override {
    Seen& s = seen_[group.slot % units::LANE_SLOTS];
    units::product_scale_lanes_plus_zero(a, b, n, group.width, factors(group, s, s.group.holds(group)), plus_zero);
  }
  void run_held(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out,
                std::uint32_t held_in, std::uint32_t held_out) noexcept override {
    // The usual run: eight lanes of cells read, the group's sources found and its factors
    // standing, the output held.
    const Seen& s = seen_[group.slot % units::LANE_SLOTS];
    if (reads_cell_ && (held_out & 1u) != 0 && group.width == 8 && n != 0 && s.group.holds(group) &&
        cells_differ(s.cell, s.bits, 8) == 0 && bus_off(group.slot)) [[likely]] {
      using units::simd::F4, units::simd::load, units::simd::store;
      const units::Cell* const* c = s.source_cell;
      const F4 lo{c[0]->get(), c[1]->get(), c[2]->get(), c[3]->get()};
      const F4 hi{c[4]->get(), c[5]->get(), c[6]->get(), c[7]->get()};
      store(out[0], lo * load(s.factor));
      store(out[0] + 4, hi * load(s.factor + 4));
      return;
    }
    run_sources(n, group, in, out, held_in, held_out);
  }

 private:
  struct Seen;

  // Any other run. (Out of line, so that the usual run keeps few registers.)
  [[gnu::noinline]] void run_sources(std::size_t n, const units::LaneGroup& group, const float* const* in,
                                     float* const* out, std::uint32_t held_in, std::uint32_t held_out) noexcept {
    Seen& s = seen_[group.slot % units::LANE_SLOTS];
    const bool kept = s.group.holds(group);
    const float* f = factors(group, s, kept);
    const bool held = source_ && (held_out & 1u) != 0;
    const std::size_t frames = held ? std::min<std::size_t>(n, 1) : n;
    if (source_) {
      // While the group's stamp holds, so do the sources found for it (a unit's source stays the
      // same for its lifetime): the members are brought up to date only where it does not.
      if (!kept) find_sources(group);
      if (reads_cell_ && bus_off(group.slot)) {
        cell_products(n, group.width, s, f, held, out[0]);
        return;
      }
      const units::LaneGroup children = members_.group(group, 0);
      const units::LaneGroup running = members_.group(group, 1);
      source_->run_held(n, children, running, in, out, held_in, held ? 1u : 0u);
    }
    const float* x = source_ ? out[0] : in[0];
    if (frames == 1 && group.width == 8) {
      // One frame of eight lanes (a held output): the products in place, without a call.
      using units::simd::load, units::simd::store;
      const units::simd::F4 lo = load(x) * load(f);
      const units::simd::F4 hi = load(x + 4) * load(f + 4);
      store(out[0], lo);
      store(out[0] + 4, hi);
      return;
    }
    units::scale_lanes(x, frames, group.width, f, out[0]);
  }

  // True while the sources' tap (if any) measures nothing: what runs is the tapped unit alone.
  [[nodiscard]] bool bus_off(std::size_t slot) const noexcept {
    return !source_->has_tap() || !source_->bus_flag(slot)->load(std::memory_order_relaxed);
  }

  // The members of the group's sources (row 0) and what runs of them while the bus is off (row
  // 1), and where the sources read cells, each lane's cell.
  void find_sources(const units::LaneGroup& group) noexcept {
    members_.update(group, [this](units::Unit& unit, units::Unit** found, std::size_t l, std::size_t slot) {
      units::Unit& source = static_cast<SlotScale&>(unit).source();
      units::Unit* running = source_->find(source, l, slot);
      found[0] = &source;
      found[units::LaneMembers::STRIDE] = running;
      if (reads_cell_) seen_[slot].source_cell[l] = static_cast<const units::CellReader*>(running)->cell().get();
    });
  }

  // Sources that read cells: each lane's cell value times its factor, given held in the first
  // frame, or in every one of the n frames.
  static void cell_products(std::size_t n, std::size_t w, const Seen& s, const float* f, bool held,
                            float* out) noexcept {
    if (n == 0) return;
    alignas(64) float v[units::MAX_LANES];
    units::read_cells(s.source_cell, w, v);
    units::scale_lanes(v, 1, w, f, held ? out : v);
    if (!held) units::fill_frames(out, n, w, v);
  }

  // What a slot's lanes read last: each lane's cell, the bits it held and the factor for them,
  // and the members of the lanes' sources, for the units of the group's stamp (a unit's cell,
  // factor, parameter and source stay the same for its lifetime).
  struct Seen {
    alignas(64) float factor[units::MAX_LANES];
    std::uint32_t bits[units::MAX_LANES];
    const units::Cell* cell[units::MAX_LANES];
    const units::Cell* source_cell[units::MAX_LANES];  // where the sources read cells
    units::LaneGroupSeen group;
  };

  // Each lane's factor from its cell. While the group's stamp holds (`kept`) and no cell moved,
  // the factors of the last run stand: the cells alone are read.
  [[gnu::always_inline]] const float* factors(const units::LaneGroup& group, Seen& s, bool kept) noexcept {
    if (kept) [[likely]] {
      if (cells_differ(s.cell, s.bits, group.width) == 0) [[likely]] return s.factor;
      return moved_factors(group, s);
    }
    return read_factors(group, s);
  }

  // The factors of the lanes whose cells moved, from the cells found last time.
  [[gnu::noinline]] const float* moved_factors(const units::LaneGroup& group, Seen& s) noexcept {
    for (std::size_t l = 0; l < group.width; ++l) {
      const float v = s.cell[l]->get();
      const auto bits = std::bit_cast<std::uint32_t>(v);
      if (bits == s.bits[l]) continue;
      s.bits[l] = bits;
      s.factor[l] = static_cast<SlotScale*>(group.units[l])->factor_of(v);
    }
    return s.factor;
  }

  // The factors afresh from the group's units (the stamp changed, or a cell moved).
  [[gnu::noinline]] const float* read_factors(const units::LaneGroup& group, Seen& s) noexcept {
    const std::size_t w = group.width;
    for (std::size_t l = 0; l < w; ++l) {
      auto* u = static_cast<SlotScale*>(group.units[l]);
      const float v = u->cell().get();
      s.cell[l] = &u->cell();
      s.bits[l] = std::bit_cast<std::uint32_t>(v);
      s.factor[l] = u->factor_of(v);
    }
    s.group.see(group);
    return s.factor;
  }

  std::unique_ptr<dsp_exec::OpenedTap> source_;
  bool reads_cell_;  // what runs of the source while its bus is off reads a cell
  units::LaneMembers members_{2};
  Seen seen_[units::LANE_SLOTS] = {};
};

}  // namespace

std::unique_ptr<units::LaneUnit> SlotScale::lane_form() const { return std::make_unique<SlotScaleLanes>(*this); }

}  // namespace tovix::kernels
