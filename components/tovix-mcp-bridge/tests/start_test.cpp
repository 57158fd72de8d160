// The serving thread's start: the first call to start the bridge returns with the descriptor
// already published, so a process may end right after it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"

namespace tovix::mcp_bridge {
namespace {

namespace fs = std::filesystem;
namespace rv = tovix::mcp_rendezvous;

TEST(BridgeStart, TheDescriptorIsPublishedWhenTheFirstCallReturns) {
  std::string pattern = (fs::temp_directory_path() / "tovix-bridge-start-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);

  ensure_started();
  // No waiting here: the descriptor must be readable at once.
  const fs::path descriptor = rv::image_rendezvous_path();
  ASSERT_TRUE(descriptor.string().starts_with(home.string())) << descriptor;
  auto endpoint = rv::ImageEndpoint::read(descriptor);
  ASSERT_TRUE(endpoint) << endpoint.error().text();

  // And it names a thread that answers.
  auto stream = rv::Stream::connect(endpoint->transport);
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE(stream->write_all(endpoint->token + "\n{\"op\":\"list_instances\"}\n"));
  rv::LineReader reader(*stream, 8192, 4096);
  auto reply = reader.read_line();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"ok":true)")) << *reply;

  ensure_started();  // later calls neither wait nor start another thread

  // Instances coming and going touch the descriptor, so that brokers ask for the list again.
  const auto modified = [&] { return fs::last_write_time(descriptor); };
  auto before = modified();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    InstanceHandle monitor = register_monitor(nullptr, "Probe", std::nullopt);
    EXPECT_GT(modified(), before);
    before = modified();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_GT(modified(), before);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace tovix::mcp_bridge
