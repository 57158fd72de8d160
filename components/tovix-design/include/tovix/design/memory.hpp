// Per-identity memory: values that must outlive a frame (drag picks, accumulators, typed texts),
// keyed by an id and the value's type, like the GUI library's own storage but for any copyable
// type. Entries stay until they are removed or overwritten.
#pragma once

#include <any>
#include <cstddef>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "tovix/design/id.hpp"

namespace tovix::design {

class Memory {
 public:
  template <class T>
  [[nodiscard]] std::optional<T> get(Id id) const {
    const auto it = map_.find(Key{id.value(), std::type_index(typeid(T))});
    if (it == map_.end()) return std::nullopt;
    return std::any_cast<const T&>(it->second);
  }
  template <class T>
  void insert(Id id, T value) {
    map_.insert_or_assign(Key{id.value(), std::type_index(typeid(T))}, std::any(std::move(value)));
  }
  template <class T>
  void remove(Id id) {
    map_.erase(Key{id.value(), std::type_index(typeid(T))});
  }
  [[nodiscard]] std::size_t size() const noexcept { return map_.size(); }
  void clear() noexcept { map_.clear(); }

 private:
  struct Key {
    std::uint32_t id;
    std::type_index type;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint32_t>{}(k.id) ^ (k.type.hash_code() * 0x9e3779b97f4a7c15ull);
    }
  };
  std::unordered_map<Key, std::any, KeyHash> map_;
};

}  // namespace tovix::design
