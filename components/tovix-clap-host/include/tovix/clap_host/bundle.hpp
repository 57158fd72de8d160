// Loading CLAP bundles: the failure values of the host library and the loaded bundle.
//
// What it offers:
// - `HostError` / `Failure`: every failure of this library, a fixed text per case plus a detail
//   (the loader's message, the plug-in id, ...); `Failure::message()` is "text: detail".
// - `Bundle`: one `.clap` file opened with dlopen, its `clap_entry` checked (CLAP major version
//   at least 1) and initialised with the file's path, and its plug-in factory. It is shared by
//   the instances created from it and calls `deinit` and closes the file when the last holder
//   lets go. `descriptors()` copies each plug-in descriptor into plain values (texts bounded,
//   invalid UTF-8 replaced by U+FFFD, NULL optional texts kept apart from empty ones).
//
// Opening a bundle runs its code in this process; to look at bundles that may crash, use the
// isolated scan of scan.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/plugin/clap_abi.h"

namespace tovix::clap_host {

enum class HostError : std::uint8_t {
  OpenFailed,
  NoEntry,
  IncompatibleVersion,
  EntryInitFailed,
  NoFactory,
  UnknownPlugin,
  CreateFailed,
  InitFailed,
  WrongState,
  ActivateFailed,
  StartFailed,
  NoExtension,
  StateSaveFailed,
  StateLoadFailed,
  GuiFailed,
  ScanFailed,
  UnusablePorts,
};

[[nodiscard]] std::string_view host_error_text(HostError error) noexcept;

struct Failure {
  HostError error = HostError::OpenFailed;
  std::string detail;
  // The error's text, then ": " and the detail when there is one.
  [[nodiscard]] std::string message() const;
};

template <class T>
using Result = std::expected<T, Failure>;

struct DescriptorInfo {
  clap_version_t clap_version{};
  std::string id;
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::string> url;
  std::optional<std::string> manual_url;
  std::optional<std::string> support_url;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::vector<std::string> features;  // empty also when the list was NULL
  bool has_feature(std::string_view feature) const noexcept;
};

class Bundle {
 public:
  // Opens, checks and initialises the bundle at `path` (the shared object itself on Linux).
  static Result<std::shared_ptr<Bundle>> open(const std::filesystem::path& path);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] const clap_plugin_entry_t& entry() const noexcept { return *entry_; }
  // The plug-in factory, or nothing when the bundle has none.
  [[nodiscard]] const clap_plugin_factory_t* factory() const noexcept { return factory_; }
  [[nodiscard]] std::uint32_t plugin_count() const noexcept;
  // The descriptor at `index`, or nothing when the factory gives none there.
  [[nodiscard]] std::optional<DescriptorInfo> descriptor(std::uint32_t index) const;
  [[nodiscard]] std::vector<DescriptorInfo> descriptors() const;
  // The factory's raw descriptor with this id, or nothing.
  [[nodiscard]] const clap_plugin_descriptor_t* find(std::string_view plugin_id) const noexcept;

 private:
  Bundle(std::filesystem::path path, void* handle, const clap_plugin_entry_t* entry);
  std::filesystem::path path_;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// A plug-in descriptor copied into plain values.
[[nodiscard]] DescriptorInfo describe(const clap_plugin_descriptor_t& descriptor);

// A C string from a plug-in as text: at most `max_bytes`, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string text_from_plugin(const char* text, std::size_t max_bytes = 4096);

}  // namespace tovix::clap_host
