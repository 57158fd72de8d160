// The process-wide instance registry: every live plug-in instance (with its own spec store, its
// swap targets and its audio tap) and every monitor instance (an audio tap only) under a short
// instance id, with the logical time of its last use. The bridge answers from it.
//
// Index
//   tick::next                 the logical clock (1, 2, 3, ... per process)
//   Instance                   a plug-in or a monitor entry
//   InstanceHandle             an owner's registration; dropping it removes the entry
//   add, add_monitor, remove   entering and removing instances
//   LockedRegistry, lock       the registry under its mutex, for the dispatcher
//   claim_id, mint_id          choosing an id
//   list, summarize            the instance listing
//
// One mutex guards the whole registry, its id counter included; it is held only for map
// operations, id claims and the listing. Lock order: the registry first, a live spec cell second
// (the listing reads each plug-in's live spec with the registry locked), never the other way
// round. A failure that unwinds while the lock is held marks the registry poisoned for good:
// `add`, `add_monitor` and `lock` then throw "instance registry poisoned" and `remove` does
// nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/mcp_bridge/plugin_session.hpp"
#include "tovix/mcp_rendezvous/records.hpp"

namespace tovix::mcp_bridge {

using frontier_builder::AudioTap;
using frontier_builder::SpecStoreHandle;
using mcp_rendezvous::InstanceMeta;

inline constexpr std::string_view REGISTRY_POISONED = "instance registry poisoned";

namespace tick {
// The next value of the process's logical clock: unique and increasing, the first is 1.
[[nodiscard]] std::uint64_t next() noexcept;
}  // namespace tick

struct PluginInstance {
  SpecStoreHandle store;
  SwapTargets targets;
  std::shared_ptr<AudioTap> tap;
  std::uint64_t touched = 0;
};

struct MonitorInstance {
  std::string name;
  std::shared_ptr<AudioTap> tap;
  std::uint64_t touched = 0;
};

using Instance = std::variant<PluginInstance, MonitorInstance>;

[[nodiscard]] std::uint64_t touched_of(const Instance& instance) noexcept;

// The owner's registration: holds the id; dropping it removes the entry (if still entered).
class InstanceHandle {
 public:
  explicit InstanceHandle(std::string id) : id_(std::move(id)) {}
  InstanceHandle(InstanceHandle&& other) noexcept
      : id_(std::move(other.id_)), live_(std::exchange(other.live_, false)) {}
  InstanceHandle& operator=(InstanceHandle&& other) noexcept;
  InstanceHandle(const InstanceHandle&) = delete;
  InstanceHandle& operator=(const InstanceHandle&) = delete;
  ~InstanceHandle();

  [[nodiscard]] const std::string& id() const noexcept { return id_; }

 private:
  std::string id_;
  bool live_ = true;
};

// Hashes ids with keys drawn at random once per process, so the listing order is unspecified.
struct KeyedIdHash {
  [[nodiscard]] std::size_t operator()(std::string_view id) const noexcept;
  using is_transparent = void;
};

struct Registry {
  std::unordered_map<std::string, Instance, KeyedIdHash, std::equal_to<>> instances;
  std::uint32_t counter = 0;  // minted ids so far (wrapping)
};

// The registry under its mutex; the lock is released with the object.
class LockedRegistry {
 public:
  LockedRegistry(std::unique_lock<std::mutex> lock, Registry& registry, bool& poisoned) noexcept
      : lock_(std::move(lock)),
        registry_(&registry),
        poisoned_(&poisoned),
        exceptions_(std::uncaught_exceptions()) {}
  LockedRegistry(LockedRegistry&&) = delete;
  LockedRegistry& operator=(LockedRegistry&&) = delete;
  ~LockedRegistry() {
    if (std::uncaught_exceptions() > exceptions_) *poisoned_ = true;
  }

  [[nodiscard]] Registry& operator*() noexcept { return *registry_; }
  [[nodiscard]] Registry* operator->() noexcept { return registry_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Registry* registry_;
  bool* poisoned_;
  int exceptions_;
};

// Locks the process's registry (created on first use). Throws "instance registry poisoned" when
// it is poisoned.
[[nodiscard]] LockedRegistry lock();

// Enters a plug-in instance with a new, empty spec store; `touched` is the next clock value.
[[nodiscard]] InstanceHandle add(SwapTargets targets, std::shared_ptr<AudioTap> tap,
                                 std::optional<std::string> preferred_id);
// Enters a monitor instance (the probe's).
[[nodiscard]] InstanceHandle add_monitor(std::shared_ptr<AudioTap> tap, std::string name,
                                         std::optional<std::string> preferred_id);
// Removes the entry with this id, if any. Never throws; does nothing on a poisoned registry.
void remove(std::string_view id) noexcept;
// Called once the process's descriptor is published: from then on every add and remove touches
// it, so that clients which remember the instances of this process ask for them again.
void descriptor_published(const std::filesystem::path& descriptor) noexcept;

// True for 8 lower-case hexadecimal digits, the form of a minted id.
[[nodiscard]] bool is_minted_id(std::string_view id) noexcept;
// A minted id: the low 32 bits of SipHash-1-3 (zero keys) over the process id, the counter (both
// 4 bytes little-endian) and the wall clock in nanoseconds since the epoch (16 bytes LE, 0 before
// it), as 8 lower-case hexadecimal digits. An identifier, not a secret.
[[nodiscard]] std::string mint_id(std::uint32_t pid, std::uint32_t counter,
                                  unsigned __int128 epoch_ns);
// The preferred id when it has the minted form and no entry holds it (an id stored in a project
// is outside input); otherwise a freshly minted id (the counter goes up by one, wrapping).
[[nodiscard]] std::string claim_id(Registry& registry, const std::optional<std::string>& preferred);

// One record per entry, in the map's order. Locks each plug-in's live spec cell in turn.
[[nodiscard]] std::vector<InstanceMeta> list(const Registry& registry);

// "synth: " for an instrument, then the op names of the first dsp_graph node's graph joined with
// " → ", or "empty" when there is no such node, it holds no graph or its graph has no nodes.
[[nodiscard]] std::string summarize(const spec::TovixSpec& spec);

}  // namespace tovix::mcp_bridge
