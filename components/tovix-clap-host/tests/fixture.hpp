// The test bundle (test-bundles/test_plugin.cpp) as the tests meet it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "support/started.hpp"
#include "tovix/plugin/param.hpp"

namespace tovix::clap_host::test {

inline constexpr const char* FX = "org.tovix.test.fx";
inline constexpr const char* SYNTH = "org.tovix.test.synth";

inline std::shared_ptr<Bundle> test_bundle() {
  Result<std::shared_ptr<Bundle>> bundle = Bundle::open(TOVIX_TEST_PLUGIN);
  if (!bundle) ADD_FAILURE() << bundle.error().message();
  return bundle ? *bundle : nullptr;
}

inline std::unique_ptr<Instance> make_instance(const char* id, HostOptions options = {}) {
  Result<std::unique_ptr<Instance>> instance = Instance::create(test_bundle(), id, HostIdentity{}, options);
  if (!instance) ADD_FAILURE() << instance.error().message();
  return instance ? std::move(*instance) : nullptr;
}

// The numeric id hosts see for a parameter of the test plug-ins.
inline clap_id pid(const char* text_id) { return plugin::param_hash(text_id); }

// Activates, starts processing and builds a processor of `capacity` frames (0: max_frames).
using test_support::start;

// A scratch folder of this test process (removed when it ends), so that parallel runs of the
// suite never share files.
inline const std::filesystem::path& scratch_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() : path(std::filesystem::path(::testing::TempDir()) / ("tovix-clap-host-" + std::to_string(getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline void expect_no_violations(const Instance& instance) {
  for (const std::string& v : instance.violations()) ADD_FAILURE() << "host rule broken: " << v;
}

}  // namespace tovix::clap_host::test
