/*
 * Brings up live playback: it finds an output device, builds a sound source at that device's rate
 * and starts a stream whose callback renders through a RenderState. The UI side and the callback
 * meet through shared objects: the transport, the event cell and the live channel. A song reaches
 * the callback as a length and an event list, both counted in samples. boot_within runs a whole
 * boot on a detached thread, so that a caller can give up on an audio system that does not answer.
 */
#include "tovix/studio_audio/audition.hpp"

#include <algorithm>
#include <memory>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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
    case AuditionErrorKind::NoAnswer: return "no audio device: the audio system did not answer within " + detail;
  }
  return detail;
}

// A failure at any step returns early and the locals made so far are released, so the caller gets
// either a started audition or an error.
std::expected<Audition, AuditionError> Audition::boot_with(OutputHost& host, SlotMaker make_slot) {
  const auto fail = [](AuditionErrorKind kind, std::string detail = {}) {
    return std::unexpected(AuditionError{kind, std::move(detail)});
  };
  std::unique_ptr<OutputDevice> device = host.default_output_device();
  if (!device) return fail(AuditionErrorKind::NoDevice);
  auto config = device->default_output_config();
  if (!config) return fail(AuditionErrorKind::OutputConfig, std::move(config.error()));
  // The callback writes float samples straight into the device's buffer, so no other format can be
  // accepted.
  if (config->format != SampleFormat::F32)
    return fail(AuditionErrorKind::UnsupportedFormat, std::string(format_name(config->format)));

  Audition audition;
  audition.sample_rate_ = static_cast<float>(config->sample_rate);
  audition.transport_ = std::make_shared<Transport>();
  audition.events_ = std::make_shared<EventCell>();
  // The slot is made at the device's own rate, the same rate set_song uses to turn ticks into
  // samples.
  auto slot = make_slot(audition.sample_rate_);
  if (!slot) return fail(AuditionErrorKind::InstrumentSlot, std::move(slot.error()));
  audition.live_ = std::make_shared<LiveChannel>();
  // The render state moves into the stream's callback and lives as long as it does; the audition
  // keeps its own shares of the transport, event cell and live channel.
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

namespace {

// Boots whose caller stopped waiting and that have not finished yet.
std::atomic<int> unanswered_boots{0};

// Whole seconds are shown as seconds: 2000 ms gives "2 s", while 1500 ms stays "1500 ms".
std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

std::expected<Audition, AuditionError> boot_within(AuditionBooter boot, std::chrono::milliseconds wait) {
  const AuditionError no_answer{AuditionErrorKind::NoAnswer, wait_text(wait)};
  // While an abandoned boot is still running, a new call fails at once rather than adding another
  // thread that may hang the same way.
  if (unanswered_boots.load(std::memory_order_acquire) > 0) return std::unexpected(no_answer);
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<Audition, AuditionError>> result;
    bool abandoned = false;
  };
  // Held by both sides, because the detached thread may finish after the caller has returned.
  auto shared = std::make_shared<Shared>();
  // Shared with the thread, so that the boot is still at hand should the thread not start.
  auto booter = std::make_shared<AuditionBooter>(std::move(boot));
  try {
    std::thread([shared, booter] {
      // The boot runs without the mutex: the caller needs it back to leave wait_for when the time
      // is up.
      std::expected<Audition, AuditionError> result = (*booter)();
      std::unique_lock lock(shared->mutex);
      if (shared->abandoned) {
        unanswered_boots.fetch_sub(1, std::memory_order_acq_rel);
        lock.unlock();
        return;  // an audition made too late stops and is freed here
      }
      shared->result.emplace(std::move(result));
      lock.unlock();
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // With no thread to wait for, the boot runs on the caller's own thread and the time limit does
    // not apply.
    return (*booter)();
  }
  std::unique_lock lock(shared->mutex);
  // The predicate covers a boot that finished before the wait began, as well as wake-ups that
  // bring no result.
  if (!shared->done.wait_for(lock, wait, [&] { return shared->result.has_value(); })) {
    // Set under the mutex, so the thread either stored its result before this or finds the flag.
    // The count also goes up before the thread can take it down.
    shared->abandoned = true;
    unanswered_boots.fetch_add(1, std::memory_order_acq_rel);
    return std::unexpected(no_answer);
  }
  return std::move(*shared->result);
}

Audition::~Audition() {
  // The stream goes first: its callback must be stopped before anything it reads is released.
  stream_.reset();
}

void Audition::set_song(const midi::Song& song) {
  transport_->set_len(length_samples(song, sample_rate_));
  events_->publish(build_events(song, sample_rate_));
}

// A playhead at 24000 of 96000 samples gives 0.25. An empty song gives 0 instead of dividing by
// zero, and a playhead beyond the end gives 1.
float Audition::position_fraction() const noexcept {
  const std::uint64_t len = transport_->len();
  if (len == 0) return 0.0f;
  return std::min(static_cast<float>(transport_->pos()) / static_cast<float>(len), 1.0f);
}

}  // namespace tovix::studio_audio
