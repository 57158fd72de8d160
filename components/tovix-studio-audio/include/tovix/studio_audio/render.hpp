// What the audio thread does with each device block: live messages, the song's events on their
// exact samples, the synth slot's render, and the interleaved output.
//
// `RenderState` is everything the output stream's callback owns; its `render` is the callback.
// It never allocates, frees, locks or waits: its scratch buffers are sized before the stream
// starts, and a device block longer than them is rendered in pieces of their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/studio_audio/event_list.hpp"
#include "tovix/studio_audio/live.hpp"
#include "tovix/studio_audio/sequencer.hpp"
#include "tovix/studio_audio/slot.hpp"
#include "tovix/studio_audio/transport.hpp"

namespace tovix::studio_audio {

inline constexpr std::size_t SCRATCH_FRAMES = 2048;

// Hands every waiting live message to the slot, in order, until the channel is empty.
void drain_live(LiveChannel& channel, SynthSlot& slot) noexcept;

struct PlayResult {
  std::uint64_t pos;
  bool continues;
};

// Plays the song from sample `pos` for left.size() frames (right is as long): every event is
// dispatched on its own sample and the slot renders the stretches between them. At the end of a
// song (len > 0, pos >= len, after the events lying exactly there) every note is released; with
// `looping` playback goes on from sample 0 within the same block, otherwise the rest of the block
// is rendered as the release tail and playback ends. A length of 0 never ends.
[[nodiscard]] PlayResult play_block(SynthSlot& slot, std::span<const TimedEvent> events, std::uint64_t pos,
                                    std::uint64_t len, bool looping, std::span<float> left,
                                    std::span<float> right) noexcept;

// Writes frames into `out` for `channels` channels: left and right in the first two and silence in
// any further one; with one channel the average of left and right. Frames: out.size() / channels.
void interleave(std::span<const float> left, std::span<const float> right, std::span<float> out,
                std::size_t channels) noexcept;

class RenderState {
 public:
  RenderState(SlotBox slot, std::shared_ptr<Transport> transport, std::shared_ptr<EventCell> events,
              std::shared_ptr<LiveChannel> live, std::size_t channels, std::size_t scratch_frames = SCRATCH_FRAMES);
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;

  // One device block of interleaved samples (frames = out.size() / channels; samples past the
  // last whole frame are silenced).
  void render(std::span<float> out) noexcept;

  [[nodiscard]] SynthSlot& slot() noexcept { return *slot_; }
  [[nodiscard]] std::size_t channels() const noexcept { return channels_; }
  [[nodiscard]] std::size_t scratch_frames() const noexcept { return left_.size(); }

 private:
  void render_piece(std::size_t frames) noexcept;

  SlotBox slot_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<EventCell> events_;
  std::shared_ptr<LiveChannel> live_;
  std::size_t channels_;
  std::vector<float> left_;
  std::vector<float> right_;
  bool was_playing_ = false;
};

}  // namespace tovix::studio_audio
