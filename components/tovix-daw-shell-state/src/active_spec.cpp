/*
 * Keeps the live spec in two forms: a full copy behind a mutex, for callers that may wait, and an
 * immutable snapshot built from it, which readers load without that mutex. Setting a spec swaps
 * the snapshot pointer first and the full copy second. A reader marks the snapshot it uses in one
 * of a fixed number of hazard slots, and a writer frees a replaced snapshot only when no slot
 * marks it.
 */
#include "tovix/daw_shell_state/active_spec.hpp"

#include <algorithm>
#include <thread>

namespace tovix::daw_shell_state {

struct ActiveSpecCell::Inner {
  std::mutex spec_mutex;
  spec::TovixSpec spec;  // guarded by spec_mutex

  std::atomic<const AudioSpecSnapshot*> current{nullptr};
  // Entry i of both arrays belongs together: claimed[i] reserves the slot for one reader,
  // hazards[i] holds the snapshot that reader marks.
  std::array<std::atomic<bool>, READER_SLOTS> claimed{};
  std::array<std::atomic<const AudioSpecSnapshot*>, READER_SLOTS> hazards{};

  // Writers only: every snapshot not yet freed, the current one included.
  mutable std::mutex owned_mutex;
  std::vector<std::unique_ptr<const AudioSpecSnapshot>> owned;

  Inner(spec::TovixSpec s, std::unique_ptr<const AudioSpecSnapshot> first) : spec(std::move(s)) {
    current.store(first.get(), std::memory_order_seq_cst);
    owned.push_back(std::move(first));
  }

  void publish(std::unique_ptr<const AudioSpecSnapshot> next) {
    std::vector<std::unique_ptr<const AudioSpecSnapshot>> freed;
    {
      const std::lock_guard lock(owned_mutex);
      const AudioSpecSnapshot* now = next.get();
      owned.push_back(std::move(next));
      current.store(now, std::memory_order_seq_cst);
      // A replaced snapshot goes once no hazard slot marks it. A reader that marked it after the
      // store above sees the new pointer on its check and moves on.
      const auto in_use = [this](const AudioSpecSnapshot* s) {
        return std::ranges::any_of(hazards, [s](const auto& h) { return h.load(std::memory_order_seq_cst) == s; });
      };
      for (auto it = owned.begin(); it != owned.end();) {
        // A snapshot that is still marked stays in the list and is tried again by the next
        // publish.
        if (it->get() != now && !in_use(it->get())) {
          freed.push_back(std::move(*it));
          it = owned.erase(it);
        } else {
          ++it;
        }
      }
    }
    // `freed` goes here, outside the lock.
  }
};

ActiveSpecCell::ActiveSpecCell(spec::TovixSpec spec, std::shared_ptr<runtime::ControlBridge> bridge) {
  auto first = std::make_unique<const AudioSpecSnapshot>(build_audio_snapshot(spec, std::move(bridge)));
  inner_ = std::make_shared<Inner>(std::move(spec), std::move(first));
}

void ActiveSpecCell::set(spec::TovixSpec spec, std::shared_ptr<runtime::ControlBridge> bridge) const {
  // The snapshot must be built before `spec` is moved into the cell below.
  inner_->publish(std::make_unique<const AudioSpecSnapshot>(build_audio_snapshot(spec, std::move(bridge))));
  spec::TovixSpec old;
  {
    const std::lock_guard lock(inner_->spec_mutex);
    old = std::exchange(inner_->spec, std::move(spec));
  }
  // `old` goes here, outside the lock.
}

spec::TovixSpec ActiveSpecCell::clone_spec() const {
  const std::lock_guard lock(inner_->spec_mutex);
  return inner_->spec;
}

SpecGuard ActiveSpecCell::lock() const { return SpecGuard(inner_->spec_mutex, inner_->spec); }

frontier_builder::LiveSpecSource ActiveSpecCell::live_spec_source() const {
  return [cell = *this]() { return cell.clone_spec(); };
}

SnapshotHandle ActiveSpecCell::load_snapshot_full() const noexcept {
  Inner& in = *inner_;
  for (;;) {
    for (std::size_t i = 0; i < READER_SLOTS; ++i) {
      // The plain load passes over taken slots without writing to them; the exchange decides
      // between readers that both saw the slot free.
      if (in.claimed[i].load(std::memory_order_relaxed) || in.claimed[i].exchange(true, std::memory_order_acquire))
        continue;
      std::atomic<const AudioSpecSnapshot*>& hazard = in.hazards[i];
      const AudioSpecSnapshot* seen = in.current.load(std::memory_order_seq_cst);
      for (;;) {
        // The mark goes in before the pointer is read again. Without that second read, a writer
        // could have scanned the slots just before the mark and freed `seen`.
        hazard.store(seen, std::memory_order_seq_cst);
        const AudioSpecSnapshot* now = in.current.load(std::memory_order_seq_cst);
        if (now == seen) break;
        seen = now;
      }
      return SnapshotHandle(&hazard, &in.claimed[i], seen);
    }
    std::this_thread::yield();  // every slot held: more readers than the cell serves
  }
}

std::size_t ActiveSpecCell::retired_count() const {
  const std::lock_guard lock(inner_->owned_mutex);
  // The current snapshot is in the list from construction on, so three owned snapshots mean two
  // retired, and the result cannot drop below zero.
  return inner_->owned.size() - 1;
}

}  // namespace tovix::daw_shell_state
