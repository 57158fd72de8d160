/*
 * Runs blocks of audio and events through an active instance, even when a block is longer than the
 * instance's frame limit. A block that fits goes to the plug-in in one call with the block's own
 * event lists. A longer one is cut into pieces, with event times shifted into each piece on the
 * way in and back to the block on the way out. Input events are used up by each call, output
 * events stay until the next one, and a plug-in error turns into silence.
 */
#include "tovix/clap_host/processor.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace tovix::clap_host {
namespace {

std::vector<std::uint32_t> channel_counts(const std::vector<AudioPortInfo>& ports) {
  std::vector<std::uint32_t> counts;
  for (const AudioPortInfo& p : ports) counts.push_back(p.channel_count);
  return counts;
}

// `event` with its time moved to `time`, pushed into `list`.
bool push_at(EventList& list, const clap_event_header_t* event, std::uint32_t time) noexcept {
  alignas(8) std::byte copy[EventList::MAX_EVENT_BYTES];
  // Checked before the copy: a larger event would overrun the buffer, and one smaller than its
  // header would leave the time field outside the copied bytes.
  if (event->size > sizeof copy || event->size < sizeof(clap_event_header_t)) return false;
  std::memcpy(copy, event, event->size);
  reinterpret_cast<clap_event_header_t*>(copy)->time = time;
  return list.push(*reinterpret_cast<const clap_event_header_t*>(copy));
}

}  // namespace

Result<std::unique_ptr<Processor>> Processor::create(Instance& instance, ProcessorOptions options) {
  if (instance.state() == InstanceState::Inactive)
    return std::unexpected(Failure{HostError::WrongState, "a processor needs an active instance"});
  // A capacity of 0 means the instance's own limit. A larger one is allowed and is what leads to
  // process_pieces.
  const std::uint32_t capacity = options.capacity != 0 ? options.capacity : instance.max_frames();
  // Ports given in the options win, even an empty list; otherwise the layout is read from the
  // plug-in.
  std::vector<std::uint32_t> inputs =
      options.input_ports ? *options.input_ports : channel_counts(instance.audio_ports(true));
  std::vector<std::uint32_t> outputs =
      options.output_ports ? *options.output_ports : channel_counts(instance.audio_ports(false));
  for (const std::vector<std::uint32_t>* ports : {&inputs, &outputs}) {
    if (ports->size() > MAX_PROCESSOR_PORTS)
      return std::unexpected(Failure{HostError::UnusablePorts, std::to_string(ports->size()) + " ports"});
    for (const std::uint32_t channels : *ports)
      if (channels > MAX_PORT_CHANNELS)
        return std::unexpected(Failure{HostError::UnusablePorts, "a port of " + std::to_string(channels) + " channels"});
  }
  // The buffers are allocated in the constructor, so a shortage becomes an ordinary failure here.
  try {
    return std::unique_ptr<Processor>(
        new Processor(instance, std::move(inputs), std::move(outputs), capacity, options.max_events));
  } catch (const std::bad_alloc&) {
    return std::unexpected(Failure{HostError::UnusablePorts, "out of memory for the buffers"});
  }
}

Processor::Processor(Instance& instance, std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs,
                     std::uint32_t capacity, std::size_t max_events)
    : instance_(instance),
      audio_(std::move(inputs), std::move(outputs), capacity),
      in_(max_events, max_events * 64),
      piece_(max_events, max_events * 64),
      piece_out_(max_events, max_events * 64),
      out_(max_events, max_events * 64) {}

clap_process_status Processor::process(std::uint32_t frames) noexcept {
  out_.clear();
  // Longer requests are cut to the buffer size; frames beyond it are not processed.
  frames = std::min(frames, audio_.capacity());
  if (frames == 0) {
    in_.clear();
    return CLAP_PROCESS_CONTINUE;
  }
  // At least 1, otherwise process_pieces would advance by 0 frames and loop forever.
  const std::uint32_t max = std::max<std::uint32_t>(instance_.max_frames(), 1);
  const clap_event_transport_t* transport = transport_ ? &*transport_ : nullptr;
  if (frames <= max) {
    // One piece, the usual block: the block's own event lists, the tables at the first frame.
    audio_.point_at(0);
    const clap_process_t p{steady_time_,       frames,
                           transport,          audio_.inputs(),
                           audio_.outputs(),   audio_.input_port_count(),
                           audio_.output_port_count(), in_.input(),
                           out_.output()};
    clap_process_status status = instance_.process(p);
    // A status outside the CLAP range is treated as an error, so callers see only known values.
    if (status < CLAP_PROCESS_ERROR || status > CLAP_PROCESS_SLEEP) status = CLAP_PROCESS_ERROR;
    // Advances after an error too, keeping the time in step with the frames requested.
    steady_time_ += frames;
    if (status == CLAP_PROCESS_ERROR) audio_.silence_outputs(0, frames);
    in_.clear();
    return status;
  }
  return process_pieces(frames, max, transport);
}

clap_process_status Processor::process_pieces(std::uint32_t frames, std::uint32_t max,
                                              const clap_event_transport_t* transport) noexcept {
  clap_process_status status = CLAP_PROCESS_CONTINUE;
  std::uint32_t pos = 0;
  while (pos < frames) {
    // With 1000 frames and a limit of 512 the pieces are 512 and 488 frames long.
    const std::uint32_t n = std::min(frames - pos, max);
    const bool last = pos + n >= frames;
    // The events of this piece, their times made relative to it; late ones go to the last piece.
    piece_.clear();
    for (std::uint32_t i = 0; i < in_.size(); ++i) {
      const clap_event_header_t* e = in_.get(i);
      if (e->time < pos || (e->time >= pos + n && !last)) continue;
      // In that example an event at 600 lands at 88 in the second piece, and a late one at 1200 is
      // held to its last frame, 487.
      push_at(piece_, e, std::min(e->time - pos, n - 1));
    }
    audio_.point_at(pos);
    piece_out_.clear();
    const clap_process_t p{steady_time_,       n,
                           transport,          audio_.inputs(),
                           audio_.outputs(),   audio_.input_port_count(),
                           audio_.output_port_count(), piece_.input(),
                           piece_out_.output()};
    status = instance_.process(p);
    if (status < CLAP_PROCESS_ERROR || status > CLAP_PROCESS_SLEEP) status = CLAP_PROCESS_ERROR;
    steady_time_ += n;
    // The plug-in's output events of a piece are timed within it: move them into the block.
    for (std::uint32_t i = 0; i < piece_out_.size(); ++i) {
      const clap_event_header_t* e = piece_out_.get(i);
      // The reverse shift: an output event at 88 in the second piece becomes 600 in the block.
      push_at(out_, e, e->time + pos);
    }
    if (status == CLAP_PROCESS_ERROR) {
      // Silences this piece and all after it; the audio of earlier pieces stays.
      audio_.silence_outputs(pos, frames - pos);
      break;
    }
    pos += n;
  }
  // Puts the channel tables back at the start of the block, since the loop left them at the last
  // piece.
  audio_.point_at(0);
  in_.clear();
  return status;
}

}  // namespace tovix::clap_host
