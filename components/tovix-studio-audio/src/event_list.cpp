#include "tovix/studio_audio/event_list.hpp"

#include <algorithm>

namespace tovix::studio_audio {

EventCell::EventCell() { publish({}); }

void EventCell::publish(std::vector<TimedEvent> events) {
  auto fresh = std::make_unique<const List>(std::move(events));
  const List* current = fresh.get();
  std::lock_guard lock(owned_mutex_);
  owned_.reserve(owned_.size() + 1);
  owned_.push_back(std::move(fresh));
  current_.store(current, std::memory_order_seq_cst);
  // After the store: a reader that marked an older list before it is seen here; one that marks
  // later finds the new list when it checks.
  const List* reading = reading_.load(std::memory_order_seq_cst);
  std::erase_if(owned_, [&](const std::unique_ptr<const List>& list) {
    return list.get() != current && list.get() != reading;
  });
}

std::size_t EventCell::kept() const {
  std::lock_guard lock(owned_mutex_);
  return owned_.size();
}

std::span<const TimedEvent> EventCell::acquire() noexcept {
  const List* list = current_.load(std::memory_order_seq_cst);
  for (;;) {
    reading_.store(list, std::memory_order_seq_cst);
    const List* again = current_.load(std::memory_order_seq_cst);
    if (again == list) break;
    list = again;
  }
  return {list->data(), list->size()};
}

void EventCell::release() noexcept { reading_.store(nullptr, std::memory_order_seq_cst); }

}  // namespace tovix::studio_audio
