// Reading a whole file into memory with the system's error on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::audio_probe {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, mcp_rendezvous::IoError> read_whole_file(
    const std::filesystem::path& path);

}  // namespace tovix::audio_probe
