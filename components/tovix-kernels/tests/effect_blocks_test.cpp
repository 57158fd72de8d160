// Every effect network, with its controls held steady, gives the same samples whether it runs in
// blocks or one sample at a time, and never touches the heap while it runs. (The exciter's fixed
// single-precision filter runs blocks through its faster block form, equal to ticks up to float
// rounding.)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "kernel_run.hpp"
#include "net_unit.hpp"
#include "tovix/kernels/dynamics.hpp"
#include "tovix/kernels/exciter.hpp"
#include "tovix/kernels/mod_delay.hpp"
#include "tovix/kernels/ping_pong.hpp"
#include "tovix/kernels/reverb.hpp"
#include "tovix/kernels/stereo_tools.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::kernels {
namespace {

using testing::constant;
using units::Net;

// Repeatable noise: the same seed gives the same signal, so a failing sample index can be
// reproduced. The state is unsigned, so its overflow wraps by definition.
testing::Signal noise(std::size_t n, std::uint32_t seed) {
  testing::Signal s(n);
  std::uint32_t r = seed;
  for (auto& v : s) {
    r = r * 1664525u + 1013904223u;
    // Read as signed, the state spans -2^31 to 2^31 - 1; the division and the factor bring it
    // within -0.8 to 0.8, positive and negative alike.
    v = 0.8f * static_cast<float>(static_cast<std::int32_t>(r)) / 2147483648.0f;
  }
  return s;
}

// A network of no input and one output fed to a one-input parameter: it ignores the input.
Net consumer(float v) { return Net(units::Sink(1)) | constant(v); }

// Each case is built, prepared, fed noise and run both ways from the same starting state; the
// outputs are then compared and checked to be finite.
TEST(EffectNetworks, BlocksMatchTicksWithoutAllocating) {
  const auto cell = [](float v) { return Control(units::make_cell(v)); };
  struct Case {
    const char* name;
    // A builder rather than a finished network, so that each network and its cells are made only
    // when its case is reached, inside that case's trace.
    std::function<Net()> build;
    float tolerance = 0.0f;  // 0: exactly equal
  } cases[] = {
      {"compressor, fixed times",
       [] { return dynamics_unit(constant(-20), constant(4), constant(3), 0.01f, 0.1f, std::nullopt, GainLaw::Downward); }},
      {"upward compressor, live times",
       [] { return dynamics_unit(constant(-30), constant(3), constant(0), consumer(0.005f), consumer(0.05f), std::nullopt, GainLaw::Upward); }},
      {"gain computer", [] { return gain_computer_unit(constant(-20), constant(4), constant(6)); }},
      {"glue", [cell] { return glue_unit(cell(0.7f)); }},
      {"mono reverb, fixed room", [cell] { return reverb_unit(20.0f, cell(2.0f), 0.4f); }},
      {"mono reverb, live room", [cell] { return reverb_unit(cell(25.0f), 3.0f, cell(0.2f)); }},
      {"stereo reverb", [cell] { return reverb_stereo_unit(15.0f, cell(1.5f), 0.6f); }},
      {"chorus, fixed", [] { return chorus_unit(0.01f, 0.004f, 0.8f); }},
      {"chorus, live", [cell] { return chorus_unit(cell(0.02f), cell(0.01f), 1.3f); }},
      {"ensemble", [cell] { return ensemble_unit(cell(0.7f), 0.8f, MixParam(0.4f)); }},
      {"flanger, fixed", [] { return flanger_unit(constant(0.5f), constant(0.6f), 0.001f, 0.008f); }},
      {"flanger, live", [cell] { return flanger_unit(constant(2.0f), constant(-0.7f), cell(0.002f), cell(0.01f)); }},
      {"phaser", [] { return phaser_unit(0.9f, constant(0.5f)); }},
      {"exciter", [] { return exciter_unit(constant(0.8f), 3000.0f); }, 1e-5f},
      {"pluck", [] { return pluck_unit(constant(220.0f), constant(0.99f), constant(0.3f)); }},
      {"widener", [] { return widener_unit(0.4f); }},
      {"widener, modulated", [] { return widener_mod_unit(consumer(0.6f)); }},
      {"pan, modulated", [] { return pan_mod_unit(consumer(-0.3f)); }},
      {"mid/side, live", [cell] { return mid_side_live_unit(cell(1.6f)); }},
      {"ping-pong, fixed", [] { return ping_pong_unit(0.03f, 0.7f); }},
      {"ping-pong, live", [cell] { return ping_pong_live_unit(cell(0.045f), cell(0.6f)); }},
      {"ping-pong, synced", [cell] { return ping_pong_synced_unit(units::make_cell(480.0f), cell(0.5f), 0.25); }},
  };
  // At 44.1 kHz this is about 136 ms, longer than the 30 and 45 ms ping-pong delays, so their
  // echoes fall within the compared samples.
  const std::size_t n = 6000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto unit = testing::unit_of(c.build());
    // Done before any run, so that buffers are in place when heap use is counted.
    unit->allocate();
    testing::Channels in;
    // Each channel gets its own seed: with identical channels a stereo difference would be zero
    // and leave the side path untested. A unit without inputs gets an empty list.
    for (std::size_t ch = 0; ch < unit->inputs(); ++ch) in.push_back(noise(n, 7u + static_cast<std::uint32_t>(ch)));
    testing::Channels out;
    if (c.tolerance == 0.0f) {
      out = EXPECT_BLOCKS_MATCH_TICKS(*unit, in, n);
    } else {
      // The copy must be taken before either run; taken later, it would start with the filter
      // state left by the first run and the two outputs could not be compared.
      auto twin = unit->clone();
      const auto ticks = testing::run_ticks(*twin, in, n);
      // Read straight after each run, since the next run brings its own count.
      EXPECT_EQ(testing::last_allocations(), 0u);
      out = testing::run_blocks(*unit, in, n, 37);
      EXPECT_EQ(testing::last_allocations(), 0u);
      for (std::size_t ch = 0; ch < out.size(); ++ch) {
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(out[ch][i], ticks[ch][i], c.tolerance) << i;
      }
    }
    for (const auto& channel : out) {
      // Agreement alone is not enough: two runs that both grew to the same infinity would compare
      // equal. A failed assertion ends the whole test, so later cases are not run.
      for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

}  // namespace
}  // namespace tovix::kernels
