/*
 * Holds the events and audio memory that are handed to a plug-in. An event list copies events into
 * an arena of fixed size and keeps a separate index of offsets sorted by time; the typed helpers
 * build a CLAP event and pass it to `push`, as does the plug-in through the output interface. The
 * audio buffers own one float vector per channel and describe them to the plug-in through port
 * tables that point into one shared array of channel pointers. Sizes are fixed in the
 * constructors, so later calls work within memory that already exists.
 */
#include "tovix/clap_host/events.hpp"

#include <algorithm>
#include <cstring>

namespace tovix::clap_host {
namespace {

// `size` must be that of the whole event struct, not of the header, because `push` copies exactly
// that many bytes.
clap_event_header_t header(std::uint32_t size, std::uint32_t time, std::uint16_t type) noexcept {
  return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

}  // namespace

// ---- EventList ------------------------------------------------------------------------------------

EventList::EventList(std::size_t max_events, std::size_t max_bytes)
    : arena_((max_bytes + 7) / 8), max_events_(max_events) {
  // `push` relies on this reservation: it is noexcept and inserts without growing the vector.
  offsets_.reserve(max_events);
  // The callbacks find the list through `ctx`, so the list must stay at this address while a
  // plug-in holds either interface.
  input_.ctx = this;
  input_.size = [](const clap_input_events_t* list) noexcept -> std::uint32_t {
    return static_cast<const EventList*>(list->ctx)->size();
  };
  input_.get = [](const clap_input_events_t* list, std::uint32_t index) noexcept {
    return static_cast<const EventList*>(list->ctx)->get(index);
  };
  output_.ctx = this;
  // A null event or a full list is answered with false, which tells the plug-in that its event was
  // not taken.
  output_.try_push = [](const clap_output_events_t* list, const clap_event_header_t* event) noexcept {
    return event != nullptr && static_cast<EventList*>(list->ctx)->push(*event);
  };
}

// Returns false and leaves the list as it was when the size is out of range or the count or arena
// is exhausted.
bool EventList::push(const clap_event_header_t& event) noexcept {
  const std::uint32_t size = event.size;
  if (size < sizeof(clap_event_header_t) || size > MAX_EVENT_BYTES) return false;
  // Rounds up to a multiple of 8, so 33 bytes take 40. Every offset is then a multiple of 8, which
  // the casts back to event structs need for alignment.
  const std::size_t slot = (size + 7) / 8 * 8;
  if (offsets_.size() >= max_events_ || used_ + slot > arena_.size() * 8) return false;
  const auto offset = static_cast<std::uint32_t>(used_);
  // Reads `size` bytes from the address of the header, so the header has to be the first member of
  // a complete event.
  std::memcpy(reinterpret_cast<std::byte*>(arena_.data()) + used_, &event, size);
  used_ += slot;
  // Behind every event that is not later (stable for equal times).
  const auto at = std::upper_bound(offsets_.begin(), offsets_.end(), event.time,
                                   [this](std::uint32_t time, std::uint32_t off) {
                                     return time < reinterpret_cast<const clap_event_header_t*>(
                                                       reinterpret_cast<const std::byte*>(arena_.data()) + off)
                                                       ->time;
                                   });
  // Only offsets move; the bytes stay in the order of the pushes. Two 40-byte notes pushed with
  // times 10 and 0 lie at 0 and 40, and the index becomes 40, 0.
  offsets_.insert(at, offset);  // within the reserved capacity: no allocation
  return true;
}

// `index` counts in time order. The result points into the arena rather than to a copy, and is
// null past the end.
const clap_event_header_t* EventList::get(std::uint32_t index) const noexcept {
  if (index >= offsets_.size()) return nullptr;
  return reinterpret_cast<const clap_event_header_t*>(reinterpret_cast<const std::byte*>(arena_.data()) +
                                                      offsets_[index]);
}

bool EventList::note_on(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel,
                        std::int16_t port, std::int32_t note_id) noexcept {
  // The initialiser follows the struct's order (note id, port, channel, key), which is not the
  // order of the parameters.
  const clap_event_note_t e{header(sizeof(clap_event_note_t), time, CLAP_EVENT_NOTE_ON), note_id, port, channel, key,
                            velocity};
  return push(e.header);
}

bool EventList::note_off(std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel,
                         std::int16_t port, std::int32_t note_id) noexcept {
  const clap_event_note_t e{header(sizeof(clap_event_note_t), time, CLAP_EVENT_NOTE_OFF), note_id, port, channel, key,
                            velocity};
  return push(e.header);
}

bool EventList::note_choke(std::uint32_t time, std::int16_t key, std::int16_t channel, std::int16_t port,
                           std::int32_t note_id) noexcept {
  // A choke carries no meaningful velocity, so the field is set to 0.
  const clap_event_note_t e{header(sizeof(clap_event_note_t), time, CLAP_EVENT_NOTE_CHOKE), note_id, port, channel,
                            key, 0.0};
  return push(e.header);
}

bool EventList::param_value(std::uint32_t time, clap_id param_id, double value, void* cookie) noexcept {
  // The four -1 are the wildcards for note id, port, channel and key: the value applies to the
  // whole parameter, not to one voice.
  const clap_event_param_value_t e{header(sizeof(clap_event_param_value_t), time, CLAP_EVENT_PARAM_VALUE),
                                   param_id, cookie, -1, -1, -1, -1, value};
  return push(e.header);
}

bool EventList::param_mod(std::uint32_t time, clap_id param_id, double amount, void* cookie) noexcept {
  const clap_event_param_mod_t e{header(sizeof(clap_event_param_mod_t), time, CLAP_EVENT_PARAM_MOD), param_id,
                                 cookie, -1, -1, -1, -1, amount};
  return push(e.header);
}

bool EventList::param_gesture(std::uint32_t time, clap_id param_id, bool begin) noexcept {
  const clap_event_param_gesture_t e{
      header(sizeof(clap_event_param_gesture_t), time,
             begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END),
      param_id};
  return push(e.header);
}

bool EventList::midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                     std::uint16_t port) noexcept {
  const clap_event_midi_t e{header(sizeof(clap_event_midi_t), time, CLAP_EVENT_MIDI), port, {status, data1, data2}};
  return push(e.header);
}

bool EventList::transport(std::uint32_t time, const clap_event_transport_t& transport) noexcept {
  // Works on a copy with a fresh header, so the header of the caller's struct need not be filled
  // in.
  clap_event_transport_t e = transport;
  e.header = header(sizeof(clap_event_transport_t), time, CLAP_EVENT_TRANSPORT);
  return push(e.header);
}

// ---- AudioBuffers ---------------------------------------------------------------------------------

AudioBuffers::AudioBuffers(std::vector<std::uint32_t> input_ports, std::vector<std::uint32_t> output_ports,
                           std::uint32_t capacity)
    : capacity_(capacity) {
  in_.ports = std::move(input_ports);
  out_.ports = std::move(output_ports);
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  for (const std::uint32_t n : in_.ports) inputs += n;
  for (const std::uint32_t n : out_.ports) outputs += n;
  // Sized once before `build`, which stores addresses inside this array; growing it later would
  // leave the port tables dangling.
  pointers_.assign(inputs + outputs, nullptr);
  // Inputs must come first: `build` appends to `bases_`, whose order has to match `pointers_`.
  // With inputs {2} and outputs {2, 1} there are 5 entries, and the second output port starts at 2
  // + 2 = 4.
  build(in_, 0, capacity);
  build(out_, inputs, capacity);
  point_at(0);
}

void AudioBuffers::build(Side& side, std::size_t first_pointer, std::uint32_t capacity) {
  std::size_t channels = 0;
  for (const std::uint32_t n : side.ports) {
    // Number of channels before this port: ports {2, 1} give {0, 2}.
    side.first.push_back(channels);
    channels += n;
  }
  side.storage.assign(channels, std::vector<float>(capacity, 0.0f));
  // Keeps the start of each channel's memory, so a channel vector must not be resized afterwards.
  for (std::vector<float>& channel : side.storage) bases_.push_back(channel.data());
  side.tables.assign(side.ports.size(), clap_audio_buffer_t{});
  for (std::size_t p = 0; p < side.ports.size(); ++p) {
    side.tables[p].data32 = pointers_.data() + first_pointer + side.first[p];
    side.tables[p].channel_count = side.ports[p];
  }
}

void AudioBuffers::silence_outputs(std::uint32_t from, std::uint32_t count) noexcept {
  // Clamping `from` first keeps the subtraction from wrapping. With capacity 512, from 500 and
  // count 100 clear 12 frames; from 600 clears none.
  const std::uint32_t start = std::min(from, capacity_);
  const std::uint32_t n = std::min(count, capacity_ - start);
  for (std::vector<float>& channel : out_.storage) std::fill_n(channel.data() + start, n, 0.0f);
}

// An unknown port or channel gives an empty span; otherwise the span covers the full capacity.
std::span<float> AudioBuffers::channel(Side& side, std::uint32_t port, std::uint32_t channel) noexcept {
  if (port >= side.ports.size() || channel >= side.ports[port]) return {};
  return side.storage[side.first[port] + channel];
}

std::span<float> AudioBuffers::input(std::uint32_t port, std::uint32_t channel) noexcept {
  return AudioBuffers::channel(in_, port, channel);
}

std::span<float> AudioBuffers::output(std::uint32_t port, std::uint32_t channel) noexcept {
  return AudioBuffers::channel(out_, port, channel);
}

}  // namespace tovix::clap_host
