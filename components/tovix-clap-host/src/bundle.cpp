/*
 * Loads a CLAP bundle into the process, starts it through its `clap_entry`, and reads the plug-in
 * descriptors its factory offers. `Bundle::open` works in a fixed order (load, symbol lookup,
 * version check, init, factory) and returns a `Failure` at the first step that does not succeed.
 * The destructor undoes this in reverse, so code and descriptors of the bundle may be used only
 * while the `Bundle` lives. A missing factory is not an error: the count is then 0 and lookups
 * find nothing. Descriptor text is copied into owned strings and turned into valid UTF-8 on the
 * way.
 */
#include "tovix/clap_host/bundle.hpp"

#include <dlfcn.h>

#include <cstring>

namespace tovix::clap_host {

// The switch has no default, so a compiler can warn about an enumerator without a text; a value
// outside the list reaches the last return.
std::string_view host_error_text(HostError error) noexcept {
  switch (error) {
    case HostError::OpenFailed: return "cannot load the bundle";
    case HostError::NoEntry: return "the bundle exports no clap_entry";
    case HostError::IncompatibleVersion: return "incompatible CLAP version";
    case HostError::EntryInitFailed: return "clap_entry init failed";
    case HostError::NoFactory: return "the bundle has no plug-in factory";
    case HostError::UnknownPlugin: return "no plug-in with this id";
    case HostError::CreateFailed: return "the factory could not create the plug-in";
    case HostError::InitFailed: return "the plug-in's init failed";
    case HostError::WrongState: return "not allowed in the instance's current state";
    case HostError::ActivateFailed: return "activate failed";
    case HostError::StartFailed: return "start_processing failed";
    case HostError::NoExtension: return "the plug-in does not offer the extension";
    case HostError::StateSaveFailed: return "the plug-in could not save its state";
    case HostError::StateLoadFailed: return "the plug-in refused the state";
    case HostError::GuiFailed: return "gui call failed";
    case HostError::ScanFailed: return "the scan failed";
    case HostError::UnusablePorts: return "the audio ports are too many or too wide to serve";
  }
  return "host error";
}

// With the detail "x.clap", NoEntry gives "the bundle exports no clap_entry: x.clap"; an empty
// detail drops the colon as well.
std::string Failure::message() const {
  std::string text(host_error_text(error));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// Null gives an empty string, and at most `max_bytes` bytes are read, so a missing terminator
// cannot make the read run on. Each byte that does not belong to a valid sequence becomes U+FFFD,
// three bytes long, so the result can be longer than the input.
std::string text_from_plugin(const char* text, std::size_t max_bytes) {
  if (text == nullptr) return {};
  const std::string_view in(text, strnlen(text, max_bytes));
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    // Continuation bytes, 0xC0, 0xC1 and everything above 0xF4 match no branch; `len` stays 0 and
    // marks them invalid.
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, min = 0x10000;
    // The length is checked before any continuation byte is read, so a character cut off at the
    // end of the input counts as invalid.
    bool ok = len > 0 && i + len <= in.size();
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, 0xE2 & 0x0F is 2, then 0x82,
    // then 0x20AC, the euro sign.
    std::uint32_t cp = len == 1 ? b : (b & (0x7F >> len));
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values
    // above 0x10FFFF are refused too.
    if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character behind a broken lead survives: E2 41 gives
      // U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

bool DescriptorInfo::has_feature(std::string_view feature) const noexcept {
  for (const std::string& f : features)
    if (f == feature) return true;
  return false;
}

Bundle::Bundle(std::filesystem::path path, void* handle, const clap_plugin_entry_t* entry)
    : path_(std::move(path)), handle_(handle), entry_(entry) {}

// `deinit` is code inside the library, so it must run before `dlclose`. `open` builds a Bundle
// only after `init` succeeded, which keeps the two calls paired.
Bundle::~Bundle() {
  if (entry_ != nullptr && entry_->deinit != nullptr) entry_->deinit();
  if (handle_ != nullptr) dlclose(handle_);
}

namespace {

// ThreadSanitizer keeps the exit handlers a bundle registers (its static destructors) in a list of
// its own that outlives the bundle, and calls them at exit after the bundle was closed; under it a
// closed bundle stays mapped. Any other build unloads it.
#if defined(__SANITIZE_THREAD__)
constexpr int KEEP_MAPPED = RTLD_NODELETE;
#else
constexpr int KEEP_MAPPED = 0;
#endif

}  // namespace

Result<std::shared_ptr<Bundle>> Bundle::open(const std::filesystem::path& path) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the bundle's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | KEEP_MAPPED);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(Failure{HostError::OpenFailed, why != nullptr ? why : path.string()});
  }
  const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
  if (entry == nullptr) {
    // No Bundle owns the handle yet, so the early returns have to close it themselves.
    dlclose(handle);
    return std::unexpected(Failure{HostError::NoEntry, path.string()});
  }
  if (!clap_version_is_compatible(entry->clap_version)) {
    dlclose(handle);
    return std::unexpected(Failure{HostError::IncompatibleVersion,
                                   std::to_string(entry->clap_version.major) + "." +
                                       std::to_string(entry->clap_version.minor) + "." +
                                       std::to_string(entry->clap_version.revision)});
  }
  if (entry->init == nullptr || !entry->init(path.c_str())) {
    // After a failed init the only call allowed is none at all: not even deinit.
    dlclose(handle);
    return std::unexpected(Failure{HostError::EntryInitFailed, path.string()});
  }
  // From here the Bundle owns the handle, and dropping the last reference runs `deinit` and
  // unloads.
  std::shared_ptr<Bundle> bundle(new Bundle(path, handle, entry));
  if (entry->get_factory != nullptr)
    bundle->factory_ = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  return bundle;
}

// The number is the plug-in's own claim and is passed on unlimited; the loops below stop at 4096.
std::uint32_t Bundle::plugin_count() const noexcept {
  if (factory_ == nullptr || factory_->get_plugin_count == nullptr) return 0;
  return factory_->get_plugin_count(factory_);
}

DescriptorInfo describe(const clap_plugin_descriptor_t& d) {
  // Keeps a null field apart from an empty one; `id` and `name` have no such distinction and turn
  // null into "".
  const auto optional = [](const char* text) -> std::optional<std::string> {
    if (text == nullptr) return std::nullopt;
    return text_from_plugin(text);
  };
  DescriptorInfo info;
  info.clap_version = d.clap_version;
  info.id = text_from_plugin(d.id);
  info.name = text_from_plugin(d.name);
  info.vendor = optional(d.vendor);
  info.url = optional(d.url);
  info.manual_url = optional(d.manual_url);
  info.support_url = optional(d.support_url);
  info.version = optional(d.version);
  info.description = optional(d.description);
  constexpr std::size_t MAX_FEATURES = 256;
  // The array ends with a null pointer; the limit is tested first, so at most 256 entries are read
  // even without one.
  if (d.features != nullptr)
    for (std::size_t i = 0; i < MAX_FEATURES && d.features[i] != nullptr; ++i)
      info.features.push_back(text_from_plugin(d.features[i]));
  return info;
}

std::optional<DescriptorInfo> Bundle::descriptor(std::uint32_t index) const {
  if (factory_ == nullptr || factory_->get_plugin_descriptor == nullptr) return std::nullopt;
  const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, index);
  if (d == nullptr) return std::nullopt;
  return describe(*d);
}

std::vector<DescriptorInfo> Bundle::descriptors() const {
  std::vector<DescriptorInfo> out;
  const std::uint32_t count = plugin_count();
  // Null descriptors are skipped, so a position in the result need not be the factory index: if
  // index 1 of 3 is null, index 2 lands at position 1.
  for (std::uint32_t i = 0; i < count && i < 4096; ++i)
    if (std::optional<DescriptorInfo> d = descriptor(i)) out.push_back(std::move(*d));
  return out;
}

// Returns the plug-in's own descriptor, not a copy; with duplicate ids the lowest index wins.
const clap_plugin_descriptor_t* Bundle::find(std::string_view plugin_id) const noexcept {
  const std::uint32_t count = plugin_count();
  // A count above 0 implies that `factory_` is set, which is why it can be dereferenced here.
  if (count == 0 || factory_->get_plugin_descriptor == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < count && i < 4096; ++i) {
    const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, i);
    if (d != nullptr && d->id != nullptr && std::string_view(d->id, strnlen(d->id, 4096)) == plugin_id) return d;
  }
  return nullptr;
}

}  // namespace tovix::clap_host
