/*
 * Keeps a bounded set of specs under generated ids and evicts the oldest registration when full.
 * The id queue gives the eviction order and the map holds the specs, so the two must list the same
 * ids. Updating a spec does not renew its place in the queue. No locking happens in these methods.
 */
#include "tovix/frontier_builder/spec_store.hpp"

#include <limits>

#include "tovix/json/error.hpp"

namespace tovix::frontier_builder {

std::string SpecStoreError::message() const {
  return "unknown spec_id " + json::debug_quoted(id);
}

std::string spec_id_for(std::uint32_t number) {
  std::string digits = std::to_string(number);
  // Pads to at least two digits: 7 gives spec_07, 12 gives spec_12 and 123 gives spec_123.
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return "spec_" + digits;
}

std::string SpecStore::register_spec(spec::TovixSpec spec) {
  while (specs_.size() >= SPEC_STORE_CAPACITY && !ids_.empty()) {
    specs_.erase(ids_.front());
    ids_.pop_front();
  }
  // Stops at the maximum instead of wrapping to zero, which would hand out early ids again.
  if (counter_ != std::numeric_limits<std::uint32_t>::max()) ++counter_;
  std::string id = spec_id_for(counter_);
  if (auto it = specs_.find(id); it != specs_.end()) {
    // Only at the saturated counter: the id is already listed once and keeps its place.
    it->second = std::move(spec);
    return id;
  }
  ids_.push_back(id);
  try {
    specs_.emplace(id, std::move(spec));
  } catch (...) {
    ids_.pop_back();  // every listed id stays stored, and the other way round
    throw;
  }
  return id;
}

std::expected<spec::TovixSpec, SpecStoreError> SpecStore::get(std::string_view id) const {
  auto it = specs_.find(std::string(id));
  if (it == specs_.end()) return std::unexpected(SpecStoreError{std::string(id)});
  // Returns a copy, so edits reach the store only through update.
  return it->second;
}

std::expected<void, SpecStoreError> SpecStore::update(std::string_view id, spec::TovixSpec spec) {
  auto it = specs_.find(std::string(id));
  if (it == specs_.end()) return std::unexpected(SpecStoreError{std::string(id)});
  it->second = std::move(spec);
  return {};
}

bool SpecStore::contains(std::string_view id) const {
  return specs_.contains(std::string(id));
}

SpecStoreHandle new_spec_store() {
  return std::make_shared<SharedSpecStore>();
}

}  // namespace tovix::frontier_builder
