// The bundle's entry and plug-in factory: counted init/deinit, descriptors built once, instances
// created by plug-in id.
#include <atomic>
#include <cstring>
#include <mutex>

#include "tovix/plugin/entry.hpp"
#include "wrapper.hpp"

namespace tovix::plugin::detail {
namespace {

// A descriptor with the storage its C strings point into; never moved once built.
struct DescriptorStore {
  // A copy, so that create_plugin can still call its info() and create() after the caller's span
  // is gone.
  PluginRegistration registration;
  // Owns the strings; it has to be filled before clap, whose pointers lead into it.
  PluginDescriptor descriptor;
  std::vector<const char*> features;
  clap_plugin_descriptor_t clap{};
};

// The pointer is borrowed from the argument, so pass a member of a stored descriptor, not a
// temporary.
const char* optional_text(const std::optional<std::string>& text) noexcept {
  return text ? text->c_str() : nullptr;
}

// The mutex covers counting and building in entry_init and entry_deinit. The factory callbacks
// take no lock: they read the list only after seeing ready set.
struct Entry {
  std::mutex mutex;
  int init_count = 0;
  std::atomic<bool> ready{false};
  // Built on the first init and kept for the life of the process, so that descriptor pointers a
  // host still holds stay valid.
  std::vector<std::unique_ptr<DescriptorStore>> descriptors;
  clap_plugin_factory_t factory{};
};

Entry& entry() {
  static Entry e;
  return e;
}

// Compares by content, and the first match wins. A null id finds nothing.
const DescriptorStore* find(const char* plugin_id) noexcept {
  if (plugin_id == nullptr) return nullptr;
  for (const auto& store : entry().descriptors)
    if (store->descriptor.id == plugin_id) return store.get();
  return nullptr;
}

// Runs under the entry mutex. It can throw halfway through, in which case entry_init clears the
// partial list.
void build_descriptors(std::span<const PluginRegistration> plugins) {
  Entry& e = entry();
  for (const PluginRegistration& registration : plugins) {
    // Allocated on its own, so that growth of the list moves only the owning pointer and the
    // addresses handed to C stay put.
    auto store = std::make_unique<DescriptorStore>();
    store->registration = registration;
    store->descriptor = registration.info().descriptor;
    const PluginDescriptor& d = store->descriptor;
    for (const std::string& feature : d.features) store->features.push_back(feature.c_str());
    // CLAP reads the feature list up to a null pointer, so an empty list still needs this entry.
    store->features.push_back(nullptr);
    store->clap = clap_plugin_descriptor_t{d.clap_version,        d.id.c_str(),
                                           d.name.c_str(),        d.vendor.c_str(),
                                           d.url.c_str(),         optional_text(d.manual_url),
                                           optional_text(d.support_url), d.version.c_str(),
                                           d.description.c_str(), store->features.data()};
    e.descriptors.push_back(std::move(store));
  }
  // The callbacks capture nothing, as C function pointers require, and reach the shared state
  // through entry().
  e.factory.get_plugin_count = [](const clap_plugin_factory_t*) noexcept -> std::uint32_t {
    return entry().ready.load(std::memory_order_acquire) ? static_cast<std::uint32_t>(entry().descriptors.size()) : 0;
  };
  e.factory.get_plugin_descriptor = [](const clap_plugin_factory_t*,
                                       std::uint32_t index) noexcept -> const clap_plugin_descriptor_t* {
    Entry& en = entry();
    if (!en.ready.load(std::memory_order_acquire) || index >= en.descriptors.size()) return nullptr;
    return &en.descriptors[index]->clap;
  };
  e.factory.create_plugin = [](const clap_plugin_factory_t*, const clap_host_t* host,
                               const char* plugin_id) noexcept -> const clap_plugin_t* {
    if (!entry().ready.load(std::memory_order_acquire) || host == nullptr ||
        !clap_version_is_compatible(host->clap_version))
      return nullptr;
    const DescriptorStore* store = find(plugin_id);
    if (store == nullptr) return nullptr;
    try {
      // The host owns the new instance through the returned table, whose destroy callback deletes
      // it. An exception must not cross the C boundary, so a failed creation becomes null.
      auto* wrapper = new Wrapper(host, &store->clap, store->registration.info(), store->registration.create());
      return wrapper->clap();
    } catch (...) {
      return nullptr;
    }
  };
}

}  // namespace

bool entry_init(std::span<const PluginRegistration> plugins, const char* plugin_path) noexcept {
  (void)plugin_path;
  Entry& e = entry();
  const std::lock_guard lock(e.mutex);
  try {
    // Later inits find the list filled and only raise the count; the span they pass is not read.
    if (e.descriptors.empty() && !plugins.empty()) build_descriptors(plugins);
  } catch (...) {
    // A half-built list would look finished to the next init, which could then not retry.
    e.descriptors.clear();
    return false;
  }
  ++e.init_count;
  // The release store pairs with the acquire loads in the callbacks, which then see the finished
  // descriptors and factory table.
  e.ready.store(true, std::memory_order_release);
  return true;
}

void entry_deinit() noexcept {
  Entry& e = entry();
  const std::lock_guard lock(e.mutex);
  // A surplus deinit is ignored, so the count never goes below zero.
  if (e.init_count == 0) return;
  // After two inits the first deinit leaves the factory usable and the second closes it. The
  // descriptors remain.
  if (--e.init_count == 0) e.ready.store(false, std::memory_order_release);
}

const void* entry_get_factory(const char* factory_id) noexcept {
  if (factory_id == nullptr || !entry().ready.load(std::memory_order_acquire)) return nullptr;
  if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) != 0) return nullptr;
  return &entry().factory;
}

}  // namespace tovix::plugin::detail
