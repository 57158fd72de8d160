// The bridge of a plug-in process: the entry point through which plug-in instances register, the
// one serving thread ("tovix-mcp-bridge") that publishes the process's descriptor and socket, and
// `dispatch`, the request handler it serves with.
//
//   list_instances  one record per live instance (listing does not count as use)
//   tools           the instance's tool list (its full registry, filtered by family)
//   call            one tool run: its reply, or its error text
// Unknown instance: "no such instance {:?} in this process". Every `tools` and `call` request
// takes a value of the logical clock and marks the instance it names as used.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tovix/mcp_bridge/instances.hpp"
#include "tovix/mcp_rendezvous/records.hpp"

namespace tovix::mcp_bridge {

using mcp_rendezvous::BridgeRequest;
using mcp_rendezvous::BridgeResponse;

// Answers one request from the process's instance registry. Throws "instance registry poisoned"
// when the registry is poisoned (the server answers that with its handler-failure reply).
[[nodiscard]] BridgeResponse dispatch(BridgeRequest request);

// `dispatch` as a handler type for the serving loop.
struct Dispatcher {
  BridgeResponse handle(BridgeRequest request) { return dispatch(std::move(request)); }
};

// Starts the process's bridge thread the first time it is called (later calls do nothing). A
// thread that cannot be started is passed over: the process then has no bridge, and instances
// still register. A plug-in bundle holding this code stays loaded from then on. The thread publishes the descriptor, then serves until the process ends; when
// it cannot start serving it logs a warning and writes the error file "<stem>.err".
void ensure_started();

// What a plug-in's initialisation calls: starts the bridge (without waiting for it) and enters the
// instance with its swap targets, its output scope as audio tap and the id stored in its project
// (used when it has the minted form and is free). Keep the handle for the instance's life.
[[nodiscard]] InstanceHandle register_instance(SwapTargets targets, std::shared_ptr<AudioTap> tap,
                                               std::optional<std::string> preferred_id);

// The probe's entry point: starts the bridge and enters a monitor instance.
[[nodiscard]] InstanceHandle register_monitor(std::shared_ptr<AudioTap> tap, std::string name,
                                              std::optional<std::string> preferred_id);

}  // namespace tovix::mcp_bridge
