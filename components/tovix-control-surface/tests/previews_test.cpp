// Waveform previews: resampling, modulator cycles, sample frames and overviews, recipe frames.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "fixtures.hpp"
#include "tovix/control_surface/previews.hpp"
#include "tovix/control_surface/waveform.hpp"
#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace tovix::control_surface {
namespace {

using test::add;

TEST(Waveform, ResampleIsPeriodic) {
  const std::vector<float> cycle{0.0f, 1.0f, 0.0f, -1.0f};
  EXPECT_EQ(resample(cycle, 8), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -0.5f}));
  // Fewer points than samples pick every other sample; one sample repeats.
  EXPECT_EQ(resample(cycle, 2), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(resample(std::vector<float>{0.25f}, 3), (std::vector<float>{0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(resample({}, 4), (std::vector<float>(4, 0.0f)));
}

TEST(Waveform, UnipolarToBipolarClamps) {
  EXPECT_EQ(unipolar_to_bipolar(std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, -0.5f}),
            (std::vector<float>{-1.0f, 0.0f, 1.0f, 1.0f, -1.0f}));
}

TEST(Previews, ModulatorCycles) {
  node_graph::NodeGraph g;
  const auto phasor = add(g, "phasor", {{"rate_hz", 1.0}});
  const auto lfo = add(g, "lfo", {{"rate_hz", 1.0}});
  const auto curve = add(g, "curve", {{"rate_hz", 1.0}});
  const auto adsr = add(g, "adsr", {{"attack_s", 0.1}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.1}});

  const auto ramp = modulator_unipolar_cycle(*g.node(phasor));
  ASSERT_TRUE(ramp);
  ASSERT_EQ(ramp->size(), PREVIEW_POINTS);
  EXPECT_EQ(ramp->front(), 0.0f);
  EXPECT_EQ((*ramp)[48], 0.5f);
  EXPECT_EQ(ramp->back(), static_cast<float>(95.0 / 96.0));

  // Without content: the unipolar forms of the builtin sine and triangle.
  const auto sine = dsp_ir::bipolar_to_unipolar(dsp_ir::builtin_bipolar_cycle(dsp_ir::BuiltinCycle::Sine, 96));
  const auto triangle = dsp_ir::bipolar_to_unipolar(dsp_ir::builtin_bipolar_cycle(dsp_ir::BuiltinCycle::Triangle, 96));
  EXPECT_EQ(modulator_unipolar_cycle(*g.node(lfo)), sine);
  EXPECT_EQ(modulator_unipolar_cycle(*g.node(curve)), triangle);
  EXPECT_FALSE(modulator_unipolar_cycle(*g.node(adsr)));

  // Content of the table kind renders the table.
  const auto table = wavetable::TableRef::from_name(wavetable::catalog().front().name);
  ASSERT_TRUE(table);
  test::set_struct(g, lfo, "content", dsp_ir::StructParam{dsp_ir::WavetableContent::table(*table)});
  const auto rendered = render_node_bipolar_cycle(g.node(lfo)->struct_params, dsp_ir::BuiltinCycle::Sine);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(*rendered, *dsp_ir::render_bipolar_cycle(dsp_ir::WavetableContent::table(*table).cycle_source(), 96, 0.0));
}

TEST(Previews, BufferOverviewKeepsTheSignedPeak) {
  std::vector<float> samples(192, 0.0f);
  samples[10] = 0.2f;
  samples[11] = -0.7f;
  const auto overview = buffer_overview(samples);
  ASSERT_EQ(overview.size(), 96u);
  EXPECT_EQ(overview[5], -0.7f);
  EXPECT_EQ(overview[4], 0.0f);

  // Shorter than 96: every sample stands at two points.
  std::vector<float> short_buffer(48);
  for (std::size_t i = 0; i < 48; ++i) short_buffer[i] = static_cast<float>(i + 1) / 100.0f;
  const auto repeated = buffer_overview(short_buffer);
  for (std::size_t j = 0; j < 96; ++j) EXPECT_EQ(repeated[j], short_buffer[j / 2]) << j;

  // The earliest of equal magnitudes wins; a NaN is never chosen; an empty buffer is all zeros.
  std::vector<float> ties{0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(buffer_overview(ties)[0], 0.5f);
  EXPECT_EQ(buffer_overview(ties)[95], 0.0f);
  EXPECT_EQ(buffer_overview({}), std::vector<float>(96, 0.0f));
}

TEST(Previews, SampleFramesSpreadOverTheWholeFrames) {
  // 40 whole frames of 2048 samples; frame k holds the value k.
  constexpr std::size_t L = 2048;
  std::vector<float> samples(40 * L);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i / L);
  const auto buffer = dsp_ir::SampleBuffer::from_samples(samples, 48000.0);
  const Frames frames = sample_frames(buffer, L, 40, 16);
  ASSERT_EQ(frames.size(), 16u);
  const std::vector<int> starts{0, 2, 5, 7, 10, 13, 15, 18, 20, 23, 26, 28, 31, 33, 36, 39};
  for (std::size_t i = 0; i < 16; ++i) {
    ASSERT_EQ(frames[i].size(), 96u);
    EXPECT_EQ(frames[i][0], static_cast<float>(starts[i])) << i;
  }
  // One wanted frame shows the first.
  EXPECT_EQ(sample_frames(buffer, L, 40, 1)[0][0], 0.0f);
}

TEST(Previews, RecipeAndFormulaFrames) {
  // A formula base under a spectral modifier cannot render: every frame is an empty list.
  const auto failing = json::from_text<wavetable::Recipe>(
      R"j({"base":{"kind":"formula","formula":"sin(2*pi*x)"},"spectral":[{"kind":"tilt","db_per_octave":-3.0}]})j");
  ASSERT_TRUE(failing) << failing.error().message_with_position();
  const Frames none = recipe_frames(*failing);
  ASSERT_EQ(none.size(), 16u);
  for (const auto& f : none) EXPECT_TRUE(f.empty());

  const Frames formula = osc_source_frames("sin(2*pi*x) * (1 - pos)");
  ASSERT_EQ(formula.size(), 16u);
  EXPECT_EQ(formula.front().size(), 96u);
  EXPECT_NE(formula.front(), formula.back());
  const Frames broken = osc_source_frames("sin(");
  for (const auto& f : broken) EXPECT_TRUE(f.empty());
}

}  // namespace
}  // namespace tovix::control_surface
