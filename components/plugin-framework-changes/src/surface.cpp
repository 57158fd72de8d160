/*
 * Derives from a spec which slots a host should show, in what order and under which names and
 * modules. Shell slots come first, then the bound slots in binding order. The rows can be read out
 * as the maps and list that the parameter information takes, or reduced to one 64-bit signature
 * for comparing two surfaces cheaply.
 */
#include "tovix/plugin_framework_changes/surface.hpp"

#include <algorithm>

#include "tovix/control_surface/modules.hpp"
#include "tovix/numeric/siphash.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::plugin_framework_changes {

// The 0xFF after each part keeps the boundaries in the hash, since that byte does not occur in
// UTF-8 text: ("ab", "c") and ("a", "bc") give different input.
std::uint64_t row_hash(std::string_view a, std::string_view b, std::string_view c) {
  // Rows hash short texts: hash on the stack when they fit, else on the heap.
  constexpr std::size_t STACK_BYTES = 512;
  const std::size_t size = a.size() + b.size() + c.size() + 3;
  const auto hash = [&](std::uint8_t* buffer) {
    std::size_t at = 0;
    for (const std::string_view part : {a, b, c}) {
      std::copy(part.begin(), part.end(), buffer + at);
      at += part.size();
      buffer[at++] = 0xFF;
    }
    return numeric::siphash13(std::span<const std::uint8_t>(buffer, size));
  };
  // The hash covers the first `size` bytes, so the uninitialised rest of the stack buffer has no
  // effect.
  if (size <= STACK_BYTES) {
    std::uint8_t buffer[STACK_BYTES];
    return hash(buffer);
  }
  std::vector<std::uint8_t> buffer(size);
  return hash(buffer.data());
}

std::map<std::string, std::string> HostParamSurface::names() const {
  std::map<std::string, std::string> out;
  for (const auto& [id, row] : rows)
    if (row.name) out.emplace(id, *row.name);
  return out;
}

std::map<std::string, std::string> HostParamSurface::modules() const {
  std::map<std::string, std::string> out;
  for (const auto& [id, row] : rows)
    if (row.module) out.emplace(id, *row.module);
  return out;
}

std::vector<std::string> HostParamSurface::visible() const {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& [id, row] : rows) out.push_back(id);
  return out;
}

// XOR ignores the order of its terms, so the position is hashed with the id to make a reordering
// count. The leading tags matter too: without them a name and a module with the same text would
// cancel out. A surface with no rows gives 0.
std::uint64_t HostParamSurface::signature() const {
  std::uint64_t signature = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [id, row] = rows[i];
    signature ^= row_hash("visible", id, std::to_string(i));
    if (row.name) signature ^= row_hash("name", id, *row.name);
    if (row.module) signature ^= row_hash("module", id, *row.module);
  }
  return signature;
}

HostParamSurface host_param_surface(const spec::TovixSpec& spec) {
  const std::map<std::string, std::string> modules = control_surface::host_param_modules(spec);
  HostParamSurface surface;
  std::map<std::string, std::size_t, std::less<>> seen;  // slot id -> row
  for (const wire::SlotSpec& row : wire::SLOTS) {
    if (row.group != wire::SlotGroup::Shell || seen.contains(row.name)) continue;
    // An index stays valid when `rows` grows and reallocates, which a pointer to the row would
    // not.
    seen.emplace(std::string(row.name), surface.rows.size());
    surface.rows.emplace_back(std::string(row.name), SlotSurface{});
  }
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    const std::string_view id = wire::slot_spec(binding.slot).name;
    std::optional<std::string> name;
    if (!binding.label.empty()) name = binding.label;
    std::optional<std::string> module;
    if (const auto it = modules.find(std::string(id)); it != modules.end()) module = it->second;
    // A slot that already has a row keeps its position. A later non-empty label replaces the name,
    // while an empty one leaves the earlier name in place.
    if (const auto it = seen.find(id); it != seen.end()) {
      SlotSurface& existing = surface.rows[it->second].second;
      if (name) existing.name = std::move(name);
      if (module) existing.module = std::move(module);
      continue;
    }
    seen.emplace(std::string(id), surface.rows.size());
    surface.rows.emplace_back(std::string(id), SlotSurface{std::move(name), std::move(module)});
  }
  return surface;
}

}  // namespace tovix::plugin_framework_changes
