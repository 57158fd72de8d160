/*
 * Checks the hosted client from its helpers up to whole exchanges. The first tests call the url,
 * redaction and request body functions directly; the later ones start a Python mock service as a
 * child process and send requests to it over loopback. The url and key reach the client through
 * environment variables that last for a scope, and the mock logs what it receives, so a test can
 * prove both what was sent and that nothing was sent. The error texts are compared closely because
 * users see them and they must not leak secrets.
 */
#include "tovix/listen/hosted.hpp"

#include <gtest/gtest.h>

#include "../testing/encode_audio.hpp"
#include "test_support.hpp"
#include "tovix/json/json.hpp"

namespace tovix::listen::hosted {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::Child;
using testing::ScopedEnv;
using testing::TempHome;

const std::string MOCK = std::string(TOVIX_TEST_DATA_DIR) + "/mock_listen.py";

// The mock service on a free local port, stopped by its pid when the test ends.
struct MockService {
  fs::path log;
  std::unique_ptr<Child> child;
  // Stays 0 when the service didn't report a port, which the tests check before they use it.
  int port = 0;

  // Blocks until the child prints its first line, so the service has its port before a request
  // goes out. "PORT 8123" gives 8123 after the five leading characters are cut; other output
  // leaves the port at 0.
  explicit MockService(const fs::path& dir, std::vector<std::string> extra = {}) : log(dir / "requests.jsonl") {
    std::vector<std::string> argv{"python3", MOCK, "--log", log.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = std::make_unique<Child>(argv);
    const std::string line = child->read_line();
    if (line.starts_with("PORT ")) port = std::stoi(line.substr(5));
  }
  [[nodiscard]] std::string base(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  }
  // Reads the whole log again on each call, so the list grows over a test and counts are
  // cumulative. If there is no log yet, the list is empty.
  [[nodiscard]] std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
};

ListenRequest one_clip(std::optional<std::string> model = std::nullopt) {
  return ListenRequest{"is it loud?", {ListenClip{"ref", testing::pcm16_wav({1, -1, 2}, 8000, 1)}}, std::move(model)};
}

TEST(Hosted, EndpointUrls) {
  struct Case {
    const char* base;
    std::string expected;  // or the error text
    bool ok;
  };
  // The fixed path goes after the base's own path and before its query. Just one trailing slash is
  // absorbed, so "/api/" gives "/api/v1/listen" while "/api//" keeps the other slash.
  const Case cases[] = {
      {"https://h.example", "https://h.example/v1/listen", true},
      {" https://h.example/ ", "https://h.example/v1/listen", true},
      {"https://h.example/api", "https://h.example/api/v1/listen", true},
      {"https://h.example/api/", "https://h.example/api/v1/listen", true},
      {"https://h.example/api//", "https://h.example/api//v1/listen", true},
      {"https://h.example/api/?tenant=7", "https://h.example/api/v1/listen?tenant=7", true},
      {"mailto:someone@h.example", "TOVIX_LISTEN_URL must be an absolute http(s) URL", false},
      {"data:text/plain,hi", "TOVIX_LISTEN_URL must be an absolute http(s) URL", false},
      {"relative/path", "invalid TOVIX_LISTEN_URL: relative URL without a base", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto r = endpoint_url(c.base);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.expected);
    }
  }
  EXPECT_TRUE(endpoint_url("https://").error().display().starts_with("invalid TOVIX_LISTEN_URL: "));
}

TEST(Hosted, UrlsInMessagesLoseCredentialsAndQueries) {
  EXPECT_EQ(redact_url("https://user:pw@h.example:8443/api/v1/listen?key=secret#frag"), "https://h.example:8443/api/v1/listen");
  EXPECT_EQ(redact_url("not a url?key=secret"), "not a url");
  // Over https the key may go to any host, over plain http only to this machine. The last case
  // shows that a private network address doesn't count as this machine.
  EXPECT_TRUE(key_may_travel_to("https://h.example/x"));
  EXPECT_TRUE(key_may_travel_to("http://127.0.0.1:9/x"));
  EXPECT_TRUE(key_may_travel_to("http://localhost/x"));
  EXPECT_TRUE(key_may_travel_to("http://[::1]:80/x"));
  EXPECT_FALSE(key_may_travel_to("http://h.example/x"));
  EXPECT_FALSE(key_may_travel_to("http://10.0.0.1/x"));
}

TEST(Hosted, UrlsInMessagesAreText) {
  // A Location header may carry any bytes; messages go into JSON replies, which are UTF-8.
  EXPECT_EQ(redact_url("http://h\xff\xfe/x?q=1"), "http://h%FF%FE/x");
  // Valid UTF-8 stays readable and stray bytes are percent-encoded: C3 A9 is a whole character and
  // is kept, while the lone C3 at the end becomes %C3.
  EXPECT_EQ(redact_url("http://h/\xc3\xa9/\xc3"), "http://h/\xc3\xa9/%C3");
}

TEST(Hosted, RequestBody) {
  const ListenRequest request = one_clip();
  const std::string text = request_body_text(request_body(request));
  // Compared as text and not as parsed JSON, so the order of the keys is fixed too. A request
  // without a model has no model key at all, rather than a null.
  EXPECT_EQ(text, "{\"query\":\"is it loud?\",\"clips\":[{\"audio_b64\":\"" + json::base64_encode(request.clips[0].wav) +
                      "\",\"label\":\"ref\"}]}");
  EXPECT_NE(request_body_text(request_body(one_clip("m"))).find(",\"model\":\"m\"}"), std::string::npos);
}

// One mock serves all the blocks, each with its own url, so its log covers the whole test. That
// lets the check after the table look at every request's key at once.
TEST(Hosted, ExchangeWithTheServiceAndItsFailures) {
  TempHome home;
  MockService mock(home.path);
  ASSERT_GT(mock.port, 0) << "the mock listen service did not start (python3 missing?)";
  ScopedEnv key("TOVIX_LISTEN_API_KEY", "sk-secret");

  {
    ScopedEnv url("TOVIX_LISTEN_URL", mock.base() + "/api/?tenant=7");
    // The blank model comes back as it was given: turning a blank into no model is into_request's
    // work, and this call skips that step.
    auto r = hosted::listen(one_clip("  "));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->answer, "heard 1 clip(s): is it loud?");
    EXPECT_EQ(r->model, "  ");
    EXPECT_EQ(r->backend, ListenBackend::Hosted);
    const auto seen = mock.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/api/v1/listen?tenant=7");
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer sk-secret");
    EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
    // An Expect header would make the client pause for an interim reply before it sends the body.
    EXPECT_FALSE(seen[0]["headers"].contains("expect"));
    const Json body = Json::parse(seen[0]["body"].get<std::string>());
    EXPECT_EQ(json::base64_decode(body["clips"][0]["audio_b64"].get<std::string>()).value(), one_clip().clips[0].wav);
  }
  struct Case {
    std::string path;
    std::string error;  // empty: succeeds
  };
  // A same-origin redirect is followed. The refused one differs from the base in its host alone,
  // with scheme and port unchanged, and that is enough to make it another origin. The url in a
  // message has lost its query.
  const Case cases[] = {
      {"/array", ""},
      {"/redirect-same", ""},
      {"/status401", "hosted listen request failed: " + mock.base() + "/status401/v1/listen: status code 401"},
      {"/nomodel/?token=hidden",
       "hosted listen response JSON: Failed to read JSON: missing field `model` at line 1 column 27"},
      {"/redirect-other", "hosted listen request failed: refusing a redirect from " + mock.base() +
                              "/redirect-other/v1/listen to another origin: http://127.0.0.2:" + std::to_string(mock.port) +
                              "/v1/listen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv url("TOVIX_LISTEN_URL", mock.base() + c.path);
    auto r = hosted::listen(one_clip());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  // The key never went anywhere but the service's own origin.
  for (const Json& seen : mock.requests()) EXPECT_EQ(seen["headers"]["authorization"], "Bearer sk-secret");

  // A key with a line break (or another control character) would add headers of its own.
  {
    // The log already holds the earlier exchanges, so the check that nothing was sent compares
    // counts instead of expecting an empty log.
    const std::size_t sent_before = mock.requests().size();
    ScopedEnv url("TOVIX_LISTEN_URL", mock.base());
    for (const char* bad : {"sk\r\nX-Injected: yes", "sk\nX-Injected: yes", "sk\x01x", "sk\x7fx"}) {
      ScopedEnv broken("TOVIX_LISTEN_API_KEY", bad);
      auto r = hosted::listen(one_clip());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(),
                "hosted listen request failed: the api key holds a control character");
    }
    EXPECT_EQ(mock.requests().size(), sent_before);
  }

  // The refusal comes before any connection, so the host needn't exist. The message shows the
  // endpoint without "?k=1".
  ScopedEnv plain("TOVIX_LISTEN_URL", "http://listen.example/x?k=1");
  EXPECT_EQ(hosted::listen(one_clip()).error().display(),
            "hosted listen request failed: the api key is sent only over https or to this machine; refusing "
            "http://listen.example/x/v1/listen");
  // A loopback host doesn't make up for a scheme other than http or https.
  ScopedEnv other("TOVIX_LISTEN_URL", "ftp://127.0.0.1:1/x");
  EXPECT_TRUE(hosted::listen(one_clip()).error().display().starts_with("hosted listen request failed: "));
}

// Serves TLS with a certificate made on the spot and signed by its own key, so no authority
// vouches for it and the client must give up.
TEST(Hosted, UntrustedCertificatesAreRefused) {
  TempHome home;
  const fs::path cert = home.path / "cert.pem";
  const fs::path key = home.path / "key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl is needed for this test";
  MockService mock(home.path, {"--tls", cert.string(), key.string()});
  ASSERT_GT(mock.port, 0);
  ScopedEnv api("TOVIX_LISTEN_API_KEY", "sk-secret");
  ScopedEnv url("TOVIX_LISTEN_URL", mock.base("https"));
  auto r = hosted::listen(one_clip());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("hosted listen request failed: ")) << r.error().display();
  // The handshake fails before any HTTP is sent, so the bearer key has not left the client.
  EXPECT_TRUE(mock.requests().empty());
}

// The client reads the settings again for itself, so it needs an error of its own for when they
// have vanished after the caller's check.
TEST(Hosted, SettingsGoneSinceTheCheck) {
  TempHome home;
  EXPECT_EQ(hosted::listen(one_clip()).error().display(), "hosted listen needs TOVIX_LISTEN_URL and TOVIX_LISTEN_API_KEY");
}

}  // namespace
}  // namespace tovix::listen::hosted
