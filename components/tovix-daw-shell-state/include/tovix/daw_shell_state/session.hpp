// The one path through which a new spec reaches a running plug-in instance, its undo history, and
// the session record kept in the host-persisted field.
//
// Every spec change (tool applies, editor edits, preset loads, undo and redo, the session restored
// at start-up) ends in `apply_spec_inner`: auto-bind free arguments to macro and depth slots,
// compile outside every lock and crossfade the engine to it (on failure nothing changes), seed the
// slots of new or moved bindings into the overlay, record the previous spec for undo, refresh the
// value formats, publish the spec in the live spec cell and persist the session.
//
// Locks, always in this order: the session's apply lock (held across a whole apply, undo or redo,
// so two applies never interleave), the live spec cell, the overlay, the persisted field. The
// history lock is taken alone. Compiling holds none but the apply lock, so audio and editor run on.
//
// Unreadable stored bytes: when the instance finds session bytes it cannot read, `SessionGuard`
// keeps a copy and holds persisting, so nothing written at start-up or at a state save replaces
// them; the first successful apply releases the hold (the kept copy still travels with the host
// state, see the shell's parameter set).
//
// Log events: target "tovix_daw_shell_state::session".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "tovix/daw_shell_state/active_spec.hpp"
#include "tovix/daw_shell_state/overlay.hpp"
#include "tovix/daw_shell_state/session_state.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/swap.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell_state {

inline constexpr std::string_view SESSION_LOG_TARGET = "tovix_daw_shell_state::session";
// The most entries the undo list keeps (and the two lists hold together).
inline constexpr std::size_t HISTORY_LIMIT = 64;

struct SpecHistory {
  std::vector<spec::TovixSpec> undo;  // full copies of earlier live specs, oldest first
  std::vector<spec::TovixSpec> redo;  // specs left by undo, most recently undone last
};

struct SharedHistory {
  mutable std::mutex mutex;
  SpecHistory lists;  // guarded by mutex

  [[nodiscard]] std::pair<std::size_t, std::size_t> sizes() const {
    const std::lock_guard lock(mutex);
    return {lists.undo.size(), lists.redo.size()};
  }
};

// The apply lock of an instance and what it knows about the stored session.
class SessionGuard {
 public:
  // Held across every apply, undo and redo.
  std::mutex apply;

  // Unreadable stored bytes: keeps a copy (the first one, when several arrive) and holds persisting.
  void hold_unreadable(std::vector<std::uint8_t> bytes);
  [[nodiscard]] bool held() const noexcept { return held_.load(std::memory_order_acquire); }
  void release() noexcept { held_.store(false, std::memory_order_release); }
  // The kept copy (empty when none), and its replacement from a host state that carried one.
  [[nodiscard]] std::vector<std::uint8_t> kept() const;
  void restore_kept(std::vector<std::uint8_t> bytes);

 private:
  std::atomic<bool> held_{false};
  mutable std::mutex kept_mutex_;
  std::vector<std::uint8_t> kept_;
};

// The shared handles an editor of the spec needs; copying it copies the handles.
struct SwapTargets {
  std::shared_ptr<runtime::GraphSwapHandle> engine;
  ActiveSpecCell cell;
  std::shared_ptr<SlotValueOverlay> overlay;
  std::shared_ptr<plugin_framework_changes::TovixParams> params;
  std::shared_ptr<SharedHistory> history;
  std::shared_ptr<SessionGuard> session;
};

// Whether an apply records the spec it replaces for undo.
enum class Recording : std::uint8_t { On, Off };

using ApplyResult = std::expected<void, runtime::CompileError>;

// The automate-all passes an applied spec goes through before it is compiled: free arguments and
// rack ports onto macro slots (a full macro pool is logged), then free modulation depths onto
// depth slots. The apply path runs them on every spec; the plug-in object runs them on its
// starter, so a fresh instance shows the controls an apply of its starter would.
void bind_automation(spec::TovixSpec& spec);

// `apply_spec_inner` with recording on.
ApplyResult apply_spec(spec::TovixSpec spec, const SwapTargets& targets);
ApplyResult apply_spec_inner(spec::TovixSpec spec, const SwapTargets& targets, Recording recording);
// Applies the record's spec (recording on); on success its slot values replace the whole overlay
// (the seeds of the apply too: for a document that comes bound, as the system writes records, an
// empty map leaves the overlay empty) before the session is persisted. Only arguments that the
// record's document left free, and this apply bound, are seeded where they rest, unless the record
// names their slot or the host parameter of the slot is off its default (the host's value stays).
// On failure the overlay keeps its entries. The record's id is unused.
ApplyResult apply_session_state(TovixSessionStateV1 state, const SwapTargets& targets);

// The live session as a record: a copy of `spec` with its schema version; for every binding with
// a target, in binding order, its slot's value: the overlay's number for the slot (clamped to
// 0..1) when it holds one, else the host parameter's value, widened to 64 bits (null when not
// finite); the instance id of the stored record (empty when the stored bytes are empty or
// unreadable).
[[nodiscard]] TovixSessionStateV1 capture_session_state(const plugin_framework_changes::TovixParams& params,
                                                        const SlotValueMap& overlay, const spec::TovixSpec& spec);
[[nodiscard]] TovixSessionStateV1 capture_session_state(const SwapTargets& targets, const spec::TovixSpec& spec);

// Stores the captured record's bytes in the persisted field, unless persisting is held. The
// caller holds the cell's lock when `spec` is the live spec. True when written.
bool persist_session(const SwapTargets& targets, const spec::TovixSpec& spec);
// Writes `id` into the stored record (or, when there is none readable, into a fresh capture of
// `spec`), unless persisting is held. True when written.
bool persist_instance_id(const SwapTargets& targets, std::string_view id, const spec::TovixSpec& spec);
// Before the host saves its state: rewrites the stored record with the current slot values when
// it reads and holds the live spec (so a state loaded but not yet applied is left alone), unless
// persisting is held. True when written.
bool repersist_session(const SwapTargets& targets);

// One step back or forward through the history, applied without recording. False when the list
// was empty, or when the step failed to compile (logged; the entry is dropped).
bool undo_spec(const SwapTargets& targets);
bool redo_spec(const SwapTargets& targets);

}  // namespace tovix::daw_shell_state
