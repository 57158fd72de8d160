// The server's standard output, shared by the reading thread, every request thread and the
// instance watcher: one mutex held for a whole line and its flush, so lines never interleave.
#pragma once

#include <mutex>
#include <string_view>

#include "tovix/json/value.hpp"

namespace tovix::mcp {

class Output {
 public:
  // Writes to a file descriptor it does not own.
  explicit Output(int fd) noexcept : fd_(fd) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The compact JSON text of `value` and one line feed, written whole; false when the write fails
  // (the reader went away).
  [[nodiscard]] bool write_line(const json::Json& value);

 private:
  [[nodiscard]] bool write_all(std::string_view bytes);

  int fd_;
  std::mutex mutex_;
};

// One line on standard error, written in one piece (scan warnings from several threads).
void warn(std::string_view line);

}  // namespace tovix::mcp
