// Test helper: the command line run in-process, with what it wrote to each stream.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tovix/mcp/cli.hpp"

namespace tovix::mcp::testing {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

inline Outcome run(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tovix-mcp"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  const int status = cli::run(static_cast<int>(argv.size()), argv.data(), Console{out, err});
  return {status, out.str(), err.str()};
}

}  // namespace tovix::mcp::testing
