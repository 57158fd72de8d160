// The engine of an instrument: a fixed bank of voices, each running its own compiled copy of the
// voice graph, with note allocation and stealing, mono mode with a held-note stack, legato and
// glide, declick and forced fades, the shared master section, a DC blocker and a soft limiter.
//
// Index
//   1. UnisonLeg and Voice (per-voice state and its two note transitions)
//   2. BankSettings (mode flags, glide, rate)
//   3. VoiceBank (notes, render)
//
// Threads: the bank is built on a control thread. Note operations and renders run on the audio
// thread (or an offline renderer's thread), take no lock and allocate nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/primitives/dsp_graph.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/runtime_synth/fx_section.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime_synth {

// ---------------------------------------------------------------------------------------------
// 1. UnisonLeg and Voice
// ---------------------------------------------------------------------------------------------

inline constexpr float CENTRE_PAN = 0.70710677f;

// Pitch of a MIDI note in Hz, in f32: 440 * 2^((note - 69) / 12).
[[nodiscard]] float note_frequency(std::uint8_t note) noexcept;

// Note cells of a fresh leg: frequency 440, gate 0, velocity 1.
struct NoteCells {
  units::SharedCell note_hz;
  units::SharedCell gate;
  units::SharedCell velocity;
  static NoteCells make();
};

// The cells a bank writes into every leg: its note cells and its transport cells.
struct LegCells {
  NoteCells note;
  runtime::TransportCells transport;
  // The fresh cells of `count` legs in one allocation, leg after leg, so that the bank's writes
  // and the units' reads of every voice's cells touch a few cache lines; each handle keeps the
  // whole block alive.
  static std::vector<LegCells> make_many(std::size_t count);
};

// One compiled voice graph and the cells that feed it.
struct UnisonLeg {
  std::vector<runtime::BoundSlot> bound;
  units::UnitBox unit;  // no inputs, 1 or 2 outputs
  units::SharedCell note_hz;
  units::SharedCell gate;
  units::SharedCell velocity;
  runtime::TransportCells transport;
  float ratio{1.0f};
  float pan_left{CENTRE_PAN};
  float pan_right{CENTRE_PAN};
  // The bridge and its count of value writes as of the last time the bank wrote the bound slots'
  // cells: while they hold, the cells already hold the bridge's values.
  mutable const runtime::ControlBridge* slots_bridge{nullptr};
  mutable std::uint64_t slots_written{0};

  // A centred leg at ratio 1 over a unit and its cells.
  static UnisonLeg over(units::UnitBox unit, NoteCells cells, runtime::TransportCells transport,
                        std::vector<runtime::BoundSlot> bound = {});
};

class Voice {
 public:
  Voice() = default;
  explicit Voice(std::vector<UnisonLeg> legs) : legs(std::move(legs)) {}
  // A voice of one leg.
  static Voice single(UnisonLeg leg);

  // Sounds `note` from `stamp`: active, pitch set without glide, velocity written, units reset when
  // `retrigger`, gains 1, gate on with a one-sample retrigger pulse first, queue cleared.
  void start_note(std::uint8_t note, std::uint64_t stamp, bool retrigger, float velocity) noexcept;
  // Resets every unit and frees the voice.
  void reset_and_free() noexcept;
  // Frees the voice and leaves its units as they are.
  void free() noexcept;
  void reset_units() noexcept;
  void write_velocity(float velocity) const noexcept;
  // No release, fades or queue; gains 1; gate and pulse off.
  void clear_note_state() noexcept;

  std::optional<std::uint64_t> release_stamp;
  std::vector<UnisonLeg> legs;
  std::uint64_t start_stamp{0};
  bool queued{false};
  std::uint8_t queued_note{0};
  float queued_velocity{0.0f};
  float current_hz{0.0f};
  float target_hz{440.0f};
  std::uint32_t quiet_count{0};
  float fade_gain{1.0f};
  float declick_gain{1.0f};
  float peak{0.0f};
  bool active{false};
  std::uint8_t note{0};
  bool gate{false};
  bool retrigger_pulse{false};
  bool fading{false};
  bool declicking{false};
  bool queued_released{false};
};

// ---------------------------------------------------------------------------------------------
// 2. BankSettings
// ---------------------------------------------------------------------------------------------

struct BankSettings {
  float sample_rate{48000.0f};
  double glide_s{0.0};
  bool mono{false};
  bool legato{false};
  bool retrigger{false};  // phase mode "retrigger": a note start resets the voice's units
};

// ---------------------------------------------------------------------------------------------
// 3. VoiceBank
// ---------------------------------------------------------------------------------------------

// The DC blocker's run over one chunk of the bank's mix, where the mix of the chunk's last lane
// group takes it on (the bank's own use): from the state x (the last sample times the output
// gain) and y into `out`; `written` once `out` holds the chunk's blocked samples, x and y then the
// state after them.
struct DcRun {
  float* out{nullptr};  // null: the chunk's output is left to write_output
  float gain{1.0f};
  float x{0.0f};
  float y{0.0f};
  bool written{false};
};

class VoiceBank final : public runtime::AudioEngine {
 public:
  static constexpr std::size_t CHUNK = 32;
  static constexpr float OUTPUT_GAIN = 0.7f;
  static constexpr float DC_POLE = 0.9995f;
  static constexpr float SILENCE = 1e-4f;

  // Compiles an instrument spec (control thread): one copy of its voice graph per voice, at the
  // options' rate and the synth section's oversampling, and the master section from its fx node
  // when it has one. The bank keeps the bridge and the clock. Meters and motion of the compile
  // replace the options' buses' registrations only when the whole bank compiled.
  [[nodiscard]] static std::expected<std::unique_ptr<VoiceBank>, runtime::CompileError> compile(
      const spec::TovixSpec& spec, const runtime::CompileOptions& options,
      std::shared_ptr<runtime::ControlBridge> bridge, std::shared_ptr<runtime::TransportClock> transport);

  // A bank over voices whose units are set to the rate, allocated and reset. There is at least one
  // voice and every voice has at least one leg (a broken invariant otherwise).
  VoiceBank(std::vector<Voice> voices, std::optional<FxSection> fx, BankSettings settings,
            std::shared_ptr<runtime::ControlBridge> bridge, std::shared_ptr<runtime::TransportClock> transport);

  void note_on(std::uint8_t note, float velocity) noexcept override;
  void note_off(std::uint8_t note) noexcept override;
  void all_notes_off() noexcept override;

  // Renders n frames into `left` (and `right` when not null: a stereo render), calling `hook`
  // before each frame.
  void render(float* left, float* right, std::size_t n, runtime::FrameHook hook = runtime::FrameHook::none()) noexcept;

  // The engine interface: inputs are ignored; block forms call no hook.
  void process(std::span<const float> input, std::span<float> output, std::size_t n) noexcept override;
  void process_stereo(std::span<const float> left_in, std::span<const float> right_in,
                      std::span<float> left_out, std::span<float> right_out, std::size_t n) noexcept override;
  void process_sample_accurate(std::span<const float> input, std::span<float> output, std::size_t n,
                               runtime::FrameHook hook) noexcept override;
  void process_stereo_sample_accurate(std::span<const float> left_in, std::span<const float> right_in,
                                      std::span<float> left_out, std::span<float> right_out,
                                      std::size_t n, runtime::FrameHook hook) noexcept override;
  [[nodiscard]] bool accepts_notes() const noexcept override { return true; }
  [[nodiscard]] std::size_t active_voices() const noexcept override { return active_count_; }
  // After a render that turned non-finite: every voice reset and freed, the held notes dropped,
  // the master section and the DC blocker back to rest. The sample clock runs on.
  void reset() noexcept override;

  [[nodiscard]] std::size_t active_count() const noexcept { return active_count_; }
  [[nodiscard]] std::uint64_t ended_count() const noexcept { return ended_count_; }
  [[nodiscard]] std::uint64_t sample_counter() const noexcept { return counter_; }
  [[nodiscard]] const std::vector<Voice>& voices() const noexcept { return voices_; }
  // The voices to change (between renders). Each call lets the lanes look at every voice again at
  // the next render, so a change made through a reference kept from an earlier call, after a
  // render, is seen only once this is called again.
  [[nodiscard]] std::vector<Voice>& voices() noexcept {
    roster_held_ = false;
    transport_held_ = false;
    return voices_;
  }
  [[nodiscard]] const std::vector<std::uint8_t>& held_notes() const noexcept { return held_; }
  [[nodiscard]] const std::optional<FxSection>& fx() const noexcept { return fx_; }
  [[nodiscard]] const BankSettings& settings() const noexcept { return settings_; }
  [[nodiscard]] const std::shared_ptr<runtime::ControlBridge>& bridge() const noexcept { return bridge_; }

  // Makes the voices' lane form (control thread; the constructor calls it). Voices whose single
  // leg runs a unit of the same shape as voice 0's run side by side in vector lanes, up to
  // `units::lane_width()` at a time (eight where no more than eight are left), each lane giving
  // what the voice's own unit would. A voice whose unit is replaced (moved in from another bank)
  // joins the lanes at the next render when the form accepts its new unit, and runs on its own
  // otherwise; calling this again makes the form afresh from voice 0's present unit.
  void prepare_lanes();
  // How many voices the next render runs in lanes (0 when the voice graph has no lane form).
  [[nodiscard]] std::size_t lane_voices() const noexcept;

 private:
  [[nodiscard]] std::size_t pick_poly_voice() const noexcept;
  void mono_apply_held(std::uint8_t note) noexcept;
  void remove_held(std::uint8_t note) noexcept;
  // A voice's chunk: left, and right in a stereo render (null in a mono one). `checked` is false
  // when the signal is a leg's raw output whose finiteness the mix pass still has to check.
  struct VoiceSignal {
    const float* left{nullptr};
    const float* right{nullptr};
    bool checked{true};
  };
  // The render's rarer steps, each apart from it so that the usual block of a settled roster (every
  // voice gated, in lanes, its cells as they were) runs through a short body:
  // the block start of a held roster with a released voice or new transport values: the forced
  // fades that start, the peaks and the transport cells; true when a fade started (the roster is
  // then let go).
  [[gnu::noinline]] bool begin_held_block(const runtime::TransportValues& transport, std::uint64_t fade_after,
                                          bool released, bool written) noexcept;
  // What the active voices hold that sets the next chunk's length: a retrigger pulse, a fade or a
  // declick.
  struct Ramps {
    bool pulse{false};
    bool ramps{false};
  };
  // The block start of a bank without a held roster: which voices can run in lanes, the forced
  // fades, the peaks and every leg's transport cells; what the active voices then hold.
  [[gnu::noinline]] Ramps begin_voices_block(const runtime::TransportValues& transport,
                                             std::uint64_t fade_after) noexcept;
  // A chunk's length, at most `len`, such that every fade and declick of an active voice ends on
  // a chunk boundary.
  [[gnu::noinline]] std::size_t ramp_chunk_length(std::size_t len, float fade_step,
                                                  float declick_step) const noexcept;
  // The bank's pass over a chunk: every active voice the lanes did not mix, run (or taken from
  // its lanes), checked, mixed and updated in order; the voices it ended, and what the active
  // voices hold after the chunk. `start` is the block's first sample.
  struct MixedVoices {
    std::uint64_t ended{0};
    Ramps ramps;
  };
  [[gnu::noinline]] MixedVoices mix_voices(std::size_t len, float glide, std::uint32_t hold, bool stereo_bank,
                                           bool stereo_out, float fade_step, float declick_step,
                                           std::uint64_t start) noexcept;
  // Runs one voice over a chunk; false when a leg faulted. The signal points into the leg
  // scratch or the voice buffers and lasts until the next voice runs.
  bool run_voice(Voice& v, std::size_t len, float gate_value, bool stereo_bank, bool stereo_out,
                 VoiceSignal& signal) noexcept;
  // The signal of a one-leg voice from its unit's outputs o0 (and o1 when `two`, a two-output
  // unit).
  bool leg_signal(const UnisonLeg& leg, bool two, const float* o0, const float* o1, std::size_t len,
                  bool stereo_bank, bool stereo_out, VoiceSignal& signal) noexcept;
  // The start of a voice's chunk: one glide step and the chunk's gate value (a retrigger pulse
  // gives 0 once).
  [[gnu::always_inline]] static float begin_chunk(Voice& v, float glide) noexcept {
    v.current_hz = v.current_hz + (v.target_hz - v.current_hz) * glide;
    float gate_value = v.gate ? 1.0f : 0.0f;
    if (v.retrigger_pulse) {
      gate_value = 0.0f;
      v.retrigger_pulse = false;
    }
    return gate_value;
  }
  // Writes a voice's cells for the chunk: pitch, gate and bound slots.
  void write_cells(Voice& v, float gate_value) noexcept {
    const std::uint64_t written = bridge_->values_written();
    for (auto& leg : v.legs) write_leg_cells(leg, v.current_hz, gate_value, written);
  }
  // `written`: the bridge's count of value writes, read before the cells are written.
  [[gnu::always_inline]] void write_leg_cells(const UnisonLeg& leg, float hz, float gate_value,
                                              std::uint64_t written) const noexcept {
    leg.note_hz->set(hz * leg.ratio);
    leg.gate->set(gate_value);
    if (!leg.bound.empty()) write_slot_cells(leg, written);
  }
  // The bound slots' cells from the bridge, unless the bridge has written no value since the bank
  // last wrote them. A write that lands after `written` was read leaves the leg marked with the
  // older count, so the next chunk writes the cells again.
  [[gnu::always_inline]] void write_slot_cells(const UnisonLeg& leg, std::uint64_t written) const noexcept {
    if (leg.slots_bridge == bridge_.get() && leg.slots_written == written) return;
    runtime::refresh_slots(leg.bound, *bridge_);
    leg.slots_bridge = bridge_.get();
    leg.slots_written = written;
  }
  // Runs the chunk of every active voice that can run in lanes (lane_able_), in groups; marks them
  // in lane_ran_ and keeps their gate values. In a mono render of a mono voice graph whose active
  // voices all run in lanes at steady unit gain, the groups, in order, mix the voices in their
  // order: each group whose lanes are all finite is added to the mix at once, its voices' peaks and
  // quiet counts kept and their chunk ended as the bank's pass would end a steady voice's (the
  // rest of the glide, the quiet free after `hold` samples); such voices are marked MIXED and
  // the bank's pass skips them. Every other group, and every group after one that was not, goes
  // to its voices' own outputs (RAN). True when every active voice was MIXED.
  [[nodiscard]] bool run_lane_voices(std::size_t len, float glide, std::uint32_t hold, bool stereo_out) noexcept;
  // run_lane_voices for a roster it cannot carry over settled: makes it afresh, or carries it
  // over and writes its cells; `written` is the bridge's count of writes, read first.
  [[gnu::noinline]] [[nodiscard]] bool run_lane_roster(std::size_t len, float glide, std::uint32_t hold, bool stereo_out,
                                     std::uint64_t written) noexcept;
  // A group's lanes that did not go into the mix, to its `count` members' own outputs (RAN). Apart
  // from the groups' loop, which rarely takes it.
  [[gnu::noinline]] void hand_out_lanes(std::size_t len, std::size_t width, const std::size_t* members,
                                        std::size_t count) noexcept;
  // The bound slots' cells of a settled roster's voices from the bridge (see write_slot_cells).
  [[gnu::noinline]] void write_settled_slots(std::uint64_t written) noexcept;
  // The groups of the roster run_lane_voices made or carried (`carried`), their cells written:
  // runs, mixes or hands out each group's lanes and keeps what the next chunk can carry over.
  // SETTLED: the roster was carried over settled (its groups' mix keeps nothing else; see
  // mix_lane_group). EIGHTS (settled only): the machine's groups are of eight, no voice was
  // released, `hold` is above 0 and no group has a voice alone. `written` is the bridge's count of
  // writes the cells were written at.
  template <bool SETTLED, bool EIGHTS>
  [[nodiscard]] bool run_lane_groups(std::size_t len, float glide, std::uint32_t hold, bool stereo_out, bool direct,
                                     bool released, bool carried, std::uint64_t written) noexcept;
  // Checks a group's lanes and mixes them when all are finite; false (nothing changed) otherwise.
  // `released` is false when every voice in lanes this chunk is gated (no quiet count to keep).
  // With `stereo_out`, each mono lane is its voice's centred signal on both channels: the lane
  // times the voice's pan (the same on both sides), as the bank's pass would make it, checked and
  // added to the left mix, which the right mix then copies (the two receive the same sums).
  // `at` holds the members themselves and `pans` their left pans, in their order. `settled`: the lanes carried over settled
  // (see roster_settled_), their voices already marked MIXED. `dc`: the group is the chunk's last
  // and every voice before it was mixed in lanes, so its sums are the chunk's mix: its mix may
  // run the DC blocker on the way (dc_run_). `eights`: run_lane_groups' EIGHTS (a group of eight
  // on a machine of eight-float groups, none released, `hold` above 0).
  [[nodiscard]] bool mix_lane_group(std::size_t len, std::size_t width, const std::size_t* members,
                                    Voice* const* at, const float* pans, std::size_t count, bool released, float glide,
                                    std::uint32_t hold, bool stereo_out, bool settled, bool dc,
                                    bool eights) noexcept;
  // The end of a steady voice's chunk (neither fading nor declicking, mixed and finite): the glide
  // steps after the chunk's first, then the quiet release, which frees the voice once it has been
  // quiet for `hold` samples.
  [[gnu::always_inline]] static void end_steady_chunk(Voice& v, float target_hz, std::size_t len, float glide,
                                                      std::uint32_t hold) noexcept {
    float hz = v.current_hz;
    // Once the pitch has arrived, further glide steps leave it unchanged.
    if (hz != target_hz) {
      for (std::size_t i = 1; i < len && hz != target_hz; ++i) hz += (target_hz - hz) * glide;
      v.current_hz = hz;
    }
    if (v.quiet_count >= hold) v.free();
  }
  static constexpr std::uint8_t RAN = 1;
  static constexpr std::uint8_t MIXED = 2;
  // The stamp of the group of `width` units that runs in `slot` (a fresh one when the slot's units
  // differ from its last run's; 0 past the slots kept).
  [[nodiscard]] std::uint64_t group_stamp(std::size_t slot, units::Unit* const* group, std::size_t width) noexcept;
  [[nodiscard]] float* voice_out(std::size_t voice, std::size_t channel) noexcept {
    return voice_out_.data() + (voice * 2 + channel) * CHUNK;
  }
  void apply_gains(Voice& v, const VoiceSignal& signal, std::size_t len, float fade_step,
                   float declick_step) noexcept;
  [[nodiscard]] bool mix_steady_checked(Voice& v, const VoiceSignal& signal, std::size_t len) noexcept;
  void ramp_gains(Voice& v, const VoiceSignal& signal, std::size_t len, float fade_step,
                  float declick_step) noexcept;
  static void steady_quiet(Voice& v, const VoiceSignal& signal, std::size_t len, float g) noexcept;
  // The chunk's mix through the output gain, the master section and the DC blocker into the
  // output at `offset`; the render limits the whole block once its chunks are written. True
  // when the right output is the left's samples: it is then written only with `write_copy`, the
  // render copying the left over it otherwise. `right_is_left`: the right mix was never written,
  // as it holds the left mix's samples (the lanes' direct mix of voices panned alike). A chunk
  // whose lanes already ran the blocker (dc_run_.written) goes to take_dc_run instead.
  [[gnu::noinline]] bool write_output(float* left, float* right, std::size_t offset, std::size_t len,
                                      bool right_is_left, bool write_copy) noexcept;
  // What write_output does for a chunk whose lanes' mix ran the blocker (the same steps) into the
  // left output: its state after the chunk for both channels and, stereo, the right's copy with
  // `write_copy`. Built into the render, as the usual chunk takes it.
  [[gnu::always_inline]] bool take_dc_run(const float* left, float* right, std::size_t offset, std::size_t len,
                                          bool write_copy) noexcept {
    dc_x_[0] = dc_run_.x;
    dc_y_[0] = dc_run_.y;
    if (right == nullptr) return false;
    dc_x_[1] = dc_run_.x;
    dc_y_[1] = dc_run_.y;
    if (write_copy) std::copy_n(left + offset, len, right + offset);
    return true;
  }

  std::vector<Voice> voices_;
  std::vector<std::uint8_t> held_;  // reserved for 128 notes: pushes never allocate
  std::optional<FxSection> fx_;
  std::shared_ptr<runtime::ControlBridge> bridge_;
  std::shared_ptr<runtime::TransportClock> transport_;
  BankSettings settings_;
  std::uint64_t counter_{0};
  float dc_x_[2]{0.0f, 0.0f};
  float dc_y_[2]{0.0f, 0.0f};
  // Per chunk: where the lanes may run the DC blocker into the output, set by the render when
  // nothing but the lanes' direct mix can add to it (no master section) and, in a stereo render,
  // both channels' blockers hold the same state, so the left's samples are the right's too.
  DcRun dc_run_;
  std::size_t active_count_{0};
  std::uint64_t ended_count_{0};
  float output_gain_{OUTPUT_GAIN};
  // What the rate and the glide time make of the fades, the quiet release and the glide step.
  struct Rated {
    std::uint64_t fade_after{0};  // samples after a release before the forced fade
    float glide{1.0f};            // the glide step's fraction a chunk
    std::uint32_t hold{0};        // quiet samples before a released voice is freed
    float fade_step{0.0f};
    float declick_step{0.0f};
  };
  Rated rated_;

  // Lanes: the form (null when the voice graph has none) and, per voice, the unit it accepted.
  units::LaneBox lanes_;
  std::size_t machine_width_{units::lane_width()};  // (the machine's, read once)
  std::vector<const units::Unit*> lane_unit_;
  // Per voice, the unit the form was last asked about (accepted or not), so that a replaced unit
  // is looked at once.
  std::vector<const units::Unit*> lane_seen_;
  // Whether the form takes voice i's present unit: the unit it accepted, or a new one it accepts
  // (then recorded as accepted).
  [[nodiscard]] bool lane_takes(std::size_t i) noexcept;
  [[nodiscard]] bool lane_would_take(std::size_t i) const noexcept;
  std::vector<std::uint8_t> lane_ran_;
  // Per voice, as of the render's start: whether its single leg still runs the unit the lane form
  // accepted for it (a voice replaced without a fresh prepare_lanes runs on its own).
  std::vector<std::uint8_t> lane_able_;
  std::vector<std::size_t> lane_members_;  // the voices running in lanes this chunk, in order
  std::vector<Voice*> lane_at_;             // the same voices themselves (voices_ stays put while held)
  std::vector<units::Unit*> lane_units_;    // and their units
  std::vector<float> lane_pans_;            // and their legs' left pans
  // While held, the lanes of the last chunk are the next one's: the same voices (lane_members_,
  // lane_units_, lane_pans_, roster_count_ of them), every one of their groups mixed at once, and
  // `roster_released_` whether one of them was released; the next chunk then runs them without a
  // look at every voice. Let go by whatever may change which voices run in lanes, their units,
  // gates, fades or pans: a note, all notes off, a reset, the lanes made afresh, a fade started,
  // a voice freed or run by the bank's pass, a render of the other channel count, the mutable
  // voices().
  bool roster_held_{false};
  bool roster_stereo_{false};
  bool roster_released_{false};
  std::size_t roster_count_{0};
  // The roster's groups are all of eight (the machine's width), none of one voice alone, none of
  // its voices released, and `hold` is above 0: see run_lane_groups' EIGHTS.
  bool roster_eights_{false};
  // Settled: the held roster's voices' cells already hold what the next chunk would write (their
  // pitches have arrived and their gates hold), and their bound slots' cells the bridge's values
  // as of its count of writes `roster_written_`.
  bool roster_settled_{false};
  std::uint64_t roster_written_{0};
  // The transport values the last render wrote into every voice active at its start; held while
  // every active voice's cells still hold them: let go by whatever can make a voice active or
  // replace one (a note on or off, a reset, the mutable voices()).
  runtime::TransportValues transport_written_{};
  bool transport_held_{false};
  // Per group slot: the units of its last run and their stamp (see units::LaneGroup).
  units::Unit* lane_group_units_[units::LANE_SLOTS][units::MAX_LANES] = {};
  std::uint64_t lane_group_stamps_[units::LANE_SLOTS] = {};
  std::uint64_t lane_stamp_count_{0};
  units::LaneBuffer lane_out_;
  std::vector<float> voice_out_;  // per voice, two channels of CHUNK samples
  std::vector<float> lane_panned_;  // a group's mono lanes times their pans (CHUNK frames of MAX_LANES)

  // Scratch (fixed at construction).
  units::BlockBuffer leg_out_;
  alignas(64) std::array<float, CHUNK> mix_l_{};
  alignas(64) std::array<float, CHUNK> mix_r_{};
  alignas(64) std::array<float, CHUNK> voice_l_{};
  alignas(64) std::array<float, CHUNK> voice_r_{};
};

}  // namespace tovix::runtime_synth
