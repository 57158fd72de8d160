// The MCP methods the server answers, and the tool results it builds.
//
//   ping         {}
//   initialize   capabilities.tools.listChanged = true, the client's protocolVersion when it names
//                one as a string (else "2024-11-05"), serverInfo {name "tovix-mcp", version}
//   tools/list   its own tools (tovix_status with no live instance, else list_instances; and
//                listen_audio while listening is configured), then every live instance's tools in
//                scan order, the first instance offering a name winning, each with the property
//                `instance` added to its input schema
//   tools/call   list_instances and listen_audio answered here, anything else forwarded; problems
//                are tool results with isError, never protocol errors
//   other        error -32601 "method not found: {name}"
// Every object built here is a map sorted by key, so members come out in byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/json/value.hpp"
#include "tovix/mcp/broker.hpp"

namespace tovix::mcp::jsonrpc {

inline constexpr std::string_view SERVER_NAME = "tovix-mcp";
inline constexpr std::string_view SERVER_VERSION = "0.2.6";
inline constexpr std::string_view DEFAULT_PROTOCOL_VERSION = "2024-11-05";
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;

struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

// Answers one request.
[[nodiscard]] std::expected<json::Json, RpcError> handle(std::string_view method, const std::optional<json::Json>& params,
                                                         const broker::Broker& broker);

// The reply envelope of a request.
[[nodiscard]] json::Json reply(const json::Json& id, const std::expected<json::Json, RpcError>& outcome);

// Tool results and content blocks.
[[nodiscard]] json::Json text_content(std::string text);
[[nodiscard]] json::Json tool_error(std::string message);
[[nodiscard]] json::Json image_content_block(std::string base64);
// A string: audio/wav data; an object with string `data` and `mimeType`: both copied; else none.
[[nodiscard]] std::optional<json::Json> audio_content_block(const json::Json& entry);
[[nodiscard]] json::Json list_changed_notification();
// Two blanks per level, one member per line; the compact text should that fail.
[[nodiscard]] std::string pretty(const json::Json& value);
// A forwarded tool's result as MCP content: `_mcp_images` and `_mcp_audio` become image and audio
// blocks after one text block with the rest of the value.
[[nodiscard]] json::Json convert_result(json::Json value);

// The tools the server itself offers: tovix_status, list_instances, and listen_audio.
[[nodiscard]] json::Json tovix_status_tool();
[[nodiscard]] json::Json list_instances_tool();
// listen_audio while listening is configured, else nothing.
[[nodiscard]] json::Json broker_local_tools();
[[nodiscard]] json::Json listen_audio_tool();
// The property added to every forwarded tool's input schema.
[[nodiscard]] json::Json instance_property();

// The tool list and a tool call, as tools/list and tools/call answer them.
[[nodiscard]] json::Json tools_list(const broker::Broker& broker);
[[nodiscard]] json::Json tools_call(const std::optional<json::Json>& params, const broker::Broker& broker);

}  // namespace tovix::mcp::jsonrpc
