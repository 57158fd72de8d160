// Synth slots: the one instrument the audition plays at a time, and the built-in one.
//
// A slot is made on the UI thread, moved once into the audio output's render state and from then
// on used only by the audio thread, which owns it outright: no lock guards it, and none of its
// operations may allocate, block or wait. The audition calls them in this order of need:
//   note_on / note_off   take effect at the start of the next render
//   all_notes_off        releases every sounding note (a hosted instrument receives it as a note
//                        off for each of the 128 keys, in key order)
//   render               writes exactly `frames` frames into both buffers, overwriting them;
//                        `frames` may be any count, 0 included (a slot with a per-call limit,
//                        such as a hosted instrument activated for a maximum block, splits the
//                        call into chunks of at most that limit and renders all of them)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"

namespace tovix::studio_audio {

class SynthSlot {
 public:
  SynthSlot() = default;
  SynthSlot(const SynthSlot&) = delete;
  SynthSlot& operator=(const SynthSlot&) = delete;
  virtual ~SynthSlot() = default;

  virtual void note_on(std::uint8_t pitch, float velocity) noexcept = 0;
  virtual void note_off(std::uint8_t pitch) noexcept = 0;
  virtual void all_notes_off() noexcept = 0;
  virtual void render(float* left, float* right, std::size_t frames) noexcept = 0;
};

using SlotBox = std::unique_ptr<SynthSlot>;

// The built-in instrument: the starter instrument document "Studio Synth" compiled by the same
// path as the instrument plug-in, at the output's rate, playing its default control values.
// Nothing writes to its bridge or clock after boot, so its engine sees 120 bpm, beat 0, stopped.
class NativeSynth final : public SynthSlot {
 public:
  static constexpr const char* DOCUMENT_NAME = "Studio Synth";

  [[nodiscard]] static std::expected<std::unique_ptr<NativeSynth>, runtime::CompileError> boot(float sample_rate);

  void note_on(std::uint8_t pitch, float velocity) noexcept override { bank_->note_on(pitch, velocity); }
  void note_off(std::uint8_t pitch) noexcept override { bank_->note_off(pitch); }
  void all_notes_off() noexcept override { bank_->all_notes_off(); }
  void render(float* left, float* right, std::size_t frames) noexcept override;

  [[nodiscard]] const runtime_synth::VoiceBank& bank() const noexcept { return *bank_; }

 private:
  NativeSynth(std::unique_ptr<runtime_synth::VoiceBank> bank, std::shared_ptr<runtime::ControlBridge> bridge,
              std::shared_ptr<runtime::TransportClock> clock)
      : bank_(std::move(bank)), bridge_(std::move(bridge)), clock_(std::move(clock)) {}

  std::unique_ptr<runtime_synth::VoiceBank> bank_;
  std::shared_ptr<runtime::ControlBridge> bridge_;    // kept alive for the bank
  std::shared_ptr<runtime::TransportClock> clock_;    // kept alive for the bank
};

}  // namespace tovix::studio_audio
