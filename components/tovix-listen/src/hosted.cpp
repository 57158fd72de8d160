/*
 * Sends a listen request as a JSON POST with a bearer key and turns the reply into a
 * ListenResponse. listen resolves the settings, builds the endpoint from the base URL, serialises
 * the body once, and then loops over post, which makes one request and follows no redirect itself.
 * Before each send the target must pass key_may_travel_to, and each redirect must keep the origin
 * of the first endpoint. URLs are redacted before they enter the messages built in that loop, and
 * request_failed makes its text valid UTF-8.
 */
#include "tovix/listen/hosted.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/listen/config.hpp"

namespace tovix::json {

namespace hs = tovix::listen::hosted;

const Descriptor<hs::HostedClip>& Describe<hs::HostedClip>::get() {
  static const auto d = Record<hs::HostedClip>(
      "HostedClip", {field("audio_b64", &hs::HostedClip::audio_b64), field("label", &hs::HostedClip::label)});
  return d;
}

const Descriptor<hs::HostedRequest>& Describe<hs::HostedRequest>::get() {
  static const auto d = Record<hs::HostedRequest>("HostedRequest", {
                                                                        field("query", &hs::HostedRequest::query),
                                                                        field("clips", &hs::HostedRequest::clips),
                                                                        field("model", &hs::HostedRequest::model).omit_default(),
                                                                    });
  return d;
}

const Descriptor<hs::HostedResponse>& Describe<hs::HostedResponse>::get() {
  static const auto d = Record<hs::HostedResponse>(
      "HostedResponse", {field("answer", &hs::HostedResponse::answer), field("model", &hs::HostedResponse::model)});
  return d;
}

}  // namespace tovix::json

namespace tovix::listen::hosted {

namespace {

constexpr std::string_view NO_SETTINGS_TEXT = "hosted listen needs TOVIX_LISTEN_URL and TOVIX_LISTEN_API_KEY";
constexpr std::string_view REQUEST_FAILED = "hosted listen request failed: ";
constexpr long CONNECT_TIMEOUT_S = 30;
constexpr long STALL_TIMEOUT_S = 300;  // abort when nothing moves for this long

// curl_global_init must run before other libcurl use. Both parse_url and post call this, so
// neither depends on the other having run, and call_once holds back threads that arrive together
// until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Gives one part of the URL as libcurl holds it, or nullopt when the part is absent. libcurl
// allocates the text, so it is copied and then released with curl_free.
std::optional<std::string> part(const Url& url, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(url.get(), which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// A parsed absolute URL, or the parser's description of the fault.
std::expected<Url, std::string> parse_url(std::string_view text) {
  global_init();
  Url url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  // libcurl needs a NUL-terminated string, which a string_view does not promise.
  const std::string owned(text);
  // The flag lets schemes libcurl cannot transfer parse as well, so such a URL can still be
  // examined and redacted. The refusal to send comes later, from the protocol list in post.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  return url;
}

// Folds ASCII only, so the result does not depend on the locale and other bytes stay as they are.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The scheme of an absolute URL text ("" when it has none).
std::string scheme_of(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(std::string(text.substr(0, colon)));
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_loopback_host(std::string host) {
  host = lower(std::move(host));
  // libcurl returns an IPv6 host in its brackets, which inet_pton does not accept, so "[::1]"
  // becomes "::1" first.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Two URLs have the same origin when scheme, host and port all match. The fields are compared as
// plain text, so origin_of has to normalise them first.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  char* port = nullptr;
  std::string port_text;
  if (curl_url_get(url->get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
    port_text = port;
    curl_free(port);
  }
  return Origin{lower(part(*url, CURLUPART_SCHEME).value_or("")), lower(part(*url, CURLUPART_HOST).value_or("")),
                port_text};
}

// What one POST brought back. redirect stays empty unless the status is 3xx and libcurl could name
// a target.
struct Exchange {
  long status = 0;
  std::string body;
  std::string redirect;  // Location of a 3xx reply, resolved
};

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's write callback, called for each piece of the body. Returning less than it was given
// makes libcurl stop with CURLE_WRITE_ERROR, which post reports as a reply that is too large. A
// body of exactly MAX_REPLY_BYTES is still accepted.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > MAX_REPLY_BYTES) return 0;
  body->append(data, n);
  return n;
}

// One POST, no redirect followed. Failure: the client's description.
std::expected<Exchange, std::string> post(const std::string& url, const std::string& api_key, const std::string& body) {
  global_init();
  std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
  if (!h) return std::unexpected(std::string("could not start the HTTP client"));
  const std::string auth = "Authorization: Bearer " + api_key;
  curl_slist* raw = nullptr;
  // A header name with nothing after its colon tells libcurl to leave out the header it would add
  // itself. Without "Expect:" a large body could first wait for a 100 Continue reply.
  for (const char* header : {auth.c_str(), "Content-Type: application/json", "Expect:", "Accept:"}) {
    curl_slist* next = curl_slist_append(raw, header);
    if (next == nullptr) {
      // A failed append leaves the earlier list untouched, and no guard owns it yet, so it is
      // freed by hand here.
      curl_slist_free_all(raw);
      return std::unexpected(std::string("out of memory"));
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, ListFree> headers(raw);
  Exchange out;
  // libcurl writes here during the transfer, so the buffer must live until perform returns. It
  // starts empty, which lets the failure path fall back to the general text for the code.
  char error[CURL_ERROR_SIZE]{};
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Loopback hosts bypass any proxy set in the environment. key_may_travel_to allows plain http to
  // this machine, and a proxy would carry the key off it in clear text.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body must outlive the transfer. The size is given apart, so
  // libcurl does not measure the text itself.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // A redirect followed inside libcurl would skip the origin and key checks that listen makes
  // before each send.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  // There is no limit on the total time. The transfer is aborted only when it averages below 1
  // byte per second for STALL_TIMEOUT_S, so a service that stays silent for 300 seconds while it
  // works is cut off too.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  if (CURLcode rc = curl_easy_perform(e); rc != CURLE_OK) {
    // collect is the only writer and refuses data only at the size cap, so this code can be
    // reported as an oversized reply.
    if (rc == CURLE_WRITE_ERROR) return std::unexpected("reply is larger than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
    return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
  if (out.status >= 300 && out.status < 400) {
    // The string belongs to the handle and goes away with it, so it is copied into the result.
    char* location = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
      out.redirect = location;
  }
  return out;
}

// The text with every byte that is not part of UTF-8 written as %XX: a Location header (and what
// the client says about a reply) may carry any bytes, and messages go into JSON replies.
std::string as_text(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const char32_t c = json::next_code_point(bytes, i);
    // U+FFFD can mean a failed decode or a real replacement character in the text. The real one is
    // exactly these three bytes and is copied through. A stray byte 0xFF between "a" and "b" comes
    // out as "a%FFb".
    if (c == U'\uFFFD' && bytes.substr(start, i - start) != "\xEF\xBF\xBD") {
      const auto b = static_cast<unsigned char>(bytes[start]);
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

// Declared ahead because redact_url, outside this unnamed namespace, calls it before its
// definition further down.
std::string redact_url_bytes(std::string_view text);

ListenError request_failed(std::string_view description) {
  return ListenError::message(std::string(REQUEST_FAILED) + as_text(description));
}

}  // namespace

// Base64 makes the audio about a third larger, and the request keeps its own bytes, so both copies
// are in memory while the body is built.
HostedRequest request_body(const ListenRequest& request) {
  HostedRequest body{request.query, {}, request.model};
  body.clips.reserve(request.clips.size());
  for (const ListenClip& clip : request.clips) body.clips.push_back(HostedClip{json::base64_encode(clip.wav), clip.label});
  return body;
}

std::string request_body_text(const HostedRequest& body) { return json::to_text(body); }

ListenResult<std::string> endpoint_url(std::string_view base) {
  const std::string_view text = json::trim_white_space(base);
  const std::string scheme = scheme_of(text);
  if (scheme.empty()) return std::unexpected(ListenError::message("invalid TOVIX_LISTEN_URL: relative URL without a base"));
  // For "localhost:8080" the scheme is "localhost" and the rest is "8080", which does not start
  // with a slash, so the caller is told that an absolute http(s) URL is needed.
  const std::string_view rest = text.substr(text.find(':') + 1);
  // A URL of another scheme without a path after its colon (mailto:, data:) has no path to extend.
  if (!is_special_scheme(scheme) && (rest.empty() || rest.front() != '/'))
    return std::unexpected(ListenError::message("TOVIX_LISTEN_URL must be an absolute http(s) URL"));
  auto url = parse_url(text);
  if (!url) return std::unexpected(ListenError::message("invalid TOVIX_LISTEN_URL: " + url.error()));
  std::string path = part(*url, CURLUPART_PATH).value_or("/");
  if (!path.empty() && path.back() == '/') path.pop_back();
  path += "/v1/listen";
  if (curl_url_set(url->get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
    return std::unexpected(ListenError::message("invalid TOVIX_LISTEN_URL: cannot set its path"));
  auto full = part(*url, CURLUPART_URL);
  if (!full) return std::unexpected(ListenError::message("invalid TOVIX_LISTEN_URL: cannot be written back"));
  return *full;
}

std::string redact_url(std::string_view text) {
  std::string redacted = redact_url_bytes(text);
  return as_text(redacted);
}

namespace {

// Removes the parts of a URL that may hold secrets: user, password, options, query and fragment.
// The result may still hold bytes that are not UTF-8, which is why redact_url passes it through
// as_text.
std::string redact_url_bytes(std::string_view text) {
  auto url = parse_url(text);
  if (!url) {
    // Not parseable: still drop what follows a '?' and anything before an '@' after the scheme.
    std::string out(text.substr(0, text.find_first_of("?#")));
    if (const std::size_t slashes = out.find("://"); slashes != std::string::npos) {
      const std::size_t host_end = out.find('/', slashes + 3);
      const std::size_t at = out.rfind('@', host_end);
      if (at != std::string::npos && at > slashes) out.erase(slashes + 3, at - slashes - 2);
    }
    return out;
  }
  // Setting a part to null clears it.
  for (CURLUPart p : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
    curl_url_set(url->get(), p, nullptr, 0);
  return part(*url, CURLUPART_URL).value_or(std::string());
}

}  // namespace

// Tells whether the bearer key may be sent to this URL. https may go to any host, plain http only
// to loopback, and a URL that does not parse gets no key. Other schemes pass here, so the answer
// relies on the protocol list in post. It must be asked again for each redirect target, as listen
// does.
bool key_may_travel_to(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  const std::string scheme = lower(part(*url, CURLUPART_SCHEME).value_or(""));
  if (scheme == "https") return true;
  if (scheme != "http") return true;  // refused by the client as an unsupported protocol
  return is_loopback_host(part(*url, CURLUPART_HOST).value_or(""));
}

ListenResult<ListenResponse> listen(ListenRequest request) {
  auto settings = resolve_hosted_config();
  if (!settings) return std::unexpected(ListenError::message(std::string(NO_SETTINGS_TEXT)));
  // A line break in the key would end its header and start others of the key's own making.
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
  // The check compares unsigned values because char may be signed: a UTF-8 byte such as 0xC3 would
  // otherwise be negative and count as a control character.
  if (std::any_of(settings->api_key.begin(), settings->api_key.end(), control))
    return std::unexpected(request_failed("the api key holds a control character"));
  auto endpoint = endpoint_url(settings->url);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  const std::string body = request_body_text(request_body(request));

  const std::string first = *endpoint;
  std::string target = first;
  const std::optional<Origin> origin = origin_of(first);
  Exchange reply;
  // hop counts the redirects already followed. With a limit of 2, posts go out at hops 0, 1 and 2,
  // and a redirect in the third reply is the error.
  for (int hop = 0;; ++hop) {
    if (!key_may_travel_to(target))
      return std::unexpected(request_failed("the api key is sent only over https or to this machine; refusing " +
                                            redact_url(target)));
    auto exchange = post(target, settings->api_key, body);
    if (!exchange) return std::unexpected(request_failed(exchange.error()));
    reply = std::move(*exchange);
    if (reply.status < 300 || reply.status >= 400 || reply.redirect.empty()) break;
    if (hop == MAX_REDIRECTS)
      return std::unexpected(request_failed("too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ")"));
    // The comparison is with the first endpoint, not the previous hop, so a chain cannot drift
    // away step by step. A target that does not parse has no origin and is refused as well.
    if (origin_of(reply.redirect) != origin)
      return std::unexpected(request_failed("refusing a redirect from " + redact_url(target) + " to another origin: " +
                                            redact_url(reply.redirect)));
    // The next pass sends the same POST with the same body, whichever 3xx code came back; a 303
    // does not turn it into a GET.
    target = reply.redirect;
  }
  if (reply.status >= 400) {
    std::string description = redact_url(target) + ": status code " + std::to_string(reply.status);
    // After a redirect the failing URL is not the configured one, so both are named to let the
    // user recognise the setting.
    if (target != first) description += " (redirected from " + redact_url(first) + ")";
    return std::unexpected(request_failed(description));
  }
  auto parsed = json::from_text<HostedResponse>(reply.body);
  if (!parsed)
    return std::unexpected(ListenError::message("hosted listen response JSON: Failed to read JSON: " +
                                                parsed.error().message_with_position()));
  return ListenResponse{std::move(parsed->answer), std::move(parsed->model), ListenBackend::Hosted};
}

}  // namespace tovix::listen::hosted
