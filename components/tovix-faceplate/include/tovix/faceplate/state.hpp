// Records of the faceplate snapshot that the editor draws from: curve points and drawable curves,
// the host transport and the engine telemetry summary. Every record is a plain owned value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/dsp_ir/curve.hpp"

namespace tovix::faceplate {

// A breakpoint of a drawn curve: x, y and tension.
using CurvePoint = dsp_ir::CurvePoint;

// The point with x and y clamped to 0..1 and tension to −1..1; a NaN stays NaN.
[[nodiscard]] CurvePoint curve_point(double x, double y, double tension) noexcept;

// One drawable curve of the live spec.
struct CurveState {
  std::string node;                 // the spec node id
  std::vector<std::uint32_t> path;  // the graph-node index of the curve inside the node
  std::vector<CurvePoint> points;
  double rate{1.0};  // cycles per second
  double low{0.0};
  double high{1.0};
  double phase{0.0};  // degrees
  friend bool operator==(const CurveState&, const CurveState&) = default;
};

// The last host transport the audio thread saw.
struct TransportState {
  std::optional<double> beat_position;  // present when the host reported a finite position
  std::optional<double> tempo_bpm;      // present when the host reported a positive finite tempo
  bool playing{false};
  friend bool operator==(const TransportState&, const TransportState&) = default;
};

// The engine telemetry summary (latest sample, or 0 when there is none).
struct DiagnosticsState {
  std::uint64_t recent_xruns{0};
  float cpu_pct{0};
  float max_cpu_pct{0};
  std::uint32_t voices{0};
  float peak{0};
  float dc{0};
  bool active{false};
  friend bool operator==(const DiagnosticsState&, const DiagnosticsState&) = default;
};

}  // namespace tovix::faceplate
