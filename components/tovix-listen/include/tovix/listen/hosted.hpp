// The hosted listen service: one POST of {query, clips: [{audio_b64, label}], model?} as JSON to
// "<base>/v1/listen" with "Authorization: Bearer <key>", one JSON reply {answer, model}.
//
// Safety of the key: it travels only in the Authorization header, only over https, or over plain
// http to this machine (localhost, 127.0.0.0/8, ::1, never through a proxy); redirects are
// followed (at most MAX_REDIRECTS) only within the same scheme, host and port; TLS peers are
// verified. A key holding a control character (a line break would start headers of its own) is
// refused before anything is sent. URLs in messages lose their user information and query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/listen/error.hpp"
#include "tovix/listen/listen.hpp"

namespace tovix::listen::hosted {

inline constexpr int MAX_REDIRECTS = 5;
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{16} << 20;

struct HostedClip {
  std::string audio_b64;
  std::string label;
};

struct HostedRequest {
  std::string query;
  std::vector<HostedClip> clips;
  std::optional<std::string> model;
};

struct HostedResponse {
  std::string answer;
  std::string model;
};

// The body to send: each clip's WAV image in standard Base64.
[[nodiscard]] HostedRequest request_body(const ListenRequest& request);
// Its compact JSON text, keys in the order query, clips, model (left out when none).
[[nodiscard]] std::string request_body_text(const HostedRequest& body);

// "<base>/v1/listen": one empty last path segment of the base dropped, query kept. Failures:
// "invalid TOVIX_LISTEN_URL: {}", "TOVIX_LISTEN_URL must be an absolute http(s) URL".
[[nodiscard]] ListenResult<std::string> endpoint_url(std::string_view base);
// The URL without user information, query or fragment (the text itself when it does not parse),
// bytes that are not UTF-8 written as %XX.
[[nodiscard]] std::string redact_url(std::string_view url);
// Whether the api key may be sent to this (parsed, absolute) URL.
[[nodiscard]] bool key_may_travel_to(std::string_view url);

// Resolves the settings and asks the service.
[[nodiscard]] ListenResult<ListenResponse> listen(ListenRequest request);

}  // namespace tovix::listen::hosted

namespace tovix::json {
template <>
struct Describe<listen::hosted::HostedClip> {
  static const Descriptor<listen::hosted::HostedClip>& get();
};
template <>
struct Describe<listen::hosted::HostedRequest> {
  static const Descriptor<listen::hosted::HostedRequest>& get();
};
template <>
struct Describe<listen::hosted::HostedResponse> {
  static const Descriptor<listen::hosted::HostedResponse>& get();
};
}  // namespace tovix::json
