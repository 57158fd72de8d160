// Storage of parsed JSON text: every node, member and string of a document in a few large blocks,
// held by the document's root node (value.hpp). Internal to the JSON kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "tovix/json/value.hpp"

namespace tovix::json::detail {

// A block of storage `bytes` long (its header included), freed through `release_block`.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* next;
  std::size_t bytes;
};

// Storage of at least `min_bytes` (header included): a block that the thread freed earlier when
// one is large enough, else a new one. `bytes` of the result is its whole length.
BlockHeader* acquire_block(std::size_t min_bytes);
// Gives a block back: kept for the thread's next documents while few are kept, else freed.
void release_block(BlockHeader* block) noexcept;

// Bump allocation from blocks that grow geometrically; everything is freed together.
class TextArena {
 public:
  explicit TextArena(std::size_t first_block = 0) noexcept : next_size_(first_block < MIN_BLOCK ? MIN_BLOCK : first_block) {}
  TextArena(TextArena&& other) noexcept
      : head_(std::exchange(other.head_, nullptr)),
        cur_(std::exchange(other.cur_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        next_size_(other.next_size_) {}
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena& operator=(TextArena&&) = delete;
  ~TextArena() {
    while (head_ != nullptr) {
      BlockHeader* next = head_->next;
      release_block(head_);
      head_ = next;
    }
  }

  // `n` bytes aligned for any node. (The padding counts against the room left: a block's end need
  // not be aligned.)
  void* allocate(std::size_t n) {
    const std::size_t pad = (ALIGN - reinterpret_cast<std::uintptr_t>(cur_) % ALIGN) % ALIGN;
    if (cur_ == nullptr || static_cast<std::size_t>(end_ - cur_) < pad + n) {
      grow(n);  // a new block starts aligned
      return bytes(n);
    }
    cur_ += pad;
    return bytes(n);
  }

  // `n` bytes with no alignment (string contents).
  char* bytes(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n || cur_ == nullptr) grow(n);
    char* p = cur_;
    cur_ += n;
    return p;
  }

  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = bytes(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

 private:
  static constexpr std::size_t ALIGN = alignof(std::max_align_t);
  static constexpr std::size_t MIN_BLOCK = 1024;

  void grow(std::size_t n) {
    std::size_t size = next_size_;
    while (size < n + ALIGN) size *= 2;
    next_size_ = size * 2;
    BlockHeader* block = acquire_block(sizeof(BlockHeader) + size);
    block->next = head_;
    head_ = block;
    cur_ = reinterpret_cast<char*>(block + 1);
    end_ = reinterpret_cast<char*>(block) + block->bytes;
  }

  BlockHeader* head_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_size_;
};

// Precedes the payload of a root node: the storage of the whole document.
struct alignas(std::max_align_t) RootHeader {
  TextArena arena;
};

// Storage for a root's payload of `n` bytes, preceded by its header (with an empty arena).
inline void* allocate_root(std::size_t n) {
  void* raw = ::operator new(sizeof(RootHeader) + n);
  new (raw) RootHeader{TextArena()};
  return static_cast<RootHeader*>(raw) + 1;
}

inline RootHeader* header_of(const void* payload) noexcept {
  return const_cast<RootHeader*>(static_cast<const RootHeader*>(payload)) - 1;
}

}  // namespace tovix::json::detail
