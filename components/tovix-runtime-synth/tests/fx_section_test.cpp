#include "tovix/runtime_synth/fx_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bank_fixture.hpp"

namespace tovix::runtime_synth {
namespace {

using testing::make_transport_cells;
using testing::ProbeBank;

// A master unit with IN inputs and OUT outputs that remembers its last input frame and writes
// output c = 10 (c + 1) + the sum of its inputs.
template <std::size_t IN, std::size_t OUT>
class Recorder final : public units::UnitBase<Recorder<IN, OUT>> {
 public:
  Recorder() : units::UnitBase<Recorder<IN, OUT>>(IN, OUT) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000002ULL; }
  void tick(const float* in, float* out) noexcept override { step(in, out); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) {
      float frame[IN > 0 ? IN : 1]{};
      float res[OUT > 0 ? OUT : 1]{};
      for (std::size_t c = 0; c < IN; ++c) frame[c] = in[c][i];
      step(frame, res);
      for (std::size_t c = 0; c < OUT; ++c) out[c][i] = res[c];
    }
  }
  float seen[2]{};

 private:
  void step(const float* in, float* out) noexcept {
    float sum = 0.0f;
    for (std::size_t c = 0; c < IN; ++c) {
      seen[c] = in[c];
      sum += in[c];
    }
    for (std::size_t c = 0; c < OUT; ++c) out[c] = 10.0f * float(c + 1) + sum;
  }
};

TEST(SoftLimit, PassesThenBendsBelowTwo) {
  struct Case {
    float x;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {1.0f, 1.0f},
      {1.5f, 1.5f},
      {-1.5f, -1.5f},
      {3.0f, 1.5f + 0.5f * std::tanh(3.0f)},
      {-3.0f, -(1.5f + 0.5f * std::tanh(3.0f))},
      {1e30f, 2.0f},
      {-std::numeric_limits<float>::infinity(), -2.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(soft_limit(c.x), c.expected) << c.x;
  EXPECT_NEAR(soft_limit(3.0f), 1.9975f, 1e-4f);
  EXPECT_TRUE(std::isnan(soft_limit(std::numeric_limits<float>::quiet_NaN())));
}

// Runs a fresh section over the same four frames; returns the left and right results.
struct Routed {
  float left[4];
  float right[4];
};
Routed route_through(FxSection& fx) {
  Routed r{{1.0f, 2.0f, 3.0f, 4.0f}, {3.0f, 2.0f, 1.0f, 0.0f}};
  fx.process_block(4, r.left, r.right);
  return r;
}

TEST(FxSection, ChannelRouting) {
  {  // two inputs, two outputs: left and right in, both outputs back
    auto unit = std::make_unique<Recorder<2, 2>>();
    auto* rec = unit.get();
    FxSection fx(std::move(unit), {}, make_transport_cells());
    const Routed r = route_through(fx);
    EXPECT_EQ(rec->seen[0], 4.0f);
    EXPECT_EQ(rec->seen[1], 0.0f);
    EXPECT_EQ(r.left[3], 14.0f);
    EXPECT_EQ(r.right[3], 24.0f);
  }
  {  // one input: the mean of both sides; one output: written to both sides
    auto unit = std::make_unique<Recorder<1, 1>>();
    auto* rec = unit.get();
    FxSection fx(std::move(unit), {}, make_transport_cells());
    const Routed r = route_through(fx);
    EXPECT_EQ(rec->seen[0], 2.0f);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.left[i], 12.0f);
      EXPECT_EQ(r.right[i], 12.0f);
    }
  }
  {  // no inputs: the unit runs on its own
    FxSection fx(std::make_unique<Recorder<0, 2>>(), {}, make_transport_cells());
    const Routed r = route_through(fx);
    EXPECT_EQ(r.left[0], 10.0f);
    EXPECT_EQ(r.right[0], 20.0f);
    EXPECT_EQ(fx.input_count(), 0u);
    EXPECT_EQ(fx.output_count(), 2u);
  }
}

// In a bank: a mono render feeds a stereo master the same signal on both inputs, and the mix comes
// back as the mean of the master's outputs.
TEST(FxSection, MonoRenderFeedsBothInputsAlike) {
  auto unit = std::make_unique<Recorder<2, 2>>();
  auto* rec = unit.get();
  ProbeBank b(1, BankSettings{}, 1, /*gated=*/false, FxSection(std::move(unit), {}, make_transport_cells()));
  b->note_on(60, 1.0f);
  float out[8];
  b->render(out, nullptr, 8);
  EXPECT_EQ(rec->seen[0], rec->seen[1]);
  EXPECT_FLOAT_EQ(rec->seen[0], 0.5f * 0.7f);
  // (10 + 2x + 20 + 2x) / 2 = 15 + 2x on the first sample, then limited
  EXPECT_FLOAT_EQ(out[0], soft_limit(15.0f + 2.0f * 0.35f));
}

TEST(FxSection, TransportWrittenAtBlockStart) {
  ProbeBank b(1, BankSettings{}, 1, false,
              FxSection(std::make_unique<Recorder<2, 2>>(), {}, make_transport_cells()));
  b->fx()->transport().playing->set(0.5f);
  float out[4];
  b->render(out, nullptr, 0);
  EXPECT_EQ(b->fx()->transport().playing->get(), 0.0f) << "a clock with no flags reads not playing";
  EXPECT_EQ(b->fx()->transport().bpm->get(), 120.0f);

  // The host's transport reaches the master section and every sounding voice once per block.
  b.clock->publish({.tempo = 96.0, .beat_position = 7.5, .playing = true});
  b->note_on(60, 1.0f);
  b->render(out, nullptr, 4);
  for (const auto* cells : {&b->fx()->transport(), &b.voice(0).legs[0].transport}) {
    EXPECT_EQ(cells->beats->get(), 7.5f);
    EXPECT_EQ(cells->playing->get(), 1.0f);
    EXPECT_EQ(cells->bpm->get(), 96.0f);
  }
}

// A master unit that outputs NaN while its flag is set, else its input.
class Burst final : public units::UnitBase<Burst> {
 public:
  explicit Burst(std::shared_ptr<bool> on) : UnitBase(1, 1), on_(std::move(on)) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000003ULL; }
  void tick(const float* in, float* out) noexcept override {
    out[0] = *on_ ? std::numeric_limits<float>::quiet_NaN() : in[0];
  }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) tick(in[0] + i, out[0] + i);
  }

 private:
  std::shared_ptr<bool> on_;
};

// A NaN out of the master section stays in the DC blocker's state until the bank is reset; the
// reset also frees every voice and drops held notes.
TEST(FxSection, ResetRecoversFromNonFiniteMasterOutput) {
  auto on = std::make_shared<bool>(true);
  ProbeBank b(2, BankSettings{}, 1, /*gated=*/false, FxSection(std::make_unique<Burst>(on), {}, make_transport_cells()));
  b->note_on(60, 1.0f);
  float out[64];
  b->render(out, nullptr, 64);
  *on = false;
  b->render(out, nullptr, 64);
  EXPECT_TRUE(std::isnan(out[63])) << "the DC blocker holds the NaN";
  b->reset();
  EXPECT_FALSE(b.voice(0).active);
  b->render(out, nullptr, 64);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tovix::runtime_synth
