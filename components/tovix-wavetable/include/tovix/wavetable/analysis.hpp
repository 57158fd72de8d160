// Measures of a wavetable: per-frame level, DC, wrap step, the first 32 harmonics and spectral
// summaries, and how the timbre moves across the morph range. Every stored figure is rounded to a
// fixed number of decimals (see each field).
//
//   analyze_cycle        one frame -> FrameAnalysis
//   rolloff_of           raw harmonic amplitudes -> dB-per-octave slope
//   analyze_frames       measured frames -> TableAnalysis (movement summary included)
//   analyze_with_cycles  recipe -> TableAnalysis and the rendered frames, or the render error
//   analysis_to_json     TableAnalysis -> compact JSON text
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tovix/json/describe.hpp"
#include "tovix/wavetable/recipe.hpp"

namespace tovix::wavetable {

// Most harmonics measured per frame.
inline constexpr std::size_t ANALYSIS_HARMONICS = 32;
// Least and most frames measured per table.
inline constexpr std::size_t ANALYSIS_MIN_FRAMES = 2;
inline constexpr std::size_t ANALYSIS_MAX_FRAMES = 16;
// Harmonics at or below this fraction of the loudest (60 dB down) are left out of the slope.
inline constexpr float ROLLOFF_FLOOR = 0.001f;
// Power of harmonics 2 and up below which the odd/even balance is undefined (and 0.5).
inline constexpr float ODD_EVEN_MIN_POWER = 1e-12f;
inline constexpr float ODD_EVEN_UNDEFINED = 0.5f;
// Least centroid range and least mean spectral flux that count as movement.
inline constexpr float MOVING_CENTROID_RANGE = 0.001f;
inline constexpr float MOVING_FLUX = 1e-4f;

struct FrameAnalysis {
  double position{0.0};             // morph position, unrounded
  float dc{0.0f};                   // mean sample, 4 decimals
  float peak{0.0f};                 // largest |sample|, 4 decimals
  float rms{0.0f};                  // 4 decimals
  float wrap_step{0.0f};            // |first - last sample|, 4 decimals
  std::vector<float> harmonics;     // harmonic 1.. relative to the loudest, 4 decimals each
  float centroid{0.0f};             // power-weighted mean harmonic number, 2 decimals
  float fundamental_share{0.0f};    // 4 decimals
  float odd_even_balance{0.0f};     // odd (3, 5, ...) share of harmonics 2 and up, 4 decimals
  float rolloff_db_per_octave{0.0f};  // 1 decimal

  friend bool operator==(const FrameAnalysis&, const FrameAnalysis&) = default;
};

struct MovementSummary {
  float centroid_min{0.0f};   // 2 decimals
  float centroid_max{0.0f};   // 2 decimals
  float spectral_flux{0.0f};  // mean absolute change of relative partials per step, 4 decimals
  float rms_min{0.0f};        // 4 decimals
  float rms_max{0.0f};        // 4 decimals
  bool moving{false};

  friend bool operator==(const MovementSummary&, const MovementSummary&) = default;
};

struct TableAnalysis {
  std::vector<FrameAnalysis> frames;  // in position order
  MovementSummary movement;

  friend bool operator==(const TableAnalysis&, const TableAnalysis&) = default;
};

// An analysis together with the frames it measured, in the same order.
struct AnalyzedTable {
  TableAnalysis analysis;
  std::vector<Frame> cycles;
};

// R_d: v * 10^d rounded half away from zero, divided by 10^d, all in single precision.
[[nodiscard]] float round_decimals(float v, int decimals) noexcept;

// Measures one frame (any length; 2048 samples in practice). Never fails.
[[nodiscard]] FrameAnalysis analyze_cycle(std::span<const float> samples, double position);

// Least-squares slope of 20*log10(A_k) over log2(k), in dB per octave, 1 decimal; harmonics at or
// below 0.001 of the loudest are left out; 0 with fewer than two points.
[[nodiscard]] float rolloff_of(std::span<const float> amplitudes);

// Frame count limited to 2..16, and the positions i / (n - 1) of that many frames.
[[nodiscard]] std::size_t analysis_frame_count(std::size_t requested) noexcept;
[[nodiscard]] std::vector<double> analysis_positions(std::size_t requested);

// The movement summary of measured frames (their stored, rounded values).
[[nodiscard]] MovementSummary summarize_movement(std::span<const FrameAnalysis> frames);

// Measures frames already rendered at `positions` (same length) and summarises their movement.
[[nodiscard]] TableAnalysis analyze_frames(std::span<const double> positions,
                                           std::span<const Frame> frames);

// Renders the recipe at analysis_positions(frame_count) and measures every frame. The first
// render error is returned as is, with nothing else.
[[nodiscard]] std::expected<AnalyzedTable, RecipeError> analyze_with_cycles(const Recipe& recipe,
                                                                           std::size_t frame_count);

// The analysis as one JSON object without blanks: "frames" (ten keys per frame, in field order),
// then "movement"; 32-bit figures in the shortest text of the 32-bit value.
[[nodiscard]] std::string analysis_to_json(const TableAnalysis& analysis);

}  // namespace tovix::wavetable

// JSON records of the analysis (json::write<TableAnalysis> embeds it in a larger reply).
template <>
struct tovix::json::Describe<tovix::wavetable::FrameAnalysis> {
  static const Descriptor<tovix::wavetable::FrameAnalysis>& get();
};
template <>
struct tovix::json::Describe<tovix::wavetable::MovementSummary> {
  static const Descriptor<tovix::wavetable::MovementSummary>& get();
};
template <>
struct tovix::json::Describe<tovix::wavetable::TableAnalysis> {
  static const Descriptor<tovix::wavetable::TableAnalysis>& get();
};
