// Where compiled units get their live values: the shared cells of bound host slots, the host
// transport, the voice's note, and the external side-chain feeds. A resolver is filled by the
// engine runtime before a compile and only read by the leaf builders.
//
// Every answer is a new reference (the cell's or feed's count goes up); an absent answer is a null
// handle. No operation fails: the caller decides what an absent answer means.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovix/dsp_exec/external.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::dsp_compile {

using units::SharedCell;
using SharedFeed = std::shared_ptr<dsp_exec::ExternalFeed>;

class BindResolver {
 public:
  virtual ~BindResolver() = default;

  // The cell bound to a slot key (a slot wire's text such as macro_01__t0), or null.
  [[nodiscard]] virtual SharedCell resolve(std::string_view key) const = 0;
  // The host transport's position in beats, its playing state, its tempo (beats per minute).
  [[nodiscard]] virtual SharedCell transport_beats() const = 0;
  [[nodiscard]] virtual SharedCell transport_playing() const = 0;
  [[nodiscard]] virtual SharedCell transport_bpm() const = 0;
  // The voice's note pitch in Hz, gate and velocity.
  [[nodiscard]] virtual SharedCell note_hz() const = 0;
  [[nodiscard]] virtual SharedCell gate() const = 0;
  [[nodiscard]] virtual SharedCell velocity() const = 0;
  // The side-chain feed of a bus number, or null.
  [[nodiscard]] virtual SharedFeed external_feed(std::size_t bus) const = 0;

 protected:
  BindResolver() = default;
  BindResolver(const BindResolver&) = default;
  BindResolver& operator=(const BindResolver&) = default;
};

// Exact byte-wise hashing and comparison of slot keys, allowing lookups by string_view.
struct SlotKeyHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};

// The resolver the engine runtime fills: slot cells are inserted into `slots` directly (an insert
// under a present key replaces its cell, e.g. with `insert_or_assign`); the setters replace the
// cells held before.
class StaticBindResolver final : public BindResolver {
 public:
  using SlotMap = std::unordered_map<std::string, SharedCell, SlotKeyHash, std::equal_to<>>;

  // Empty: no feeds, no slot cells, no transport or note cells.
  StaticBindResolver() = default;

  void set_note_sources(SharedCell note_hz, SharedCell gate, SharedCell velocity);
  void set_transport_beats(SharedCell cell) { transport_beats_ = std::move(cell); }
  void set_transport_playing(SharedCell cell) { transport_playing_ = std::move(cell); }
  void set_transport_bpm(SharedCell cell) { transport_bpm_ = std::move(cell); }
  // Replaces the whole list; position = bus number.
  void set_external_buses(std::vector<SharedFeed> feeds) { external_buses = std::move(feeds); }

  [[nodiscard]] SharedCell resolve(std::string_view key) const override;
  [[nodiscard]] SharedCell transport_beats() const override { return transport_beats_; }
  [[nodiscard]] SharedCell transport_playing() const override { return transport_playing_; }
  [[nodiscard]] SharedCell transport_bpm() const override { return transport_bpm_; }
  [[nodiscard]] SharedCell note_hz() const override { return note_hz_; }
  [[nodiscard]] SharedCell gate() const override { return gate_; }
  [[nodiscard]] SharedCell velocity() const override { return velocity_; }
  [[nodiscard]] SharedFeed external_feed(std::size_t bus) const override;

  std::vector<SharedFeed> external_buses;
  SlotMap slots;

 private:
  SharedCell transport_beats_;
  SharedCell transport_playing_;
  SharedCell transport_bpm_;
  SharedCell note_hz_;
  SharedCell gate_;
  SharedCell velocity_;
};

}  // namespace tovix::dsp_compile
