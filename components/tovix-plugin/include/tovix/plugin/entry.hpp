// The CLAP entry point and plug-in factory of a bundle.
//
// What it offers: `TOVIX_CLAP_ENTRY(registrations...)` defines the one symbol a bundle exports,
// `clap_entry`, whose factory ("clap.plugin-factory") lists the given plug-ins in order and
// creates them. Use it once per bundle, in one source file:
//
//   class MySynth : public tovix::plugin::Plugin {
//    public:
//     static tovix::plugin::PluginInfo plugin_info();   // descriptor and capabilities
//     ...
//   };
//   TOVIX_CLAP_ENTRY(tovix::plugin::registration<MySynth>(), tovix::plugin::registration<MyFx>())
//
// The entry tolerates repeated init/deinit pairs (counted); descriptors are built on the first
// init and stay valid for the life of the process. Build the bundle with `tovix_clap_bundle`
// (bundles/clap_bundle.cmake), which exports `clap_entry` and nothing else.
#pragma once

#include <memory>
#include <span>

#include "tovix/plugin/clap_abi.h"
#include "tovix/plugin/plugin.hpp"

namespace tovix::plugin {

struct PluginRegistration {
  PluginInfo (*info)() = nullptr;
  std::unique_ptr<Plugin> (*create)() = nullptr;
};

template <class P>
PluginRegistration registration() {
  return PluginRegistration{&P::plugin_info, []() -> std::unique_ptr<Plugin> { return std::make_unique<P>(); }};
}

namespace detail {
bool entry_init(std::span<const PluginRegistration> plugins, const char* plugin_path) noexcept;
void entry_deinit() noexcept;
const void* entry_get_factory(const char* factory_id) noexcept;
}  // namespace detail

}  // namespace tovix::plugin

#define TOVIX_CLAP_ENTRY(...)                                                                          \
  namespace {                                                                                         \
  const ::tovix::plugin::PluginRegistration* tovix_clap_registrations(std::size_t* count) {           \
    static const ::tovix::plugin::PluginRegistration list[] = {__VA_ARGS__};                          \
    *count = sizeof(list) / sizeof(list[0]);                                                          \
    return list;                                                                                      \
  }                                                                                                   \
  bool tovix_clap_entry_init(const char* path) {                                                      \
    std::size_t count = 0;                                                                            \
    const ::tovix::plugin::PluginRegistration* list = tovix_clap_registrations(&count);               \
    return ::tovix::plugin::detail::entry_init({list, count}, path);                                  \
  }                                                                                                   \
  void tovix_clap_entry_deinit() { ::tovix::plugin::detail::entry_deinit(); }                         \
  const void* tovix_clap_entry_get_factory(const char* id) {                                          \
    return ::tovix::plugin::detail::entry_get_factory(id);                                            \
  }                                                                                                   \
  }                                                                                                   \
  extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {          \
      CLAP_VERSION_INIT, &tovix_clap_entry_init, &tovix_clap_entry_deinit, &tovix_clap_entry_get_factory};
