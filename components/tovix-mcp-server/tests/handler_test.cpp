/*
 * Checks at compile time which types count as a Handler, and at run time that handlers answer both
 * when called directly and through a HandlerBase reference.
 */
#include "tovix/mcp_server/handler.hpp"

#include <gtest/gtest.h>

namespace server = tovix::mcp_server;
namespace rv = tovix::mcp_rendezvous;

namespace {

struct EchoHandler {
  server::BridgeResponse handle(server::BridgeRequest request) {
    return server::BridgeResponse::success(rv::write_request(request));
  }
};

// Takes the right argument but returns int, so the return type alone must disqualify it.
struct NotAHandler {
  int handle(server::BridgeRequest) { return 0; }
};

static_assert(server::Handler<EchoHandler>);
static_assert(!server::Handler<NotAHandler>);

struct Listing final : server::HandlerBase {
  server::BridgeResponse handle(server::BridgeRequest request) override {
    // Any other operation, such as tools("a"), falls through to the failure.
    if (std::holds_alternative<rv::ListInstances>(request.op)) return server::BridgeResponse::success(tovix::json::Json::array());
    return server::BridgeResponse::failure("only listing");
  }
};

TEST(Handler, ConcreteAndRunTimeHandlersAnswer) {
  EchoHandler echo;
  // Compares exact text, so key order and spacing matter too.
  EXPECT_EQ(echo.handle(server::BridgeRequest::tools("a")).result(), R"({"op":"tools","instance":"a"})");
  Listing listing;
  server::HandlerBase& base = listing;
  EXPECT_TRUE(base.handle(server::BridgeRequest::list_instances()).is_ok());
  EXPECT_EQ(base.handle(server::BridgeRequest::tools("a")).error(), "only listing");
}

}  // namespace
