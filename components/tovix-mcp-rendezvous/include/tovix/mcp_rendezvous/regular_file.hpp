// Reading a whole file named by someone else (a tool's caller, a configuration) without letting the
// name stall or exhaust the process: the file is opened without blocking (a FIFO with no writer, a
// device or a socket cannot hold the call), only a regular file is read (checked on the opened
// file, so the check and the read see the same file), its size is checked against a cap before any
// byte is read, and the read stops at the cap should the file grow meanwhile. Each reader words
// the refusals in its own texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::mcp_rendezvous {

enum class FileReadFault {
  Os,          // a system call failed: `os` holds its error
  NulInName,   // the name holds a NUL byte (the system would open some other file)
  Directory,   // the name is a folder
  NotRegular,  // a FIFO, a device, a socket
  TooLarge,    // over the cap: `size` holds the size found, or the bytes read once it grew
};

struct FileReadError {
  FileReadFault fault = FileReadFault::Os;
  IoError os;
  std::uint64_t size = 0;
};

// "file is {size} bytes, over the {cap}-byte limit"
[[nodiscard]] std::string file_too_large_text(std::uint64_t size, std::uint64_t cap);

// The bytes of the regular file at `path`, at most `max_bytes` of them. Bytes is std::string or
// std::vector<std::uint8_t>.
template <class Bytes>
[[nodiscard]] std::expected<Bytes, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                                    std::uint64_t max_bytes);

extern template std::expected<std::string, FileReadError> read_regular_file<std::string>(
    const std::filesystem::path&, std::uint64_t);
extern template std::expected<std::vector<std::uint8_t>, FileReadError>
read_regular_file<std::vector<std::uint8_t>>(const std::filesystem::path&, std::uint64_t);

}  // namespace tovix::mcp_rendezvous
