#include "tovix/mcp/jsonrpc.hpp"

#include <set>

#include "tovix/json/json.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/listen.hpp"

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

Json initialize_result(const std::optional<Json>& params) {
  std::string version(DEFAULT_PROTOCOL_VERSION);
  if (params && params->is_object()) {
    auto it = params->find("protocolVersion");
    if (it != params->end() && it->is_string()) version = it->get<std::string>();
  }
  return Json{{"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
              {"protocolVersion", version},
              {"serverInfo", Json{{"name", SERVER_NAME}, {"version", SERVER_VERSION}}}};
}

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

}  // namespace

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

std::string pretty(const Json& value) {
  try {
    return json::print(value, json::Style::Pretty);
  } catch (...) {
    return json::print(value);
  }
}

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
  if (images.empty() && audio.empty()) return text_content(pretty(value));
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

Json broker_local_tools() {
  Json out = Json::array();
  if (listen::is_ready()) out.push_back(listen_audio_tool());
  return out;
}

Json instance_property() {
  return Json{{"type", "string"}, {"description", "target instance id (default: the active one; see list_instances)"}};
}

Json tools_list(const broker::Broker& broker) {
  const std::vector<broker::LiveInstance> live = broker.scan();
  Json tools = Json::array();
  tools.push_back(live.empty() ? tovix_status_tool() : list_instances_tool());
  for (Json& t : broker_local_tools()) tools.push_back(std::move(t));
  if (live.empty()) return tools;
  std::set<std::string> taken{"listen_audio"};
  for (const broker::LiveInstance& instance : live) {
    auto offered = broker::tools_on(instance.descriptor, instance.meta.id, broker.limits().listing);
    if (!offered || !offered->is_array()) continue;
    for (Json& entry : *offered) {
      if (!entry.is_object()) continue;
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string()) continue;
      if (!taken.insert(name->get<std::string>()).second) continue;
      if (auto schema = entry.find("inputSchema"); schema != entry.end() && schema->is_object()) {
        // Made when missing; one that is there but not an object is left alone.
        if (!schema->contains("properties")) (*schema)["properties"] = Json::object();
        if (Json& properties = (*schema)["properties"]; properties.is_object())
          properties["instance"] = instance_property();
      }
      tools.push_back(std::move(entry));
    }
  }
  return tools;
}

Json tools_call(const std::optional<Json>& params, const broker::Broker& broker) {
  if (!params) return tool_error("missing params");
  if (!params->is_object()) return tool_error("missing tool name");
  auto name_it = params->find("name");
  if (name_it == params->end() || !name_it->is_string()) return tool_error("missing tool name");
  const std::string name = name_it->get<std::string>();
  auto args_it = params->find("arguments");
  Json arguments = args_it == params->end() ? Json::object() : *args_it;

  if (name == "listen_audio") return call_listen_audio(arguments);
  if (name == "list_instances") {
    Json records = Json::array();
    for (const auto& meta : broker.list_instances()) records.push_back(json::to_value(meta));
    return text_content(pretty(records));
  }

  std::optional<std::string> target;
  if (arguments.is_object())
    if (auto it = arguments.find("instance"); it != arguments.end() && it->is_string()) target = it->get<std::string>();
  auto resolved = broker.resolve(target);
  if (!resolved) return tool_error(std::move(resolved.error()));
  if (arguments.is_object()) arguments.erase("instance");
  auto result = broker::call_on(resolved->descriptor, resolved->id, name, arguments, broker.limits().call);
  if (!result) return tool_error(std::move(result.error()));
  return convert_result(std::move(*result));
}

std::expected<Json, RpcError> handle(std::string_view method, const std::optional<Json>& params,
                                     const broker::Broker& broker) {
  if (method == "ping") return Json::object();
  if (method == "initialize") return initialize_result(params);
  if (method == "tools/list") return Json{{"tools", tools_list(broker)}};
  if (method == "tools/call") return tools_call(params, broker);
  return std::unexpected(RpcError{METHOD_NOT_FOUND, "method not found: " + std::string(method)});
}

Json reply(const Json& id, const std::expected<Json, RpcError>& outcome) {
  if (outcome) return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", *outcome}};
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", Json{{"code", outcome.error().code}, {"message", outcome.error().message}}}};
}

}  // namespace tovix::mcp::jsonrpc
