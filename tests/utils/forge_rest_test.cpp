#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/forge.hpp"
#include "quarnel/utils/http.hpp"
#include "quarnel/utils/log.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/scoped_timeout.hpp"

namespace quarnel::utils::forge {
namespace {

using json::Json;
using testing::HttpServer;

constexpr std::string_view LOGGER = "quarnel.utils.forge";

std::vector<std::string> debug_messages(const log::LogCapture& capture) {
  return capture.messages(LOGGER, log::Level::DEBUG);
}

// A forge on 127.0.0.1, declared as GitLab or Gitea through the host overrides.
class LoopbackForge : public ::testing::Test {
 protected:
  HttpServer server;

  std::string repo_url(std::string_view path = "/my.group/my-app") const {
    return server.url(path);
  }
  static ForgeOverrides as(std::string style) { return {{"127.0.0.1", std::move(style)}}; }
};

struct StyleCase {
  std::string style;
  std::string releases_path;
  std::string repository_path;
};

const std::vector<StyleCase>& styles() {
  static const std::vector<StyleCase> cases = {
      {"gitlab", "/api/v4/projects/my.group%2Fmy-app/releases",
       "/api/v4/projects/my.group%2Fmy-app"},
      {"gitea", "/api/v1/repos/my.group/my-app/releases", "/api/v1/repos/my.group/my-app"},
  };
  return cases;
}

struct ReplyCase {
  int status;
  std::string body;
  std::optional<Json> releases;
  std::optional<std::string> message;
  // The message says why the request failed, after "Request to URL failed: ".
  bool failed = false;
};

TEST_F(LoopbackForge, ReleaseListReplies) {
  const std::vector<ReplyCase> cases = {
      {200, R"([{"tag_name": "v1.1"}, {"tag_name": "v1.0"}])",
       Json::parse(R"([{"tag_name": "v1.1"}, {"tag_name": "v1.0"}])"), std::nullopt},
      {200, "[]", Json::array(), std::nullopt},
      {200, "null", std::nullopt, std::nullopt},
      {200, R"({"message": "Not Found"})", std::nullopt,
       "Unexpected response from releases API: dict"},
      {200, R"("v1.0")", std::nullopt, "Unexpected response from releases API: str"},
      {200, "42", std::nullopt, "Unexpected response from releases API: int"},
      {200, "1.5", std::nullopt, "Unexpected response from releases API: float"},
      {200, "true", std::nullopt, "Unexpected response from releases API: bool"},
      {404, R"([{"tag_name": "v1.0"}])", std::nullopt, "HTTP status 404", true},
      {500, "[]", std::nullopt, "HTTP status 500", true},
      {200, "<html>rate limited</html>", std::nullopt,
       "the reply is not JSON: Invalid literal: line 1 column 1", true},
  };
  for (const auto& style : styles()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(style.style + " " + std::to_string(c.status) + " " + c.body);
      server.reply(style.releases_path, c.status, c.body);
      server.clear_requests();
      log::LogCapture capture;
      EXPECT_EQ(get_releases(repo_url(), std::nullopt, as(style.style)), c.releases);
      EXPECT_EQ(server.paths(), std::vector<std::string>{style.releases_path});
      const std::string failed = "Request to " + server.url(style.releases_path) + " failed: ";
      const std::vector<std::string> expected =
          c.message ? std::vector<std::string>{(c.failed ? failed : "") + *c.message}
                    : std::vector<std::string>{};
      EXPECT_EQ(debug_messages(capture), expected);
    }
  }
}

TEST_F(LoopbackForge, DefaultBranchReplies) {
  struct Case {
    int status;
    std::string body;
    std::optional<Json> expected;
    // Why the request failed, after "Request to URL failed: ".
    std::optional<std::string> failure = std::nullopt;
  };
  const std::vector<Case> cases = {
      {200, R"({"default_branch": "main", "name": "my-app"})", Json("main")},
      {200, R"({"default_branch": 7})", Json(7)},
      {200, R"({"default_branch": null})", std::nullopt},
      {200, R"({"name": "my-app"})", std::nullopt},
      {200, "{}", std::nullopt},
      {200, R"([{"default_branch": "main"}])", std::nullopt},
      {200, R"("main")", std::nullopt},
      {200, "3", std::nullopt},
      {200, "false", std::nullopt},
      {200, "null", std::nullopt},
      {403, R"({"default_branch": "main"})", std::nullopt, "HTTP status 403"},
  };
  for (const auto& style : styles()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(style.style + " " + c.body);
      server.reply(style.repository_path, c.status, c.body);
      server.clear_requests();
      log::LogCapture capture;
      EXPECT_EQ(get_default_branch(repo_url(), std::nullopt, as(style.style)), c.expected);
      EXPECT_EQ(server.paths(), std::vector<std::string>{style.repository_path});
      const std::vector<std::string> expected =
          c.failure ? std::vector<std::string>{"Request to " + server.url(style.repository_path) +
                                               " failed: " + *c.failure}
                    : std::vector<std::string>{};
      EXPECT_EQ(debug_messages(capture), expected);
    }
  }
}

TEST_F(LoopbackForge, ProjectPathIsPercentEncodedForGitlabOnly) {
  const std::string url = repo_url("/my group/my app");
  const auto gitlab = parse_forge_url(url, as("gitlab"));
  const auto gitea = parse_forge_url(url, as("gitea"));
  ASSERT_TRUE(gitlab && gitea);
  EXPECT_EQ(detail::releases_url(*gitlab),
            server.base_url() + "/api/v4/projects/my%20group%2Fmy%20app/releases");
  EXPECT_EQ(detail::releases_url(*gitea),
            server.base_url() + "/api/v1/repos/my group/my app/releases");
  EXPECT_EQ(detail::percent_encode("a-b_c.d~e/é+"), "a-b_c.d~e%2F%C3%A9%2B");

  // What goes over the wire for the unencoded form is still a valid request.
  server.reply("/api/v1/repos/my%20group/my%20app/releases", 200, "[]");
  EXPECT_EQ(get_releases(url, std::nullopt, as("gitea")), Json::array());
}

// A forge whose host name is not ASCII is asked under its IDNA form, with its token; names
// below "localhost" reach the loopback server without any resolver.
TEST_F(LoopbackForge, HostNameThatIsNotAsciiIsAsked) {
  const std::string host = "g\u00e4b.localhost";
  const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/o/r";
  server.reply("/api/v1/repos/o/r/releases", 200, "[]");
  EXPECT_EQ(get_releases(url, "tok", ForgeOverrides{{host, "gitea"}}), Json::array());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Host"), "xn--gb-via.localhost:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
}

TEST_F(LoopbackForge, TokenTravelsAsBearerHeader) {
  server.reply(styles()[0].releases_path, 200, "[]");
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"glpat-123", "Bearer glpat-123"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    EXPECT_EQ(get_releases(repo_url(), c.token, as("gitlab")), Json::array());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
  }
}

TEST_F(LoopbackForge, NoRequestWithoutAKnownStyleOrRepository) {
  const std::vector<std::pair<std::string, std::optional<ForgeOverrides>>> cases = {
      {repo_url(), std::nullopt},       {repo_url(), as("pagure")},
      {repo_url(), ForgeOverrides{}},   {repo_url("/only-owner"), as("gitlab")},
      {server.base_url(), as("gitea")},
  };
  for (const auto& [url, overrides] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get_releases(url, "tok", overrides), std::nullopt);
    EXPECT_EQ(get_default_branch(url, "tok", overrides), std::nullopt);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoopbackForge, RepositorySummary) {
  server.reply(styles()[0].releases_path, 200, R"([{"tag_name": "v2"}, {"tag_name": "v1"}])");
  server.reply(styles()[0].repository_path, 200, R"({"default_branch": "trunk"})");
  const Json summary = get_repo_metadata(repo_url(), std::nullopt, as("gitlab"));
  const Json expected = Json::parse(R"({"url": ")" + repo_url() +
                                    R"(", "forge_type": "gitlab", "owner": "my.group",
      "repo": "my-app", "release_count": 2, "default_branch": "trunk"})");
  EXPECT_EQ(summary.dump(), expected.dump());
  EXPECT_EQ(server.paths(),
            (std::vector<std::string>{styles()[0].releases_path, styles()[0].repository_path}));
}

TEST_F(LoopbackForge, RepositorySummaryWhenTheForgeGivesNothing) {
  // Empty release list and a failing repository resource.
  server.reply(styles()[1].releases_path, 200, "[]");
  server.reply(styles()[1].repository_path, 500, "{}");
  const std::string url = "  " + repo_url() + ".git ";
  const Json summary = get_repo_metadata(url, std::nullopt, as("gitea"));
  EXPECT_EQ(summary["url"], url);
  EXPECT_EQ(summary["forge_type"], "gitea");
  EXPECT_EQ(summary["repo"], "my-app");
  EXPECT_EQ(summary["release_count"], 0);
  EXPECT_TRUE(summary["default_branch"].is_null());
}

TEST_F(LoopbackForge, RepositorySummaryWithoutRequests) {
  struct Case {
    std::string url;
    std::optional<ForgeOverrides> overrides;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {repo_url("/lonely"), as("gitlab"),
       R"({"url":")" + repo_url("/lonely") +
           R"(","forge_type":null,"owner":null,"repo":null,"release_count":0,)"
           R"("default_branch":null})"},
      {repo_url("/team/tool"), std::nullopt,
       R"({"url":")" + repo_url("/team/tool") +
           R"(","forge_type":"unknown","owner":"team","repo":"tool","release_count":0,)"
           R"("default_branch":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_repo_metadata(c.url, std::nullopt, c.overrides).dump(), c.expected);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoopbackForge, UrlErrorsReachTheCaller) {
  const std::string bad_port = "http://127.0.0.1:99999/team/tool";
  EXPECT_THROW(get_releases(bad_port), UrlError);
  EXPECT_THROW(get_default_branch(bad_port), UrlError);
  EXPECT_THROW(get_repo_metadata("https://[::1/team/tool"), UrlError);
}

TEST_F(LoopbackForge, ProbeOrderAndVersionMessages) {
  const std::string v4 = "/api/v4/version";
  const std::string v1 = "/api/v1/version";
  struct Case {
    std::string v4_body;
    int v4_status;
    std::string v1_body;
    std::optional<std::string> expected;
    std::vector<std::string> paths;
    std::optional<std::string> message;
  };
  const std::string base = server.base_url();
  const std::vector<Case> cases = {
      {R"({"version": "16.4.1", "revision": "abc"})",
       200,
       R"({"version": "1.21"})",
       "gitlab",
       {v4},
       "Detected GitLab at " + base + " (v16.4.1)"},
      {R"({"version": null})", 200, "", "gitlab", {v4}, "Detected GitLab at " + base + " (vNone)"},
      {"",
       404,
       R"({"version": "1.21.0+dev"})",
       "gitea",
       {v4, v1},
       "Detected Gitea/Forgejo at " + base + " (v1.21.0+dev)"},
      {"{}",
       200,
       R"({"version": 1.5})",
       "gitea",
       {v4, v1},
       "Detected Gitea/Forgejo at " + base + " (v1.5)"},
      {R"(["version"])", 200, R"({"Version": "1"})", std::nullopt, {v4, v1}, std::nullopt},
      {"not json", 200, "{}", std::nullopt, {v4, v1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v4_body);
    server.reply(v4, c.v4_status, c.v4_body);
    server.reply(v1, 200, c.v1_body);
    server.clear_requests();
    log::LogCapture capture;
    EXPECT_EQ(probe_forge_type(base), c.expected);
    EXPECT_EQ(server.paths(), c.paths);
    const std::vector<std::string> expected =
        c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{};
    EXPECT_EQ(debug_messages(capture), expected);
  }
}

TEST_F(LoopbackForge, ProbeKeepsTheBaseUrlAsGivenAndSendsTheToken) {
  server.reply("//api/v4/version", 200, R"({"version": "17.0"})");
  EXPECT_EQ(probe_forge_type(server.base_url() + "/", "secret"), "gitlab");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "//api/v4/version");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
}

TEST_F(LoopbackForge, ProbeMessageHidesUserInformation) {
  server.reply("/api/v1/version", 200, R"({"version": "9"})");
  const std::string base = "http://bot:s3cret@127.0.0.1:" + std::to_string(server.port());
  log::LogCapture capture;
  EXPECT_EQ(probe_forge_type(base), "gitea");
  EXPECT_EQ(debug_messages(capture),
            std::vector<std::string>{"Detected Gitea/Forgejo at " + server.base_url() + " (v9)"});
}

// Stands in for a configured client: canned responses by URL, every GET recorded.
class RecordingClient : public http::HttpClient {
 public:
  struct Canned {
    std::optional<http::Response> response;  // none: the GET itself fails
  };
  std::map<std::string, Canned> canned;
  mutable std::vector<std::string> seen;

  http::Response get(const std::string& url) const override {
    seen.push_back(url);
    const auto it = canned.find(url);
    if (it == canned.end()) return http::Response{.status = 404, .body = "{}", .url = url};
    if (!it->second.response) throw http::HttpError("Connection refused");
    return *it->second.response;
  }
};

http::Response ok(std::string body) { return http::Response{.status = 200, .body = body}; }

TEST(ForgeClient, GithubStyleGoesToThePublicApiWhateverTheHost) {
  const std::string releases = "https://api.github.com/repos/team/tool/releases";
  const std::string repository = "https://api.github.com/repos/team/tool";
  struct Case {
    std::string url;
    std::optional<ForgeOverrides> overrides;
  };
  const std::vector<Case> cases = {
      {"https://github.com/team/tool", std::nullopt},
      {"git@github.com:team/tool.git", std::nullopt},
      {"https://git.internal.example/team/tool",
       ForgeOverrides{{"git.internal.example", "github"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingClient client;
    client.canned[releases] = {ok(R"([{"tag_name": "v1"}])")};
    client.canned[repository] = {ok(R"({"default_branch": "main"})")};
    EXPECT_EQ(get_releases(c.url, "tok", c.overrides, &client),
              Json::parse(R"([{"tag_name": "v1"}])"));
    EXPECT_EQ(get_default_branch(c.url, std::nullopt, c.overrides, &client), Json("main"));
    EXPECT_EQ(client.seen, (std::vector<std::string>{releases, repository}));
  }
}

TEST(ForgeClient, SameRequestsWhateverTheToken) {
  const std::string url = "https://gitlab.com/my.group/my-app";
  std::vector<std::vector<std::string>> requests;
  for (const std::optional<std::string>& token :
       {std::optional<std::string>{}, std::optional<std::string>{"a"},
        std::optional<std::string>{""}}) {
    RecordingClient client;
    (void)get_repo_metadata(url, token, std::nullopt, &client);
    requests.push_back(client.seen);
  }
  const std::vector<std::string> expected = {
      "https://gitlab.com/api/v4/projects/my.group%2Fmy-app/releases",
      "https://gitlab.com/api/v4/projects/my.group%2Fmy-app"};
  for (const auto& seen : requests) EXPECT_EQ(seen, expected);
}

TEST(ForgeClient, HttpErrorsAreLoggedAndGiveNone) {
  const std::string releases = "https://codeberg.org/api/v1/repos/team/tool/releases";
  struct Case {
    RecordingClient::Canned canned;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {{http::Response{.status = 404, .body = "[]", .url = releases}},
       "Request to " + releases + " failed: HTTP status 404"},
      {{http::Response{.status = 503, .body = "not json", .url = releases}},
       "Request to " + releases + " failed: HTTP status 503"},
      {{std::nullopt}, "Request to " + releases + " failed: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_start);
    RecordingClient client;
    client.canned[releases] = c.canned;
    log::LogCapture capture;
    EXPECT_EQ(get_releases("https://codeberg.org/team/tool", std::nullopt, std::nullopt, &client),
              std::nullopt);
    const auto messages = debug_messages(capture);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(c.message_start)) << messages[0];
  }
}

TEST(ForgeClient, NullReplyIsNoneWithoutMessage) {
  RecordingClient client;
  client.canned["https://api.github.com/repos/team/tool/releases"] = {ok("null")};
  log::LogCapture capture;
  EXPECT_EQ(get_releases("https://github.com/team/tool", std::nullopt, std::nullopt, &client),
            std::nullopt);
  EXPECT_TRUE(debug_messages(capture).empty());
}

TEST(ForgeClient, BodyThatIsNotJsonReachesTheCaller) {
  RecordingClient client;
  client.canned["https://api.github.com/repos/team/tool/releases"] = {ok("<html>")};
  client.canned["https://api.github.com/repos/team/tool"] = {ok("")};
  const std::string url = "https://github.com/team/tool";
  EXPECT_THROW(get_releases(url, std::nullopt, std::nullopt, &client), JsonSyntaxError);
  EXPECT_THROW(get_default_branch(url, std::nullopt, std::nullopt, &client), JsonSyntaxError);
  EXPECT_THROW(get_repo_metadata(url, std::nullopt, std::nullopt, &client), JsonSyntaxError);
}

// A forge that takes the connection and never replies is waited for until the time-out, and
// what it could not give then counts as unavailable: one warning says so, naming the forge as
// it is shown and what could not be read, whether the forge's own client asked or the caller's.
TEST(SilentForge, WhatCouldNotBeReadIsSaid) {
  const testing::SilentServer forge;
  const testing::ScopedTotalTimeout timeout(std::chrono::milliseconds(200));
  const std::string url =
      "http://user:S3CRET@127.0.0.1:" + std::to_string(forge.port()) + "/grp/proj";
  const ForgeOverrides gitea{{"127.0.0.1", "gitea"}};
  const http::CurlClient curl;
  struct Case {
    std::string label;
    const http::HttpClient* client;
    bool releases;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"release list", nullptr, true, "the release list of grp/proj"},
      {"default branch", nullptr, false, "the default branch of grp/proj"},
      {"release list, caller's client", &curl, true, "the release list of grp/proj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log::LogCapture capture;
    if (c.releases) {
      EXPECT_EQ(get_releases(url, std::nullopt, gitea, c.client), std::nullopt);
    } else {
      EXPECT_EQ(get_default_branch(url, std::nullopt, gitea, c.client), std::nullopt);
    }
    const auto warnings = capture.messages(LOGGER, log::Level::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("the forge at " + forge.base_url() + " did not answer: "))
        << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("; " + c.what + " could not be read")) << warnings[0];
  }
}

// What -v shows of a forge read that failed: one record per failed request, with the URL as it is
// shown and the status with the forge's own message, or the transport's cause. Neither the token
// nor a header value of the reply appears, even where the forge echoes the token back; a spent
// rate limit is said once, as a warning, however many reads it fails.
TEST(FailedForgeRead, WhyIsLoggedAndASpentLimitIsSaidOnce) {
  HttpServer server;
  const std::string path = "/api/v1/repos/grp/proj/releases";
  const std::string token = "tok-S3CRET";
  const std::string limited =
      "API rate limit exceeded for 1.2.3.4. (But here's the good news: Authenticated requests "
      "get a higher rate limit. Check out the documentation for more details.)";
  const std::string closed = [] {
    const HttpServer gone;
    return gone.base_url();
  }();
  const std::string shown = server.url(path);
  const std::string failed = "Request to " + shown + " failed: ";
  struct Case {
    std::string label;
    std::optional<testing::HttpReply> reply;  // none: nothing listens
    std::optional<std::string> logged;        // the debug record of each read, or its start
    bool warned = false;
  };
  const std::vector<Case> cases = {
      {"401 with a challenge",
       testing::HttpReply{.status = 401,
                          .body = R"({"message": "Bad credentials"})",
                          .headers = {{"WWW-Authenticate", R"(Bearer realm="S3CRET-realm")"}}},
       failed + "HTTP status 401: 'Bad credentials'"},
      {"403, the rate limit spent",
       testing::HttpReply{.status = 403,
                          .body = R"({"message": ")" + limited +
                                  R"(", "documentation_url": "https://docs.example/S3CRET"})",
                          .headers = {{"X-RateLimit-Limit", "60"},
                                      {"X-RateLimit-Remaining", "0"},
                                      {"X-RateLimit-Reset", "1700000000"},
                                      {"X-Request-Id", "S3CRET-id"}}},
       // Quoted as text is quoted everywhere: in double quotes, since it holds a single one.
       failed + "HTTP status 403: \"" + limited + "\"", true},
      {"403, the limit left",
       testing::HttpReply{.status = 403,
                          .body = R"({"message": "Resource not accessible"})",
                          .headers = {{"X-RateLimit-Remaining", "42"}}},
       failed + "HTTP status 403: 'Resource not accessible'"},
      {"404", testing::HttpReply{.status = 404, .body = R"({"message": "Not Found"})"},
       failed + "HTTP status 404: 'Not Found'"},
      {"500 without JSON",
       testing::HttpReply{.status = 500, .body = "upstream broke", .content_type = "text/plain"},
       failed + "HTTP status 500"},
      {"a message that is no text",
       testing::HttpReply{.status = 422, .body = R"({"message": {"name": ["taken"]}})"},
       failed + "HTTP status 422"},
      {"a message echoing the token, with controls",
       testing::HttpReply{.status = 400,
                          .body = R"({"message": "token tok-S3CRET\u001b[2J\nrejected"})"},
       failed + "HTTP status 400: 'token REDACTED\\x1b[2J\\nrejected'"},
      {"a long message",
       testing::HttpReply{.status = 502,
                          .body = R"({"message": ")" + std::string(250, 'm') + R"("})"},
       failed + "HTTP status 502: '" + std::string(200, 'm') + "'\u2026"},
      {"200 that is not JSON",
       testing::HttpReply{.status = 200, .body = "<html>", .content_type = "text/html"},
       failed + "the reply is not JSON: "},
      {"200 with the last request of the limit",
       testing::HttpReply{.status = 200, .body = "[]", .headers = {{"X-RateLimit-Remaining", "0"}}},
       std::nullopt},
      {"refused connection", std::nullopt, "Request to " + closed + path + " failed: "},
  };
  detail::reset_rate_limit_warning();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.reply) server.reply(path, *c.reply);
    const std::string base = c.reply ? server.base_url() : closed;
    log::LogCapture capture;
    for (int read = 0; read < 2; ++read) {
      const auto value =
          get_releases(base + "/grp/proj", token, ForgeOverrides{{"127.0.0.1", "gitea"}});
      EXPECT_EQ(value.has_value(), !c.logged.has_value());
    }
    const auto logged = debug_messages(capture);
    if (c.logged) {
      ASSERT_EQ(logged.size(), 2u);
      for (const auto& message : logged) {
        if (c.logged->ends_with(": ")) {
          EXPECT_TRUE(message.starts_with(*c.logged)) << message;
          EXPECT_GT(message.size(), c.logged->size()) << "the cause is said";
        } else {
          EXPECT_EQ(message, *c.logged);
        }
      }
    } else {
      EXPECT_TRUE(logged.empty());
    }
    const auto warnings = capture.messages(LOGGER, log::Level::WARNING);
    EXPECT_EQ(warnings,
              c.warned
                  ? std::vector<std::string>{"the rate limit of the forge at " + server.base_url() +
                                             " is spent for the token "
                                             "given; the release list of grp/proj could "
                                             "not be read"}
                  : std::vector<std::string>{});
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.message.find("S3CRET"), std::string::npos) << record.message;
      EXPECT_EQ(record.message.find("1700000000"), std::string::npos) << record.message;
    }
  }
}

// A spent limit is the token's only where the token went with the request that found it spent,
// as the client decided on that request: not over plain HTTP to another machine (here through a
// proxy), nor after a redirect to another origin. Where it stayed home the warning reads as for a
// read without a token, and names no variable whose token would not go there either: after a
// redirect it names the origin that answered, where no token goes, whatever GITLAB_HOST says of
// the first.
TEST(FailedForgeRead, ASpentLimitIsTheTokensOnlyWhereItWent) {
  HttpServer forge;  // also the proxy that reaches http://gitlab.example.org
  HttpServer elsewhere;
  const testing::HttpProxyOnly proxy(forge.base_url());
  const testing::HttpReply spent{.status = 403,
                                 .body = R"({"message": "API rate limit exceeded"})",
                                 .headers = {{"RateLimit-Remaining", "0"}}};
  const std::string unread = "; the release list of grp/proj could not be read";
  struct Case {
    std::string label;
    std::string url;
    std::optional<ForgeOverrides> overrides;
    // Where the spent reply is served: a path of `forge`, or a URL as the proxy is asked for it.
    std::string served;
    // The path of `forge` that redirects to `elsewhere`, if any.
    std::optional<std::string> redirected;
    std::string warning;
    std::optional<std::string> authorization;
    std::optional<std::string> gitlab_host = std::nullopt;
  };
  const std::string gitlab_releases = "/api/v4/projects/grp%2Fproj/releases";
  const std::vector<Case> cases = {
      {"sent to this machine", forge.url("/grp/proj"), ForgeOverrides{{"127.0.0.1", "gitlab"}},
       gitlab_releases, std::nullopt,
       "the rate limit of the forge at " + forge.base_url() + " is spent for the token given" +
           unread,
       "Bearer tok-S3CRET"},
      {"plain HTTP through a proxy", "http://gitlab.example.org/grp/proj", std::nullopt,
       "http://gitlab.example.org" + gitlab_releases, std::nullopt,
       "the rate limit of the forge at http://gitlab.example.org is spent" + unread, std::nullopt},
      {"redirected to another origin", forge.url("/grp/proj"),
       ForgeOverrides{{"127.0.0.1", "gitea"}}, "", "/api/v1/repos/grp/proj/releases",
       "the rate limit of the forge at " + elsewhere.base_url() + " is spent" + unread,
       std::nullopt},
      {"redirected from the GitLab that GITLAB_HOST names", forge.url("/grp/proj"),
       ForgeOverrides{{"127.0.0.1", "gitlab"}}, "", gitlab_releases,
       "the rate limit of the forge at " + elsewhere.base_url() + " is spent" + unread,
       std::nullopt, forge.base_url()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    detail::reset_rate_limit_warning();
    forge.clear_requests();
    elsewhere.clear_requests();
    if (c.redirected) {
      forge.redirect(*c.redirected, elsewhere.url("/limited"));
      elsewhere.reply("/limited", spent);
    } else {
      forge.reply(c.served, spent);
    }
    log::LogCapture capture;
    EXPECT_EQ(get_releases(c.url, "tok-S3CRET", c.overrides, nullptr, c.gitlab_host), std::nullopt);
    EXPECT_EQ(capture.messages(LOGGER, log::Level::WARNING), std::vector<std::string>{c.warning});
    const auto seen = (c.redirected ? elsewhere : forge).requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
  }
}

// The warning names the forge by its API's origin, and the variable whose token raises the limit
// where a token can reach that forge: none reaches a Gitea other than Codeberg, a GitLab other
// than gitlab.com only as GITLAB_HOST names it, and gitlab.com not while GITLAB_HOST names another
// host. The token given is blamed only when the client says it sent it. It is said once in a
// run, not once per read.
TEST(FailedForgeRead, ASpentLimitSaysWhichTokenRaisesIt) {
  struct Case {
    std::string url;
    std::optional<ForgeOverrides> overrides;
    std::string api;
    std::optional<std::string> token;
    std::string warning;
    bool sent = false;  // the client says a token went with the request
    std::optional<std::string> gitlab_host = std::nullopt;
    // Where the reply came from after redirects, when not from `api`.
    std::optional<std::string> answered = std::nullopt;
  };
  const std::string unread = "; the release list of grp/proj could not be read";
  const std::vector<Case> cases = {
      {"https://github.com/grp/proj", std::nullopt, "https://api.github.com/repos/grp/proj",
       std::nullopt,
       "the rate limit of the forge at https://api.github.com is spent" + unread +
           "; a token in GITHUB_TOKEN raises it"},
      {"https://github.com/grp/proj", std::nullopt, "https://api.github.com/repos/grp/proj",
       "ghp-S3CRET",
       "the rate limit of the forge at https://api.github.com is spent for the token given" +
           unread,
       true},
      {"https://github.com/grp/proj", std::nullopt, "https://api.github.com/repos/grp/proj",
       "ghp-S3CRET",
       "the rate limit of the forge at https://api.github.com is spent" + unread +
           "; a token in GITHUB_TOKEN raises it"},
      {"https://gitlab.com/grp/proj", std::nullopt, "https://gitlab.com/api/v4/projects/grp%2Fproj",
       std::nullopt,
       "the rate limit of the forge at https://gitlab.com is spent" + unread +
           "; a token in GITLAB_TOKEN raises it"},
      {"https://gitlab.com/grp/proj", std::nullopt, "https://gitlab.com/api/v4/projects/grp%2Fproj",
       std::nullopt, "the rate limit of the forge at https://gitlab.com is spent" + unread, false,
       "gitlab.example.org"},
      {"https://gitlab.com/grp/proj", std::nullopt, "https://gitlab.com/api/v4/projects/grp%2Fproj",
       std::nullopt,
       "the rate limit of the forge at https://gitlab.com is spent" + unread +
           "; a token in GITLAB_TOKEN raises it",
       false, "https://GitLab.com"},
      {"https://gitlab.com/grp/proj", std::nullopt, "https://gitlab.com/api/v4/projects/grp%2Fproj",
       std::nullopt,
       "the rate limit of the forge at https://gitlab.com is spent" + unread +
           "; a token in GITLAB_TOKEN raises it",
       false, " "},
      {"https://gitlab.example.org/grp/proj", std::nullopt,
       "https://gitlab.example.org/api/v4/projects/grp%2Fproj", std::nullopt,
       "the rate limit of the forge at https://gitlab.example.org is spent" + unread +
           "; a token in GITLAB_TOKEN, with GITLAB_HOST naming this host, raises it"},
      {"https://codeberg.org/grp/proj", std::nullopt, "https://codeberg.org/api/v1/repos/grp/proj",
       std::nullopt,
       "the rate limit of the forge at https://codeberg.org is spent" + unread +
           "; a token in GITEA_TOKEN raises it"},
      {"https://git.example.org/grp/proj", ForgeOverrides{{"git.example.org", "gitea"}},
       "https://git.example.org/api/v1/repos/grp/proj", std::nullopt,
       "the rate limit of the forge at https://git.example.org is spent" + unread},
      {"http://gitlab.example.org/grp/proj", std::nullopt,
       "http://gitlab.example.org/api/v4/projects/grp%2Fproj", std::nullopt,
       "the rate limit of the forge at http://gitlab.example.org is spent" + unread},
      // A redirect to another origin: the token went on the first request only, and none goes
      // where the answer came from.
      {"https://github.com/grp/proj", std::nullopt, "https://api.github.com/repos/grp/proj",
       "ghp-S3CRET", "the rate limit of the forge at https://mirror.example.org is spent" + unread,
       false, std::nullopt, "https://mirror.example.org/grp/proj"},
      {"https://github.com/grp/proj", std::nullopt, "https://api.github.com/repos/grp/proj",
       std::nullopt, "the rate limit of the forge at http://api.github.com is spent" + unread,
       false, std::nullopt, "http://api.github.com/repos/grp/proj"},
      {"https://gitlab.example.org/grp/proj", std::nullopt,
       "https://gitlab.example.org/api/v4/projects/grp%2Fproj", "glpat-S3CRET",
       "the rate limit of the forge at https://gitlab.example.org:8443 is spent" + unread, false,
       "gitlab.example.org", "https://gitlab.example.org:8443/api/v4/projects/grp%2Fproj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.token.value_or("(no token)") + (c.sent ? " sent" : "") +
                 " GITLAB_HOST=" + c.gitlab_host.value_or("(unset)") + " answered by " +
                 c.answered.value_or(c.api));
    detail::reset_rate_limit_warning();
    const std::string answered = c.answered.value_or(c.api);
    const http::Response spent{.status = 403,
                               .body = R"({"message": "API rate limit exceeded"})",
                               .url = answered + "/releases",
                               .rate_limit_spent = true,
                               .token_sent = c.sent};
    RecordingClient client;
    client.canned[c.api + "/releases"] = {spent};
    client.canned[c.api] = {http::Response{spent.status, spent.body, answered, true, c.sent}};
    log::LogCapture capture;
    (void)get_repo_metadata(c.url, c.token, c.overrides, &client, c.gitlab_host);
    EXPECT_EQ(get_releases(c.url, c.token, c.overrides, &client, c.gitlab_host), std::nullopt);
    EXPECT_EQ(client.seen.size(), 3u);
    EXPECT_EQ(capture.messages(LOGGER, log::Level::WARNING), std::vector<std::string>{c.warning});
    EXPECT_EQ(debug_messages(capture).size(), 3u);
  }
}

}  // namespace
}  // namespace quarnel::utils::forge
