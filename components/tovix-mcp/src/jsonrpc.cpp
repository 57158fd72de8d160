/*
 * Turns one line of JSON-RPC text into a message and computes the reply for it. read_message sorts
 * a line into something to ignore, a ready error answer or a Request; handle then picks the
 * method, and reply wraps its outcome with the request's id. Tool listing and tool calls go
 * through the broker, which reaches the live instances, while listen_audio and list_instances are
 * answered here. A tool that fails gives a normal result marked isError, and RPC errors are kept
 * for messages and methods that can't be served. No state is held here between calls.
 */
#include "tovix/mcp/jsonrpc.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "tovix/json/json.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/listen.hpp"
#include "tovix/mcp/output.hpp"

namespace tovix::mcp::jsonrpc {

using json::Json;

namespace {

constexpr std::string_view TOVIX_STATUS_DESCRIPTION =
    "No live tovix instance is reachable. Load a Tovix plugin with MCP authoring enabled, then retry.";
constexpr std::string_view LIST_INSTANCES_DESCRIPTION =
    "List the live tovix instances you can target ({id, name, family, summary}). `family` is \"effect\" (an audio "
    "host) or \"synth\" (an instrument) — use it to tell the two apart when both are loaded. Pass an `instance` id to "
    "any other tool to target a specific one; omit it to target the active (most recently used) instance.";
constexpr std::string_view LISTEN_DESCRIPTION_HEAD =
    "Ask an audio-understanding model about one or more audio clips. Accepts wav, flac, m4a, mp3, and ogg files, "
    "decoded to WAV in-process (no ffmpeg). Give each clip by `path` (a local file) OR `audio_b64` (base64 file "
    "contents), exactly one. Pass several clips when comparing (e.g. label reference + sample). Example: clips: [{ "
    "path: \"/tmp/reference.flac\", label: \"reference\" }, { path: \"/tmp/sample.m4a\", label: \"sample\" }]. "
    "Requires TOVIX_LISTEN_API_KEY or api_key in ~/.tovix/listen.toml; the service URL defaults to ";
constexpr std::string_view LISTEN_DESCRIPTION_TAIL =
    " and is overridable with TOVIX_LISTEN_URL or url in that file. Returns { answer, model, backend } — freeform "
    "text. No PASS/FAIL schema. Plugin-agnostic: works with no plugin loaded.";

Json empty_object_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

Json tool(std::string_view name, std::string_view description, Json schema) {
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Settles the protocol version in three ways: a missing or non-string protocolVersion gives the
// default, a version in PROTOCOL_VERSIONS is echoed back, and any other string gets the latest
// one, leaving the client to decide whether it can go on.
Json initialize_result(const std::optional<Json>& params) {
  std::string version(DEFAULT_PROTOCOL_VERSION);
  if (params && params->is_object()) {
    auto it = params->find("protocolVersion");
    if (it != params->end() && it->is_string()) {
      const std::string& asked = it->get_ref<const std::string&>();
      const bool spoken = std::find(std::begin(PROTOCOL_VERSIONS), std::end(PROTOCOL_VERSIONS), asked) !=
                          std::end(PROTOCOL_VERSIONS);
      version = spoken ? asked : std::string(LATEST_PROTOCOL_VERSION);
    }
  }
  // The listChanged capability announces the message that list_changed_notification builds.
  return Json{{"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
              {"protocolVersion", version},
              {"serverInfo", Json{{"name", SERVER_NAME}, {"version", SERVER_VERSION}}}};
}

// Each stage can fail on its own: reading the arguments, building the request, then asking the
// model. All three failures come back as tool errors, so the caller of the tool sees the text
// instead of a protocol error.
Json call_listen_audio(const Json& arguments) {
  auto input = listen::read_input(arguments);
  if (!input) return tool_error("listen_audio: invalid input — " + input.error());
  auto request = listen::into_request(std::move(*input));
  if (!request) return tool_error(request.error().display());
  auto response = listen::listen(std::move(*request));
  if (!response) return tool_error(response.error().display());
  const Json shown{{"answer", response->answer},
                   {"backend", listen::backend_name(response->backend)},
                   {"model", response->model}};
  return text_content(pretty(shown));
}

// Exactly the four characters JSON allows between tokens; std::isspace would accept more and
// depend on the locale.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string literal that starts at `i` (one past its closing quote), or npos.
std::size_t skip_string(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at `i`, nested or not, found without recursion; npos when the
// text ends first.
std::size_t skip_value(std::string_view text, std::size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  if (text[i] == '"') return skip_string(text, i);
  // A number, true, false or null has no closing mark, so it runs up to a space, a delimiter or
  // the end of the text. Its spelling isn't checked here; top_level_id parses the slice when it
  // needs the value.
  if (text[i] != '{' && text[i] != '[') {
    while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
  }
  // A counter stands in for the call stack, so deep nesting costs no stack space. For {"a":[1]} it
  // goes 1, 2, 1, 0 and the result is 9, one past the last brace. Both bracket kinds share the
  // counter, so mismatched pairs are not noticed.
  std::size_t depth = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Strings are skipped whole, because brackets inside them must not change the depth.
    if (c == '"') {
      i = skip_string(text, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    // The decrement runs only for a closing bracket, thanks to the order of the tests. It can't
    // pass below zero, since the value begins with an opening bracket and the function returns at
    // zero.
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

// The `id` member of an object written as text, read without reading the rest of the object (which
// may nest deeper than the reader takes); null when there is none or it cannot be read.
Json top_level_id(std::string_view text) {
  std::size_t i = 0;
  const auto space = [&] {
    while (i < text.size() && is_json_space(text[i])) ++i;
  };
  space();
  if (i >= text.size() || text[i] != '{') return nullptr;
  ++i;
  Json id = nullptr;
  // Takes one key and value per round. Wherever the text stops making sense, the id found so far
  // is returned: {"id":7,"params":[[ gives 7, because the id was complete before the unfinished
  // array.
  for (;;) {
    space();
    if (i >= text.size() || text[i] != '"') return id;
    const std::size_t key_end = skip_string(text, i);
    if (key_end == std::string_view::npos) return id;
    const auto key = json::parse_value(text.substr(i, key_end - i));
    i = key_end;
    space();
    if (i >= text.size() || text[i] != ':') return id;
    ++i;
    space();
    const std::size_t value_end = skip_value(text, i);
    if (value_end == std::string_view::npos) return id;
    if (key && key->is_string() && key->get_ref<const std::string&>() == "id") {
      // A later repeat wins, as it does for a request that is read whole.
      auto value = json::parse_value(text.substr(i, value_end - i));
      // An id that can't be parsed becomes null, even when an earlier id was readable.
      id = value ? std::move(*value) : Json(nullptr);
    }
    i = value_end;
    space();
    if (i >= text.size() || text[i] != ',') return id;
    ++i;
  }
}

bool is_string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// Accepts only schemas whose type is exactly "object". `required` and `properties` may be absent,
// but when present they must be an array of strings and an object of objects; a property written
// as plain true is therefore refused.
bool is_schema_of_object(const Json& schema) {
  if (!schema.is_object()) return false;
  auto type = schema.find("type");
  if (type == schema.end() || *type != "object") return false;
  if (auto required = schema.find("required"); required != schema.end()) {
    if (!required->is_array()) return false;
    for (const Json& r : *required)
      if (!r.is_string()) return false;
  }
  if (auto properties = schema.find("properties"); properties != schema.end()) {
    if (!properties->is_object()) return false;
    for (const auto& [name, property] : properties->items())
      if (!property.is_object()) return false;
  }
  return true;
}

}  // namespace

// Callers pass null as the id when the request's own id couldn't be determined.
Json error_reply(const Json& id, std::int64_t code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// A line yields Ignored when no reply is due, Answer when the error reply is already complete, or
// Request when handle must run. The flag in Answer is true only for text that failed to parse for
// a reason other than nesting depth.
Message read_message(std::string_view line) {
  if (json::is_blank(line)) return Ignored{};
  auto value = json::parse_value(line);
  if (!value) {
    // Here the reader gave up on depth, not necessarily on bad syntax, so the id is dug out of the
    // raw text to let the client match the error to its request.
    if (value.error().bare_message() == json::RECURSION_LIMIT_MESSAGE)
      return Answer{error_reply(top_level_id(line), INVALID_REQUEST, TOO_DEEP_MESSAGE), false};
    return Answer{error_reply(nullptr, PARSE_ERROR, PARSE_ERROR_MESSAGE), true};
  }
  if (value->is_array()) return Answer{error_reply(nullptr, INVALID_REQUEST, BATCH_MESSAGE), false};
  if (!value->is_object()) return Answer{error_reply(nullptr, INVALID_REQUEST, NOT_A_REQUEST_MESSAGE), false};
  auto id = value->find("id");
  // Without an id the sender expects no reply, so a notification is dropped even if its method is
  // unknown. An object with none of the three known members is answered as an invalid request.
  if (id == value->end()) {
    if (value->contains("method") || value->contains("result") || value->contains("error")) return Ignored{};
    return Answer{error_reply(nullptr, INVALID_REQUEST, NOT_A_REQUEST_MESSAGE), false};
  }
  // A reply of the client (this server sends no requests) is not answered either.
  if (!value->contains("method") && (value->contains("result") || value->contains("error"))) return Ignored{};
  Request request;
  // An id of null still counts as present and makes a Request. A `method` that isn't a string is
  // not rejected here; request.method just keeps its initial value.
  request.id = std::move(*id);
  if (auto m = value->find("method"); m != value->end() && m->is_string()) request.method = m->get<std::string>();
  if (auto p = value->find("params"); p != value->end()) request.params = std::move(*p);
  return request;
}

// Returns the first problem found, worded to end the warning in tools_list, or nothing when the
// entry can be offered. Name and inputSchema are required; description, title and outputSchema are
// checked only if present.
std::optional<std::string> offered_tool_problem(const Json& entry) {
  if (!entry.is_object()) return "not an object";
  if (!is_string_member(entry, "name")) return "no name";
  for (std::string_view key : {"description", "title"})
    if (entry.contains(key) && !is_string_member(entry, key)) return "`" + std::string(key) + "` is not a string";
  auto input = entry.find("inputSchema");
  if (input == entry.end()) return "no inputSchema";
  if (!is_schema_of_object(*input)) return "its inputSchema is not an object schema MCP accepts";
  if (auto output = entry.find("outputSchema"); output != entry.end() && !is_schema_of_object(*output))
    return "its outputSchema is not an object schema MCP accepts";
  return std::nullopt;
}

Json text_content(std::string text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
}

Json tool_error(std::string message) {
  Json out = text_content(std::move(message));
  out["isError"] = true;
  return out;
}

Json image_content_block(std::string base64) {
  return Json{{"type", "image"}, {"data", std::move(base64)}, {"mimeType", "image/png"}};
}

// A bare string is taken as base64 data and labelled audio/wav. An object must bring both data and
// mimeType as strings; anything else gives no block, and convert_result leaves it out.
std::optional<Json> audio_content_block(const Json& entry) {
  if (entry.is_string()) return Json{{"type", "audio"}, {"data", entry}, {"mimeType", "audio/wav"}};
  if (entry.is_object()) {
    auto data = entry.find("data");
    auto mime = entry.find("mimeType");
    if (data != entry.end() && mime != entry.end() && data->is_string() && mime->is_string())
      return Json{{"type", "audio"}, {"data", *data}, {"mimeType", *mime}};
  }
  return std::nullopt;
}

Json list_changed_notification() { return Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}; }

// If the indented form throws, the compact form is tried; an exception from that second attempt
// reaches the caller.
std::string pretty(const Json& value) {
  try {
    return json::print(value, json::Style::Pretty);
  } catch (...) {
    return json::print(value);
  }
}

// Splits a tool's value into MCP content blocks: the text first, then images, then audio.
// {"ok":true,"_mcp_images":["QUJD"]} becomes a text block showing only ok, followed by a PNG block
// holding QUJD.
Json convert_result(Json value) {
  std::vector<Json> images;
  std::vector<Json> audio;
  if (value.is_object()) {
    if (auto it = value.find("_mcp_images"); it != value.end() && it->is_array())
      for (const Json& item : *it)
        if (item.is_string()) images.push_back(image_content_block(item.get<std::string>()));
    if (auto it = value.find("_mcp_audio"); it != value.end() && it->is_array())
      for (const Json& item : *it)
        if (auto block = audio_content_block(item)) audio.push_back(std::move(*block));
  }
  // With no usable media the value is printed whole, including any media members that held nothing
  // valid.
  if (images.empty() && audio.empty()) return text_content(pretty(value));
  // The media members go before printing, so the base64 isn't repeated in the text. Blocks exist
  // only if the value was an object, so erasing by key is valid here.
  value.erase("_mcp_images");
  value.erase("_mcp_audio");
  Json content = Json::array({Json{{"type", "text"}, {"text", pretty(value)}}});
  for (Json& block : images) content.push_back(std::move(block));
  for (Json& block : audio) content.push_back(std::move(block));
  return Json{{"content", std::move(content)}};
}

Json tovix_status_tool() { return tool("tovix_status", TOVIX_STATUS_DESCRIPTION, empty_object_schema()); }

Json list_instances_tool() { return tool("list_instances", LIST_INSTANCES_DESCRIPTION, empty_object_schema()); }

Json listen_audio_tool() {
  std::string description(LISTEN_DESCRIPTION_HEAD);
  description += listen::DEFAULT_LISTEN_URL;
  description += LISTEN_DESCRIPTION_TAIL;
  return tool("listen_audio", description, listen::input_schema());
}

// Listing depends on the listen configuration being ready at this moment. tools_call doesn't
// repeat this check, so a call to an unlisted listen_audio still reaches call_listen_audio.
Json broker_local_tools() {
  Json out = Json::array();
  if (listen::is_ready()) out.push_back(listen_audio_tool());
  return out;
}

Json instance_property() {
  return Json{{"type", "string"}, {"description", "target instance id (default: the active one; see list_instances)"}};
}

// The first entry tells the client the situation: tovix_status when nothing is live,
// list_instances otherwise. With nothing live, only the local tools follow.
Json tools_list(const broker::Broker& broker) {
  const std::vector<broker::LiveInstance> live = broker.scan_known();
  Json tools = Json::array();
  tools.push_back(live.empty() ? tovix_status_tool() : list_instances_tool());
  for (Json& t : broker_local_tools()) tools.push_back(std::move(t));
  if (live.empty()) return tools;
  // The name is reserved even when listen_audio isn't listed, because tools_call answers it before
  // looking at any instance.
  std::set<std::string> taken{"listen_audio"};
  for (const broker::OfferedTools& offered : broker.tools_of(live)) {
    if (!offered.tools) continue;
    const json::TextNode& list = offered.tools->list();
    if (list.kind != json::Kind::Array) continue;
    const broker::LiveInstance& instance = *offered.instance;
    for (const json::TextNode& item : list.items()) {
      if (item.kind != json::Kind::Object) continue;
      // The name as the value would hold it: the last of repeated members.
      const json::TextNode* name = nullptr;
      for (const json::TextMember& m : item.members())
        if (m.key == "name") name = &m.value;
      if (name == nullptr || name->kind != json::Kind::String) continue;
      const std::string tool_name(name->text());
      // The first instance to offer a name supplies its entry. Testing this on the text node
      // avoids building a value for each repeat.
      if (taken.contains(tool_name)) continue;
      Json entry = json::to_json(item);
      // A tool that MCP's tool shape refuses would make a client refuse the whole list.
      if (auto problem = offered_tool_problem(entry)) {
        // The tool is left out of every listing, while the warning appears only when first_report
        // returns true for this instance and name. The name isn't added to `taken`, so a later
        // instance with a valid entry can still provide it.
        if (broker.first_report(instance.meta.id, tool_name))
          warn("tovix-mcp: left out the tool " + json::debug_quoted(tool_name) + " of instance " +
               instance.meta.id + " (" + instance.descriptor.string() + "): " + *problem);
        continue;
      }
      taken.insert(tool_name);
      Json& schema = entry["inputSchema"];
      if (!schema.contains("properties")) schema["properties"] = Json::object();
      // Adds the routing argument that tools_call reads and removes again before forwarding. It
      // replaces a property of the same name in the tool's own schema.
      schema["properties"]["instance"] = instance_property();
      tools.push_back(std::move(entry));
    }
  }
  return tools;
}

// Local names are handled first; any other name goes to an instance, which decides whether it
// knows the tool. Each failure returns a tool error, so handle sees every tools/call as answered.
Json tools_call(const std::optional<Json>& params, const broker::Broker& broker) {
  if (!params) return tool_error("missing params");
  if (!params->is_object()) return tool_error("missing tool name");
  auto name_it = params->find("name");
  if (name_it == params->end() || !name_it->is_string()) return tool_error("missing tool name");
  const std::string name = name_it->get<std::string>();
  auto args_it = params->find("arguments");
  // Missing arguments count as an empty object. Arguments of another type are kept as they are and
  // passed on.
  Json arguments = args_it == params->end() ? Json::object() : *args_it;

  if (name == "listen_audio") return call_listen_audio(arguments);
  if (name == "list_instances") {
    Json records = Json::array();
    for (const auto& meta : broker.list_instances()) records.push_back(json::to_value(meta));
    return text_content(pretty(records));
  }

  // Only a string picks an instance. Another type leaves the target empty, as if `instance` had
  // been omitted, and the member is still removed below.
  std::optional<std::string> target;
  if (arguments.is_object())
    if (auto it = arguments.find("instance"); it != arguments.end() && it->is_string()) target = it->get<std::string>();
  auto resolved = broker.resolve(target);
  if (!resolved) return tool_error(std::move(resolved.error()));
  // The tool should see only its own arguments. This must come after the target has been read from
  // them.
  if (arguments.is_object()) arguments.erase("instance");
  auto result = broker.call(*resolved, target, name, arguments);
  if (!result) return tool_error(std::move(result.error()));
  return convert_result(std::move(*result));
}

// An unknown method is the only case that returns an RpcError from here.
std::expected<Json, RpcError> handle(std::string_view method, const std::optional<Json>& params,
                                     const broker::Broker& broker) {
  if (method == "ping") return Json::object();
  if (method == "initialize") return initialize_result(params);
  if (method == "tools/list") return Json{{"tools", tools_list(broker)}};
  if (method == "tools/call") return tools_call(params, broker);
  return std::unexpected(RpcError{METHOD_NOT_FOUND, "method not found: " + std::string(method)});
}

// The reply carries either result or error, never both, as JSON-RPC demands.
Json reply(const Json& id, const std::expected<Json, RpcError>& outcome) {
  if (outcome) return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", *outcome}};
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", Json{{"code", outcome.error().code}, {"message", outcome.error().message}}}};
}

}  // namespace tovix::mcp::jsonrpc
