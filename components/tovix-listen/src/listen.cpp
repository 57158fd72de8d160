/*
 * Turns the arguments of the listen tool into a checked request and passes it to the hosted
 * backend. read_input parses the arguments with the same ListenInput description that input_schema
 * is built from. into_request then loads each clip from its path or base64 text and has it
 * converted to WAV. listen first makes sure the service is configured, and listen_via checks the
 * request before hosted::listen sends it.
 */
#include "tovix/listen/listen.hpp"

#include "tovix/json/json.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/hosted.hpp"
#include "tovix/listen/transcode.hpp"

namespace tovix::json {

namespace ls = tovix::listen;

// The description lets both `path` and `audio_b64` be present or absent; the rule that exactly one
// is given is enforced in into_request.
const Descriptor<ls::ClipInput>& Describe<ls::ClipInput>::get() {
  static const auto d =
      Record<ls::ClipInput>(
          "ClipInput",
          {
              field("label", &ls::ClipInput::label)
                  .doc("Display label (e.g. \"reference\"). Defaults to \"Audio N\" when omitted."),
              field("path", &ls::ClipInput::path)
                  .doc("Path to an audio file on the local machine (wav / flac / m4a / mp3 / ogg)."),
              field("audio_b64", &ls::ClipInput::audio_b64)
                  .alias("wav_b64")
                  .doc("Standard-base64 audio bytes, any supported format — an alternative to `path`. (Accepts the "
                       "legacy field name `wav_b64` too.)"),
          })
          .doc("One clip in a [`ListenInput`]: an audio file given by `path` XOR `audio_b64`. Any supported "
               "container works (wav / flac / m4a / mp3 / ogg) — it's decoded to WAV in-process.");
  return d;
}

const Descriptor<ls::ListenInput>& Describe<ls::ListenInput>::get() {
  static const auto d =
      Record<ls::ListenInput>(
          "ListenInput",
          {
              field("query", &ls::ListenInput::query).doc("The question or rubric to ask about the clip(s)."),
              field("clips", &ls::ListenInput::clips)
                  .doc("One or more WAV clips. Pass several to compare (e.g. reference + sample)."),
              field("model", &ls::ListenInput::model).doc("Model override."),
          })
          .doc("The MCP `listen_audio` tool input — the single typed source for BOTH the tool's advertised JSON "
               "schema ([`input_schema`]) and its parsing. Callers deserialize it straight from the tool "
               "arguments, then [`Self::into_request`] loads each clip's bytes into a [`ListenRequest`]. This is "
               "why the broker's `listen_audio` handler has no hand-written schema and no `.get().and_then()` "
               "field-pulling: schema and parser can't drift because they're one type.");
  return d;
}

}  // namespace tovix::json

namespace tovix::listen {

namespace {

ListenError not_wav(std::string_view label) {
  return ListenError::message("clip " + json::debug_quoted(label) + " is not a WAV (RIFF/WAVE)");
}

ListenError too_long(std::string_view label, std::size_t size) {
  return ListenError::message("clip " + json::debug_quoted(label) + " is " + std::to_string(size) + " bytes; max is " +
                              std::to_string(MAX_CLIP_BYTES));
}

// The checks every clip passes before it may leave the process.
std::optional<ListenError> check_wav(std::string_view label, std::span<const std::uint8_t> wav) {
  // The format is tested before the size, so a large file of another kind is reported as not being
  // a WAV. A clip of exactly MAX_CLIP_BYTES passes.
  if (!transcode::is_riff_wave(wav)) return not_wav(label);
  if (wav.size() > MAX_CLIP_BYTES) return too_long(label, wav.size());
  return std::nullopt;
}

// Needs exactly one of path and audio_b64 to be set. into_request checks this first; with neither
// set, the read of audio_b64 below would dereference an empty optional.
ListenResult<std::vector<std::uint8_t>> load_clip_bytes(const std::string& label, const ClipInput& clip) {
  if (clip.path) {
    // This cap is for the source file as it is stored. The converted WAV has its own limit,
    // MAX_CLIP_BYTES, checked in check_wav.
    auto bytes = read_regular_file(*clip.path, MAX_SOURCE_BYTES);
    if (!bytes)
      return std::unexpected(ListenError::io("read clip " + json::debug_quoted(label) + " path " + *clip.path,
                                             std::move(bytes.error())));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  const std::string& text = *clip.audio_b64;
  // The length is checked before decoding, so an oversized text costs no decoding work or memory.
  if (text.size() > MAX_SOURCE_B64_CHARS)
    return std::unexpected(ListenError::message("clip " + json::debug_quoted(label) + " audio_b64 is " +
                                                std::to_string(text.size()) + " characters; max is " +
                                                std::to_string(MAX_SOURCE_B64_CHARS)));
  auto decoded = json::base64_decode(text);
  if (!decoded)
    return std::unexpected(ListenError::message("clip " + json::debug_quoted(label) + " audio_b64: " + decoded.error()));
  return std::move(*decoded);
}

}  // namespace

// The argument is ignored: each backend value gives the same name.
std::string_view backend_name(ListenBackend) noexcept { return "hosted"; }

json::Json input_schema() { return json::document_schema<ListenInput>(); }

std::expected<ListenInput, std::string> read_input(const json::Json& arguments) {
  auto input = json::from_value<ListenInput>(arguments);
  if (!input) return std::unexpected(input.error().message_with_position());
  return std::move(*input);
}

// Converts first and checks afterwards, so the size limit applies to the WAV that will be sent. A
// small compressed file can therefore still be refused when its decoded audio is too long.
ListenResult<ListenClip> ListenClip::from_bytes(std::string label, std::span<const std::uint8_t> bytes) {
  auto wav = transcode::to_wav(label, bytes);
  if (!wav) return std::unexpected(std::move(wav.error()));
  if (auto failure = check_wav(label, *wav)) return std::unexpected(std::move(*failure));
  // label is moved only here because the conversion and the check both use it in their messages.
  return ListenClip{std::move(label), std::move(*wav)};
}

// Stops at the first clip that fails and drops the clips already loaded. An empty clip list or a
// blank query passes here and is refused later by listen_via.
ListenResult<ListenRequest> into_request(ListenInput input) {
  ListenRequest request;
  request.query = std::move(input.query);
  if (input.model) {
    const std::string_view trimmed = json::trim_white_space(*input.model);
    // A blank model counts as not given, so the request keeps its default.
    if (!trimmed.empty()) request.model = std::string(trimmed);
  }
  std::size_t n = 0;
  for (ClipInput& clip : input.clips) {
    // Counts each clip, labelled or not, so a default label matches the clip's place in the list:
    // with the labels "ref" and blank, the second becomes "Audio 2". A label of white space alone
    // counts as missing.
    ++n;
    std::string label;
    if (clip.label) label = std::string(json::trim_white_space(*clip.label));
    if (label.empty()) label = "Audio " + std::to_string(n);
    // The two flags are equal when both sources are given or neither is, and both cases are
    // refused.
    if (clip.path.has_value() == clip.audio_b64.has_value())
      return std::unexpected(ListenError::message("clip " + json::debug_quoted(label) +
                                                  " needs exactly one of `path` or `audio_b64`"));
    auto bytes = load_clip_bytes(label, clip);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto loaded = ListenClip::from_bytes(std::move(label), *bytes);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    request.clips.push_back(std::move(*loaded));
  }
  return request;
}

std::string not_configured_text() {
  return "listen is not configured: set TOVIX_LISTEN_API_KEY, or configure api_key in ~/.tovix/listen.toml. The "
         "service URL defaults to " +
         std::string(DEFAULT_LISTEN_URL) + "; override it with TOVIX_LISTEN_URL or url in the same file.";
}

ListenResult<ListenResponse> listen(ListenRequest request) {
  // Checked before the request itself, so a user without settings gets the setup help and not a
  // complaint about the query. The result is used only as a test; hosted::listen resolves the
  // settings again for its own use.
  if (!resolve_hosted_config()) return std::unexpected(ListenError::message(not_configured_text()));
  return listen_via(ListenBackend::Hosted, std::move(request));
}

// The backend argument is ignored and the request goes to the hosted service. The clips are
// checked again because a caller can fill a ListenRequest without going through
// ListenClip::from_bytes. Nothing is converted here, so a clip in another format is an error.
ListenResult<ListenResponse> listen_via(ListenBackend, ListenRequest request) {
  if (json::trim_white_space(request.query).empty())
    return std::unexpected(ListenError::message("listen requires a non-empty `query`"));
  if (request.clips.empty()) return std::unexpected(ListenError::message("listen requires at least one clip"));
  for (const ListenClip& clip : request.clips)
    if (auto failure = check_wav(clip.label, clip.wav)) return std::unexpected(std::move(*failure));
  return hosted::listen(std::move(request));
}

}  // namespace tovix::listen
