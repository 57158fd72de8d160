/*
 * Checks how many samples of delay an expression tree reports at a given sample rate. Each row of
 * one table holds JSON text, a rate and the expected count; expr parses the JSON and
 * total_latency_samples walks it. The rows fix how nodes combine: two chain stages of 1024 give
 * 2048, the same two in parallel give 1024, and a feedback reports its body's figure. Delay and
 * attack times that are not plain numbers count as 0.
 */
#include "tovix/dsp_compile/latency.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expr_fixture.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;

TEST(Latency, WalksTheExpression) {
  struct Case {
    const char* json;
    float rate;
    // The count stops at the top of 32 bits instead of wrapping: 1e30 s at 48000 Hz gives
    // 4294967295, and a chain of two such delays still gives 4294967295.
    std::uint32_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A plain time becomes time x rate samples, so a 0.005 s attack at 48000 Hz is 240. The
  // limiter's attack is held between 0 and 1 s: 3 s at 1000 Hz gives 1000, and -1 s gives 0.
  const Case cases[] = {
      {R"({"op":"pass"})", 48000.0f, 0},
      {R"({"op":"spectral","mode":{"type":"freeze","amount":0.5}})", 48000.0f, 1024},
      {R"({"op":"autotune","key":"c","scale":"major"})", 48000.0f, 1024},
      {R"({"op":"chain","stages":[{"op":"spectral","mode":{"type":"blur","width":1}},
          {"op":"autotune","key":"c","scale":"major"}]})",
       44100.0f, 2048},
      {R"({"op":"parallel","branches":[{"op":"spectral","mode":{"type":"blur","width":1}},
          {"op":"autotune","key":"c","scale":"major"}]})",
       44100.0f, 1024},
      {R"({"op":"bus","branches":[{"op":"pass"},{"op":"delay","time_s":0.01}]})", 1000.0f, 10},
      {R"({"op":"branch","branches":[]})", 44100.0f, 0},
      {R"({"op":"feedback","body":{"op":"spectral","mode":{"type":"blur","width":1}}})", 44100.0f,
       1024},
      {R"({"op":"delay","time_s":0.5})", 48000.0f, 24000},
      {R"({"op":"delay","time_s":{"bind":"macro_01__t0"}})", 48000.0f, 0},
      {R"({"op":"delay","time_s":{"op":"dc","value":1}})", 48000.0f, 0},
      // rate floored at 1: 2.5 samples rounds half away from zero
      {R"({"op":"delay","time_s":2.5})", 0.0f, 3},
      {R"({"op":"delay","time_s":2.5})", -5.0f, 3},
      {R"({"op":"delay","time_s":2.5})", nan, 3},
      {R"({"op":"delay","time_s":-1})", 48000.0f, 0},
      // a delay locked to the tempo does not play its time_s
      {R"({"op":"delay","time_s":0.5,"sync":{"mode":"locked","division":"quarter"}})", 48000.0f, 0},
      {R"({"op":"delay","time_s":0.5,"sync":{"mode":"free"}})", 48000.0f, 24000},
      {R"({"op":"delay","time_s":1e30})", 48000.0f, 4294967295u},
      {R"({"op":"delay","time_s":1e300})", 48000.0f, 4294967295u},
      {R"({"op":"delay","time_s":-1e300})", 48000.0f, 0},
      {R"({"op":"chain","stages":[{"op":"delay","time_s":1e30},{"op":"delay","time_s":1e30}]})",
       48000.0f, 4294967295u},
      // the look-ahead limiter's delay is its attack time
      {R"({"op":"limiter","attack_s":0.005,"release_s":0.1})", 48000.0f, 240},
      {R"({"op":"limiter","attack_s":3,"release_s":0.1})", 1000.0f, 1000},
      {R"({"op":"limiter","attack_s":-1,"release_s":0.1})", 48000.0f, 0},
      {R"({"op":"limiter","attack_s":{"bind":"macro_01__t0"},"release_s":0.1})", 48000.0f, 0},
      // a slot's release keeps the number's look-ahead; a modulated one makes the limiter live
      {R"({"op":"limiter","attack_s":0.005,"release_s":{"bind":"macro_01__t0"}})", 48000.0f, 240},
      {R"({"op":"limiter","attack_s":0.005,"release_s":{"op":"lfo","rate_hz":1}})", 48000.0f, 0},
      {R"({"op":"convolve","ir":{"rate":48000,"pcm16":"AEAAIA=="}})", 48000.0f, 0},
  };
  for (const Case& c : cases) {
    // The rate is printed beside the JSON because some rows share their text and differ in the
    // rate alone.
    EXPECT_EQ(total_latency_samples(expr(c.json), c.rate), c.expected) << c.json << " @ " << c.rate;
  }
}

}  // namespace
}  // namespace tovix::dsp_compile
