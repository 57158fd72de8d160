// The line records of one bridge exchange and the instance listing.
//
// A client connects, sends the access token and "\n", then one `BridgeRequest` line; the server
// answers one `BridgeResponse` line and closes the connection.
//
// JSON forms:
//   BridgeRequest   {"op":"list_instances"} | {"op":"tools","instance":"a1"} |
//                   {"op":"call","instance":"a1","name":"inspect_spec","arguments":{...}}
//                   "op" may stand anywhere, "arguments" defaults to {}, unknown keys are skipped,
//                   a repeated key (read from text) is refused.
//   BridgeResponse  {"ok":true,"result":<any>} | {"ok":false,"error":"..."}; "ok" must be the
//                   JSON literal of its case, "result" must be present (null is a value). Anything
//                   else: "data did not match any variant of untagged enum BridgeResponse".
//   InstanceMeta    {"id","name","family","summary","touched"} all required, other keys skipped;
//                   also read from an array of the five values in that order.
//   InstanceFamily  "effect" | "synth" | "monitor" | "midi".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tovix/json/fwd.hpp"
#include "tovix/json/value.hpp"

namespace tovix::mcp_rendezvous {

// ---- Request -----------------------------------------------------------------------------------

struct ListInstances {
  friend bool operator==(const ListInstances&, const ListInstances&) = default;
};

struct ToolsRequest {
  std::string instance;
  friend bool operator==(const ToolsRequest&, const ToolsRequest&) = default;
};

struct CallRequest {
  std::string instance;
  std::string name;
  json::Json arguments = json::Json::object();
  friend bool operator==(const CallRequest&, const CallRequest&) = default;
};

// One request line, tagged by "op".
struct BridgeRequest {
  std::variant<ListInstances, ToolsRequest, CallRequest> op;

  [[nodiscard]] static BridgeRequest list_instances() { return {ListInstances{}}; }
  [[nodiscard]] static BridgeRequest tools(std::string instance) { return {ToolsRequest{std::move(instance)}}; }
  [[nodiscard]] static BridgeRequest call(std::string instance, std::string name,
                                          json::Json arguments = json::Json::object()) {
    return {CallRequest{std::move(instance), std::move(name), std::move(arguments)}};
  }

  friend bool operator==(const BridgeRequest&, const BridgeRequest&) = default;
};

// ---- Response ----------------------------------------------------------------------------------

// Markers for the literal "ok" flag: they read and write exactly true / false ("expected ok=true",
// "expected ok=false" for anything else).
struct OkTrue {
  friend bool operator==(const OkTrue&, const OkTrue&) = default;
};
struct OkFalse {
  friend bool operator==(const OkFalse&, const OkFalse&) = default;
};

struct ResponseOk {
  OkTrue ok;
  json::Json result;
  friend bool operator==(const ResponseOk&, const ResponseOk&) = default;
};

struct ResponseErr {
  OkFalse ok;
  std::string error;
  friend bool operator==(const ResponseErr&, const ResponseErr&) = default;
};

// The one line a server writes: a result or an error text.
struct BridgeResponse {
  std::variant<ResponseOk, ResponseErr> data;

  [[nodiscard]] static BridgeResponse success(json::Json result) { return {ResponseOk{{}, std::move(result)}}; }
  [[nodiscard]] static BridgeResponse failure(std::string error) { return {ResponseErr{{}, std::move(error)}}; }

  [[nodiscard]] bool is_ok() const noexcept { return data.index() == 0; }
  // The result of a success (requires is_ok()).
  [[nodiscard]] const json::Json& result() const& { return std::get<ResponseOk>(data).result; }
  // The same, taken out of a response that is done with (no copy of a large result).
  [[nodiscard]] json::Json result() && { return std::move(std::get<ResponseOk>(data).result); }
  // The error text of a failure (requires !is_ok()).
  [[nodiscard]] const std::string& error() const { return std::get<ResponseErr>(data).error; }

  friend bool operator==(const BridgeResponse&, const BridgeResponse&) = default;
};

// ---- Instance listing --------------------------------------------------------------------------

enum class InstanceFamily : std::uint8_t { Effect, Synth, Monitor, Midi };

// One live instance of a serving process, as `list_instances` reports it.
struct InstanceMeta {
  std::string id;
  std::string name;
  InstanceFamily family = InstanceFamily::Effect;
  std::string summary;
  std::uint64_t touched = 0;  // logical clock of last use; larger is more recent
  friend bool operator==(const InstanceMeta&, const InstanceMeta&) = default;
};

}  // namespace tovix::mcp_rendezvous

namespace tovix::json {
template <>
struct Describe<mcp_rendezvous::BridgeRequest> {
  static const Descriptor<mcp_rendezvous::BridgeRequest>& get();
};
template <>
struct Describe<mcp_rendezvous::OkTrue> {
  static const Descriptor<mcp_rendezvous::OkTrue>& get();
};
template <>
struct Describe<mcp_rendezvous::OkFalse> {
  static const Descriptor<mcp_rendezvous::OkFalse>& get();
};
template <>
struct Describe<mcp_rendezvous::BridgeResponse> {
  static const Descriptor<mcp_rendezvous::BridgeResponse>& get();
};
template <>
struct Describe<mcp_rendezvous::InstanceFamily> {
  static const Descriptor<mcp_rendezvous::InstanceFamily>& get();
};
template <>
struct Describe<mcp_rendezvous::InstanceMeta> {
  static const Descriptor<mcp_rendezvous::InstanceMeta>& get();
};
}  // namespace tovix::json

namespace tovix::mcp_rendezvous {

// Reading and writing the lines. Readers take the line as read (surrounding whitespace allowed,
// anything else after the value refused); writers give compact text without a line end.
[[nodiscard]] json::Result<BridgeRequest> read_request(std::string_view line);
[[nodiscard]] std::string write_request(const BridgeRequest& request);
[[nodiscard]] json::Result<BridgeResponse> read_response(std::string_view line);
// The compact response text, or none when it cannot be written as JSON (a text that is not valid
// UTF-8): the server then sends a fixed failure line instead.
[[nodiscard]] std::optional<std::string> write_response(const BridgeResponse& response);

}  // namespace tovix::mcp_rendezvous
