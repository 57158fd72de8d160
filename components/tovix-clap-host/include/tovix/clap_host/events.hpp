// Event lists and audio buffers a host hands to a plug-in's `process`, built so that the audio
// thread never allocates once they exist.
//
// What it offers:
// - `EventList`: a time-ordered list of CLAP events in storage reserved up front (a number of
//   events and of bytes). It is both the input list a plug-in reads (`input()`) and the output
//   list it writes (`output()`); a push beyond the reservation is refused, never grown. Helpers
//   build the core events (notes, parameter values and modulation, MIDI, transport).
// - `AudioBuffers`: per port, per channel, 32-bit sample storage of a fixed capacity, with the
//   `clap_audio_buffer_t` tables that point into it at a chosen frame offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tovix/plugin/clap_abi.h"

namespace tovix::clap_host {

class EventList {
 public:
  // The largest event the list stores, in bytes.
  static constexpr std::uint32_t MAX_EVENT_BYTES = 256;

  explicit EventList(std::size_t max_events = 1024, std::size_t max_bytes = std::size_t{64} << 10);
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  // Copies `event` (header.size bytes) behind every event with the same or an earlier time;
  // false when it is malformed or the reservation is used up.
  bool push(const clap_event_header_t& event) noexcept;
  void clear() noexcept {
    offsets_.clear();
    used_ = 0;
  }
  [[nodiscard]] std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(offsets_.size()); }
  [[nodiscard]] bool empty() const noexcept { return offsets_.empty(); }
  [[nodiscard]] const clap_event_header_t* get(std::uint32_t index) const noexcept;

  // The views the plug-in sees; valid while the list lives.
  [[nodiscard]] const clap_input_events_t* input() const noexcept { return &input_; }
  [[nodiscard]] const clap_output_events_t* output() const noexcept { return &output_; }

  bool note_on(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel = 0, std::int16_t port = 0,
               std::int32_t note_id = -1) noexcept;
  bool note_off(std::uint32_t time, std::int16_t key, double velocity = 0.0, std::int16_t channel = 0,
                std::int16_t port = 0, std::int32_t note_id = -1) noexcept;
  bool note_choke(std::uint32_t time, std::int16_t key, std::int16_t channel = 0, std::int16_t port = 0,
                  std::int32_t note_id = -1) noexcept;
  bool param_value(std::uint32_t time, clap_id param_id, double value, void* cookie = nullptr) noexcept;
  bool param_mod(std::uint32_t time, clap_id param_id, double amount, void* cookie = nullptr) noexcept;
  bool param_gesture(std::uint32_t time, clap_id param_id, bool begin) noexcept;
  bool midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
            std::uint16_t port = 0) noexcept;
  bool transport(std::uint32_t time, const clap_event_transport_t& transport) noexcept;

 private:
  std::vector<std::uint64_t> arena_;  // 8-byte aligned storage for the events
  std::vector<std::uint32_t> offsets_;  // byte offsets into the arena, in time order
  std::size_t used_ = 0;          // bytes of the arena in use
  std::size_t max_events_ = 0;
  clap_input_events_t input_{};
  clap_output_events_t output_{};
};

class AudioBuffers {
 public:
  // Channel counts per input port and per output port; each channel holds `capacity` frames.
  AudioBuffers(std::vector<std::uint32_t> input_ports, std::vector<std::uint32_t> output_ports, std::uint32_t capacity);
  AudioBuffers(const AudioBuffers&) = delete;
  AudioBuffers& operator=(const AudioBuffers&) = delete;

  [[nodiscard]] std::uint32_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::uint32_t input_port_count() const noexcept { return static_cast<std::uint32_t>(in_.ports.size()); }
  [[nodiscard]] std::uint32_t output_port_count() const noexcept { return static_cast<std::uint32_t>(out_.ports.size()); }
  // The whole channel; fill inputs before processing and read outputs after.
  [[nodiscard]] std::span<float> input(std::uint32_t port, std::uint32_t channel) noexcept;
  [[nodiscard]] std::span<float> output(std::uint32_t port, std::uint32_t channel) noexcept;

  // Zeroes `count` frames of every output channel from frame `from` (clamped to the capacity).
  void silence_outputs(std::uint32_t from, std::uint32_t count) noexcept;
  // Points the tables at frame `offset` of every channel (clamped to the capacity).
  void point_at(std::uint32_t offset) noexcept {
    const std::uint32_t at = offset < capacity_ ? offset : capacity_;
    for (std::size_t c = 0; c < bases_.size(); ++c) pointers_[c] = bases_[c] + at;
  }
  [[nodiscard]] const clap_audio_buffer_t* inputs() const noexcept { return in_.tables.data(); }
  [[nodiscard]] clap_audio_buffer_t* outputs() noexcept { return out_.tables.data(); }

 private:
  struct Side {
    std::vector<std::uint32_t> ports;         // channel count per port
    std::vector<std::size_t> first;           // index of each port's first channel
    std::vector<std::vector<float>> storage;  // one per channel, all ports in order
    std::vector<clap_audio_buffer_t> tables;
  };
  void build(Side& side, std::size_t first_pointer, std::uint32_t capacity);
  [[nodiscard]] static std::span<float> channel(Side& side, std::uint32_t port, std::uint32_t channel) noexcept;

  std::uint32_t capacity_ = 0;
  Side in_;
  Side out_;
  // Every channel's first sample and the tables' channel pointers, the inputs' channels first and
  // then the outputs', so that one pass points them all.
  std::vector<float*> bases_;
  std::vector<float*> pointers_;
};

}  // namespace tovix::clap_host
