// Test support: a faceplate backend over a fixed spec, as the editor's tests and the test bundle
// use it. Its snapshot is the spec's derived surface with the state a test sets; it records every
// call in order and answers sample loads with the feedback lines a plug-in gives.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tovix/faceplate/backend.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::gui_faceplate::testing {

// The starter instrument as the editor shows it: its surface, a spectrum, a level, an instance id.
[[nodiscard]] faceplate::FaceplateState starter_snapshot();

// The snapshot of any spec: name, visual, surface, kind and `has_content`, nothing live.
[[nodiscard]] faceplate::FaceplateState snapshot_of(const spec::TovixSpec& spec);

class TestBackend final : public faceplate::FaceplateBackend {
 public:
  explicit TestBackend(faceplate::FaceplateState state = starter_snapshot()) : state_(std::move(state)) {}

  faceplate::FaceplateState snapshot() override;
  void dispatch(faceplate::FaceplateAction action) override;
  void tick() override;

  // "tick", "snapshot" and "dispatch <name>", in the order they happened.
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] std::vector<faceplate::FaceplateAction> actions() const;
  [[nodiscard]] int snapshots() const;
  void clear_calls();

  // Changes the state later snapshots show.
  void edit(const std::function<void(faceplate::FaceplateState&)>& change);
  // Stores a feedback line, as a preset or sample action does.
  void feedback(std::string text, bool is_error) { feedback_.set(std::move(text), is_error); }

 private:
  mutable std::mutex mutex_;
  faceplate::FaceplateState state_;
  faceplate::FeedbackStore feedback_;
  std::vector<std::string> calls_;
  std::vector<faceplate::FaceplateAction> actions_;
  int snapshots_{0};
};

}  // namespace tovix::gui_faceplate::testing
