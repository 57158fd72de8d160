#include "tovix/kernels/slot_forms.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tovix/numeric/invariant.hpp"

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
  if (u.outputs() == outputs()) {
    u.tick(input, output);
    return;
  }
  u.tick(input, output);
  output[1] = output[0];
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

// Each form's lanes over the forms of the group's switches: a group whose lanes all hold 0, or
// all hold something else, runs that form's lanes; a group of both runs each lane's switch on
// its own.
class ZeroSwitchLanes final : public units::LaneUnit {
 public:
  explicit ZeroSwitchLanes(const ZeroSwitch& unit)
      : zero_(units::lanes_of(unit.form(true))),
        other_(units::lanes_of(unit.form(false))),
        zero_outputs_(unit.form(true).outputs()),
        other_outputs_(unit.form(false).outputs()),
        outputs_(unit.outputs()),
        alone_(unit) {}

  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    if (unit.type_id() != ZeroSwitch::ID) return false;
    const auto& s = static_cast<const ZeroSwitch&>(unit);
    return s.outputs() == outputs_ && zero_->accepts(s.form(true)) && other_->accepts(s.form(false));
  }

  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    unsigned zeros = 0;
    for (std::size_t l = 0; l < group.count; ++l)
      if (static_cast<const ZeroSwitch*>(group.units[l])->at_zero()) zeros |= 1u << l;
    const unsigned all = group.count >= 32 ? ~0u : (1u << group.count) - 1u;
    if (zeros != 0 && zeros != all) {
      alone_.run(n, group, in, out);
      return;
    }
    const bool zero = zeros == all;
    units::Unit* forms[units::MAX_LANES];
    for (std::size_t l = 0; l < group.width; ++l)
      forms[l] = &static_cast<const ZeroSwitch*>(group.units[l])->form(zero);
    // The forms of one slot's switches stay theirs for the switches' lifetime: the group's stamp
    // names them as well. Each form keeps its own slots.
    const units::LaneGroup inner{forms, group.count, group.width, group.slot, group.stamp};
    (zero ? zero_ : other_)->run(n, inner, in, out);
    if ((zero ? zero_outputs_ : other_outputs_) != outputs_ && n > 0)
      std::memcpy(out[1], out[0], n * group.width * sizeof(float));
  }

 private:
  units::LaneBox zero_;
  units::LaneBox other_;
  std::size_t zero_outputs_;
  std::size_t other_outputs_;
  std::size_t outputs_;
  units::ScalarLanes alone_;
};

}  // namespace

std::unique_ptr<units::LaneUnit> ZeroSwitch::lane_form() const { return std::make_unique<ZeroSwitchLanes>(*this); }

// ---- settings that follow cells ----

SlotSettings::SlotSettings(units::UnitBox unit, std::vector<Follow> follows)
    : UnitBase(unit->inputs(), unit->outputs()), unit_(std::move(unit)), follows_(std::move(follows)) {
  if (follows_.size() > MAX_FOLLOWS) numeric::broken_invariant("a unit follows at most four cells");
  for (std::size_t i = 0; i < follows_.size(); ++i) last_[i] = follows_[i].cell->get();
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

}  // namespace tovix::kernels
