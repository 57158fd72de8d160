/* What the recorder bundle writes down, read by the tests through the bundle's extra factory
 * "org.tovix.test.recorder-log" (the same loaded library the host opened). */
#ifndef TOVIX_TEST_RECORDER_LOG_H
#define TOVIX_TEST_RECORDER_LOG_H

#include <stdint.h>

#define RECORDER_LOG_FACTORY "org.tovix.test.recorder-log"
#define RECORDER_MAX_CALLS 64
#define RECORDER_MAX_EVENTS 256

typedef struct recorder_event {
  uint16_t type;
  uint32_t time;
  int16_t key;
  double velocity;
} recorder_event_t;

typedef struct recorder_call {
  int64_t steady_time;
  uint32_t frames;
  uint32_t input_ports;
  uint32_t input_channels;  /* of the first input port */
  uint32_t output_ports;
  uint32_t output_channels; /* of the first output port */
  uint32_t event_count;
  recorder_event_t events[RECORDER_MAX_EVENTS];
} recorder_call_t;

typedef struct recorder_log {
  uint32_t calls;                 /* process calls so far (only the first RECORDER_MAX_CALLS kept) */
  recorder_call_t call[RECORDER_MAX_CALLS];
  uint32_t max_frames;            /* of the last activation */
  double sample_rate;
  uint32_t gui_creates, gui_shows, gui_hides, gui_destroys;
  uint32_t main_thread_callbacks;
  const void *host;               /* the host of the last instance */
} recorder_log_t;

#endif
