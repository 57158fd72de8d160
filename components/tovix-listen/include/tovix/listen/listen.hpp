// The `listen_audio` tool: its input (one type gives both the advertised schema and the reader),
// the validated request with each clip loaded as a WAV image, and the call to the hosted service.
//
//   ListenInput  {"query": "...", "clips": [ClipInput...], "model": "..."?}   unknown keys ignored
//   ClipInput    {"label"?, "path"?, "audio_b64"? (also read as "wav_b64")}  exactly one of path
//                and audio_b64, checked by into_request
// Clips are read whole but bounded: a `path` must name a regular file of at most MAX_SOURCE_BYTES
// (refused before reading), and `audio_b64` may be at most MAX_SOURCE_B64_CHARS long (refused
// before decoding). The transcoded image of one clip may be at most MAX_CLIP_BYTES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/json/value.hpp"
#include "tovix/listen/error.hpp"

namespace tovix::listen {

inline constexpr std::size_t MAX_CLIP_BYTES = 2'304'000;
// The largest clip file or decoded audio_b64 accepted as input (before transcoding).
inline constexpr std::size_t MAX_SOURCE_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MAX_SOURCE_B64_CHARS = (MAX_SOURCE_BYTES + 2) / 3 * 4;

struct ClipInput {
  std::optional<std::string> label;
  std::optional<std::string> path;
  std::optional<std::string> audio_b64;
};

struct ListenInput {
  std::string query;
  std::vector<ClipInput> clips;
  std::optional<std::string> model;
};

// One loaded clip: its label ("Audio {n}" when none was given) and a RIFF/WAVE image.
struct ListenClip {
  std::string label;
  std::vector<std::uint8_t> wav;

  // Transcodes the bytes and checks the image's form and size.
  [[nodiscard]] static ListenResult<ListenClip> from_bytes(std::string label, std::span<const std::uint8_t> bytes);
};

struct ListenRequest {
  std::string query;  // as given
  std::vector<ListenClip> clips;
  std::optional<std::string> model;  // trimmed, never blank
};

enum class ListenBackend : std::uint8_t { Hosted };
// "hosted".
[[nodiscard]] std::string_view backend_name(ListenBackend backend) noexcept;

struct ListenResponse {
  std::string answer;
  std::string model;
  ListenBackend backend = ListenBackend::Hosted;
};

// The draft-07 JSON Schema of ListenInput (ClipInput under "definitions").
[[nodiscard]] json::Json input_schema();
// Reads the tool arguments; failure: the reader's message.
[[nodiscard]] std::expected<ListenInput, std::string> read_input(const json::Json& arguments);
// Trims the model, names unlabelled clips by position, loads and transcodes every clip.
[[nodiscard]] ListenResult<ListenRequest> into_request(ListenInput input);
// Asks the hosted service; needs a configured api key.
[[nodiscard]] ListenResult<ListenResponse> listen(ListenRequest request);
// Checks the request once more and hands it to the backend.
[[nodiscard]] ListenResult<ListenResponse> listen_via(ListenBackend backend, ListenRequest request);

// The not-configured text, naming the default service URL.
[[nodiscard]] std::string not_configured_text();

}  // namespace tovix::listen

namespace tovix::json {
template <>
struct Describe<listen::ClipInput> {
  static const Descriptor<listen::ClipInput>& get();
};
template <>
struct Describe<listen::ListenInput> {
  static const Descriptor<listen::ListenInput>& get();
};
}  // namespace tovix::json
