// The MCP methods the server answers, and the tool results it builds.
//
//   ping         {}
//   initialize   capabilities.tools.listChanged = true; protocolVersion: the client's when it is one
//                of PROTOCOL_VERSIONS, the latest of them for any other string, "2024-11-05" when
//                none is given as a string; serverInfo {name "tovix-mcp", version}
//   tools/list   its own tools (tovix_status with no live instance, else list_instances; and
//                listen_audio while listening is configured), then every live instance's tools in
//                scan order, the first instance offering a name winning, each with the property
//                `instance` added to its input schema; a tool that MCP's tool shape refuses (see
//                offered_tool_problem) is left out, with one line on standard error the first time
//   tools/call   list_instances and listen_audio answered here, anything else forwarded; problems
//                are tool results with isError, never protocol errors
//   other        error -32601 "method not found: {name}"
// Every object built here is a map sorted by key, so members come out in byte order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tovix/json/value.hpp"
#include "tovix/mcp/broker.hpp"

namespace tovix::mcp::jsonrpc {

inline constexpr std::string_view SERVER_NAME = "tovix-mcp";
inline constexpr std::string_view SERVER_VERSION = "0.2.6";
inline constexpr std::string_view DEFAULT_PROTOCOL_VERSION = "2024-11-05";
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t PARSE_ERROR = -32700;
inline constexpr std::int64_t INVALID_REQUEST = -32600;
// The protocol revisions this server speaks, oldest first; the last is the one offered to a client
// that asks for another.
inline constexpr std::string_view PROTOCOL_VERSIONS[] = {"2024-11-05", "2025-03-26", "2025-06-18"};
inline constexpr std::string_view LATEST_PROTOCOL_VERSION = PROTOCOL_VERSIONS[std::size(PROTOCOL_VERSIONS) - 1];
inline constexpr std::string_view PARSE_ERROR_MESSAGE = "parse error: the line is not JSON";
inline constexpr std::string_view NOT_A_REQUEST_MESSAGE = "invalid request: not a JSON-RPC request object";
inline constexpr std::string_view BATCH_MESSAGE = "invalid request: batches are not supported";
inline constexpr std::string_view TOO_DEEP_MESSAGE = "invalid request: nested deeper than 128 levels";

struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

// One input line, read. Blank lines, notifications (an object with a string `method` and no `id`)
// and replies of the client (an object with `result` or `error` but no `method`) are ignored. A
// line that is not JSON is answered with PARSE_ERROR and id null. A value that is not a request
// object (an array, a batch among them, a scalar, an object with neither `id` nor `method`) is
// answered with INVALID_REQUEST and id null; so is a request nested deeper than the reader takes,
// with its `id` when that can be read. Anything else with an `id` is a request.
struct Request {
  json::Json id;
  std::string method;  // empty when missing or not a string
  std::optional<json::Json> params;
};
struct Answer {
  json::Json reply;
  bool parse_error = false;
};
struct Ignored {};
using Message = std::variant<Request, Answer, Ignored>;
[[nodiscard]] Message read_message(std::string_view line);

// The reply envelope of a protocol error.
[[nodiscard]] json::Json error_reply(const json::Json& id, std::int64_t code, std::string_view message);

// Why MCP's tool shape refuses an instance's tool entry, or none when it takes it: `name` a
// string; `description` and `title`, when present, strings; `inputSchema` (and `outputSchema`,
// when present) an object whose `type` is "object", whose `required`, when present, is a list of
// strings and whose `properties`, when present, is an object of objects.
[[nodiscard]] std::optional<std::string> offered_tool_problem(const json::Json& entry);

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
