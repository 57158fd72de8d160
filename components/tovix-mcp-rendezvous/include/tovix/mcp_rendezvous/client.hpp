// The client half of the rendezvous: where to look for descriptors, whose process a descriptor
// belongs to and whether it lives, and one request/response exchange with a serving process.
//
// Candidate homes (no duplicates, no empty paths; a trailing slash makes no difference):
//   the primary home (HOME when present, even empty; else USERPROFILE; else the temporary folder),
//   HOME, USERPROFILE, and on a Linux subsystem of Windows /mnt/c/Users/$USER when it exists.
// Instance directories: <home>/.tovix/instances for each, computed once per process.
//
// One exchange: connect, send the token and "\n", the compact request and "\n", read one line
// (through an 8192-byte buffer; the line may be longer), close. Nothing is reused. The request is
// written out before connecting, so that it is sent the moment the connection stands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/mcp_rendezvous/endpoint.hpp"
#include "tovix/mcp_rendezvous/io_error.hpp"
#include "tovix/mcp_rendezvous/records.hpp"
#include "tovix/mcp_rendezvous/socket.hpp"

namespace tovix::mcp_rendezvous {

inline constexpr std::string_view CLOSED_BEFORE_RESPONSE = "connection closed before a response line (token rejected?)";
inline constexpr std::string_view BAD_RESPONSE_PREFIX = "bad bridge response: ";
inline constexpr std::string_view QUEUE_FULL = "the server's queue of connections is full";
inline constexpr std::size_t CLIENT_READ_BUFFER_BYTES = 8192;
// Longest response line taken in (replies carry inline audio and images).
inline constexpr std::size_t MAX_RESPONSE_LINE = std::size_t{256} << 20;
// Longest descriptor file read.
inline constexpr std::size_t MAX_DESCRIPTOR_BYTES = 64 * 1024;

// Bounds of one exchange; zero means no bound.
struct ExchangeLimits {
  // Connecting (a full backlog is retried until then).
  std::chrono::milliseconds connect{0};
  // Writing the request, and each wait for bytes of the reply, the first one included.
  std::chrono::milliseconds reply{0};
};
// Listing instances and tools: an instance that hangs must not hold up every listing.
inline constexpr ExchangeLimits LISTING_LIMITS{std::chrono::seconds(2), std::chrono::seconds(5)};
// Tool calls: offline renders and long analyses take minutes.
inline constexpr ExchangeLimits CALL_LIMITS{std::chrono::seconds(10), std::chrono::minutes(30)};

[[nodiscard]] std::vector<std::filesystem::path> candidate_homes();
// The same with the temporary folder given by `temp_dir`.
[[nodiscard]] std::vector<std::filesystem::path> candidate_homes_from(
    const std::function<std::filesystem::path()>& temp_dir);
// <home>/.tovix/instances for each candidate home; computed on first use, then kept.
[[nodiscard]] std::vector<std::filesystem::path> instances_dirs();

// The process id at the head of a descriptor or error file name: the stem up to its first "-",
// an optional "+" and decimal digits within 32 bits. "4242-0000abcd.json" gives 4242.
[[nodiscard]] std::optional<std::uint32_t> descriptor_pid(const std::filesystem::path& path);
// Whether a process with this id exists (it may belong to another user). Ids that name no single
// process (0, or beyond the signed range) count as dead.
[[nodiscard]] bool pid_alive(std::uint32_t pid);
// True for a regular file (not a link) owned by the effective user of this process.
[[nodiscard]] bool owned_regular_file(const std::filesystem::path& path);

// Reads a descriptor file, refusing links, other users' files and files over MAX_DESCRIPTOR_BYTES.
[[nodiscard]] std::expected<ImageEndpoint, IoError> read_descriptor(const std::filesystem::path& path);
// One exchange with the endpoint's process.
[[nodiscard]] std::expected<BridgeResponse, IoError> send(const ImageEndpoint& endpoint, const BridgeRequest& request,
                                                          ExchangeLimits limits = {});

// The same in two steps, so that one thread can put requests to several processes at once and
// read their replies afterwards (or on other threads): `start` connects and sends the request,
// `finish` reads the reply. Together they are `send`.
class PendingExchange {
 public:
  PendingExchange(Stream connection, ExchangeLimits limits) noexcept
      : connection_(std::move(connection)), limits_(limits) {}

 private:
  friend std::expected<std::string, IoError> finish_line(PendingExchange& pending);
  friend void finish_lines(std::span<PendingExchange* const> pending,
                           const std::function<void(std::size_t, std::expected<std::string, IoError>)>& each);
  Stream connection_;
  ExchangeLimits limits_;
};
// Whether connecting to a unix socket whose queue of connections is full waits (within the
// connect bound) for room, or fails at once with QUEUE_FULL (resource_unavailable_try_again).
enum class Room : std::uint8_t { WaitForRoom, DoNotWait };
[[nodiscard]] std::expected<PendingExchange, IoError> start(const ImageEndpoint& endpoint, const BridgeRequest& request,
                                                            ExchangeLimits limits = {}, Room room = Room::WaitForRoom);
[[nodiscard]] std::expected<BridgeResponse, IoError> finish(PendingExchange& pending);
// The reply line alone (valid UTF-8, its "\n" kept), for a caller that reads it in its own way;
// `finish` is this and read_response.
[[nodiscard]] std::expected<std::string, IoError> finish_line(PendingExchange& pending);
// The reply lines of several exchanges, read side by side on the calling thread as their bytes
// come (each wait for bytes under its exchange's reply bound), in the order given.
[[nodiscard]] std::vector<std::expected<std::string, IoError>> finish_lines(std::span<PendingExchange* const> pending);
// The same, each line (or failure) handed to `each` with its index the moment it is complete.
void finish_lines(std::span<PendingExchange* const> pending,
                  const std::function<void(std::size_t, std::expected<std::string, IoError>)>& each);

}  // namespace tovix::mcp_rendezvous
