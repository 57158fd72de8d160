// A test instrument written against the bare CLAP ABI: it has no audio-ports extension (so hosts
// give it their default ports), a floating X11 editor that only counts its calls, and it writes
// down every process call (steady time, frames, ports, events) into a log the tests read through
// an extra factory. Its output is the sum of the held notes' velocities on both channels.
#include <cstring>

#include "recorder_log.h"
#include "tovix/plugin/clap_abi.h"

namespace {

// Globals shared by every instance in the loaded library. The tests read this same object while
// the plug-in runs, so its address must stay fixed.
recorder_log_t g_log;
// Velocity of each held key, 0.0 when the key is up. Only note events change it, so held notes
// outlast a reset or a new instance.
double g_held[128];

const char* const FEATURES[] = {"instrument", "synthesizer", nullptr};
const clap_plugin_descriptor_t DESCRIPTOR = {CLAP_VERSION_INIT,
                                             "org.tovix.test.recorder",
                                             "Recorder",
                                             "Tovix",
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             "0.1.0",
                                             "records what the host sends",
                                             FEATURES};

bool init(const clap_plugin_t*) { return true; }
void destroy(const clap_plugin_t* plugin) { delete plugin; }
bool activate(const clap_plugin_t*, double rate, uint32_t, uint32_t max_frames) {
  g_log.sample_rate = rate;
  g_log.max_frames = max_frames;
  return true;
}
void deactivate(const clap_plugin_t*) {}
bool start_processing(const clap_plugin_t*) { return true; }
void stop_processing(const clap_plugin_t*) {}
void reset(const clap_plugin_t*) {}

clap_process_status process(const clap_plugin_t*, const clap_process_t* p) {
  recorder_call_t scratch;
  // The 65th and later calls go to a throwaway record, so they are still counted and still produce
  // output without writing past the log.
  recorder_call_t& call = g_log.calls < RECORDER_MAX_CALLS ? g_log.call[g_log.calls] : scratch;
  // Counted only after the record is chosen, otherwise the first call would land in call[1].
  ++g_log.calls;
  call.steady_time = p->steady_time;
  call.frames = p->frames_count;
  call.input_ports = p->audio_inputs_count;
  call.input_channels = p->audio_inputs_count > 0 ? p->audio_inputs[0].channel_count : 0;
  call.output_ports = p->audio_outputs_count;
  call.output_channels = p->audio_outputs_count > 0 ? p->audio_outputs[0].channel_count : 0;
  const uint32_t n = p->in_events->size(p->in_events);
  // The full number of events, even above RECORDER_MAX_EVENTS, so a reader has to stop at the kept
  // 256 itself.
  call.event_count = n;
  for (uint32_t i = 0; i < n; ++i) {
    const clap_event_header_t* h = p->in_events->get(p->in_events, i);
    // An event that is not a note keeps key -1 and velocity 0.0 in the log.
    recorder_event_t e{h->type, h->time, -1, 0.0};
    // Note on, off, choke and end have the lowest type numbers of the core space and share one
    // struct, so a single comparison picks them. Other spaces may reuse these numbers, hence the
    // space check before the cast.
    if (h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type <= CLAP_EVENT_NOTE_END) {
      const auto* note = reinterpret_cast<const clap_event_note_t*>(h);
      e.key = note->key;
      e.velocity = note->velocity;
      // Everything except a note on releases the key. Note ons for 60 at 0.5 and 64 at 0.25 sum to
      // 0.75, and a note off for 60 then leaves 0.25. A key outside 0 to 127 is logged but not
      // heard.
      if (note->key >= 0 && note->key < 128) g_held[note->key] = h->type == CLAP_EVENT_NOTE_ON ? note->velocity : 0.0;
    }
    // Only the log is capped: an event past the limit has already changed g_held.
    if (i < RECORDER_MAX_EVENTS) call.events[i] = e;
  }
  // Summed once after all events, so their times do not shape the sound: a note on at time 100 is
  // heard from frame 0.
  double sum = 0.0;
  for (double v : g_held) sum += v;
  for (uint32_t c = 0; c < p->audio_outputs_count; ++c)
    for (uint32_t ch = 0; ch < p->audio_outputs[c].channel_count; ++ch)
      for (uint32_t k = 0; k < p->frames_count; ++k) p->audio_outputs[c].data32[ch][k] = static_cast<float>(sum);
  return CLAP_PROCESS_CONTINUE;
}

bool gui_is_api_supported(const clap_plugin_t*, const char* api, bool floating) {
  return std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && floating;
}
bool gui_get_preferred_api(const clap_plugin_t*, const char** api, bool* floating) {
  *api = CLAP_WINDOW_API_X11;
  *floating = true;
  return true;
}
bool gui_create(const clap_plugin_t*, const char*, bool) { return ++g_log.gui_creates, true; }
void gui_destroy(const clap_plugin_t*) { ++g_log.gui_destroys; }
bool gui_set_scale(const clap_plugin_t*, double) { return false; }
bool gui_get_size(const clap_plugin_t*, uint32_t* w, uint32_t* h) { return *w = 300, *h = 200, true; }
bool gui_can_resize(const clap_plugin_t*) { return false; }
bool gui_get_resize_hints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
bool gui_adjust_size(const clap_plugin_t*, uint32_t*, uint32_t*) { return false; }
bool gui_set_size(const clap_plugin_t*, uint32_t, uint32_t) { return false; }
bool gui_set_parent(const clap_plugin_t*, const clap_window_t*) { return false; }
bool gui_set_transient(const clap_plugin_t*, const clap_window_t*) { return true; }
void gui_suggest_title(const clap_plugin_t*, const char*) {}
bool gui_show(const clap_plugin_t*) { return ++g_log.gui_shows, true; }
bool gui_hide(const clap_plugin_t*) { return ++g_log.gui_hides, true; }

const clap_plugin_gui_t GUI = {gui_is_api_supported, gui_get_preferred_api, gui_create,  gui_destroy,
                               gui_set_scale,        gui_get_size,          gui_can_resize, gui_get_resize_hints,
                               gui_adjust_size,      gui_set_size,          gui_set_parent, gui_set_transient,
                               gui_suggest_title,    gui_show,              gui_hide};

const void* get_extension(const clap_plugin_t*, const char* id) {
  return std::strcmp(id, CLAP_EXT_GUI) == 0 ? &GUI : nullptr;
}
void on_main_thread(const clap_plugin_t*) { ++g_log.main_thread_callbacks; }

uint32_t count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t*, uint32_t i) {
  return i == 0 ? &DESCRIPTOR : nullptr;
}
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  // Checked before the host is logged, so a request for an unknown id leaves the last host in
  // place.
  if (std::strcmp(id, DESCRIPTOR.id) != 0) return nullptr;
  g_log.host = host;
  // Released by destroy. The plug-in data pointer is null because all state lives in the globals.
  return new clap_plugin_t{&DESCRIPTOR, nullptr,          init,    destroy,       activate,
                           deactivate,  start_processing, stop_processing, reset, process,
                           get_extension, on_main_thread};
}
const clap_plugin_factory_t FACTORY = {count, descriptor, create};

bool entry_init(const char*) { return true; }
void entry_deinit() {}
const void* get_factory(const char* id) {
  if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &FACTORY;
  // This is the log itself and not a table of functions, so the caller has to cast it to
  // recorder_log_t.
  if (std::strcmp(id, RECORDER_LOG_FACTORY) == 0) return &g_log;
  return nullptr;
}

}  // namespace

// Hosts look this symbol up by name, so it needs C linkage and default visibility. Without the
// extern, a const at namespace scope would stay private to this file.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT, entry_init, entry_deinit, get_factory};
