/*
 * Keeps the process's table of live instances and the ids they go by. add and add_monitor claim an
 * id and enter the entry in one locked section, then, with the lock released, touch the published
 * descriptor and hand back a handle whose destruction calls remove. One Global holds the mutex,
 * the map, the mint counter and the poison flag; the logical clock and the descriptor pointer are
 * atomics outside it. list must run with the registry locked by its caller, since it walks the map
 * without locking it.
 */
#include "tovix/mcp_bridge/instances.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/numeric/siphash.hpp"

namespace tovix::mcp_bridge {

namespace {

// The process's registry: created on first use, never destroyed (owners drop their handles during
// static destruction in any order).
struct Global {
  std::mutex mutex;
  Registry registry;
  bool poisoned = false;  // guarded by mutex
};

Global& global() {
  static Global* const g = new Global;
  return *g;
}

std::atomic<std::uint64_t> clock_value{1};

template <class T>
void put_le(std::uint8_t* out, T value, int bytes) {
  // Lowest byte first: 0x1234 over 2 bytes is written as 0x34, 0x12. `bytes` must not exceed the
  // size of T, or the shift would be undefined.
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

unsigned __int128 epoch_nanos() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
}

}  // namespace

std::uint64_t tick::next() noexcept {
  // fetch_add returns the value before the increment, so a start of 1 makes the first tick 1.
  // Relaxed order is enough: the atomic increment alone keeps the values unique, and no other data
  // is published through the clock.
  return clock_value.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t touched_of(const Instance& instance) noexcept {
  return std::visit([](const auto& i) { return i.touched; }, instance);
}

InstanceHandle& InstanceHandle::operator=(InstanceHandle&& other) noexcept {
  if (this != &other) {
    // The entry held so far goes first, while id_ still names it. `other` ends up not live, so its
    // destructor removes nothing.
    if (live_) remove(id_);
    id_ = std::move(other.id_);
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

InstanceHandle::~InstanceHandle() {
  if (live_) remove(id_);
}

std::size_t KeyedIdHash::operator()(std::string_view id) const noexcept {
  // Drawn once, because the map needs an id to hash the same way for as long as it holds it.
  static const std::array<std::uint64_t, 2> keys = [] {
    std::random_device rd;
    return std::array<std::uint64_t, 2>{(std::uint64_t{rd()} << 32) ^ rd(),
                                        (std::uint64_t{rd()} << 32) ^ rd()};
  }();
  return static_cast<std::size_t>(numeric::siphash13(
      std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()), keys[0], keys[1]));
}

LockedRegistry lock() {
  Global& g = global();
  std::unique_lock guard(g.mutex);
  if (g.poisoned) throw std::runtime_error(std::string(REGISTRY_POISONED));
  // LockedRegistry cannot be moved; it is built directly in the caller's variable, so the mutex
  // stays held without a gap until that variable's scope ends.
  return LockedRegistry(std::move(guard), g.registry, g.poisoned);
}

namespace {

std::atomic<const std::filesystem::path*> published_descriptor{nullptr};

// Tells the clients that remember this process's instances that they changed.
void touch_published_descriptor() noexcept {
  // Null until descriptor_published has run, so earlier adds and removes touch nothing. The
  // acquire pairs with the release store there, so the path is fully built when it is read.
  if (const std::filesystem::path* descriptor = published_descriptor.load(std::memory_order_acquire))
    mcp_rendezvous::touch_descriptor(*descriptor);
}

}  // namespace

void descriptor_published(const std::filesystem::path& descriptor) noexcept {
  // The first call's path is kept; a later call stores the same pointer again, whatever it passes.
  // If the copy fails, the pointer stays null and changes go untold.
  static const std::filesystem::path* const kept = [&]() noexcept -> const std::filesystem::path* {
    try {
      return new std::filesystem::path(descriptor);  // read by every later change, never freed
    } catch (...) {
      return nullptr;
    }
  }();
  published_descriptor.store(kept, std::memory_order_release);
}

InstanceHandle add(SwapTargets targets, std::shared_ptr<AudioTap> tap,
                   std::optional<std::string> preferred_id) {
  std::string id;
  {
    LockedRegistry registry = lock();
    // The claim and the emplace share one lock, so no other thread can take the id in between. An
    // exception in this block unwinds through LockedRegistry and poisons the registry.
    id = claim_id(*registry, preferred_id);
    registry->instances.emplace(id, PluginInstance{frontier_builder::new_spec_store(),
                                                   std::move(targets), std::move(tap), tick::next()});
  }
  // Touched only after the entry is in and the lock is free, so a client that asks again at once
  // finds the new instance.
  touch_published_descriptor();
  return InstanceHandle(std::move(id));
}

InstanceHandle add_monitor(std::shared_ptr<AudioTap> tap, std::string name,
                           std::optional<std::string> preferred_id) {
  std::string id;
  {
    LockedRegistry registry = lock();
    id = claim_id(*registry, preferred_id);
    registry->instances.emplace(id, MonitorInstance{std::move(name), std::move(tap), tick::next()});
  }
  touch_published_descriptor();
  return InstanceHandle(std::move(id));
}

void remove(std::string_view id) noexcept {
  Global& g = global();
  std::optional<Instance> removed;
  {
    std::unique_lock guard(g.mutex);
    if (g.poisoned) return;
    // The transparent hash and equality look up the string_view as it is, with no temporary string
    // whose allocation could throw in this noexcept function.
    auto it = g.registry.instances.find(id);
    if (it == g.registry.instances.end()) return;
    removed.emplace(std::move(it->second));
    g.registry.instances.erase(it);
  }
  touch_published_descriptor();
  // The instance's shares (spec store, swap targets, tap) are dropped here, with the registry
  // unlocked, so that nothing they release can wait on it.
}

bool is_minted_id(std::string_view id) noexcept {
  if (id.size() != 8) return false;
  for (const char c : id) {
    // Upper-case digits are refused because mint_id prints lower-case ones: "0000002a" passes,
    // "0000002A" does not.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string mint_id(std::uint32_t pid, std::uint32_t counter, unsigned __int128 epoch_ns) {
  // 24 bytes: 4 for the process id, 4 for the counter, 16 for the time.
  std::array<std::uint8_t, 24> bytes{};
  put_le(bytes.data(), pid, 4);
  put_le(bytes.data() + 4, counter, 4);
  put_le(bytes.data() + 8, epoch_ns, 16);
  const auto value = static_cast<std::uint32_t>(numeric::siphash13(bytes));
  // Eight digits and the terminator that snprintf writes; a value of 0x2a becomes "0000002a".
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08x", value);
  return std::string(text.data(), 8);
}

std::string claim_id(Registry& registry, const std::optional<std::string>& preferred) {
  if (preferred && is_minted_id(*preferred) && !registry.instances.contains(*preferred))
    return *preferred;
  // Repeats while the minted id is taken. The counter changes on every round, so the hash input
  // differs even if the clock has not moved. The caller must hold the registry lock, which guards
  // the counter too.
  for (;;) {
    ++registry.counter;  // wraps
    std::string id =
        mint_id(static_cast<std::uint32_t>(::getpid()), registry.counter, epoch_nanos());
    if (!registry.instances.contains(id)) return id;
  }
}

std::string summarize(const spec::TovixSpec& spec) {
  std::string out = spec.synth ? "synth: " : "";
  const spec::NodeSpec* first = nullptr;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type == spec::NodeType::DspGraph) {
      first = &n;
      break;
    }
  }
  // The prefix survives here: a synth spec without a usable graph gives "synth: empty".
  if (first == nullptr || !first->dsp || first->dsp->nodes.empty()) return out + "empty";
  bool later = false;
  for (const node_graph::Node& node : first->dsp->nodes) {
    if (later) out += " → ";
    out += node.op.name();
    later = true;
  }
  return out;
}

std::vector<InstanceMeta> list(const Registry& registry) {
  std::vector<InstanceMeta> out;
  out.reserve(registry.instances.size());
  for (const auto& [id, instance] : registry.instances) {
    if (const auto* plugin = std::get_if<PluginInstance>(&instance)) {
      InstanceMeta meta{id, {}, mcp_rendezvous::InstanceFamily::Effect, {}, plugin->touched};
      // Registry locked first, live spec cell second.
      plugin->targets->with_live_spec([&meta](const spec::TovixSpec& live) {
        meta.name = live.identity.name;
        meta.family = live.synth ? mcp_rendezvous::InstanceFamily::Synth
                                 : mcp_rendezvous::InstanceFamily::Effect;
        meta.summary = summarize(live);
      });
      out.push_back(std::move(meta));
    } else {
      const auto& monitor = std::get<MonitorInstance>(instance);
      // A monitor without a tap is still listed, with the summary "monitor: " and no label.
      out.push_back(InstanceMeta{id, monitor.name, mcp_rendezvous::InstanceFamily::Monitor,
                                 "monitor: " + (monitor.tap ? monitor.tap->label() : std::string()),
                                 monitor.touched});
    }
  }
  return out;
}

}  // namespace tovix::mcp_bridge
