// Reading a whole regular file into memory with the system's error on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::audio_probe {

// The file's bytes. What is not a regular file (a FIFO, a device, a socket) is refused as invalid
// data without a byte read, a folder as EISDIR, a name holding a NUL byte as EINVAL, and a file
// larger than `max_bytes` (or one that grows past it while read) as EFBIG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, mcp_rendezvous::IoError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace tovix::audio_probe
