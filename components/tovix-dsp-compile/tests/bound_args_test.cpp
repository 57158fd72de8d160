// A bound argument whose slot holds the value the argument had as a number sounds as the number
// does, bit for bit: every bindable argument of every op of the catalogue, bound on its own, at
// its default (or the middle of its range) and at a third of its range, rendered on its own and
// in lanes beside copies of itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/number.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;

constexpr double RATE = 48000.0;
// Samples with the gate high, then with it low.
constexpr std::size_t HELD = 2400;
constexpr std::size_t RELEASED = 2400;
// Block lengths the renders go through, in turn: the bank's chunk, short and odd blocks.
constexpr std::size_t BLOCKS[] = {32, 32, 17, 1, 64, 5, 16, 33, 32, 3, 64, 31};

// The forms an op is tried in: structured members it needs, and numbers that replace its
// arguments' first trial values (the oscillator as a single voice and as a stereo unison stack).
struct Form {
  std::string members;
  std::vector<std::pair<std::string_view, float>> numbers;
};
std::vector<Form> forms(std::string_view op) {
  if (op == "oscillator") {
    const std::string saw = R"(,"source":{"analog":{"shape":"saw"}})";
    const std::string pulse = R"(,"source":{"analog":{"shape":"pulse"}})";
    const std::vector<std::pair<std::string_view, float>> stack = {
        {"unison", 3.0f}, {"unison_detune", 12.0f}, {"unison_width", 0.2f}};
    return {Form{saw, {}}, Form{saw, stack}, Form{pulse, stack}};
  }
  if (op == "autotune") return {Form{R"(,"key":"c","scale":"major")", {}}};
  if (op == "convolve") return {Form{R"(,"ir":{"rate":48000,"pcm16":"AEAAIAAQ/x8AQA=="})", {}}};
  // A short sample: a ramp of 64 values, sixteen bits each.
  if (op == "granular") {
    std::string pcm;
    static constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 64; ++i) {
      const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((i - 32) * 900));
      bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (std::size_t i = 0; i + 2 < bytes.size() + 2; i += 3) {
      const std::uint32_t a = bytes[i];
      const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
      const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
      const std::uint32_t w = (a << 16) | (b << 8) | c;
      pcm += B64[(w >> 18) & 63];
      pcm += B64[(w >> 12) & 63];
      pcm += i + 1 < bytes.size() ? B64[(w >> 6) & 63] : '=';
      pcm += i + 2 < bytes.size() ? B64[w & 63] : '=';
    }
    return {Form{R"(,"sample":{"rate":48000,"pcm16":")" + pcm + "\"}", {}}};
  }
  return {Form{}};
}

// What each input channel hears at sample t: a tone with a little noise, the same in every render.
float feed(std::size_t channel, std::size_t t) {
  std::uint32_t x = static_cast<std::uint32_t>(t * 2654435761u + channel * 40503u);
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  const float noise = static_cast<float>(x & 0xffffu) / 65536.0f - 0.5f;
  return 0.6f * std::sin(0.031f * static_cast<float>(t) + static_cast<float>(channel)) + 0.1f * noise;
}

struct Render {
  std::vector<std::vector<float>> outputs;
};

struct Voice {
  SharedCell note = units::make_cell(220.0f);
  SharedCell gate = units::make_cell(0.0f);
  SharedCell velocity = units::make_cell(0.8f);
  SharedCell slot;
  StaticBindResolver resolver;

  explicit Voice(float slot_value) : slot(units::make_cell(slot_value)) {
    resolver.set_note_sources(note, gate, velocity);
    resolver.set_transport_beats(units::make_cell(0.0f));
    resolver.set_transport_playing(units::make_cell(1.0f));
    resolver.set_transport_bpm(units::make_cell(120.0f));
    resolver.slots.emplace("macro_01__t0", slot);
  }

  std::expected<units::UnitBox, std::string> build(const std::string& json) {
    Modulators mods;
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    if (!r) return std::unexpected(r.error().message());
    if (!r->has_value()) return std::unexpected(std::string("no unit"));
    units::UnitBox u = std::move(**r);
    u->set_sample_rate(RATE);
    u->allocate();
    u->reset();
    return u;
  }
};

// The blocks of a render, step(t, n) for the n samples from t: one sample first, then the
// blocks above, split where the gate falls; the gate rises after the first sample.
template <class Step>
void for_each_block(Voice& voice, Step&& step) {
  std::size_t t = 0;
  for (std::size_t b = 0; t < HELD + RELEASED; ++b) {
    std::size_t n = t == 0 ? 1 : BLOCKS[b % std::size(BLOCKS)];
    if (t < HELD) n = std::min(n, HELD - t);
    n = std::min(n, HELD + RELEASED - t);
    voice.gate->set(t == 0 || t >= HELD ? 0.0f : 1.0f);
    step(t, n);
    t += n;
  }
}

// The unit's outputs over the held and released samples, in the blocks above.
Render render_alone(Voice& voice, units::Unit& unit) {
  units::BlockBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  units::BlockBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  Render r;
  r.outputs.resize(unit.outputs());
  for_each_block(voice, [&](std::size_t t, std::size_t n) {
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t i = 0; i < n; ++i) in.channel(c)[i] = feed(c, t + i);
    unit.process(n, in.inputs(), out.outputs());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      r.outputs[c].insert(r.outputs[c].end(), out.channel(c), out.channel(c) + n);
  });
  return r;
}

// The same through the unit's lane form, lane 0 of `live` lanes (every lane a copy of the unit
// with the same inputs) in a group as wide as the machine's.
Render render_lanes(Voice& voice, units::Unit& unit, std::size_t live) {
  const std::size_t width = units::lane_width();
  std::vector<units::UnitBox> copies;
  for (std::size_t l = 0; l < live; ++l) copies.push_back(unit.clone());
  std::vector<units::Unit*> group(width, copies[0].get());
  for (std::size_t l = 0; l < live; ++l) group[l] = copies[l].get();
  units::LaneBox form = units::lanes_of(*copies[0]);
  units::LaneBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  units::LaneBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  Render r;
  r.outputs.resize(unit.outputs());
  for_each_block(voice, [&](std::size_t t, std::size_t n) {
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t l = 0; l < width; ++l) in.channel(c)[i * width + l] = feed(c, t + i);
    form->run(n, units::LaneGroup{group.data(), live, width, 0, 1}, in.inputs(), out.outputs());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      for (std::size_t i = 0; i < n; ++i) r.outputs[c].push_back(out.channel(c)[i * width]);
  });
  return r;
}

// The first sample whose bits differ, as text, or empty. A one-output render stands for a
// two-output one whose outputs both give it (a slot's form that has room for the stereo form a
// number may build).
std::string first_difference(const Render& want, const Render& got) {
  const bool mono_in_two = want.outputs.size() == 1 && got.outputs.size() == 2;
  if (want.outputs.size() != got.outputs.size() && !mono_in_two) return "the output counts differ";
  for (std::size_t c = 0; c < got.outputs.size(); ++c) {
    const std::vector<float>& w = want.outputs[mono_in_two ? 0 : c];
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (std::bit_cast<std::uint32_t>(w[i]) != std::bit_cast<std::uint32_t>(got.outputs[c][i]))
        return "output " + std::to_string(c) + ", sample " + std::to_string(i) + ": " +
               std::to_string(got.outputs[c][i]) + " for " + std::to_string(w[i]);
    }
  }
  return "";
}

// The values an argument is tried at: its default (or the middle of its range), and a third of
// the way up its range; each narrowed to 32 bits, as a slot's cell holds it.
std::vector<float> trial_values(const dsp_ir::LeafArgDef& arg) {
  std::vector<float> values;
  const auto range = dsp_ir::range_bounds(arg.range);
  if (arg.default_value) values.push_back(static_cast<float>(*arg.default_value));
  else if (range) values.push_back(static_cast<float>((range->first + range->second) / 2.0));
  if (range) {
    double third = range->first + (range->second - range->first) / 3.0;
    if (std::holds_alternative<dsp_ir::IntRange>(arg.range)) third = std::round(third);
    values.push_back(static_cast<float>(third));
  }
  return values;
}

// The leaf of `op` with `bound` (when not empty) bound to the slot and every other argument at
// its first trial value, `value` given to `bound` when it is a number.
std::string leaf_json(const dsp_ir::LeafOpDef& op, const Form& form, std::string_view bound, float value,
                      bool as_bind) {
  std::string json = R"({"op":")" + std::string(op.name) + '"';
  for (const dsp_ir::LeafArgDef& arg : op.args) {
    if (arg.tunable_hint == dsp_ir::TunableHint::SignalInput && arg.binding == dsp_ir::ArgBinding::Fixed) continue;
    const std::vector<float> values = trial_values(arg);
    if (values.empty()) continue;
    float number = values.front();
    for (const auto& [name, v] : form.numbers)
      if (name == arg.name) number = v;
    json += ",\"" + std::string(arg.name) + "\":";
    if (arg.name == bound) json += as_bind ? std::string(R"({"bind":"macro_01__t0"})") : json::number_text(value);
    else json += json::number_text(number);
  }
  return json + form.members + "}";
}

// Arguments whose slot cannot sound as its number bit for bit. The limiter's attack is its
// look-ahead: the number delays the audio by it, and the host is told that delay as latency,
// worked out once from the document's numbers (a slot's time counts no latency, as a slot's delay
// time does). A slot's look-ahead would move with the slot, which a reported latency cannot
// follow, so a slot's attack plays the live limiter, without look-ahead, as a modulated attack
// does: it limits the same peaks, not with the same gain curve.
constexpr std::string_view ROUNDING_ONLY[] = {
    "limiter.attack_s",
};

bool rounding_only(std::string_view op, std::string_view arg) {
  const std::string key = std::string(op) + "." + std::string(arg);
  return std::find(std::begin(ROUNDING_ONLY), std::end(ROUNDING_ONLY), key) != std::end(ROUNDING_ONLY);
}

TEST(BoundArguments, EveryBindableArgumentAtItsNumberSoundsAsTheNumber) {
  std::vector<std::string> failures;
  std::size_t compared = 0;
  for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS) {
    for (const dsp_ir::LeafArgDef& arg : op.args) {
      if (arg.binding == dsp_ir::ArgBinding::Fixed || rounding_only(op.name, arg.name)) continue;
      for (const Form& form : forms(op.name))
      for (float value : trial_values(arg)) {
        for (const auto& [name, v] : form.numbers)
          if (name == arg.name && value == trial_values(arg).front()) value = v;
        const std::string what = std::string(op.name) + "." + std::string(arg.name) + " at " +
                                 json::number_text(value) + (form.members.empty() ? "" : " in" + form.members) +
                                 (form.numbers.empty() ? "" : " (unison)");
        Voice plain(0.0f);
        Voice bound(value);
        auto unbound_unit = plain.build(leaf_json(op, form, arg.name, value, false));
        if (!unbound_unit) {
          failures.push_back(what + ": the number does not build: " + unbound_unit.error());
          continue;
        }
        auto bound_unit = bound.build(leaf_json(op, form, arg.name, value, true));
        if (!bound_unit) {
          failures.push_back(what + ": the binding does not build: " + bound_unit.error());
          continue;
        }
        const Render want = render_alone(plain, **unbound_unit);
        if (const std::string d = first_difference(want, render_alone(bound, **bound_unit)); !d.empty())
          failures.push_back(what + ", alone: " + d);
        for (const std::size_t live : {std::size_t{1}, units::lane_width()}) {
          Voice laned(value);
          auto unit = laned.build(leaf_json(op, form, arg.name, value, true));
          if (!unit) continue;
          if (const std::string d = first_difference(want, render_lanes(laned, **unit, live)); !d.empty())
            failures.push_back(what + ", in " + std::to_string(live) + " lanes: " + d);
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100u);
  std::string all;
  for (const std::string& f : failures) all += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " bound arguments differ from their numbers:\n" << all;
}

}  // namespace
}  // namespace tovix::dsp_compile

namespace tovix::dsp_compile {
namespace {

// A slot that moves before the first block: the unit built at the slot's first value plays as the
// number at the value it moved to (what a slot sets into the unit is what the number sets).
TEST(BoundArguments, ASlotMovedBeforeTheFirstBlockSoundsAsTheNumberItMovedTo) {
  std::vector<std::string> failures;
  for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS) {
    for (const dsp_ir::LeafArgDef& arg : op.args) {
      if (arg.binding == dsp_ir::ArgBinding::Fixed || rounding_only(op.name, arg.name)) continue;
      const std::vector<float> values = trial_values(arg);
      if (values.size() < 2 || values[0] == values[1]) continue;
      const Form form = forms(op.name).front();
      const std::string what = std::string(op.name) + "." + std::string(arg.name) + " from " +
                               json::number_text(values[0]) + " to " + json::number_text(values[1]);
      Voice plain(0.0f);
      Voice moved(values[0]);
      auto number = plain.build(leaf_json(op, form, arg.name, values[1], false));
      auto bound = moved.build(leaf_json(op, form, arg.name, values[0], true));
      if (!number || !bound) {
        failures.push_back(what + ": does not build");
        continue;
      }
      moved.slot->set(values[1]);
      if (const std::string d =
              first_difference(render_alone(plain, **number), render_alone(moved, **bound));
          !d.empty())
        failures.push_back(what + ": " + d);
    }
  }
  std::string all;
  for (const std::string& f : failures) all += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " moved slots differ from their numbers:\n"
                                << all;
}

// A unit's outputs over `total` samples in the blocks above, its input silent before `move`
// and the feed times `loud` from there on; at `move` (a block's start) the slot takes `to`.
Render render_moving(Voice& voice, units::Unit& unit, std::size_t total, std::size_t move, float to,
                     float loud = 1.0f) {
  units::BlockBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  units::BlockBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  Render r;
  r.outputs.resize(unit.outputs());
  std::size_t t = 0;
  for (std::size_t b = 0; t < total; ++b) {
    std::size_t n = std::min(BLOCKS[b % std::size(BLOCKS)], total - t);
    if (t < move) n = std::min(n, move - t);
    if (t == move) voice.slot->set(to);
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t i = 0; i < n; ++i)
        in.channel(c)[i] = t + i < move ? 0.0f : loud * feed(c, t + i);
    unit.process(n, in.inputs(), out.outputs());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      r.outputs[c].insert(r.outputs[c].end(), out.channel(c), out.channel(c) + n);
    t += n;
  }
  return r;
}

// A slot that moves while the unit runs (silent so far, so that no state tells the two apart):
// from the block it moved in, the unit plays as the number at its new value, and not as the old.
TEST(BoundArguments, AMovingSlotIsFollowedFromTheBlockItMovedIn) {
  struct Case {
    const char* leaf;  // with "@" where the argument goes
    float from, to;
    float loud = 1.0f;  // the input's scale
  };
  const Case cases[] = {
      {R"({"op":"env","attack_s":@,"release_s":0.05})", 0.01f, 0.002f},
      {R"({"op":"env","attack_s":0.001,"release_s":@})", 0.05f, 0.01f},
      {R"({"op":"compressor","threshold_db":-24,"ratio":4,"attack_s":@,"release_s":0.05,"makeup_db":0})",
       0.01f, 0.001f},
      {R"({"op":"compressor","threshold_db":-24,"ratio":4,"attack_s":0.002,"release_s":@,"makeup_db":0})",
       0.2f, 0.02f},
      {R"({"op":"upward_compressor","threshold_db":-12,"ratio":3,"attack_s":@,"release_s":0.05,"makeup_db":0})",
       0.01f, 0.001f},
      {R"({"op":"upward_compressor","threshold_db":-12,"ratio":3,"attack_s":0.002,"release_s":@,"makeup_db":0})",
       0.2f, 0.02f},
      {R"({"op":"limiter","attack_s":0.001,"release_s":@})", 0.2f, 0.01f, 4.0f},
      {R"({"op":"normalize","target":@,"time_s":0.1})", 0.3f, 0.8f},
      {R"({"op":"normalize","target":0.5,"time_s":@})", 0.5f, 0.05f},
      {R"({"op":"widener","width":@})", 0.2f, 0.9f},
      {R"({"op":"reverb","room_size":@,"time_s":1,"damping":0.3,"mix":0.5})", 12.0f, 28.0f},
      {R"({"op":"reverb_stereo","room_size":@,"time_s":1,"damping":0.3,"mix":0.5})", 12.0f, 28.0f},
      {R"({"op":"reverb_stereo","room_size":20,"time_s":@,"damping":0.3,"mix":0.5})", 0.5f, 4.0f},
      {R"({"op":"reverb_stereo","room_size":20,"time_s":1,"damping":@,"mix":0.5})", 0.1f, 0.9f},
  };
  constexpr std::size_t MOVE = 1000;
  constexpr std::size_t TOTAL = 6000;
  const auto with = [](const char* leaf, const std::string& arg) {
    std::string json = leaf;
    return json.replace(json.find('@'), 1, arg);
  };
  const auto after_move = [](Render r) {
    for (std::vector<float>& c : r.outputs) c.erase(c.begin(), c.begin() + MOVE);
    return r;
  };
  for (const Case& c : cases) {
    const std::string bind = R"({"bind":"macro_01__t0"})";
    Voice moving(c.from);
    Voice at_from(0.0f);
    Voice at_to(0.0f);
    auto bound = moving.build(with(c.leaf, bind));
    auto old_number = at_from.build(with(c.leaf, json::number_text(c.from)));
    auto new_number = at_to.build(with(c.leaf, json::number_text(c.to)));
    ASSERT_TRUE(bound && old_number && new_number) << c.leaf;
    const Render got = after_move(render_moving(moving, **bound, TOTAL, MOVE, c.to, c.loud));
    EXPECT_EQ(first_difference(
                  after_move(render_moving(at_to, **new_number, TOTAL, MOVE, 0.0f, c.loud)), got),
              "")
        << c.leaf << " moved from " << c.from << " to " << c.to;
    EXPECT_NE(first_difference(
                  after_move(render_moving(at_from, **old_number, TOTAL, MOVE, 0.0f, c.loud)), got),
              "")
        << c.leaf << " moved from " << c.from << " to " << c.to << " still plays the old number";
  }
}

// A phasor's slot rate moving mid-cycle: the ramp goes on from where it is, at the new rate's
// step from the block it moved in (the number's step at that rate).
TEST(BoundArguments, APhasorFollowsItsMovingRateFromWhereItIs) {
  Voice moving(10.0f);
  auto bound = moving.build(R"({"op":"phasor","rate_hz":{"bind":"macro_01__t0"}})");
  ASSERT_TRUE(bound);
  const Render got = render_moving(moving, **bound, 3000, 1000, 4.0f);
  const std::vector<float>& ramp = got.outputs[0];
  const auto step = [&](std::size_t i) {
    const float d = ramp[i] - ramp[i - 1];
    return d < 0.0f ? d + 1.0f : d;
  };
  EXPECT_NEAR(step(500), 10.0 / RATE, 1e-6);
  EXPECT_NEAR(ramp[1000] - ramp[999], 10.0 / RATE,
              1e-6);  // the moved block starts where the ramp was
  EXPECT_NEAR(ramp[1001] - ramp[1000], 4.0 / RATE, 1e-6);  // and steps at the new rate
  EXPECT_NEAR(step(2500), 4.0 / RATE, 1e-6);
}

// A modulator that steps from one value to another at a given sample.
class StepAt final : public units::UnitBase<StepAt> {
 public:
  StepAt(float from, float to, std::size_t at) : UnitBase(0, 1), from_(from), to_(to), at_(at) {}
  [[nodiscard]] std::uint64_t type_id() const noexcept override { return 0x5e5e000000000001ULL; }
  void tick(const float*, float* output) noexcept override { output[0] = t_++ < at_ ? from_ : to_; }
  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) tick(nullptr, output[0] + i);
  }
  void reset() noexcept override { t_ = 0; }

 private:
  float from_, to_;
  std::size_t at_;
  std::size_t t_{0};
};

// The same arguments modulated by a signal (not a slot) still follow it sample by sample: a step
// inside a block changes the output from that sample on, not from the next block.
TEST(BoundArguments, AModulatedArgumentStillFollowsItsSignalWithinTheBlock) {
  struct Case {
    const char* leaf;  // with "@" where the modulated argument goes
    const char* arg;
    float from, to;
    float loud = 1.0f;
  };
  const Case cases[] = {
      {R"({"op":"env","attack_s":@,"release_s":0.001})", "attack_s", 0.05f, 0.0001f},
      {R"({"op":"env","attack_s":0.0001,"release_s":@})", "release_s", 0.05f, 0.0001f},
      {R"({"op":"compressor","threshold_db":-30,"ratio":8,"attack_s":@,"release_s":0.001,"makeup_db":0})",
       "attack_s", 0.05f, 0.0001f},
      {R"({"op":"upward_compressor","threshold_db":-6,"ratio":3,"attack_s":0.0001,"release_s":@,"makeup_db":0})",
       "release_s", 0.05f, 0.0001f},
      {R"({"op":"limiter","attack_s":0.001,"release_s":@})", "release_s", 0.2f, 0.0001f, 4.0f},
      {R"({"op":"normalize","target":@,"time_s":0.1})", "target", 0.3f, 0.9f},
      {R"({"op":"normalize","target":0.5,"time_s":@})", "time_s", 1.0f, 0.001f},
      {R"({"op":"phasor","rate_hz":@})", "rate_hz", 1.0f, 1000.0f},
      {R"({"op":"widener","width":@})", "width", 0.1f, 1.0f},
  };
  constexpr std::size_t BLOCK = 64;
  constexpr std::size_t STEP = 16 * BLOCK + 10;
  constexpr std::size_t TOTAL = 18 * BLOCK;
  const auto render = [&](const Case& c, bool steps) {
    std::string json = c.leaf;
    json.replace(json.find('@'), 1, R"({"op":"dc","value":1})");
    Voice voice(0.0f);
    Modulators mods;
    mods.arg_units.emplace(c.arg, std::make_unique<StepAt>(c.from, steps ? c.to : c.from, STEP));
    LeafResult r = compile_leaf_with_modulators(expr(json), voice.resolver, mods, {});
    EXPECT_TRUE(r && r->has_value()) << json;
    Render out;
    if (!r || !r->has_value()) return out;
    units::Unit& unit = ***r;
    unit.set_sample_rate(RATE);
    unit.allocate();
    unit.reset();
    units::BlockBuffer in(std::max<std::size_t>(unit.inputs(), 1));
    units::BlockBuffer o(std::max<std::size_t>(unit.outputs(), 1));
    out.outputs.resize(unit.outputs());
    for (std::size_t t = 0; t < TOTAL; t += BLOCK) {
      for (std::size_t ch = 0; ch < unit.inputs(); ++ch)
        for (std::size_t i = 0; i < BLOCK; ++i) in.channel(ch)[i] = c.loud * feed(ch, t + i);
      unit.process(BLOCK, in.inputs(), o.outputs());
      for (std::size_t ch = 0; ch < unit.outputs(); ++ch)
        out.outputs[ch].insert(out.outputs[ch].end(), o.channel(ch), o.channel(ch) + BLOCK);
    }
    return out;
  };
  for (const Case& c : cases) {
    const Render held = render(c, false);
    const Render stepped = render(c, true);
    if (held.outputs.empty() || stepped.outputs.empty()) continue;
    // The last output: the widener's delayed side, the others' only one.
    const std::vector<float>& s = stepped.outputs.back();
    const std::vector<float>& h = held.outputs.back();
    std::size_t first = 0;
    while (first < TOTAL &&
           std::bit_cast<std::uint32_t>(s[first]) == std::bit_cast<std::uint32_t>(h[first]))
      ++first;
    EXPECT_GE(first, STEP) << c.leaf << ": moved before its modulator did";
    EXPECT_LT(first, STEP + BLOCK - 10)
        << c.leaf << ": did not follow its modulator within the block";
  }
}

}  // namespace
}  // namespace tovix::dsp_compile
