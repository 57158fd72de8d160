/* Our C declarations of the CLAP plug-in ABI, version 1.2.10, for Linux x86_64 (LP64).
 *
 * What it offers: every struct, function-pointer member, id string and constant that a CLAP
 * plug-in and a small CLAP host of this project use: the entry and plug-in factory, the plug-in
 * descriptor, plug-in and host records, events and event lists, process and audio buffers,
 * streams, and the extensions params, state, audio-ports, audio-ports-config (with its info
 * extension), note-ports, latency, gui, timer-support, posix-fd-support, thread-check, log,
 * render, voice-info and tail. Written from the project's ABI fact sheet (member order, types,
 * sizes, offsets, ids, constant values); clap_abi_layout.h checks every listed size and offset at
 * compile time, in C and in C++.
 *
 * Conventions of the ABI kept here: a `clap_x_t` is a typedef of `struct clap_x`; fields holding
 * enumerated values are fixed-width integers, the enumerations only provide constants; every
 * function pointer takes its owning object first; strings are NUL-terminated UTF-8. Usable from C
 * (C11) and C++; every declaration has C linkage.
 *
 * Index
 *   1. Version and common types       5. Events and event lists
 *   2. Entry point and factory        6. Process and audio buffers
 *   3. Descriptor and features        7. Streams
 *   4. Plug-in and host               8. Extensions (ids, records, flags)
 */
#ifndef TOVIX_PLUGIN_CLAP_ABI_H
#define TOVIX_PLUGIN_CLAP_ABI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== 1. Version and common types ============================================================= */

typedef struct clap_version {
  /* The three 4-byte fields make a 12-byte record. Where a pointer follows it, as in the entry,
     descriptor and host records, 4 bytes of padding put that pointer at offset 16. */
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
} clap_version_t;

#define CLAP_VERSION_MAJOR 1u
#define CLAP_VERSION_MINOR 2u
#define CLAP_VERSION_REVISION 10u
/* A brace list for initialising a clap_version_t. It is positional, so it relies on the member
   order major, minor, revision. */
#define CLAP_VERSION_INIT {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}

/* A peer's version is compatible when its major number is at least 1 (0.x were unstable). */
static inline bool clap_version_is_compatible(clap_version_t v) { return v.major >= 1u; }

typedef uint32_t clap_id;
/* Compare ids with this constant instead of testing for zero: 0 is an ordinary id, and only
   4294967295 means "none". */
#define CLAP_INVALID_ID UINT32_MAX
/* Both sizes count bytes including the terminating NUL, so a name holds at most 255 bytes of
   UTF-8, which can be fewer characters. The arrays sit inside records, so changing a size moves
   the members behind them and breaks the ABI. */
#define CLAP_NAME_SIZE 256
#define CLAP_PATH_SIZE 1024

/* Fixed-point positions: beats or seconds times 2^31. */
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
/* The cast comes before the shift because 1 << 31 does not fit a 32-bit int. Example: 1.5 beats is
   stored as 1.5 * 2147483648 = 3221225472. */
#define CLAP_BEATTIME_FACTOR ((int64_t)1 << 31)
#define CLAP_SECTIME_FACTOR ((int64_t)1 << 31)

typedef int32_t clap_process_status;
/* Consecutive codes, not bits and not a boolean: 0 is the error case, so a zero-initialised status
   reads as a failure. */
enum {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

/* The cast gives the constant the type of clap_event_header.space_id. It also means the macro
   cannot be used in an #if condition. */
#define CLAP_CORE_EVENT_SPACE_ID ((uint16_t)0)

/* Bits for clap_event_header.flags, to be joined with | and tested with &. The transport event has
   a second flags field with its own set of bits. */
enum clap_event_flags {
  CLAP_EVENT_IS_LIVE = 1 << 0,
  CLAP_EVENT_DONT_RECORD = 1 << 1,
};

/* ==== 2. Entry point and factory ============================================================== */

/* The one data symbol a bundle exports: `clap_entry`. */
typedef struct clap_plugin_entry {
  clap_version_t clap_version;
  bool (*init)(const char *plugin_path);
  void (*deinit)(void);
  /* The result is untyped: the caller casts it to the record that belongs to the id it asked for,
     so CLAP_PLUGIN_FACTORY_ID goes with clap_plugin_factory_t. A mismatch between the two is not
     caught by the compiler. */
  const void *(*get_factory)(const char *factory_id);
} clap_plugin_entry_t;

/* Ids must be compared by content, as with strcmp. Host and plug-in are separate binaries, each
   with its own copy of the literal, so equal ids can have different addresses. */
#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

/* These declarations must stand at file scope before the factory. In C, a struct first named
   inside a parameter list is visible only in that prototype, and would be a different type from
   the one defined later. */
struct clap_host;
struct clap_plugin;
struct clap_plugin_descriptor;

typedef struct clap_plugin_factory {
  uint32_t (*get_plugin_count)(const struct clap_plugin_factory *factory);
  /* The index runs from 0 to get_plugin_count() - 1. The descriptor's id is the string that
     create_plugin takes. */
  const struct clap_plugin_descriptor *(*get_plugin_descriptor)(const struct clap_plugin_factory *factory,
                                                                uint32_t index);
  /* This is where the plug-in receives its host. clap_plugin.init takes only the plug-in itself,
     so the host pointer has to be kept from this call on. */
  const struct clap_plugin *(*create_plugin)(const struct clap_plugin_factory *factory,
                                             const struct clap_host *host, const char *plugin_id);
} clap_plugin_factory_t;

/* ==== 3. Descriptor and features ============================================================== */

typedef struct clap_plugin_descriptor {
  clap_version_t clap_version;
  const char *id;          /* mandatory, not empty */
  const char *name;        /* mandatory, not empty */
  const char *vendor;      /* optional */
  const char *url;         /* optional */
  const char *manual_url;  /* optional */
  const char *support_url; /* optional */
  const char *version;     /* optional */
  const char *description; /* optional */
  /* The list has no count, so readers walk it until NULL. Example:
     {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_STEREO, NULL}; a plug-in without features
     still needs an array that holds just NULL. */
  const char *const *features; /* NULL-terminated list */
} clap_plugin_descriptor_t;

/* Values for clap_plugin_descriptor.features. A plug-in can list several, for instance one for its
   main kind and others for its character and channel layout. */
#define CLAP_PLUGIN_FEATURE_INSTRUMENT "instrument"
#define CLAP_PLUGIN_FEATURE_AUDIO_EFFECT "audio-effect"
#define CLAP_PLUGIN_FEATURE_NOTE_EFFECT "note-effect"
#define CLAP_PLUGIN_FEATURE_NOTE_DETECTOR "note-detector"
#define CLAP_PLUGIN_FEATURE_ANALYZER "analyzer"
#define CLAP_PLUGIN_FEATURE_SYNTHESIZER "synthesizer"
#define CLAP_PLUGIN_FEATURE_SAMPLER "sampler"
#define CLAP_PLUGIN_FEATURE_DRUM "drum"
#define CLAP_PLUGIN_FEATURE_DRUM_MACHINE "drum-machine"
#define CLAP_PLUGIN_FEATURE_FILTER "filter"
#define CLAP_PLUGIN_FEATURE_DELAY "delay"
#define CLAP_PLUGIN_FEATURE_REVERB "reverb"
#define CLAP_PLUGIN_FEATURE_DISTORTION "distortion"
#define CLAP_PLUGIN_FEATURE_COMPRESSOR "compressor"
#define CLAP_PLUGIN_FEATURE_UTILITY "utility"
#define CLAP_PLUGIN_FEATURE_MIXING "mixing"
#define CLAP_PLUGIN_FEATURE_MASTERING "mastering"
#define CLAP_PLUGIN_FEATURE_MONO "mono"
#define CLAP_PLUGIN_FEATURE_STEREO "stereo"
#define CLAP_PLUGIN_FEATURE_SURROUND "surround"
#define CLAP_PLUGIN_FEATURE_AMBISONIC "ambisonic"

/* ==== 4. Plug-in and host ===================================================================== */

struct clap_process;

/* One plug-in instance, as a table of 12 pointers (96 bytes). The calls nest: init, activate,
   start_processing, then process repeatedly, and back out through stop_processing, deactivate and
   destroy. */
typedef struct clap_plugin {
  const clap_plugin_descriptor_t *desc;
  /* Belongs to the plug-in. The callbacks receive only the clap_plugin pointer, so this is how an
     implementation gets back to its own object. */
  void *plugin_data;
  bool (*init)(const struct clap_plugin *plugin);
  void (*destroy)(const struct clap_plugin *plugin);
  /* The two frame counts bound the frames_count of later process calls, so buffers can be
     allocated here for max_frames_count and not on the audio thread. */
  bool (*activate)(const struct clap_plugin *plugin, double sample_rate, uint32_t min_frames_count,
                   uint32_t max_frames_count);
  void (*deactivate)(const struct clap_plugin *plugin);
  bool (*start_processing)(const struct clap_plugin *plugin);
  void (*stop_processing)(const struct clap_plugin *plugin);
  void (*reset)(const struct clap_plugin *plugin);
  /* clap_process is still an incomplete type here, which is enough for a pointer; section 6
     defines it. */
  clap_process_status (*process)(const struct clap_plugin *plugin, const struct clap_process *process);
  /* As with get_factory, the id decides the type behind the pointer: CLAP_EXT_PARAMS goes with
     clap_plugin_params_t here, but with clap_host_params_t when a plug-in asks the host. */
  const void *(*get_extension)(const struct clap_plugin *plugin, const char *id);
  /* The plug-in's side of clap_host.request_callback: it asks there from another thread and gets
     the call here on the main thread. */
  void (*on_main_thread)(const struct clap_plugin *plugin);
} clap_plugin_t;

typedef struct clap_host {
  clap_version_t clap_version;
  /* Belongs to the host, in the same way as plugin_data belongs to the plug-in: it leads the
     host's callbacks back to the host object. */
  void *host_data;
  const char *name;    /* mandatory */
  const char *vendor;  /* optional */
  const char *url;     /* optional */
  const char *version; /* mandatory */
  const void *(*get_extension)(const struct clap_host *host, const char *extension_id);
  /* The three requests return nothing, so the caller learns neither whether nor when they are
     carried out. The effect arrives later as separate calls on the plug-in. */
  void (*request_restart)(const struct clap_host *host);
  void (*request_process)(const struct clap_host *host);
  void (*request_callback)(const struct clap_host *host);
} clap_host_t;

/* ==== 5. Events and event lists =============================================================== */

typedef struct clap_event_header {
  /* Lets a reader copy or skip an event whose type it does not know. Set it to the sizeof of the
     full event record, trailing padding included, not to the sizeof of this header. */
  uint32_t size;     /* whole event, header included */
  uint32_t time;     /* sample offset within the block */
  /* Check the space before the type: type numbers have a meaning only within their space, so
     another space may use 0 for something other than a note-on. */
  uint16_t space_id; /* CLAP_CORE_EVENT_SPACE_ID for every event below */
  uint16_t type;
  uint32_t flags;    /* clap_event_flags */
} clap_event_header_t;

/* The type tells which record the header pointer may be cast to. This works because the event
   records below all start with their header. Several types can share a record: 0 to 3 use
   clap_event_note, and both gesture types use clap_event_param_gesture. */
enum {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_NOTE_CHOKE = 2,
  CLAP_EVENT_NOTE_END = 3,
  CLAP_EVENT_NOTE_EXPRESSION = 4,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
  CLAP_EVENT_MIDI_SYSEX = 11,
  CLAP_EVENT_MIDI2 = 12,
};

/* NOTE_ON, NOTE_OFF, NOTE_CHOKE, NOTE_END. -1 in note_id, port_index, channel or key is a wildcard. */
typedef struct clap_event_note {
  clap_event_header_t header;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  /* Key ends at offset 26, and a double needs 8-byte alignment, so 6 bytes of padding put this at
     32. The record takes 40 bytes, which is the value for header.size. */
  double velocity;
} clap_event_note_t;

enum {
  CLAP_NOTE_EXPRESSION_VOLUME = 0,
  CLAP_NOTE_EXPRESSION_PAN = 1,
  CLAP_NOTE_EXPRESSION_TUNING = 2,
  CLAP_NOTE_EXPRESSION_VIBRATO = 3,
  CLAP_NOTE_EXPRESSION_EXPRESSION = 4,
  CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5,
  CLAP_NOTE_EXPRESSION_PRESSURE = 6,
};
typedef int32_t clap_note_expression;

typedef struct clap_event_note_expression {
  clap_event_header_t header;
  /* Says what value means, and takes a CLAP_NOTE_EXPRESSION constant. It is not the event type,
     which stays CLAP_EVENT_NOTE_EXPRESSION in the header. */
  clap_note_expression expression_id;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;
} clap_event_note_expression_t;

typedef struct clap_event_param_value {
  clap_event_header_t header;
  clap_id param_id;
  /* The pointer the plug-in published in clap_param_info.cookie, handed back so that it can reach
     the parameter without looking up param_id. It can be NULL, and then param_id has to do. */
  void *cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value; /* plain value */
} clap_event_param_value_t;

/* Same layout as clap_event_param_value (56 bytes), but the last member is added to the
   parameter's value and does not replace it. Example: with a value of 0.5 and an amount of 0.2 the
   plug-in uses 0.7, while the stored value stays 0.5. */
typedef struct clap_event_param_mod {
  clap_event_header_t header;
  clap_id param_id;
  void *cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double amount; /* offset in plain units */
} clap_event_param_mod_t;

typedef struct clap_event_param_gesture {
  clap_event_header_t header;
  /* Only the id follows the header, so the record is 20 bytes; header.type alone tells the begin
     of a gesture from its end. */
  clap_id param_id;
} clap_event_param_gesture_t;

/* The HAS_ bits tell which fields of the transport record are filled in; the others describe the
   state of playback. Example: playing with a known tempo is 1 | 16 = 17. */
enum clap_transport_flags {
  CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
  CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
  CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
  CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
  CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
  CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
  CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
  CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

typedef struct clap_event_transport {
  clap_event_header_t header;
  /* Separate from header.flags, which holds clap_event_flags. Test the matching HAS_ bit here
     before using tempo, the positions or the time signature. */
  uint32_t flags; /* clap_transport_flags */
  clap_beattime song_pos_beats;
  clap_sectime song_pos_seconds;
  double tempo;     /* beats per minute */
  /* Example: with tempo 120 and an increment of 0.01, the tempo 100 samples later is 121. */
  double tempo_inc; /* per sample, until the next transport event */
  clap_beattime loop_start_beats;
  clap_beattime loop_end_beats;
  clap_sectime loop_start_seconds;
  clap_sectime loop_end_seconds;
  clap_beattime bar_start;
  int32_t bar_number;
  uint16_t tsig_num;
  uint16_t tsig_denom;
} clap_event_transport_t;

typedef struct clap_event_midi {
  clap_event_header_t header;
  uint16_t port_index;
  /* A fixed three bytes, also for shorter MIDI messages. They end at offset 21, and alignment
     rounds the record up to 24 bytes. */
  uint8_t data[3];
} clap_event_midi_t;

/* The buffer lives only during the call that carries the event. */
typedef struct clap_event_midi_sysex {
  clap_event_header_t header;
  uint16_t port_index;
  /* Only the pointer is part of the event. Copying header.size bytes therefore does not copy the
     message; whoever needs it after the call must copy the bytes as well. */
  const uint8_t *buffer;
  /* Length of the buffer in bytes, unlike header.size, which is the size of this record. */
  uint32_t size;
} clap_event_midi_sysex_t;

typedef struct clap_event_midi2 {
  clap_event_header_t header;
  uint16_t port_index;
  uint32_t data[4];
} clap_event_midi2_t;

/* Input events arrive sorted by time; the list owns them. */
typedef struct clap_input_events {
  void *ctx;
  uint32_t (*size)(const struct clap_input_events *list);
  /* The index runs from 0 to size() - 1. The result points to the header of a larger record; check
     space_id and type before casting it. */
  const clap_event_header_t *(*get)(const struct clap_input_events *list, uint32_t index);
} clap_input_events_t;

/* try_push copies header->size bytes; false when the event could not be queued. */
typedef struct clap_output_events {
  void *ctx;
  /* Takes any event through its header, so header.size must be right: a size too small cuts the
     event off, and one too large reads past its end. */
  bool (*try_push)(const struct clap_output_events *list, const clap_event_header_t *event);
} clap_output_events_t;

/* ==== 6. Process and audio buffers ============================================================ */

typedef struct clap_audio_buffer {
  /* Indexed by channel, then by frame: data32[1][0] is the first sample of the second channel. */
  float **data32;  /* exactly one of data32 / data64 is set */
  double **data64;
  uint32_t channel_count;
  uint32_t latency;
  /* Example: a stereo buffer in which only the second channel is constant has mask 2. With 64
     bits, channels from index 64 on cannot be marked. */
  uint64_t constant_mask; /* a hint only: bit i set = channel i is constant */
} clap_audio_buffer_t;

typedef struct clap_process {
  int64_t steady_time; /* -1 when unavailable */
  uint32_t frames_count;
  const clap_event_transport_t *transport; /* NULL: free-running */
  /* An array of audio_inputs_count buffers, one per port. The const covers the buffer records, not
     the samples behind their pointers; the output records are not const, so a plug-in can set
     their constant_mask. */
  const clap_audio_buffer_t *audio_inputs;
  clap_audio_buffer_t *audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events_t *in_events;
  const clap_output_events_t *out_events;
} clap_process_t;

/* ==== 7. Streams ============================================================================== */

/* read: bytes read, 0 at end of stream, -1 on error; may read fewer bytes than asked. */
typedef struct clap_istream {
  void *ctx;
  /* Callers need a loop: if 100 bytes are asked for and 60 come back, ask again for 40 at buffer +
     60, until done, 0 or -1. The result is signed to leave room for -1. */
  int64_t (*read)(const struct clap_istream *stream, void *buffer, uint64_t size);
} clap_istream_t;

/* write: bytes written, -1 on error; may write fewer bytes than asked. */
typedef struct clap_ostream {
  void *ctx;
  /* Needs the same kind of loop as read: after a partial write, go on with the rest of the buffer,
     or the saved data is cut short. */
  int64_t (*write)(const struct clap_ostream *stream, const void *buffer, uint64_t size);
} clap_ostream_t;

/* ==== 8. Extensions =========================================================================== */

/* ---- params ---- */
#define CLAP_EXT_PARAMS "clap.params"

/* Bits for clap_param_info.flags. Example: a stepped parameter that can be automated is 1 | 32 =
   33. The last flag is bit 16, so the set does not fit a 16-bit field. */
enum {
  CLAP_PARAM_IS_STEPPED = 1 << 0,
  CLAP_PARAM_IS_PERIODIC = 1 << 1,
  CLAP_PARAM_IS_HIDDEN = 1 << 2,
  CLAP_PARAM_IS_READONLY = 1 << 3,
  CLAP_PARAM_IS_BYPASS = 1 << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
  CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
  CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
  CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
  CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
  CLAP_PARAM_IS_MODULATABLE = 1 << 10,
  CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
  CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
  CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
  CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
  CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
  CLAP_PARAM_IS_ENUM = 1 << 16,
};
typedef uint32_t clap_param_info_flags;

/* The caller provides the record and get_info fills it in. The names are arrays and not pointers,
   so they stay valid with the record; that makes it 1320 bytes. */
typedef struct clap_param_info {
  clap_id id;
  clap_param_info_flags flags;
  void *cookie;
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
} clap_param_info_t;

typedef struct clap_plugin_params {
  uint32_t (*count)(const clap_plugin_t *plugin);
  /* Takes a position from 0 to count() - 1, while the value and text calls below take the id found
     in the filled record. Both are uint32_t, so the compiler does not notice a mix-up. */
  bool (*get_info)(const clap_plugin_t *plugin, uint32_t param_index, clap_param_info_t *param_info);
  bool (*get_value)(const clap_plugin_t *plugin, clap_id param_id, double *out_value);
  /* The capacity includes the terminating NUL, so at most out_buffer_capacity - 1 bytes of text
     fit. */
  bool (*value_to_text)(const clap_plugin_t *plugin, clap_id param_id, double value, char *out_buffer,
                        uint32_t out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin_t *plugin, clap_id param_id, const char *param_value_text,
                        double *out_value);
  /* Moves parameter events in both directions while process is not running, with the same list
     types as clap_process. It must not run at the same time as process. */
  void (*flush)(const clap_plugin_t *plugin, const clap_input_events_t *in, const clap_output_events_t *out);
} clap_plugin_params_t;

/* RESCAN_ALL is a bit of its own (8), not the union of the others. Code that tests only for
   RESCAN_VALUES does not see a call made with RESCAN_ALL. */
enum {
  CLAP_PARAM_RESCAN_VALUES = 1 << 0,
  CLAP_PARAM_RESCAN_TEXT = 1 << 1,
  CLAP_PARAM_RESCAN_INFO = 1 << 2,
  CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
typedef uint32_t clap_param_rescan_flags;

enum {
  CLAP_PARAM_CLEAR_ALL = 1 << 0,
  CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
  CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
typedef uint32_t clap_param_clear_flags;

typedef struct clap_host_params {
  void (*rescan)(const clap_host_t *host, clap_param_rescan_flags flags);
  void (*clear)(const clap_host_t *host, clap_id param_id, clap_param_clear_flags flags);
  void (*request_flush)(const clap_host_t *host);
} clap_host_params_t;

/* ---- state ---- */
#define CLAP_EXT_STATE "clap.state"

/* Both work on a stream that may handle fewer bytes than asked, so they need the loops described
   by the stream records. They return false on failure. */
typedef struct clap_plugin_state {
  bool (*save)(const clap_plugin_t *plugin, const clap_ostream_t *stream);
  bool (*load)(const clap_plugin_t *plugin, const clap_istream_t *stream);
} clap_plugin_state_t;

typedef struct clap_host_state {
  void (*mark_dirty)(const clap_host_t *host);
} clap_host_state_t;

/* ---- audio-ports ---- */
#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

enum {
  CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

/* Filled in by clap_plugin_audio_ports.get. The name is held inside the record, but port_type is a
   pointer to a string such as CLAP_PORT_STEREO, which must outlive the call. */
typedef struct clap_audio_port_info {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  uint32_t flags;
  uint32_t channel_count;
  const char *port_type;
  /* Id of the port on the other side that may share its buffer with this one. Use CLAP_INVALID_ID
     for none, since 0 could be the id of a real port. */
  clap_id in_place_pair;
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports {
  /* Inputs and outputs are numbered separately, each from 0, so an index means nothing without
     is_input. */
  uint32_t (*count)(const clap_plugin_t *plugin, bool is_input);
  bool (*get)(const clap_plugin_t *plugin, uint32_t index, bool is_input, clap_audio_port_info_t *info);
} clap_plugin_audio_ports_t;

enum {
  CLAP_AUDIO_PORTS_RESCAN_NAMES = 1 << 0,
  CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1 << 1,
  CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1 << 2,
  CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1 << 3,
  CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1 << 4,
  CLAP_AUDIO_PORTS_RESCAN_LIST = 1 << 5,
};

typedef struct clap_host_audio_ports {
  /* Asks about one flag, whereas rescan takes a combination of them. */
  bool (*is_rescan_flag_supported)(const clap_host_t *host, uint32_t flag);
  void (*rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_audio_ports_t;

/* ---- audio-ports-config and its info extension ---- */
#define CLAP_EXT_AUDIO_PORTS_CONFIG "clap.audio-ports-config"
#define CLAP_EXT_AUDIO_PORTS_CONFIG_INFO "clap.audio-ports-config-info/1"
/* A second id for the same info extension, so a peer that knows only the draft id can still be
   served with clap_plugin_audio_ports_config_info_t. */
#define CLAP_EXT_AUDIO_PORTS_CONFIG_INFO_COMPAT "clap.audio-ports-config-info/draft-0"

typedef struct clap_audio_ports_config {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  uint32_t input_port_count;
  uint32_t output_port_count;
  /* When this is false there is no main input to describe, and the channel count and port type
     below carry no information. has_main_output does the same for the output. */
  bool has_main_input;
  uint32_t main_input_channel_count;
  const char *main_input_port_type;
  bool has_main_output;
  uint32_t main_output_channel_count;
  const char *main_output_port_type;
} clap_audio_ports_config_t;

typedef struct clap_plugin_audio_ports_config {
  uint32_t (*count)(const clap_plugin_t *plugin);
  bool (*get)(const clap_plugin_t *plugin, uint32_t index, clap_audio_ports_config_t *config);
  /* Takes the id from a clap_audio_ports_config, not the index used by get. */
  bool (*select)(const clap_plugin_t *plugin, clap_id config_id);
} clap_plugin_audio_ports_config_t;

typedef struct clap_plugin_audio_ports_config_info {
  clap_id (*current_config)(const clap_plugin_t *plugin);
  /* The configuration is named by id, so the ports of one that is not currently selected can be
     inspected too. */
  bool (*get)(const clap_plugin_t *plugin, clap_id config_id, uint32_t port_index, bool is_input,
              clap_audio_port_info_t *info);
} clap_plugin_audio_ports_config_info_t;

typedef struct clap_host_audio_ports_config {
  void (*rescan)(const clap_host_t *host);
} clap_host_audio_ports_config_t;

/* ---- note-ports ---- */
#define CLAP_EXT_NOTE_PORTS "clap.note-ports"

enum clap_note_dialect {
  CLAP_NOTE_DIALECT_CLAP = 1 << 0,
  CLAP_NOTE_DIALECT_MIDI = 1 << 1,
  CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
  CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

typedef struct clap_note_port_info {
  clap_id id;
  uint32_t supported_dialects;
  /* One single dialect bit out of supported_dialects. Example: supported is CLAP | MIDI = 3,
     preferred is CLAP = 1. */
  uint32_t preferred_dialect;
  char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

typedef struct clap_plugin_note_ports {
  uint32_t (*count)(const clap_plugin_t *plugin, bool is_input);
  bool (*get)(const clap_plugin_t *plugin, uint32_t index, bool is_input, clap_note_port_info_t *info);
} clap_plugin_note_ports_t;

/* Here too, ALL is a separate bit (1) and does not include the NAMES bit (2). */
enum {
  CLAP_NOTE_PORTS_RESCAN_ALL = 1 << 0,
  CLAP_NOTE_PORTS_RESCAN_NAMES = 1 << 1,
};

typedef struct clap_host_note_ports {
  uint32_t (*supported_dialects)(const clap_host_t *host);
  void (*rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_note_ports_t;

/* ---- latency ---- */
#define CLAP_EXT_LATENCY "clap.latency"

typedef struct clap_plugin_latency {
  uint32_t (*get)(const clap_plugin_t *plugin);
} clap_plugin_latency_t;

/* changed: only while the plug-in is being activated. */
typedef struct clap_host_latency {
  void (*changed)(const clap_host_t *host);
} clap_host_latency_t;

/* ---- gui ---- */
#define CLAP_EXT_GUI "clap.gui"
#define CLAP_WINDOW_API_X11 "x11"
#define CLAP_WINDOW_API_WAYLAND "wayland"
#define CLAP_WINDOW_API_WIN32 "win32"
#define CLAP_WINDOW_API_COCOA "cocoa"
#define CLAP_WINDOW_API_UIKIT "uikit"

typedef void *clap_hwnd;
typedef void *clap_nsview;
typedef void *clap_uiview;
/* X11 names windows by number, so this handle is an integer while the others are pointers. On LP64
   both take 8 bytes. */
typedef unsigned long clap_xwnd;

typedef struct clap_window {
  /* Tells which union member is valid, for example x11 for CLAP_WINDOW_API_X11. Read it before
     touching the union. */
  const char *api;
  union {
    clap_nsview cocoa;
    clap_uiview uikit;
    clap_xwnd x11;
    clap_hwnd win32;
    void *ptr;
  };
} clap_window_t;

typedef struct clap_gui_resize_hints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  /* The two numbers count only as a ratio, such as 16 and 9, and only when preserve_aspect_ratio
     is true. */
  uint32_t aspect_ratio_width;
  uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

/* A window starts with create and ends with destroy; the calls on size, parent, title and
   visibility belong in between. An embedded window gets set_parent, a floating one set_transient. */
typedef struct clap_plugin_gui {
  bool (*is_api_supported)(const clap_plugin_t *plugin, const char *api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin_t *plugin, const char **api, bool *is_floating);
  bool (*create)(const clap_plugin_t *plugin, const char *api, bool is_floating);
  void (*destroy)(const clap_plugin_t *plugin);
  bool (*set_scale)(const clap_plugin_t *plugin, double scale);
  bool (*get_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
  bool (*can_resize)(const clap_plugin_t *plugin);
  bool (*get_resize_hints)(const clap_plugin_t *plugin, clap_gui_resize_hints_t *hints);
  /* Width and height are both input and output: the plug-in replaces the proposed size with the
     nearest one it can use, which then goes to set_size. */
  bool (*adjust_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
  bool (*set_size)(const clap_plugin_t *plugin, uint32_t width, uint32_t height);
  bool (*set_parent)(const clap_plugin_t *plugin, const clap_window_t *window);
  bool (*set_transient)(const clap_plugin_t *plugin, const clap_window_t *window);
  void (*suggest_title)(const clap_plugin_t *plugin, const char *title);
  bool (*show)(const clap_plugin_t *plugin);
  bool (*hide)(const clap_plugin_t *plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui {
  void (*resize_hints_changed)(const clap_host_t *host);
  bool (*request_resize)(const clap_host_t *host, uint32_t width, uint32_t height);
  bool (*request_show)(const clap_host_t *host);
  bool (*request_hide)(const clap_host_t *host);
  void (*closed)(const clap_host_t *host, bool was_destroyed);
} clap_host_gui_t;

/* ---- timer-support ---- */
#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"

typedef struct clap_plugin_timer_support {
  void (*on_timer)(const clap_plugin_t *plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support {
  /* The host chooses the id and writes it to timer_id. The same id comes back in on_timer, which
     tells several timers apart, and ends the timer in unregister_timer. */
  bool (*register_timer)(const clap_host_t *host, uint32_t period_ms, clap_id *timer_id);
  bool (*unregister_timer)(const clap_host_t *host, clap_id timer_id);
} clap_host_timer_support_t;

/* ---- posix-fd-support ---- */
#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

enum {
  CLAP_POSIX_FD_READ = 1 << 0,
  CLAP_POSIX_FD_WRITE = 1 << 1,
  CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
  void (*on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
  /* The descriptor itself is the key, with no separate id as for timers. Unregister it before
     closing it, because the system can give the same number to another file. */
  bool (*register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
  bool (*modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
  bool (*unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

/* ---- thread-check (host side) ---- */
#define CLAP_EXT_THREAD_CHECK "clap.thread-check"

typedef struct clap_host_thread_check {
  bool (*is_main_thread)(const clap_host_t *host);
  bool (*is_audio_thread)(const clap_host_t *host);
} clap_host_thread_check_t;

/* ---- log (host side) ---- */
#define CLAP_EXT_LOG "clap.log"

/* Severity rises from 0 to 4, but 5 and 6 name who broke the rules, not a higher degree; keep this
   in mind when filtering by a threshold. */
enum {
  CLAP_LOG_DEBUG = 0,
  CLAP_LOG_INFO = 1,
  CLAP_LOG_WARNING = 2,
  CLAP_LOG_ERROR = 3,
  CLAP_LOG_FATAL = 4,
  CLAP_LOG_HOST_MISBEHAVING = 5,
  CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
  /* Takes a finished string without further arguments, so any formatting has to be done before the
     call. */
  void (*log)(const clap_host_t *host, clap_log_severity severity, const char *msg);
} clap_host_log_t;

/* ---- render (plug-in side) ---- */
#define CLAP_EXT_RENDER "clap.render"

enum {
  CLAP_RENDER_REALTIME = 0,
  CLAP_RENDER_OFFLINE = 1,
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
  bool (*has_hard_realtime_requirement)(const clap_plugin_t *plugin);
  /* The result tells whether the mode was accepted, so a caller must not assume that offline
     rendering is on after a false. */
  bool (*set)(const clap_plugin_t *plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

/* ---- voice-info ---- */
#define CLAP_EXT_VOICE_INFO "clap.voice-info"

enum {
  CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1 << 0,
};

typedef struct clap_voice_info {
  /* The number of voices in use by the current patch, which does not exceed voice_capacity, the
     number that is allocated. */
  uint32_t voice_count;
  uint32_t voice_capacity;
  uint64_t flags;
} clap_voice_info_t;

typedef struct clap_plugin_voice_info {
  bool (*get)(const clap_plugin_t *plugin, clap_voice_info_t *info);
} clap_plugin_voice_info_t;

typedef struct clap_host_voice_info {
  void (*changed)(const clap_host_t *host);
} clap_host_voice_info_t;

/* ---- tail ---- */
#define CLAP_EXT_TAIL "clap.tail"

/* get: samples; a value >= INT32_MAX is an infinite tail. */
typedef struct clap_plugin_tail {
  /* The limit is INT32_MAX (2147483647) although the type is unsigned, so UINT32_MAX also means
     infinite. Test with >= before adding the value to a position. */
  uint32_t (*get)(const clap_plugin_t *plugin);
} clap_plugin_tail_t;

/* changed: from the audio thread. */
typedef struct clap_host_tail {
  void (*changed)(const clap_host_t *host);
} clap_host_tail_t;

#ifdef __cplusplus
}
#endif

#endif /* TOVIX_PLUGIN_CLAP_ABI_H */
