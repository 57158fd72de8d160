// Pins the bank's rendering bit for bit: scripted note sequences (starts, releases, steals with a
// queued note released early, mono glide and legato, a voice faulting mid-chunk, quiet frees and
// the forced fade of a held release) over mono and stereo voices, one- and two-leg voices, in mono
// and stereo renders and uneven host blocks. Each case hashes every output sample and the bank's
// voice state after every block; a change in the bank's arithmetic or its chunk-end transitions
// changes the hash. Every case runs twice: voice by voice, and with the voices side by side in
// lanes (the test unit's lane form hands each lane to its own unit), which must not change a bit.
#include "tovix/runtime_synth/voice_bank.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <utility>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "bank_fixture.hpp"

namespace tovix::runtime_synth {
namespace {

constexpr float RATE = 48000.0f;

// A saw under a one-pole envelope that follows the gate (fast up, slow down), reading its pitch
// and gate from the leg's cells. `hold` keeps the envelope up after the gate closes; `nan` turns
// one sample in the middle of the next block non-finite. A second output plays the saw a fifth
// up, so stereo voices differ between sides.
struct WaveControls {
  units::SharedCell hold = units::make_cell(0.0f);
  units::SharedCell nan = units::make_cell(0.0f);
};

class WaveUnit final : public units::UnitBase<WaveUnit> {
 public:
  WaveUnit(std::size_t outputs, NoteCells cells, std::shared_ptr<WaveControls> controls, bool lanes)
      : UnitBase(0, outputs), cells_(std::move(cells)), controls_(std::move(controls)), lanes_(lanes) {}

  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override {
    if (!lanes_) return nullptr;
    return std::make_unique<units::ScalarLanes>(*this);
  }

  std::uint64_t type_id() const noexcept override { return 0x7e57000000000002ULL; }
  void tick(const float*, float* out) noexcept override {
    float* outs[2] = {out, out + 1};
    process(1, nullptr, outs);
  }
  void process(std::size_t n, const float* const*, float* const* out) noexcept override {
    const float step = cells_.note_hz->get() / RATE;
    const float gate = cells_.gate->get();
    const bool hold = controls_->hold->get() != 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      phase_ += step;
      if (phase_ >= 1.0f) phase_ -= 1.0f;
      phase2_ += step * 1.5f;
      if (phase2_ >= 1.0f) phase2_ -= 1.0f;
      if (gate > 0.0f) {
        env_ += (gate - env_) * 0.05f;
      } else if (!hold) {
        env_ *= 0.99f;
      }
      out[0][i] = (2.0f * phase_ - 1.0f) * env_ * cells_.velocity->get();
      if (outputs() > 1) out[1][i] = (2.0f * phase2_ - 1.0f) * env_ * 0.5f;
    }
    if (controls_->nan->get() != 0.0f) {
      controls_->nan->set(0.0f);
      out[outputs() - 1][n / 2] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  void reset() noexcept override {
    phase_ = 0.0f;
    phase2_ = 0.25f;
    env_ = 0.0f;
  }

 private:
  NoteCells cells_;
  std::shared_ptr<WaveControls> controls_;
  bool lanes_;
  float phase_{0.0f};
  float phase2_{0.25f};
  float env_{0.0f};
};

struct Case {
  const char* name;
  BankSettings settings;
  std::size_t voices;
  std::size_t outputs;  // per leg
  std::size_t legs;
  bool stereo_render;
  std::uint64_t hash;
};

struct Rig {
  std::vector<std::shared_ptr<WaveControls>> controls;
  std::optional<VoiceBank> bank;

  // `centred`: one-leg voices keep the centre pan on both sides, as a voice of a compiled document has.
  Rig(const Case& c, bool lanes, bool centred = false) {
    std::vector<Voice> voices;
    for (std::size_t i = 0; i < c.voices; ++i) {
      auto ctl = std::make_shared<WaveControls>();
      std::vector<UnisonLeg> legs;
      for (std::size_t k = 0; k < c.legs; ++k) {
        NoteCells cells = NoteCells::make();
        auto unit = std::make_unique<WaveUnit>(c.outputs, cells, ctl, lanes);
        UnisonLeg leg = UnisonLeg::over(std::move(unit), cells, testing::make_transport_cells());
        leg.ratio = k == 0 ? 1.0f : 1.0073f;
        if (!centred || c.legs > 1) {
          leg.pan_left = k == 0 ? 0.9f : 0.3f;
          leg.pan_right = k == 0 ? 0.4f : 0.95f;
        }
        legs.push_back(std::move(leg));
      }
      voices.emplace_back(std::move(legs));
      controls.push_back(std::move(ctl));
    }
    bank.emplace(std::move(voices), std::nullopt, c.settings, testing::empty_bridge(),
                 runtime::TransportClock::new_shared());
  }
};

struct Hash {
  std::uint64_t h = 1469598103934665603ULL;
  void add(std::uint64_t x) {
    for (int i = 0; i < 8; ++i) {
      h ^= (x >> (8 * i)) & 0xff;
      h *= 1099511628211ULL;
    }
  }
  void add(float x) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(x))); }
  // The bank's counts and each voice's state after a render (its glide frequency too with `hz`).
  void add_bank(const VoiceBank& bank, bool hz) {
    add(static_cast<std::uint64_t>(bank.active_count()));
    add(bank.ended_count());
    for (const Voice& v : bank.voices()) {
      add(static_cast<std::uint64_t>(v.active) | std::uint64_t{v.note} << 8 |
          std::uint64_t{v.quiet_count} << 16);
      add(v.peak);
      add(v.fade_gain);
      add(v.declick_gain);
      if (hz) add(v.current_hz);
    }
  }
};

// Renders the script and hashes the output and the voice state block by block.
std::uint64_t run(const Case& c, bool lanes) {
  Rig rig(c, lanes);
  VoiceBank& bank = *rig.bank;
  EXPECT_EQ(bank.lane_voices(), lanes && c.legs == 1 ? c.voices : 0u) << c.name;
  Hash hash;
  std::vector<float> left(512);
  std::vector<float> right(512);
  const std::size_t sizes[] = {64, 17, 128, 1, 0, 33, 256, 64, 5};
  std::size_t block = 0;
  const auto render = [&](std::size_t samples) {
    while (samples > 0) {
      const std::size_t n = std::min(sizes[block++ % std::size(sizes)], samples);
      bank.render(left.data(), c.stereo_render ? right.data() : nullptr, n);
      samples -= n;
      for (std::size_t i = 0; i < n; ++i) {
        hash.add(left[i]);
        if (c.stereo_render) hash.add(right[i]);
      }
      hash.add_bank(bank, true);
    }
  };
  // Faults the first sounding voice from `from` on.
  const auto fault = [&](std::size_t from) {
    for (std::size_t i = 0; i < rig.controls.size(); ++i) {
      const std::size_t k = (from + i) % rig.controls.size();
      if (bank.voices()[k].active) {
        rig.controls[k]->nan->set(1.0f);
        return;
      }
    }
  };

  bank.note_on(60, 1.0f);
  render(40);
  bank.note_on(64, 0.8f);
  bank.note_on(67, 0.6f);
  render(700);
  bank.note_on(72, 0.9f);  // fills a four-voice bank; steals in a smaller one
  render(300);
  bank.note_on(76, 0.7f);  // steals an audible voice: declick, then the queued note
  render(90);
  bank.note_on(79, 0.5f);  // another steal, whose queued note is released before it starts
  render(20);
  bank.note_off(79);
  render(400);
  const std::uint64_t ended_before_fault = bank.ended_count();
  fault(1);
  render(200);
  EXPECT_EQ(bank.ended_count(), ended_before_fault + 1) << c.name << ": the faulting voice ends";
  bank.note_off(60);
  bank.note_on(62, 1.0f);
  render(333);
  fault(0);
  render(1);
  render(500);
  bank.note_off(64);
  bank.note_off(62);
  render(3000);  // quiet voices free themselves
  bank.all_notes_off();
  render(3000);
  // A release that never falls silent: forced out by a fade 10 s later.
  for (auto& ctl : rig.controls) ctl->hold->set(1.0f);
  bank.note_on(57, 1.0f);
  render(2000);
  bank.note_off(57);
  const std::uint64_t ended_before_fade = bank.ended_count();
  render(static_cast<std::size_t>(10.2f * RATE));
  EXPECT_EQ(bank.ended_count(), ended_before_fade + 1) << c.name << ": the held release fades out";
  EXPECT_EQ(bank.active_count(), 0u) << c.name;
  for (auto& ctl : rig.controls) ctl->hold->set(0.0f);
  bank.note_on(55, 1.0f);
  bank.note_on(59, 1.0f);
  render(1000);
  return hash.h;
}

BankSettings poly() { return {.sample_rate = RATE}; }
BankSettings mono_glide(bool legato, bool retrigger) {
  return {.sample_rate = RATE, .glide_s = 0.03, .mono = true, .legato = legato, .retrigger = retrigger};
}

TEST(VoiceBankGolden, RenderStaysBitIdentical) {
  const std::vector<Case> cases = {
      {"poly mono voices, mono render", poly(), 4, 1, 1, false, 1806382377148174530uLL},
      {"poly mono voices, stereo render", poly(), 4, 1, 1, true, 9141342701302648010uLL},
      {"poly stereo voices, mono render", poly(), 3, 2, 1, false, 2894476181676552325uLL},
      {"poly stereo voices, stereo render", poly(), 3, 2, 1, true, 14095407134228170109uLL},
      {"poly two-leg mono voices, stereo render", poly(), 4, 1, 2, true, 15919152181691753840uLL},
      {"poly two-leg mono voices, mono render", poly(), 2, 1, 2, false, 3577337844661253558uLL},
      {"poly two-leg stereo voices, mono render", poly(), 4, 2, 2, false, 2020778271646372239uLL},
      {"mono legato glide, mono render", mono_glide(true, false), 1, 1, 1, false, 17155498489913832937uLL},
      {"mono retrigger glide, stereo render", mono_glide(false, true), 1, 2, 1, true, 11498736362026297786uLL},
      {"mono glide, two legs, stereo render", mono_glide(false, false), 1, 1, 2, true, 15267309675626190868uLL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c, false), c.hash) << c.name;
    EXPECT_EQ(run(c, true), c.hash) << c.name << ", in lanes";
  }
}

// Banks wide enough for groups of sixteen and of eight (and a voice left alone after them), mono
// voices in a mono render: voices start together and then one by one at chunk ends inside renders
// (from the frame hook), are released so that some lanes of a group fall quiet and free themselves
// while the rest sound on, fault with a NaN in the first group and in the last, and are stolen with
// a declick. The hashes were taken voice by voice before the lanes mixed their groups straight into
// the bank's mix and ended their voices' chunks there; voice by voice and in lanes must give them.
// `stereo`: centred voices in a stereo render, both sides hashed.
std::uint64_t run_wide(std::size_t voices, bool lanes, bool stereo = false) {
  const Case c{"wide", poly(), voices, 1, 1, stereo, 0};
  Rig rig(c, lanes, stereo);
  VoiceBank& bank = *rig.bank;
  EXPECT_EQ(bank.lane_voices(), lanes ? voices : 0u);
  Hash hash;
  std::vector<float> out(512);
  std::vector<float> right(512);
  // Note events the hook plays once `frames` frames of the render have passed: positive notes
  // start, negative ones are released.
  struct Event {
    std::size_t frame;
    int note;
  };
  std::vector<Event> events;
  std::size_t next_event = 0;
  std::size_t frames = 0;
  const auto frame = [] {};
  const auto chunk = [&](std::size_t n) {
    while (next_event < events.size() && events[next_event].frame <= frames) {
      const int note = events[next_event++].note;
      if (note > 0) {
        bank.note_on(static_cast<std::uint8_t>(note), 0.4f + 0.1f * static_cast<float>(note % 6));
      } else {
        bank.note_off(static_cast<std::uint8_t>(-note));
      }
    }
    frames += n;
  };
  const std::size_t sizes[] = {64, 45, 128, 3, 96, 31, 200, 64, 1, 17};
  std::size_t block = 0;
  const auto render = [&](std::size_t samples) {
    while (samples > 0) {
      const std::size_t n = std::min(sizes[block++ % std::size(sizes)], samples);
      bank.render(out.data(), stereo ? right.data() : nullptr, n, runtime::FrameHook(frame, chunk));
      samples -= n;
      for (std::size_t i = 0; i < n; ++i) hash.add(out[i]);
      for (std::size_t i = 0; stereo && i < n; ++i) hash.add(right[i]);
      hash.add_bank(bank, false);
    }
  };
  const auto note = [](std::size_t k) { return static_cast<int>(30 + k); };

  for (std::size_t k = 0; k + 2 < voices; ++k) bank.note_on(static_cast<std::uint8_t>(note(k)), 1.0f);
  render(300);
  // The last two enter inside a render, at chunk ends.
  events = {{40, note(voices - 2)}, {131, note(voices - 1)}};
  render(400);
  // Every third voice released: those lanes go quiet and free themselves, the others sound on.
  for (std::size_t k = 0; k < voices; k += 3) bank.note_off(static_cast<std::uint8_t>(note(k)));
  render(1500);
  EXPECT_EQ(bank.active_count(), voices - (voices + 2) / 3) << voices << ": the released voices fell quiet";
  // A NaN in the first group, then in the last sounding voice.
  rig.controls[1]->nan->set(1.0f);
  render(100);
  std::size_t last = voices - 1;
  while (!bank.voices()[last].active) --last;
  rig.controls[last]->nan->set(1.0f);
  render(100);
  EXPECT_EQ(bank.ended_count(), 2u) << voices << ": each faulting voice ends";
  // Freed voices taken again from inside a render, releases among them, and a steal once full.
  frames = 0;
  next_event = 0;
  events.clear();
  for (std::size_t k = 0; k < voices; ++k) {
    events.push_back({70 + 23 * k, note(k + 40)});
    if (k % 4 == 1) events.push_back({90 + 23 * k, -note(k + 2)});
  }
  events.push_back({80 + 23 * voices, 120});
  render(200 + 23 * voices);
  render(600);
  bank.all_notes_off();
  render(3000);
  return hash.h;
}

TEST(VoiceBankGolden, WideBanksStayBitIdentical) {
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
      {5, 16122126512356867439uLL},  {9, 15348527600182271289uLL},  {13, 6401836443831011062uLL},
      {16, 18324666012357048717uLL},  {17, 12915708843273949190uLL}, {24, 2064546612028104709uLL},
      {32, 13790295617676604643uLL},
  };
  for (const auto& [voices, golden] : cases) {
    const std::uint64_t by_voice = run_wide(voices, false);
    EXPECT_EQ(by_voice, golden) << voices << " voices";
    EXPECT_EQ(run_wide(voices, true), golden) << voices << " voices, in lanes";
  }
}

// The same script in a stereo render of centred mono voices, whose lane groups go straight into
// both sides of the mix: every sample of both sides and every voice's state as voice by voice.
TEST(VoiceBankGolden, WideStereoBanksMixAsVoiceByVoice) {
  for (const std::size_t voices : {5u, 9u, 17u, 32u}) {
    EXPECT_EQ(run_wide(voices, true, true), run_wide(voices, false, true)) << voices << " voices";
  }
}

}  // namespace
}  // namespace tovix::runtime_synth
