// tovix-clap-scan: loads CLAP bundles on behalf of a scanning program, so that a bundle which
// crashes while loading takes only this process down. Reads bundle paths on standard input and
// answers on standard output (the protocol of the host library's isolated scan).
#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <iostream>

#include "tovix/clap_host/scan.hpp"

int main() {
  // The bundles run their code in this process, and plenty of them print to standard output (or
  // read standard input) while they load: the protocol moves to descriptors of its own, and the
  // standard ones lead nowhere.
  const int requests = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (requests < 0 || answers < 0 || nowhere < 0 || dup2(nowhere, STDIN_FILENO) < 0 ||
      dup2(nowhere, STDOUT_FILENO) < 0)
    return 1;
  close(nowhere);
  __gnu_cxx::stdio_filebuf<char> request_buffer(requests, std::ios::in);
  __gnu_cxx::stdio_filebuf<char> answer_buffer(answers, std::ios::out);
  std::istream in(&request_buffer);
  std::ostream out(&answer_buffer);
  return tovix::clap_host::scan_helper_main(in, out);
}
