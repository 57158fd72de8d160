#include "tovix/dsp_exec/plan.hpp"
#include "tovix/dsp_exec/opened_tap.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/dsp_exec/product_fold.hpp"

#include "tovix/numeric/invariant.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>


namespace tovix::dsp_exec {

namespace {

// Sums and copies inside a plan run on whole groups of this many samples.
constexpr std::size_t GROUP = 8;

[[nodiscard]] std::size_t group_len(std::size_t size) noexcept {
  return (size + GROUP - 1) / GROUP * GROUP;
}

template <class... Args>
[[noreturn]] void broken(const char* format, Args... args) noexcept {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  numeric::broken_invariant(text);
}

}  // namespace

Step::Step(const Step& other)
    : wiring(other.wiring),
      source(other.source),
      port_taps(other.port_taps),
      input(other.input),
      output(other.output),
      unit(other.unit ? other.unit->clone() : nullptr),
      input_count(other.input_count),
      output_count(other.output_count) {}

PlanBuilder::PlanBuilder(std::size_t inputs, std::size_t outputs)
    : output_taps_(outputs), inputs_(inputs), outputs_(outputs) {}

StepId PlanBuilder::add_unit(units::UnitBox unit) {
  if (!unit) numeric::broken_invariant("add_unit: empty unit");
  Step step;
  step.input_count = unit->inputs();
  step.output_count = unit->outputs();
  step.port_taps.resize(step.input_count);
  step.input.resize(std::max<std::size_t>(1, step.input_count));
  step.output.resize(std::max<std::size_t>(1, step.output_count));
  step.unit = std::move(unit);
  steps_.push_back(std::move(step));
  return steps_.size() - 1;
}

void PlanBuilder::set_port_taps(StepId step, std::size_t port, std::vector<Tap> taps) {
  if (step >= steps_.size() || port >= steps_[step].port_taps.size()) {
    broken("set_port_taps: step %zu port %zu out of range", step, port);
  }
  steps_[step].port_taps[port] = std::move(taps);
}

void PlanBuilder::set_output_taps(std::size_t output, std::vector<Tap> taps) {
  if (output >= output_taps_.size()) broken("set_output_taps: output %zu out of range", output);
  output_taps_[output] = std::move(taps);
}

ExecPlan PlanBuilder::build() && {
  const std::size_t input_channels = std::max<std::size_t>(1, inputs_);

  // Wiring: in place when every port k reads exactly plan input k, or exactly output k of one
  // step; gathered otherwise.
  for (Step& step : steps_) {
    step.wiring = Wiring::Gathered;
    if (step.input_count == 0) continue;
    bool from_inputs = true;
    bool from_step = true;
    StepId source = 0;
    for (std::size_t k = 0; k < step.input_count; ++k) {
      const auto& taps = step.port_taps[k];
      if (taps.size() != 1) {
        from_inputs = from_step = false;
        break;
      }
      const Tap& t = taps.front();
      from_inputs = from_inputs && t.kind == Tap::Kind::PlanInput && t.index == k;
      if (t.kind == Tap::Kind::StepOutput && t.index == k) {
        if (k == 0) source = t.step;
        from_step = from_step && t.step == source;
      } else {
        from_step = false;
      }
    }
    if (from_inputs) {
      step.wiring = Wiring::DirectFromInputs;
    } else if (from_step) {
      step.wiring = Wiring::DirectFromStep;
      step.source = source;
    }
  }

  // Order: every step reads only earlier steps, and the plan outputs read existing steps.
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    for (const auto& taps : steps_[i].port_taps) {
      for (const Tap& t : taps) {
        if (t.kind == Tap::Kind::StepOutput && t.step >= i) {
          broken("forward tap: step %zu reads step %zu (not topo-ordered)", i, t.step);
        }
      }
    }
  }
  for (const auto& taps : output_taps_) {
    for (const Tap& t : taps) {
      if (t.kind == Tap::Kind::StepOutput && t.step >= steps_.size()) {
        broken("output taps unknown step %zu", t.step);
      }
    }
  }

  // Every tap must read an existing port of its step, or an existing plan input channel.
  auto check_tap = [&](const Tap& t) {
    if (t.kind == Tap::Kind::StepOutput) {
      if (t.index >= steps_[t.step].output.channels()) {
        broken("tap reads output %zu of step %zu (no such port)", t.index, t.step);
      }
    } else if (t.index >= input_channels) {
      broken("tap reads plan input %zu (no such input)", t.index);
    }
  };
  for (const Step& step : steps_) {
    for (const auto& taps : step.port_taps) {
      for (const Tap& t : taps) check_tap(t);
    }
  }
  for (const auto& taps : output_taps_) {
    for (const Tap& t : taps) check_tap(t);
  }

  return ExecPlan(std::move(steps_), std::move(output_taps_), inputs_, outputs_);
}

ExecPlan::ExecPlan(std::vector<Step> steps, std::vector<std::vector<Tap>> output_taps,
                   std::size_t inputs, std::size_t outputs)
    : units::UnitBase<ExecPlan>(inputs, outputs),
      steps_(std::move(steps)),
      output_taps_(std::move(output_taps)),
      plan_input_(std::max<std::size_t>(1, inputs)),
      tick_input_(std::max<std::size_t>(1, inputs)),
      tick_output_(std::max<std::size_t>(1, outputs)) {
  resolve();
}

ExecPlan::ExecPlan(const ExecPlan& other)
    : units::UnitBase<ExecPlan>(other),
      steps_(other.steps_),
      output_taps_(other.output_taps_),
      plan_input_(other.plan_input_),
      tick_input_(other.tick_input_),
      tick_output_(other.tick_output_) {
  resolve();
}

ExecPlan::ExecPlan(ExecPlan&& other) noexcept
    : units::UnitBase<ExecPlan>(other),
      steps_(std::move(other.steps_)),
      output_taps_(std::move(other.output_taps_)),
      plan_input_(std::move(other.plan_input_)),
      tick_input_(std::move(other.tick_input_)),
      tick_output_(std::move(other.tick_output_)),
      sources_(std::move(other.sources_)),
      sums_(std::move(other.sums_)),
      runs_(std::move(other.runs_)),
      output_sums_(other.output_sums_) {}

void ExecPlan::resolve() {
  auto source_of = [&](const Tap& tap) -> const float* {
    if (tap.kind == Tap::Kind::StepOutput) return steps_[tap.step].output.channel(tap.index);
    return plan_input_.channel(tap.index);
  };
  auto add_sum = [&](const std::vector<Tap>& taps, float* dst) {
    sums_.push_back(Sum{dst, static_cast<std::uint32_t>(sources_.size()), static_cast<std::uint32_t>(taps.size())});
    for (const Tap& t : taps) sources_.push_back(source_of(t));
  };
  sources_.clear();
  sums_.clear();
  runs_.clear();
  for (Step& step : steps_) {
    Run run{step.unit.get(), nullptr, nullptr, nullptr, step.output.outputs(),
            static_cast<std::uint32_t>(sums_.size()), 0};
    if (step.unit->type_id() == PresenceTap::ID) {
      auto& tap = static_cast<PresenceTap&>(*step.unit);
      run.bare = &tap.wrapped();
      run.metering = &tap.enabled_flag();
    }
    switch (step.wiring) {
      case Wiring::Gathered:
        for (std::size_t k = 0; k < step.input_count; ++k) add_sum(step.port_taps[k], step.input.channel(k));
        run.sums = static_cast<std::uint32_t>(step.input_count);
        run.in = step.input.inputs();
        break;
      case Wiring::DirectFromInputs:
        run.in = plan_input_.inputs();
        break;
      case Wiring::DirectFromStep:
        run.in = steps_[step.source].output.inputs();
        break;
    }
    runs_.push_back(run);
  }
  output_sums_ = sums_.size();
  for (const auto& taps : output_taps_) add_sum(taps, nullptr);
}

namespace {

// dst = the sum of `count` sources over `len` samples, in list order from zero (so a first
// source's negative zero turns positive); zeros when there is none. Four lanes at a time: the
// same additions, sample by sample.
void sum_into(float* dst, const float* const* src, std::size_t count, std::size_t len) noexcept {
  namespace simd = units::simd;
  const simd::F4 zero = simd::splat(0.0f);
  const std::size_t whole = len & ~(simd::LANES - 1);
  switch (count) {
    case 0:
      std::fill(dst, dst + len, 0.0f);
      return;
    case 1: {  // the usual port: one source, a group of eight a step
      const float* a = src[0];
      std::size_t i = 0;
      for (; i + 2 * simd::LANES <= whole; i += 2 * simd::LANES) {
        simd::store(dst + i, simd::load(a + i) + zero);
        simd::store(dst + i + simd::LANES, simd::load(a + i + simd::LANES) + zero);
      }
      for (; i < whole; i += simd::LANES) simd::store(dst + i, simd::load(a + i) + zero);
      for (; i < len; ++i) dst[i] = a[i] + 0.0f;
      return;
    }
    case 2: {
      const float* a = src[0];
      const float* b = src[1];
      for (std::size_t i = 0; i < whole; i += simd::LANES) {
        simd::store(dst + i, (simd::load(a + i) + zero) + simd::load(b + i));
      }
      for (std::size_t i = whole; i < len; ++i) dst[i] = (a[i] + 0.0f) + b[i];
      return;
    }
    default:
      break;
  }
  for (std::size_t i = 0; i < whole; i += simd::LANES) {
    simd::F4 acc = simd::load(src[0] + i) + zero;
    for (std::size_t t = 1; t < count; ++t) acc += simd::load(src[t] + i);
    simd::store(dst + i, acc);
  }
  for (std::size_t i = whole; i < len; ++i) {
    float acc = src[0][i] + 0.0f;
    for (std::size_t t = 1; t < count; ++t) acc += src[t][i];
    dst[i] = acc;
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// The wide vectors below pass only between always-inlined helpers built into the same wide
// function, so the ABI note about passing them does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// sum_into of several sources, V (sixteen or eight floats) at a time: the same additions,
// element by element.
template <class V>
[[gnu::always_inline]] inline void sum_of(float* dst, const float* const* src, std::size_t count,
                                          std::size_t len) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  const V zero = V{};
  std::size_t i = 0;
  for (; i + W <= len; i += W) {
    V acc = units::lane_load<V>(src[0] + i) + zero;
    for (std::size_t t = 1; t < count; ++t) acc += units::lane_load<V>(src[t] + i);
    units::lane_store(dst + i, acc);
  }
  for (; i < len; ++i) {
    float acc = src[0][i] + 0.0f;
    for (std::size_t t = 1; t < count; ++t) acc += src[t][i];
    dst[i] = acc;
  }
}
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void sum_sixteen(float* dst, const float* const* src,
                                                                             std::size_t count,
                                                                             std::size_t len) noexcept {
  sum_of<float __attribute__((vector_size(64)))>(dst, src, count, len);
  __builtin_ia32_vzeroupper();
}
__attribute__((target("avx2"))) void sum_eight(float* dst, const float* const* src, std::size_t count,
                                               std::size_t len) noexcept {
  sum_of<float __attribute__((vector_size(32)))>(dst, src, count, len);
  __builtin_ia32_vzeroupper();
}
#pragma GCC diagnostic pop
#else
void sum_sixteen(float*, const float* const*, std::size_t, std::size_t) noexcept {}
void sum_eight(float*, const float* const*, std::size_t, std::size_t) noexcept {}
#endif

// sum_into over interleaved lanes: sixteen floats to a vector where the machine has them, else
// eight where it has them (the usual single source through offset_lanes).
void lane_sum_into(float* dst, const float* const* src, std::size_t count, std::size_t total) noexcept {
  if (count > 0 && units::lane_width() == 16) return sum_sixteen(dst, src, count, total);
  if (count == 1) return units::offset_lanes(total, src[0], 0.0f, dst);
  if (count > 1 && units::has_eight_lanes()) return sum_eight(dst, src, count, total);
  sum_into(dst, src, count, total);
}

}  // namespace

void ExecPlan::run_block(std::size_t size, std::span<const float* const> input,
                         std::span<float* const> output) noexcept {
  if (size == 0) return;
  size = std::min(size, units::MAX_BLOCK);
  const std::size_t len = group_len(size);

  // Plan inputs: the caller's samples (its buffers hold exactly `size`), padded to the group.
  for (std::size_t c = 0; c < inputs(); ++c) {
    float* dst = plan_input_.channel(c);
    std::size_t copied = 0;
    if (c < input.size() && input[c] != nullptr) {
      std::copy_n(input[c], size, dst);
      copied = size;
    }
    std::fill(dst + copied, dst + len, 0.0f);
  }

  const Sum* sums = sums_.data();
  const float* const* sources = sources_.data();
  for (const Run& run : runs_) {
    for (std::uint32_t k = 0; k < run.sums; ++k) {
      const Sum& s = sums[run.first_sum + k];
      sum_into(s.dst, sources + s.first, s.count, len);
    }
    units::Unit* unit = run.unit;
    if (run.metering != nullptr && !run.metering->load(std::memory_order_relaxed)) unit = run.bare;
    unit->process(size, run.in, run.out);
  }

  const std::size_t outs = std::min(outputs(), output.size());
  for (std::size_t o = 0; o < outs; ++o) {
    const Sum& s = sums[output_sums_ + o];
    sum_into(output[o], sources + s.first, s.count, size);
  }
}

void ExecPlan::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  run_block(n, std::span<const float* const>(input, input ? inputs() : 0),
            std::span<float* const>(output, output ? outputs() : 0));
}

void ExecPlan::tick(const float* input, float* output) noexcept {
  for (std::size_t c = 0; c < inputs(); ++c) tick_input_.channel(c)[0] = input[c];
  run_block(1, std::span<const float* const>(tick_input_.inputs(), inputs()),
            std::span<float* const>(tick_output_.outputs(), outputs()));
  for (std::size_t o = 0; o < outputs(); ++o) output[o] = tick_output_.channel(o)[0];
}

void ExecPlan::set_sample_rate(double rate) {
  for (Step& s : steps_) s.unit->set_sample_rate(rate);
}

void ExecPlan::reset() noexcept {
  for (Step& s : steps_) s.unit->reset();
}

void ExecPlan::set(const units::Setting& setting) noexcept {
  for (Step& s : steps_) s.unit->set(setting);
}

void ExecPlan::allocate() {
  for (Step& s : steps_) s.unit->allocate();
}

std::uint64_t ExecPlan::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = units::hash_step(hash, ID);
  for (Step& s : steps_) h = s.unit->ping(probe, h);
  return h;
}

// ---------------------------------------------------------------------------------------------
// Lanes
// ---------------------------------------------------------------------------------------------

class ExecPlan::Lanes final : public units::LaneUnit {
 public:
  explicit Lanes(const ExecPlan& plan)
      : inputs_(plan.inputs()), silence_(1), members_(2 * plan.steps_.size()) {
    const std::size_t steps = plan.steps_.size();
    forms_.reserve(steps);
    wiring_.reserve(steps);
    for (const Step& step : plan.steps_) {
      // A metered step runs its unit's lane form straight from this loop while the bus is off.
      forms_.emplace_back(*step.unit);
      wiring_.push_back({step.wiring, step.source, step.port_taps});
    }
    output_taps_ = plan.output_taps_;
    assign_channels(plan);

    // Where each step reads and what each sum adds, resolved once to these buffers. The plan's
    // inputs are read where the caller has them: the pointers to them are set at each run, and
    // until then (and for good, past the inputs the plan has) read silence.
    plan_input_.assign(std::max<std::size_t>(1, inputs_), silence_.channel(0));
    auto source_of = [&](const Tap& tap) -> const float* {
      if (tap.kind == Tap::Kind::StepOutput) return out_ptrs_[out_first_[tap.step] + tap.index];
      if (tap.index < inputs_) {
        input_sources_.push_back(InputSource{static_cast<std::uint32_t>(sources_.size()),
                                             static_cast<std::uint32_t>(tap.index)});
      }
      return silence_.channel(0);
    };
    auto add_sum = [&](const std::vector<Tap>& taps, float* dst) {
      sums_.push_back(Sum{dst, static_cast<std::uint32_t>(sources_.size()), static_cast<std::uint32_t>(taps.size())});
      for (const Tap& t : taps) sources_.push_back(source_of(t));
    };
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      Run run{static_cast<std::uint32_t>(sums_.size()), 0, nullptr, out_ptrs_.data() + out_first_[k]};
      switch (step.wiring) {
        case Wiring::Gathered:
          for (std::size_t c = 0; c < step.input_count; ++c) add_sum(step.port_taps[c], in_ptrs_[in_first_[k] + c]);
          run.sums = static_cast<std::uint32_t>(step.input_count);
          run.in = step.input_count > 0 ? in_ptrs_.data() + in_first_[k] : silence_.inputs();
          break;
        case Wiring::DirectFromInputs:
          run.in = plan_input_.data();
          break;
        case Wiring::DirectFromStep:
          run.in = out_ptrs_.data() + out_first_[step.source];
          break;
      }
      runs_.push_back(run);
    }
    output_sums_ = sums_.size();
    plan_outputs_ = output_taps_.size();
    for (const auto& taps : output_taps_) add_sum(taps, nullptr);
    find_held(plan);
    find_fold(plan);
    for (std::size_t k = 0; k < steps; ++k) {
      Run& run = runs_[k];
      run.form = &forms_[k].form();
      run.call = (run.held_in | run.held_out) != 0 ? Call::Held : k == fold_step_ ? Call::Fold : Call::Plain;
      run.path = run.sums != 0 || run.call == Call::Held ? Path::Other
                 : run.call == Call::Fold                ? Path::Fold
                                                         : Path::Plain;
      if (forms_[k].has_tap()) tapped_.push_back(static_cast<std::uint32_t>(k));
    }
    find_fused(plan);
    buses_.resize(units::LANE_SLOTS * tapped_.size());
    step_count_ = steps;
    runs_end_ = runs_.data() + runs_.size();
    reads_inputs_ = inputs_ > 0 || !input_sources_.empty();
    groups_.resize(units::LANE_SLOTS * 2 * steps);
  }

  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    if (unit.type_id() != ExecPlan::ID || unit.inputs() != inputs_) return false;
    const auto& plan = static_cast<const ExecPlan&>(unit);
    if (plan.steps_.size() != forms_.size() || plan.output_taps_ != output_taps_) return false;
    for (std::size_t k = 0; k < forms_.size(); ++k) {
      const Step& step = plan.steps_[k];
      const Wire& w = wiring_[k];
      if (step.wiring != w.wiring || step.source != w.source || step.port_taps != w.taps) return false;
      if (!forms_[k].accepts(*step.unit)) return false;
    }
    return true;
  }

  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    if (n == 0) return;
    n = std::min(n, units::MAX_BLOCK);
    // The caller's inputs, read in place (outputs never alias them, and nothing here writes them).
    // (Laid out after the run: an instrument's plans read none.)
    if (reads_inputs_) [[unlikely]] {
      for (std::size_t c = 0; c < inputs_; ++c) plan_input_[c] = in[c];
      for (const InputSource& s : input_sources_) sources_[s.at] = in[s.input];
    }
    // What the plan keeps of the group's slot, looked at again only when the group is not the
    // one it was found for.
    Slot& kept = slots_[group.slot % units::LANE_SLOTS];
    if (!kept.group.holds(group)) [[unlikely]] find_slot(group, kept);
    bool open = kept.bus->load(std::memory_order_relaxed);
    if (kept.buses > 1) [[unlikely]]
      open = open || any_bus_on(group.slot % units::LANE_SLOTS, kept.buses);
    if (open) [[unlikely]] {
      run_opened(n, group.width, kept.groups, out);
      return;
    }
    run_steps(n, group.width, kept, out);
  }

 private:
  // How a step runs: its form's run, its run with held channels, or its run folding the plan
  // output's sum into it (where the form has that pass).
  enum class Call : std::uint8_t { Plain, Held, Fold };
  // The way a step goes in the straight run: its form's run or its fold, with nothing to gather
  // (the usual steps, inline), a product run with the fold step after it in one pass (see
  // find_fused), or anything else (sums to gather, held channels).
  enum class Path : std::uint8_t { Plain, Fold, Fused, Other };

  // What the plan keeps of a group's slot: the group it was found for, the steps' groups, and the
  // distinct bus flags of the tapped steps (lane 0's, as each opened tap reads).
  struct Slot {
    units::LaneGroupSeen group;
    const units::LaneGroup* groups{nullptr};  // step k's units at k, what runs of them at steps + k
    const units::LaneGroup* running{nullptr};  // groups + steps
    const std::atomic<bool>* bus{nullptr};    // the first bus; a flag never on without taps
    std::uint32_t buses{0};                   // how many distinct buses, from buses_
  };

  // Brings the slot's members up to date with the group, then its buses (found again when lane
  // 0's unit changes) and its steps' groups.
  [[gnu::noinline]] void find_slot(const units::LaneGroup& group, Slot& kept) noexcept {
    const std::size_t steps = step_count_;
    // Members: step k's unit at k, what runs of it while no bus is on at steps + k.
    const bool first_changed =
        members_.update(group, [this, steps](units::Unit& unit, units::Unit** found, std::size_t l, std::size_t slot) {
          const auto& plan_steps = static_cast<ExecPlan&>(unit).steps_;
          for (std::size_t k = 0; k < steps; ++k) {
            units::Unit* u = plan_steps[k].unit.get();
            found[k * units::LaneMembers::STRIDE] = u;
            found[(steps + k) * units::LaneMembers::STRIDE] = forms_[k].find(*u, l, slot);
          }
        });
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    if (first_changed || kept.bus == nullptr) {
      const std::atomic<bool>** buses = buses_.data() + slot * tapped_.size();
      std::uint32_t count = 0;
      for (const std::uint32_t k : tapped_) {
        const std::atomic<bool>* flag = forms_[k].bus_flag(slot);
        if (std::find(buses, buses + count, flag) == buses + count) buses[count++] = flag;
      }
      kept.bus = count > 0 ? buses[0] : &no_bus_;
      kept.buses = count;
    }
    // The steps' groups, made again only when the group differs from the one they were made for.
    units::LaneGroup* g = groups_.data() + slot * 2 * steps;
    if (steps > 0 && !units::made_for(g[0], group)) {
      for (std::size_t c = 0; c < 2 * steps; ++c) g[c] = members_.group(group, c);
    }
    kept.groups = steps > 0 ? g : nullptr;
    kept.running = steps > 0 ? g + steps : nullptr;
    kept.group.see(group);
  }

  // Whether any of the slot's buses past the first is on.
  [[gnu::noinline]] bool any_bus_on(std::size_t slot, std::uint32_t buses) const noexcept {
    const std::atomic<bool>* const* flags = buses_.data() + slot * tapped_.size();
    for (std::uint32_t b = 1; b < buses; ++b) {
      if (flags[b]->load(std::memory_order_relaxed)) return true;
    }
    return false;
  }

  struct Wire {
    Wiring wiring;
    StepId source;
    std::vector<std::vector<Tap>> taps;
  };
  struct Sum {
    float* dst{nullptr};
    std::uint32_t first{0};
    std::uint32_t count{0};
    bool held{false};  // one held source: its first frame only
  };
  // A sum's source that is a plan input: sources_[at] is input `input` of the run.
  struct InputSource {
    std::uint32_t at{0};
    std::uint32_t input{0};
  };
  struct Run {
    std::uint32_t first_sum{0};
    std::uint32_t sums{0};
    const float* const* in{nullptr};
    float* const* out{nullptr};
    std::uint32_t held_in{0};   // inputs that come held
    std::uint32_t held_out{0};  // outputs that go held
    units::LaneUnit* form{nullptr};  // what runs while no bus of the step's tap is on
    Call call{Call::Plain};
    Path path{Path::Plain};
  };

  // Every step in order, each through its opened tap (which runs each lane's tap alone while its
  // bus is on), then the plan's outputs.
  [[gnu::noinline]] void run_opened(std::size_t n, std::size_t w, const units::LaneGroup* groups,
                                    float* const* out) noexcept {
    const std::size_t steps = runs_.size();
    const units::LaneGroup* running = groups + steps;
    bool folded = false;
    for (std::size_t k = 0; k < steps; ++k) {
      const Run& r = runs_[k];
      if (r.sums != 0) run_sums(r, n, w);
      switch (r.call) {
        case Call::Held:
          forms_[k].run_held(n, groups[k], running[k], r.in, r.out, r.held_in, r.held_out);
          continue;
        case Call::Fold:
          folded = forms_[k].run_plus_zero(n, groups[k], running[k], r.in, out[fold_output_]);
          if (folded) continue;
          break;
        case Call::Plain:
          break;
      }
      forms_[k].run(n, groups[k], running[k], r.in, r.out);
    }
    run_outputs(n * w, out, folded);
  }

  // Every step's form straight, in order, then the plan's outputs. Few values live across the
  // calls, so that the loop keeps them in registers.
  [[gnu::always_inline]] void run_steps(std::size_t n, std::size_t w, const Slot& kept, float* const* out) noexcept {
    const Run* r = runs_.data();
    const Run* const end = runs_end_;
    const units::LaneGroup* g = kept.running;  // what runs of each step's units
    float* const plus_zero = fold_step_ < step_count_ ? out[fold_output_] : nullptr;
    bool folded = false;
    for (; r != end; ++r, ++g) {
      if (r->path == Path::Plain) [[likely]] {
        r->form->run(n, *g, r->in, r->out);
      } else if (r->path == Path::Fused) [[likely]] {
        // This product step and the fold step after it in one pass: the product's buffer, which
        // only the fold step reads, is never written.
        if (r->sums != 0) run_sums(*r, n, w);
        const float* factors[2];
        product_->run_factors(n, *g, r->in, factors);
        fused_->run_product_plus_zero(n, g[1], factors[0], factors[1], plus_zero);
        folded = true;
        ++r, ++g;
      } else if (r->path == Path::Fold) {
        // The step whose output only a plan output reads, alone: it writes that output's sum
        // itself where its form can.
        folded = r->form->run_plus_zero(n, *g, r->in, plus_zero);
        if (!folded) r->form->run(n, *g, r->in, r->out);
      } else {
        folded = run_other(*r, n, *g, plus_zero) || folded;
      }
    }
    if (plan_outputs_ > (folded ? 1u : 0u)) run_outputs(n * w, out, folded);
  }

  // A step of Path::Other: its sums, then its form's run as its call says; true when it folded.
  [[gnu::noinline]] bool run_other(const Run& r, std::size_t n, const units::LaneGroup& g, float* plus_zero) noexcept {
    if (r.sums != 0) run_sums(r, n, g.width);
    switch (r.call) {
      case Call::Held:
        r.form->run_held(n, g, r.in, r.out, r.held_in, r.held_out);
        return false;
      case Call::Fold:
        if (r.form->run_plus_zero(n, g, r.in, plus_zero)) return true;
        break;
      case Call::Plain:
        break;
    }
    r.form->run(n, g, r.in, r.out);
    return false;
  }

  // A step's gathered input sums.
  [[gnu::noinline]] void run_sums(const Run& r, std::size_t n, std::size_t w) noexcept {
    const float* const* sources = sources_.data();
    for (std::uint32_t s = 0; s < r.sums; ++s) {
      const Sum& sum = sums_[r.first_sum + s];
      lane_sum_into(sum.dst, sources + sum.first, sum.count, sum.held ? w : n * w);
    }
  }

  // The plan's outputs, but a folded one.
  void run_outputs(std::size_t total, float* const* out, bool folded) noexcept {
    const float* const* sources = sources_.data();
    for (std::size_t o = 0; o < plan_outputs_; ++o) {
      if (folded && o == fold_output_) continue;
      const Sum& sum = sums_[output_sums_ + o];
      lane_sum_into(out[o], sources + sum.first, sum.count, total);
    }
  }

  // A step's output goes held where its form gives it so and every reader takes it so: a step
  // reading it in place, or through a sum of it alone, on an input its form takes held. The
  // plan's own outputs and sums of several taps get full frames.
  void find_held(const ExecPlan& plan) {
    constexpr std::size_t MASK_BITS = 32;
    const auto bit = [](std::uint32_t mask, std::size_t c) { return c < MASK_BITS && (mask >> c & 1U) != 0; };
    const std::size_t steps = plan.steps_.size();
    std::vector<char> held(out_first_[steps], 0);
    for (std::size_t k = 0; k < steps; ++k) {
      const std::uint32_t gives = forms_[k].held_outputs();
      for (std::size_t c = 0; c < plan.steps_[k].output_count; ++c) held[out_first_[k] + c] = bit(gives, c);
    }
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      const std::uint32_t takes = forms_[k].held_inputs();
      if (step.wiring == Wiring::DirectFromStep) {
        const std::size_t from = out_first_[step.source];
        for (std::size_t c = from; c < out_first_[step.source + 1]; ++c) {
          if (c - from < step.input_count && !bit(takes, c - from)) held[c] = 0;
        }
      } else if (step.wiring == Wiring::Gathered) {
        for (std::size_t c = 0; c < step.input_count; ++c) {
          const auto& taps = step.port_taps[c];
          for (const Tap& t : taps) {
            if (t.kind == Tap::Kind::StepOutput && (taps.size() != 1 || !bit(takes, c))) {
              held[out_first_[t.step] + t.index] = 0;
            }
          }
        }
      }
    }
    for (const auto& taps : output_taps_) {
      for (const Tap& t : taps) {
        if (t.kind == Tap::Kind::StepOutput) held[out_first_[t.step] + t.index] = 0;
      }
    }
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      Run& run = runs_[k];
      for (std::size_t c = 0; c < step.output_count && c < MASK_BITS; ++c) {
        if (held[out_first_[k] + c] != 0) run.held_out |= 1U << c;
      }
      if (step.wiring == Wiring::DirectFromStep) {
        for (std::size_t c = 0; c < step.input_count && c < MASK_BITS; ++c) {
          if (held[out_first_[step.source] + c] != 0) run.held_in |= 1U << c;
        }
      } else if (step.wiring == Wiring::Gathered) {
        for (std::size_t c = 0; c < step.input_count && c < MASK_BITS; ++c) {
          const auto& taps = step.port_taps[c];
          if (taps.size() == 1 && taps[0].kind == Tap::Kind::StepOutput &&
              held[out_first_[taps[0].step] + taps[0].index] != 0) {
            run.held_in |= 1U << c;
            sums_[run.first_sum + c].held = true;
          }
        }
      }
    }
  }

  // A plan output that is one step's one output alone, read by nothing else: the output's sum
  // (that output plus 0) can be the step's own last operation. The first such output, if any.
  void find_fold(const ExecPlan& plan) {
    const std::size_t steps = plan.steps_.size();
    std::vector<std::size_t> readers(steps, 0);
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      if (step.wiring == Wiring::DirectFromStep) readers[step.source] += 2;  // read in place: never folded
      if (step.wiring != Wiring::Gathered) continue;
      for (const auto& taps : step.port_taps) {
        for (const Tap& t : taps) {
          if (t.kind == Tap::Kind::StepOutput) ++readers[t.step];
        }
      }
    }
    for (const auto& taps : plan.output_taps_) {
      for (const Tap& t : taps) {
        if (t.kind == Tap::Kind::StepOutput) ++readers[t.step];
      }
    }
    for (std::size_t o = 0; o < plan.output_taps_.size(); ++o) {
      const auto& taps = plan.output_taps_[o];
      if (taps.size() != 1 || taps[0].kind != Tap::Kind::StepOutput) continue;
      const std::size_t k = taps[0].step;
      if (plan.steps_[k].output_count != 1 || readers[k] != 1) continue;
      fold_step_ = k;
      fold_output_ = o;
      return;
    }
  }

  // The fold step in one pass with the step before it, where that step's form gives a product of
  // two buffers (no input held) as its one output, which only the fold step reads, in place, and
  // the fold step's form can take its input as that product. While no bus is on (the only time the
  // straight run runs, and then what runs of a tapped step is the tapped unit's form), the
  // product step takes Path::Fused and the fold step is passed over.
  void find_fused(const ExecPlan& plan) {
    const std::size_t steps = plan.steps_.size();
    const std::size_t f = fold_step_;
    if (f >= steps || f == 0) return;
    const std::size_t p = f - 1;
    const Step& fold = plan.steps_[f];
    const Step& product = plan.steps_[p];
    if (fold.wiring != Wiring::DirectFromStep || fold.source != p || fold.input_count != 1) return;
    if (runs_[f].path != Path::Fold || runs_[p].call != Call::Plain) return;
    if (product.output_count != 1) return;
    auto* gives = dynamic_cast<ProductStep*>(&forms_[p].form());
    if (gives == nullptr || !gives->gives_product()) return;
    // No other reader of the product's output.
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      if (k != f && step.wiring == Wiring::DirectFromStep && step.source == p) return;
      if (step.wiring != Wiring::Gathered) continue;
      for (const auto& taps : step.port_taps) {
        for (const Tap& t : taps) {
          if (t.kind == Tap::Kind::StepOutput && t.step == p) return;
        }
      }
    }
    for (const auto& taps : plan.output_taps_) {
      for (const Tap& t : taps) {
        if (t.kind == Tap::Kind::StepOutput && t.step == p) return;
      }
    }
    auto* fused = dynamic_cast<ProductFold*>(&forms_[f].form());
    if (fused == nullptr || !fused->folds_product()) return;
    product_ = gives;
    fused_ = fused;
    runs_[p].path = Path::Fused;
  }

  // Gives every step's gathered inputs and outputs a channel of one shared pool, a channel
  // serving again once its last reader has run, so a run touches a few buffers that stay in
  // cache instead of one per port. A step's inputs and outputs are held together while it runs
  // (outputs never alias inputs); outputs the plan's own outputs read are never handed on.
  void assign_channels(const ExecPlan& plan) {
    const std::size_t steps = plan.steps_.size();
    constexpr std::size_t KEPT = static_cast<std::size_t>(-1);
    out_first_.assign(steps + 1, 0);
    in_first_.assign(steps + 1, 0);
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      out_first_[k + 1] = out_first_[k] + std::max<std::size_t>(1, step.output_count);
      in_first_[k + 1] = in_first_[k] + (step.wiring == Wiring::Gathered ? step.input_count : 0);
    }
    // The last step reading each output channel (the step itself when none does).
    std::vector<std::size_t> last(out_first_[steps], 0);
    for (std::size_t k = 0; k < steps; ++k) {
      for (std::size_t c = out_first_[k]; c < out_first_[k + 1]; ++c) last[c] = k;
    }
    for (std::size_t k = 0; k < steps; ++k) {
      const Step& step = plan.steps_[k];
      if (step.wiring == Wiring::DirectFromStep) {
        for (std::size_t c = out_first_[step.source]; c < out_first_[step.source + 1]; ++c) {
          last[c] = std::max(last[c], k);
        }
      } else if (step.wiring == Wiring::Gathered) {
        for (const auto& taps : step.port_taps) {
          for (const Tap& t : taps) {
            if (t.kind == Tap::Kind::StepOutput) {
              std::size_t& l = last[out_first_[t.step] + t.index];
              l = std::max(l, k);
            }
          }
        }
      }
    }
    for (const auto& taps : plan.output_taps_) {
      for (const Tap& t : taps) {
        if (t.kind == Tap::Kind::StepOutput) last[out_first_[t.step] + t.index] = KEPT;
      }
    }
    // Pool channels: the most recently freed is handed out first (it is the warmest).
    std::vector<std::size_t> out_slot(out_first_[steps]);
    std::vector<std::size_t> in_slot(in_first_[steps]);
    std::vector<std::size_t> free;
    std::size_t pool = 0;
    auto take = [&] {
      if (free.empty()) return pool++;
      const std::size_t c = free.back();
      free.pop_back();
      return c;
    };
    for (std::size_t k = 0; k < steps; ++k) {
      for (std::size_t c = in_first_[k]; c < in_first_[k + 1]; ++c) in_slot[c] = take();
      for (std::size_t c = out_first_[k]; c < out_first_[k + 1]; ++c) out_slot[c] = take();
      for (std::size_t c = in_first_[k]; c < in_first_[k + 1]; ++c) free.push_back(in_slot[c]);
      for (std::size_t j = 0; j <= k; ++j) {
        for (std::size_t c = out_first_[j]; c < out_first_[j + 1]; ++c) {
          if (last[c] == k) free.push_back(out_slot[c]);
        }
      }
    }
    pool_.resize(std::max<std::size_t>(1, pool));
    out_ptrs_.resize(out_slot.size());
    in_ptrs_.resize(in_slot.size());
    for (std::size_t c = 0; c < out_slot.size(); ++c) out_ptrs_[c] = pool_.channel(out_slot[c]);
    for (std::size_t c = 0; c < in_slot.size(); ++c) in_ptrs_[c] = pool_.channel(in_slot[c]);
  }

  std::size_t inputs_;
  std::vector<OpenedTap> forms_;
  std::vector<Wire> wiring_;
  std::vector<std::vector<Tap>> output_taps_;
  units::LaneBuffer silence_;  // the input of a step without inputs, and missing plan inputs: never written
  std::vector<const float*> plan_input_;  // the run's inputs, then silence up to one channel
  units::LaneBuffer pool_;
  std::vector<std::size_t> out_first_;  // step k's outputs: out_ptrs_[out_first_[k], out_first_[k + 1])
  std::vector<std::size_t> in_first_;   // step k's gathered inputs: in_ptrs_[in_first_[k], ...)
  std::vector<float*> out_ptrs_;
  std::vector<float*> in_ptrs_;
  std::vector<const float*> sources_;
  std::vector<InputSource> input_sources_;
  std::vector<Sum> sums_;
  std::vector<Run> runs_;
  std::size_t output_sums_{0};
  std::size_t plan_outputs_{0};
  std::size_t fold_step_{static_cast<std::size_t>(-1)};  // see find_fold; none: past every step
  std::size_t fold_output_{0};
  ProductStep* product_{nullptr};  // the product step's form, where it runs with the fold step
  ProductFold* fused_{nullptr};  // the fold step's form, where it runs with the step before it
  units::LaneMembers members_;
  std::vector<units::LaneGroup> groups_;  // per slot: step k's units at k, what runs of them at steps + k
  std::vector<std::uint32_t> tapped_;     // the steps whose unit has a tap
  std::vector<const std::atomic<bool>*> buses_;  // per slot: the distinct bus flags of the tapped steps
  std::size_t step_count_{0};
  const Run* runs_end_{nullptr};
  bool reads_inputs_{false};  // the plan has inputs, or sums read them
  Slot slots_[units::LANE_SLOTS];
  std::atomic<bool> no_bus_{false};  // the bus of a plan without taps: never on
};

std::unique_ptr<units::LaneUnit> ExecPlan::lane_form() const { return std::make_unique<Lanes>(*this); }

}  // namespace tovix::dsp_exec
