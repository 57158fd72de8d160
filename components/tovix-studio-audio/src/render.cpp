/*
 * Turns the transport's state, the song's events and live input into the device's interleaved
 * samples. For each callback, RenderState drains the live events and then works in pieces that fit
 * its scratch buffers. Each piece takes the transport's pending requests, renders the slot and
 * publishes the new playhead. play_block places song events on their exact sample by cutting the
 * rendering there.
 */
#include "tovix/studio_audio/render.hpp"

#include <algorithm>
#include <limits>

#include "tovix/numeric/invariant.hpp"

namespace tovix::studio_audio {

// Live events carry no position here: all those waiting take effect at the start of the callback's
// buffer, in the order they were queued.
void drain_live(LiveChannel& channel, SynthSlot& slot) noexcept {
  while (auto event = channel.try_pop()) {
    switch (event->kind) {
      case LiveEvent::Kind::NoteOn: slot.note_on(event->pitch, event->velocity); break;
      case LiveEvent::Kind::NoteOff: slot.note_off(event->pitch); break;
      case LiveEvent::Kind::AllNotesOff: slot.all_notes_off(); break;
    }
  }
}

// Events must be sorted by position. With len 1000, looping and 64 frames from 990, it renders 10
// frames, wraps to 0, renders 54 and returns 54. A len of 0 means no end.
PlayResult play_block(SynthSlot& slot, std::span<const TimedEvent> events, std::uint64_t pos, std::uint64_t len,
                      bool looping, std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = left.size();
  if (n == 0) return {pos, true};
  const auto first_due = [&](std::uint64_t p) {
    return static_cast<std::size_t>(
        std::lower_bound(events.begin(), events.end(), p, [](const TimedEvent& e, std::uint64_t at) { return e.at < at; }) -
        events.begin());
  };
  // The binary search finds the first event at or after pos, so a seek skips earlier events; a
  // note already under way there is not started.
  std::size_t next = first_due(pos);
  std::size_t done = 0;
  while (done < n) {
    // Events due at pos fire before the end test, so note-offs at exactly len still reach the
    // slot.
    for (; next < events.size() && events[next].at == pos; ++next) {
      const TimedEvent& e = events[next];
      if (e.kind == EventKind::NoteOn) {
        slot.note_on(e.pitch, e.velocity);
      } else {
        slot.note_off(e.pitch);
      }
    }
    // A block that stops exactly at len has not ended yet: it returns len and continues, and the
    // next block gets here.
    if (len > 0 && pos >= len) {
      slot.all_notes_off();
      if (looping) {
        pos = 0;
        next = 0;
        continue;
      }
      // The rest of the block is still rendered, so released notes can ring out.
      slot.render(left.data() + done, right.data() + done, n - done);
      return {pos, false};
    }
    std::uint64_t chunk = n - done;
    // Stopping at the next event lets the loop above fire it on its own sample.
    if (next < events.size()) chunk = std::min(chunk, events[next].at - pos);
    if (len > 0) chunk = std::min(chunk, len - pos);
    if (chunk == 0) chunk = 1;
    slot.render(left.data() + done, right.data() + done, static_cast<std::size_t>(chunk));
    pos += chunk;
    done += static_cast<std::size_t>(chunk);
  }
  return {pos, true};
}

void interleave(std::span<const float> left, std::span<const float> right, std::span<float> out,
                std::size_t channels) noexcept {
  if (channels == 0) return;
  const std::size_t frames = out.size() / channels;
  if (channels < 2) {
    // A mono device gets the average of both sides, so 0.5 and 0.3 become 0.4 and two full-scale
    // sides do not exceed full scale.
    for (std::size_t k = 0; k < frames; ++k) out[k] = (left[k] + right[k]) * 0.5f;
    return;
  }
  for (std::size_t k = 0; k < frames; ++k) {
    float* frame = out.data() + k * channels;
    frame[0] = left[k];
    frame[1] = right[k];
    std::fill(frame + 2, frame + channels, 0.0f);
  }
}

RenderState::RenderState(SlotBox slot, std::shared_ptr<Transport> transport, std::shared_ptr<EventCell> events,
                         std::shared_ptr<LiveChannel> live, std::size_t channels, std::size_t scratch_frames)
    : slot_(std::move(slot)),
      transport_(std::move(transport)),
      events_(std::move(events)),
      live_(std::move(live)),
      channels_(channels),
      left_(std::max<std::size_t>(scratch_frames, 1), 0.0f),
      right_(std::max<std::size_t>(scratch_frames, 1), 0.0f) {
  if (!slot_ || !transport_ || !events_ || !live_) numeric::broken_invariant("render state without its parts");
}

void RenderState::render(std::span<float> out) noexcept {
  if (channels_ == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const std::size_t frames = out.size() / channels_;
  // Samples beyond the last whole frame are silenced, as the loop below does not reach them.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels_), out.end(), 0.0f);
  drain_live(*live_, *slot_);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, left_.size());
    render_piece(n);
    interleave({left_.data(), n}, {right_.data(), n}, out.subspan(done * channels_, n * channels_), channels_);
    done += n;
  }
}

void RenderState::render_piece(std::size_t frames) noexcept {
  const std::span<float> left(left_.data(), frames);
  const std::span<float> right(right_.data(), frames);
  const Transport::Block block = transport_->begin_block();
  if (block.playing) {
    was_playing_ = true;
    // The span is valid until release; in between, publish does not free the list it points to.
    const std::span<const TimedEvent> events = events_->acquire();
    const PlayResult played =
        play_block(*slot_, events, block.pos, transport_->len(), transport_->looping(), left, right);
    events_->release();
    transport_->end_block(played.pos, !played.continues);
    if (!played.continues) was_playing_ = false;
    return;
  }
  // Runs once after a stop request, to silence notes whose note-offs will not come. A song that
  // ended by itself was silenced in play_block.
  if (was_playing_) {
    slot_->all_notes_off();
    was_playing_ = false;
  }
  // The slot renders while stopped too, so live notes and release tails are heard.
  slot_->render(left.data(), right.data(), frames);
}

}  // namespace tovix::studio_audio
