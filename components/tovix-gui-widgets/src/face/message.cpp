/*
 * Queues messages for the caller: a backend action is dropped silently unless it passes the
 * finiteness check, while a local message goes in unchecked.
 */
#include "tovix/gui_widgets/face/message.hpp"

#include <utility>

#include "support.hpp"

namespace tovix::gui_widgets::face {

void emit(Messages& messages, FaceplateAction action) {
  if (!faceplate::is_finite(action)) return;
  messages.push_back(FaceplateMsg{msg::Backend{std::move(action)}});
}

void emit_local(Messages& messages, FaceplateMsg message) { messages.push_back(std::move(message)); }

}  // namespace tovix::gui_widgets::face
