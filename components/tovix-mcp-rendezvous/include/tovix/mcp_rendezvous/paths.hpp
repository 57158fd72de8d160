// Where a serving process publishes itself, and its access token.
//
//   <home>/.tovix/instances/<pid>-<nonce:08x>.json   the descriptor (ImageEndpoint)
//                                             .sock   the unix-domain socket
//                                             .err    the error file of a failed start
//                                             .json.tmp  the descriptor being written
// home: HOME if present in the environment (even empty), else USERPROFILE, else the system
// temporary directory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::mcp_rendezvous {

// <home>/.tovix: the per-user folder of every Tovix process (instances, references, renders),
// read from the environment on each call.
[[nodiscard]] std::filesystem::path tovix_home_dir();

// <home>/.tovix/instances, read from the environment on each call.
[[nodiscard]] std::filesystem::path instances_dir();

// A fresh 32-bit nonce: the low half of SipHash-1-3 (zero keys) over the process id (4 bytes LE),
// the load address of one of our functions (8 bytes LE) and the wall clock in nanoseconds since
// the epoch (16 bytes LE, 0 before the epoch). Makes the name unique; it is not a secret.
[[nodiscard]] std::uint32_t image_nonce();
// The nonce computation over given inputs.
[[nodiscard]] std::uint32_t image_nonce_of(std::uint32_t pid, std::uint64_t function_address,
                                           unsigned __int128 epoch_ns) noexcept;

// "<pid>-<nonce:08x>.json": the descriptor's file name.
[[nodiscard]] std::string descriptor_file_name(std::uint32_t pid, std::uint32_t nonce);

// This process's descriptor path: computed once (thread-safe) and the same for the whole process.
[[nodiscard]] std::filesystem::path image_rendezvous_path();

// Marks a descriptor as changed (its modification time set to now, links not followed), so that
// clients that remember the process's instance list ask for it again. Called whenever the set of
// instances a process serves changes; a descriptor not yet written is left alone.
void touch_descriptor(const std::filesystem::path& descriptor) noexcept;

// The sibling of a descriptor path with another extension ("sock", "err", "json.tmp").
[[nodiscard]] std::filesystem::path sibling_path(const std::filesystem::path& descriptor, std::string_view extension);

// A fresh access token: 32 lower-case hexadecimal digits from the system's secure random source.
// Never logged. Fails only when the random source cannot be read.
[[nodiscard]] std::expected<std::string, IoError> new_token();

// Compares two tokens in time that depends only on their lengths.
[[nodiscard]] bool tokens_equal(std::string_view a, std::string_view b) noexcept;

// Creates a folder and its missing ancestors, each new one readable by the owner only (0700);
// existing folders are left as they are.
[[nodiscard]] std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace tovix::mcp_rendezvous
