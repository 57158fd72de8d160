// A consumer fed by the node's audio input and control networks that need no input: the controls
// run into buffers of their own and the consumer reads the audio where it lies, with no branch,
// pass-through or stack around it.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "builder_support.hpp"
#include "tovix/dsp_exec/opened_tap.hpp"
#include "tovix/dsp_exec/product_fold.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/lane_hold.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::dsp_compile::builder_support {

namespace {

// 1 input, the consumer's outputs: the consumer over (x, c1, c2, ...). A constant control is
// written once, and again after a setting reaches it.
class FedUnit final : public units::UnitBase<FedUnit> {
  class Lanes;

 public:
  static constexpr std::uint64_t ID = 0xfed0000000000001ULL;

  FedUnit(UnitBox consumer, std::vector<UnitBox> controls)
      : units::UnitBase<FedUnit>(1, consumer->outputs()),
        consumer_(std::move(consumer)),
        controls_(std::move(controls)),
        buffers_(controls_.size()),
        frame_(controls_.size() + 1, 0.0f) {
    point_inputs();
    refresh_steady();
  }

  FedUnit(const FedUnit& other)
      : units::UnitBase<FedUnit>(other),
        hold_(other.hold_),
        consumer_(other.consumer_->clone()),
        buffers_(other.buffers_),
        live_(other.live_),
        live_count_(other.live_count_),
        frame_(other.frame_) {
    for (const UnitBox& c : other.controls_) controls_.push_back(c->clone());
    point_inputs();
  }
  ~FedUnit() override { hold_.settle(); }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }

  void tick(const float* input, float* output) noexcept override {
    frame_[0] = input[0];
    for (std::size_t k = 0; k < controls_.size(); ++k) controls_[k]->tick(nullptr, &frame_[k + 1]);
    consumer_->tick(frame_.data(), output);
  }

  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    in_[0] = input[0];
    for (std::size_t j = 0; j < live_count_; ++j) {
      const std::size_t k = live_[j];
      float* const out[1] = {buffers_[k].data()};
      controls_[k]->process(n, nullptr, out);
    }
    consumer_->process(n, in_.data(), output);
  }

  void set_sample_rate(double rate) override {
    consumer_->set_sample_rate(rate);
    for (UnitBox& c : controls_) c->set_sample_rate(rate);
  }
  void reset() noexcept override {
    consumer_->reset();
    for (UnitBox& c : controls_) c->reset();
  }
  void set(const units::Setting& setting) noexcept override {
    hold_.settle();
    consumer_->set(setting);
    for (UnitBox& c : controls_) c->set(setting);
    refresh_steady();
  }
  void allocate() override {
    consumer_->allocate();
    for (UnitBox& c : controls_) c->allocate();
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    std::uint64_t h = consumer_->ping(probe, units::hash_step(hash, ID));
    for (UnitBox& c : controls_) h = c->ping(probe, h);
    return h;
  }

  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

  static constexpr std::size_t MAX_CONTROLS = 8;

 private:
  void point_inputs() noexcept {
    for (std::size_t k = 0; k < buffers_.size(); ++k) in_[k + 1] = buffers_[k].data();
  }

  // Constant controls (the library's constant unit) fill their buffers now, and again after a
  // setting, and are not run per block. A constant's frame is its value; nothing allocates.
  void refresh_steady() noexcept {
    live_count_ = 0;
    for (std::size_t k = 0; k < controls_.size(); ++k) {
      if (controls_[k]->type_id() != units::Constant::ID) {
        live_[live_count_++] = static_cast<std::uint8_t>(k);
        continue;
      }
      float value = 0.0f;
      controls_[k]->tick(nullptr, &value);
      units::simd::fill(buffers_[k].data(), units::MAX_BLOCK, value);
    }
  }

  // the lane form that keeps the constant controls' values while the unit runs in lanes (first, so
  // that it is let go before anything else is copied or changed)
  units::LaneHold hold_;
  UnitBox consumer_;
  std::vector<UnitBox> controls_;
  std::vector<std::array<float, units::MAX_BLOCK>> buffers_;
  // The controls that run per block, in order.
  std::array<std::uint8_t, MAX_CONTROLS> live_{};
  std::size_t live_count_ = 0;
  // The consumer's inputs: the audio (set per block), then each control's buffer.
  std::array<const float*, MAX_CONTROLS + 1> in_{};
  std::vector<float> frame_;
};

// The live controls and the consumer in lanes; a constant control's buffer holds each lane's
// value. A control's presence or motion tap is opened: what it taps runs straight from here.
// While a slot's stamp holds, the constants' values are kept here between runs (see LaneHold): a
// setting, the only thing that changes them, lets the unit go and the next run reads them afresh.
class FedUnit::Lanes final : public units::LaneUnit, public units::LaneKeeper, public dsp_exec::ProductStep {
 public:
  explicit Lanes(const FedUnit& f)
      : consumer_(units::lanes_of(*f.consumer_)),
        product_(dynamic_cast<const units::Map<2, 1, units::Product>*>(f.consumer_.get()) != nullptr),
        buffers_(2 * f.controls_.size()),
        live_(f.live_),
        live_count_(f.live_count_),
        members_(2 * f.controls_.size() + 1) {
    controls_.reserve(f.controls_.size());
    for (const UnitBox& c : f.controls_) controls_.emplace_back(*c);
    controls_count_ = controls_.size();
    for (std::size_t k = 0; k < controls_count_; ++k) {
      for (std::size_t set = 0; set < 2; ++set) {
        frames_[set][k] = buffers_.channel(set * controls_count_ + k);
        in_[set][k + 1] = frames_[set][k];
      }
      if (std::find(live_.begin(), live_.begin() + live_count_, k) == live_.begin() + live_count_) {
        constants_[constant_count_++] = static_cast<std::uint8_t>(k);
        // The consumer's input k + 1 holds one frame through every run.
        if (k + 1 < 32) held_ |= 1u << (k + 1);
      }
    }
    // A live control that can give its output held (a slot's cell, say) goes so where the
    // consumer takes that input held: one frame written and read instead of n.
    for (std::size_t j = 0; j < live_count_; ++j) {
      const std::size_t k = live_[j];
      if (k + 1 < 32 && (controls_[k].held_outputs() & 1u) != 0) held_ |= 1u << (k + 1);
      if (f.controls_[k]->type_id() == units::CellReader::ID) readers_ |= 1u << k;
    }
    held_ &= consumer_->held_inputs();
    for (std::size_t j = 0; j < live_count_; ++j) {
      const std::size_t k = live_[j];
      const bool held = (held_ >> (k + 1) & 1u) != 0;
      if ((readers_ >> k & 1u) != 0) {
        how_[j] = held ? Live::CellsHeld : Live::Cells;
      } else {
        how_[j] = held ? Live::Held : Live::Full;
      }
    }
    one_full_ = controls_count_ == 1 && live_count_ == 1 && how_[0] == Live::Full;
  }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;
  ~Lanes() override {
    for (std::size_t s = 0; s < units::LANE_SLOTS; ++s) give_back(s);
  }
  // Nothing to write back: the units hold their constants themselves.
  void give_back(std::size_t slot) noexcept override {
    kept_[slot].units.give_back([](std::size_t, FedUnit&) {});
  }
  [[nodiscard]] bool accepts(const Unit& unit) const override {
    if (unit.type_id() != ID) return false;
    const auto& f = static_cast<const FedUnit&>(unit);
    if (f.controls_.size() != controls_.size() || f.live_count_ != live_count_ || f.live_ != live_) return false;
    for (std::size_t k = 0; k < controls_.size(); ++k) {
      if (!controls_[k].accepts(*f.controls_[k])) return false;
    }
    return consumer_->accepts(*f.consumer_);
  }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    const float** ins = run_controls(n, group, in);
    const std::size_t controls = controls_count_;
    units::LaneGroup* groups = groups_[group.slot % units::LANE_SLOTS];
    // (The constants' buffers are filled out all the same; a held live control's hold its first
    // frame only.)
    if (held_ != 0) {
      consumer_->run_held(n, groups[2 * controls], ins, out, held_, 0);
    } else {
      consumer_->run(n, groups[2 * controls], ins, out);
    }
    // Without a stamp nothing says the units stay: they are let go at once.
    if (group.stamp == 0) [[unlikely]] give_back(group.slot % units::LANE_SLOTS);
  }

  // A consumer that is the product of the audio and one control, taking neither held: the
  // controls' run, and the two buffers whose product the consumer would write.
  [[nodiscard]] bool gives_product() const noexcept override {
    return product_ && controls_count_ == 1 && held_ == 0;
  }
  void run_factors(std::size_t n, const units::LaneGroup& group, const float* const* in,
                   const float** factors) noexcept override {
    // The usual case, one control run in full (an envelope, say) for units held: its run, with
    // no loop around it.
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    if (one_full_ && kept_[slot].units.holds(group)) [[likely]] {
      units::LaneGroup* groups = groups_[slot];
      float* const o[1] = {frames_[group.width == units::MAX_LANES ? 0 : 1][0]};
      controls_[0].run(n, groups[0], groups[1], nullptr, o);
      factors[0] = in[0];
      factors[1] = o[0];
      if (group.stamp == 0) [[unlikely]] give_back(slot);
      return;
    }
    run_factors_looked(n, group, in, factors);
  }

 private:
  // run_factors for the other cases (more controls, or units not held): out of the usual case's
  // lines.
  [[gnu::noinline]] void run_factors_looked(std::size_t n, const units::LaneGroup& group, const float* const* in,
                                            const float** factors) noexcept {
    const float** ins = run_controls(n, group, in);
    factors[0] = ins[0];
    factors[1] = ins[1];
    if (group.stamp == 0) [[unlikely]] give_back(group.slot % units::LANE_SLOTS);
  }

 private:
  // The live controls' runs and the constants' buffers, for the consumer's run over the inputs
  // given back (the audio first).
  [[gnu::always_inline]] const float** run_controls(std::size_t n, const units::LaneGroup& group,
                                                    const float* const* in) noexcept {
    const std::size_t w = group.width;
    const std::size_t controls = controls_count_;
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    units::LaneGroup* groups = groups_[slot];
    Kept& kept = kept_[slot];
    // While the group's stamp holds (never a stamp of 0), what was found for it stands: the
    // members were brought up to date for it when the children's groups were made for it, and
    // its units are held. (Units are taken only by a look at the group, which makes the groups
    // for it too: while they are held for it, the groups are the ones made for it.)
    if (!kept.units.holds(group)) [[unlikely]] look_at(group);
    // Full groups and narrower ones (a bank's last eight voices) have buffers of their own, so
    // that groups of both widths taking turns do not fill each other's constants out every run.
    const std::size_t set = w == units::MAX_LANES ? 0 : 1;
    const float** ins = in_[set].data();
    float* const* frames = frames_[set].data();
    for (std::size_t j = 0; j < live_count_; ++j) {
      const std::size_t k = live_[j];
      const Live how = how_[j];
      if (how == Live::CellsHeld || how == Live::Cells) {
        read_cells(n, w, kept.cells[k], frames[k], how == Live::CellsHeld);
        continue;
      }
      float* const o[1] = {frames[k]};
      if (how == Live::Held) {
        controls_[k].run_held(n, groups[k], groups[controls + k], nullptr, o, 0, 1);
      } else {
        controls_[k].run(n, groups[k], groups[controls + k], nullptr, o);
      }
    }
    // (Laid out after the live controls' runs: where there are constants, one jump more.)
    if (constant_count_ != 0) [[unlikely]] {
      fill_constants(n, w, set, slot, kept, frames);
    }
    ins[0] = in[0];
    return ins;
  }

  // The constants' buffers for the run, as run_controls says.
  struct Kept;
  [[gnu::always_inline]] void fill_constants(std::size_t n, std::size_t w, std::size_t set, std::size_t slot,
                                             Kept& kept, float* const* frames) noexcept {
    for (std::size_t j = 0; j < constant_count_; ++j) {
      const std::size_t k = constants_[j];
      // Only this loop writes a constant's buffer: it already holds these frames when the last
      // fill was as wide, as long, and of the same bits (any slot's). A slot whose values were
      // found to be those bits is marked, and looked at again only once it takes its values
      // afresh or the buffer is filled anew.
      Filled& f = filled_[set][k];
      const std::uint32_t mine = 1U << slot;
      const bool fits = f.width == w && f.frames >= n;
      if (fits && (f.slots & mine) != 0) [[likely]] continue;
      refill_constant(f, frames[k], n, w, kept.values[k], fits, mine);
    }
  }

  // A constant's buffer looked at again for a slot whose values it was not seen to hold: marked
  // for the slot where it holds them, else filled anew with them. (Rare: out of the run's hot
  // lines.)
  struct Filled;
  [[gnu::cold]] [[gnu::noinline]] static void refill_constant(Filled& f, float* frames, std::size_t n, std::size_t w,
                                                              const float* v, bool fits, std::uint32_t mine) noexcept {
    std::uint32_t differ = !fits;
    for (std::size_t l = 0; l < w; ++l) differ |= std::bit_cast<std::uint32_t>(v[l]) ^ f.bits[l];
    if (differ == 0) {
      f.slots |= mine;
      return;
    }
    units::fill_frames(frames, n, w, v);
    for (std::size_t l = 0; l < w; ++l) f.bits[l] = std::bit_cast<std::uint32_t>(v[l]);
    f.width = w;
    f.frames = n;
    f.slots = mine;
  }

  // Brings the members up to date for the group, makes the children's groups of its slot again
  // where they were made for another group, and takes its units where they are not held.
  [[gnu::noinline]] void look_at(const units::LaneGroup& group) noexcept {
    const std::size_t controls = controls_count_;
    // Children: the controls, what runs of each while no bus is on, then the consumer.
    members_.update(group, [this, controls](Unit& unit, Unit** found, std::size_t l, std::size_t slot) {
      auto& f = static_cast<FedUnit&>(unit);
      for (std::size_t k = 0; k < controls; ++k) {
        found[k * units::LaneMembers::STRIDE] = f.controls_[k].get();
        found[(controls + k) * units::LaneMembers::STRIDE] = controls_[k].find(*f.controls_[k], l, slot);
      }
      found[2 * controls * units::LaneMembers::STRIDE] = f.consumer_.get();
    });
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    units::LaneGroup* groups = groups_[slot];
    if (!units::made_for(groups[0], group)) {
      for (std::size_t c = 0; c <= 2 * controls; ++c) groups[c] = members_.group(group, c);
    }
    Kept& kept = kept_[slot];
    if (!kept.units.holds(group)) take(kept, group);
    // The readers' cells, found again with the groups (a reader's cell stays the same for its
    // lifetime).
    for (std::size_t j = 0; j < live_count_; ++j) {
      const std::size_t k = live_[j];
      if ((readers_ >> k & 1u) == 0) continue;
      const units::LaneGroup& readers = groups[k];
      for (std::size_t l = 0; l < readers.width; ++l)
        kept.cells[k][l] = static_cast<const units::CellReader*>(readers.units[l])->cell().get();
    }
  }

  // Per slot: each constant control's value in each lane (idle lanes repeat lane 0's unit), and
  // the units they were read from; each cell reader's cell in each lane, as found with the slot's
  // groups.
  struct Kept {
    alignas(32) float values[MAX_CONTROLS][units::MAX_LANES];
    units::KeptUnits<FedUnit, &FedUnit::hold_> units;
    const units::Cell* cells[MAX_CONTROLS][units::MAX_LANES];
  };

  // A slot's cell as a control (the library's cell reader, with no tap around it): each of the w
  // lanes' cells read once into the control's first frame, or into all n where the consumer takes
  // it in full, as the reader's own lanes give it. (The cells as kept: one load to each cell
  // rather than three in a row through its reader.)
  [[gnu::always_inline]] static void read_cells(std::size_t n, std::size_t w, const units::Cell* const* cells,
                                              float* frames, bool held) noexcept {
    if (n == 0) return;
    if (held && w == 8) [[likely]] {
#pragma GCC unroll 8
      for (std::size_t l = 0; l < 8; ++l) frames[l] = cells[l]->get();
      return;
    }
    read_cells_other(n, w, cells, frames, held);
  }
  // The same for other widths, or into all n frames (out of the usual case's lines).
  [[gnu::noinline]] static void read_cells_other(std::size_t n, std::size_t w, const units::Cell* const* cells,
                                                 float* frames, bool held) noexcept {
    alignas(64) float v[units::MAX_LANES];
    float* to = held ? frames : v;
    for (std::size_t l = 0; l < w; ++l) to[l] = cells[l]->get();
    if (!held) units::fill_frames(frames, n, w, v);
  }

  // Reads the constants' values of the group's lanes into the slot and holds the live lanes' units.
  void take(Kept& kept, const units::LaneGroup& group) noexcept {
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    give_back(slot);
    for (auto& set : filled_) {
      for (Filled& f : set) f.slots &= ~(1U << slot);
    }
    for (std::size_t l = 0; l < units::MAX_LANES; ++l) {
      const auto& f = *static_cast<const FedUnit*>(group.units[l < group.width ? l : 0]);
      for (std::size_t k = 0; k < controls_.size(); ++k) kept.values[k][l] = f.buffers_[k][0];
    }
    kept.units.take(this, group, [&](std::size_t l) -> FedUnit& { return *static_cast<FedUnit*>(group.units[l]); },
                    [](std::size_t, const FedUnit&) {});
  }

  units::LaneBox consumer_;
  bool product_;  // the consumer is the product of its two inputs
  bool one_full_ = false;  // one control, live and run in full
  std::vector<dsp_exec::OpenedTap> controls_;
  units::LaneBuffer buffers_;  // each control's frames for full groups, then for narrower ones
  std::size_t controls_count_ = 0;
  std::array<std::uint8_t, MAX_CONTROLS> live_{};
  std::size_t live_count_ = 0;
  // The constant controls, in order.
  std::array<std::uint8_t, MAX_CONTROLS> constants_{};
  std::size_t constant_count_ = 0;
  std::uint32_t held_ = 0;  // the consumer's inputs it takes held: constants, and live controls that give them so
  std::uint32_t readers_ = 0;  // bit k: live control k is a cell reader, read here
  // How each live control runs, in the order of live_: its form's run, in full or held, or its
  // cells read here, into all frames or the first.
  enum class Live : std::uint8_t { Full, Held, Cells, CellsHeld };
  std::array<Live, MAX_CONTROLS> how_{};
  // The consumer's inputs: the audio (set per run), then each control's frames; for full groups,
  // then for narrower ones.
  std::array<std::array<const float*, MAX_CONTROLS + 1>, 2> in_{};
  std::array<std::array<float*, MAX_CONTROLS>, 2> frames_{};  // the same frames, to write
  units::LaneMembers members_;
  // Per slot: control k's units at k, what runs of them at controls + k, the consumers at 2 * controls.
  units::LaneGroup groups_[units::LANE_SLOTS][2 * MAX_CONTROLS + 1] = {};
  // What each constant's buffer holds: `frames` frames of `width` lanes of these bits.
  struct Filled {
    std::uint32_t bits[units::MAX_LANES] = {};
    std::size_t width = 0;
    std::size_t frames = 0;
    std::uint32_t slots = 0;  // bit s: slot s's values are these bits
  };
  std::array<std::array<Filled, MAX_CONTROLS>, 2> filled_{};
  Kept kept_[units::LANE_SLOTS] = {};
};

std::unique_ptr<units::LaneUnit> FedUnit::lane_form() const { return std::make_unique<Lanes>(*this); }

}  // namespace

Net fed(Net consumer, std::vector<Net> controls) {
  bool alone = consumer.ok() && consumer.inputs() == controls.size() + 1 &&
               controls.size() <= FedUnit::MAX_CONTROLS;
  for (Net& c : controls) {
    c = mono_fold(std::move(c));
    alone = alone && c.ok() && c.inputs() == 0 && c.outputs() == 1;
  }
  if (!alone) {
    Net fed = Net(units::Pass(1));
    for (Net& c : controls) fed = std::move(fed) ^ as_signal_consumer(std::move(c));
    return std::move(fed) >> std::move(consumer);
  }
  std::vector<UnitBox> units;
  units.reserve(controls.size());
  for (Net& c : controls) units.push_back(std::move(c).into_unit().value());
  return Net(std::make_unique<FedUnit>(std::move(consumer).into_unit().value(), std::move(units)));
}

}  // namespace tovix::dsp_compile::builder_support
