// The event list the audio thread plays, swapped in by the UI without either side waiting.
//
// The UI publishes a new list with one atomic store. The audio thread marks the list it reads for
// a block (a hazard pointer, checked against the current list after marking) and clears the mark
// when the block is done. Lists are freed only on the UI side, by the next publish or by the
// cell's destructor, and never while the audio thread's mark names them: the audio thread neither
// waits nor frees.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tovix/studio_audio/sequencer.hpp"

namespace tovix::studio_audio {

class EventCell {
 public:
  EventCell();
  EventCell(const EventCell&) = delete;
  EventCell& operator=(const EventCell&) = delete;

  // UI side: makes `events` the current list and frees the lists no longer in use.
  void publish(std::vector<TimedEvent> events);
  // How many lists the cell keeps (the current one and at most one the audio thread still reads).
  [[nodiscard]] std::size_t kept() const;

  // Audio side, one thread: the current list, valid until `release`.
  [[nodiscard]] std::span<const TimedEvent> acquire() noexcept;
  void release() noexcept;

 private:
  using List = std::vector<TimedEvent>;
  std::atomic<const List*> current_{nullptr};
  std::atomic<const List*> reading_{nullptr};
  mutable std::mutex owned_mutex_;  // publishers only; the audio thread never takes it
  std::vector<std::unique_ptr<const List>> owned_;
};

}  // namespace tovix::studio_audio
