// The editor's only channel to the plug-in. Once per frame the editor calls, on its GUI thread and
// in this order: `dispatch` of a sample file it has just picked (if any), `tick`, `snapshot`, then
// `dispatch` of every backend action the frame's painting produced, in the order they were made.
//
// - `snapshot`: a complete owned copy of what the face shows; no lock of the backend is held once
//   it returns and it never waits for the audio thread. It switches the presence and modulation
//   motion buses on (they publish only while an editor shows) and lets every presence peak decay
//   (× 0.72).
// - `dispatch`: applies one action; its effects show in later snapshots, and outcomes the user
//   must read come back as the snapshot's feedback line. The editor never waits for a result.
// - `tick`: pushes slot values that tools left for the host parameters into the host, refreshes
//   the parameters' value texts and, when the host parameter surface changed, announces names,
//   visibility and groups to the host.
//
// The plug-in hands the editor a `BackendFactory`; the editor calls it once per opened window with
// the window's GUI context and keeps the backend for the window's life.
#pragma once

#include <functional>
#include <memory>

#include "tovix/faceplate/action.hpp"
#include "tovix/faceplate/state.hpp"

namespace tovix::plugin {
class GuiContext;
}

namespace tovix::faceplate {

class FaceplateBackend {
 public:
  virtual ~FaceplateBackend() = default;
  [[nodiscard]] virtual FaceplateState snapshot() = 0;
  virtual void dispatch(FaceplateAction action) = 0;
  virtual void tick() = 0;
};

using BackendPtr = std::shared_ptr<FaceplateBackend>;
using BackendFactory = std::function<BackendPtr(std::shared_ptr<plugin::GuiContext>)>;

}  // namespace tovix::faceplate
