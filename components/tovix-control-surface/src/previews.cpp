/*
 * Reduces wavetable content, recipes, formulas and sample buffers to lists of PREVIEW_POINTS
 * values. The single-cycle functions return nullopt when an op has no cycle or rendering fails,
 * while the recipe and formula functions put an empty vector in a failed slot, so that an index
 * still tells the position. Modulator cycles pass through the bipolar renderer and are then mapped
 * to unipolar; recipe and sample frames are brought to size by resample.
 */
#include "tovix/control_surface/previews.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/control_surface/waveform.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/wavetable/formula.hpp"

namespace tovix::control_surface {

std::optional<std::vector<float>> render_node_bipolar_cycle(const node_graph::StructMap& params,
                                                            dsp_ir::BuiltinCycle fallback) {
  dsp_ir::CycleSource source;
  if (const auto it = params.find(std::string_view("content")); it != params.end()) {
    if (const auto* content = std::get_if<dsp_ir::WavetableContent>(&it->second.data)) source = content->cycle_source();
  }
  // Set after the lookup, because the assignment from cycle_source() replaces the whole source and
  // would overwrite a fallback stored earlier.
  source.fallback = fallback;
  auto cycle = dsp_ir::render_bipolar_cycle(source, PREVIEW_POINTS, 0.0);
  if (!cycle) return std::nullopt;
  return std::move(*cycle);
}

std::optional<std::vector<float>> modulator_unipolar_cycle(const node_graph::Node& node) {
  const std::string_view op = node.op.name();
  if (op == "phasor") {
    std::vector<float> ramp(PREVIEW_POINTS);
    // Dividing by the point count rather than one less keeps the ramp below 1, the phase that
    // equals 0 of the next cycle.
    for (std::size_t i = 0; i < PREVIEW_POINTS; ++i)
      ramp[i] = static_cast<float>(static_cast<double>(i) / static_cast<double>(PREVIEW_POINTS));
    return ramp;
  }
  dsp_ir::BuiltinCycle fallback{};
  if (op == "lfo") {
    fallback = dsp_ir::BuiltinCycle::Sine;
  } else if (op == "curve") {
    fallback = dsp_ir::BuiltinCycle::Triangle;
  } else {
    return std::nullopt;
  }
  std::optional<std::vector<float>> cycle = render_node_bipolar_cycle(node.struct_params, fallback);
  if (!cycle) return std::nullopt;
  return dsp_ir::bipolar_to_unipolar(*cycle);
}

Frames recipe_frames(const wavetable::Recipe& recipe) {
  Frames frames;
  frames.reserve(PREVIEW_FRAMES);
  for (std::size_t i = 0; i < PREVIEW_FRAMES; ++i) {
    // Positions run from 0 to 1 inclusive, which needs PREVIEW_FRAMES to be at least 2.
    const double position = static_cast<double>(i) / static_cast<double>(PREVIEW_FRAMES - 1);
    auto frame = recipe.render_frame(position);
    frames.push_back(frame ? resample(*frame, PREVIEW_POINTS) : std::vector<float>{});
  }
  return frames;
}

Frames osc_source_frames(std::string_view formula) {
  Frames frames;
  frames.reserve(PREVIEW_FRAMES);
  for (std::size_t i = 0; i < PREVIEW_FRAMES; ++i) {
    const double position = static_cast<double>(i) / static_cast<double>(PREVIEW_FRAMES - 1);
    std::optional<std::vector<float>> cycle = wavetable::formula_cycle(formula, PREVIEW_POINTS, position);
    frames.push_back(cycle ? std::move(*cycle) : std::vector<float>{});
  }
  return frames;
}

Frames sample_frames(const dsp_ir::SampleBuffer& sample, std::size_t frame_length, std::size_t whole_frames,
                     std::size_t wanted) {
  const std::span<const float> samples = sample.samples();
  const std::size_t spread = wanted > 1 ? wanted - 1 : 1;
  const std::size_t last = whole_frames > 0 ? whole_frames - 1 : 0;
  Frames frames;
  frames.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    // The integer division comes before the multiplication, so each start falls on a frame
    // boundary: 10 whole frames with 4 wanted give frames 0, 3, 6 and 9, and 2 whole frames give
    // 0, 0, 0 and 1. A start clamped to the end leaves an empty span, which resample turns into
    // zeros.
    const std::size_t start = std::min(i * last / spread * frame_length, samples.size());
    const std::size_t end = std::min(samples.size(), start + frame_length);
    frames.push_back(resample(samples.subspan(start, end - start), PREVIEW_POINTS));
  }
  return frames;
}

std::vector<float> buffer_overview(std::span<const float> samples) {
  const std::size_t n = samples.size();
  std::vector<float> out(PREVIEW_POINTS, 0.0f);
  for (std::size_t j = 0; j < PREVIEW_POINTS; ++j) {
    const std::size_t a = n * j / PREVIEW_POINTS;
    // A bin of a non-empty buffer holds at least one sample, so a buffer half as long as the
    // output shows each sample twice. An empty buffer gives a = b = 0 and a flat line.
    const std::size_t b = std::min(n, std::max(a + 1, n * (j + 1) / PREVIEW_POINTS));
    float peak = 0.0f;
    for (std::size_t k = a; k < b; ++k) {
      // The sample is stored with its sign: 0.2, -0.9, 0.5 gives -0.9.
      if (std::abs(samples[k]) > std::abs(peak)) peak = samples[k];  // a NaN never compares greater
    }
    out[j] = peak;
  }
  return out;
}

}  // namespace tovix::control_surface
