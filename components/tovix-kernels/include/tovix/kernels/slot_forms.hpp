// Units that let a slot's cell stand where a number stood without changing the sound while the
// slot holds that number.
//
// - ZeroSwitch: two forms of one source, the one a value of 0 builds and the one any other value
//   needs (the phase-modulation oscillator beside the plain one). Each block runs the first form
//   while the cell holds 0 (either sign) and the second otherwise; the form not running keeps its
//   state as it was. The unit has the larger of the two output counts; a one-output form running
//   in a two-output switch gives its output on both.
//   Side by side, each form runs in its own lanes: a group whose switches are all in one form runs
//   that form's lanes, a group of both runs each form's lanes over the switches in that form.
// - SlotSettings: a unit built from numbers, and cells that move them: at the start of every block
//   each cell whose value moved (bit for bit) since the last block sends the unit its setting
//   (units::Setting of that value), which recomputes what the unit's constructor computes from it.
//
// - SlotScale: a source (or, without one, its one input) times a factor that a slot's cell gives
//   (worked out from the cell's value once a block, where it moved), hashing as the source piped
//   into a fixed factor does, or as the source alone where the number's form has no factor unit
//   (without a source: as a fixed factor does).
//
// The first two hash as their first (or only) unit does, so that a network around them gives its other
// members the same seeds as around that unit alone.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovix/units/cell.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

class ZeroSwitch final : public units::UnitBase<ZeroSwitch> {
 public:
  static constexpr std::uint64_t ID = 0x2e5c000000000001ULL;

  // Both forms take the same inputs.
  ZeroSwitch(units::SharedCell cell, units::UnitBox at_zero, units::UnitBox otherwise);
  ZeroSwitch(const ZeroSwitch& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const units::Setting& setting) noexcept override;
  void allocate() override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

  // True while the cell holds 0.
  [[nodiscard]] bool at_zero() const noexcept { return cell_->get() == 0.0f; }
  [[nodiscard]] const units::Cell& cell() const noexcept { return *cell_; }
  [[nodiscard]] units::Unit& form(bool zero) const noexcept { return zero ? *at_zero_ : *otherwise_; }

 private:
  units::SharedCell cell_;
  units::UnitBox at_zero_;
  units::UnitBox otherwise_;
};

class SlotSettings final : public units::UnitBase<SlotSettings> {
 public:
  static constexpr std::uint64_t ID = 0x2e5c000000000002ULL;

  // One cell and the setting it sends: `make(value)` of the cell's value.
  struct Follow {
    units::SharedCell cell;
    units::Setting (*make)(float value) noexcept;
  };

  // `unit` was built from the cells' present values.
  SlotSettings(units::UnitBox unit, std::vector<Follow> follows);
  // `unit` following `follows`, or `unit` itself where it follows none.
  [[nodiscard]] static units::UnitBox around(units::UnitBox unit, std::vector<Follow> follows);
  SlotSettings(const SlotSettings& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    follow();
    unit_->tick(input, output);
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    follow();
    unit_->process(n, input, output);
  }
  void set_sample_rate(double rate) override { unit_->set_sample_rate(rate); }
  void reset() noexcept override { unit_->reset(); }
  void set(const units::Setting& setting) noexcept override { unit_->set(setting); }
  void allocate() override { unit_->allocate(); }
  void route(std::span<const units::SignalInfo> inputs, std::span<units::SignalInfo> outputs) const override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override { return unit_->ping(probe, hash); }

 private:
  static constexpr std::size_t MAX_FOLLOWS = 4;
  void follow() noexcept;

  units::UnitBox unit_;
  std::vector<Follow> follows_;
  std::array<float, MAX_FOLLOWS> last_{};
};

class SlotScale final : public units::UnitBase<SlotScale> {
 public:
  static constexpr std::uint64_t ID = 0x2e5c000000000003ULL;
  // The factor for a cell value and a parameter of the form.
  using Factor = float (*)(float value, float param) noexcept;
  // How the number's form hashes: the source alone, or the source piped into a factor unit.
  enum class Hash : std::uint8_t { Source, Piped };

  // `source`: no input, one output; or null for a one-input scaler.
  SlotScale(units::UnitBox source, units::SharedCell cell, Factor factor, float param, Hash hash);
  SlotScale(const SlotScale& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override {
    if (source_) source_->set_sample_rate(rate);
  }
  void reset() noexcept override {
    if (source_) source_->reset();
  }
  void set(const units::Setting& setting) noexcept override {
    if (source_) source_->set(setting);
  }
  void allocate() override {
    if (source_) source_->allocate();
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;
  [[nodiscard]] bool has_source() const noexcept { return source_ != nullptr; }

  // The factor for the cell's present value (worked out again only when it moved).
  [[nodiscard]] float factor() noexcept { return factor_of(cell_->get()); }
  [[nodiscard]] units::Unit& source() const noexcept { return *source_; }
  [[nodiscard]] const units::Cell& cell() const noexcept { return *cell_; }
  // The factor for a cell value the caller read (the cell's present one).
  [[nodiscard]] float factor_of(float v) noexcept {
    if (std::bit_cast<std::uint32_t>(v) != std::bit_cast<std::uint32_t>(last_)) {
      last_ = v;
      factor_ = make_(v, param_);
    }
    return factor_;
  }

 private:
  units::UnitBox source_;
  units::SharedCell cell_;
  Factor make_;
  float param_;
  Hash hash_;
  float last_;
  float factor_;
};

}  // namespace tovix::kernels
