// The working specs of one plug-in instance: documents the AI client edits through the tools,
// kept under ids "spec_01", "spec_02", ... and forgotten oldest first beyond 64.
//
// `SpecStore` itself has no lock: every use goes through the shared form, `SharedSpecStore`, whose
// `lock()` guard serialises the users of one instance. A guard destroyed while an exception
// unwinds marks the store poisoned for good; every later user then answers with an error and
// leaves the store alone. The transactions catch what their operations throw before it reaches
// the guard (operations work on copies, so the stored specs are never half-written), so only a
// failure inside the store's own bookkeeping poisons it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// Most specs kept at once.
inline constexpr std::size_t SPEC_STORE_CAPACITY = 64;

// An id that names no stored spec. Display: "unknown spec_id {:?}".
struct SpecStoreError {
  std::string id;
  [[nodiscard]] std::string message() const;
  friend bool operator==(const SpecStoreError&, const SpecStoreError&) = default;
};

class SpecStore {
 public:
  SpecStore() = default;
  // A store whose last handed-out number is `counter` (a new store: 0).
  explicit SpecStore(std::uint32_t counter) : counter_(counter) {}

  // Stores the spec under a new id and returns the id: the oldest specs are evicted first while
  // 64 or more are stored, then the counter goes up by one (saturating) and the id is "spec_"
  // with the counter in at least two digits. At the saturated counter the id is the same every
  // time: the spec replaces the one stored under it and the id keeps its place.
  std::string register_spec(spec::TovixSpec spec);
  // A copy of the spec stored under exactly `id`.
  [[nodiscard]] std::expected<spec::TovixSpec, SpecStoreError> get(std::string_view id) const;
  // Puts `spec` in place of the one stored under `id` (its age is unchanged); an unknown id
  // destroys `spec` and fails.
  std::expected<void, SpecStoreError> update(std::string_view id, spec::TovixSpec spec);

  [[nodiscard]] bool contains(std::string_view id) const;
  [[nodiscard]] std::size_t size() const noexcept { return specs_.size(); }
  [[nodiscard]] std::uint32_t counter() const noexcept { return counter_; }
  // Stored ids, oldest first.
  [[nodiscard]] const std::deque<std::string>& ids() const noexcept { return ids_; }

 private:
  std::deque<std::string> ids_;
  std::unordered_map<std::string, spec::TovixSpec> specs_;
  std::uint32_t counter_ = 0;
};

// "spec_" and the number in decimal, at least two digits.
[[nodiscard]] std::string spec_id_for(std::uint32_t number);

// The store behind its mutex, shared by an instance and every tool built for it.
class SharedSpecStore {
 public:
  SharedSpecStore() = default;
  explicit SharedSpecStore(SpecStore store) : store_(std::move(store)) {}
  SharedSpecStore(const SharedSpecStore&) = delete;
  SharedSpecStore& operator=(const SharedSpecStore&) = delete;

  // The store locked for one user. Check `poisoned()` before touching the store.
  class Lock {
   public:
    explicit Lock(SharedSpecStore& owner)
        : owner_(&owner), guard_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    [[nodiscard]] bool poisoned() const noexcept { return owner_->poisoned_; }
    [[nodiscard]] SpecStore& store() noexcept { return owner_->store_; }
    [[nodiscard]] SpecStore* operator->() noexcept { return &owner_->store_; }

   private:
    SharedSpecStore* owner_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_;
  };

  // Blocks while another user holds the store.
  [[nodiscard]] Lock lock() { return Lock(*this); }

 private:
  friend class Lock;
  std::mutex mutex_;
  SpecStore store_;
  bool poisoned_ = false;  // guarded by mutex_
};

using SpecStoreHandle = std::shared_ptr<SharedSpecStore>;

// A new, empty store (no ids, counter 0) behind its mutex.
[[nodiscard]] SpecStoreHandle new_spec_store();

// Error texts of the store's users.
inline constexpr std::string_view STORE_POISONED_INTERNAL = "internal: spec store poisoned";
inline constexpr std::string_view STORE_POISONED = "spec store poisoned";

}  // namespace tovix::frontier_builder
