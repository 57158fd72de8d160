/*
 * Answers bridge requests about the open documents by listing them, listing one document's tools
 * or running a tool. Each branch holds the document set's lock only while it copies out what it
 * needs, the metadata or a registry handle, and does the JSON work or the tool run after the lock
 * is released. An instance id that matches no document comes back as a failure response that
 * quotes the id.
 */
#include "tovix/midi/handler.hpp"

#include <type_traits>
#include <variant>

#include "tovix/json/json.hpp"

namespace tovix::midi {

namespace {

using mcp_rendezvous::BridgeResponse;

std::string no_instance(const std::string& id) {
  return "no such MIDI instance " + json::debug_quoted(id) + " in this studio";
}

// The registry of the first document with exactly that id, taken under the set's lock.
RegistryHandle find_registry(DocSetSlot& docs, const std::string& id) {
  std::lock_guard lock(docs.mutex);
  // The return value is built before the lock guard is destroyed, so the handle is copied while
  // the set cannot change.
  for (const Document& d : docs.set.documents)
    if (d.id == id) return d.registry;
  return nullptr;
}

}  // namespace

BridgeResponse StudioHandler::handle(mcp_rendezvous::BridgeRequest request) {
  return std::visit(
      [this](auto& op) -> BridgeResponse {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, mcp_rendezvous::ListInstances>) {
          std::vector<mcp_rendezvous::InstanceMeta> metas;
          {
            std::lock_guard lock(docs_->mutex);
            metas = docs_->set.metas();
          }
          json::Json list = json::Json::array();
          for (const auto& m : metas) list.push_back(json::to_value(m));
          return BridgeResponse::success(std::move(list));
        } else if constexpr (std::is_same_v<Op, mcp_rendezvous::ToolsRequest>) {
          RegistryHandle registry = find_registry(*docs_, op.instance);
          if (!registry) return BridgeResponse::failure(no_instance(op.instance));
          json::Json list = json::Json::array();
          // descriptions() returns a fresh vector, so moving its strings out leaves the registry
          // untouched.
          for (ToolDescription& d : registry->descriptions())
            list.push_back(json::Json{{"name", std::move(d.name)},
                                      {"description", std::move(d.description)},
                                      {"inputSchema", std::move(d.input_schema)}});
          return BridgeResponse::success(std::move(list));
        } else {
          // Every other operation lands here, so a new alternative in the variant needs its own
          // branch above.
          RegistryHandle registry = find_registry(*docs_, op.instance);
          if (!registry) return BridgeResponse::failure(no_instance(op.instance));
          ToolResult r = registry->call(op.name, op.arguments);
          if (!r) return BridgeResponse::failure(std::move(r.error()));
          return BridgeResponse::success(std::move(*r));
        }
      },
      request.op);
}

}  // namespace tovix::midi
