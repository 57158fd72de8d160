// Waveform previews: the small pictures the faceplate draws (a modulator's cycle, an oscillator's
// wave, the frames of a morphing table or a sample, a sample's outline), computed once per
// derivation so that the GUI never renders audio. Every picture has 96 points; a morphing picture
// has at most 16 frames. Each helper allocates only its result.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/dsp_ir/sample.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/wavetable/recipe.hpp"

namespace tovix::control_surface {

// Points per preview cycle, and frames per morphing preview.
inline constexpr std::size_t PREVIEW_POINTS = 96;
inline constexpr std::size_t PREVIEW_FRAMES = 16;

using Frames = std::vector<std::vector<float>>;

// The unipolar cycle of an lfo (its "content", fallback sine), a curve (fallback triangle) or a
// phasor (the ramp i/96); none for any other op or when the render fails.
[[nodiscard]] std::optional<std::vector<float>> modulator_unipolar_cycle(const node_graph::Node& node);

// 96 bipolar points at morph position 0 of the "content" struct param when it is a wavetable
// content, else of `fallback`; none when the render fails.
[[nodiscard]] std::optional<std::vector<float>> render_node_bipolar_cycle(const node_graph::StructMap& params,
                                                                          dsp_ir::BuiltinCycle fallback);

// 16 frames at positions i/15, each resampled to 96 points; a frame that fails is an empty list.
[[nodiscard]] Frames recipe_frames(const wavetable::Recipe& recipe);

// 16 frames of the formula at positions i/15; a frame that fails is an empty list.
[[nodiscard]] Frames osc_source_frames(std::string_view formula);

// `wanted` frames of `frame_length` samples, spread evenly over the `whole_frames` whole frames of
// the buffer (the first and the last always shown), each resampled to 96 points.
[[nodiscard]] Frames sample_frames(const dsp_ir::SampleBuffer& sample, std::size_t frame_length,
                                   std::size_t whole_frames, std::size_t wanted);

// 96 signed peaks: point j is the sample of largest magnitude among samples ⌊n·j/96⌋ up to
// max(that + 1, ⌊n·(j+1)/96⌋) (capped at n), the earliest winning a tie, never a NaN.
[[nodiscard]] std::vector<float> buffer_overview(std::span<const float> samples);

}  // namespace tovix::control_surface
