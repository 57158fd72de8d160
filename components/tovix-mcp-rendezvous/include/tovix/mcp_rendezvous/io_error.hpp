// The failure value of every file and socket operation of the rendezvous: an error code (errno
// values in the generic category) and, for invalid data, the reader's message.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace tovix::mcp_rendezvous {

struct IoError {
  std::error_code code;
  std::string message;  // set for invalid data and for our own refusals; otherwise empty

  // The failure of the last system call.
  [[nodiscard]] static IoError last_os_error() { return IoError{std::error_code(errno, std::generic_category()), {}}; }
  [[nodiscard]] static IoError from_errno(int e) { return IoError{std::error_code(e, std::generic_category()), {}}; }
  // Data that does not have the expected form.
  [[nodiscard]] static IoError invalid_data(std::string message) {
    return IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::move(message)};
  }

  [[nodiscard]] bool is(std::errc e) const noexcept { return code == std::make_error_condition(e); }
  // "No such file or directory (os error 2)", or the message of invalid data.
  [[nodiscard]] std::string text() const {
    if (!message.empty()) return message;
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
  }
};

}  // namespace tovix::mcp_rendezvous
