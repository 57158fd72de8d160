// Execution plans: a fixed set of units run as an ordered list of steps.
//
// Each input port of a step, and each output of the plan, is fed by the sum of a list of taps; a
// tap names a plan input or an output port of an earlier step. `PlanBuilder` assembles a plan
// and `build` turns it into an `ExecPlan`, itself a unit, so plans nest in networks and in each
// other.
//
// Wiring. `build` looks at each step's taps once:
//   - every port k reads exactly plan input k          -> the unit reads the plan inputs in place;
//   - every port k reads exactly output k of one step s -> the unit reads step s's outputs in place;
//   - anything else (no ports, an empty or multi-tap port, a permutation, a mix) -> gathered:
//     each port's taps are summed, in list order from zero, into the step's own input buffer.
// Sums and copies inside the plan run on whole groups of 8 samples.
//
// Every buffer is allocated by `add_unit` and `build`; processing allocates nothing. The per-sample
// tick runs a one-sample block through dedicated one-sample buffers.
//
// Structure errors (a forward tap, an unknown step or port, an out-of-range step, port or output
// in the setters) are broken invariants of the builder's caller and stop the program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::dsp_exec {

// The index of a step in its plan, counted from 0 in the order of `add_unit`.
using StepId = std::size_t;

// One source of a sum: an output port of a step, or a plan input.
struct Tap {
  enum class Kind : std::uint8_t { StepOutput, PlanInput };
  Kind kind{Kind::PlanInput};
  StepId step{0};        // StepOutput: the step read
  std::size_t index{0};  // StepOutput: its output port; PlanInput: the plan input

  [[nodiscard]] static constexpr Tap step_output(StepId step, std::size_t port) noexcept {
    return Tap{Kind::StepOutput, step, port};
  }
  [[nodiscard]] static constexpr Tap plan_input(std::size_t input) noexcept {
    return Tap{Kind::PlanInput, 0, input};
  }
  friend bool operator==(const Tap&, const Tap&) = default;
};

// How a step's unit gets its input.
enum class Wiring : std::uint8_t { Gathered, DirectFromInputs, DirectFromStep };

// One unit and its wiring.
struct Step {
  Wiring wiring{Wiring::Gathered};
  StepId source{0};  // DirectFromStep: the step read in place
  std::vector<std::vector<Tap>> port_taps;
  units::BlockBuffer input;   // max(1, input count) channels
  units::BlockBuffer output;  // max(1, output count) channels
  units::UnitBox unit;
  std::size_t input_count{0};
  std::size_t output_count{0};

  Step() = default;
  Step(Step&&) noexcept = default;
  Step& operator=(Step&&) noexcept = default;
  // A copy copies the unit with its state; buffers are fresh.
  Step(const Step& other);
  Step& operator=(const Step&) = delete;
};

class ExecPlan;

class PlanBuilder {
 public:
  PlanBuilder(std::size_t inputs, std::size_t outputs);

  // Appends a gathered step owning `unit` and returns its id (the number of steps before).
  // Units must be added so that every step reads only earlier steps.
  StepId add_unit(units::UnitBox unit);
  // Replaces the taps of input port `port` of step `step`.
  void set_port_taps(StepId step, std::size_t port, std::vector<Tap> taps);
  // Replaces the taps of plan output `output`.
  void set_output_taps(std::size_t output, std::vector<Tap> taps);

  [[nodiscard]] std::size_t step_count() const noexcept { return steps_.size(); }

  // Decides each step's wiring, checks the tap order and hands the steps to the plan.
  [[nodiscard]] ExecPlan build() &&;

 private:
  std::vector<Step> steps_;
  std::vector<std::vector<Tap>> output_taps_;
  std::size_t inputs_;
  std::size_t outputs_;
};

class ExecPlan final : public units::UnitBase<ExecPlan> {
 public:
  static constexpr std::uint64_t ID = 0x9eda15b10c4ec001ULL;

  ExecPlan(const ExecPlan& other);
  ExecPlan(ExecPlan&& other) noexcept;

  // Runs `size` <= 64 samples. `input` may hold fewer channels than the plan has inputs (the
  // missing ones read silence); only the first outputs() channels of `output` are written.
  void run_block(std::size_t size, std::span<const float* const> input,
                 std::span<float* const> output) noexcept;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const units::Setting& setting) noexcept override;
  void allocate() override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  // Every step in lanes (its unit's lane form, or its units one lane after the other), wired and
  // summed as the plan is.
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

  [[nodiscard]] std::span<const Step> steps() const noexcept { return steps_; }
  [[nodiscard]] const std::vector<std::vector<Tap>>& output_taps() const noexcept {
    return output_taps_;
  }

 private:
  friend class PlanBuilder;
  class Lanes;
  ExecPlan(std::vector<Step> steps, std::vector<std::vector<Tap>> output_taps, std::size_t inputs,
           std::size_t outputs);

  // One sum of taps, resolved to the samples it reads: `count` sources from `first` in the
  // source list, written to `dst` (a step's input channel; null for a plan output).
  struct Sum {
    float* dst{nullptr};
    std::uint32_t first{0};
    std::uint32_t count{0};
  };
  // One step, resolved: its unit, where it reads and writes, and its port sums.
  struct Run {
    units::Unit* unit{nullptr};
    // For a presence-metered step: the metered unit and the bus flag. While the flag is off the
    // step runs the metered unit straight away (one indirect call instead of two).
    units::Unit* bare{nullptr};
    const std::atomic<bool>* metering{nullptr};
    const float* const* in{nullptr};
    float* const* out{nullptr};
    std::uint32_t first_sum{0};
    std::uint32_t sums{0};
  };
  // Resolves every tap and step to the buffers of this plan (they keep their storage when the
  // plan moves; a copy resolves its own).
  void resolve();

  std::vector<Step> steps_;
  std::vector<std::vector<Tap>> output_taps_;
  units::BlockBuffer plan_input_;
  units::BlockBuffer tick_input_;
  units::BlockBuffer tick_output_;
  std::vector<const float*> sources_;
  std::vector<Sum> sums_;  // the gathered steps' ports in step order, then the plan outputs
  std::vector<Run> runs_;
  std::size_t output_sums_{0};
};

}  // namespace tovix::dsp_exec
