// tovix-clap-scan: loads CLAP bundles on behalf of a scanning program, so that a bundle which
// crashes while loading takes only this process down. Reads bundle paths on standard input and
// answers on standard output (the protocol of the host library's isolated scan).
#include <iostream>

#include "tovix/clap_host/scan.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  return tovix::clap_host::scan_helper_main(std::cin, std::cout);
}
