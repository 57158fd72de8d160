/*
 * Compiles a fresh synth document into a voice bank at the given sample rate and renders stereo
 * blocks from it.
 */
#include "tovix/studio_audio/slot.hpp"

#include "tovix/spec/starter.hpp"

namespace tovix::studio_audio {

std::expected<std::unique_ptr<NativeSynth>, runtime::CompileError> NativeSynth::boot(float sample_rate) {
  const spec::TovixSpec document = spec::empty_synth_shell(DOCUMENT_NAME);
  runtime::CompileOptions options;
  options.sample_rate = sample_rate;
  auto bridge = runtime::ControlBridge::from_tovix_spec_with_sample_rate(document, sample_rate);
  auto clock = runtime::TransportClock::new_shared();
  // The bank is compiled before the bridge and clock are moved into the synth below, since
  // compiling still needs both.
  auto bank = runtime_synth::VoiceBank::compile(document, options, bridge, clock);
  if (!bank) return std::unexpected(std::move(bank.error()));
  return std::unique_ptr<NativeSynth>(new NativeSynth(std::move(*bank), std::move(bridge), std::move(clock)));
}

void NativeSynth::render(float* left, float* right, std::size_t frames) noexcept {
  if (frames == 0) return;
  bank_->render(left, right, frames);
}

}  // namespace tovix::studio_audio
