// The studio's bridge request handler: one MCP instance per open song.
//
// It holds the document set's lock only to list the documents or to find one and take a handle
// to its registry, never while a tool runs, so tools may lock the set or their song themselves.
#pragma once

#include "tovix/mcp_server/handler.hpp"
#include "tovix/midi/document.hpp"

namespace tovix::midi {

class StudioHandler final : public mcp_server::HandlerBase {
 public:
  explicit StudioHandler(DocSetHandle docs) : docs_(std::move(docs)) {}

  // list_instances: the documents' records in tab order. tools: the instance's tool list.
  // call: the instance's tool run with the arguments. An id that is not open:
  // "no such MIDI instance {:?} in this studio".
  mcp_rendezvous::BridgeResponse handle(mcp_rendezvous::BridgeRequest request) override;

 private:
  DocSetHandle docs_;
};

}  // namespace tovix::midi
