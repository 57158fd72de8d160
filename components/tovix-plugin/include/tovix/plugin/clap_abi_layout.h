/* Compile-time checks of the CLAP ABI declarations against the fact sheet: the size and alignment
 * of every struct and the offset and size of every member it lists (Linux x86_64, LP64). Include it
 * from one C and one C++ translation unit; it declares nothing.
 */
#ifndef TOVIX_PLUGIN_CLAP_ABI_LAYOUT_H
#define TOVIX_PLUGIN_CLAP_ABI_LAYOUT_H

#include <stddef.h>

#include "tovix/plugin/clap_abi.h"

#ifdef __cplusplus
/* The condition is stringized as its own message, unexpanded, so a failure prints the expression
   itself, such as "sizeof(clap_version_t) == (12)". A comma in the condition must stay inside
   parentheses, as in offsetof(t, m), or the preprocessor takes it for a second argument. */
#define TOVIX_CLAP_CHECK(cond) static_assert(cond, #cond)
#define TOVIX_CLAP_ALIGNOF(t) alignof(t)
#else
/* The C11 keywords are used directly, so the C branch needs neither assert.h nor stdalign.h. Both
   branches must keep the same macro names, because the checks below are written once for the two
   languages. */
#define TOVIX_CLAP_CHECK(cond) _Static_assert(cond, #cond)
#define TOVIX_CLAP_ALIGNOF(t) _Alignof(t)
#endif

/* A struct's size and alignment. */
#define TOVIX_CLAP_STRUCT(t, size, align) \
  TOVIX_CLAP_CHECK(sizeof(t) == (size)); \
  TOVIX_CLAP_CHECK(TOVIX_CLAP_ALIGNOF(t) == (align))
/* A member's offset and size. */
#define TOVIX_CLAP_MEMBER(t, m, off, size) \
  TOVIX_CLAP_CHECK(offsetof(t, m) == (off)); \
  TOVIX_CLAP_CHECK(sizeof(((t *)0)->m) == (size))

/* The LP64 facts the layout rests on. */
TOVIX_CLAP_CHECK(sizeof(void *) == 8);
/* This separates LP64 from targets with 8-byte pointers but a 4-byte long, such as 64-bit Windows,
   which the pointer check alone would let through. */
TOVIX_CLAP_CHECK(sizeof(long) == 8);
/* Several structs below hold bool members at odd or tightly packed offsets, so a wider bool would
   shift what follows them. */
TOVIX_CLAP_CHECK(sizeof(bool) == 1);
/* C leaves the integer type behind an enum to the implementation, so its size is checked rather
   than assumed. The enum keyword is needed in C, where a bare tag is not a type name. */
TOVIX_CLAP_CHECK(sizeof(enum clap_event_flags) == 4);
TOVIX_CLAP_CHECK(sizeof(clap_id) == 4);
TOVIX_CLAP_CHECK(sizeof(clap_beattime) == 8);
TOVIX_CLAP_CHECK(sizeof(clap_sectime) == 8);
TOVIX_CLAP_CHECK(sizeof(clap_process_status) == 4);
/* The window id has the width of long here, and this is also what lets it fill the 8-byte slot it
   shares with the pointers in clap_window_t. */
TOVIX_CLAP_CHECK(sizeof(clap_xwnd) == 8);
/* All 32 bits set is reserved as "no id", so a real id must never take this value; param_hash
   promises the same for parameter ids. */
TOVIX_CLAP_CHECK(CLAP_INVALID_ID == 0xFFFFFFFFu);
/* The factor is 2^31, so times are 64-bit fixed point with 31 fraction bits: 1.5 beats is stored
   as 3221225472. The LL suffix keeps the comparison in 64 bits, as the number does not fit a
   signed 32-bit int. */
TOVIX_CLAP_CHECK(CLAP_BEATTIME_FACTOR == 2147483648LL);
TOVIX_CLAP_CHECK(CLAP_SECTIME_FACTOR == 2147483648LL);
/* The size counts the terminating zero: "clap.plugin-factory" has 19 characters, plus one makes
   20. It also shows that the name is a literal or array, since a pointer would give 8. */
TOVIX_CLAP_CHECK(sizeof(CLAP_PLUGIN_FACTORY_ID) == 20);


/* Three 4-byte numbers need no padding and give an alignment of 4. Structs that start with a
   version and go on with a pointer therefore get a gap after byte 12. */
TOVIX_CLAP_STRUCT(clap_version_t, 12, 4);
TOVIX_CLAP_MEMBER(clap_version_t, major, 0, 4);
TOVIX_CLAP_MEMBER(clap_version_t, minor, 4, 4);
TOVIX_CLAP_MEMBER(clap_version_t, revision, 8, 4);

/* The version ends at 12, and the first function pointer must start on a multiple of 8, so 4 bytes
   of padding follow: 16 + 3 * 8 = 40. TOVIX_CLAP_ENTRY fills this struct by position, so the
   member order fixed here is also the order of its initializers. */
TOVIX_CLAP_STRUCT(clap_plugin_entry_t, 40, 8);
TOVIX_CLAP_MEMBER(clap_plugin_entry_t, clap_version, 0, 12);
TOVIX_CLAP_MEMBER(clap_plugin_entry_t, init, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_entry_t, deinit, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_entry_t, get_factory, 32, 8);

/* For a function pointer the size check gives 8 whatever its parameters are, so these lines catch
   a missing or reordered member but not a changed signature. The same holds for the other function
   tables below. */
TOVIX_CLAP_STRUCT(clap_plugin_factory_t, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_factory_t, get_plugin_count, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_factory_t, get_plugin_descriptor, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_factory_t, create_plugin, 16, 8);

/* After the version and its 4 bytes of padding come nine pointers: 16 + 9 * 8 = 88. As they are
   all the same size, two swapped members would leave the total unchanged, and the offsets are what
   reveal it. */
TOVIX_CLAP_STRUCT(clap_plugin_descriptor_t, 88, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, clap_version, 0, 12);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, id, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, name, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, vendor, 32, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, url, 40, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, manual_url, 48, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, support_url, 56, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, version, 64, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, description, 72, 8);
TOVIX_CLAP_MEMBER(clap_plugin_descriptor_t, features, 80, 8);

/* There is no version in front here, so the pointers start at offset 0 and twelve of them fill 96
   bytes without a gap. */
TOVIX_CLAP_STRUCT(clap_plugin_t, 96, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, desc, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, plugin_data, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, init, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, destroy, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, activate, 32, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, deactivate, 40, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, start_processing, 48, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, stop_processing, 56, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, reset, 64, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, process, 72, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, get_extension, 80, 8);
TOVIX_CLAP_MEMBER(clap_plugin_t, on_main_thread, 88, 8);

/* The total matches the descriptor's 88 bytes by the same sum, 16 + 9 * 8, but the members mean
   different things. Equal sizes do not make two structs interchangeable. */
TOVIX_CLAP_STRUCT(clap_host_t, 88, 8);
TOVIX_CLAP_MEMBER(clap_host_t, clap_version, 0, 12);
TOVIX_CLAP_MEMBER(clap_host_t, host_data, 16, 8);
TOVIX_CLAP_MEMBER(clap_host_t, name, 24, 8);
TOVIX_CLAP_MEMBER(clap_host_t, vendor, 32, 8);
TOVIX_CLAP_MEMBER(clap_host_t, url, 40, 8);
TOVIX_CLAP_MEMBER(clap_host_t, version, 48, 8);
TOVIX_CLAP_MEMBER(clap_host_t, get_extension, 56, 8);
TOVIX_CLAP_MEMBER(clap_host_t, request_restart, 64, 8);
TOVIX_CLAP_MEMBER(clap_host_t, request_process, 72, 8);
TOVIX_CLAP_MEMBER(clap_host_t, request_callback, 80, 8);

/* The fields pack exactly, 4 + 4 + 2 + 2 + 4 = 16. Each event struct below has this header at
   offset 0, so a pointer to an event can be read as a pointer to its header before the type is
   known. */
TOVIX_CLAP_STRUCT(clap_event_header_t, 16, 4);
TOVIX_CLAP_MEMBER(clap_event_header_t, size, 0, 4);
TOVIX_CLAP_MEMBER(clap_event_header_t, time, 4, 4);
TOVIX_CLAP_MEMBER(clap_event_header_t, space_id, 8, 2);
TOVIX_CLAP_MEMBER(clap_event_header_t, type, 10, 2);
TOVIX_CLAP_MEMBER(clap_event_header_t, flags, 12, 4);

/* The key ends at 26 and the 8-byte velocity must start on a multiple of 8, which leaves 6 bytes
   of padding before 32. */
TOVIX_CLAP_STRUCT(clap_event_note_t, 40, 8);
TOVIX_CLAP_MEMBER(clap_event_note_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_note_t, note_id, 16, 4);
TOVIX_CLAP_MEMBER(clap_event_note_t, port_index, 20, 2);
TOVIX_CLAP_MEMBER(clap_event_note_t, channel, 22, 2);
TOVIX_CLAP_MEMBER(clap_event_note_t, key, 24, 2);
TOVIX_CLAP_MEMBER(clap_event_note_t, velocity, 32, 8);

/* This has the same size as a note event, but expression_id comes first and moves note_id from 16
   to 20 and port_index from 20 to 24. Code that reads one layout as the other would take the wrong
   fields. */
TOVIX_CLAP_STRUCT(clap_event_note_expression_t, 40, 8);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, expression_id, 16, 4);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, note_id, 20, 4);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, port_index, 24, 2);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, channel, 26, 2);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, key, 28, 2);
TOVIX_CLAP_MEMBER(clap_event_note_expression_t, value, 32, 8);

/* Two gaps come from 8-byte members: 4 bytes between param_id (ends at 20) and the cookie at 24,
   and 6 bytes between the key (ends at 42) and the value at 48. */
TOVIX_CLAP_STRUCT(clap_event_param_value_t, 56, 8);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, param_id, 16, 4);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, cookie, 24, 8);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, note_id, 32, 4);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, port_index, 36, 2);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, channel, 38, 2);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, key, 40, 2);
TOVIX_CLAP_MEMBER(clap_event_param_value_t, value, 48, 8);

/* The offsets match clap_event_param_value_t throughout, with amount where that struct has value.
   The header's type is therefore what tells the two apart, not their size. */
TOVIX_CLAP_STRUCT(clap_event_param_mod_t, 56, 8);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, param_id, 16, 4);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, cookie, 24, 8);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, note_id, 32, 4);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, port_index, 36, 2);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, channel, 38, 2);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, key, 40, 2);
TOVIX_CLAP_MEMBER(clap_event_param_mod_t, amount, 48, 8);

/* With no 8-byte member the alignment stays 4, so the struct ends at 20 with no tail padding. */
TOVIX_CLAP_STRUCT(clap_event_param_gesture_t, 20, 4);
TOVIX_CLAP_MEMBER(clap_event_param_gesture_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_param_gesture_t, param_id, 16, 4);

/* The 4-byte flags leave a gap up to 24. Nine 8-byte fields then run to 96, and the bar number and
   the two time signature halves (4 + 2 + 2) fill the last 8 bytes exactly. */
TOVIX_CLAP_STRUCT(clap_event_transport_t, 104, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_transport_t, flags, 16, 4);
TOVIX_CLAP_MEMBER(clap_event_transport_t, song_pos_beats, 24, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, song_pos_seconds, 32, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, tempo, 40, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, tempo_inc, 48, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, loop_start_beats, 56, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, loop_end_beats, 64, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, loop_start_seconds, 72, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, loop_end_seconds, 80, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, bar_start, 88, 8);
TOVIX_CLAP_MEMBER(clap_event_transport_t, bar_number, 96, 4);
TOVIX_CLAP_MEMBER(clap_event_transport_t, tsig_num, 100, 2);
TOVIX_CLAP_MEMBER(clap_event_transport_t, tsig_denom, 102, 2);

/* The three data bytes follow the port index directly and end at 21; the alignment of 4 rounds the
   size up to 24. */
TOVIX_CLAP_STRUCT(clap_event_midi_t, 24, 4);
TOVIX_CLAP_MEMBER(clap_event_midi_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_midi_t, port_index, 16, 2);
TOVIX_CLAP_MEMBER(clap_event_midi_t, data, 18, 3);

/* The message bytes lie outside the event, which holds just a pointer and a length. Copying these
   40 bytes does not copy the message. The length ends at 36, and 4 bytes of tail padding complete
   the struct. */
TOVIX_CLAP_STRUCT(clap_event_midi_sysex_t, 40, 8);
TOVIX_CLAP_MEMBER(clap_event_midi_sysex_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_midi_sysex_t, port_index, 16, 2);
TOVIX_CLAP_MEMBER(clap_event_midi_sysex_t, buffer, 24, 8);
TOVIX_CLAP_MEMBER(clap_event_midi_sysex_t, size, 32, 4);

/* Unlike the three bytes of clap_event_midi_t at 18, the data here starts at 20, because it is
   made of 32-bit words: 20 + 16 = 36. */
TOVIX_CLAP_STRUCT(clap_event_midi2_t, 36, 4);
TOVIX_CLAP_MEMBER(clap_event_midi2_t, header, 0, 16);
TOVIX_CLAP_MEMBER(clap_event_midi2_t, port_index, 16, 2);
TOVIX_CLAP_MEMBER(clap_event_midi2_t, data, 20, 16);

TOVIX_CLAP_STRUCT(clap_input_events_t, 24, 8);
TOVIX_CLAP_MEMBER(clap_input_events_t, ctx, 0, 8);
TOVIX_CLAP_MEMBER(clap_input_events_t, size, 8, 8);
TOVIX_CLAP_MEMBER(clap_input_events_t, get, 16, 8);

TOVIX_CLAP_STRUCT(clap_output_events_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_output_events_t, ctx, 0, 8);
TOVIX_CLAP_MEMBER(clap_output_events_t, try_push, 8, 8);

/* The two 4-byte members share one 8-byte slot, which puts the 64-bit mask at 24 without padding. */
TOVIX_CLAP_STRUCT(clap_audio_buffer_t, 32, 8);
TOVIX_CLAP_MEMBER(clap_audio_buffer_t, data32, 0, 8);
TOVIX_CLAP_MEMBER(clap_audio_buffer_t, data64, 8, 8);
TOVIX_CLAP_MEMBER(clap_audio_buffer_t, channel_count, 16, 4);
TOVIX_CLAP_MEMBER(clap_audio_buffer_t, latency, 20, 4);
TOVIX_CLAP_MEMBER(clap_audio_buffer_t, constant_mask, 24, 8);

/* frames_count stands alone before a pointer and leaves 4 bytes unused after 12, while the two
   port counts sit side by side at 40 and 44 and leave none. */
TOVIX_CLAP_STRUCT(clap_process_t, 64, 8);
TOVIX_CLAP_MEMBER(clap_process_t, steady_time, 0, 8);
TOVIX_CLAP_MEMBER(clap_process_t, frames_count, 8, 4);
TOVIX_CLAP_MEMBER(clap_process_t, transport, 16, 8);
TOVIX_CLAP_MEMBER(clap_process_t, audio_inputs, 24, 8);
TOVIX_CLAP_MEMBER(clap_process_t, audio_outputs, 32, 8);
TOVIX_CLAP_MEMBER(clap_process_t, audio_inputs_count, 40, 4);
TOVIX_CLAP_MEMBER(clap_process_t, audio_outputs_count, 44, 4);
TOVIX_CLAP_MEMBER(clap_process_t, in_events, 48, 8);
TOVIX_CLAP_MEMBER(clap_process_t, out_events, 56, 8);

TOVIX_CLAP_STRUCT(clap_istream_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_istream_t, ctx, 0, 8);
TOVIX_CLAP_MEMBER(clap_istream_t, read, 8, 8);

TOVIX_CLAP_STRUCT(clap_ostream_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_ostream_t, ctx, 0, 8);
TOVIX_CLAP_MEMBER(clap_ostream_t, write, 8, 8);

/* The texts are stored in the struct itself, so their capacities are part of the ABI: 16 + 256 =
   272 and 272 + 1024 = 1296. Changing either array length moves all the range values behind it. */
TOVIX_CLAP_STRUCT(clap_param_info_t, 1320, 8);
TOVIX_CLAP_MEMBER(clap_param_info_t, id, 0, 4);
TOVIX_CLAP_MEMBER(clap_param_info_t, flags, 4, 4);
TOVIX_CLAP_MEMBER(clap_param_info_t, cookie, 8, 8);
TOVIX_CLAP_MEMBER(clap_param_info_t, name, 16, 256);
TOVIX_CLAP_MEMBER(clap_param_info_t, module, 272, 1024);
TOVIX_CLAP_MEMBER(clap_param_info_t, min_value, 1296, 8);
TOVIX_CLAP_MEMBER(clap_param_info_t, max_value, 1304, 8);
TOVIX_CLAP_MEMBER(clap_param_info_t, default_value, 1312, 8);

TOVIX_CLAP_STRUCT(clap_plugin_params_t, 48, 8);
TOVIX_CLAP_MEMBER(clap_plugin_params_t, count, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_params_t, get_info, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_params_t, get_value, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_params_t, value_to_text, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_params_t, text_to_value, 32, 8);
TOVIX_CLAP_MEMBER(clap_plugin_params_t, flush, 40, 8);

TOVIX_CLAP_STRUCT(clap_host_params_t, 24, 8);
TOVIX_CLAP_MEMBER(clap_host_params_t, rescan, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_params_t, clear, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_params_t, request_flush, 16, 8);

TOVIX_CLAP_STRUCT(clap_plugin_state_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_state_t, save, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_state_t, load, 8, 8);

TOVIX_CLAP_STRUCT(clap_host_state_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_state_t, mark_dirty, 0, 8);

/* The name starts right after the 4-byte id and pushes flags to 260. The channel count ends at
   268, so 4 bytes of padding precede the port type pointer, and 4 more at the end round 284 up to
   288. */
TOVIX_CLAP_STRUCT(clap_audio_port_info_t, 288, 8);
TOVIX_CLAP_MEMBER(clap_audio_port_info_t, id, 0, 4);
TOVIX_CLAP_MEMBER(clap_audio_port_info_t, name, 4, 256);
TOVIX_CLAP_MEMBER(clap_audio_port_info_t, flags, 260, 4);
TOVIX_CLAP_MEMBER(clap_audio_port_info_t, channel_count, 264, 4);
TOVIX_CLAP_MEMBER(clap_audio_port_info_t, port_type, 272, 8);
TOVIX_CLAP_MEMBER(clap_audio_port_info_t, in_place_pair, 280, 4);

TOVIX_CLAP_STRUCT(clap_plugin_audio_ports_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_t, count, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_t, get, 8, 8);

TOVIX_CLAP_STRUCT(clap_host_audio_ports_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_host_audio_ports_t, is_rescan_flag_supported, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_audio_ports_t, rescan, 8, 8);

/* The input and output halves are padded differently. The first bool at 268 is followed by its
   count at 272 and then a gap up to the pointer at 280; the second bool at 288 has its count at
   292, which ends at 296, where the pointer can follow at once. */
TOVIX_CLAP_STRUCT(clap_audio_ports_config_t, 304, 8);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, id, 0, 4);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, name, 4, 256);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, input_port_count, 260, 4);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, output_port_count, 264, 4);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, has_main_input, 268, 1);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, main_input_channel_count, 272, 4);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, main_input_port_type, 280, 8);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, has_main_output, 288, 1);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, main_output_channel_count, 292, 4);
TOVIX_CLAP_MEMBER(clap_audio_ports_config_t, main_output_port_type, 296, 8);

TOVIX_CLAP_STRUCT(clap_plugin_audio_ports_config_t, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_config_t, count, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_config_t, get, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_config_t, select, 16, 8);

TOVIX_CLAP_STRUCT(clap_host_audio_ports_config_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_audio_ports_config_t, rescan, 0, 8);

TOVIX_CLAP_STRUCT(clap_plugin_audio_ports_config_info_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_config_info_t, current_config, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_audio_ports_config_info_t, get, 8, 8);

/* The name comes last and no member needs more than 4-byte alignment, so 12 + 256 = 268 is also
   the final size. */
TOVIX_CLAP_STRUCT(clap_note_port_info_t, 268, 4);
TOVIX_CLAP_MEMBER(clap_note_port_info_t, id, 0, 4);
TOVIX_CLAP_MEMBER(clap_note_port_info_t, supported_dialects, 4, 4);
TOVIX_CLAP_MEMBER(clap_note_port_info_t, preferred_dialect, 8, 4);
TOVIX_CLAP_MEMBER(clap_note_port_info_t, name, 12, 256);

TOVIX_CLAP_STRUCT(clap_plugin_note_ports_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_note_ports_t, count, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_note_ports_t, get, 8, 8);

TOVIX_CLAP_STRUCT(clap_host_note_ports_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_host_note_ports_t, supported_dialects, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_note_ports_t, rescan, 8, 8);

TOVIX_CLAP_STRUCT(clap_plugin_latency_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_latency_t, get, 0, 8);

TOVIX_CLAP_STRUCT(clap_host_latency_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_latency_t, changed, 0, 8);

/* The five window members share offset 8 because they are alternatives in a union; api says which
   one is meant. Naming them directly in offsetof works because the union itself is anonymous. */
TOVIX_CLAP_STRUCT(clap_window_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_window_t, api, 0, 8);
TOVIX_CLAP_MEMBER(clap_window_t, cocoa, 8, 8);
TOVIX_CLAP_MEMBER(clap_window_t, uikit, 8, 8);
TOVIX_CLAP_MEMBER(clap_window_t, x11, 8, 8);
TOVIX_CLAP_MEMBER(clap_window_t, win32, 8, 8);
TOVIX_CLAP_MEMBER(clap_window_t, ptr, 8, 8);

/* Three one-byte flags and one byte of padding fill the first 4 bytes, so the ratio numbers start
   at 4. */
TOVIX_CLAP_STRUCT(clap_gui_resize_hints_t, 12, 4);
TOVIX_CLAP_MEMBER(clap_gui_resize_hints_t, can_resize_horizontally, 0, 1);
TOVIX_CLAP_MEMBER(clap_gui_resize_hints_t, can_resize_vertically, 1, 1);
TOVIX_CLAP_MEMBER(clap_gui_resize_hints_t, preserve_aspect_ratio, 2, 1);
TOVIX_CLAP_MEMBER(clap_gui_resize_hints_t, aspect_ratio_width, 4, 4);
TOVIX_CLAP_MEMBER(clap_gui_resize_hints_t, aspect_ratio_height, 8, 4);

/* Fifteen function pointers give 15 * 8 = 120. A caller finds each function by its offset alone,
   so inserting one in the middle would make it call the wrong function. */
TOVIX_CLAP_STRUCT(clap_plugin_gui_t, 120, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, is_api_supported, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, get_preferred_api, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, create, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, destroy, 24, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, set_scale, 32, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, get_size, 40, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, can_resize, 48, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, get_resize_hints, 56, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, adjust_size, 64, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, set_size, 72, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, set_parent, 80, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, set_transient, 88, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, suggest_title, 96, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, show, 104, 8);
TOVIX_CLAP_MEMBER(clap_plugin_gui_t, hide, 112, 8);

TOVIX_CLAP_STRUCT(clap_host_gui_t, 40, 8);
TOVIX_CLAP_MEMBER(clap_host_gui_t, resize_hints_changed, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_gui_t, request_resize, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_gui_t, request_show, 16, 8);
TOVIX_CLAP_MEMBER(clap_host_gui_t, request_hide, 24, 8);
TOVIX_CLAP_MEMBER(clap_host_gui_t, closed, 32, 8);

TOVIX_CLAP_STRUCT(clap_plugin_timer_support_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_timer_support_t, on_timer, 0, 8);

TOVIX_CLAP_STRUCT(clap_host_timer_support_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_host_timer_support_t, register_timer, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_timer_support_t, unregister_timer, 8, 8);

TOVIX_CLAP_STRUCT(clap_plugin_posix_fd_support_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_posix_fd_support_t, on_fd, 0, 8);

/* modify_fd stands between register_fd and unregister_fd, so this table does not line up with the
   two-entry timer table above beyond its first slot. */
TOVIX_CLAP_STRUCT(clap_host_posix_fd_support_t, 24, 8);
TOVIX_CLAP_MEMBER(clap_host_posix_fd_support_t, register_fd, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_posix_fd_support_t, modify_fd, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_posix_fd_support_t, unregister_fd, 16, 8);

TOVIX_CLAP_STRUCT(clap_host_thread_check_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_host_thread_check_t, is_main_thread, 0, 8);
TOVIX_CLAP_MEMBER(clap_host_thread_check_t, is_audio_thread, 8, 8);

TOVIX_CLAP_STRUCT(clap_host_log_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_log_t, log, 0, 8);

TOVIX_CLAP_STRUCT(clap_plugin_render_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_plugin_render_t, has_hard_realtime_requirement, 0, 8);
TOVIX_CLAP_MEMBER(clap_plugin_render_t, set, 8, 8);

/* These flags are 8 bytes wide, while the flags members checked earlier are 4. The two counts fill
   the first 8 bytes, so no padding is needed before them. */
TOVIX_CLAP_STRUCT(clap_voice_info_t, 16, 8);
TOVIX_CLAP_MEMBER(clap_voice_info_t, voice_count, 0, 4);
TOVIX_CLAP_MEMBER(clap_voice_info_t, voice_capacity, 4, 4);
TOVIX_CLAP_MEMBER(clap_voice_info_t, flags, 8, 8);

/* A table with one function is as large as one pointer, so the size check here fails as soon as a
   second member is added. */
TOVIX_CLAP_STRUCT(clap_plugin_voice_info_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_voice_info_t, get, 0, 8);

TOVIX_CLAP_STRUCT(clap_host_voice_info_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_voice_info_t, changed, 0, 8);

TOVIX_CLAP_STRUCT(clap_plugin_tail_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_plugin_tail_t, get, 0, 8);

/* The layout equals that of clap_host_latency_t and clap_host_voice_info_t, down to the member
   name, so nothing in the bytes tells these tables apart; the type used to read one has to be
   right. */
TOVIX_CLAP_STRUCT(clap_host_tail_t, 8, 8);
TOVIX_CLAP_MEMBER(clap_host_tail_t, changed, 0, 8);

#endif /* TOVIX_PLUGIN_CLAP_ABI_LAYOUT_H */
