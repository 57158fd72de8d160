// The audio side of a hosted instance: its buffers, event lists and steady time, and a process
// call that splits long blocks into pieces no longer than the activation's maximum.
//
// What it offers: `Processor::create` (main thread, after `activate`) sizes audio buffers for the
// instance's current audio ports (or given channel counts) with room for `capacity` frames, and
// reserves the input and output event lists. On the audio thread: fill `audio().input(...)`,
// queue events in `input_events()` (times within the block), set a transport, then `process`:
// it calls the plug-in once per piece of at most `max_frames` frames, hands each piece the events
// that fall into it (their times shifted to the piece), advances the steady time, collects the
// plug-in's output events and clears the input list. Nothing allocates after `create`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tovix/clap_host/events.hpp"
#include "tovix/clap_host/instance.hpp"

namespace tovix::clap_host {

// The most ports per direction and channels per port a processor serves; a plug-in that claims
// more is refused rather than given buffers it cannot mean.
inline constexpr std::size_t MAX_PROCESSOR_PORTS = 1024;
inline constexpr std::uint32_t MAX_PORT_CHANNELS = 256;

struct ProcessorOptions {
  std::uint32_t capacity = 0;  // frames per call of `process`; 0: the activation's maximum
  std::size_t max_events = 1024;
  // Channel counts per port; empty: read from the instance's audio ports.
  std::optional<std::vector<std::uint32_t>> input_ports;
  std::optional<std::vector<std::uint32_t>> output_ports;
};

class Processor {
 public:
  static Result<std::unique_ptr<Processor>> create(Instance& instance, ProcessorOptions options = {});
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  [[nodiscard]] AudioBuffers& audio() noexcept { return audio_; }
  [[nodiscard]] EventList& input_events() noexcept { return in_; }
  // What the plug-in pushed during the last `process`.
  [[nodiscard]] EventList& output_events() noexcept { return out_; }
  // The transport given to every piece; nothing: free-running.
  void set_transport(const std::optional<clap_event_transport_t>& transport) noexcept { transport_ = transport; }
  [[nodiscard]] std::int64_t steady_time() const noexcept { return steady_time_; }

  // Audio thread. `frames` at most the capacity. Returns the last piece's status, or
  // CLAP_PROCESS_ERROR as soon as a piece fails; a status the ABI does not define counts as a
  // failure. The outputs of a failed piece and of the rest of the block are silenced: what a
  // failing plug-in left there is discarded, never played.
  clap_process_status process(std::uint32_t frames) noexcept;

 private:
  Processor(Instance& instance, std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs,
            std::uint32_t capacity, std::size_t max_events);
  // A block longer than the activation allows, in pieces of at most `max` frames.
  clap_process_status process_pieces(std::uint32_t frames, std::uint32_t max,
                                     const clap_event_transport_t* transport) noexcept;

  Instance& instance_;
  AudioBuffers audio_;
  EventList in_;
  EventList piece_;      // the input events of one piece of a split block
  EventList piece_out_;  // the output events of one piece of a split block
  EventList out_;
  std::optional<clap_event_transport_t> transport_;
  std::int64_t steady_time_ = 0;
};

}  // namespace tovix::clap_host
