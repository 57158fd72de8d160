// Helpers shared by the audio probe tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tovix/json/json.hpp"

namespace tovix::audio_probe::testing {

inline json::Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) ADD_FAILURE() << "bad test JSON: " << v.error().message_with_position();
  return v ? *v : json::Json();
}

// Runs a shell command; its exit status and what it printed (stdout and stderr).
struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  r.status = ::pclose(pipe);
  return r;
}

}  // namespace tovix::audio_probe::testing
