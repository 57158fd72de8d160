// The faceplate's edits of the live spec. Each copies the live spec, makes one change to a node of
// a dsp graph (or to the synth section) and sends the copy through the apply path, which records
// the previous spec for undo. An edit that finds nothing to change (an unknown node or argument, a
// refused value, the value already there) applies nothing and records nothing. A copy that fails
// to compile leaves engine, live spec and history as they were; it is logged, not shown.
//
// A node is named by the spec node's id and the graph node's id inside that node's graph; the
// graph node is looked up among the top-level nodes unless said otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "tovix/daw_shell_state/session.hpp"
#include "tovix/dsp_ir/osc_source.hpp"

namespace tovix::daw_shell::faceplate_tovix::controls {

using daw_shell_state::SwapTargets;

// Replaces the node's op by an interchangeable one.
void swap_node_op(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view op);
// The depth of the existing modulation route from graph node `from` into argument `param` of
// graph node `to` (NaN counts as 0, then clamped to −1..1); a missing route is not made.
void set_mod_amount(const SwapTargets& targets, std::string_view node, std::uint32_t from, std::uint32_t to,
                    std::string_view param, double amount);
// The node's wavetable content becomes the factory table `table` (an unknown name changes nothing).
void set_node_table(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view table);
// The oscillator's source.
void set_node_source(const SwapTargets& targets, std::string_view node, std::uint32_t index, dsp_ir::OscSource source);
// The choice of an enumerated setting; a value outside its choices changes nothing.
void set_struct_enum(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view arg,
                     std::string_view value);
// "mode" (below 0.5 or not a number: poly, else mono), "legato" (on from 0.5), "glide_s" (seconds,
// 0..5), "voice_count" (rounded, 1..32) of an instrument's synth section; every accepted call is
// applied. An effect, or another field name, changes nothing.
void set_voice_field(const SwapTargets& targets, std::string_view field, double value);
// Switches a node on or off: at the top level, inside a rack, or a rack itself.
void set_node_enabled(const SwapTargets& targets, std::string_view node, std::uint32_t index, bool on);
// A numeric argument's value (a bound argument keeps its wire; a rack id sets the port's default).
void set_node_setting(const SwapTargets& targets, std::string_view node, std::uint32_t index, std::string_view arg,
                      double value);
// The playing direction: 0 forward (the setting removed), 1 reverse, 2 ping-pong.
void set_node_direction(const SwapTargets& targets, std::string_view node, std::uint32_t index,
                        std::uint8_t direction);
// Locks the node's rate or time setting `setting` to the division with that index, or frees it
// (the setting removed). A setting the op cannot sync changes nothing.
void set_node_setting_sync(const SwapTargets& targets, std::string_view node, std::uint32_t index,
                           std::string_view setting, bool sync, std::uint8_t division);

// The apply path for a finished copy; a compile failure is logged with the edit's name. True when
// the copy was applied.
bool apply_edit(spec::TovixSpec copy, const SwapTargets& targets, std::string_view edit);

}  // namespace tovix::daw_shell::faceplate_tovix::controls
