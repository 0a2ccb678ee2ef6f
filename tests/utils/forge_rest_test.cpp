#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/forge.hpp"
#include "quarnel/utils/http.hpp"
#include "quarnel/utils/log.hpp"
#include "support/http_server.hpp"
#include "utils/http_timeout.hpp"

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
      {404, R"([{"tag_name": "v1.0"}])", std::nullopt, std::nullopt},
      {500, "[]", std::nullopt, std::nullopt},
      {200, "<html>rate limited</html>", std::nullopt, std::nullopt},
  };
  for (const auto& style : styles()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(style.style + " " + std::to_string(c.status) + " " + c.body);
      server.reply(style.releases_path, c.status, c.body);
      server.clear_requests();
      log::LogCapture capture;
      EXPECT_EQ(get_releases(repo_url(), std::nullopt, as(style.style)), c.releases);
      EXPECT_EQ(server.paths(), std::vector<std::string>{style.releases_path});
      const std::vector<std::string> expected =
          c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{};
      EXPECT_EQ(debug_messages(capture), expected);
    }
  }
}

TEST_F(LoopbackForge, DefaultBranchReplies) {
  struct Case {
    int status;
    std::string body;
    std::optional<Json> expected;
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
      {403, R"({"default_branch": "main"})", std::nullopt},
  };
  for (const auto& style : styles()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(style.style + " " + c.body);
      server.reply(style.repository_path, c.status, c.body);
      server.clear_requests();
      log::LogCapture capture;
      EXPECT_EQ(get_default_branch(repo_url(), std::nullopt, as(style.style)), c.expected);
      EXPECT_EQ(server.paths(), std::vector<std::string>{style.repository_path});
      EXPECT_TRUE(debug_messages(capture).empty());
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
       "Request failed: HTTP status 404"},
      {{http::Response{.status = 503, .body = "not json", .url = releases}},
       "Request failed: HTTP status 503"},
      {{std::nullopt}, "Request failed: Connection refused"},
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

}  // namespace
}  // namespace quarnel::utils::forge
