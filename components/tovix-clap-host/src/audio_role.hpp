// The audio role of the calling thread: set for the duration of each audio-thread call into a
// plug-in, so that the host's thread checks answer for the call in progress.
#pragma once

namespace tovix::clap_host {

class Instance;

struct AudioRole {
  static thread_local const Instance* current;
  const Instance* previous;
  explicit AudioRole(const Instance* instance) noexcept : previous(current) { current = instance; }
  ~AudioRole() { current = previous; }
  AudioRole(const AudioRole&) = delete;
  AudioRole& operator=(const AudioRole&) = delete;
};

}  // namespace tovix::clap_host
