/*
 * Converts plug-in state between a record and JSON text, and moves raw bytes through the host's
 * CLAP streams. Encoding copies the record into a wire struct that tags each parameter value with
 * its kind; decoding parses that struct strictly and removes the tags. The stream functions know
 * nothing of JSON and loop, because one call may transfer fewer bytes than asked for. Expected
 * failures come back as std::expected values: a message for bad text, a StreamError for streams.
 */
#include "tovix/plugin/state.hpp"

#include <algorithm>
#include <variant>

#include "tovix/json/json.hpp"

namespace tovix::plugin {
namespace {

// A parameter value as stored: tagged with its kind, {"f32": 0.5}.
using ParamValueWire = std::variant<float>;

// The stored shape, kept apart from StateRecord so that the tagged values stay inside this code.
struct StateWire {
  std::string version;
  std::map<std::string, ParamValueWire> params;
  std::map<std::string, std::string> fields;
};

}  // namespace
}  // namespace tovix::plugin

namespace tovix::json {

template <>
struct Describe<plugin::ParamValueWire> {
  static const Descriptor<plugin::ParamValueWire>& get() {
    static const auto d = externally_tagged<plugin::ParamValueWire>("ParamValue", newtype_case("f32"));
    return d;
  }
};

template <>
struct Describe<plugin::StateWire> {
  // A missing key takes its empty default, while an unknown key makes the parse fail. The
  // descriptor is built on first use and shared afterwards.
  static const Descriptor<plugin::StateWire>& get() {
    static const auto d = Record<plugin::StateWire>(
                              "PluginState",
                              {
                                  field("version", &plugin::StateWire::version).or_default(std::string()),
                                  field("params", &plugin::StateWire::params)
                                      .or_default(std::map<std::string, plugin::ParamValueWire>{}),
                                  field("fields", &plugin::StateWire::fields)
                                      .or_default(std::map<std::string, std::string>{}),
                              })
                              .deny_unknown();
    return d;
  }
};

}  // namespace tovix::json

namespace tovix::plugin {

std::string encode_state(const StateRecord& record) {
  StateWire wire{record.version, {}, record.fields};
  for (const auto& [id, value] : record.params) wire.params.emplace(id, ParamValueWire(value));
  return json::to_text(wire);
}

std::expected<StateRecord, std::string> decode_state(std::string_view text) {
  // Rejecting duplicate keys keeps one of two conflicting values from winning silently.
  json::Result<StateWire> wire = json::from_text<StateWire>(text, {.duplicate_keys = json::DuplicateKeys::reject});
  if (!wire) return std::unexpected(wire.error().message_with_position());
  StateRecord record{std::move(wire->version), {}, std::move(wire->fields)};
  // The variant has a single alternative, so this get finds a float; adding another kind means
  // handling it here.
  for (auto& [id, value] : wire->params) record.params.emplace(id, std::get<float>(value));
  return record;
}

std::string_view stream_error_text(StreamError error) noexcept {
  switch (error) {
    case StreamError::ReadFailed: return "the host stream reported a read error";
    case StreamError::WriteFailed: return "the host stream reported a write error";
    case StreamError::NoProgress: return "the host stream accepted no bytes";
    case StreamError::TooLarge: return "the state is larger than the framework reads";
    case StreamError::BadStream: return "the host gave no usable stream";
  }
  // Reached only by a value outside the cases above.
  return "stream error";
}

// Collects the stream up to its end. A state of exactly max_bytes is accepted.
std::expected<std::vector<std::uint8_t>, StreamError> read_stream(const clap_istream_t* stream, std::size_t max_bytes) {
  if (stream == nullptr || stream->read == nullptr) return std::unexpected(StreamError::BadStream);
  constexpr std::size_t CHUNK = std::size_t{64} << 10;
  std::vector<std::uint8_t> chunk(CHUNK);
  std::vector<std::uint8_t> bytes;
  for (;;) {
    // One byte past the limit is asked for, so that an over-long state shows itself.
    const std::size_t room = std::min(CHUNK, max_bytes - bytes.size() + 1);
    // With a limit of 100 the first call asks for 101 bytes. If 101 arrive the state is too large;
    // if 100 arrive, one more byte is asked for and a result of 0 ends the read.
    const std::int64_t got = stream->read(stream, chunk.data(), room);
    // A count above the request would make the insert below read past the chunk. The sign is
    // tested first, since a negative count turns huge when cast.
    if (got < 0 || static_cast<std::uint64_t>(got) > room) return std::unexpected(StreamError::ReadFailed);
    // Zero marks the end of the stream, so an empty stream gives an empty vector.
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    if (bytes.size() > max_bytes) return std::unexpected(StreamError::TooLarge);
  }
}

// Repeats partial writes until the span is used up. An empty span succeeds without calling the
// host's write.
std::expected<void, StreamError> write_stream(const clap_ostream_t* stream, std::span<const std::uint8_t> bytes) {
  if (stream == nullptr || stream->write == nullptr) return std::unexpected(StreamError::BadStream);
  constexpr int MAX_IDLE_WRITES = 64;
  int idle = 0;
  while (!bytes.empty()) {
    const std::int64_t put = stream->write(stream, bytes.data(), bytes.size());
    if (put < 0 || static_cast<std::uint64_t>(put) > bytes.size()) return std::unexpected(StreamError::WriteFailed);
    if (put == 0) {
      // Only 64 zero-byte writes in a row count as failure, because any progress resets the
      // counter. This keeps a stalled host from looping forever.
      if (++idle >= MAX_IDLE_WRITES) return std::unexpected(StreamError::NoProgress);
      continue;
    }
    idle = 0;
    // Only the unwritten tail stays: 30 of 100 bytes accepted leaves 70 for the next call.
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace tovix::plugin
