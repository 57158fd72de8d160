// JSON forms of the exchange records.
#include "tovix/mcp_rendezvous/records.hpp"

#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"
#include "utf8_check.hpp"

namespace tovix::json {

namespace rv = tovix::mcp_rendezvous;

namespace {

// Describes a type that carries no data and stands for one fixed boolean. Reading accepts just
// that value and yields an empty M, writing emits it without looking at the object, and the schema
// pins it as a constant. The lambdas capture by copy because the returned descriptor outlives this
// call's parameters.
template <class M>
Custom<M> literal_marker(bool literal, std::string message) {
  return Custom<M>(
      "",
      [literal, message](View v, ReadContext) -> Result<M> {
        // The type is tested first, so a number or string gets the same message as the wrong
        // boolean.
        if (v.is_bool() && v.as_bool() == literal) return M{};
        return std::unexpected(Error(message));
      },
      [literal](const M&) { return OrderedJson(literal); },
      [literal](SchemaGen&) { return Json{{"type", "boolean"}, {"const", literal}}; });
}

}  // namespace

// The "op" string selects the alternative and its fields lie beside it in the same object, so
// {"op":"list_instances"} is a complete request while "tools" also needs "instance". A "call" that
// leaves out "arguments" gets an empty object, so handlers need no separate case for a missing
// one.
const Descriptor<rv::BridgeRequest>& Describe<rv::BridgeRequest>::get() {
  using V = decltype(rv::BridgeRequest::op);
  static const auto d = wrapper(
      "BridgeRequest", &rv::BridgeRequest::op,
      internally_tagged<V>("BridgeRequest", "op", unit_case("list_instances").type_name("ListInstances"),
                           struct_case("tools", field("instance", &rv::ToolsRequest::instance)),
                           struct_case("call", field("instance", &rv::CallRequest::instance),
                                       field("name", &rv::CallRequest::name),
                                       field("arguments", &rv::CallRequest::arguments).or_default(Json::object()))));
  return d;
}

// Paired with OkFalse below: the two refuse each other's value, which is what lets BridgeResponse
// do without a tag.
const Descriptor<rv::OkTrue>& Describe<rv::OkTrue>::get() {
  static const auto d = literal_marker<rv::OkTrue>(true, "expected ok=true");
  return d;
}

const Descriptor<rv::OkFalse>& Describe<rv::OkFalse>::get() {
  static const auto d = literal_marker<rv::OkFalse>(false, "expected ok=false");
  return d;
}

// No tag names the alternative; the literal under "ok" decides. {"ok":true,"result":...} fits the
// first case, and {"ok":false,"error":...} fails there because OkTrue refuses false, leaving the
// second. Loosening either marker would remove that distinction.
const Descriptor<rv::BridgeResponse>& Describe<rv::BridgeResponse>::get() {
  using V = decltype(rv::BridgeResponse::data);
  static const auto d = wrapper(
      "BridgeResponse", &rv::BridgeResponse::data,
      untagged<V>("BridgeResponse",
                  struct_case("ok", field("ok", &rv::ResponseOk::ok), field("result", &rv::ResponseOk::result)),
                  struct_case("err", field("ok", &rv::ResponseErr::ok), field("error", &rv::ResponseErr::error))));
  return d;
}

// These strings are the form used in the JSON, independent of the enumerators' names and numbers.
// A new enumerator needs a row here to have a text form, and changing a string breaks peers that
// still use the old one.
const Descriptor<rv::InstanceFamily>& Describe<rv::InstanceFamily>::get() {
  static const auto d = Enum<rv::InstanceFamily>("InstanceFamily", {
                                                                        {rv::InstanceFamily::Effect, "effect"},
                                                                        {rv::InstanceFamily::Synth, "synth"},
                                                                        {rv::InstanceFamily::Monitor, "monitor"},
                                                                        {rv::InstanceFamily::Midi, "midi"},
                                                                    });
  return d;
}

// The keys are spelled out apart from the members, so renaming a member leaves the exchanged JSON
// unchanged as long as its string stays.
const Descriptor<rv::InstanceMeta>& Describe<rv::InstanceMeta>::get() {
  static const auto d = Record<rv::InstanceMeta>("InstanceMeta", {
                                                                     field("id", &rv::InstanceMeta::id),
                                                                     field("name", &rv::InstanceMeta::name),
                                                                     field("family", &rv::InstanceMeta::family),
                                                                     field("summary", &rv::InstanceMeta::summary),
                                                                     field("touched", &rv::InstanceMeta::touched),
                                                                 });
  return d;
}

}  // namespace tovix::json

namespace tovix::mcp_rendezvous {

json::Result<BridgeRequest> read_request(std::string_view line) { return json::from_text<BridgeRequest>(line); }

std::string write_request(const BridgeRequest& request) { return json::to_text(request); }

json::Result<BridgeResponse> read_response(std::string_view line) {
  return json::from_text<BridgeResponse>(line);
}

// An empty optional means some text in the response was not valid UTF-8; nothing has been sent at
// that point, so the caller can still answer with something else.
std::optional<std::string> write_response(const BridgeResponse& response) {
  // The writer copies the bytes of every text as they are (only quotes, backslashes and control
  // characters become escapes): the line is valid UTF-8 exactly when every text and key is, and
  // one pass over the line costs far less than a walk over the value.
  std::string text = json::to_text(response);
  if (!detail::is_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace tovix::mcp_rendezvous
