// The plug-in state as hosts store it, and the loops that move bytes through host streams.
//
// What it offers:
// - `StateRecord`: the framework's state, one JSON object
//     {"version":"0.2.6","params":{"gain":{"f32":0.5}},"fields":{"key":"text"}}
//   with the plug-in version, each parameter's unmodulated value under its text id (tagged with
//   its kind, "f32"), and the persisted fields of the parameter set as texts. `encode_state`
//   writes it as compact JSON; `decode_state` reads it strictly (unknown keys refused) through
//   the project's JSON reader, so hostile bytes end in an error, never in a partial state.
// - `read_stream` / `write_stream`: whole-buffer transfers through `clap_istream` /
//   `clap_ostream` that accept any number of short reads and writes, stop at end of stream or
//   error, and refuse more than a size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/plugin/clap_abi.h"

namespace tovix::plugin {

struct StateRecord {
  std::string version;
  std::map<std::string, float> params;
  std::map<std::string, std::string> fields;
  friend bool operator==(const StateRecord&, const StateRecord&) = default;
};

[[nodiscard]] std::string encode_state(const StateRecord& record);
// The reader's message (with its position) on failure.
[[nodiscard]] std::expected<StateRecord, std::string> decode_state(std::string_view text);

// The largest state the framework reads.
inline constexpr std::size_t MAX_STATE_BYTES = std::size_t{256} << 20;

enum class StreamError : std::uint8_t { ReadFailed, WriteFailed, NoProgress, TooLarge, BadStream };
[[nodiscard]] std::string_view stream_error_text(StreamError error) noexcept;

// Everything up to the end of the stream (a read of 0 bytes).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, StreamError> read_stream(const clap_istream_t* stream,
                                                                                std::size_t max_bytes = MAX_STATE_BYTES);
// All of `bytes`; writes that move nothing are retried a few times, then refused as NoProgress.
[[nodiscard]] std::expected<void, StreamError> write_stream(const clap_ostream_t* stream, std::span<const std::uint8_t> bytes);

}  // namespace tovix::plugin
