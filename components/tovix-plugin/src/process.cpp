/*
 * Gives the transport position in whole samples, from seconds or else from beats and tempo: 4
 * beats at 120 are 2 seconds, or 96000 samples at 48000 Hz.
 */
#include "tovix/plugin/process.hpp"

#include <cmath>

namespace tovix::plugin {

std::optional<std::int64_t> Transport::pos_samples() const noexcept {
  std::optional<double> seconds = pos_seconds;
  if (!seconds && pos_beats && tempo && *tempo > 0.0) seconds = *pos_beats * 60.0 / *tempo;
  if (!seconds) return std::nullopt;
  const double samples = std::round(*seconds * sample_rate);
  // Casting NaN or an out-of-range double to an integer is undefined.
  if (!std::isfinite(samples) || std::fabs(samples) > 9.0e18) return std::nullopt;
  return static_cast<std::int64_t>(samples);
}

}  // namespace tovix::plugin
