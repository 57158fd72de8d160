/*
 * Turns the stored failure into its message list or into one display text.
 */
#include "tovix/validate/error.hpp"

namespace tovix::validate {

const std::vector<std::string>& ValidateError::messages() const noexcept {
  // Static, so the returned reference stays valid after the call; a Json failure has no list to
  // refer to.
  static const std::vector<std::string> none;
  if (const auto* inv = std::get_if<Invalid>(&error)) return inv->messages;
  return none;
}

std::string ValidateError::message() const {
  if (const auto* j = std::get_if<Json>(&error)) return "JSON: " + j->error.message_with_position();
  std::string out = "validation failed:\n";
  const auto& ms = std::get<Invalid>(error).messages;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (i > 0) out += '\n';
    out += ms[i];
  }
  return out;
}

}  // namespace tovix::validate
