/*
 * Writes newline-ended text to file descriptors, repeating partial writes until all bytes are out.
 * Output::write_line holds a lock, so lines written through the same Output don't mix; write_all
 * and warn take none.
 */
#include "tovix/mcp/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "tovix/json/text.hpp"

namespace tovix::mcp {

namespace {

bool write_fd(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same remainder is tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Output::write_all(std::string_view bytes) { return write_fd(fd_, bytes); }

bool Output::write_line(const json::Json& value) {
  std::string line = json::print(value);
  line.push_back('\n');
  const std::lock_guard lock(mutex_);
  return write_all(line);
}

void warn(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  (void)write_fd(STDERR_FILENO, whole);
}

}  // namespace tovix::mcp
