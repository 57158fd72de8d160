// The intermediate values the tool functions answer with, read into a response by the dispatcher.
#pragma once

#include <string_view>

#include "tovix/json/value.hpp"

namespace tovix::mcp_bridge::protocol {

// {"ok": true, "result": value}
[[nodiscard]] json::Json ok(json::Json value);
// {"ok": false, "error": text}
[[nodiscard]] json::Json err(std::string_view text);

}  // namespace tovix::mcp_bridge::protocol
