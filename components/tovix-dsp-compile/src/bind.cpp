/*
 * Answers slot and bus lookups from stored tables, with null for an unknown name or index.
 */
#include "tovix/dsp_compile/bind.hpp"

namespace tovix::dsp_compile {

// Replaces all three cells together, so a null argument clears the earlier one.
void StaticBindResolver::set_note_sources(SharedCell note_hz, SharedCell gate,
                                          SharedCell velocity) {
  note_hz_ = std::move(note_hz);
  gate_ = std::move(gate);
  velocity_ = std::move(velocity);
}

SharedCell StaticBindResolver::resolve(std::string_view key) const {
  if (slots.empty()) return nullptr;
  const auto it = slots.find(key);
  return it == slots.end() ? nullptr : it->second;
}

SharedFeed StaticBindResolver::external_feed(std::size_t bus) const {
  // With two buses, index 2 already gives null.
  return bus < external_buses.size() ? external_buses[bus] : nullptr;
}

}  // namespace tovix::dsp_compile
