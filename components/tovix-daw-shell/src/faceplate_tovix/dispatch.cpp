// The backend's actions. Host slots, and node arguments and modulation depths bound to them, move
// through parameter gestures on the window's GUI context; every other change edits a copy of the
// live spec (controls.hpp) and goes through the apply path.
//
// Feedback lines (error unless marked):
//   "Saved preset {}." (not an error)         "Enter a preset name before saving."
//   "Save failed for {}: {}"                   "Pick a preset to load."
//   "Preset {} is {}; this instrument expects {} (.{})."
//   "Load failed for {}: {}"                   "Preset {} failed to compile: {}"
//   "Loaded preset {}." (not an error)         "Sample load failed: {}"
//   the embedding refusal's own text           "Node {} cannot take a sample"
//   "Loaded sample into {}" (not an error)
// Preset names are written quoted ({:?} form). Failed preset actions also write one line to
// standard error.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "tovix/audio_probe/sample.hpp"
#include "tovix/daw_shell/faceplate_tovix/backend.hpp"
#include "tovix/daw_shell/faceplate_tovix/controls.hpp"
#include "tovix/daw_shell/faceplate_tovix/curves.hpp"
#include "tovix/daw_shell/faceplate_tovix/state_builder.hpp"
#include "tovix/gui_faceplate/sample_loader.hpp"
#include "tovix/json/error.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/observability/log.hpp"

namespace tovix::daw_shell::faceplate_tovix {

namespace dss = daw_shell_state;
namespace ng = node_graph;
namespace obs = observability;
using faceplate::FaceplateAction;

namespace {

// The newline is joined on first so that the whole line goes out in a single write, and output
// from other threads does not land inside it.
void error_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string quote_name(std::string_view name) { return json::debug_quoted(name); }

// The graph of spec node `node` in `spec`, when it has one.
ng::NodeGraph* graph_of(spec::TovixSpec& spec, std::string_view node) {
  // The result points into `spec`, so it must not be used once that spec has been moved into an
  // apply.
  spec::NodeSpec* n = spec.graph.node_mut(spec::SpecNodeId(node));
  return n != nullptr && n->dsp ? &*n->dsp : nullptr;
}

}  // namespace

// Takes the action by value so that large payloads, such as a sample or a node source, can be
// moved on to their handler. The branches are picked by type at compile time and there is no final
// else: a new action type without a branch here still compiles and does nothing.
void TovixFaceplate::dispatch(FaceplateAction action) {
  const dss::SwapTargets& t = handles_.targets;
  std::visit(
      [&](auto&& a) {
        using A = std::decay_t<decltype(a)>;
        // The three slot actions share one handler because they are the parts of one gesture,
        // which reaches this method as separate calls.
        if constexpr (std::is_same_v<A, FaceplateAction::BeginSlotEdit> || std::is_same_v<A, FaceplateAction::SetSlot> ||
                      std::is_same_v<A, FaceplateAction::EndSlotEdit>) {
          slot_gesture(FaceplateAction(a));
        } else if constexpr (std::is_same_v<A, FaceplateAction::SavePreset>) {
          save_preset(a.name);
        } else if constexpr (std::is_same_v<A, FaceplateAction::LoadPreset>) {
          load_preset(a.name);
        } else if constexpr (std::is_same_v<A, FaceplateAction::NewSynth>) {
          new_document();
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetDiagnostics>) {
          obs::set_diagnostics(a.on);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetModAmount>) {
          set_mod_amount(a);
        } else if constexpr (std::is_same_v<A, FaceplateAction::BarLockSlot>) {
          set_rate_sync(a.slot, a.sync, a.division);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetCurve>) {
          set_curve(a);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetSampleLoop>) {
          set_sample_loop(a.node, a.path, a.looping, a.start, a.end);
        } else if constexpr (std::is_same_v<A, FaceplateAction::LoadSample>) {
          load_sample(std::move(a));
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetNodeArg>) {
          set_node_arg(a);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetNodeSettingSync>) {
          controls::set_node_setting_sync(t, a.node, a.index, a.setting, a.synced, a.division);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetNodeEnabled>) {
          controls::set_node_enabled(t, a.node, a.index, a.on);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetNodeDirection>) {
          controls::set_node_direction(t, a.node, a.index, a.direction);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetStructEnum>) {
          controls::set_struct_enum(t, a.node, a.index, a.arg, a.value);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetVoiceField>) {
          controls::set_voice_field(t, a.field, a.value);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SwapNodeOp>) {
          controls::swap_node_op(t, a.node, a.index, a.op);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetNodeTable>) {
          controls::set_node_table(t, a.node, a.index, a.table);
        } else if constexpr (std::is_same_v<A, FaceplateAction::SetNodeSource>) {
          controls::set_node_source(t, a.node, a.index, std::move(a.source));
        } else if constexpr (std::is_same_v<A, FaceplateAction::Undo>) {
          (void)dss::undo_spec(t);
        } else if constexpr (std::is_same_v<A, FaceplateAction::Redo>) {
          (void)dss::redo_spec(t);
        }
      },
      std::move(action.data));
}

// ---- Host slots -------------------------------------------------------------------------------------

void TovixFaceplate::slot_gesture(const FaceplateAction& action) {
  // The last return dereferences without a test, so this method must be given one of the three
  // slot actions; `dispatch` calls it for no others.
  const auto slot_name = [&]() -> const std::string& {
    if (const auto* b = action.get_if<FaceplateAction::BeginSlotEdit>()) return b->slot;
    if (const auto* s = action.get_if<FaceplateAction::SetSlot>()) return s->slot;
    return action.get_if<FaceplateAction::EndSlotEdit>()->slot;
  };
  const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(slot_name());
  // A name that is no host slot, or a window without a GUI context, drops the action before a
  // parameter is looked up.
  if (!slot || !gui_) return;
  const plugin::FloatParam& param = handles_.targets.params->float_param(*slot);
  if (action.get_if<FaceplateAction::BeginSlotEdit>() != nullptr) {
    gui_->begin_set_parameter(param);
  } else if (const auto* set = action.get_if<FaceplateAction::SetSlot>()) {
    // The host only ever hears of a normalised value.
    if (std::isnan(set->value)) return;
    // A value of 1.2 is sent as 1.0 and one of -0.1 as 0.0. A NaN has returned above without
    // ending the gesture, which stays open until its end action comes.
    gui_->set_parameter_normalized(param, numeric::clamp(set->value, 0.0f, 1.0f));
  } else {
    gui_->end_set_parameter(param);
  }
}

// Sets a node argument by one of two routes. If a host slot drives the argument, the slot's
// parameter is moved, so host and knob stay in step with the value; otherwise the value is written
// into the spec as an ordinary edit.
void TovixFaceplate::set_node_arg(const FaceplateAction::SetNodeArg& arg) {
  std::optional<spec::ParamTarget> target;
  {
    // The guard covers only this block. `bound_target` returns pointers into the live spec, which
    // hold only while it is locked, so the target is copied out before the parameter calls or the
    // edit begin.
    const dss::SpecGuard live = handles_.targets.cell.lock();
    const spec::NodeSpec* n = live->graph.node(spec::SpecNodeId(arg.node));
    const ng::Node* leaf = n != nullptr && n->dsp ? n->dsp->leaf(ng::NodeId(arg.index)) : nullptr;
    const std::optional<wire::SlotWire> wire = leaf != nullptr ? leaf->bind(arg.arg) : std::nullopt;
    if (wire) {
      // An argument whose wire is in no control binding leaves `target` empty and is edited in the
      // spec like an unbound one.
      if (const std::optional<BoundTarget> bound = bound_target(*live, *wire)) target = *bound->target;
    }
  }
  if (!target) {
    controls::set_node_setting(handles_.targets, arg.node, arg.index, arg.arg, arg.value);
    return;
  }
  // Guards the parameter route alone: a value that is not finite has no position on the knob, and
  // clamping would not remove a NaN.
  if (!gui_ || !std::isfinite(arg.value)) return;
  const plugin::FloatParam& param = handles_.targets.params->float_param(target->param.slot);
  // The value comes in the argument's own units and is turned into a knob position by the target.
  // A value beyond the target's range, say one that maps to 1.3, rests at the end, 1.0.
  const auto normalized = static_cast<float>(numeric::clamp(target->normalized_for(arg.value), 0.0, 1.0));
  // The action carries one finished value, so the whole gesture is opened, set and closed here,
  // unlike the slot actions, whose parts arrive one by one.
  gui_->begin_set_parameter(param);
  gui_->set_parameter_normalized(param, normalized);
  gui_->end_set_parameter(param);
}

// Works as `set_node_arg` does, but for the depth of a modulation route: a depth bound to a host
// slot moves that parameter, and a depth without a bound slot is edited in the spec.
void TovixFaceplate::set_mod_amount(const FaceplateAction::SetModAmount& amount) {
  std::optional<spec::ParamTarget> target;
  {
    const dss::SpecGuard live = handles_.targets.cell.lock();
    // The target is copied while the lock is held, since the lookup returns pointers into the live
    // spec.
    if (const std::optional<BoundTarget> bound = bound_depth(*live, amount.node, amount.from, amount.to, amount.arg))
      target = *bound->target;
  }
  if (!target) {
    controls::set_mod_amount(handles_.targets, amount.node, amount.from, amount.to, amount.arg, amount.amount);
    return;
  }
  if (!gui_) return;
  const plugin::FloatParam& param = handles_.targets.params->float_param(target->param.slot);
  // Two limits apply in turn: the depth is first brought into the range a depth may have, then its
  // knob position is held within 0 to 1.
  const auto normalized =
      static_cast<float>(numeric::clamp(target->normalized_for(dsp_ir::clamp_depth(amount.amount)), 0.0, 1.0));
  gui_->begin_set_parameter(param);
  gui_->set_parameter_normalized(param, normalized);
  gui_->end_set_parameter(param);
}

// Locks or frees the rate behind a host slot. The slot leads to its binding, the binding to its
// wires, and every graph in the spec is then searched for nodes bound to one of them, so a knob
// that drives several rates changes them together.
void TovixFaceplate::set_rate_sync(std::string_view slot_name, bool sync, std::uint8_t division) {
  const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(slot_name);
  if (!slot) return;
  // The edit is made on a copy, so each early return below leaves the live spec as it was.
  spec::TovixSpec copy = handles_.targets.cell.clone_spec();
  const spec::ControlBinding* binding = nullptr;
  for (const spec::ControlBinding& b : copy.controls.bindings) {
    if (b.slot == *slot) {
      binding = &b;
      break;
    }
  }
  if (binding == nullptr) return;
  std::vector<wire::SlotWire> wires;
  // All targets of the binding are gathered, not just the first, because each may sit on a
  // different node.
  for (const spec::ParamTarget& target : binding->targets) wires.push_back(target.param);
  // An empty request means remove the lock; `division` is then not read at all.
  const std::optional<dsp_ir::Division> requested =
      sync ? std::optional<dsp_ir::Division>(dsp_ir::division_from_index(division)) : std::nullopt;
  bool changed = false;
  for (spec::NodeSpec& n : copy.graph.nodes) {
    // The call stands on the left of `||` on purpose of order: with `changed` first, the graphs
    // after the first changed one would be skipped and keep their old sync.
    if (n.dsp) changed = bar_lock_graph_syncables(*n.dsp, wires, requested) || changed;
  }
  // A request that matches what the nodes already hold ends here, without an apply.
  if (changed) controls::apply_edit(std::move(copy), handles_.targets, "set_rate_sync");
}

// ---- Presets and the new document -----------------------------------------------------------------------

void TovixFaceplate::save_preset(const std::string& name) {
  const std::expected<dss::SavedPreset, dss::PresetError> saved =
      dss::PresetLibrary::user().save(handles_.targets, name);
  // Runs whether or not the save succeeded, before the result is looked at, so the next listing
  // does not rest on the old one.
  presets_.invalidate();
  if (saved) {
    // Shows the name the library returned, while the failure text below shows the name as it was
    // typed.
    set_preset_feedback(false, "Saved preset " + quote_name(saved->name) + ".");
  } else if (saved.error().kind == dss::PresetErrorKind::EmptyName) {
    set_preset_feedback(true, "Enter a preset name before saving.");
  } else {
    const std::string why = saved.error().message();
    set_preset_feedback(true, "Save failed for " + quote_name(name) + ": " + why);
    error_line("tovix save preset failed: " + why);
  }
}

// Reads the record, then applies it; each step has its own failure text, and the success line is
// reached only after both. A failed read returns before the session is touched.
void TovixFaceplate::load_preset(const std::string& name) {
  // The library is told which kind of patch this build takes, which is how a preset of another
  // kind comes back as a mismatch rather than as a record.
  std::expected<dss::TovixSessionStateV1, dss::PresetError> record =
      dss::PresetLibrary::user().load(kind_.presets, name);
  if (!record) {
    const dss::PresetError& e = record.error();
    if (e.kind == dss::PresetErrorKind::EmptyName) {
      set_preset_feedback(true, "Pick a preset to load.");
    } else if (e.kind == dss::PresetErrorKind::KindMismatch) {
      // The suffix loses its first character and the text supplies the dot itself: a suffix of
      // ".abc" is shown as "(.abc)". The suffix must not be empty, since `substr(1)` would throw.
      const std::string message = "Preset " + quote_name(name) + " is " + std::string(dss::patch_kind_text(e.found)) +
                                  "; this instrument expects " + std::string(dss::patch_kind_text(e.requested)) +
                                  " (." + std::string(dss::patch_kind_suffix(e.requested).substr(1)) + ").";
      set_preset_feedback(true, message);
      error_line("tovix: " + message + "; not loading");
    } else {
      const std::string why = e.message();
      set_preset_feedback(true, "Load failed for " + quote_name(name) + ": " + why);
      error_line("tovix: load preset " + quote_name(name) + " failed: " + why);
    }
    return;
  }
  // The record is moved into the apply and must not be read afterwards, so the messages below use
  // the requested name and the error alone.
  if (auto applied = dss::apply_session_state(std::move(*record), handles_.targets); !applied) {
    const std::string why = applied.error().message();
    set_preset_feedback(true, "Preset " + quote_name(name) + " failed to compile: " + why);
    error_line("tovix: preset " + quote_name(name) + " did not compile: " + why);
    return;
  }
  set_preset_feedback(false, "Loaded preset " + quote_name(name) + ".");
}

void TovixFaceplate::new_document() {
  // A document that is refused returns here and leaves the overlay's pending values in place.
  if (!controls::apply_edit(kind_.new_document(), handles_.targets, "new_document")) return;
  // The host parameters keep their values: the new document's slot seeds are dropped too.
  handles_.targets.overlay->replace({});
}

// ---- Curves and samples ---------------------------------------------------------------------------------

void TovixFaceplate::set_curve(const FaceplateAction::SetCurve& curve) {
  // The first path element is taken as the node id further down, and `front()` on an empty path is
  // undefined.
  if (curve.path.empty()) return;
  std::vector<dsp_ir::CurvePoint> points;
  points.reserve(curve.points.size());
  for (const faceplate::CurvePoint& p : curve.points) {
    // One bad point rejects the whole curve; dropping just that point would store a shape the user
    // did not draw. The check runs before the spec is copied, so a refused curve costs little.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.tension)) return;
    points.push_back(faceplate::curve_point(p.x, p.y, p.tension));
  }
  // A curve needs two points at least to have a segment; fewer leave the stored one unchanged.
  if (points.size() < 2) return;
  spec::TovixSpec copy = handles_.targets.cell.clone_spec();
  ng::NodeGraph* graph = graph_of(copy, curve.node);
  const ng::Node* node = graph != nullptr ? graph->node(ng::NodeId(curve.path.front())) : nullptr;
  // Covers a missing spec node, one without a graph, an unknown node id and an op that holds no
  // drawable curve. None of them gives feedback.
  if (node == nullptr || !node->op.is_drawable_curve()) return;
  (void)graph->set_struct_param(node->id, "content",
                                dsp_ir::StructParam{dsp_ir::WavetableContent::points(std::move(points))});
  controls::apply_edit(std::move(copy), handles_.targets, "set_curve");
}

// Sets or clears the loop of a sample already stored in a node. `start` and `end` are fractions of
// the sample's length, not frames; with `looping` false they are ignored and the loop is removed.
void TovixFaceplate::set_sample_loop(std::string_view node_id, std::span<const std::uint32_t> path, bool looping,
                                     float start, float end) {
  if (path.empty()) return;
  spec::TovixSpec copy = handles_.targets.cell.clone_spec();
  ng::NodeGraph* graph = graph_of(copy, node_id);
  const ng::Node* node = graph != nullptr ? graph->node(ng::NodeId(path.front())) : nullptr;
  const dsp_ir::StructArgDef* arg = node != nullptr ? node->op.sample_struct_arg() : nullptr;
  if (arg == nullptr) return;
  const auto it = node->struct_params.find(arg->name);
  const auto* sample = it != node->struct_params.end() ? std::get_if<dsp_ir::SampleBuffer>(&it->second.data) : nullptr;
  // The argument may exist with no sample stored in it yet, and then there is nothing to loop.
  if (sample == nullptr) return;
  std::optional<dsp_ir::SampleLoop> loop;
  if (looping) {
    const std::uint64_t n = sample->size();
    const auto frame = [&](float fraction) {
      // With 48000 frames, a fraction of 0.25 gives frame 12000 and 1.0 gives 48000, which is one
      // past the last frame index; `fit` is handed the length along with both ends.
      return numeric::round_to<std::uint64_t>(numeric::clamp(fraction, 0.0f, 1.0f) * static_cast<float>(n));
    };
    loop = dsp_ir::SampleLoop::fit(frame(start), frame(end), n);
  }
  // Builds the new buffer before the entry is written, because `sample` points into the very entry
  // that `set_struct_param` replaces.
  dsp_ir::SampleBuffer updated = sample->with_loop(loop);
  (void)graph->set_struct_param(node->id, arg->name, dsp_ir::StructParam{std::move(updated)});
  controls::apply_edit(std::move(copy), handles_.targets, "set_sample_loop");
}

// Puts a sample into a node in four steps: get the audio, find the node in a copy of the spec,
// prepare the audio for embedding, apply the copy. The live spec changes only in the last step, so
// a failure earlier leaves the instrument as it was.
void TovixFaceplate::load_sample(FaceplateAction::LoadSample load) {
  if (load.path.empty()) return;
  std::expected<dsp_ir::SampleBuffer, std::string> read = [&]() -> std::expected<dsp_ir::SampleBuffer, std::string> {
    // A sample that came with the action is used as it is and `file` is not opened; the file is
    // read only without one.
    if (load.sample) return std::move(*load.sample);
    auto r = gui_faceplate::read_sample_file(load.file);
    if (!r) return std::unexpected(r.error().message());
    return std::move(*r);
  }();
  if (!read) {
    set_preset_feedback(true, "Sample load failed: " + read.error());
    return;
  }
  spec::TovixSpec copy = handles_.targets.cell.clone_spec();
  ng::NodeGraph* graph = graph_of(copy, load.node);
  const ng::Node* node = graph != nullptr ? graph->node(ng::NodeId(load.path.front())) : nullptr;
  const dsp_ir::StructArgDef* arg = node != nullptr ? node->op.sample_struct_arg() : nullptr;
  // A node that is gone or takes no sample ends the load without feedback.
  if (arg == nullptr) return;
  // The op's name is copied now because `node` points into `copy`, which is moved away before the
  // last message is written.
  const std::string op(node->op.name());
  audio_probe::EmbedOptions options;
  // A playable sample gets its root pitch and sustain loop found; an impulse response neither.
  options.analyze = arg->name == "sample";
  std::expected<dsp_ir::SampleBuffer, audio_probe::EmbedError> prepared =
      audio_probe::prepare_for_embed(std::move(*read), options);
  if (!prepared) {
    set_preset_feedback(true, prepared.error().message());
    return;
  }
  // Last use of `graph` and `node`: the next step moves the spec they point into.
  if (!graph->set_struct_param(node->id, arg->name, dsp_ir::StructParam{std::move(*prepared)})) {
    set_preset_feedback(true, "Node " + op + " cannot take a sample");
    return;
  }
  // Calls the apply directly because its error text is needed for the feedback line.
  if (auto applied = dss::apply_spec(std::move(copy), handles_.targets); !applied) {
    set_preset_feedback(true, "Sample load failed: " + applied.error().message());
    return;
  }
  set_preset_feedback(false, "Loaded sample into " + op);
}

}  // namespace tovix::daw_shell::faceplate_tovix
