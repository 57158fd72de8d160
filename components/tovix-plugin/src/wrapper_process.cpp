// The audio path: process and flush, parameter and transport events, the plug-in's note events,
// sample-accurate splitting and the process context. Nothing here allocates, locks or blocks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "wrapper.hpp"

namespace tovix::plugin::detail {
namespace {

Transport transport_from(const clap_event_transport_t& t, float sample_rate) noexcept {
  constexpr double FACTOR = static_cast<double>(CLAP_BEATTIME_FACTOR);
  Transport out;
  out.sample_rate = sample_rate;
  out.playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  out.recording = (t.flags & CLAP_TRANSPORT_IS_RECORDING) != 0;
  out.loop_active = (t.flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0;
  out.pre_roll = (t.flags & CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL) != 0;
  if ((t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0) out.tempo = t.tempo;
  if ((t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0) {
    out.pos_beats = static_cast<double>(t.song_pos_beats) / FACTOR;
    out.bar_start_beats = static_cast<double>(t.bar_start) / FACTOR;
    out.bar_number = t.bar_number;
    out.loop_beats = std::pair(static_cast<double>(t.loop_start_beats) / FACTOR,
                               static_cast<double>(t.loop_end_beats) / FACTOR);
  }
  if ((t.flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0) {
    out.pos_seconds = static_cast<double>(t.song_pos_seconds) / FACTOR;
    out.loop_seconds = std::pair(static_cast<double>(t.loop_start_seconds) / FACTOR,
                                 static_cast<double>(t.loop_end_seconds) / FACTOR);
  }
  if ((t.flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0) {
    out.time_sig_numerator = t.tsig_num;
    out.time_sig_denominator = t.tsig_denom;
  }
  return out;
}

// A host event we understand, with its size checked against its type.
template <class T>
const T* event_as(const clap_event_header_t* h) noexcept {
  return h->size >= sizeof(T) ? reinterpret_cast<const T*>(h) : nullptr;
}

bool is_wrapper_event(const clap_event_header_t* h) noexcept {
  if (h->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
  switch (h->type) {
    case CLAP_EVENT_PARAM_VALUE:
    case CLAP_EVENT_PARAM_MOD:
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END:
    case CLAP_EVENT_TRANSPORT: return true;
    default: return false;
  }
}

// The host's event list, safe against a missing list or missing functions.
struct InputList {
  const clap_input_events_t* list = nullptr;
  std::uint32_t count = 0;

  explicit InputList(const clap_input_events_t* in) noexcept {
    if (in != nullptr && in->size != nullptr && in->get != nullptr) {
      list = in;
      count = in->size(in);
    }
  }
  [[nodiscard]] const clap_event_header_t* at(std::uint32_t i) const noexcept {
    const clap_event_header_t* h = list->get(list, i);
    return h != nullptr && h->size >= sizeof(clap_event_header_t) ? h : nullptr;
  }
};

// A note's address within the ABI's ranges: a port of the plug-in, channel 0..15, key 0..127, a
// note id of at least -1. Where `wildcards` holds (note-off, choke, expression), -1 in port,
// channel or key stands for any; a note-on must name each of them.
bool note_address_ok(std::int32_t note_id, std::int16_t port, std::int16_t channel, std::int16_t key,
                     std::uint32_t ports, bool wildcards) noexcept {
  const int low = wildcards ? -1 : 0;
  return note_id >= -1 && port >= low && port < static_cast<std::int64_t>(ports) && channel >= low && channel <= 15 &&
         key >= low && key <= 127;
}

bool push_event(const clap_output_events_t* out, const clap_event_header_t* event) noexcept {
  return out != nullptr && out->try_push != nullptr && out->try_push(out, event);
}

// The channels of a host buffer the plug-in uses, at most `wanted`; -1 when the host gave
// channels without 32-bit data.
[[gnu::always_inline]] inline std::int64_t usable_channels(const clap_audio_buffer_t* buffer,
                                                          std::uint32_t wanted) noexcept {
  if (buffer == nullptr || buffer->channel_count == 0) return 0;
  if (buffer->data32 == nullptr) [[unlikely]] return -1;
  const std::uint32_t channels = std::min(buffer->channel_count, wanted);
  for (std::uint32_t c = 0; c < channels; ++c)
    if (buffer->data32[c] == nullptr) [[unlikely]] return -1;
  return channels;
}

// Silence in the auxiliary outputs' storage for the chunk, before the plug-in writes them.
[[gnu::noinline]] void clear_aux_outputs(std::vector<std::vector<float>>& storage, std::uint32_t length) noexcept {
  for (std::vector<float>& out : storage) std::fill_n(out.data(), length, 0.0f);
}

// The main input of a chunk into the first `fed` output channels, which the plug-in processes in
// place; the channels past the input's get silence.
[[gnu::noinline]] void feed_main_outputs(const clap_audio_buffer_t* main_in, std::uint32_t in_channels,
                                         const clap_audio_buffer_t& main_out, std::uint32_t fed, std::uint32_t pos,
                                         std::uint32_t length) noexcept {
  for (std::uint32_t c = 0; c < fed; ++c) {
    float* out = main_out.data32[c] + pos;
    if (c < in_channels) {
      const float* in = main_in->data32[c] + pos;
      if (in != out) std::memmove(out, in, length * sizeof(float));
    } else {
      std::fill_n(out, length, 0.0f);
    }
  }
}

}  // namespace

// One host `process` call as the plug-in sees it: the window of the current sub-block, the note
// cursor and the parameter cursor over the host's events.
class ProcessRun final : public ProcessContext {
 public:
  ProcessRun(Wrapper& wrapper, const clap_process_t& process) noexcept
      : w_(wrapper), events_(process.in_events), out_(process.out_events), frames_(process.frames_count) {}

  const Transport& transport() const override { return w_.transport_; }

  // Most blocks have no event left to give: that answer comes before any of the scan's set-up.
  std::optional<NoteEvent> next_event() override {
    if (note_cursor_ >= events_.count) return std::nullopt;
    return scan_events();
  }

  bool send_event(const NoteEvent& event) override {
    const std::uint32_t length = window_end_ - window_start_;
    const std::uint32_t time = window_start_ + (length == 0 ? 0 : std::min(event.timing, length - 1));
    const auto header = [time](std::uint32_t size, std::uint16_t type) {
      return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    };
    switch (event.kind) {
      case NoteEvent::Kind::NoteOn:
      case NoteEvent::Kind::NoteOff:
      case NoteEvent::Kind::Choke:
      case NoteEvent::Kind::NoteEnd: {
        static constexpr std::uint16_t TYPES[] = {CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_OFF, CLAP_EVENT_NOTE_CHOKE,
                                                  CLAP_EVENT_NOTE_END};
        const clap_event_note_t note{header(sizeof(clap_event_note_t), TYPES[static_cast<int>(event.kind)]),
                                     event.note_id, event.port, event.channel, event.key, event.velocity};
        return push_event(out_, &note.header);
      }
      case NoteEvent::Kind::Expression: {
        const clap_event_note_expression_t e{header(sizeof(clap_event_note_expression_t), CLAP_EVENT_NOTE_EXPRESSION),
                                             event.expression_id, event.note_id, event.port, event.channel,
                                             event.key, event.value};
        return push_event(out_, &e.header);
      }
      case NoteEvent::Kind::Midi: {
        clap_event_midi_t m{header(sizeof(clap_event_midi_t), CLAP_EVENT_MIDI), static_cast<std::uint16_t>(event.port), {}};
        std::memcpy(m.data, event.midi.data(), 3);
        return push_event(out_, &m.header);
      }
    }
    return false;
  }

  void set_latency_samples(std::uint32_t samples) override { w_.set_latency(samples); }
  void set_current_voice_capacity(std::uint32_t voices) override { w_.set_voice_capacity(voices); }
  bool execute_main(const Task& task) override {
    return w_.schedule_main(MainTask{MainTask::Kind::PluginTask, 0, task});
  }
  bool execute_background(const Task& task) override { return w_.post_background(task); }
  ProcessMode process_mode() const override { return w_.process_mode(); }

  // Applies the parameter and transport events up to `limit` (inclusive) and steps past every
  // other event, which belongs to the note cursor. Most blocks have no event left: that answer
  // comes inline, the walk is one call for every place that applies events.
  void apply_until(std::uint32_t limit) noexcept {
    if (param_cursor_ < events_.count) [[unlikely]] apply_events(limit);
  }

  // The time of the next parameter or transport event (after `apply_until`), if any.
  [[nodiscard]] std::optional<std::uint32_t> next_change() const noexcept {
    if (param_cursor_ >= events_.count) return std::nullopt;
    const clap_event_header_t* h = events_.at(param_cursor_);
    return h != nullptr ? std::optional(h->time) : std::nullopt;
  }

  void set_window(std::uint32_t start, std::uint32_t end) noexcept {
    window_start_ = start;
    window_end_ = end;
    last_window_ = end >= frames_;
  }

  [[nodiscard]] bool values_changed() const noexcept { return values_changed_; }

 private:
  [[gnu::noinline]] void apply_events(std::uint32_t limit) noexcept {
    while (param_cursor_ < events_.count) {
      const clap_event_header_t* h = events_.at(param_cursor_);
      if (h != nullptr && is_wrapper_event(h)) {
        if (h->time > limit) return;
        if (w_.apply_wrapper_event(h, true) && h->type == CLAP_EVENT_PARAM_VALUE) values_changed_ = true;
      }
      ++param_cursor_;
    }
  }

  // The next note event of the current window, past the events that are not notes.
  [[gnu::noinline]] std::optional<NoteEvent> scan_events() noexcept {
    while (note_cursor_ < events_.count) {
      const clap_event_header_t* h = events_.at(note_cursor_);
      if (h != nullptr && !last_window_ && h->time >= window_end_) return std::nullopt;
      ++note_cursor_;
      if (h == nullptr || h->space_id != CLAP_CORE_EVENT_SPACE_ID || !w_.info_.note_input) continue;
      std::optional<NoteEvent> event = convert(h, w_.note_ports_count(true));
      if (!event) continue;
      const std::uint32_t length = window_end_ - window_start_;
      std::uint32_t timing = h->time <= window_start_ ? 0 : h->time - window_start_;
      if (length == 0) timing = 0;
      else if (timing >= length) timing = length - 1;
      event->timing = timing;
      return event;
    }
    return std::nullopt;
  }

  // The host's event as the plug-in sees it; nothing for events out of the ABI's ranges, which a
  // plug-in would otherwise take for other notes (a key of 300 cast to a MIDI note number).
  static std::optional<NoteEvent> convert(const clap_event_header_t* h, std::uint32_t ports) noexcept {
    NoteEvent e;
    switch (h->type) {
      case CLAP_EVENT_NOTE_ON:
      case CLAP_EVENT_NOTE_OFF:
      case CLAP_EVENT_NOTE_CHOKE: {
        const auto* n = event_as<clap_event_note_t>(h);
        if (n == nullptr ||
            !note_address_ok(n->note_id, n->port_index, n->channel, n->key, ports, h->type != CLAP_EVENT_NOTE_ON))
          return std::nullopt;
        e.kind = h->type == CLAP_EVENT_NOTE_ON    ? NoteEvent::Kind::NoteOn
                 : h->type == CLAP_EVENT_NOTE_OFF ? NoteEvent::Kind::NoteOff
                                                  : NoteEvent::Kind::Choke;
        e.note_id = n->note_id;
        e.port = n->port_index;
        e.channel = n->channel;
        e.key = n->key;
        e.velocity = std::clamp(n->velocity, 0.0, 1.0);
        if (!(n->velocity >= 0.0)) e.velocity = 0.0;  // NaN
        return e;
      }
      case CLAP_EVENT_NOTE_EXPRESSION: {
        const auto* x = event_as<clap_event_note_expression_t>(h);
        if (x == nullptr || x->expression_id < CLAP_NOTE_EXPRESSION_VOLUME ||
            x->expression_id > CLAP_NOTE_EXPRESSION_PRESSURE || !std::isfinite(x->value) ||
            !note_address_ok(x->note_id, x->port_index, x->channel, x->key, ports, true))
          return std::nullopt;
        e.kind = NoteEvent::Kind::Expression;
        e.expression_id = x->expression_id;
        e.note_id = x->note_id;
        e.port = x->port_index;
        e.channel = x->channel;
        e.key = x->key;
        e.value = x->value;
        return e;
      }
      case CLAP_EVENT_MIDI: {
        const auto* m = event_as<clap_event_midi_t>(h);
        if (m == nullptr || m->port_index >= ports) return std::nullopt;
        const std::uint8_t status = m->data[0] & 0xF0;
        e.port = static_cast<std::int16_t>(m->port_index);
        e.channel = static_cast<std::int16_t>(m->data[0] & 0x0F);
        e.key = static_cast<std::int16_t>(m->data[1] & 0x7F);
        if (status == 0x90 && m->data[2] != 0) {
          e.kind = NoteEvent::Kind::NoteOn;
          e.velocity = (m->data[2] & 0x7F) / 127.0;
        } else if (status == 0x80 || status == 0x90) {
          e.kind = NoteEvent::Kind::NoteOff;
          e.velocity = (m->data[2] & 0x7F) / 127.0;
        } else {
          e.kind = NoteEvent::Kind::Midi;
          std::memcpy(e.midi.data(), m->data, 3);
        }
        return e;
      }
      default: return std::nullopt;
    }
  }

  Wrapper& w_;
  InputList events_;
  const clap_output_events_t* out_;
  std::uint32_t frames_;
  std::uint32_t note_cursor_ = 0;
  std::uint32_t param_cursor_ = 0;
  std::uint32_t window_start_ = 0;
  std::uint32_t window_end_ = 0;
  bool last_window_ = true;
  bool values_changed_ = false;
};

bool Wrapper::apply_wrapper_event(const clap_event_header_t* h, bool smooth) noexcept {
  if (h == nullptr || !is_wrapper_event(h)) return false;
  switch (h->type) {
    case CLAP_EVENT_PARAM_VALUE: {
      const auto* e = event_as<clap_event_param_value_t>(h);
      if (e == nullptr) return true;
      const ParamSlot* slot = slot_by_id(e->param_id, e->cookie);
      if (slot == nullptr || slot->entry.param->flags().read_only) return true;
      FloatParam& param = *slot->entry.param;
      param.set_plain_value(static_cast<float>(e->value));
      if (!smooth) param.smoothed.reset(param.value());
      return true;
    }
    case CLAP_EVENT_PARAM_MOD: {
      const auto* e = event_as<clap_event_param_mod_t>(h);
      if (e == nullptr) return true;
      const ParamSlot* slot = slot_by_id(e->param_id, e->cookie);
      if (slot == nullptr) return true;
      const ParamFlags& flags = slot->entry.param->flags();
      if (flags.read_only || flags.non_automatable) return true;
      FloatParam& param = *slot->entry.param;
      param.set_modulation_offset(static_cast<float>(e->amount));
      if (!smooth) param.smoothed.reset(param.value());
      return true;
    }
    case CLAP_EVENT_TRANSPORT:
      if (const auto* t = event_as<clap_event_transport_t>(h)) take_host_transport(*t);
      return true;
    default: return true;  // gestures: nothing to do on this side
  }
}

bool Wrapper::queue_gesture(const GestureEvent& event) noexcept { return gestures_.try_push(event); }

void Wrapper::push_gestures(const clap_output_events_t* out) noexcept {
  while (const std::optional<GestureEvent> g = gestures_.try_pop()) {
    if (g->slot >= slots_.size()) continue;
    const ParamSlot& slot = slots_[g->slot];
    if (g->kind == GestureEvent::Kind::Value) {
      const clap_event_param_value_t e{
          {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
          slot.numeric_id, const_cast<ParamSlot*>(&slot), -1, -1, -1, -1, g->value};
      push_event(out, &e.header);
    } else {
      const std::uint16_t type =
          g->kind == GestureEvent::Kind::Begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
      const clap_event_param_gesture_t e{{sizeof(clap_event_param_gesture_t), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0},
                                         slot.numeric_id};
      push_event(out, &e.header);
    }
  }
}

clap_process_status Wrapper::process(const clap_process_t* p) noexcept {
  if (p == nullptr) [[unlikely]] return CLAP_PROCESS_ERROR;
  const AudioCall audio;
  const Phase phase = phase_.load(std::memory_order_acquire);
  if (phase != Phase::Active && phase != Phase::Processing) [[unlikely]] return CLAP_PROCESS_ERROR;
  const AudioIoLayout& lay = *active_layout_;
  const std::uint32_t frames = p->frames_count;

  // The host's buffers, as far as they match the layout. Buffers without 32-bit data are refused.
  const std::uint32_t main_in_port = lay.main_input_channels > 0 ? 1 : 0;
  const std::uint32_t main_out_port = lay.main_output_channels > 0 ? 1 : 0;
  const clap_audio_buffer_t* main_in =
      main_in_port != 0 && p->audio_inputs != nullptr && p->audio_inputs_count > 0 ? &p->audio_inputs[0] : nullptr;
  clap_audio_buffer_t* main_out =
      main_out_port != 0 && p->audio_outputs != nullptr && p->audio_outputs_count > 0 ? &p->audio_outputs[0] : nullptr;
  const std::int64_t in_usable = usable_channels(main_in, lay.main_input_channels);
  const std::int64_t out_usable = usable_channels(main_out, lay.main_output_channels);
  if (in_usable < 0 || out_usable < 0) [[unlikely]] return CLAP_PROCESS_ERROR;
  const auto in_channels = static_cast<std::uint32_t>(in_usable);
  const auto out_channels = static_cast<std::uint32_t>(out_usable);
  // Whatever the host left in the outputs' constant masks, what the plug-in writes there is not
  // known to be constant.
  if (out_channels > 0) main_out->constant_mask = 0;

  // Without a host transport the default one, which transport_ already holds unless a host's
  // came before.
  if (p->transport != nullptr) take_host_transport(*p->transport);
  else if (transport_from_host_) [[unlikely]] drop_host_transport();
  transport_.sample_rate = buffer_config_.sample_rate;
  if (!gestures_.empty_now()) [[unlikely]] push_gestures(p->out_events);

  ProcessRun run(*this, *p);
  ProcessStatus status = ProcessStatus::normal();
  // The output channels that hold the input, or silence, when the plug-in is called.
  const std::uint32_t fed = info_.writes_unfed_outputs ? std::min(in_channels, out_channels) : out_channels;
  const std::uint32_t max_block = buffer_config_.max_buffer_size;
  std::uint32_t pos = 0;
  do {
    const std::uint32_t chunk_end = frames - pos > max_block ? pos + max_block : frames;
    const std::uint32_t length = chunk_end - pos;
    if (fed != 0) feed_main_outputs(main_in, in_channels, *main_out, fed, pos, length);
    // Auxiliary inputs, copied so that the plug-in may write them (a plug-in that only reads them
    // reads the host's); missing ones are silent.
    const std::uint32_t host_inputs = p->audio_inputs != nullptr ? p->audio_inputs_count : 0;
    for (std::size_t channel = 0; channel < aux_in_map_.size(); ++channel) {
      const AuxSource from = aux_in_map_[channel];
      const clap_audio_buffer_t* host_buffer = from.port < host_inputs ? &p->audio_inputs[from.port] : nullptr;
      float* src = host_buffer != nullptr && host_buffer->data32 != nullptr && from.channel < host_buffer->channel_count
                       ? host_buffer->data32[from.channel]
                       : nullptr;
      float* dst = aux_in_storage_[channel].data();
      if (src == nullptr) [[unlikely]] {
        std::fill_n(dst, length, 0.0f);
      } else if (info_.reads_aux_inputs_only) {
        dst = src + pos;
      } else {
        std::memcpy(dst, src + pos, length * sizeof(float));
      }
      aux_in_sources_[channel] = dst;
    }
    if (!aux_out_storage_.empty()) clear_aux_outputs(aux_out_storage_, length);

    std::uint32_t sub = pos;
    do {
      std::uint32_t sub_end = chunk_end;
      if (info_.sample_accurate_automation) {
        run.apply_until(sub);
        const std::optional<std::uint32_t> change = run.next_change();
        if (change && *change > sub && *change < sub_end) sub_end = *change;
      } else {
        // Every change of the piece applies from its first sample.
        run.apply_until(chunk_end == frames ? UINT32_MAX : chunk_end - 1);
      }
      // The channel pointers of this piece. At the block's first frame they are the host's own
      // table, and at a chunk's first frame the chunk's auxiliary pointers as they stand.
      float* const* main_channels = out_channels > 0 ? main_out->data32 : main_channels_.data();
      if (sub != 0) [[unlikely]] {
        for (std::uint32_t c = 0; c < out_channels; ++c) main_channels_[c] = main_out->data32[c] + sub;
        main_channels = main_channels_.data();
      }
      Buffer buffer(main_channels, out_channels, sub_end - sub, fed);
      const std::uint32_t offset = sub - pos;
      float* const* aux_in = aux_in_sources_.data();
      float* const* aux_out = aux_out_bases_.data();
      if (offset != 0) [[unlikely]] {
        for (std::size_t c = 0; c < aux_in_sources_.size(); ++c) aux_in_pointers_[c] = aux_in_sources_[c] + offset;
        for (std::size_t c = 0; c < aux_out_bases_.size(); ++c) aux_out_pointers_[c] = aux_out_bases_[c] + offset;
        aux_in = aux_in_pointers_.data();
        aux_out = aux_out_pointers_.data();
      }
      std::size_t in_offset = 0;
      for (std::size_t k = 0; k < aux_in_buffers_.size(); ++k) {
        const std::uint32_t n = lay.aux_input_ports[k];
        aux_in_buffers_[k] = Buffer(aux_in + in_offset, n, sub_end - sub);
        in_offset += n;
      }
      std::size_t out_offset = 0;
      for (std::size_t k = 0; k < aux_out_buffers_.size(); ++k) {
        const std::uint32_t n = lay.aux_output_ports[k];
        aux_out_buffers_[k] = Buffer(aux_out + out_offset, n, sub_end - sub);
        out_offset += n;
      }
      AuxBuffers aux{aux_in_buffers_, aux_out_buffers_};
      run.set_window(sub, sub_end);
      try {
        status = plugin_->process(buffer, aux, run);
      } catch (...) {
        status = ProcessStatus::error();
      }
      if (status.kind == ProcessStatus::Kind::Error) [[unlikely]] {
        // A block that fails leaves silence in the channels the plug-in was to write.
        for (std::uint32_t c = fed; c < out_channels; ++c) std::fill_n(main_out->data32[c], frames, 0.0f);
        return CLAP_PROCESS_ERROR;
      }
      sub = sub_end;
    } while (sub < chunk_end);

    if (!lay.aux_output_ports.empty()) copy_aux_outputs(*p, main_out_port, pos, length);
    pos = chunk_end;
  } while (pos < frames);
  run.apply_until(UINT32_MAX);

  if (run.values_changed()) [[unlikely]] post_values_changed();

  std::uint32_t tail = 0;
  clap_process_status result = CLAP_PROCESS_CONTINUE_IF_NOT_QUIET;
  switch (status.kind) {
    case ProcessStatus::Kind::Normal: break;
    case ProcessStatus::Kind::Tail:
      tail = status.tail_samples;
      result = CLAP_PROCESS_TAIL;
      break;
    case ProcessStatus::Kind::KeepAlive:
      tail = UINT32_MAX;
      result = CLAP_PROCESS_CONTINUE;
      break;
    case ProcessStatus::Kind::Error: return CLAP_PROCESS_ERROR;
  }
  // Only the audio thread writes the tail: a look at it spares the exchange's locked write.
  if (tail_.load(std::memory_order_relaxed) != tail) [[unlikely]] tail_changed(tail);
  return result;
}

void Wrapper::take_host_transport(const clap_event_transport_t& transport) noexcept {
  transport_ = transport_from(transport, buffer_config_.sample_rate);
  transport_from_host_ = true;
}

void Wrapper::drop_host_transport() noexcept {
  transport_ = Transport{};
  transport_from_host_ = false;
}

// Tells an open editor, once until it has looked, that parameter values changed.
void Wrapper::post_values_changed() noexcept {
  if (editor_open_.load(std::memory_order_relaxed) &&
      !values_changed_pending_.exchange(true, std::memory_order_relaxed)) {
    if (!schedule_main(MainTask{MainTask::Kind::ParamValuesChanged, 0, {}}))
      values_changed_pending_.store(false, std::memory_order_relaxed);
  }
}

void Wrapper::tail_changed(std::uint32_t tail) noexcept {
  tail_.store(tail, std::memory_order_relaxed);
  if (host_tail_ != nullptr && host_tail_->changed != nullptr) host_tail_->changed(host_);
}

// The auxiliary outputs of the chunk at `pos` back into the host's buffers, where it gave them;
// `first_port` is the host's port of the first auxiliary output.
void Wrapper::copy_aux_outputs(const clap_process_t& process, std::uint32_t first_port, std::uint32_t pos,
                               std::uint32_t length) noexcept {
  const AudioIoLayout& lay = *active_layout_;
  std::size_t channel = 0;
  for (std::size_t k = 0; k < lay.aux_output_ports.size(); ++k) {
    const std::uint32_t port = first_port + static_cast<std::uint32_t>(k);
    clap_audio_buffer_t* host_buffer =
        process.audio_outputs != nullptr && port < process.audio_outputs_count ? &process.audio_outputs[port] : nullptr;
    if (host_buffer != nullptr && host_buffer->data32 != nullptr) host_buffer->constant_mask = 0;
    for (std::uint32_t c = 0; c < lay.aux_output_ports[k]; ++c, ++channel) {
      if (host_buffer != nullptr && host_buffer->data32 != nullptr && c < host_buffer->channel_count &&
          host_buffer->data32[c] != nullptr)
        std::memcpy(host_buffer->data32[c] + pos, aux_out_storage_[channel].data(), length * sizeof(float));
    }
  }
}

void Wrapper::flush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept {
  const Phase phase = phase_.load(std::memory_order_acquire);
  const bool active = phase == Phase::Active || phase == Phase::Processing;
  std::optional<AudioCall> audio;
  if (active) audio.emplace();
  const InputList events(in);
  bool changed = false;
  for (std::uint32_t i = 0; i < events.count; ++i) {
    const clap_event_header_t* h = events.at(i);
    if (h != nullptr && apply_wrapper_event(h, active) && h->type == CLAP_EVENT_PARAM_VALUE) changed = true;
  }
  push_gestures(out);
  if (changed) post_values_changed();
}

}  // namespace tovix::plugin::detail
