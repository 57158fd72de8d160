// The plug-in's extensions read into plain values: parameters, state, ports, latency, tail, voice
// info, render mode and the editor.
#include <algorithm>
#include <cstring>

#include "tovix/clap_host/instance.hpp"

namespace tovix::clap_host {
namespace {

// Memory streams that move at most `max` bytes per call.
struct MemoryOut {
  std::vector<std::uint8_t> bytes;
  // The default sets no limit; a small value makes the plug-in meet short writes.
  std::size_t max = SIZE_MAX;
};

struct MemoryIn {
  std::span<const std::uint8_t> bytes;
  // Index of the next unread byte; it never passes bytes.size(), because read_memory advances it
  // by no more than what is left.
  std::size_t pos = 0;
  std::size_t max = SIZE_MAX;
};

// Takes as much as the limit allows and returns that count, so the plug-in has to call again for
// the rest. With max 64, a write of 100 bytes returns 64 and the following one of 36 returns 36.
std::int64_t write_memory(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) noexcept {
  auto* out = static_cast<MemoryOut*>(stream->ctx);
  // A null buffer is an error only if bytes are claimed to be in it; null with size 0 goes through
  // and returns 0.
  if (buffer == nullptr && size > 0) return -1;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, out->max));
  // Growing the vector can throw, and an exception must not cross the C interface; in this
  // noexcept function it would end the process. The plug-in gets -1, a write error, instead.
  try {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    out->bytes.insert(out->bytes.end(), b, b + n);
  } catch (...) {
    return -1;
  }
  return static_cast<std::int64_t>(n);
}

// Short reads are normal and 0 means the end. Ten bytes with max 4 come out as 4, 4, 2 and then 0.
std::int64_t read_memory(const clap_istream_t* stream, void* buffer, std::uint64_t size) noexcept {
  auto* in = static_cast<MemoryIn*>(stream->ctx);
  if (buffer == nullptr && size > 0) return -1;
  const std::size_t left = in->bytes.size() - in->pos;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({size, in->max, left}));
  // Skipped for zero bytes, since memcpy must not be given a null pointer even when the size is 0.
  if (n > 0) std::memcpy(buffer, in->bytes.data() + in->pos, n);
  in->pos += n;
  return static_cast<std::int64_t>(n);
}

}  // namespace

// ---- parameters -----------------------------------------------------------------------------------

std::vector<ParamInfo> Instance::params() const {
  std::vector<ParamInfo> out;
  const auto* ext = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  if (ext == nullptr || ext->count == nullptr || ext->get_info == nullptr) return out;
  // The count comes from the plug-in, so it is capped at 1048576 to keep the loop bounded whatever
  // it returns.
  const std::uint32_t count = std::min<std::uint32_t>(ext->count(plugin_), 1u << 20);
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_param_info_t info{};
    // An entry the plug-in refuses is left out, so positions in the result can differ from the
    // plug-in's indices; parameters are to be addressed by id.
    if (!ext->get_info(plugin_, i, &info)) continue;
    // The cookie is the plug-in's own pointer, passed on as it is and not owned here.
    out.push_back(ParamInfo{info.id, info.flags, info.cookie, text_from_plugin(info.name, sizeof info.name),
                            text_from_plugin(info.module, sizeof info.module), info.min_value, info.max_value,
                            info.default_value});
  }
  return out;
}

std::optional<double> Instance::param_value(clap_id id) const {
  const auto* ext = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  double value = 0.0;
  if (ext == nullptr || ext->get_value == nullptr || !ext->get_value(plugin_, id, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> Instance::param_value_text(clap_id id, double value) const {
  const auto* ext = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  // Zeroed so that a plug-in which reports success without writing leaves defined bytes to read.
  char buffer[256] = {};
  if (ext == nullptr || ext->value_to_text == nullptr || !ext->value_to_text(plugin_, id, value, buffer, sizeof buffer))
    return std::nullopt;
  return text_from_plugin(buffer, sizeof buffer);
}

std::optional<double> Instance::param_text_value(clap_id id, const std::string& text) const {
  const auto* ext = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  double value = 0.0;
  if (ext == nullptr || ext->text_to_value == nullptr || !ext->text_to_value(plugin_, id, text.c_str(), &value))
    return std::nullopt;
  return value;
}

// ---- state ----------------------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> Instance::save_state(StreamOptions options) {
  const auto* ext = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
  if (ext == nullptr || ext->save == nullptr) return std::unexpected(Failure{HostError::NoExtension, CLAP_EXT_STATE});
  // A limit of 0 is raised to 1: with 0 each write would take nothing, and a plug-in looping until
  // all is written would never finish.
  MemoryOut out{{}, std::max<std::size_t>(options.max_bytes_per_call, 1)};
  // The stream points to the local buffer, so it is valid only during the save call below.
  const clap_ostream_t stream{&out, &write_memory};
  // On failure the bytes written so far are discarded with out, and the caller gets no partial
  // state.
  if (!ext->save(plugin_, &stream)) return std::unexpected(Failure{HostError::StateSaveFailed, {}});
  // Needs the explicit move, since a member of a local is not moved implicitly on return and the
  // whole state would be copied.
  return std::move(out.bytes);
}

Result<void> Instance::load_state(std::span<const std::uint8_t> bytes, StreamOptions options) {
  const auto* ext = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
  if (ext == nullptr || ext->load == nullptr) return std::unexpected(Failure{HostError::NoExtension, CLAP_EXT_STATE});
  // Views the caller's bytes without copying, so they must stay valid until load returns. The
  // limit is at least 1, because a read of 0 bytes would look like the end of the stream.
  MemoryIn in{bytes, 0, std::max<std::size_t>(options.max_bytes_per_call, 1)};
  const clap_istream_t stream{&in, &read_memory};
  if (!ext->load(plugin_, &stream)) return std::unexpected(Failure{HostError::StateLoadFailed, {}});
  return {};
}

// ---- ports ----------------------------------------------------------------------------------------

std::vector<AudioPortInfo> Instance::audio_ports(bool is_input) const {
  std::vector<AudioPortInfo> out;
  const auto* ext = extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  if (ext == nullptr || ext->count == nullptr || ext->get == nullptr) return out;
  const std::uint32_t count = std::min<std::uint32_t>(ext->count(plugin_, is_input), 1024);
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_audio_port_info_t info{};
    // Set before the call, so a plug-in that leaves the field alone reports no pair; the zero from
    // the initializer could be taken for a port with id 0.
    info.in_place_pair = CLAP_INVALID_ID;
    if (!ext->get(plugin_, i, is_input, &info)) continue;
    std::optional<std::string> type;
    // The type is a pointer and not an array in the record, so there is no array size to pass and
    // a limit of 256 stands in for it. A null type stays empty.
    if (info.port_type != nullptr) type = text_from_plugin(info.port_type, 256);
    out.push_back(AudioPortInfo{info.id, text_from_plugin(info.name, sizeof info.name), info.flags,
                                info.channel_count, std::move(type), info.in_place_pair});
  }
  return out;
}

std::vector<AudioPortsConfig> Instance::audio_ports_configs() const {
  std::vector<AudioPortsConfig> out;
  const auto* ext = extension<clap_plugin_audio_ports_config_t>(CLAP_EXT_AUDIO_PORTS_CONFIG);
  if (ext == nullptr || ext->count == nullptr || ext->get == nullptr) return out;
  const std::uint32_t count = std::min<std::uint32_t>(ext->count(plugin_), 1024);
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_audio_ports_config_t c{};
    if (!ext->get(plugin_, i, &c)) continue;
    AudioPortsConfig config{c.id, text_from_plugin(c.name, sizeof c.name), c.input_port_count, c.output_port_count,
                            std::nullopt, std::nullopt};
    // Copied only when the plug-in says it has a main port, which keeps an absent port distinct
    // from one with 0 channels.
    if (c.has_main_input) config.main_input_channels = c.main_input_channel_count;
    if (c.has_main_output) config.main_output_channels = c.main_output_channel_count;
    out.push_back(std::move(config));
  }
  return out;
}

// The state is tested first, so the plug-in is not asked at all unless inactive. After a success
// the port lists may differ and should be read again.
bool Instance::select_audio_ports_config(clap_id id) {
  const auto* ext = extension<clap_plugin_audio_ports_config_t>(CLAP_EXT_AUDIO_PORTS_CONFIG);
  return state() == InstanceState::Inactive && ext != nullptr && ext->select != nullptr && ext->select(plugin_, id);
}

std::vector<NotePortInfo> Instance::note_ports(bool is_input) const {
  std::vector<NotePortInfo> out;
  const auto* ext = extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
  if (ext == nullptr || ext->count == nullptr || ext->get == nullptr) return out;
  const std::uint32_t count = std::min<std::uint32_t>(ext->count(plugin_, is_input), 1024);
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_note_port_info_t info{};
    // As with the audio ports, a refused index is skipped instead of ending the list.
    if (!ext->get(plugin_, i, is_input, &info)) continue;
    out.push_back(NotePortInfo{info.id, info.supported_dialects, info.preferred_dialect,
                               text_from_plugin(info.name, sizeof info.name)});
  }
  return out;
}

// ---- small extensions -----------------------------------------------------------------------------

std::optional<std::uint32_t> Instance::latency() const {
  const auto* ext = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  // Empty means the plug-in does not report a latency, which a caller can tell from a reported 0.
  if (ext == nullptr || ext->get == nullptr) return std::nullopt;
  return ext->get(plugin_);
}

std::optional<std::uint32_t> Instance::tail() const {
  const auto* ext = extension<clap_plugin_tail_t>(CLAP_EXT_TAIL);
  if (ext == nullptr || ext->get == nullptr) return std::nullopt;
  return ext->get(plugin_);
}

std::optional<clap_voice_info_t> Instance::voice_info() const {
  const auto* ext = extension<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO);
  clap_voice_info_t info{};
  // A refusal by the plug-in gives the same empty result as a missing extension.
  if (ext == nullptr || ext->get == nullptr || !ext->get(plugin_, &info)) return std::nullopt;
  return info;
}

// False covers a missing extension as well as a refused mode; in both cases the caller cannot
// count on the mode being in effect.
bool Instance::set_render_mode(clap_plugin_render_mode mode) {
  const auto* ext = extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
  return ext != nullptr && ext->set != nullptr && ext->set(plugin_, mode);
}

// ---- editor ---------------------------------------------------------------------------------------

Result<EditorSize> Instance::open_editor(const EditorPlacement& placement) {
  const auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (gui == nullptr) return std::unexpected(Failure{HostError::NoExtension, CLAP_EXT_GUI});
  EditorSize size;
  // A second open creates nothing and ignores the placement; it only reports the current size.
  if (editor_open_) {
    if (gui->get_size != nullptr) gui->get_size(plugin_, &size.width, &size.height);
    return size;
  }
  // Without a parent window the plug-in is asked for a window of its own.
  const bool floating = !placement.x11_parent.has_value();
  if (gui->is_api_supported == nullptr || !gui->is_api_supported(plugin_, CLAP_WINDOW_API_X11, floating))
    return std::unexpected(
        Failure{HostError::GuiFailed, floating ? "no floating x11 window" : "no embedded x11 window"});
  // A failed create leaves nothing to destroy, so this returns directly and not through fail.
  if (gui->create == nullptr || !gui->create(plugin_, CLAP_WINDOW_API_X11, floating))
    return std::unexpected(Failure{HostError::GuiFailed, "create"});
  // From here on the plug-in's editor exists, so each failure has to destroy it; close_editor
  // would not, as editor_open_ is still false.
  const auto fail = [&](const char* call) -> Result<EditorSize> {
    if (gui->destroy != nullptr) gui->destroy(plugin_);
    return std::unexpected(Failure{HostError::GuiFailed, call});
  };
  if (!floating) {
    if (gui->set_scale != nullptr) gui->set_scale(plugin_, 1.0);  // a plug-in may ignore it
    // An embedded editor must give its size before it is attached to the parent, so failing is
    // fatal here; for a floating one below the size is optional.
    if (gui->get_size == nullptr || !gui->get_size(plugin_, &size.width, &size.height)) return fail("get_size");
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = *placement.x11_parent;
    if (gui->set_parent == nullptr || !gui->set_parent(plugin_, &window)) return fail("set_parent");
  } else if (gui->get_size != nullptr) {
    gui->get_size(plugin_, &size.width, &size.height);
  }
  if (gui->show == nullptr || !gui->show(plugin_)) return fail("show");
  // Set only after show succeeded, so close_editor and the destructor act only on an editor that
  // was fully opened.
  editor_open_ = true;
  return size;
}

void Instance::close_editor() {
  if (!editor_open_) return;
  // Cleared before the plug-in is called, so a nested close during hide or destroy returns at
  // once.
  editor_open_ = false;
  const auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (gui == nullptr) return;
  if (gui->hide != nullptr) gui->hide(plugin_);
  if (gui->destroy != nullptr) gui->destroy(plugin_);
}

}  // namespace tovix::clap_host
