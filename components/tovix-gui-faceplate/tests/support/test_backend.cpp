/*
 * Supplies faceplate states built from a spec, and a backend that records what a view asks of it.
 * Snapshots, dispatched actions and ticks are logged in call order under one mutex, and tests read
 * copies of those logs. A dispatched sample load also leaves a feedback line, which later
 * snapshots carry.
 */
#include "test_backend.hpp"

#include <cmath>

#include "tovix/control_surface/derive.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::gui_faceplate::testing {

faceplate::FaceplateState snapshot_of(const spec::TovixSpec& spec) {
  faceplate::FaceplateState s;
  s.name = spec.identity.name;
  s.visual = spec.visual;
  s.surface = control_surface::derive(spec);
  s.is_synth = spec.is_synth();
  // Comes last because it reads the visual and surface filled in above; the slots are still empty
  // here.
  s.has_content = faceplate::has_content(s.slots, s.visual, s.surface);
  return s;
}

faceplate::FaceplateState starter_snapshot() {
  faceplate::FaceplateState s = snapshot_of(spec::empty_synth_shell("New Synth"));
  s.spectrum.resize(128);
  for (std::size_t i = 0; i < s.spectrum.size(); ++i) {
    // Runs from 0 to 1 over the 128 bins. The curve falls from 0.8 at the first bin to about 0.023
    // at the last, with a ripple on top, and is the same on every run.
    const double x = static_cast<double>(i) / 127.0;
    s.spectrum[i] = static_cast<float>(0.8 * std::exp(-3.0 * x) * (0.75 + 0.25 * std::cos(40.0 * x)));
  }
  s.scope.assign(512, 0.0f);
  s.output_peak = 0.42f;
  s.instance_id = "tovix-7f3a";
  s.transport = faceplate::TransportState{2.25, 120.0, true};
  return s;
}

faceplate::FaceplateState TestBackend::snapshot() {
  const std::lock_guard lock(mutex_);
  calls_.emplace_back("snapshot");
  ++snapshots_;
  faceplate::FaceplateState s = state_;
  // The store's line once there is one; before that, whatever the test put in the state.
  if (auto line = feedback_.get()) s.preset_feedback = std::move(line);
  return s;
}

void TestBackend::dispatch(faceplate::FaceplateAction action) {
  {
    const std::lock_guard lock(mutex_);
    calls_.push_back("dispatch " + std::string(faceplate::name_of(action)));
    // Copied rather than moved, since the action is read again below.
    actions_.push_back(action);
  }
  if (const auto* load = action.get_if<faceplate::FaceplateAction::LoadSample>()) {
    // Only a result that holds an error counts as a failure; a load that carries no result gets
    // the success line.
    if (load->sample && !*load->sample) {
      feedback_.set("Sample load failed: " + load->sample->error(), true);
    } else {
      feedback_.set("Loaded sample into sample", false);
    }
  }
}

void TestBackend::tick() {
  const std::lock_guard lock(mutex_);
  calls_.emplace_back("tick");
}

std::vector<std::string> TestBackend::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<faceplate::FaceplateAction> TestBackend::actions() const {
  const std::lock_guard lock(mutex_);
  return actions_;
}

int TestBackend::snapshots() const {
  const std::lock_guard lock(mutex_);
  return snapshots_;
}

// The snapshot count is left alone, so it keeps running across a clear.
void TestBackend::clear_calls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
  actions_.clear();
}

void TestBackend::edit(const std::function<void(faceplate::FaceplateState&)>& change) {
  const std::lock_guard lock(mutex_);
  // Runs under the lock, so a snapshot never sees a half-made edit.
  change(state_);
}

}  // namespace tovix::gui_faceplate::testing
