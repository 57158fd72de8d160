// Reading a whole file named by a tool's caller, without letting the path stall or exhaust the
// process: the file is opened without blocking (a FIFO with no writer, a device or a socket cannot
// hold the call), only a regular file is read (checked on the opened file, so the check and the
// read see the same file), its size is checked against a cap before any byte is read, and the
// read stops at the cap should the file grow meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::frontier_builder {

// "not a regular file"
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

// "file is {size} bytes, over the {cap}-byte limit"
[[nodiscard]] std::string file_too_large_text(std::uint64_t size, std::uint64_t cap);

// The bytes of the regular file at `path` (relative paths against the working directory, "~" not
// expanded), or why not: the system's error (a path holding a NUL byte is an invalid argument), or
// one of the refusals above as the error's message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, mcp_rendezvous::IoError> read_regular_file(
    std::string_view path, std::uint64_t max_bytes);

}  // namespace tovix::frontier_builder
