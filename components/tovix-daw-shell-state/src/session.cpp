/*
 * Swaps the session's live spec, steps through its undo and redo history, and keeps the saved
 * session record in the params in line with it. Every swap ends in apply_locked, whose callers
 * hold the session's apply lock: it binds automation, compiles in the engine, and only then
 * changes the overlay, the history and the cell and persists the result. Captures combine a spec
 * with its bound slots' values and an instance id. While SessionGuard holds unreadable bytes, the
 * persist functions write nothing; a successful apply releases that hold.
 */
#include "tovix/daw_shell_state/session.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <utility>

#include "tovix/numeric/rules.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::daw_shell_state {

namespace obs = observability;
namespace pfc = plugin_framework_changes;

namespace {

// JSON has no NaN or infinity, so those become null.
json::Json number_or_null(double value) { return std::isfinite(value) ? json::Json(value) : json::Json(nullptr); }

// No bytes and unreadable bytes both give an empty id, so callers need no error path.
std::string stored_instance_id(const pfc::TovixParams& params) {
  const std::vector<std::uint8_t> bytes = params.session_bytes();
  if (bytes.empty()) return {};
  json::Result<TovixSessionStateV1> stored = TovixSessionStateV1::from_json_bytes(bytes);
  return stored ? std::move(stored->instance_id) : std::string();
}

TovixSessionStateV1 capture_with_id(const pfc::TovixParams& params, const SlotValueMap& overlay,
                                    const spec::TovixSpec& spec, std::string id) {
  TovixSessionStateV1 state;
  state.schema_version = spec.schema_version;
  state.tovix = spec;
  state.instance_id = std::move(id);
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    if (binding.targets.empty()) continue;
    const std::string key(pfc::slot_stable_id(binding.slot));
    double value = static_cast<double>(params.float_param(binding.slot).value());
    // A number in the overlay wins over the host parameter and is clamped, so 1.3 is stored as
    // 1.0. A null entry does not count, and the parameter's value stays.
    if (const auto it = overlay.find(key); it != overlay.end() && it->second.is_number())
      value = numeric::clamp(it->second.get<double>(), 0.0, 1.0);
    state.slot_values[key] = number_or_null(value);
  }
  return state;
}

void write_bytes(const SwapTargets& targets, const TovixSessionStateV1& state) {
  targets.params->set_session_bytes(state.to_json_bytes());
}

// The whole apply; the caller holds the session's apply lock.
ApplyResult apply_locked(spec::TovixSpec spec, const SwapTargets& targets, Recording recording,
                         std::optional<SlotValueMap> slot_values) {
  // Cloned before anything changes: the seeds below are worked out against it, and it becomes the
  // undo entry.
  spec::TovixSpec previous = targets.cell.clone_spec();
  // A restored record speaks for the bindings of its own document; arguments bound only now are
  // seeded where they rest (below).
  std::optional<spec::TovixSpec> recorded;
  // Must be copied before bind_automation edits spec, or the bindings added there could not be
  // told from the record's own.
  if (slot_values) recorded = spec;

  bind_automation(spec);

  // A spec that fails to compile returns here, before the overlay, history, cell and saved record
  // are touched.
  if (auto compiled = runtime_synth::replace_spec(*targets.engine, spec); !compiled)
    return std::unexpected(std::move(compiled.error()));

  if (slot_values) {
    // A restored session's values replace the whole overlay, the seeds of its bindings against
    // the previous live spec included: every value the host saved comes back, and a slot of the
    // record's document that it names no value for is left to the host's own value. An argument
    // that this apply bound anew (the record's document left it free, as in every project saved
    // with an unedited starter) starts where it rests, so that the document sounds as it did when
    // it was saved; unless the host moved that slot, which it then keeps. A slot the host has not
    // moved holds its default, or the position where the previous live spec's binding rests.
    std::map<std::string, double, std::less<>> resting;
    // Comparing with an empty spec yields the previous spec's seeds as a whole, not just those
    // that are new.
    for (const spec::SlotSeed& seed : spec::fresh_slot_seeds(previous, spec::TovixSpec{}))
      resting.emplace(seed.slot, seed.position);
    for (const spec::SlotSeed& seed : spec::fresh_slot_seeds(spec, *recorded)) {
      const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(seed.slot);
      if (slot) {
        const plugin::FloatParam& param = targets.params->float_param(*slot);
        const float held = param.unmodulated_value();
        const auto rest = resting.find(seed.slot);
        // The comparison is exact on purpose of telling a moved slot from a resting one: the rest
        // position goes through the parameter's own preview_plain first, so both sides are plain
        // values in float.
        const bool untouched =
            held == wire::slot_spec(*slot).default_value ||
            (rest != resting.end() && std::isfinite(rest->second) &&
             held == param.preview_plain(static_cast<float>(std::clamp(rest->second, 0.0, 1.0))));
        if (!untouched) continue;
      }
      // try_emplace leaves a value the record already names as it is. A seed whose name is no host
      // slot skips the test above and is added too.
      slot_values->try_emplace(seed.slot, number_or_null(seed.position));
    }
    targets.overlay->replace(std::move(*slot_values));
  } else {
    // Without a record only seeds that are new against the previous spec are written; other
    // overlay entries keep their values.
    for (const spec::SlotSeed& seed : spec::fresh_slot_seeds(spec, previous))
      targets.overlay->set_entry(seed.slot, number_or_null(seed.position));
  }

  // Applying an equal spec adds no undo entry and leaves the redo list alone.
  if (recording == Recording::On && spec != previous) {
    // Declared outside the locked block so that the oldest spec is destroyed after the history
    // mutex is released.
    std::optional<spec::TovixSpec> dropped;
    {
      const std::lock_guard lock(targets.history->mutex);
      SpecHistory& h = targets.history->lists;
      h.undo.push_back(std::move(previous));
      if (h.undo.size() > HISTORY_LIMIT) {
        dropped = std::move(h.undo.front());
        h.undo.erase(h.undo.begin());
      }
      h.redo.clear();
    }
  }

  // Has to come before the next line, which moves spec away.
  targets.params->set_value_formats_from_spec(spec);
  targets.cell.set(std::move(spec), targets.engine->control_bridge());
  // A deliberate change of the session: what the instance runs is what the project should hold.
  targets.session->release();
  {
    const SpecGuard live = targets.cell.lock();
    persist_session(targets, *live);
  }
  return {};
}

enum class Direction : std::uint8_t { Undo, Redo };

// Moves one entry between the two lists. With undo [A, B] and C live, an undo applies B and leaves
// undo [A] and redo [C]; a redo then applies C and puts B back.
bool step(const SwapTargets& targets, Direction direction) {
  const std::lock_guard apply(targets.session->apply);
  spec::TovixSpec entry;
  {
    const std::lock_guard lock(targets.history->mutex);
    std::vector<spec::TovixSpec>& from =
        direction == Direction::Undo ? targets.history->lists.undo : targets.history->lists.redo;
    if (from.empty()) return false;
    entry = std::move(from.back());
    from.pop_back();
  }
  spec::TovixSpec former = targets.cell.clone_spec();
  // Recording is off because a recorded apply would push an undo entry of its own and clear the
  // redo list.
  if (ApplyResult r = apply_locked(std::move(entry), targets, Recording::Off, std::nullopt); !r) {
    obs::emit(obs::Level::Error, SESSION_LOG_TARGET,
              "history step failed to re-apply a previously-compiled spec: " + r.error().message());
    return false;
  }
  const std::lock_guard lock(targets.history->mutex);
  std::vector<spec::TovixSpec>& to =
      direction == Direction::Undo ? targets.history->lists.redo : targets.history->lists.undo;
  to.push_back(std::move(former));
  return true;
}

}  // namespace

// ---- SessionGuard ---------------------------------------------------------------------------------

void SessionGuard::hold_unreadable(std::vector<std::uint8_t> bytes) {
  {
    const std::lock_guard lock(kept_mutex_);
    // The first bytes held win; a later call does not overwrite them.
    if (kept_.empty()) kept_ = std::move(bytes);
  }
  // Set only after the bytes are stored, so a thread that sees the flag through an acquire load
  // finds them in place.
  held_.store(true, std::memory_order_release);
}

std::vector<std::uint8_t> SessionGuard::kept() const {
  const std::lock_guard lock(kept_mutex_);
  return kept_;
}

// Unlike hold_unreadable, this replaces whatever is kept and leaves the held flag as it is.
void SessionGuard::restore_kept(std::vector<std::uint8_t> bytes) {
  const std::lock_guard lock(kept_mutex_);
  kept_ = std::move(bytes);
}

// ---- The apply path -------------------------------------------------------------------------------

void bind_automation(spec::TovixSpec& spec) {
  const spec::AutomationBindReport report = spec::auto_bind_macros(spec);
  // A full macro pool is only a warning: the spec still goes on to depth binding and the apply.
  if (!report.skipped.empty()) {
    obs::emit(obs::Level::Warn, SESSION_LOG_TARGET,
              "automate-all: macro pool full — " + std::to_string(report.skipped.size()) +
                  " arg(s) left editable-only (bound " + std::to_string(report.bound) + ", kept " +
                  std::to_string(report.kept) + ")");
  }
  spec::auto_bind_depths(spec);
}

ApplyResult apply_spec(spec::TovixSpec spec, const SwapTargets& targets) {
  return apply_spec_inner(std::move(spec), targets, Recording::On);
}

ApplyResult apply_spec_inner(spec::TovixSpec spec, const SwapTargets& targets, Recording recording) {
  const std::lock_guard apply(targets.session->apply);
  return apply_locked(std::move(spec), targets, recording, std::nullopt);
}

// Passing the slot values, even an empty map, selects the restore branch, which replaces the
// overlay. The state's instance_id is not used: the record written at the end takes its id from
// the bytes already in the params.
ApplyResult apply_session_state(TovixSessionStateV1 state, const SwapTargets& targets) {
  const std::lock_guard apply(targets.session->apply);
  return apply_locked(std::move(state.tovix), targets, Recording::On, std::move(state.slot_values));
}

bool undo_spec(const SwapTargets& targets) { return step(targets, Direction::Undo); }
bool redo_spec(const SwapTargets& targets) { return step(targets, Direction::Redo); }

// ---- The session record -----------------------------------------------------------------------------

TovixSessionStateV1 capture_session_state(const pfc::TovixParams& params, const SlotValueMap& overlay,
                                          const spec::TovixSpec& spec) {
  return capture_with_id(params, overlay, spec, stored_instance_id(params));
}

TovixSessionStateV1 capture_session_state(const SwapTargets& targets, const spec::TovixSpec& spec) {
  return capture_session_state(*targets.params, targets.overlay->copy(), spec);
}

bool persist_session(const SwapTargets& targets, const spec::TovixSpec& spec) {
  if (targets.session->held()) return false;
  write_bytes(targets, capture_session_state(targets, spec));
  return true;
}

bool persist_instance_id(const SwapTargets& targets, std::string_view id, const spec::TovixSpec& spec) {
  if (targets.session->held()) return false;
  const std::vector<std::uint8_t> bytes = targets.params->session_bytes();
  // Empty bytes are turned into an error so that a missing record and an unreadable one share the
  // fallback below.
  json::Result<TovixSessionStateV1> stored =
      bytes.empty() ? json::Result<TovixSessionStateV1>(std::unexpected(json::Error())) :
                      TovixSessionStateV1::from_json_bytes(bytes);
  // A readable record keeps its own spec and slot values and changes only its id; spec and the
  // live values serve just when there is none.
  TovixSessionStateV1 state =
      stored ? std::move(*stored) : capture_with_id(*targets.params, targets.overlay->copy(), spec, {});
  state.instance_id = std::string(id);
  write_bytes(targets, state);
  return true;
}

bool repersist_session(const SwapTargets& targets) {
  if (targets.session->held()) return false;
  // The guard stays until the write is done, so the spec compared is also the one captured.
  const SpecGuard live = targets.cell.lock();
  const std::vector<std::uint8_t> bytes = targets.params->session_bytes();
  if (bytes.empty()) return false;
  json::Result<TovixSessionStateV1> stored = TovixSessionStateV1::from_json_bytes(bytes);
  // A record of another spec is left untouched; this function refreshes the values saved for the
  // live spec and never swaps the saved document.
  if (!stored || stored->tovix != *live) return false;
  write_bytes(targets, capture_with_id(*targets.params, targets.overlay->copy(), *live, std::move(stored->instance_id)));
  return true;
}

}  // namespace tovix::daw_shell_state
