#include "quarnel/utils/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/version.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/scoped_timeout.hpp"

namespace quarnel::utils::http {
namespace {

using json::Json;
using testing::HttpReply;
using testing::HttpServer;

TEST(GetJson, DecodedValueOrNone) {
  HttpServer server;
  struct Case {
    int status;
    std::string body;
    std::optional<Json> expected;
  };
  const std::vector<Case> cases = {
      {200, R"({"a": [1, 2]})", Json::parse(R"({"a": [1, 2]})")},
      {201, "[]", Json::array()},
      {200, R"("text")", Json("text")},
      {200, "null", std::nullopt},
      {404, R"({"message": "Not Found"})", std::nullopt},
      {500, "[]", std::nullopt},
      {200, "not json", std::nullopt},
      {200, "", std::nullopt},
      {200, "[1] [2]", std::nullopt},
      {200, "\xEF\xBB\xBF{}", std::nullopt},
      {200, "\"\xff\"", std::nullopt},
      {204, "", std::nullopt},
      {302, "{}", Json::object()},  // a redirect without a Location is an ordinary reply
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.reply("/resource", c.status, c.body);
    EXPECT_EQ(get_json(server.url("/resource")), c.expected);
  }
}

TEST(GetJson, NoneWhenNothingAnswers) {
  std::string url;
  {
    HttpServer gone;
    url = gone.url("/resource");
  }
  const std::vector<std::string> urls = {url, "not a url", "", "file:///etc/hostname",
                                         "ftp://127.0.0.1/x"};
  for (const auto& u : urls) EXPECT_EQ(get_json(u, "tok"), std::nullopt) << u;
}

TEST(GetJson, SendsUserAgentAndTokenHeaders) {
  HttpServer server;
  server.reply("/resource", 200, "{}");
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"s3cret", "Bearer s3cret"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    EXPECT_EQ(get_json(server.url("/resource"), c.token), Json::object());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "quarnel/" + std::string(VERSION));
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
    EXPECT_NE(seen[0].header("Accept"), "application/vnd.github+json");
  }
}

TEST(RequestHeaders, GithubAcceptAndTokenOnlyAtTheFirstOrigin) {
  const std::string api = "https://api.github.com/repos/team/tool/releases";
  const std::string accept = "Accept: application/vnd.github+json";
  const std::string bearer = "Authorization: Bearer tok";
  struct Case {
    std::string url;
    std::string first;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {api, api, {accept, bearer}},
      {"https://API.GitHub.com:443/x", api, {accept, bearer}},
      {"https://objects.githubusercontent.com/x", api, {}},
      {"http://api.github.com/x", api, {}},
      {"https://api.github.com:8443/x", api, {}},
      {"https://gitlab.com/api/v4/x", "https://gitlab.com/api/v4/y", {bearer}},
      {"https://gitlab.com/api/v4/x", "https://gitlab.example.org/api/v4/y", {}},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8081/x", {}},
      {"not a url", "not a url", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::request_headers(c.url, c.first, "tok"), c.expected) << c.url;
  }
  EXPECT_EQ(detail::request_headers(api, api, ""), std::vector<std::string>{accept});
  EXPECT_EQ(detail::request_headers(api, api, std::nullopt), std::vector<std::string>{accept});
}

// In clear text a token can be read on the way; only a forge served on this machine (as the
// tests serve theirs) may have it over plain HTTP. The request itself is made either way.
TEST(RequestHeaders, TokenOnlyOverHttpsOrToThisMachine) {
  const std::string bearer = "Authorization: Bearer tok";
  struct Case {
    std::string url;
    bool sends_token;
  };
  const std::vector<Case> cases = {
      {"https://gitlab.com/api/v4/x", true},
      {"HTTPS://gitlab.example.org:8443/api/v4/x", true},
      {"http://gitlab.com/api/v4/projects/g%2Fp/releases", false},
      {"http://codeberg.org/api/v1/repos/o/r/releases", false},
      {"http://gitlab.example.org:443/api/v4/x", false},
      {"HTTP://gitlab.example.org/api/v4/x", false},
      {"http://localhost:8080/x", true},
      {"http://LocalHost/x", true},
      {"http://gitlab.localhost:8080/x", true},
      {"http://a.b.localhost/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.255.3.4/x", true},
      {"http://127.1/x", true},  // 127.0.0.1 written short
      {"http://[::1]:8080/x", true},
      {"http://[0:0:0:0:0:0:0:1]/x", true},
      {"http://notlocalhost/x", false},
      {"http://localhost.example/x", false},
      {"http://gitlab.localhost.example/x", false},
      {"http://127.0.0.1.example/x", false},
      {"http://127.example/x", false},
      {"http://128.0.0.1/x", false},
      {"http://126.0.0.1/x", false},
      {"http://[::2]/x", false},
      {"http://192.168.1.10/x", false},
  };
  for (const auto& c : cases) {
    const auto headers = detail::request_headers(c.url, c.url, "tok");
    const bool sent = std::find(headers.begin(), headers.end(), bearer) != headers.end();
    EXPECT_EQ(sent, c.sends_token) << c.url;
  }
}

TEST(GetJson, TokenStaysWithItsOriginAcrossRedirects) {
  HttpServer first;
  HttpServer second;
  second.reply("/target", 200, R"({"moved": true})");
  first.redirect("/start", second.url("/target"));
  first.redirect("/hop", "/start", 301);

  EXPECT_EQ(get_json(first.url("/hop"), "tok"), Json::parse(R"({"moved": true})"));
  const auto on_first = first.requests();
  ASSERT_EQ(on_first.size(), 2u);
  EXPECT_EQ(on_first[0].path, "/hop");
  EXPECT_EQ(on_first[1].path, "/start");
  for (const auto& request : on_first) EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  const auto on_second = second.requests();
  ASSERT_EQ(on_second.size(), 1u);
  EXPECT_EQ(on_second[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(on_second[0].header("User-Agent"), "quarnel/" + std::string(VERSION));
}

// A token may go over plain HTTP to this machine only because that traffic stays here; a proxy
// named in the environment would receive the request and its header instead.
TEST(GetJson, LoopbackRequestsBypassEveryProxy) {
  HttpServer forge;
  HttpServer proxy;
  forge.reply("/api", 200, R"({"direct": true})");
  proxy.reply("/api", 200, R"({"proxied": true})");
  const std::string proxy_url = proxy.base_url();
  const testing::ScopedEnv http_proxy("http_proxy", proxy_url);
  const testing::ScopedEnv https_proxy("https_proxy", proxy_url);
  const testing::ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy_url);
  const testing::ScopedEnv all_proxy("ALL_PROXY", proxy_url);
  const testing::ScopedEnv all_proxy_lower("all_proxy", proxy_url);
  const testing::ScopedEnv no_proxy("no_proxy");
  const testing::ScopedEnv no_proxy_upper("NO_PROXY");
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  for (const std::string& url :
       {forge.url("/api"), "http://localhost:" + std::to_string(forge.port()) + "/api"}) {
    EXPECT_EQ(get_json(url, "tok"), Json::parse(R"({"direct": true})")) << url;
  }
  EXPECT_TRUE(proxy.requests().empty());
  const auto seen = forge.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) EXPECT_EQ(request.header("Authorization"), "Bearer tok");

  // Any other host still goes through the proxy the user named.
  EXPECT_EQ(get_json("http://forge.example.invalid/api", std::nullopt), std::nullopt);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(GetJson, RedirectLimitAndProtocols) {
  HttpServer server;
  server.reply("/r0", 200, "[0]");
  for (int i = 1; i <= 6; ++i) {
    server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i - 1), i % 2 ? 307 : 308);
  }
  server.redirect("/file", "file:///etc/hostname");
  server.redirect("/loop", "/loop");

  EXPECT_EQ(get_json(server.url("/r5")), Json::parse("[0]"));
  server.clear_requests();
  EXPECT_EQ(get_json(server.url("/r6")), std::nullopt);
  EXPECT_EQ(server.requests().size(), 6u);  // the seventh hop is never sent
  EXPECT_EQ(get_json(server.url("/file")), std::nullopt);
  EXPECT_EQ(get_json(server.url("/loop")), std::nullopt);
}

TEST(GetJson, BodySizeCap) {
  HttpServer server;
  const auto json_text = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
  struct Case {
    std::size_t size;
    bool chunked;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {MAX_BODY_BYTES, false, true},
      {MAX_BODY_BYTES + 1, false, false},
      {MAX_BODY_BYTES, true, true},
      {MAX_BODY_BYTES + 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    server.reply("/big", HttpReply{.body = json_text(c.size), .chunked = c.chunked});
    const auto value = get_json(server.url("/big"));
    ASSERT_EQ(value.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(value->get_ref<const std::string&>().size(), c.size - 2);
    }
  }
}

TEST(GetJson, OversizedStreamIsCutOffWhileArriving) {
  HttpServer server;
  constexpr std::size_t mib = 1024 * 1024;
  constexpr std::size_t chunks = 128;
  server.reply("/stream",
               HttpReply{.body = std::string(mib, ' '), .chunked = true, .repeat = chunks});
  EXPECT_EQ(get_json(server.url("/stream")), std::nullopt);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Reading on to the end would take all 128 MiB. Cut off at the cap, the server gets rid of
  // 16 MiB plus what the loopback socket buffers absorb (tens of MiB at most).
  EXPECT_LT(seen[0].bytes_sent, 80 * mib);
}

TEST(GetJson, UrlIsSentAsBuilt) {
  HttpServer server;
  server.reply("/repos/my%20team/t%C3%B6ol", 200, "[1]");
  server.reply("/a/../b", 200, "[2]");
  EXPECT_EQ(get_json(server.url("/repos/my team/töol")), Json::parse("[1]"));
  EXPECT_EQ(get_json(server.url("/a/../b")), Json::parse("[2]"));
  EXPECT_EQ(detail::escape_url("http://h/a b\"<>\\^`{|}%41"),
            "http://h/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%41");
}

// libcurl refuses a percent-encoded host, so a host name that is not ASCII goes in its IDNA
// form and only what follows the authority is percent-encoded.
TEST(EscapeUrl, HostInIdnaFormPathAndQueryEncoded) {
  struct Case {
    std::string url;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"http://g\u00e4b.example/x y", "http://xn--gb-via.example/x%20y"},
      {"https://u:p\u00e4@G\u00c4B.example:8443/\u00e4?q=\u00fc v#f g",
       "https://u:p\u00e4@xn--gb-via.example:8443/%C3%A4?q=%C3%BC%20v#f%20g"},
      {"http://g\u00e4b.example?q=a b", "http://xn--gb-via.example?q=a%20b"},
      {"http://g\u00e4b.example", "http://xn--gb-via.example"},
      {"//g\u00e4b.example/x y", "//xn--gb-via.example/x%20y"},
      {"http://[::1]:8080/x y", "http://[::1]:8080/x%20y"},
      {"http://Host.example/x", "http://Host.example/x"},
      // no IDNA form: left for libcurl to refuse
      {"http://a\u00e4-.example/x", "http://a\u00e4-.example/x"},
      {"/relative/x y", "/relative/x%20y"},
      {"x y", "x%20y"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::escape_url(c.url), c.escaped) << c.url;
}

TEST(GetJson, ConcurrentCallsEachGetTheirAnswer) {
  HttpServer server;
  constexpr int threads = 8;
  for (int i = 0; i < threads; ++i) {
    server.reply("/n" + std::to_string(i), 200, "[" + std::to_string(i) + "]");
  }
  std::vector<std::optional<Json>> results(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back(
        [&, i] { results[i] = get_json(server.url("/n" + std::to_string(i)), "tok"); });
  }
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < threads; ++i) EXPECT_EQ(results[i], Json::array({i})) << i;
}

TEST(CurlClient, StatusBodyAndErrors) {
  HttpServer server;
  server.reply("/ok", 200, R"({"x": 1})");
  server.reply("/missing", 404, "gone", "text/plain");
  server.redirect("/moved", "/ok");

  const CurlClient client("tok");
  const Response found = client.get(server.url("/moved"));
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.url, server.url("/ok"));
  EXPECT_NO_THROW(found.raise_for_status());
  EXPECT_EQ(found.json(), Json::parse(R"({"x": 1})"));

  const Response missing = client.get(server.url("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "gone");
  EXPECT_THROW(missing.raise_for_status(), HttpError);
  EXPECT_THROW((void)missing.json(), JsonSyntaxError);

  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok") << request.path;
  }

  std::string closed;
  {
    HttpServer gone;
    closed = gone.url("/x");
  }
  EXPECT_THROW(client.get(closed), HttpError);
}

// A server that takes the connection and never replies is a time-out, which the client tells
// from the other failures so that its caller can say it waited; get_json still gives none.
TEST(CurlClient, SilentServerIsATimeOut) {
  {
    const testing::SilentServer silent;
    const testing::ScopedTotalTimeout timeout(std::chrono::milliseconds(200));
    const std::string url = silent.base_url() + "/x";
    EXPECT_THROW(CurlClient().get(url), HttpTimeout);
    EXPECT_EQ(get_json(url), std::nullopt);
  }
  // With the usual time-out: on a busy machine even a refusal can take longer than the short one.
  std::string closed;
  {
    HttpServer gone;
    closed = gone.url("/x");
  }
  try {
    CurlClient().get(closed);
    FAIL() << "nothing listens at " << closed;
  } catch (const HttpTimeout&) {
    FAIL() << "a refused connection is no time-out";
  } catch (const HttpError&) {
  }
  EXPECT_EQ(get_json(closed), std::nullopt);
}

// A reply that says no request is left within the forge's rate limit is told apart, by GitHub's
// header or the one GitLab sends, in any letter case and whatever the status; the reply is read
// as ever.
TEST(CurlClient, SpentRateLimitIsRead) {
  HttpServer server;
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> headers;
    bool spent;
  };
  const std::vector<Case> cases = {
      {"no header", {}, false},
      {"GitHub's, spent", {{"X-RateLimit-Remaining", "0"}}, true},
      {"lower case", {{"x-ratelimit-remaining", "0"}}, true},
      {"GitLab's, spent", {{"RateLimit-Remaining", "0"}}, true},
      {"requests left", {{"X-RateLimit-Remaining", "59"}}, false},
      {"not a number", {{"X-RateLimit-Remaining", "none"}}, false},
      {"empty", {{"X-RateLimit-Remaining", ""}}, false},
  };
  for (const int status : {200, 403, 429}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + " " + std::to_string(status));
      server.reply("/limited",
                   testing::HttpReply{.status = status, .body = "[]", .headers = c.headers});
      const Response response = CurlClient().get(server.url("/limited"));
      EXPECT_EQ(response.status, status);
      EXPECT_EQ(response.body, "[]");
      EXPECT_EQ(response.rate_limit_spent, c.spent);
    }
  }
}

TEST(Response, StatusCheckMessageHidesUserInformation) {
  const Response response{.status = 401, .body = "", .url = "https://me:tok@host/x"};
  try {
    response.raise_for_status();
    FAIL() << "no error raised";
  } catch (const HttpError& error) {
    EXPECT_EQ(std::string(error.what()), "HTTP status 401 for https://host/x");
  }
  for (long status : {100L, 200L, 302L, 399L}) {
    EXPECT_NO_THROW((Response{.status = status}.raise_for_status())) << status;
  }
}

}  // namespace
}  // namespace quarnel::utils::http
