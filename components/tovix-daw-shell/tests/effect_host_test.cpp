// The effect build of the plug-in object driven directly: what its initialisation sets up, the
// layouts it refuses, and its per-block path whatever the spec.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>

#include "fake_host.hpp"
#include "fixture.hpp"
#include "tovix/numeric/siphash.hpp"
#include "tovix/observability/telemetry.hpp"

namespace tovix::daw_shell::test {
namespace {

namespace dss = daw_shell_state;

Activated effect(std::uint32_t max_block = 256, std::uint32_t channels = 2) {
  return Activated(max_block, channels, ShellVariant::effect());
}

TEST(EffectBuild, StartsFromNewTovixAndSizesItselfForTheHostsLayout) {
  const TovixAiHost constructed(ShellVariant::effect());
  EXPECT_EQ(constructed.swap_targets().cell.clone_spec(), spec::empty_shell("New Tovix"));
  EXPECT_FALSE(constructed.swap_targets().cell.load_snapshot_full()->synth);
  EXPECT_FALSE(constructed.registered());

  for (const std::uint32_t channels : {1u, 2u}) {
    Activated a = effect(32, channels);
    ASSERT_TRUE(a.initialized);
    EXPECT_EQ(a.host->channel_dry_delay_count(), channels);
    EXPECT_EQ(a.host->compile_options()->options.max_block, 64u);
    const std::string id = a.host->instance_id()->get().value_or("");
    EXPECT_EQ(a.host->scope()->label(), "tovix-shell:" + id);
    const auto telemetry = observability::telemetry::snapshot(id);
    ASSERT_TRUE(telemetry);
    EXPECT_EQ(telemetry->kind, "fx");
  }
}

TEST(EffectBuild, RefusesLayoutsOfMoreThanTwoChannels) {
  for (const plugin::AudioIoLayout& layout :
       {plugin::AudioIoLayout{4, 4, {2}, {}, ""}, plugin::AudioIoLayout{2, 3, {2}, {}, ""}}) {
    TovixAiHost host(ShellVariant::effect());
    FakeInit init;
    EXPECT_FALSE(host.initialize(layout, plugin::BufferConfig{48000.0f, 1, 256}, init));
    EXPECT_EQ(init.logged, std::vector<std::string>{std::string(LAYOUT_REFUSED)});
    EXPECT_FALSE(host.registered());
    EXPECT_FALSE(host.instance_id()->get());
    // A block of that width, should one arrive anyway, passes untouched.
    FakeProcess context;
    Block block(4, 16, 0.25f);
    run(host, block, context);
    for (const auto& ch : block.data) EXPECT_EQ(ch, std::vector<float>(16, 0.25f));
  }
}

TEST(EffectBuild, RendersEveryGivenSpecOnItsInputAndTakesNoNotes) {
  // An instrument spec in the effect build: no note reaches it, and the shell's dry mix is the
  // input (the instrument path would ignore the mix slot and play the notes).
  Activated a = effect();
  a.apply(sine_synth("Sine"));
  a.pin({{"mix", 0.0}});
  FakeProcess context;
  context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, 69, 0.8});
  Block block(2, 256, 0.125f);
  run(*a.host, block, context);
  EXPECT_EQ(context.notes_taken(), 0u);
  EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 0u);
  for (const auto& ch : block.data) EXPECT_EQ(ch, std::vector<float>(256, 0.125f));
}

TEST(EffectBuild, MonoFeedsMetersAndScopeFromItsOneChannel) {
  Activated a = effect(64, 1);
  a.apply(spec::empty_shell("pass"), 1);
  a.pin({{"width", 0.0}});  // no width stage in mono: it changes nothing
  FakeProcess context;
  const float peak_before = a.host->peak_meter()->load();
  const float dc_before = a.host->dc_meter()->load();
  Block block(1, 64, -0.5f);
  run(*a.host, block, context);
  EXPECT_EQ(block.data[0], std::vector<float>(64, -0.5f));
  EXPECT_FLOAT_EQ(a.host->peak_meter()->load(), peak_before * 0.85f + 0.5f * 0.15f);
  EXPECT_FLOAT_EQ(a.host->dc_meter()->load(), dc_before * 0.85f - 0.5f * 0.15f);
  EXPECT_EQ(a.host->scope()->snapshot_n(64), std::vector<float>(64, -0.5f));
}

// Every bit the starter effect plays, meters and shows, through each form of the per-block path:
// slots at rest, pinned, smoothing and bypassed, blocks of odd lengths, stereo and mono. The
// digest was taken from the frame-by-frame forms of the stages; a faster form must keep it.
TEST(EffectBuild, TheStarterPlaysTheSameBitsThroughEveryFormOfItsBlockPath) {
  std::uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 1.6f - 0.8f;
  };
  std::vector<std::uint8_t> bytes;
  auto keep = [&bytes](float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  };
  struct Step {
    dss::SlotValueMap pinned;
    std::optional<std::pair<wire::HostSlot, float>> moving;  // a host value the smoother ramps to
    std::vector<std::uint32_t> blocks;
  };
  const std::vector<Step> steps{
      {{}, std::nullopt, {64, 37, 64, 5}},
      {{{"input_gain_db", 0.7}, {"output_gain_db", 0.4}, {"mix", 0.3}, {"width", 0.8}}, std::nullopt, {64, 19}},
      {{}, std::pair{wire::HostSlot::Mix, 0.2f}, {64, 64, 33}},
      {{}, std::pair{wire::HostSlot::Width, 0.9f}, {64, 64}},
      {{{"bypass", 1.0}, {"width", 0.1}}, std::nullopt, {64, 3}},
  };
  for (const std::uint32_t channels : {2u, 1u}) {
    Activated a = effect(64, channels);
    ASSERT_TRUE(a.initialized);
    a.apply(spec::empty_shell("New Tovix"), channels);
    FakeProcess context;
    for (const Step& step : steps) {
      a.pin(step.pinned);
      if (step.moving) a.host->swap_targets().params->float_param(step.moving->first).set_plain_value(step.moving->second);
      for (const std::uint32_t n : step.blocks) {
        Block block(channels, n);
        for (auto& ch : block.data)
          for (float& v : ch) v = next();
        run(*a.host, block, context);
        for (const auto& ch : block.data)
          for (const float v : ch) keep(v);
        keep(a.host->peak_meter()->load());
        keep(a.host->dc_meter()->load());
      }
    }
    for (const float v : a.host->scope()->snapshot_n(4096)) keep(v);
  }
  EXPECT_EQ(numeric::siphash13(bytes), 0x1f9e90fc62b98682u) << std::hex << numeric::siphash13(bytes);
}

TEST(EffectBuild, AnUnreadableSessionIsKeptAndTheStarterIsRecompiledAtTheHostRate) {
  const std::vector<std::uint8_t> garbage{'{', '}', '}'};
  TovixAiHost host(ShellVariant::effect());
  host.swap_targets().params->set_session_bytes(garbage);
  FakeInit init;
  ASSERT_TRUE(host.initialize(layout_for(host.variant(), 2), plugin::BufferConfig{96000.0f, 1, 1024}, init));
  // A new engine, compiled with the host's settings, is fading in over the constructed one.
  EXPECT_TRUE(host.swap_targets().engine->lock_engine()->is_fading());
  const runtime::CompileOptions options = host.swap_targets().engine->compile_options();
  EXPECT_EQ(options.sample_rate, 96000.0f);
  EXPECT_EQ(options.max_block, 1024u);
  EXPECT_EQ(host.swap_targets().cell.clone_spec().identity.name, "New Tovix");
  // Registered, but the stored bytes are not replaced by a capture carrying the new id.
  EXPECT_TRUE(host.registered());
  EXPECT_EQ(host.swap_targets().params->session_bytes(), garbage);
}

TEST(EffectBuild, ResetAndDeactivateLeaveTheAudioPathAsItWas) {
  Activated touched = effect(512);
  Activated untouched = effect(512);
  touched.apply(latency_effect());
  untouched.apply(latency_effect());
  FakeProcess context;
  for (int i = 0; i < 4; ++i) {
    Block a(2, 512), b(2, 512);
    for (std::size_t f = 0; f < 512; ++f) {
      const float v = std::sin(0.01f * static_cast<float>(i * 512 + f));
      a.data[0][f] = b.data[0][f] = v;
      a.data[1][f] = b.data[1][f] = -v;
    }
    if (i == 2) {
      touched.host->reset();
      touched.host->deactivate();
    }
    run(*touched.host, a, context);
    run(*untouched.host, b, context);
    EXPECT_EQ(a.data, b.data) << "block " << i;
  }
}

}  // namespace
}  // namespace tovix::daw_shell::test
