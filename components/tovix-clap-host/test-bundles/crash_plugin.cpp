// A bundle that misbehaves while it is loaded, for the isolated scan's tests: its entry's init
// aborts the process, or, when TOVIX_TEST_CRASH_MODE is "hang", never returns. Never load it in
// a process that must survive.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tovix/plugin/clap_abi.h"

namespace {

bool crash_init(const char*) {
  const char* mode = std::getenv("TOVIX_TEST_CRASH_MODE");
  if (mode != nullptr && std::strcmp(mode, "hang") == 0)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::abort();
}

void crash_deinit() {}

const void* crash_get_factory(const char*) { return nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT, &crash_init, &crash_deinit, &crash_get_factory};
