// What the probe tests share: a home folder of this test process (bridge descriptors land there)
// and the built bundles as a host meets them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/probe_shell/probe.hpp"

namespace tovix::probe_shell::test {

namespace fs = std::filesystem;

inline const fs::path& home() {
  static const fs::path dir = [] {
    const fs::path p = fs::path(::testing::TempDir()) / ("tovix-probe-shell-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

class HomeEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TOVIX_LOG", "info", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home(), ec);
  }
};

inline std::unique_ptr<clap_host::Instance> make_probe() {
  auto b = clap_host::Bundle::open(TOVIX_PROBE_BUNDLE);
  if (!b) {
    ADD_FAILURE() << b.error().message();
    return nullptr;
  }
  auto i = clap_host::Instance::create(*b, PROBE_ID);
  if (!i) ADD_FAILURE() << i.error().message();
  return i ? std::move(*i) : nullptr;
}

}  // namespace tovix::probe_shell::test
