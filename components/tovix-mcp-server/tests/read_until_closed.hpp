// Test helper: everything a stream receives until the peer closes it (or a read fails).
#pragma once

#include <span>
#include <string>

#include "tovix/mcp_rendezvous/socket.hpp"

namespace tovix::mcp_server::testing {

inline std::string read_until_closed(mcp_rendezvous::Stream& stream) {
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = stream.read(std::span(buf));
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  return got;
}

}  // namespace tovix::mcp_server::testing
