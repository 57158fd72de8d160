// The audition: the studio's audio output. It opens the default output device, plays the song it
// was last handed through one synth slot, and lets the UI play, pause, stop, rewind and loop and
// read the playhead. A new instrument means a new audition: dropping one stops its stream and
// frees the render state with its slot.
//
// Threads: every operation here runs on the UI thread and returns at once; it takes effect at the
// audio thread's next block (see `Transport`). The render callback owns the slot; the two sides
// share only the transport, the event list and the live channel, none of which either side waits on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "tovix/midi/song.hpp"
#include "tovix/studio_audio/event_list.hpp"
#include "tovix/studio_audio/live.hpp"
#include "tovix/studio_audio/output.hpp"
#include "tovix/studio_audio/slot.hpp"
#include "tovix/studio_audio/transport.hpp"

namespace tovix::studio_audio {

enum class AuditionErrorKind : std::uint8_t {
  NoDevice,           // "no default output device"
  OutputConfig,       // "output config: {}"
  UnsupportedFormat,  // "unsupported sample format {} (need f32)"
  BuildStream,        // "build output stream: {}"
  StreamPlay,         // "stream play: {}"
  InstrumentSlot,     // "instrument slot: {}"
  NoAnswer,           // "no audio device: the audio system did not answer within {}" (the wait)
};

struct AuditionError {
  AuditionErrorKind kind = AuditionErrorKind::NoDevice;
  std::string detail;  // the library's, the slot maker's or the format's text; empty for NoDevice

  [[nodiscard]] std::string message() const;
  friend bool operator==(const AuditionError&, const AuditionError&) = default;
};

// Makes the slot for the output's sample rate, once; its error text is the instrument's.
using SlotMaker = std::move_only_function<std::expected<SlotBox, std::string>(float sample_rate)>;

class Audition {
 public:
  // Boots on the host's default output device with the slot the maker gives.
  [[nodiscard]] static std::expected<Audition, AuditionError> boot_with(OutputHost& host, SlotMaker make_slot);
  // Boots with the built-in synth.
  [[nodiscard]] static std::expected<Audition, AuditionError> boot(OutputHost& host);
  // The same on the system's output host.
  [[nodiscard]] static std::expected<Audition, AuditionError> boot_with(SlotMaker make_slot);
  [[nodiscard]] static std::expected<Audition, AuditionError> boot();

  Audition(Audition&&) noexcept = default;
  Audition& operator=(Audition&&) noexcept = default;
  ~Audition();

  // Rebuilds the event list and the length for the audition's rate; the playhead and the play
  // state stay (a playhead now past the end ends or wraps playback at the next block).
  void set_song(const midi::Song& song);
  [[nodiscard]] bool is_playing() const noexcept { return transport_->is_playing(); }
  void toggle() noexcept { transport_->toggle(); }
  // Stops; the playhead stays where it is.
  void stop() noexcept { transport_->set_playing(false); }
  // Moves the playhead to 0; playing or not stays as it is.
  void rewind() noexcept { transport_->set_pos(0); }
  [[nodiscard]] bool looping() const noexcept { return transport_->looping(); }
  void set_looping(bool looping) noexcept { transport_->set_looping(looping); }
  // 0 for a song of length 0, else min(pos / len, 1) in f32.
  [[nodiscard]] float position_fraction() const noexcept;
  [[nodiscard]] float sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] const Transport& transport() const noexcept { return *transport_; }

 private:
  Audition() = default;

  std::shared_ptr<LiveChannel> live_;  // sending end; nothing sends on it yet
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<EventCell> events_;
  std::unique_ptr<OutputStream> stream_;
  float sample_rate_ = 0.0f;
};

// A boot to be run somewhere else than where it is asked for.
using AuditionBooter = std::move_only_function<std::expected<Audition, AuditionError>()>;

// How long the studio waits for its audio output to start: opening the device answers within a
// fraction of a second, unless a sound server that is running does not answer at all.
inline constexpr std::chrono::milliseconds AUDIO_ANSWER_WAIT{3000};

// Runs `boot` on a thread of its own and waits at most `wait` for it, so that a sound server that
// never answers holds the caller no longer than that: the result then is NoAnswer, and the boot,
// left to finish on its thread, drops whatever it makes. While such a boot has not finished, every
// other call fails with NoAnswer at once rather than wait on the same server again. A thread that
// cannot be started leaves the boot to the caller's thread.
[[nodiscard]] std::expected<Audition, AuditionError> boot_within(AuditionBooter boot, std::chrono::milliseconds wait);

}  // namespace tovix::studio_audio
