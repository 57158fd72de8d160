// Processing latency of an expression, in whole samples, read from the expression alone.
#pragma once

#include <cstdint>

#include "tovix/dsp_ir/expr.hpp"

namespace tovix::dsp_compile {

// The latency of the unit that `expr` would build, at `sample_rate` (values up to 1, and NaN,
// count as 1):
// - feedback: its body; parallel, bus, branch: the largest child (0 without children); chain:
//   the sum of its stages (saturating);
// - a delay whose time is a plain number: time x rate rounded half away from zero, held to
//   [0, 4294967295] (a NaN time gives 0); a bound or modulated time counts 0, and so does a
//   delay locked to the tempo (it ignores its time);
// - a limiter whose attack and release are plain numbers: the look-ahead the unit applies
//   (units::Limiter::lookahead_samples of the attack narrowed to 32 bits, as the builder hands it
//   over: held to [0, 1] s, NaN as 0, x rate rounded half away from zero); a limiter with a bound
//   or modulated time has no look-ahead and counts 0;
// - any other leaf: the catalogue's fixed latency of the op (0 when it declares none).
// The walk sees only the expression: oversampling adds nothing to the count, although its
// half-band stages delay low frequencies by about 1.8 samples at 2x and 2.7 at 4x; convolution
// adds nothing either (its head is convolved directly).
[[nodiscard]] std::uint32_t total_latency_samples(const dsp_ir::DspExpr& expr, float sample_rate);

}  // namespace tovix::dsp_compile
