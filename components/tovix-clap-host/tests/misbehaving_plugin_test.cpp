// Plug-ins that break the rules, as the studio may host them: process errors and statuses the ABI
// does not know, ports too wide to serve, factories with holes and lies, chatter on standard
// output while scanning, and host calls from threads they do not belong to.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "tovix/clap_host/scan.hpp"

namespace tovix::clap_host {
namespace {

std::unique_ptr<Instance> liar(const char* id) {
  Result<std::shared_ptr<Bundle>> bundle = Bundle::open(TOVIX_TEST_LIAR_PLUGIN);
  if (!bundle) {
    ADD_FAILURE() << bundle.error().message();
    return nullptr;
  }
  Result<std::unique_ptr<Instance>> instance = Instance::create(std::move(*bundle), id);
  if (!instance) ADD_FAILURE() << instance.error().message();
  return instance ? std::move(*instance) : nullptr;
}

// CLAP_PROCESS_ERROR tells a host to discard the outputs; a status the ABI does not define means
// nothing better. The processor hands on silence, also for the pieces of a split block it no
// longer ran.
TEST(MisbehavingPlugin, OutputsOfAFailedProcessAreSilenced) {
  for (const char* id : {"org.tovix.test.liar.error", "org.tovix.test.liar.status"}) {
    SCOPED_TRACE(id);
    auto instance = liar(id);
    ASSERT_NE(instance, nullptr);
    auto proc = test::start(*instance, 48000.0, 64, 1000);
    ASSERT_NE(proc, nullptr);
    for (const std::uint32_t frames : {64u, 1000u}) {
      for (std::uint32_t c = 0; c < 2; ++c)
        std::fill_n(proc->audio().output(0, c).data(), 1000, 0.5f);
      EXPECT_EQ(proc->process(frames), CLAP_PROCESS_ERROR);
      for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
          ASSERT_EQ(proc->audio().output(0, c)[i], 0.0f) << frames << " " << i;
      EXPECT_EQ(proc->steady_time() % 64, 0);
    }
  }
}

TEST(MisbehavingPlugin, PortsTooWideAreRefusedNotAllocated) {
  auto instance = liar("org.tovix.test.liar.wide");
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(instance->activate(48000.0, 1, 512));
  const auto proc = Processor::create(*instance);
  ASSERT_FALSE(proc.has_value());
  EXPECT_EQ(proc.error().message(),
            "the audio ports are too many or too wide to serve: a port of 4294967295 channels");
  const auto many = Processor::create(
      *instance,
      ProcessorOptions{.output_ports = std::vector<std::uint32_t>(MAX_PROCESSOR_PORTS + 1, 1)});
  EXPECT_EQ(many.error().error, HostError::UnusablePorts);
  // What the host chooses to serve still works.
  auto served =
      Processor::create(*instance, ProcessorOptions{.output_ports = std::vector<std::uint32_t>{2}});
  ASSERT_TRUE(served.has_value());
  ASSERT_TRUE(instance->start_processing());
  EXPECT_EQ((*served)->process(512), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ((*served)->audio().output(0, 1)[511], 1.0f);
}

// A factory that claims UINT32_MAX plug-ins with holes and a descriptor without id or name, from a
// bundle that prints protocol-like lines on standard output while it loads.
TEST(MisbehavingPlugin, LyingFactoryIsScannedInProcessAndIsolated) {
  const auto bundle = Bundle::open(TOVIX_TEST_LIAR_PLUGIN);
  ASSERT_TRUE(bundle.has_value());
  const std::vector<DescriptorInfo> descriptors = (*bundle)->descriptors();
  ASSERT_EQ(descriptors.size(), 4u);
  EXPECT_EQ(descriptors[1].id, "");
  EXPECT_EQ(descriptors[1].name, "");
  EXPECT_EQ(descriptors[1].vendor, std::nullopt);
  EXPECT_TRUE(descriptors[1].features.empty());
  EXPECT_EQ(descriptors[2].vendor, "");
  EXPECT_EQ(Instance::create(*bundle, "").error().error, HostError::UnknownPlugin);

  const std::vector<std::filesystem::path> bundles{TOVIX_TEST_LIAR_PLUGIN, TOVIX_TEST_PLUGIN};
  const auto report = scan_isolated(bundles, IsolatedScanOptions{.helper = TOVIX_CLAP_SCAN});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  for (const ScanFailure& f : report->failures) ADD_FAILURE() << f.bundle << ": " << f.reason;
  ASSERT_EQ(report->plugins.size(), 5u);
  EXPECT_EQ(report->plugins[0].descriptor.id, "org.tovix.test.liar.error");
  EXPECT_EQ(report->plugins[2].descriptor.id, "org.tovix.test.liar.wide");
  EXPECT_EQ(report->plugins[4].descriptor.id, test::SYNTH);
}

// Timers and file descriptors are main-thread calls; a plug-in thread that makes them anyway is
// refused (and recorded) instead of changing the lists the main thread walks.
TEST(MisbehavingPlugin, TimerAndFdCallsFromOtherThreadsAreRefused) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const clap_host_t* host = fx->host();
  const auto* timers = static_cast<const clap_host_timer_support_t*>(
      host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
  const auto* fds = static_cast<const clap_host_posix_fd_support_t*>(
      host->get_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
  ASSERT_NE(timers, nullptr);
  ASSERT_NE(fds, nullptr);
  clap_id main_timer = CLAP_INVALID_ID;
  ASSERT_TRUE(timers->register_timer(host, 5, &main_timer));
  ASSERT_TRUE(fds->register_fd(host, 0, CLAP_POSIX_FD_READ));
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      clap_id id = CLAP_INVALID_ID;
      EXPECT_FALSE(timers->register_timer(host, 1, &id));
      EXPECT_FALSE(timers->unregister_timer(host, main_timer));
      EXPECT_FALSE(fds->register_fd(host, 1, CLAP_POSIX_FD_READ));
      EXPECT_FALSE(fds->modify_fd(host, 0, CLAP_POSIX_FD_WRITE));
      EXPECT_FALSE(fds->unregister_fd(host, 0));
    }
  });
  for (int i = 0; i < 100; ++i) fx->run_main_thread();
  other.join();
  EXPECT_EQ(fx->timers(), std::vector<clap_id>{main_timer});
  EXPECT_EQ(fx->watched_fds(), std::vector<int>{0});
  const std::vector<std::string> violations = fx->violations();
  ASSERT_FALSE(violations.empty());
  EXPECT_EQ(violations[0], "timer_support.register_timer called off the main thread");
  EXPECT_TRUE(timers->unregister_timer(host, main_timer));
  EXPECT_TRUE(fds->unregister_fd(host, 0));
}

}  // namespace
}  // namespace tovix::clap_host
