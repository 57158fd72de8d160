#include "tovix/studio_audio/audition.hpp"

#include <algorithm>

#include "tovix/studio_audio/render.hpp"
#include "tovix/studio_audio/sequencer.hpp"

namespace tovix::studio_audio {

std::string AuditionError::message() const {
  switch (kind) {
    case AuditionErrorKind::NoDevice: return "no default output device";
    case AuditionErrorKind::OutputConfig: return "output config: " + detail;
    case AuditionErrorKind::UnsupportedFormat: return "unsupported sample format " + detail + " (need f32)";
    case AuditionErrorKind::BuildStream: return "build output stream: " + detail;
    case AuditionErrorKind::StreamPlay: return "stream play: " + detail;
    case AuditionErrorKind::InstrumentSlot: return "instrument slot: " + detail;
  }
  return detail;
}

std::expected<Audition, AuditionError> Audition::boot_with(OutputHost& host, SlotMaker make_slot) {
  const auto fail = [](AuditionErrorKind kind, std::string detail = {}) {
    return std::unexpected(AuditionError{kind, std::move(detail)});
  };
  std::unique_ptr<OutputDevice> device = host.default_output_device();
  if (!device) return fail(AuditionErrorKind::NoDevice);
  auto config = device->default_output_config();
  if (!config) return fail(AuditionErrorKind::OutputConfig, std::move(config.error()));
  if (config->format != SampleFormat::F32)
    return fail(AuditionErrorKind::UnsupportedFormat, std::string(format_name(config->format)));

  Audition audition;
  audition.sample_rate_ = static_cast<float>(config->sample_rate);
  audition.transport_ = std::make_shared<Transport>();
  audition.events_ = std::make_shared<EventCell>();
  auto slot = make_slot(audition.sample_rate_);
  if (!slot) return fail(AuditionErrorKind::InstrumentSlot, std::move(slot.error()));
  audition.live_ = std::make_shared<LiveChannel>();
  auto state = std::make_unique<RenderState>(std::move(*slot), audition.transport_, audition.events_, audition.live_,
                                             config->channels);
  auto stream = device->build_output_stream(
      *config, [state = std::move(state)](std::span<float> out) noexcept { state->render(out); });
  if (!stream) return fail(AuditionErrorKind::BuildStream, std::move(stream.error()));
  if (auto played = (*stream)->play(); !played) return fail(AuditionErrorKind::StreamPlay, std::move(played.error()));
  audition.stream_ = std::move(*stream);
  return audition;
}

std::expected<Audition, AuditionError> Audition::boot(OutputHost& host) {
  return boot_with(host, [](float rate) -> std::expected<SlotBox, std::string> {
    auto synth = NativeSynth::boot(rate);
    if (!synth) return std::unexpected(synth.error().message());
    return SlotBox(std::move(*synth));
  });
}

std::expected<Audition, AuditionError> Audition::boot_with(SlotMaker make_slot) {
  return boot_with(system_output_host(), std::move(make_slot));
}

std::expected<Audition, AuditionError> Audition::boot() { return boot(system_output_host()); }

Audition::~Audition() {
  // The stream goes first: its callback must be stopped before anything it reads is released.
  stream_.reset();
}

void Audition::set_song(const midi::Song& song) {
  transport_->set_len(length_samples(song, sample_rate_));
  events_->publish(build_events(song, sample_rate_));
}

float Audition::position_fraction() const noexcept {
  const std::uint64_t len = transport_->len();
  if (len == 0) return 0.0f;
  return std::min(static_cast<float>(transport_->pos()) / static_cast<float>(len), 1.0f);
}

}  // namespace tovix::studio_audio
