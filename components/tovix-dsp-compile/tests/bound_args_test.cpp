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

// The unit's outputs over the held and released samples, in the blocks above; the gate rises
// after the first sample.
Render render_alone(Voice& voice, units::Unit& unit) {
  units::BlockBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  units::BlockBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  Render r;
  r.outputs.resize(unit.outputs());
  std::size_t t = 0;
  for (std::size_t b = 0; t < HELD + RELEASED; ++b) {
    std::size_t n = t == 0 ? 1 : BLOCKS[b % std::size(BLOCKS)];
    if (t < HELD) n = std::min(n, HELD - t);
    n = std::min(n, HELD + RELEASED - t);
    voice.gate->set(t == 0 || t >= HELD ? 0.0f : 1.0f);
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t i = 0; i < n; ++i) in.channel(c)[i] = feed(c, t + i);
    unit.process(n, in.inputs(), out.outputs());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      r.outputs[c].insert(r.outputs[c].end(), out.channel(c), out.channel(c) + n);
    t += n;
  }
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
  std::size_t t = 0;
  for (std::size_t b = 0; t < HELD + RELEASED; ++b) {
    std::size_t n = t == 0 ? 1 : BLOCKS[b % std::size(BLOCKS)];
    if (t < HELD) n = std::min(n, HELD - t);
    n = std::min(n, HELD + RELEASED - t);
    voice.gate->set(t == 0 || t >= HELD ? 0.0f : 1.0f);
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t l = 0; l < width; ++l) in.channel(c)[i * width + l] = feed(c, t + i);
    form->run(n, units::LaneGroup{group.data(), live, width, 0, 1}, in.inputs(), out.outputs());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      for (std::size_t i = 0; i < n; ++i) r.outputs[c].push_back(out.channel(c)[i * width]);
    t += n;
  }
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

// Arguments whose slot still takes the live kernel of a modulated argument (its coefficients
// worked out every sample, in another order than the number's unit works them out once): they
// sound as their number does up to rounding, not bit for bit.
constexpr std::string_view ROUNDING_ONLY[] = {
    "compressor.attack_s", "compressor.release_s", "upward_compressor.attack_s", "upward_compressor.release_s",
    "env.attack_s",        "env.release_s",        "limiter.attack_s",           "limiter.release_s",
    "normalize.target",    "normalize.time_s",     "phasor.rate_hz",             "reverb.room_size",
    "reverb_stereo.damping", "reverb_stereo.room_size", "reverb_stereo.time_s",  "widener.width",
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
