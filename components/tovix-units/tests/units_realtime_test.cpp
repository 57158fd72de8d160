// Processing must not touch the heap: every unit of the library, alone and inside networks, runs
// blocks and ticks with zero allocations and frees once built.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <functional>

#include "run_unit.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/units/filter.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/noise.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/oversample.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::HeapTraffic;

struct Case {
  const char* name;
  std::function<UnitBox()> make;
};

UnitBox boxed(Net net) { return std::move(net).into_unit().value(); }

const Case CASES[] = {
    {"constant", [] { return boxed(Net(Constant(std::vector<float>{1.0f, 2.0f}))); }},
    {"pass", [] { return boxed(Net(Pass(3))); }},
    {"sink", [] { return boxed(Net(Sink(2))); }},
    {"map", [] { return boxed(Net(map<2, 1>([](float a, float b) { return a * b; }))); }},
    {"cell reader and monitor",
     [] {
       SharedCell c = make_cell(0.5f);
       return boxed(Net(CellMonitor(c)) | Net(CellReader(c)));
     }},
    {"sine", [] { return boxed(Net(Sine(0.1))); }},
    {"saw", [] { return boxed(Net(saw())); }},
    {"pulse", [] { return boxed(Net(PulseOsc())); }},
    {"wavetable from a cycle",
     [] {
       const float cycle[4] = {0.0f, 1.0f, 0.0f, -1.0f};
       return boxed(Net(BandLimitedOsc(BandLimitedTable::from_cycle(cycle))));
     }},
    {"white and pink noise", [] { return boxed(Net(WhiteNoise()) >> Net(PinkFilter())); }},
    {"svf fixed", [] { return boxed(Net(Svf<float>(SvfMode::Highshelf, 500.0f, 1.0f, 2.0f))); }},
    {"svf double", [] { return boxed(Net(Svf<double>(SvfMode::Allpass, 500.0f, 1.0f))); }},
    {"svf control", [] { return boxed(Net(SvfControl(SvfMode::Bell))); }},
    {"morph", [] { return boxed(Net(MorphFilter())); }},
    {"one pole, dc blocker, ladder",
     [] { return boxed(Net(OnePoleLowpass(100.0f)) >> Net(DcBlocker(5.0f)) >> Net(LadderLowpass(900.0f, 0.7f))); }},
    {"2x oversampler, nested",
     [] {
       UnitBox inner = (Net(Svf<float>(SvfMode::Lowpass, 3000.0f, 0.7f)) | Net(Pass(1))).into_unit().value();
       return UnitBox(std::make_unique<Oversampler2x>(std::make_unique<Oversampler2x>(std::move(inner))));
     }},
    {"wired graph",
     [] {
       auto net = std::make_unique<Network>(1, 1);
       const auto a = net->push(std::make_unique<Sine>());
       const auto b = net->push(std::make_unique<Svf<float>>(SvfMode::Notch, 900.0f, 1.0f));
       const auto sum = net->push(std::make_unique<Map<2, 1, Product>>(Product{}));
       net->connect_input(0, a, 0);
       net->connect_input(0, b, 0);
       net->connect(a, 0, sum, 0);
       net->connect(b, 0, sum, 1);
       net->connect_output(sum, 0, 0);
       return UnitBox(std::move(net));
     }},
    {"voice network",
     [] {
       Net osc = Net(Constant(220.0f)) >> Net(saw());
       Net cutoff = Net(Constant(3.0f)) >> Net(Sine()) >> Net(shaper([](float x) { return 1000.0f + 500.0f * x; }));
       return boxed((osc | cutoff | Net(Constant(2.0f))) >> Net(SvfControl(SvfMode::Lowpass)) >>
                    (Net(Pass(1)) & Net(scale_by(0.5f))) >> (Net(Pass(1)) ^ Net(Pass(1))));
     }},
};

TEST(Realtime, ProcessingNeverTouchesTheHeap) {
  for (const auto& c : CASES) {
    UnitBox u = c.make();
    u->set_sample_rate(48000.0);
    u->allocate();
    u->reset();
    // Inputs that change every sample, so control-input paths recompute.
    Channels in(u->inputs(), testing::noise(1000, 100.0f));
    for (auto& ch : in) {
      for (auto& v : ch) v = 500.0f + v;
    }
    HeapTraffic blocks, ticks, odd;
    testing::run_blocks(*u, in, 1000, MAX_BLOCK, &blocks);
    testing::run_blocks(*u, in, 1000, 13, &odd);
    testing::run_ticks(*u, in, 300, &ticks);
    EXPECT_EQ(blocks.allocations + blocks.frees, 0u) << c.name;
    EXPECT_EQ(odd.allocations + odd.frees, 0u) << c.name;
    EXPECT_EQ(ticks.allocations + ticks.frees, 0u) << c.name;
    testing::AllocationScope scope;
    u->reset();
    u->set(Setting::cutoff_q(700.0f, 1.0f));
    EXPECT_EQ(scope.allocations() + scope.frees(), 0u) << c.name;
  }
}

TEST(Realtime, DenormalGuardFlushesForItsScopeOnly) {
  const bool before = denormals_flushed();
  {
    DenormalGuard guard;
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(denormals_flushed());
    volatile float tiny = 1e-38f;
    volatile float smaller = tiny * 1e-3f;  // a denormal result flushes to zero
    EXPECT_EQ(smaller, 0.0f);
#endif
  }
  EXPECT_EQ(denormals_flushed(), before);
}

#if defined(__x86_64__) || defined(__i386__)
// Each guard gives back the whole register as it found it: nested inside another, after a change
// of the mode inside its scope, and where flushing was on before it.
TEST(Realtime, DenormalGuardRestoresTheModeItFound) {
  const unsigned outside = _mm_getcsr();
  {
    DenormalGuard outer;
    const unsigned flushing = _mm_getcsr();
    {
      DenormalGuard inner;
      EXPECT_EQ(_mm_getcsr(), flushing);
      _mm_setcsr(flushing | 0x6000);  // rounding toward zero inside the inner scope
    }
    EXPECT_EQ(_mm_getcsr(), flushing);
    {
      DenormalGuard inner;
      _mm_setcsr(flushing & ~0x8040u);  // flushing turned off inside
      volatile float tiny = 1e-38f;
      volatile float smaller = tiny * 1e-3f;
      EXPECT_NE(smaller, 0.0f);
    }
    EXPECT_EQ(_mm_getcsr(), flushing);
  }
  EXPECT_EQ(_mm_getcsr(), outside);
}

// The callback's switch leaves the thread flushing and touches no other bit of the register.
TEST(Realtime, FlushDenormalsSetsTheModeForGoodAndKeepsTheRest) {
  const unsigned outside = _mm_getcsr();
  const unsigned rounding = (outside & ~0x8040u) | 0x6000u;  // rounding toward zero, not flushing
  _mm_setcsr(rounding);
  flush_denormals();
  EXPECT_EQ(_mm_getcsr(), rounding | 0x8040u);
  flush_denormals();  // set already: left as it is
  EXPECT_EQ(_mm_getcsr(), rounding | 0x8040u);
  volatile float tiny = 1e-38f;
  volatile float smaller = tiny * 1e-3f;
  EXPECT_EQ(smaller, 0.0f);
  _mm_setcsr(outside);
}
#endif

}  // namespace
}  // namespace tovix::units
