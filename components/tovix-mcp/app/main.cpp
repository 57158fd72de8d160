// tovix-mcp: the MCP companion that AI clients start.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tovix/mcp/cli.hpp"

int main(int argc, char** argv) {
  const int status = tovix::mcp::cli::run(argc, argv, tovix::mcp::Console{std::cout, std::cerr});
  std::cout.flush();
  std::fflush(stdout);
  // Requests still in progress when the input ended are cut off here, without running static
  // destructors under their feet.
  std::_Exit(status);
}
