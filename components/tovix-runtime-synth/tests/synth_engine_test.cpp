#include "tovix/runtime_synth/synth_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <string>
#include <limits>
#include <thread>
#include <vector>

#include "spec_fixtures.hpp"
#include "test_engines.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/runtime/primitives/dsp_graph.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::runtime_synth {
namespace {

namespace ng = node_graph;
using runtime::CompileError;
using runtime::CompileOptions;
using runtime::FrameHook;
using runtime::TransportClock;

using runtime::testing::bind;
using runtime::testing::bound_gain;
using runtime::testing::wire_of;

spec::NodeSpec fx_node(std::string_view id, std::optional<ng::NodeGraph> graph) {
  return spec::NodeSpec{spec::SpecNodeId(id), spec::NodeType::DspGraph, spec::SynthRole::MasterFx, {},
                        std::move(graph)};
}

spec::TovixSpec starter() { return spec::empty_synth_shell("starter"); }

ng::NodeGraph& voice_graph(spec::TovixSpec& s) { return *s.graph.node_mut(spec::SpecNodeId("fx"))->dsp; }

VoiceBank& bank_of(const SynthEngine& e) { return static_cast<VoiceBank&>(*e.engine); }

float peak(const std::vector<float>& x) {
  float p = 0.0f;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

TEST(BuildSynthEngine, CompileFailuresInOrder) {
  struct Case {
    const char* name;
    spec::TovixSpec spec;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"effect spec", spec::empty_shell("effect"),
                   "dsp_graph node <synth>: VoiceBank::compile called on a non-synth spec"});
  {
    spec::TovixSpec s = starter();
    s.graph.node_mut(spec::SpecNodeId("fx"))->synth_role = spec::SynthRole::MasterFx;
    cases.push_back({"no voice node", std::move(s), "dsp_graph node <synth>: synth spec has no dsp_graph voice node"});
  }
  {
    spec::TovixSpec s = starter();
    s.graph.node_mut(spec::SpecNodeId("fx"))->dsp.reset();
    s.graph.nodes.push_back(fx_node("master", std::nullopt));
    cases.push_back({"voice without graph", std::move(s), "dsp_graph node fx: synth voice node missing `dsp` graph"});
  }
  {
    spec::TovixSpec s = starter();
    s.graph.nodes.push_back(fx_node("master", std::nullopt));
    cases.push_back({"fx without graph", std::move(s), "dsp_graph node master: synth fx node missing `dsp` graph"});
  }
  for (auto& c : cases) {
    auto built = build_synth_engine(c.spec, CompileOptions{}, TransportClock::new_shared());
    ASSERT_FALSE(built) << c.name;
    ASSERT_TRUE(built.error().get_if<CompileError::DspIr>()) << c.name;
    EXPECT_EQ(built.error().message(), c.message) << c.name;
  }
}

TEST(BuildSynthEngine, VoiceGraphFailureCarriesTheGraphCompilersText) {
  spec::TovixSpec s = starter();
  voice_graph(s).output.reset();  // a voice graph without an output does not compile
  s.graph.nodes.push_back(fx_node("master", std::nullopt));  // reported after the voice failure
  const dsp_compile::StaticBindResolver resolver;
  const auto direct = graph_compile::compile_graph_with(voice_graph(s), resolver, {});
  ASSERT_FALSE(direct);
  auto built = build_synth_engine(s, CompileOptions{}, TransportClock::new_shared());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "dsp_graph node fx: " + direct.error().message());
}

TEST(BuildSynthEngine, StarterInstrumentPlaysWithoutMasterSection) {
  auto built = build_synth_engine(starter(), CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(built) << built.error().message();
  VoiceBank& bank = bank_of(*built);
  EXPECT_TRUE(bank.accepts_notes());
  EXPECT_EQ(bank.latency_samples(), 0u);
  EXPECT_TRUE(bank.telemetry()->names().empty());
  EXPECT_EQ(bank.voices().size(), 8u);
  EXPECT_FALSE(bank.fx());
  EXPECT_TRUE(bank.settings().legato);
  EXPECT_EQ(bank.settings().sample_rate, 48000.0f);
  EXPECT_EQ(built->bridge, bank.bridge());

  std::vector<float> in(512, 0.0f), out(512, 0.0f);
  bank.process(in, out, 512);
  EXPECT_EQ(peak(out), 0.0f);
  bank.note_on(60, 1.0f);
  bank.process(in, out, 512);
  EXPECT_GT(peak(out), 0.05f);
  EXPECT_EQ(bank.active_voices(), 1u);

  std::vector<float> left(512), right(512);
  bank.process_stereo(in, in, left, right, 512);
  EXPECT_GT(peak(left), 0.05f);
  EXPECT_GT(peak(right), 0.05f);
}

// Bound slots of the voice graph and of the master graph follow the bridge; unbound ones keep
// their baked values.
TEST(BuildSynthEngine, BoundSlotsFollowTheBridge) {
  spec::TovixSpec s = starter();
  ng::NodeGraph& voice = voice_graph(s);
  const ng::NodeId trim = voice.add_node_full("gain_db", {{"gain_db", -3.0}}, {});
  voice.connect(ng::source_of(*voice.output), trim, ng::Inlet(ng::AudioInlet{}));
  voice.bind_param(trim, "gain_db", wire_of("macro_01__t0"));
  voice.output = trim;
  s.graph.nodes.push_back(fx_node("master", bound_gain("macro_02__t0", -6.0)));
  bind(s, "fx", "macro_01__t0");
  bind(s, "master", "macro_02__t0");

  auto built = build_synth_engine(s, CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(built) << built.error().message();
  VoiceBank& bank = bank_of(*built);
  ASSERT_TRUE(bank.fx());
  ASSERT_EQ(bank.fx()->bound().size(), 1u);
  const auto& master_slot = bank.fx()->bound()[0];
  EXPECT_EQ(master_slot.cell->get(), -6.0f);

  const auto voice_slot = std::find_if(bank.voices()[0].legs[0].bound.begin(), bank.voices()[0].legs[0].bound.end(),
                                       [](const runtime::BoundSlot& b) { return b.bridge_index.has_value(); });
  ASSERT_NE(voice_slot, bank.voices()[0].legs[0].bound.end());

  auto& bridge = *built->bridge;
  bridge.set_target(*voice_slot->bridge_index, -12.0f);
  bridge.set_target(*master_slot.bridge_index, -20.0f);
  for (int i = 0; i < 48000; ++i) bridge.advance_smoothers();
  bank.note_on(60, 1.0f);
  float out[64];
  bank.render(out, nullptr, 64);
  EXPECT_NEAR(master_slot.cell->get(), -20.0f, 1e-3f);
  EXPECT_NEAR(voice_slot->cell->get(), -12.0f, 1e-3f);
}

TEST(BuildSynthEngine, ModeFlagsAndVoiceCountFromTheSynthSection) {
  spec::TovixSpec s = starter();
  s.synth->mode = spec::SynthMode::Mono;
  s.synth->legato = false;
  s.synth->phase_mode = spec::PhaseMode::Retrigger;
  s.synth->glide_s = 0.05;
  s.synth->oversample = spec::Oversample::X2;
  CompileOptions options;
  options.sample_rate = 44100.0f;
  auto built = build_synth_engine(s, options, TransportClock::new_shared());
  ASSERT_TRUE(built) << built.error().message();
  const VoiceBank& bank = bank_of(*built);
  EXPECT_EQ(bank.voices().size(), 1u);
  EXPECT_TRUE(bank.settings().mono);
  EXPECT_FALSE(bank.settings().legato);
  EXPECT_TRUE(bank.settings().retrigger);
  EXPECT_EQ(bank.settings().glide_s, 0.05);
  EXPECT_EQ(bank.settings().sample_rate, 44100.0f);
}

TEST(BuildSynthEngine, MetersListedOnlyAfterASuccessfulCompile) {
  CompileOptions options;
  options.presence->set_enabled(true);
  auto first = build_synth_engine(starter(), options, TransportClock::new_shared());
  ASSERT_TRUE(first);
  const auto listed = options.presence->levels();
  ASSERT_FALSE(listed.empty());
  spec::TovixSpec broken = starter();
  broken.graph.nodes.push_back(fx_node("master", std::nullopt));
  ASSERT_FALSE(build_synth_engine(broken, options, TransportClock::new_shared()));
  EXPECT_EQ(options.presence->levels().size(), listed.size()) << "a failed compile leaves the buses";
}

// A compiled bank with a master section: notes, steals, releases and renders touch the heap not
// at all.
TEST(BuildSynthEngine, CompiledBankAllocatesAndFreesNothingWhilePlaying) {
  spec::TovixSpec s = starter();
  s.synth->set_voice_count(2);
  s.graph.nodes.push_back(fx_node("master", bound_gain("macro_05__t0", -6.0)));
  auto built = build_synth_engine(s, CompileOptions{}, TransportClock::new_shared());
  ASSERT_TRUE(built) << built.error().message();
  VoiceBank& bank = bank_of(*built);
  std::vector<float> l(64), r(64);
  bank.render(l.data(), r.data(), 64);
  const ::tovix::testing::AllocationScope scope;
  for (int round = 0; round < 10; ++round) {
    for (std::uint8_t n = 0; n < 4; ++n) bank.note_on(static_cast<std::uint8_t>(60 + n + round), 1.0f);
    bank.render(l.data(), r.data(), 64);
    bank.note_off(static_cast<std::uint8_t>(61 + round));
    bank.render(l.data(), nullptr, 64);
  }
  bank.all_notes_off();
  bank.reset();
  bank.render(l.data(), r.data(), 64);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  EXPECT_EQ(bank.active_voices(), 0u);
}

// ---- Live holder ------------------------------------------------------------------------------

struct Holder {
  std::shared_ptr<runtime::GraphSwapHandle> handle;
  std::vector<float> in = std::vector<float>(256, 0.0f);
  std::vector<float> out = std::vector<float>(256, 0.0f);

  explicit Holder(const spec::TovixSpec& s) {
    auto made = compile_swap_handle(s, CompileOptions{}, TransportClock::new_shared());
    EXPECT_TRUE(made) << made.error().message();
    handle = std::move(*made);
  }
  float block(std::size_t n = 256) {
    handle->process_sample_accurate(in, out, n, FrameHook::none());
    return peak(out);
  }
};

TEST(SwapHandle, InstrumentAndEffectRoutes) {
  Holder synth(starter());
  synth.handle->note_on(60, 1.0f);
  EXPECT_GT(synth.block(), 0.05f);
  EXPECT_EQ(synth.handle->active_voices(), 1u);

  Holder effect(spec::empty_shell("effect"));
  std::fill(effect.in.begin(), effect.in.end(), 0.25f);
  effect.handle->note_on(60, 1.0f);
  EXPECT_EQ(effect.handle->active_voices(), 0u);
  EXPECT_NEAR(effect.block(), 0.25f, 1e-6f);
}

// Replacing the spec while a note holds: the new instrument crossfades in, the old one fades out.
// A spec that does not compile leaves the running engine playing.
TEST(SwapHandle, ReplaceSpecWhileNotesHold) {
  Holder h(starter());
  h.handle->note_on(60, 1.0f);
  h.block();

  spec::TovixSpec broken = starter();
  broken.graph.nodes.push_back(fx_node("master", std::nullopt));
  const auto refused = replace_spec(*h.handle, broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "dsp_graph node master: synth fx node missing `dsp` graph");
  EXPECT_EQ(h.handle->active_voices(), 1u);
  EXPECT_FALSE(h.handle->lock_engine()->is_fading());

  spec::TovixSpec next = starter();
  next.graph.nodes.push_back(fx_node("master", bound_gain("macro_05__t0", -6.0)));
  ASSERT_TRUE(replace_spec(*h.handle, next));
  EXPECT_TRUE(h.handle->lock_engine()->is_fading());
  EXPECT_EQ(h.handle->active_voices(), 0u) << "the new engine starts without notes";
  EXPECT_GT(h.block(), 0.01f) << "the held note fades out audibly";
  for (int i = 0; i < 4; ++i) h.block();
  EXPECT_FALSE(h.handle->lock_engine()->is_fading());
  h.handle->note_on(64, 1.0f);
  EXPECT_GT(h.block(), 0.01f);
  EXPECT_EQ(h.handle->active_voices(), 1u);

  // An effect spec on a handle that runs an instrument takes the effect route.
  ASSERT_TRUE(replace_spec(*h.handle, spec::empty_shell("effect")));
  for (int i = 0; i < 4; ++i) h.block();
  EXPECT_FALSE(h.handle->lock_engine()->current().accepts_notes());
  std::fill(h.in.begin(), h.in.end(), 0.5f);
  EXPECT_NEAR(h.block(), 0.5f, 1e-6f);
}

// The audio thread's part of notes, steals and a spec replacement allocates nothing, and frees
// nothing while notes play. (The counter sees the whole process: frees are counted only once the
// reaper has freed the engines retired before, and not across the crossfade, during which the
// reaper frees the engine that faded out.)
TEST(SwapHandle, AudioThreadAllocatesNothingThroughNotesAndReplacement) {
  spec::TovixSpec s = starter();
  s.synth->set_voice_count(2);
  Holder h(s);
  h.block();
  spec::TovixSpec next = s;
  next.graph.nodes.push_back(fx_node("master", bound_gain("macro_05__t0", -6.0)));

  std::size_t audio_allocations = 0;
  std::size_t audio_frees = 0;
  for (int round = 0; round < 3; ++round) {
    runtime::testing::drain_reaper();
    {
      const ::tovix::testing::AllocationScope scope;
      for (std::uint8_t n = 0; n < 5; ++n) h.handle->note_on(static_cast<std::uint8_t>(60 + n), 1.0f);  // steals
      h.block(64);
      h.handle->note_off(61);
      h.block(64);
      audio_allocations += scope.allocations();
      audio_frees += scope.frees();
    }
    ASSERT_TRUE(replace_spec(*h.handle, round % 2 == 0 ? next : s));  // control thread's work
    {
      const ::tovix::testing::AllocationScope scope;
      for (int i = 0; i < 12; ++i) h.block(64);  // the whole crossfade and the retirement
      audio_allocations += scope.allocations();
    }
  }
  EXPECT_EQ(audio_allocations, 0u);
  EXPECT_EQ(audio_frees, 0u);
}

// A control thread replaces the spec over and over while the audio thread renders and plays.
TEST(SwapHandle, ReplaceSpecFromAnotherThreadWhileRendering) {
  spec::TovixSpec s = starter();
  s.synth->set_voice_count(4);
  Holder h(s);
  std::atomic<bool> done{false};
  std::thread control([&] {
    spec::TovixSpec next = s;
    next.graph.nodes.push_back(fx_node("master", bound_gain("macro_05__t0", -6.0)));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(replace_spec(*h.handle, i % 2 == 0 ? next : s));
    done = true;
  });
  std::size_t blocks = 0;
  bool finite = true;
  while (!done || blocks < 50) {
    if (blocks % 8 == 0) h.handle->note_on(static_cast<std::uint8_t>(48 + blocks % 24), 0.8f);
    if (blocks % 8 == 4) h.handle->note_off(static_cast<std::uint8_t>(48 + (blocks - 4) % 24));
    h.block(128);
    for (float v : h.out) finite &= std::isfinite(v);
    ++blocks;
  }
  control.join();
  EXPECT_TRUE(finite);
}

}  // namespace
}  // namespace tovix::runtime_synth

namespace tovix::runtime_synth {
namespace {

// A subtractive voice: saw -> lowpass whose cutoff an lfo moves -> vca under an adsr -> gain.
spec::TovixSpec swept_saw_spec(std::uint32_t voices) {
  namespace ng = node_graph;
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  g.set_struct_param(osc, "source", dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw)});
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 3.0}, {"phase", 90.0}}, {});
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 600.0}, {"q", 2.0}}, {});
  const ng::NodeId env = g.add_node_full(
      "adsr", {{"attack_s", 0.005}, {"decay_s", 0.08}, {"sustain", 0.7}, {"release_s", 0.05}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  const ng::NodeId gain = g.add_node_full("gain_db", {{"gain_db", -6.0}}, {});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect_route(ng::source_of(lfo), lp, "cutoff_hz", dsp_ir::ModAmount::fixed(0.1));
  g.connect(ng::source_of(lp), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.connect(ng::source_of(vca), gain, ng::Inlet(ng::AudioInlet{}));
  g.output = gain;
  spec::SynthConfig config;
  config.oversample = spec::Oversample::Off;
  spec::TovixSpec s = spec::synth_from_voice("swept saw", std::move(g), config);
  s.synth->set_voice_count(voices);
  return s;
}

// A voice's unit behind a unit of no lane form of its own: a bank of these runs its voices one by
// one.
class OnItsOwn final : public units::UnitBase<OnItsOwn> {
 public:
  explicit OnItsOwn(units::UnitBox unit) : UnitBase(unit->inputs(), unit->outputs()), unit_(std::move(unit)) {}
  OnItsOwn(const OnItsOwn& other) : UnitBase(other), unit_(other.unit_->clone()) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000010ULL; }
  void tick(const float* in, float* out) noexcept override { unit_->tick(in, out); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    unit_->process(n, in, out);
  }
  void set_sample_rate(double rate) override { unit_->set_sample_rate(rate); }
  void reset() noexcept override { unit_->reset(); }
  void allocate() override { unit_->allocate(); }

 private:
  units::UnitBox unit_;
};

// Voices moved into a bank from engines of their own join its lanes at the next render, with no
// call to make the lanes again; a voice of another shape runs on its own, and the count says so.
TEST(BuildSynthEngine, VoicesMovedInJoinTheLanes) {
  CompileOptions options;
  auto bank_engine = build_synth_engine(swept_saw_spec(8), options, TransportClock::new_shared());
  ASSERT_TRUE(bank_engine);
  auto& bank = bank_of(*bank_engine);
  std::vector<SynthEngine> donors;
  for (std::size_t i = 1; i < 8; ++i) {
    auto donor = build_synth_engine(i == 7 ? starter() : swept_saw_spec(1), options, TransportClock::new_shared());
    ASSERT_TRUE(donor);
    donors.push_back(std::move(*donor));
    std::swap(bank.voices()[i], bank_of(donors.back()).voices()[0]);
  }
  EXPECT_EQ(bank.lane_voices(), 7u);
  for (int k = 0; k < 8; ++k) bank.note_on(static_cast<std::uint8_t>(48 + k), 0.8f);
  std::vector<float> out(256);
  bank.render(out.data(), nullptr, out.size());
  EXPECT_EQ(bank.lane_voices(), 7u);
  EXPECT_GT(peak(out), 1e-3f);
}

// Every voice that sounds holds the host's transport in its cells after each render, also while
// its lanes carry over from render to render and the clock stands still: a note started from the
// hook inside a render, a voice moved in from another bank, and the clock moving and stopping.
TEST(BuildSynthEngine, SoundingVoicesHoldTheTransport) {
  CompileOptions options;
  const auto clock = TransportClock::new_shared();
  const auto other_clock = TransportClock::new_shared();
  auto engine = build_synth_engine(swept_saw_spec(8), options, clock);
  auto donor = build_synth_engine(swept_saw_spec(1), options, other_clock);
  ASSERT_TRUE(engine && donor);
  VoiceBank& bank = bank_of(*engine);
  const VoiceBank& seen = bank;
  std::vector<float> left(96), right(96);
  // Between the render's first chunk and its second: a note (note_from_hook), or the donor's voice
  // moved in (-1).
  const auto render = [&](int note_from_hook) {
    std::size_t chunk = 0;
    const auto frame = [] {};
    const auto frames = [&](std::size_t) {
      if (chunk++ != 1) return;
      if (note_from_hook > 0) bank.note_on(static_cast<std::uint8_t>(note_from_hook), 0.7f);
      if (note_from_hook < 0) std::swap(bank.voices()[7], bank_of(*donor).voices()[0]);
    };
    bank.render(left.data(), right.data(), left.size(), FrameHook(frame, frames));
  };
  const auto check = [&](const char* when, const runtime::TransportValues& want) {
    std::size_t sounding = 0;
    for (const Voice& v : seen.voices()) {
      if (!v.active) continue;
      ++sounding;
      const runtime::TransportCells& cells = v.legs[0].transport;
      EXPECT_EQ(cells.beats->get(), want.beats) << when;
      EXPECT_EQ(cells.playing->get(), want.playing) << when;
      EXPECT_EQ(cells.bpm->get(), want.bpm) << when;
    }
    EXPECT_GT(sounding, 0u) << when;
  };
  clock->publish({.tempo = 96.0, .beat_position = 7.5, .playing = true});
  other_clock->publish({.tempo = 140.0, .beat_position = 2.0, .playing = true});
  for (std::uint8_t k = 0; k < 3; ++k) bank.note_on(static_cast<std::uint8_t>(50 + k), 0.8f);
  for (int i = 0; i < 4; ++i) render(0);
  check("notes held", clock->values());
  render(60);
  for (int i = 0; i < 4; ++i) render(0);
  ASSERT_EQ(seen.active_voices(), 4u);
  check("a note from the hook, the clock still", clock->values());
  bank_of(*donor).note_on(70, 0.8f);
  std::vector<float> donor_out(64);
  bank_of(*donor).render(donor_out.data(), nullptr, donor_out.size());
  render(-1);
  for (int i = 0; i < 4; ++i) render(0);
  ASSERT_EQ(seen.active_voices(), 5u);
  check("a sounding voice moved in", clock->values());
  clock->publish({.tempo = 96.0, .beat_position = 9.0, .playing = true});
  render(0);
  check("the clock moved", clock->values());
  clock->publish({.tempo = 96.0, .beat_position = 9.0, .playing = false});
  for (int i = 0; i < 3; ++i) render(0);
  check("the clock stopped", clock->values());
}

// Plays two banks alike (fourteen notes, steals and releases, then all notes off, over uneven
// blocks) and compares every sample of both sides bit for bit. `prefill`: the outputs hold other
// values for each bank before every block, so a sample a render leaves unwritten shows. Gives the
// largest magnitude of the first bank's last block while the notes still sound.
double play_alike(VoiceBank& a, VoiceBank& b, const char* name, bool prefill) {
  std::vector<float> la(512), ra(512), lb(512), rb(512);
  const std::size_t sizes[] = {64, 17, 128, 1, 33, 256, 5, 64};
  std::size_t block = 0;
  const auto render = [&](std::size_t samples) {
    while (samples > 0) {
      const std::size_t n = std::min(sizes[block++ % std::size(sizes)], samples);
      if (prefill) {
        std::fill(la.begin(), la.end(), 3.0f);
        std::fill(ra.begin(), ra.end(), 3.0f);
        std::fill(lb.begin(), lb.end(), -7.0f);
        std::fill(rb.begin(), rb.end(), -7.0f);
      }
      a.render(la.data(), ra.data(), n);
      b.render(lb.data(), rb.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(la[i]), std::bit_cast<std::uint32_t>(lb[i])) << name << " at " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(ra[i]), std::bit_cast<std::uint32_t>(rb[i])) << name << " at " << i;
      }
      samples -= n;
    }
  };
  for (int k = 0; k < 14; ++k) {
    for (VoiceBank* bank : {&a, &b}) bank->note_on(static_cast<std::uint8_t>(40 + 3 * k), 0.5f + 0.03f * k);
    render(37 + 11 * static_cast<std::size_t>(k));
    if (k % 4 == 3) {
      for (VoiceBank* bank : {&a, &b}) bank->note_off(static_cast<std::uint8_t>(40 + 3 * (k - 2)));
    }
  }
  render(2000);
  double level = 0.0;
  for (std::size_t i = 0; i < 64; ++i) level = std::max(level, static_cast<double>(std::fabs(la[i])));
  for (VoiceBank* bank : {&a, &b}) bank->all_notes_off();
  render(6000);
  return level;
}

// Voices side by side in lanes sound exactly as voices run one by one: the same document built
// twice, one bank's units each put behind a unit without a lane form (so the bank runs them on
// their own), and both played the same notes, steals and releases over uneven blocks.
TEST(BuildSynthEngine, LanesSoundAsVoicesOneByOne) {
  for (const auto& [name, spec] : {std::pair{"swept saw", swept_saw_spec(12)}, std::pair{"starter", starter()}}) {
    CompileOptions options;
    auto a = build_synth_engine(spec, options, TransportClock::new_shared());
    auto b = build_synth_engine(spec, options, TransportClock::new_shared());
    ASSERT_TRUE(a && b) << name;
    auto& lanes = static_cast<VoiceBank&>(*a->engine);
    auto& alone = static_cast<VoiceBank&>(*b->engine);
    EXPECT_EQ(lanes.lane_voices(), lanes.voices().size()) << name;
    for (Voice& v : alone.voices()) v.legs[0].unit = std::make_unique<OnItsOwn>(std::move(v.legs[0].unit));
    alone.prepare_lanes();
    EXPECT_EQ(alone.lane_voices(), 0u) << name;
    EXPECT_GT(play_alike(lanes, alone, name, false), 1e-3) << name << ": the render is not silent";
  }
}

// The lanes a chunk ran carry over to the next chunk only while nothing that decides them has
// changed. A bank in lanes and one whose voices run one by one play one script, render by render
// (one chunk, or three with notes arriving from the hook between them), and give the same bits
// after each kind of change: two notes or a release between renders, a note or a release from
// the hook, a bound slot moving (in a document whose arguments are bound), a pan moved through
// voices() (alike on both sides, and apart), mono and stereo renders in turn, all notes off until
// the quiet release frees the voices, and notes after that.
TEST(BuildSynthEngine, LanesFollowEveryChangeBetweenChunks) {
  enum class Change { None, NoteOn, NoteOff, HookNoteOn, HookNoteOff, PanAlike, PanApart, AllOff, Slot };
  struct Step {
    Change change;
    std::size_t frames;
    bool stereo;
    int repeat;  // 0: the case's `tail`
  };
  const Step script[] = {
      {Change::NoteOn, 32, true, 1},       {Change::None, 32, true, 6},         {Change::NoteOn, 32, true, 1},
      {Change::None, 32, false, 4},        {Change::HookNoteOn, 96, true, 1},   {Change::None, 32, true, 4},
      {Change::NoteOff, 32, true, 1},      {Change::None, 32, true, 8},         {Change::Slot, 32, true, 3},
      {Change::None, 32, true, 4},         {Change::Slot, 32, false, 1},        {Change::None, 32, false, 3},
      {Change::PanAlike, 32, true, 1},
      {Change::None, 32, true, 4},         {Change::HookNoteOff, 96, false, 1}, {Change::None, 32, false, 4},
      {Change::HookNoteOn, 96, true, 1},   {Change::None, 32, true, 4},         {Change::AllOff, 32, true, 1},
      {Change::None, 32, true, 0},         {Change::NoteOn, 32, false, 1},      {Change::None, 32, true, 6},
      {Change::PanApart, 32, true, 1},     {Change::None, 32, false, 3},        {Change::None, 32, true, 3},
  };
  // The swept saw also far below the silence floor (its voices freed by the quiet release while
  // their release still sounds), and with a release so long that the bank's forced fade ends the
  // notes (10 s after all notes off, at low rates to keep the test short; at 600 Hz the fade is
  // shorter than a chunk, so its first chunk already ends early).
  spec::TovixSpec faint = swept_saw_spec(12);
  spec::TovixSpec lasting = swept_saw_spec(12);
  spec::TovixSpec bound = swept_saw_spec(12);
  (void)spec::auto_bind_macros(bound);
  spec::auto_bind_depths(bound);
  for (std::uint32_t id = 0; id < 16; ++id) {
    (void)voice_graph(faint).set_param(ng::NodeId(id), "gain_db", -100.0);
    (void)voice_graph(lasting).set_param(ng::NodeId(id), "release_s", 20.0);
  }
  struct Case {
    const char* name;
    spec::TovixSpec spec;
    float rate;
    int tail;  // 32-frame renders after all notes off
    double floor;
  };
  const Case cases[] = {{"swept saw", swept_saw_spec(12), 48000.0f, 400, 1e-3},
                        {"bound swept saw", bound, 48000.0f, 400, 1e-3},
                        {"starter", starter(), 48000.0f, 400, 1e-3},
                        {"faint swept saw", faint, 48000.0f, 400, 1e-7},
                        {"lasting swept saw at 8 kHz", lasting, 8000.0f, 2600, 1e-3},
                        {"lasting swept saw at 600 Hz", lasting, 600.0f, 200, 1e-3}};
  for (const auto& [name, spec, rate, tail, floor] : cases) {
    CompileOptions options;
    options.sample_rate = rate;
    auto a = build_synth_engine(spec, options, TransportClock::new_shared());
    auto b = build_synth_engine(spec, options, TransportClock::new_shared());
    ASSERT_TRUE(a && b) << name;
    auto& lanes = bank_of(*a);
    auto& alone = bank_of(*b);
    ASSERT_EQ(lanes.lane_voices(), lanes.voices().size()) << name;
    for (Voice& v : alone.voices()) v.legs[0].unit = std::make_unique<OnItsOwn>(std::move(v.legs[0].unit));
    alone.prepare_lanes();
    ASSERT_EQ(alone.lane_voices(), 0u) << name;
    // The first bound slot that follows the bridge, moved a little at each Slot step.
    const auto& legs_bound = lanes.voices()[0].legs[0].bound;
    const auto slot = std::find_if(legs_bound.begin(), legs_bound.end(),
                                   [](const runtime::BoundSlot& b) { return b.bridge_index.has_value(); });
    const bool has_slot = slot != legs_bound.end();
    const std::size_t slot_index = has_slot ? slot->bridge_index.value_or(0) : 0;
    const float slot_start = has_slot ? slot->cell->get() : 0.0f;
    int moves = 0;
    std::vector<float> la(96), ra(96), lb(96), rb(96);
    int note = 40;
    int released = 40;
    std::size_t at = 0;
    bool differs = false;
    bool freed = false;
    double level = 0.0;
    for (const Step& step : script) {
      for (int r = 0; r < (step.repeat != 0 ? step.repeat : tail) && !differs; ++r) {
        const int on = note;
        const int off = released;
        for (VoiceBank* bank : {&lanes, &alone}) {
          switch (step.change) {
            case Change::NoteOn:
              bank->note_on(static_cast<std::uint8_t>(on), 0.7f);
              bank->note_on(static_cast<std::uint8_t>(on + 2), 0.7f);
              break;
            case Change::NoteOff: bank->note_off(static_cast<std::uint8_t>(off)); break;
            case Change::AllOff: bank->all_notes_off(); break;
            case Change::Slot: {
              if (!has_slot) break;
              runtime::ControlBridge& bridge = *(bank == &lanes ? a : b)->bridge;
              bridge.set_target(slot_index, slot_start * (1.0f - 0.05f * static_cast<float>(moves + 1)));
              for (int f = 0; f < 32; ++f) bridge.advance_smoothers();
              break;
            }
            case Change::PanAlike:
            case Change::PanApart: {
              UnisonLeg& leg = bank->voices()[1].legs[0];
              leg.pan_left = 0.5f;
              leg.pan_right = step.change == Change::PanAlike ? 0.5f : 0.25f;
              break;
            }
            default: break;
          }
        }
        if (step.change == Change::NoteOn || step.change == Change::HookNoteOn) note += 5;
        if (step.change == Change::Slot) ++moves;
        if (step.change == Change::NoteOff || step.change == Change::HookNoteOff) released += 5;
        const auto render = [&](VoiceBank& bank, float* left, float* right) {
          std::size_t chunk = 0;
          const auto frame = [] {};
          const auto frames = [&](std::size_t) {
            // Between the first chunk and the second.
            if (chunk++ != 1) return;
            if (step.change == Change::HookNoteOn) bank.note_on(static_cast<std::uint8_t>(on), 0.6f);
            if (step.change == Change::HookNoteOff) bank.note_off(static_cast<std::uint8_t>(off));
          };
          bank.render(left, right, step.frames, FrameHook(frame, frames));
        };
        render(lanes, la.data(), step.stereo ? ra.data() : nullptr);
        render(alone, lb.data(), step.stereo ? rb.data() : nullptr);
        for (std::size_t i = 0; i < step.frames && !differs; ++i) {
          differs = std::bit_cast<std::uint32_t>(la[i]) != std::bit_cast<std::uint32_t>(lb[i]) ||
                    (step.stereo && std::bit_cast<std::uint32_t>(ra[i]) != std::bit_cast<std::uint32_t>(rb[i]));
          EXPECT_FALSE(differs) << name << " at sample " << at + i << ": " << la[i] << " for " << lb[i];
          level = std::max(level, static_cast<double>(std::fabs(la[i])));
        }
        EXPECT_EQ(lanes.active_voices(), alone.active_voices()) << name << " after sample " << at;
        freed = freed || (step.change == Change::None && lanes.active_voices() == 0);
        at += step.frames;
      }
    }
    EXPECT_GT(level, floor) << name << ": the render is not silent";
    if (spec.controls.bindings.size() > 0) {
      ASSERT_TRUE(has_slot) << name;
      EXPECT_NE(slot->cell->get(), slot_start) << name << ": the slot moved";
    }
    EXPECT_TRUE(freed) << name << ": the quiet release freed no voice";
  }
}

// A stereo render writes every sample of both outputs whatever they held before, also where its
// right output starts as a copy of the left and a later part of the block differs (voices panned
// apart, steals and releases over uneven blocks): two engines of one document, played alike into
// outputs filled with different values, give the same bits.
TEST(BuildSynthEngine, AStereoRenderWritesEveryRightSample) {
  for (const auto& [name, spec] : {std::pair{"swept saw", swept_saw_spec(12)}, std::pair{"starter", starter()}}) {
    CompileOptions options;
    auto a = build_synth_engine(spec, options, TransportClock::new_shared());
    auto b = build_synth_engine(spec, options, TransportClock::new_shared());
    ASSERT_TRUE(a && b) << name;
    play_alike(static_cast<VoiceBank&>(*a->engine), static_cast<VoiceBank&>(*b->engine), name, true);
  }
}

// A document as the apply path leaves it (every unbound argument and modulation depth bound to a
// slot holding the value it had) sounds as the document itself, bit for bit: the same notes,
// releases and steals over uneven blocks, mono and stereo, and the bound voices run in lanes.
TEST(BuildSynthEngine, AppliedDocumentsSoundAsTheirNumbers) {
  // The swept saw at a slow lfo and a low gain, eight voices (one group of eight lanes).
  spec::TovixSpec slow = swept_saw_spec(8);
  {
    ng::NodeGraph& g = voice_graph(slow);
    for (std::uint32_t id = 0; id < 16; ++id) {
      (void)g.set_param(ng::NodeId(id), "rate_hz", 0.5);
      (void)g.set_param(ng::NodeId(id), "gain_db", -26.0206);
    }
  }
  for (const auto& [name, spec] :
       {std::pair{"swept saw", swept_saw_spec(12)}, std::pair{"starter", starter()}, std::pair{"slow swept saw", slow}}) {
    spec::TovixSpec applied = spec;
    (void)spec::auto_bind_macros(applied);
    spec::auto_bind_depths(applied);
    ASSERT_GT(applied.controls.bindings.size(), 10u) << name;
    CompileOptions options;
    auto a = build_synth_engine(spec, options, TransportClock::new_shared());
    auto b = build_synth_engine(applied, options, TransportClock::new_shared());
    ASSERT_TRUE(a && b) << name;
    auto& plain = static_cast<VoiceBank&>(*a->engine);
    auto& bound = static_cast<VoiceBank&>(*b->engine);
    EXPECT_EQ(bound.lane_voices(), bound.voices().size()) << name;
    std::vector<float> la(512), ra(512), lb(512), rb(512);
    const std::size_t sizes[] = {64, 17, 128, 1, 33, 256, 5, 64};
    std::size_t block = 0;
    std::size_t at = 0;
    bool differs = false;
    const auto render = [&](std::size_t samples, bool stereo) {
      while (samples > 0) {
        const std::size_t n = std::min(sizes[block++ % std::size(sizes)], samples);
        plain.render(la.data(), stereo ? ra.data() : nullptr, n);
        bound.render(lb.data(), stereo ? rb.data() : nullptr, n);
        for (std::size_t i = 0; i < n && !differs; ++i) {
          differs = std::bit_cast<std::uint32_t>(la[i]) != std::bit_cast<std::uint32_t>(lb[i]) ||
                    (stereo && std::bit_cast<std::uint32_t>(ra[i]) != std::bit_cast<std::uint32_t>(rb[i]));
          EXPECT_FALSE(differs) << name << " at sample " << at + i << ": " << lb[i] << " for " << la[i];
        }
        at += n;
        samples -= n;
      }
    };
    const auto both = [&](auto op) {
      op(plain);
      op(bound);
    };
    double level = 0.0;
    for (int k = 0; k < 14; ++k) {
      both([k](VoiceBank& bank) { bank.note_on(static_cast<std::uint8_t>(40 + 3 * k), 0.5f + 0.03f * k); });
      render(37 + 11 * static_cast<std::size_t>(k), k % 2 == 0);
      if (k % 4 == 3) both([k](VoiceBank& bank) { bank.note_off(static_cast<std::uint8_t>(40 + 3 * (k - 2))); });
    }
    render(3000, true);
    for (std::size_t i = 0; i < 64; ++i) level = std::max(level, static_cast<double>(std::fabs(la[i])));
    both([](VoiceBank& bank) { bank.all_notes_off(); });
    render(6000, false);
    EXPECT_GT(level, 1e-3) << name << ": the render is not silent";
  }
}

// A note sounds from where it starts: after its one sample of gate 0 the envelope's segment
// starts on the sample the gate opens, its line from 0, so the first sample above 0 is the
// second after the note-on, wherever the note falls against the envelope's 2 ms evaluations
// (an attack of 0 and one of 5 ms alike).
TEST(BuildSynthEngine, NotesSoundFromTheirStart) {
  namespace ng = node_graph;
  ng::NodeGraph g;
  const ng::NodeId noise = g.add_node_full("noise", {}, {});
  const ng::NodeId env =
      g.add_node_full("adsr", {{"attack_s", 0.0}, {"decay_s", 0.08}, {"sustain", 0.7}, {"release_s", 0.05}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.connect(ng::source_of(noise), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;
  spec::SynthConfig config;
  config.oversample = spec::Oversample::Off;
  const spec::TovixSpec noise_voice = spec::synth_from_voice("noise", std::move(g), config);
  for (const auto& [name, spec] : {std::pair{"noise, attack 0", noise_voice}, std::pair{"swept saw", swept_saw_spec(8)}}) {
    for (std::size_t before = 0; before < 200; before += 23) {
      auto built = build_synth_engine(spec, CompileOptions{}, TransportClock::new_shared());
      ASSERT_TRUE(built) << name;
      auto& bank = bank_of(*built);
      std::vector<float> out(256);
      bank.render(out.data(), nullptr, before);
      bank.note_on(60, 1.0f);
      std::size_t first = 0;
      for (std::size_t b = 0; b < 8 && first == 0; ++b) {
        bank.render(out.data(), nullptr, 64);
        for (std::size_t i = 0; i < 64 && first == 0; ++i)
          if (out[i] != 0.0f) first = b * 64 + i + 1;
      }
      EXPECT_EQ(first, 3u) << name << ", note after " << before << " samples (first sound at " << first - 1 << ")";
    }
  }
}

}  // namespace
}  // namespace tovix::runtime_synth

