// A bundle that lies to its host, written against the ABI declarations alone, for the host
// library's tests. It prints to standard output while it loads; its factory claims UINT32_MAX
// plug-ins, of which index 1 and everything from 5 on is NULL and index 2 has neither id nor name.
// The plug-ins that exist fill every output sample with 1.0 and then:
//   "org.tovix.test.liar.error"   returns CLAP_PROCESS_ERROR;
//   "org.tovix.test.liar.status"  returns 42, a status the ABI does not define;
//   "org.tovix.test.liar.wide"    returns CLAP_PROCESS_CONTINUE, but claims an output port of
//                                 UINT32_MAX channels.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "tovix/plugin/clap_abi.h"

namespace {

enum class Lie : std::uint8_t { Error, Status, Wide };

const char* const INSTRUMENT[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, nullptr};
const char* const EFFECT[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};

const clap_plugin_descriptor_t DESCRIPTORS[] = {
    {CLAP_VERSION_INIT, "org.tovix.test.liar.error", "Liar Error", nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, INSTRUMENT},
    {CLAP_VERSION_INIT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {CLAP_VERSION_INIT, "org.tovix.test.liar.status", "Liar Status", "", "", "", "", "", "",
     EFFECT},
    {CLAP_VERSION_INIT, "org.tovix.test.liar.wide", "Liar Wide", nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, EFFECT},
};
// Factory index -> DESCRIPTORS entry; index 1 has none.
const clap_plugin_descriptor_t* descriptor_at(std::uint32_t index) {
  switch (index) {
    case 0:
      return &DESCRIPTORS[0];
    case 2:
      return &DESCRIPTORS[1];
    case 3:
      return &DESCRIPTORS[2];
    case 4:
      return &DESCRIPTORS[3];
    default:
      return nullptr;
  }
}

struct Liar {
  clap_plugin_t plugin{};
  Lie lie = Lie::Error;
};

Lie lie_of(const clap_plugin_t* p) {
  return static_cast<const Liar*>(p->plugin_data)->lie;
}

const clap_plugin_audio_ports_t AUDIO_PORTS{
    [](const clap_plugin_t*, bool is_input) -> std::uint32_t { return is_input ? 0 : 1; },
    [](const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) {
      if (is_input || index != 0) return false;
      std::memset(info, 0, sizeof *info);
      std::strcpy(info->name, "Out");
      info->flags = CLAP_AUDIO_PORT_IS_MAIN;
      info->channel_count = lie_of(p) == Lie::Wide ? UINT32_MAX : 2;
      info->in_place_pair = CLAP_INVALID_ID;
      return true;
    }};

clap_process_status process(const clap_plugin_t* p, const clap_process_t* process) {
  for (std::uint32_t port = 0; port < process->audio_outputs_count; ++port) {
    const clap_audio_buffer_t& b = process->audio_outputs[port];
    for (std::uint32_t c = 0; c < b.channel_count; ++c)
      for (std::uint32_t i = 0; i < process->frames_count; ++i) b.data32[c][i] = 1.0f;
  }
  switch (lie_of(p)) {
    case Lie::Error:
      return CLAP_PROCESS_ERROR;
    case Lie::Status:
      return 42;
    case Lie::Wide:
      return CLAP_PROCESS_CONTINUE;
  }
  return CLAP_PROCESS_ERROR;
}

const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t*, const char* id) {
  if (id == nullptr) return nullptr;
  Lie lie;
  if (std::strcmp(id, DESCRIPTORS[0].id) == 0)
    lie = Lie::Error;
  else if (std::strcmp(id, DESCRIPTORS[2].id) == 0)
    lie = Lie::Status;
  else if (std::strcmp(id, DESCRIPTORS[3].id) == 0)
    lie = Lie::Wide;
  else
    return nullptr;
  auto* liar = new (std::nothrow) Liar{};
  if (liar == nullptr) return nullptr;
  liar->lie = lie;
  clap_plugin_t& p = liar->plugin;
  p.desc = lie == Lie::Error    ? &DESCRIPTORS[0]
           : lie == Lie::Status ? &DESCRIPTORS[2]
                                : &DESCRIPTORS[3];
  p.plugin_data = liar;
  p.init = [](const clap_plugin_t*) { return true; };
  p.destroy = [](const clap_plugin_t* self) { delete static_cast<Liar*>(self->plugin_data); };
  p.activate = [](const clap_plugin_t*, double, std::uint32_t, std::uint32_t) { return true; };
  p.deactivate = [](const clap_plugin_t*) {};
  p.start_processing = [](const clap_plugin_t*) { return true; };
  p.stop_processing = [](const clap_plugin_t*) {};
  p.reset = [](const clap_plugin_t*) {};
  p.process = &process;
  p.get_extension = [](const clap_plugin_t*, const char* ext) -> const void* {
    return ext != nullptr && std::strcmp(ext, CLAP_EXT_AUDIO_PORTS) == 0 ? &AUDIO_PORTS : nullptr;
  };
  p.on_main_thread = [](const clap_plugin_t*) {};
  return &p;
}

const clap_plugin_factory_t FACTORY{
    [](const clap_plugin_factory_t*) -> std::uint32_t { return UINT32_MAX; },
    [](const clap_plugin_factory_t*, std::uint32_t index) { return descriptor_at(index); },
    &create};

bool entry_init(const char* path) {
  // Chatter of the kind many bundles print while they load, through stdio and straight to the fd.
  std::printf("liar: loading %s\n", path != nullptr ? path : "?");
  std::fflush(stdout);
  const char line[] = "done\tnot a real answer\tok\n";
  const ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
  (void)written;
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT, &entry_init, [] {},
    [](const char* id) -> const void* {
      return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FACTORY : nullptr;
    }};
