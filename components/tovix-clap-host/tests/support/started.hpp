// An instance made ready for audio the way a host does it: activated, processing, and a processor
// over it. Shared by the tests of the host library and of the plug-in bundles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"

namespace tovix::clap_host::test_support {

// Activates at `rate` for blocks up to `max_frames`, starts processing and builds a processor of
// `capacity` frames (0: max_frames). Null, with the failure recorded, when a step fails.
inline std::unique_ptr<Processor> start(Instance& instance, double rate, std::uint32_t max_frames,
                                        std::uint32_t capacity = 0) {
  if (Result<void> r = instance.activate(rate, 1, max_frames); !r) {
    ADD_FAILURE() << r.error().message();
    return nullptr;
  }
  if (Result<void> r = instance.start_processing(); !r) {
    ADD_FAILURE() << r.error().message();
    return nullptr;
  }
  Result<std::unique_ptr<Processor>> p = Processor::create(instance, ProcessorOptions{.capacity = capacity});
  if (!p) ADD_FAILURE() << p.error().message();
  return p ? std::move(*p) : nullptr;
}

}  // namespace tovix::clap_host::test_support
