#include "tovix/kernels/envelope.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::kernels {

namespace {
constexpr float MIN_TIME = 0.0001f;
float floor_time(float t) noexcept { return numeric::max(t, MIN_TIME); }
float clamp_curve(float c) noexcept { return numeric::clamp(c, -8.0f, 8.0f); }
}  // namespace

float curve_shape(float x, float curve) noexcept {
  if (std::fabs(curve) < 0.001f) return x;
  return (std::exp(-curve * x) - 1.0f) / (std::exp(-curve) - 1.0f);
}

float curve_progress(float level, float curve) noexcept {
  if (std::fabs(curve) < 0.001f) return level;
  return std::log(1.0f + level * (std::exp(-curve) - 1.0f)) / -curve;
}

// ---- AdsrVar ----

float AdsrVar::next(const float* in) noexcept {
  const float gate = in[0];
  const float attack = in[1];
  const float decay = in[2];
  const float sustain = numeric::clamp(in[3], 0.0f, 1.0f);
  const float release = in[4];
  const float attack_curve = clamp_curve(in[5]);
  const float decay_curve = clamp_curve(in[6]);
  const float release_curve = clamp_curve(in[7]);

  const auto attack_step = [&]() noexcept {
    progress_ += sample_period_ / floor_time(attack);
    if (progress_ >= 1.0f) {
      stage_ = AdsrStage::Decay;
      progress_ = 0.0f;
      level_ = 1.0f;
    } else {
      level_ = curve_shape(progress_, attack_curve);
    }
    return level_;
  };
  const auto start_attack = [&]() noexcept {
    stage_ = AdsrStage::Attack;
    progress_ = curve_progress(numeric::clamp(level_, 0.0f, 1.0f), attack_curve);
    return attack_step();
  };
  const auto release_step = [&]() noexcept {
    progress_ += sample_period_ / floor_time(release);
    if (progress_ >= 1.0f) {
      level_ = 0.0f;
      stage_ = AdsrStage::Idle;
    } else {
      level_ = release_level_ * (1.0f - curve_shape(progress_, release_curve));
    }
    return level_;
  };
  const auto start_release = [&]() noexcept {
    stage_ = AdsrStage::Release;
    release_level_ = level_;
    progress_ = 0.0f;
    return release_step();
  };

  switch (stage_) {
    case AdsrStage::Idle:
      if (gate > 0.0f) return start_attack();
      level_ = 0.0f;
      return 0.0f;
    case AdsrStage::Attack:
      return gate > 0.0f ? attack_step() : start_release();
    case AdsrStage::Decay:
      if (!(gate > 0.0f)) return start_release();
      progress_ += sample_period_ / floor_time(decay);
      if (progress_ >= 1.0f) {
        level_ = sustain;
        stage_ = AdsrStage::Sustain;
      } else {
        level_ = 1.0f - (1.0f - sustain) * curve_shape(progress_, decay_curve);
      }
      return level_;
    case AdsrStage::Sustain:
      if (!(gate > 0.0f)) return start_release();
      level_ = sustain;
      return level_;
    case AdsrStage::Release:
      return gate > 0.0f ? start_attack() : release_step();
  }
  return level_;
}

void AdsrVar::reset() noexcept {
  progress_ = 0.0f;
  level_ = 0.0f;
  release_level_ = 0.0f;
  stage_ = AdsrStage::Idle;
}

// ---- fixed-argument envelope ----

float CurvedAdsrFunction::CurveDivisor::shape(float x, float curve) noexcept {
  if (std::fabs(curve) < 0.001f) return x;
  // The figures of curve_shape, its divisor worked out again only when the curve changes.
  if (!known || std::bit_cast<std::uint32_t>(curve) != std::bit_cast<std::uint32_t>(of)) {
    of = curve;
    value = std::exp(-curve) - 1.0f;
    known = true;
  }
  return (std::exp(-curve * x) - 1.0f) / value;
}

float adsr_time(float seconds) noexcept { return numeric::max(seconds, 0.0f); }
float adsr_curve(float curve) noexcept { return numeric::clamp_or(curve, -8.0f, 8.0f, 0.0f); }
float adsr_sustain(float level) noexcept { return numeric::clamp(numeric::clamp_or(level, 0.0f, 1.0f, 0.0f), 0.0f, 1.0f); }

void CurvedAdsrFunction::read_bound(bool all) noexcept {
  const AdsrArgCells& c = *bound;
  const auto follow = [this, all](std::size_t i, const units::SharedCell& cell, float& field,
                                  float (*make)(float) noexcept) {
    if (!cell) return;
    const float v = cell->get();
    const auto bits = std::bit_cast<std::uint32_t>(v);
    if (bits == bound_bits[i] && !all) [[likely]] return;
    bound_bits[i] = bits;
    field = make(v);
  };
  follow(0, c.attack, attack, &adsr_time);
  follow(1, c.attack_curve, attack_curve, &adsr_curve);
  follow(2, c.decay, decay, &adsr_time);
  follow(3, c.decay_curve, decay_curve, &adsr_curve);
  follow(4, c.sustain, sustain, &adsr_sustain);
  follow(5, c.release, release, &adsr_time);
  follow(6, c.release_curve, release_curve, &adsr_curve);
}

float CurvedAdsrFunction::evaluate(double clock, const float* gate_in) noexcept {
  sustaining = false;
  if (bound) [[unlikely]] read_bound();
  const float t = static_cast<float>(clock);
  // Where the gate turned on a sample of its own, the note starts or is released there.
  const float turn = turned_at >= 0.0 ? static_cast<float>(turned_at) : t;
  turned_at = -1.0;
  const float g = gate_in[0];
  // The two times are read once and followed here as they are set (only these evaluations set
  // them).
  units::Cell& on_cell = *note_on_time;
  units::Cell& release_cell = *release_time;
  float on = on_cell.get();
  float released_at = release_cell.get();
  const auto set_on = [&](float v) noexcept {
    on = v;
    on_cell.set(v);
  };
  const auto set_release = [&](float v) noexcept {
    released_at = v;
    release_cell.set(v);
  };
  // A reset restarts the clock but keeps the recorded times, so a note from before it would lie
  // ahead of the clock (and replay, with negative progress, as the clock catches up). That note
  // is over: start afresh, as when built.
  if (started && (t < on || t < released_at)) {
    started = false;
    set_on(0.0f);
    set_release(-1.0f);
  }
  // A dip of the gate between evaluations releases first, so that a high gate now retriggers.
  if (low_seen && released_at < 0.0f) set_release(turn);
  low_seen = false;
  if (g > 0.0f && released_at >= 0.0f) {
    started = true;
    set_on(turn);
    set_release(-1.0f);
  } else if (!(g > 0.0f) && released_at < 0.0f) {
    set_release(turn);
  }
  held = released_at < 0.0f;
  if (!started) return 0.0f;

  const float e = t - on;
  float held;
  if (attack > e) {
    held = attack > 0.0f ? attack_divisor.shape(e / attack, attack_curve) : 1.0f;
  } else if (decay > e - attack) {
    const float x = decay > 0.0f ? (e - attack) / decay : 1.0f;
    held = 1.0f - (1.0f - sustain) * decay_divisor.shape(x, decay_curve);
  } else {
    held = sustain;
    sustaining = released_at < 0.0f;
  }
  if (released_at < 0.0f) return held;
  const float r = release > 0.0f ? numeric::clamp((t - released_at) / release, 0.0f, 1.0f) : 1.0f;
  // At the end of the release the shape is 1 for every curve the caller may give (exp(-c) - 1 is
  // finite and not 0 for 0.001 <= |c| <= 8, so it divides itself to 1): the level is held * 0.
  if (r == 1.0f && std::fabs(release_curve) <= 8.0f) return held * (1.0f - 1.0f);
  return held * (1.0f - release_divisor.shape(r, release_curve));
}

CurvedAdsr curved_adsr_live(float attack, float attack_curve, float decay, float decay_curve,
                            float sustain, float release, float release_curve) {
  CurvedAdsrFunction f;
  f.attack = attack;
  f.attack_curve = attack_curve;
  f.decay = decay;
  f.decay_curve = decay_curve;
  f.sustain = numeric::clamp(sustain, 0.0f, 1.0f);
  f.release = release;
  f.release_curve = release_curve;
  // (Read together at every evaluation: side by side.)
  std::vector<units::SharedCell> times = units::make_cells(std::array{-1.0f, 0.0f});
  f.release_time = std::move(times[0]);
  f.note_on_time = std::move(times[1]);
  return CurvedAdsr(std::move(f));
}

CurvedAdsr curved_adsr_bound(float attack, float attack_curve, float decay, float decay_curve, float sustain,
                             float release, float release_curve, std::shared_ptr<const AdsrArgCells> bound) {
  CurvedAdsr env = curved_adsr_live(adsr_time(attack), adsr_curve(attack_curve), adsr_time(decay),
                                    adsr_curve(decay_curve), adsr_sustain(sustain), adsr_time(release),
                                    adsr_curve(release_curve));
  CurvedAdsrFunction& f = env.function_mut();
  f.bound = std::move(bound);
  if (f.bound) f.read_bound(true);
  return env;
}

// ---- gated envelope in lanes ----

namespace {
// The gate idle lanes read.
const units::Cell HELD_GATE{1.0f};
}  // namespace

class GatedAdsrLanes final : public units::LaneUnit {
 public:
  [[nodiscard]] bool accepts(const units::Unit& unit) const override { return unit.type_id() == GatedAdsr::ID; }
  void run(std::size_t n, const units::LaneGroup& group, const float* const*, float* const* out) noexcept override {
    run_lines(n, group, out[0], nullptr);
  }
  // The envelopes' values go through the clamp as the lines are written.
  void run_affine_clamp(std::size_t n, const units::LaneGroup& group, const float* const*, float* const* out,
                        const units::LaneAffine& affine) noexcept override {
    run_lines(n, group, out[0], &affine);
  }

 private:
  void run_lines(std::size_t n, const units::LaneGroup& group, float* out, const units::LaneAffine* affine) noexcept {
    // A unit's gate cell and envelope stay the same for its lifetime: while a slot's stamp holds,
    // the ones found last time are used without a look at the units.
    Found& f = found_[group.slot % units::LANE_SLOTS];
    if (!f.group.holds(group)) [[unlikely]] find_units(f, group);
    // Each lane's gate for the block (lanes past the live ones read as held).
    using namespace units::simd;
    alignas(16) float gates[units::MAX_LANES];
    // (bit l: lane l's gate is high; idle lanes count as high, as their gates read)
    unsigned highs = 0;
    if (group.width == 8) [[likely]] {
      // The usual group, its gates gathered here and stored as two vectors (read so just below),
      // their signs taken from the vectors themselves.
      const units::Cell* const* c = f.gates;
      const F4 low_half{c[0]->get(), c[1]->get(), c[2]->get(), c[3]->get()};
      const F4 high_half{c[4]->get(), c[5]->get(), c[6]->get(), c[7]->get()};
      store(gates, low_half);
      store(gates + 4, high_half);
      highs = high_bits(low_half) | (group.count > LANES ? high_bits(high_half) << LANES : 0u);
    } else {
      highs = read_gates(f, group, gates);
    }
    // A lane whose gate turns its note ends its segment here, as its unit would (the units get
    // their state back first, and are read afresh). Where no gate turned last run, the envelopes
    // stayed with the lines since and every gate is on the side of 0 it was on, none turns now:
    // an evaluation under a gate that does not turn leaves the envelope on the same side (held
    // under a high gate, released under a low one).
    // (Whether the lines keep the group's envelopes, asked once: a turn gives them back, and
    // then they are asked again.)
    bool kept = n != 0 && f.quiet && highs == f.highs && lines_.holds(group);
    if (!kept) [[unlikely]] kept = look_again(f, n, group, gates, highs);
    lines_.run_kept(
        n, group, kept, f.envelopes, [&](std::size_t l, std::size_t) { return static_cast<const float*>(&gates[l]); },
        out, affine);
    // As the steady block leaves it: a low gate counts as seen. Held gates, the common case, leave
    // every envelope as it is.
    const unsigned live = (1u << group.count) - 1u;
    if (n == 0 || (highs & live) == live) [[likely]] return;
    see_low_gates(f, group.count, gates);
  }

  // Four gates' bits, bit l set where gate l is high.
  [[gnu::always_inline]] static unsigned high_bits(units::simd::F4 g) noexcept {
    using namespace units::simd;
#if defined(__SSE__)
    return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<F4>(g > splat(0.0f))));
#else
    const I4 bits = (g > splat(0.0f)) & I4{1, 2, 4, 8};
    return static_cast<unsigned>(bits[0] | bits[1] | bits[2] | bits[3]);
#endif
  }

  struct Found;
  // The gates of a group of another width than eight into `gates`, and their bits (out of the
  // usual group's lines).
  [[gnu::noinline]] static unsigned read_gates(const Found& f, const units::LaneGroup& group, float* gates) noexcept {
    using namespace units::simd;
    units::read_cells(f.gates, group.width, gates);
    unsigned highs = 0;
    for (std::size_t h = 0; h < group.count; h += LANES) highs |= high_bits(load(gates + h)) << h;
    return highs;
  }
  // The units' gate cells and envelopes found for the group (after a stamp changes: rare, out of
  // the run's hot lines).
  [[gnu::cold]] [[gnu::noinline]] static void find_units(Found& f, const units::LaneGroup& group) noexcept {
    for (std::size_t l = 0; l < group.count; ++l) {
      auto& g = *static_cast<GatedAdsr*>(group.units[l]);
      f.gates[l] = g.gate_.get();
      f.envelopes[l] = &g.envelope_.env_;
    }
    for (std::size_t l = group.count; l < group.width; ++l) f.gates[l] = &HELD_GATE;
    f.group.see(group);
    f.quiet = false;
  }
  // Where the lines may not keep the group's envelopes: the gates that turn (over a run of some
  // frames), then whether the lines keep them. (Rare in the steady block: out of the run's hot
  // lines.)
  [[gnu::cold]] [[gnu::noinline]] bool look_again(Found& f, std::size_t n, const units::LaneGroup& group,
                                                  const float* gates, unsigned highs) noexcept {
    if (n != 0) turn_gates(f, group.count, gates, highs);
    return lines_.holds(group);
  }
  // Each of the count lanes whose gate turns its note ends its segment (rare in the steady
  // block: out of the run's hot lines).
  [[gnu::cold]] [[gnu::noinline]] static void turn_gates(Found& f, std::size_t count, const float* gates,
                                                         unsigned highs) noexcept {
    bool turned = false;
    for (std::size_t l = 0; l < count; ++l) {
      if (f.envelopes[l]->function().gate_turns(&gates[l])) {
        f.envelopes[l]->turn(&gates[l]);
        turned = true;
      }
    }
    f.quiet = !turned;
    f.highs = highs;
  }
  // A low gate counts as seen (a released note; rare: out of the run's hot lines).
  [[gnu::cold]] [[gnu::noinline]] static void see_low_gates(Found& f, std::size_t count, const float* gates) noexcept {
    for (std::size_t l = 0; l < count; ++l) {
      if (!(gates[l] > 0.0f)) f.envelopes[l]->function().low_seen = true;
    }
  }

  using Env = units::Envelope<CurvedAdsrFunction>;
  struct Found {
    const units::Cell* gates[units::MAX_LANES] = {};
    Env* envelopes[units::MAX_LANES] = {};
    units::LaneGroupSeen group;
    // No gate turned its note at the last run's look, with these lanes' gates high (bit l).
    bool quiet{false};
    unsigned highs{0};
  };
  Found found_[units::LANE_SLOTS];
  Env::KeptLines lines_;
};

std::unique_ptr<units::LaneUnit> GatedAdsr::lane_form() const { return std::make_unique<GatedAdsrLanes>(); }

}  // namespace tovix::kernels
