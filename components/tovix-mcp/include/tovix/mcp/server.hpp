// The MCP server on standard input and output: JSON-RPC 2.0, one message per line.
//
// Each input line (its "\n" or "\r\n" removed) is read by jsonrpc::read_message: what is ignored
// gets no reply, a line that is no request is answered at once (a line that is not JSON is logged
// too), and a request is answered on a thread of its own, started at once however many are in
// progress (a thread whose request is done is kept a while for the next one), in the order the
// requests finish. Reading ends at the end of input, on a read error, on a line that is not UTF-8,
// or on a line longer than MAX_INPUT_LINE.
#pragma once

#include <cstddef>
#include <memory>

#include "tovix/mcp/broker.hpp"
#include "tovix/mcp/output.hpp"

namespace tovix::mcp {

inline constexpr std::size_t MAX_INPUT_LINE = std::size_t{256} << 20;

// Reads requests from `in_fd` and answers them through `output` until the input ends. Requests
// still running when it returns keep their own references to the output and the broker.
void serve_requests(int in_fd, const std::shared_ptr<Output>& output, const broker::Broker& broker);

// The whole serving mode: logging (component "mcp"), the shared standard output, the instance
// watcher, then serve_requests on standard input. Returns when standard input ends.
void serve_stdio();

}  // namespace tovix::mcp
