// Builders of the effect, dynamics and delay ops. Most forward their resolved arguments to an
// effect network of the kernels; the reverbs add the dry/wet stage, and the limiter, follower,
// delay, ping-pong and bit crusher choose between a fixed and a live unit here.

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "builder_support.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/dsp_compile/leaf_args.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_compile/modulation.hpp"
#include "tovix/dsp_ir/leaf_access.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/kernels/bitcrush.hpp"
#include "tovix/kernels/dynamics.hpp"
#include "tovix/kernels/exciter.hpp"
#include "tovix/kernels/live_controls.hpp"
#include "tovix/kernels/mod_delay.hpp"
#include "tovix/kernels/ping_pong.hpp"
#include "tovix/kernels/reverb.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/follow.hpp"
#include "tovix/units/limiter.hpp"
#include "tovix/units/reverb.hpp"

namespace tovix::dsp_compile {
namespace {

using namespace builder_support;

// A failed record read as the builder's result.
#define TOVIX_READ(var, Record)                                        \
  if (!is_op<Record>(expr)) return no_unit();                          \
  auto var = Record::from_expr(expr, resolver, modulators, path);      \
  if (!var) return std::unexpected(std::move(var.error()))

// Limits the mix to 0 to 1, so the two weights of `crossfade` are never negative and add up to 1;
// a mix of 1.7 counts as 1.
float mix_of(float m) noexcept {
  return numeric::clamp_or(m, 0.0f, 1.0f, 1.0f);
}

// A linear blend: dry 0.8 and wet 0.2 at a mix of 0.25 give 0.75 * 0.8 + 0.25 * 0.2 = 0.65.
float crossfade(float dry, float wet, float m) noexcept {
  return (1.0f - m) * dry + m * wet;
}

// Wraps `unit` with the bridges of the controls, in order.
Net bridged(Net unit, std::initializer_list<std::optional<Net>*> bridges) {
  // The list holds pointers because the elements of an initializer list are const and could not be
  // moved out. Each bridge is wrapped outside the one before, so the last in the list runs first;
  // an empty one leaves the unit as it is.
  for (std::optional<Net>* b : bridges) unit = with_bridge(std::move(unit), std::move(*b));
  return unit;
}

// A follower time: the fixed number, or its network fed the unit's input.
kernels::TimeParam time_param(BindableSrc src) {
  // A slot can arrive here as well, when the other time is a signal; it then becomes a cell reader
  // beside a sink for the audio.
  if (const float* v = src.static_value()) return *v;
  return as_signal_consumer(std::move(src).into_net());
}

// A follower time that is a number or a slot.
kernels::TimeParam held_time(const BindableSrc& src) {
  // Must not be called with a signal: `std::get` would throw. `compressor_like` checks both times
  // before choosing this path.
  if (const float* v = src.static_value()) return *v;
  return kernels::SlotTime{std::get<BindableSrc::Live>(src.source).cell};
}

// A source as the network without input that a kernel takes: a constant or a cell reader, a
// signal without input folded to one channel, and a signal that listens to the audio written
// into a fresh cell by a bridge (to be run on the unit's own input with `bridged`) and read back.
Net no_input_net(BindableSrc src, std::optional<Net>& bridge) {
  // Only a signal with inputs needs the detour through a cell. Numbers, slots and signals that run
  // by themselves already have no input.
  if (const auto* s = std::get_if<BindableSrc::Signal>(&src.source); s && s->net.inputs() > 0) {
    ControlWithBridge control = std::move(src).into_control();
    bridge = std::move(control.bridge);
    // The reader and the bridge share one cell, so the value gets across only if the bridge is run
    // ahead of the unit.
    return control.control.reader();
  }
  return mono_fold(std::move(src).into_net());
}

// The input-free argument networks of one kernel, and the bridges they need around it.
class InputFree {
 public:
  // Takes the source over and returns a network that can be handed straight to the kernel. Its
  // bridge, if it needs one, is kept here until `around`.
  Net operator()(BindableSrc src) {
    // One entry is added per source, empty unless the source listens. The reference from `back()`
    // is used only within this call, so later growth of the vector cannot leave it dangling.
    bridges_.emplace_back();
    return no_input_net(std::move(src), bridges_.back());
  }
  // The kernel's unit with the bridges run ahead of it on its input.
  Net around(Net unit) {
    // Call this once, after the last argument has gone through `operator()`: the bridges are moved
    // out. A bridge needs a unit with one audio input.
    for (std::optional<Net>& b : bridges_) unit = with_bridge(std::move(unit), std::move(b));
    return unit;
  }

 private:
  std::vector<std::optional<Net>> bridges_;
};

// Put where the error message names a slot, since a synced op has no slot of its own to name.
constexpr std::string_view HOST_TEMPO = "<host tempo>";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dry/wet stage
// ---------------------------------------------------------------------------------------------

Net effect_with_mix(Net wet, BindableSrc mix) {
  // Read before `wet` is moved. It decides how many dry channels run beside the effect, and a
  // branch needs equal inputs on both sides, so a stereo wet network must also take two inputs.
  const bool stereo = wet.outputs() >= 2;
  if (const float* m = mix.static_value()) {
    const float c = mix_of(*m);
    // Fully wet needs no dry path, so the effect is returned bare. Numbers above 1 land here too,
    // because they were limited first.
    if (c == 1.0f) return wet;
    if (!stereo) {
      // Both branches hear the same input, and their outputs arrive in the order written: dry,
      // then wet.
      return (Net(units::Pass(1)) ^ std::move(wet)) >>
             Net(units::map<2, 1>([c](float d, float w) { return crossfade(d, w, c); }));
    }
    // The pass comes first, so the four channels are dry left, dry right, wet left, wet right; the
    // parameters below depend on that order.
    return (Net(units::Pass(2)) ^ std::move(wet)) >>
           Net(units::map<4, 2>([c](float dl, float dr, float wl, float wr) {
             return std::array<float, 2>{crossfade(dl, wl, c), crossfade(dr, wr, c)};
           }));
  }
  // Folded to one channel so that the mix adds exactly one input to the blending stage.
  Net mix_net = mono_fold(std::move(mix).into_net());
  if (!stereo) {
    // The mix is a third channel here and is limited for each sample, since a slot or signal may
    // leave 0 to 1 at any time. The dry path stays even while the mix is 1.
    return (Net(units::Pass(1)) ^ std::move(wet) ^ as_signal_consumer(std::move(mix_net))) >>
           Net(units::map<3, 1>(
               [](float d, float w, float m) { return crossfade(d, w, mix_of(m)); }));
  }
  // A mix network that listens hears the average of the two dry channels.
  return (Net(units::Pass(2)) ^ std::move(wet) ^ control_of_both_channels(std::move(mix_net))) >>
         Net(units::map<5, 2>([](float dl, float dr, float wl, float wr, float m) {
           // Limited once per frame and used for both sides, so left and right share the same
           // blend.
           const float c = mix_of(m);
           return std::array<float, 2>{crossfade(dl, wl, c), crossfade(dr, wr, c)};
         }));
}

// ---------------------------------------------------------------------------------------------
// Dynamics
// ---------------------------------------------------------------------------------------------

namespace {

// The common body of both compressors, which differ only in the argument record and the gain law.
// The threshold, ratio and makeup become networks without input, the times take one of two forms,
// and the key becomes an optional network that hears the unit's input.
template <class Record>
LeafResult compressor_like(const DspExpr& expr, const BindResolver& resolver,
                           Modulators& modulators, const dsp_ir::Path& path,
                           kernels::GainLaw law) {
  // This can return from the function: with no unit when the expression is another op, or with the
  // error when an argument could not be read.
  TOVIX_READ(args, Record);
  const dsp_ir::LeafArg* key = dsp_ir::leaf_arg(expr, "key");
  if (key == nullptr) numeric::broken_invariant("catalog and leaf_access agree; covered by IR tests");
  std::optional<Net> key_net;
  // A number as key means there is no separate key: its value is not used and `key_net` stays
  // empty. A modulator becomes the key network, and a slot is refused by
  // `signal_inlet_key_source`.
  if (key->as_number() == nullptr) {
    auto source = signal_inlet_key_source(*key, resolver, modulators, Record::OP, path);
    if (!source) return std::unexpected(std::move(source.error()));
    key_net = as_signal_consumer(std::move(*source));
  }
  InputFree net;
  Net threshold = net(std::move(args->threshold_db));
  Net ratio = net(std::move(args->ratio));
  Net makeup = net(std::move(args->makeup_db));
  // Numbers and slots run the numbers' follower (a slot set into it once a block); a time that
  // is a signal makes both live.
  const bool held = !args->attack_s.is_signal() && !args->release_s.is_signal();
  // `held` is settled before either time is moved. It matters for slots only: with a signal as
  // release, a slot as attack turns from a `SlotTime` into a reader network, while a number is
  // passed as the number either way.
  kernels::TimeParam attack =
      held ? held_time(args->attack_s) : time_param(std::move(args->attack_s));
  kernels::TimeParam release =
      held ? held_time(args->release_s) : time_param(std::move(args->release_s));
  // The bridges go around the finished dynamics unit, so the cells behind threshold, ratio and
  // makeup are written before it reads them.
  return finish(net.around(kernels::dynamics_unit(std::move(threshold), std::move(ratio),
                                                  std::move(makeup), std::move(attack),
                                                  std::move(release), std::move(key_net), law)),
                path);
}

}  // namespace

LeafResult build_compressor(const DspExpr& expr, const BindResolver& resolver,
                            Modulators& modulators, const dsp_ir::Path& path) {
  return compressor_like<CompressorArgs>(expr, resolver, modulators, path,
                                         kernels::GainLaw::Downward);
}

LeafResult build_upward_compressor(const DspExpr& expr, const BindResolver& resolver,
                                   Modulators& modulators, const dsp_ir::Path& path) {
  return compressor_like<UpwardCompressorArgs>(expr, resolver, modulators, path,
                                               kernels::GainLaw::Upward);
}

LeafResult build_gain_computer(const DspExpr& expr, const BindResolver& resolver,
                               Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, GainComputerArgs);
  // The three controls are handed over as networks without input, so the kernel's only outside
  // input is the audio; listening signals hear it through the bridges.
  InputFree net;
  Net threshold = net(std::move(args->threshold_db));
  Net ratio = net(std::move(args->ratio));
  Net knee = net(std::move(args->knee_db));
  return finish(
      net.around(kernels::gain_computer_unit(std::move(threshold), std::move(ratio), std::move(knee))),
      path);
}

LeafResult build_glue(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                      const dsp_ir::Path& path) {
  TOVIX_READ(args, GlueArgs);
  ControlWithBridge amount = std::move(args->amount).into_control();
  // The control and the bridge are separate members that share only the cell, so moving the bridge
  // out does not disturb the control given to the unit.
  return finish(with_bridge(kernels::glue_unit(amount.control.value), std::move(amount.bridge)),
                path);
}

LeafResult build_limiter(const DspExpr& expr, const BindResolver& resolver,
                         Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, LimiterArgs);
  // The two tests differ on purpose: `static_value` accepts only a number, while `held_value` also
  // accepts a slot and reads its present value. An attack of 0.005 with a slot as release takes
  // the first path; a slot as attack takes the live limiter.
  const float* attack = args->attack_s.static_value();
  const std::optional<float> release = held_value(args->release_s);
  if (attack != nullptr && release) {
    // A slot's release is set into the number's limiter once a block. A slot's attack takes the
    // live limiter: the attack is the look-ahead, a delay the host is told once, from numbers.
    Follows follows;
    // The slot must be added before `around`, which wraps the limiter with whatever the list holds
    // at that moment. With a number as release nothing is added and the limiter stands alone.
    follows.add(args->release_s, [](float v) noexcept { return units::Setting::release(v); });
    return finish(follows.around(units::Limiter(*attack, *release)), path);
  }
  // The live limiter receives the audio, the attack and the release in that order.
  return finish(audio_with(std::move(args->attack_s).into_net(),
                           std::move(args->release_s).into_net()) >>
                    Net(kernels::LiveLimiter()),
                path);
}

LeafResult build_follow(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path) {
  TOVIX_READ(args, FollowArgs);
  // Three forms of the same follower: a number is built in, a slot is set into it when it moves,
  // and a signal feeds a live follower as a second channel.
  if (const float* t = args->time_s.static_value()) return finish(Net(units::Follow(*t)), path);
  if (args->time_s.is_live()) {
    // A slot's time: the follower of its present value, set anew when the slot moves.
    SharedCell cell = std::get<BindableSrc::Live>(args->time_s.source).cell;
    // The cell is read here, before it is moved into the list below, so the follower starts at the
    // slot's present value and does not wait for the first move.
    auto follower = std::make_unique<units::Follow>(cell->get());
    return unit_result(std::make_unique<kernels::SlotSettings>(
        std::move(follower),
        std::vector<kernels::SlotSettings::Follow>{
            {std::move(cell), [](float v) noexcept { return units::Setting::time(v); }}}));
  }
  // Only signals get this far, and the time signal may itself listen to the audio, since
  // `audio_with` feeds it the same input.
  return finish(audio_with(std::move(args->time_s).into_net()) >> Net(kernels::LiveFollower()),
                path);
}

// ---------------------------------------------------------------------------------------------
// Modulated delays, exciter, string
// ---------------------------------------------------------------------------------------------

LeafResult build_chorus(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path) {
  TOVIX_READ(args, ChorusArgs);
  // Each control is either a fixed number, the slot's own cell or a fresh cell with a bridge. The
  // kernel takes all three in the same form, and only the last leaves a bridge to run.
  ControlWithBridge separation = std::move(args->separation_s).into_control();
  ControlWithBridge variation = std::move(args->variation_s).into_control();
  ControlWithBridge rate = std::move(args->mod_hz).into_control();
  Net unit = kernels::chorus_unit(separation.control.value, variation.control.value,
                                  rate.control.value);
  // The bridges pass the audio through unchanged, so their order has no effect on what the chorus
  // hears.
  return finish(bridged(std::move(unit), {&rate.bridge, &separation.bridge, &variation.bridge}),
                path);
}

LeafResult build_ensemble(const DspExpr& expr, const BindResolver& resolver,
                          Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, EnsembleArgs);
  ControlWithBridge rate = std::move(args->rate_hz).into_control();
  ControlWithBridge depth = std::move(args->depth).into_control();
  // Only a placeholder: both branches below replace it. A number stays a number for the kernel,
  // while a slot or signal becomes a network without input.
  kernels::MixParam mix = 0.0f;
  InputFree net;
  if (const float* m = args->mix.static_value()) {
    mix = *m;
  } else {
    mix = net(std::move(args->mix));
  }
  Net unit = kernels::ensemble_unit(rate.control.value, depth.control.value, std::move(mix));
  // Bridges come from two places here: rate and depth keep their own, and the mix leaves one in
  // `net`. Dropping either wrapper would leave a listening signal's cell at 0.
  return finish(net.around(bridged(std::move(unit), {&rate.bridge, &depth.bridge})), path);
}

LeafResult build_flanger(const DspExpr& expr, const BindResolver& resolver,
                         Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, FlangerArgs);
  // The delay limits go to the kernel as controls, whereas rate and feedback go as networks; that
  // is why both kinds of bridge are wrapped around the result.
  ControlWithBridge lo = std::move(args->min_delay_s).into_control();
  ControlWithBridge hi = std::move(args->max_delay_s).into_control();
  InputFree net;
  Net rate = net(std::move(args->rate_hz));
  Net feedback = net(std::move(args->feedback));
  Net unit = kernels::flanger_unit(std::move(rate), std::move(feedback), lo.control.value,
                                   hi.control.value);
  return finish(net.around(bridged(std::move(unit), {&lo.bridge, &hi.bridge})), path);
}

LeafResult build_phaser(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path) {
  TOVIX_READ(args, PhaserArgs);
  ControlWithBridge rate = std::move(args->rate_hz).into_control();
  // The feedback is a network and the rate a control, so a listening signal for each is bridged by
  // its own wrapper.
  InputFree net;
  Net feedback = net(std::move(args->feedback));
  Net unit = kernels::phaser_unit(rate.control.value, std::move(feedback));
  return finish(net.around(with_bridge(std::move(unit), std::move(rate.bridge))), path);
}

LeafResult build_exciter(const DspExpr& expr, const BindResolver& resolver,
                         Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, ExciterArgs);
  InputFree net;
  Net amount = net(std::move(args->amount));
  // `freq_hz` is handed on just as the record holds it; only the amount can bring a bridge.
  return finish(net.around(kernels::exciter_unit(std::move(amount), args->freq_hz)), path);
}

LeafResult build_pluck(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                       const dsp_ir::Path& path) {
  TOVIX_READ(args, PluckArgs);
  // Frequency, decay and damping signals that listen hear the same input that goes into the
  // kernel's unit.
  InputFree net;
  Net freq = net(std::move(args->freq_hz));
  Net decay = net(std::move(args->decay_per_s));
  Net damping = net(std::move(args->damping));
  return finish(
      net.around(kernels::pluck_unit(std::move(freq), std::move(decay), std::move(damping))),
      path);
}

// ---------------------------------------------------------------------------------------------
// Reverbs
// ---------------------------------------------------------------------------------------------

LeafResult build_reverb(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                        const dsp_ir::Path& path) {
  TOVIX_READ(args, ReverbArgs);
  // Must be asked before `into_control`, which turns a signal into a live control as well;
  // afterwards a slot and a bridged signal look the same.
  const bool room_is_slot = args->room_size.is_live();
  ControlWithBridge room = std::move(args->room_size).into_control();
  ControlWithBridge time = std::move(args->time_s).into_control();
  ControlWithBridge damping = std::move(args->damping).into_control();
  Net wet = bridged(kernels::reverb_unit(room.control.value, time.control.value,
                                         damping.control.value, room_is_slot),
                    {&time.bridge, &damping.bridge, &room.bridge});
  // The mix goes outside the bridges, so its dry side is taken straight from the input and the
  // bridges run only in the wet branch.
  return finish(effect_with_mix(std::move(wet), std::move(args->mix)), path);
}

LeafResult build_reverb_stereo(const DspExpr& expr, const BindResolver& resolver,
                               Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, ReverbStereoArgs);
  // These only look at the arguments and leave them whole, because either branch below still needs
  // the sources.
  const std::optional<float> room = held_value(args->room_size);
  const std::optional<float> time = held_value(args->time_s);
  const std::optional<float> damping = held_value(args->damping);
  Net wet;
  // It takes all three: one signal among them sends every argument to the live reverb, where
  // numbers become fixed controls and slots keep their cells.
  if (room && time && damping) {
    // Numbers, or slots set into the reverb once a block as the numbers are.
    static constexpr auto held_room = [](float r) noexcept { return numeric::max(r, 1.0f); };
    // Static constants can be used by the lambdas below without capture, which `Follows::add`
    // needs because it takes plain function pointers.
    static constexpr auto held_time = [](float t) noexcept { return numeric::max(t, 0.1f); };
    static constexpr auto held_damping = [](float d) noexcept {
      return numeric::clamp(d, 0.0f, 1.0f);
    };
    // The same limits apply to the starting values and to later moves of a slot. A room of 0.4
    // becomes 1, a time of 0.02 becomes 0.1 and a damping of 1.3 becomes 1, whether they were
    // there at the start or arrive later.
    Follows follows;
    follows.add(args->room_size,
                [](float v) noexcept { return units::Setting::room(held_room(v)); });
    follows.add(args->time_s, [](float v) noexcept { return units::Setting::time(held_time(v)); });
    follows.add(args->damping,
                [](float v) noexcept { return units::Setting::damping(held_damping(v)); });
    // Starts from the present values, already limited, and is told whether the room can still
    // change through a slot.
    wet = follows.around(units::FdnReverb(held_room(*room), held_time(*time),
                                          held_damping(*damping), args->room_size.is_live()));
  } else {
    ControlWithBridge r = std::move(args->room_size).into_control();
    ControlWithBridge t = std::move(args->time_s).into_control();
    ControlWithBridge d = std::move(args->damping).into_control();
    wet = kernels::reverb_stereo_unit(r.control.value, t.control.value, d.control.value);
    // This reverb takes two inputs, so the stereo form of the bridge is needed; a listening
    // control hears the left channel only.
    for (std::optional<Net>* b : {&r.bridge, &t.bridge, &d.bridge}) {
      wet = with_bridge_stereo(std::move(wet), std::move(*b));
    }
  }
  // A wet network with two outputs makes the mix stage blend left with left and right with right.
  return finish(effect_with_mix(std::move(wet), std::move(args->mix)), path);
}

// ---------------------------------------------------------------------------------------------
// Delays
// ---------------------------------------------------------------------------------------------

namespace {

// Longest time of the delay's interpolating tap.
constexpr double DELAY_TAP_MAX_S = 2.0;

}  // namespace

LeafResult build_delay(const DspExpr& expr, const BindResolver& resolver, Modulators& modulators,
                       const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::Delay>();
  if (leaf == nullptr) return no_unit();
  Net time;
  // With a sync division `time_s` is not read at all, so a missing slot or modulator there raises
  // no error. The period network takes its place.
  if (const auto division = leaf->sync.division()) {
    auto period = resolve_sync(SyncKind::Period, resolver, "delay", dsp_ir::beats(*division), path);
    if (!period) return std::unexpected(std::move(period.error()));
    time = std::move(*period);
  } else {
    auto args = DelayArgs::from_expr(expr, resolver, modulators, path);
    if (!args) return std::unexpected(std::move(args.error()));
    if (const float* t = args->time_s.static_value()) {
      // A fixed time is checked before the unit is made, and a refused one ends the build with
      // that error.
      if (auto bad = check_buffer_seconds(*t, "delay", "time_s", path)) {
        return std::unexpected(std::move(*bad));
      }
      return finish(Net(units::Delay(*t)), path);
    }
    // A slot or signal has no one value to check, so it drives the tap, whose range is 0 to 2
    // seconds. A fixed time uses the plain delay above and is not held to that range.
    time = std::move(args->time_s).into_net();
  }
  return finish(audio_with(std::move(time)) >> Net(units::TapDelay(0.0, DELAY_TAP_MAX_S)), path);
}

LeafResult build_ping_pong(const DspExpr& expr, const BindResolver& resolver,
                           Modulators& modulators, const dsp_ir::Path& path) {
  const auto* leaf = expr.get_if<DspExpr::PingPong>();
  if (leaf == nullptr) return no_unit();
  // Unlike the delay, the arguments are read before the sync is looked at, so a bad `time_s` fails
  // even when a division replaces it. The feedback is needed in both cases.
  TOVIX_READ(args, PingPongArgs);
  ControlWithBridge feedback = std::move(args->feedback).into_control();
  if (const auto division = leaf->sync.division()) {
    SharedCell bpm = resolver.transport_bpm();
    // Without a host tempo a synced ping-pong cannot be timed, so the build fails and no default
    // tempo is assumed.
    if (!bpm) {
      return std::unexpected(CompileError::unbound_slot("sync", path, "ping_pong", HOST_TEMPO));
    }
    // The tempo's cell itself is passed, not its present value, next to the length of the division
    // in beats.
    Net unit = kernels::ping_pong_synced_unit(std::move(bpm), feedback.control.value,
                                              dsp_ir::beats(*division));
    return finish(with_bridge(std::move(unit), std::move(feedback.bridge)), path);
  }
  ControlWithBridge time = std::move(args->time_s).into_control();
  const float* t = time.control.static_value();
  const float* g = feedback.control.static_value();
  // Turning a number into a control keeps it a number, so both can still be tested here. Two
  // numbers have no bridges to run; a single slot or signal sends both to the live unit.
  if (t != nullptr && g != nullptr) return finish(kernels::ping_pong_unit(*t, *g), path);
  Net unit = kernels::ping_pong_live_unit(time.control.value, feedback.control.value);
  return finish(bridged(std::move(unit), {&time.bridge, &feedback.bridge}), path);
}

// ---------------------------------------------------------------------------------------------
// Bit crusher
// ---------------------------------------------------------------------------------------------

LeafResult build_bitcrush(const DspExpr& expr, const BindResolver& resolver,
                          Modulators& modulators, const dsp_ir::Path& path) {
  TOVIX_READ(args, BitcrushArgs);
  const float downsample = args->downsample;
  // With a fixed number of bits no control channel is needed, and the crusher takes the audio
  // alone.
  if (const float* bits = args->bits.static_value()) {
    return finish(Net(kernels::BitCrusher(*bits, downsample)), path);
  }
  if (modulators.stereo_audio) {
    // The lambda makes a new crusher on each call, so units built from it keep separate state. It
    // captures `downsample` by value and does not depend on `args`.
    return finish(stereo_audio_x_control(std::move(args->bits).into_net(),
                                         [downsample] {
                                           return box(kernels::BitCrusherMod(downsample));
                                         }),
                  path);
  }
  // The crusher reads the audio as its first channel and the bits as its second; a bits signal
  // that listens hears the same audio.
  return finish(audio_with(std::move(args->bits).into_net()) >>
                    Net(kernels::BitCrusherMod(downsample)),
                path);
}

#undef TOVIX_READ

}  // namespace tovix::dsp_compile
