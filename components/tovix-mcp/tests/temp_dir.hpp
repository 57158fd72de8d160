// Test helper: a fresh temporary folder, removed with everything in it at the end of the scope.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace tovix::mcp::testing {

struct TempDir {
  std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovix-mcp-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace tovix::mcp::testing
