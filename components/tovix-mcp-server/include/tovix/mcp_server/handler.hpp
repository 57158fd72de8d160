// The request handler that a bridge server calls, once per well-formed request, on its serving
// thread.
//
// The serving loop is a template over the handler's concrete type (static dispatch): any type with
//   BridgeResponse handle(BridgeRequest request);
// satisfies `Handler`. A handler may throw; the loop catches it and answers with an error. A
// program that prefers a run-time interface derives from `HandlerBase`, which also satisfies it.
#pragma once

#include <concepts>
#include <utility>

#include "tovix/mcp_rendezvous/records.hpp"

namespace tovix::mcp_server {

using mcp_rendezvous::BridgeRequest;
using mcp_rendezvous::BridgeResponse;

template <class H>
concept Handler = requires(H& handler, BridgeRequest request) {
  { handler.handle(std::move(request)) } -> std::same_as<BridgeResponse>;
};

// A run-time handler interface, for callers that choose the handler at run time.
class HandlerBase {
 public:
  HandlerBase() = default;
  HandlerBase(const HandlerBase&) = delete;
  HandlerBase& operator=(const HandlerBase&) = delete;
  virtual ~HandlerBase() = default;

  virtual BridgeResponse handle(BridgeRequest request) = 0;
};

static_assert(Handler<HandlerBase>);

}  // namespace tovix::mcp_server
