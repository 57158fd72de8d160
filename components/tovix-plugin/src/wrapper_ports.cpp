// Audio ports and their configurations, note ports, latency, tail, render mode and voice info.
#include <cstring>

#include "wrapper.hpp"

namespace tovix::plugin::detail {
namespace {

// Null covers every other count, 0 included: CLAP reads a null port type as unspecified, so a
// 6-channel port is described by its channel count alone.
const char* port_type(std::uint32_t channels) noexcept {
  return channels == 1 ? CLAP_PORT_MONO : channels == 2 ? CLAP_PORT_STEREO : nullptr;
}

// Counts without a common name are spelled out: 6 gives "6 channels".
std::string channels_name(std::uint32_t channels) {
  return channels == 1 ? "Mono" : channels == 2 ? "Stereo" : std::to_string(channels) + " channels";
}

// The number appears only where there are several ports to tell apart, and counts from 1: index 0
// of 2 gives "Auxiliary input 1", while a lone port keeps the bare base name.
std::string numbered(std::string_view base, std::size_t index, std::size_t count) {
  std::string name(base);
  if (count > 1) name += " " + std::to_string(index + 1);
  return name;
}

}  // namespace

// Describes a port of any layout, not just the selected one: audio_ports_get passes
// current_layout_, the config-info table passes an id straight from the host, so the layout index
// is checked here. False means `info` is not to be used.
bool Wrapper::audio_port_of(std::uint32_t layout_index, std::uint32_t index, bool is_input,
                            clap_audio_port_info_t* info) noexcept {
  if (info == nullptr || layout_index >= info_.audio_layouts.size()) return false;
  const AudioIoLayout& lay = info_.audio_layouts[layout_index];
  const std::uint32_t main = is_input ? lay.main_input_channels : lay.main_output_channels;
  const std::vector<std::uint32_t>& aux = is_input ? lay.aux_input_ports : lay.aux_output_ports;
  // The main port, if there is one, takes index 0 and the auxiliary ports follow in layout order.
  // With 2 main input channels and auxiliary inputs {1, 2} there are three ports, and index 2
  // gives k = 1: two channels, "Auxiliary input 2". Without a main port index 0 is already the
  // first auxiliary one. copy_aux_outputs numbers the host's output ports the same way, so the two
  // must change together.
  const std::uint32_t has_main = main > 0 ? 1 : 0;
  if (index >= has_main + aux.size()) return false;
  std::memset(info, 0, sizeof *info);
  info->id = index;
  // Has to be set explicitly: the 0 left by memset would name port 0 as the partner.
  info->in_place_pair = CLAP_INVALID_ID;
  // Building a numbered name may allocate and throw, and an exception leaving this noexcept method
  // would end the process.
  try {
    if (index < has_main) {
      info->flags = CLAP_AUDIO_PORT_IS_MAIN;
      info->channel_count = main;
      copy_text(info->name, CLAP_NAME_SIZE, is_input ? "Main input" : "Main output");
      // Both main ports have id 0 in their own direction, so each names 0 as its partner. A host
      // may then pass one buffer for both, and feed_main_outputs skips the copy when the pointers
      // are equal.
      if (lay.main_input_channels > 0 && lay.main_output_channels > 0) info->in_place_pair = 0;
    } else {
      const std::size_t k = index - has_main;
      info->channel_count = aux[k];
      copy_text(info->name, CLAP_NAME_SIZE,
                numbered(is_input ? "Auxiliary input" : "Auxiliary output", k, aux.size()));
    }
  } catch (...) {
    return false;
  }
  info->port_type = port_type(info->channel_count);
  return true;
}

// Must count as audio_port_of does, one for a main port with channels plus the auxiliary ports, or
// the host would ask for indices that are refused.
std::uint32_t Wrapper::audio_ports_count(bool is_input) noexcept {
  const AudioIoLayout& lay = *layout();
  const std::uint32_t main = (is_input ? lay.main_input_channels : lay.main_output_channels) > 0 ? 1 : 0;
  return main + static_cast<std::uint32_t>(is_input ? lay.aux_input_ports.size() : lay.aux_output_ports.size());
}

bool Wrapper::audio_ports_get(std::uint32_t index, bool is_input, clap_audio_port_info_t* info) noexcept {
  return audio_port_of(current_layout_, index, is_input, info);
}

std::uint32_t Wrapper::ports_config_count() noexcept { return static_cast<std::uint32_t>(info_.audio_layouts.size()); }

// A configuration's id is its position in audio_layouts. ports_config_select and
// ports_config_current use the same number, so the three stay in step.
bool Wrapper::ports_config_get(std::uint32_t index, clap_audio_ports_config_t* config) noexcept {
  if (config == nullptr || index >= info_.audio_layouts.size()) return false;
  const AudioIoLayout& lay = info_.audio_layouts[index];
  std::memset(config, 0, sizeof *config);
  config->id = index;
  try {
    copy_text(config->name, CLAP_NAME_SIZE, layout_name(lay));
  } catch (...) {
    return false;
  }
  config->has_main_input = lay.main_input_channels > 0;
  config->has_main_output = lay.main_output_channels > 0;
  // The main port counts as one whatever its width: 2 main channels and one auxiliary input make 2
  // input ports.
  config->input_port_count = (config->has_main_input ? 1 : 0) + static_cast<std::uint32_t>(lay.aux_input_ports.size());
  config->output_port_count =
      (config->has_main_output ? 1 : 0) + static_cast<std::uint32_t>(lay.aux_output_ports.size());
  config->main_input_channel_count = lay.main_input_channels;
  config->main_input_port_type = port_type(lay.main_input_channels);
  config->main_output_channel_count = lay.main_output_channels;
  config->main_output_port_type = port_type(lay.main_output_channels);
  return true;
}

// Accepted in Phase::Inactive only, so the ports reported to the host do not change under a
// running process call. A refused call leaves current_layout_ as it was.
bool Wrapper::ports_config_select(clap_id id) noexcept {
  check_main_thread("audio_ports_config.select");
  if (phase_.load(std::memory_order_acquire) != Phase::Inactive || id >= info_.audio_layouts.size()) return false;
  current_layout_ = id;
  return true;
}

clap_id Wrapper::ports_config_current() noexcept { return current_layout_; }

// There is at most one note port each way. scan_events hands this count to convert, which drops
// events addressed to a port at or above it.
std::uint32_t Wrapper::note_ports_count(bool is_input) noexcept {
  return (is_input ? info_.note_input : info_.note_output) ? 1 : 0;
}

bool Wrapper::note_ports_get(std::uint32_t index, bool is_input, clap_note_port_info_t* info) noexcept {
  if (info == nullptr || index >= note_ports_count(is_input)) return false;
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  // convert takes both dialects: MIDI note-on and note-off become the same NoteEvent kinds as
  // CLAP's own notes, and other MIDI messages pass through as raw bytes.
  info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
  copy_text(info->name, CLAP_NAME_SIZE, is_input ? "Note input" : "Note output");
  return true;
}

std::uint32_t Wrapper::latency_get() noexcept { return reported_latency_; }

// Set by tail_changed from the audio thread; UINT32_MAX stands for a plug-in that asked to be kept
// alive. The number is read on its own, with no other data depending on it, so relaxed order is
// enough.
std::uint32_t Wrapper::tail_get() noexcept { return tail_.load(std::memory_order_relaxed); }

bool Wrapper::render_has_hard_realtime() noexcept { return info_.hard_realtime; }

// An unknown mode is refused and the stored one stays in force.
bool Wrapper::render_set(clap_plugin_render_mode mode) noexcept {
  if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
  process_mode_.store(mode == CLAP_RENDER_OFFLINE ? ProcessMode::Offline : ProcessMode::Realtime,
                      std::memory_order_relaxed);
  return true;
}

bool Wrapper::voice_info_get(clap_voice_info_t* info) noexcept {
  if (info == nullptr || !info_.voices) return false;
  const std::uint32_t current = voice_capacity_.load(std::memory_order_relaxed);
  // At least one voice is reported, even while the stored number is 0.
  info->voice_count = std::max<std::uint32_t>(current, 1);
  // The capacity is never below the count: a current value of 24 with 16 declared reports 24 and
  // 24, a current value of 0 reports 1 and 16.
  info->voice_capacity = std::max(info->voice_count, info_.voices->voice_capacity);
  info->flags = info_.voices->supports_overlapping_notes ? CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES : 0;
  return true;
}

// ---- extension tables -----------------------------------------------------------------------------

const clap_plugin_audio_ports_t AUDIO_PORTS_EXTENSION = {
    [](const clap_plugin_t* p, bool is_input) noexcept -> std::uint32_t {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr ? w->audio_ports_count(is_input) : 0;
    },
    [](const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->audio_ports_get(index, is_input, info);
    },
};

// The functions fill the CLAP struct by position, so their order here must follow its members.
const clap_plugin_audio_ports_config_t AUDIO_PORTS_CONFIG_EXTENSION = {
    [](const clap_plugin_t* p) noexcept -> std::uint32_t {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr ? w->ports_config_count() : 0;
    },
    [](const clap_plugin_t* p, std::uint32_t index, clap_audio_ports_config_t* config) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->ports_config_get(index, config);
    },
    [](const clap_plugin_t* p, clap_id id) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->ports_config_select(id);
    },
};

const clap_plugin_audio_ports_config_info_t AUDIO_PORTS_CONFIG_INFO_EXTENSION = {
    [](const clap_plugin_t* p) noexcept -> clap_id {
      Wrapper* w = Wrapper::from(p);
      // Not 0 when there is no wrapper, because 0 is the id of the first layout.
      return w != nullptr ? w->ports_config_current() : CLAP_INVALID_ID;
    },
    [](const clap_plugin_t* p, clap_id config, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->audio_port_of(config, index, is_input, info);
    },
};

const clap_plugin_note_ports_t NOTE_PORTS_EXTENSION = {
    [](const clap_plugin_t* p, bool is_input) noexcept -> std::uint32_t {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr ? w->note_ports_count(is_input) : 0;
    },
    [](const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_note_port_info_t* info) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->note_ports_get(index, is_input, info);
    },
};

const clap_plugin_latency_t LATENCY_EXTENSION = {
    [](const clap_plugin_t* p) noexcept -> std::uint32_t {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr ? w->latency_get() : 0;
    },
};

const clap_plugin_tail_t TAIL_EXTENSION = {
    [](const clap_plugin_t* p) noexcept -> std::uint32_t {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr ? w->tail_get() : 0;
    },
};

const clap_plugin_render_t RENDER_EXTENSION = {
    [](const clap_plugin_t* p) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->render_has_hard_realtime();
    },
    [](const clap_plugin_t* p, clap_plugin_render_mode mode) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->render_set(mode);
    },
};

const clap_plugin_voice_info_t VOICE_INFO_EXTENSION = {
    [](const clap_plugin_t* p, clap_voice_info_t* info) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->voice_info_get(info);
    },
};

}  // namespace tovix::plugin::detail

namespace tovix::plugin {

// A name given by the layout wins; otherwise one is made from the main channel counts and the
// auxiliary inputs. Auxiliary outputs do not enter it.
std::string layout_name(const AudioIoLayout& layout) {
  if (!layout.name.empty()) return layout.name;
  const std::uint32_t in = layout.main_input_channels;
  const std::uint32_t out = layout.main_output_channels;
  std::string name;
  // Equal sides, or no main input, are named by the output alone: 2/2 and 0/2 both give "Stereo".
  // 2/0 gives "Stereo input" and 1/2 gives "1 in, 2 out".
  if (in == out || in == 0) name = detail::channels_name(out);
  else if (out == 0) name = detail::channels_name(in) + " input";
  else name = std::to_string(in) + " in, " + std::to_string(out) + " out";
  // Counts ports, not channels: one stereo auxiliary input on a 2/2 layout gives "Stereo with
  // sidechain".
  const std::size_t aux = layout.aux_input_ports.size();
  if (aux == 1) name += " with sidechain";
  else if (aux > 1) name += " with " + std::to_string(aux) + " sidechains";
  return name;
}

}  // namespace tovix::plugin
