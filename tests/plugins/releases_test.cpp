#include "quarnel/plugins/builtin/releases.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quarnel/core/context.hpp"
#include "quarnel/core/models.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"

namespace {

using quarnel::core::context::Context;
using quarnel::core::models::CheckResult;
using quarnel::core::models::CheckStatus;
using quarnel::plugins::builtin::releases::ReleasesPlugin;
using quarnel::testing::GitFixture;
namespace detail = quarnel::plugins::builtin::releases::detail;

constexpr const char* RELEASES_TARGET = "/api/v4/projects/group%2Ftool/releases";

// Every "{url}" in `pattern` replaced by `url`.
std::string with_url(std::string pattern, const std::string& url) {
  for (auto at = pattern.find("{url}"); at != std::string::npos; at = pattern.find("{url}", at)) {
    pattern.replace(at, 5, url);
    at += url.size();
  }
  return pattern;
}

CheckResult check_releases(const Context& context) {
  return ReleasesPlugin{}.check("version_identifiers", context);
}

// A checkout with one commit, tagged when a tag is given.
class ReleasesCheckout : public ::testing::Test {
 protected:
  void SetUp() override { git_.commit_file("README.md", "tool\n"); }
  void tag(const std::string& name) { git_.git({"tag", name}); }
  std::string gitlab_url(const std::string& project = "group/tool") const {
    return "http://gitlab.localhost:" + std::to_string(forge_.port()) + "/" + project;
  }

  GitFixture git_;
  quarnel::testing::HttpServer forge_;
};

// --- Semantic version tags -----------------------------------------------------------------

struct SemverCase {
  std::string tag;
  bool semantic;
};

TEST(ReleasesSemver, MatchesWholeTagsOnly) {
  const std::vector<SemverCase> cases = {
      {"1.2.3", true},
      {"v1.2.3", true},
      {"1.2.3-rc.1", true},
      {"1.2.3+build.7", true},
      {"1.2.3-rc.1+build.7", true},
      {"01.002.3", true},
      {"123456789012345678901234567890.0.0", true},
      {"\u0661.\u0662.\u0663", true},  // digits of any script
      {"1.2.3\n", true},               // one final line feed is allowed by the end anchor
      {"1.2.3\n\n", false},
      {"1.2", false},
      {"v1.2.3.4", false},
      {"1.2.3-", false},
      {"1.2.3-beta_1", false},
      {"1.2.3+", false},
      {"x1.2.3", false},
      {"V1.2.3", false},
      {"release-1.0", false},
      {"1.2.3 ", false},
      {" 1.2.3", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_semver(c.tag), c.semantic) << "tag " << c.tag;
  }
}

// --- Which token goes with the request -------------------------------------------------------

struct TokenCase {
  std::string name;
  std::string url;
  std::optional<std::string> github;
  std::optional<std::string> gitlab;
  std::optional<std::string> gitea;
  std::optional<std::string> expected;
  std::optional<std::string> gitlab_host = std::nullopt;
};

TEST(ReleasesToken, OnlyTheUrlsOwnForgeGetsItsToken) {
  const std::vector<TokenCase> cases = {
      {"github", "https://github.com/team/tool", "gh", "gl", "ge", "gh"},
      {"github scp remote", "git@github.com:team/tool.git", "gh", "gl", "ge", "gh"},
      {"github without own token", "https://github.com/team/tool", std::nullopt, "gl", "ge",
       std::nullopt},
      {"github empty token stays empty", "https://github.com/team/tool", "", "gl", "ge", ""},
      {"gitlab public", "https://gitlab.com/group/tool", "gh", "gl", "ge", "gl"},
      {"gitlab without own token", "https://gitlab.com/group/tool", "gh", std::nullopt, "ge",
       std::nullopt},
      {"codeberg over plain http", "http://codeberg.org/team/tool", "gh", "gl", "ge", std::nullopt},
      {"codeberg", "https://codeberg.org/team/tool", "gh", "gl", "ge", "ge"},
      {"codeberg without own token", "https://codeberg.org/team/tool", "gh", "gl", std::nullopt,
       std::nullopt},
      {"unknown forge", "https://forge.example.org/team/tool", "gh", "gl", "ge", std::nullopt},
      {"no repository in url", "https://github.com/team", "gh", "gl", "ge", std::nullopt},
      {"no url structure", "just words", "gh", "gl", "ge", std::nullopt},
      {"rejected port", "https://github.com:99999/team/tool", "gh", "gl", "ge", std::nullopt},
      {"nothing given", "https://github.com/team/tool", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Context context("/nonexistent", std::nullopt, c.github, c.gitlab, c.gitea);
    EXPECT_EQ(detail::forge_token(c.url, context), c.expected) << c.name;
  }
}

// A name with "gitlab" in it still makes a GitLab forge, but the GitLab token belongs to
// gitlab.com or to the one host named as its own: anyone can name a host "gitlab.<theirs>".
TEST(ReleasesToken, GitlabTokenGoesOnlyToItsOwnHost) {
  const std::string self_hosted = "https://gitlab.example.org/group/tool";
  const std::vector<TokenCase> cases = {
      {"public host", "https://gitlab.com/group/tool", "gh", "gl", "ge", "gl"},
      {"public host, default port written", "https://gitlab.com:443/group/tool", "gh", "gl", "ge",
       "gl"},
      {"public host, other port", "https://gitlab.com:8443/group/tool", "gh", "gl", "ge",
       std::nullopt},
      {"gitlab in the name only", self_hosted, "gh", "gl", "ge", std::nullopt},
      {"lookalike host", "https://gitlab.attacker.example/a/b", "gh", "gl", "ge", std::nullopt},
      {"lookalike of the public host", "https://gitlab.com.attacker.example/a/b", "gh", "gl", "ge",
       std::nullopt},
      {"named host", self_hosted, "gh", "gl", "ge", "gl", "gitlab.example.org"},
      {"named host, letter case ignored", "https://GitLab.Example.org/group/tool", "gh", "gl", "ge",
       "gl", "GITLAB.example.ORG"},
      {"named host as a url with a path", self_hosted, "gh", "gl", "ge", "gl",
       "https://gitlab.example.org/gitlab/"},
      {"named host with blanks around", self_hosted, "gh", "gl", "ge", "gl",
       " gitlab.example.org\n"},
      {"named host in its unicode form", "https://gitlab.xn--bcher-kva.example/group/tool", "gh",
       "gl", "ge", "gl", "gitlab.b\u00fccher.example"},
      {"public host once another is named", "https://gitlab.com/group/tool", "gh", "gl", "ge",
       std::nullopt, "gitlab.example.org"},
      {"other gitlab host than the named one", "https://gitlab.other.example/group/tool", "gh",
       "gl", "ge", std::nullopt, "gitlab.example.org"},
      {"named subdomain is another host", "https://gitlab.example.org/group/tool", "gh", "gl", "ge",
       std::nullopt, "ci.gitlab.example.org"},
      // A bare name stands for the host at HTTPS's port, as a URL without a port would.
      {"bare name, other port", "https://gitlab.example.org:8443/group/tool", "gh", "gl", "ge",
       std::nullopt, "gitlab.example.org"},
      {"name with its port", "https://gitlab.example.org:8443/group/tool", "gh", "gl", "ge", "gl",
       "gitlab.example.org:8443"},
      {"url with its port", "https://gitlab.example.org:8443/group/tool", "gh", "gl", "ge", "gl",
       "https://gitlab.example.org:8443"},
      {"url with a port, default port asked", self_hosted, "gh", "gl", "ge", std::nullopt,
       "https://gitlab.example.org:8443"},
      // The scheme only sets the default port here; whether a token may travel in clear text is
      // the request's own rule.
      {"http url names port 80", "http://gitlab.example.org/group/tool", "gh", "gl", "ge", "gl",
       "http://gitlab.example.org"},
      {"http url, https asked", self_hosted, "gh", "gl", "ge", std::nullopt,
       "http://gitlab.example.org"},
      {"empty counts as unset", "https://gitlab.com/group/tool", "gh", "gl", "ge", "gl", ""},
      {"blank counts as unset", "https://gitlab.com/group/tool", "gh", "gl", "ge", "gl", " "},
      {"empty, self-hosted still without", self_hosted, "gh", "gl", "ge", std::nullopt, ""},
      // A value that names no host leaves the token with no host at all, not with gitlab.com.
      {"url without a host", "https://gitlab.com/group/tool", "gh", "gl", "ge", std::nullopt,
       "https://"},
      {"port not a number", "https://gitlab.com/group/tool", "gh", "gl", "ge", std::nullopt,
       "gitlab.com:https"},
      {"scheme without a default port", "https://gitlab.com/group/tool", "gh", "gl", "ge",
       std::nullopt, "ssh://gitlab.com"},
      {"other tokens unaffected", "https://github.com/team/tool", "gh", "gl", "ge", "gh",
       "gitlab.example.org"},
      {"codeberg unaffected", "https://codeberg.org/team/tool", "gh", "gl", "ge", "ge",
       "codeberg.org"},
  };
  for (const auto& c : cases) {
    const Context context("/nonexistent", std::nullopt, c.github, c.gitlab, c.gitea, c.gitlab_host);
    EXPECT_EQ(detail::forge_token(c.url, context), c.expected) << c.name;
  }
}

struct SentTokenCase {
  std::string name;
  std::optional<std::string> github;
  std::optional<std::string> gitlab;
  std::optional<std::string> gitlab_host;
  std::optional<std::string> authorization;
};

// The forge is asked either way, with the same outcome; only the token stays at home.
TEST_F(ReleasesCheckout, SendsTheGitlabTokenOnlyToItsOwnHost) {
  forge_.reply(RELEASES_TARGET, 200, R"([{"tag_name": "v1.0.0"}])");
  const std::string port = std::to_string(forge_.port());
  const std::string other_port = std::to_string(forge_.port() == 65535 ? 1 : forge_.port() + 1);
  const std::vector<SentTokenCase> cases = {
      {"named by url", "gh-secret", "gl-secret", "http://gitlab.localhost:" + port,
       "Bearer gl-secret"},
      {"named by name and port", "gh-secret", "gl-secret", "GitLab.localhost:" + port,
       "Bearer gl-secret"},
      {"nothing named", "gh-secret", "gl-secret", std::nullopt, std::nullopt},
      {"another host named", "gh-secret", "gl-secret", "gitlab.example.org", std::nullopt},
      {"another port named", "gh-secret", "gl-secret", "http://gitlab.localhost:" + other_port,
       std::nullopt},
      {"other forge's token only", "gh-secret", std::nullopt, "http://gitlab.localhost:" + port,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto before = forge_.requests().size();
    const auto result = check_releases(
        Context(git_.path(), gitlab_url(), c.github, c.gitlab, "ge-secret", c.gitlab_host));
    EXPECT_EQ(result.score, 9.0) << c.name;
    EXPECT_EQ(result.output, "1 release(s), latest: v1.0.0, semver: 1/1") << c.name;
    const auto requests = forge_.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().path, RELEASES_TARGET) << c.name;
    EXPECT_EQ(requests.back().header("Authorization"), c.authorization) << c.name;
  }
}

// --- The outcome of each path ----------------------------------------------------------------

enum class Source { NoUrl, Forge };

struct OutcomeCase {
  std::string name;
  std::optional<std::string> tag;
  Source source;
  int status_code;  // 0: the forge knows no such resource
  std::string body;
  double score;
  bool unknown;
  std::string process;
  std::string output;
  std::string evidence;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ReleasesOutcome : public ReleasesCheckout,
                        public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ReleasesOutcome, ScoresAndTexts) {
  const OutcomeCase& c = GetParam();
  if (c.tag) tag(*c.tag);
  if (c.status_code != 0) forge_.reply(RELEASES_TARGET, c.status_code, c.body);
  const std::optional<std::string> url =
      c.source == Source::Forge ? std::optional(gitlab_url()) : std::nullopt;
  const CheckResult result = check_releases(Context(git_.path(), url));
  EXPECT_EQ(result.indicator_id, "version_identifiers");
  EXPECT_EQ(result.plugin, "releases");
  EXPECT_EQ(result.score, c.score);
  if (c.unknown) {
    EXPECT_EQ(result.status, CheckStatus::UNKNOWN);
  } else {
    EXPECT_NE(result.status, CheckStatus::UNKNOWN);
  }
  const std::string shown = url.value_or("");
  EXPECT_EQ(result.process, with_url(c.process, shown));
  EXPECT_EQ(result.output, with_url(c.output, shown));
  EXPECT_EQ(result.evidence, with_url(c.evidence, shown));
  if (c.source == Source::NoUrl) {
    EXPECT_TRUE(forge_.requests().empty());
  }
}

const char* const UNAVAILABLE = "Could not fetch releases (forge API unavailable, no local tags)";

INSTANTIATE_TEST_SUITE_P(
    Paths, ReleasesOutcome,
    ::testing::Values(
        OutcomeCase{"NoUrlSemanticTag", "v1.2.3", Source::NoUrl, 0, "", 7.0, false,
                    "No remote URL, checked local tags", "Latest tag: v1.2.3, semver: True",
                    "Local tags only"},
        OutcomeCase{"NoUrlOtherTag", "release-1.0", Source::NoUrl, 0, "", 5.0, false,
                    "No remote URL, checked local tags", "Latest tag: release-1.0, semver: False",
                    "Local tags only"},
        OutcomeCase{"NoUrlCapitalV", "V1.2.3", Source::NoUrl, 0, "", 5.0, false,
                    "No remote URL, checked local tags", "Latest tag: V1.2.3, semver: False",
                    "Local tags only"},
        OutcomeCase{"NoUrlNoTag", std::nullopt, Source::NoUrl, 0, "", 0.0, true,
                    "No remote URL and no git tags", "Cannot check releases",
                    "No remote URL; no local tags"},
        OutcomeCase{"UnavailableSemanticTag", "v2.0.0", Source::Forge, 0, "", 5.0, false,
                    "Forge API unavailable, checked local tags", "Latest tag: v2.0.0, semver: True",
                    "Remote: {url}; fell back to local tags"},
        OutcomeCase{"UnavailableOtherTag", "nightly", Source::Forge, 0, "", 3.0, false,
                    "Forge API unavailable, checked local tags",
                    "Latest tag: nightly, semver: False", "Remote: {url}; fell back to local tags"},
        OutcomeCase{"UnavailableNoTag", std::nullopt, Source::Forge, 0, "", 0.0, true,
                    "Queried forge API for {url}", UNAVAILABLE, "Source: {url}"},
        OutcomeCase{"ServerErrorNoTag", std::nullopt, Source::Forge, 500, "[]", 0.0, true,
                    "Queried forge API for {url}", UNAVAILABLE, "Source: {url}"},
        OutcomeCase{"ObjectReplyNoTag", std::nullopt, Source::Forge, 200, R"({"message": "moved"})",
                    0.0, true, "Queried forge API for {url}", UNAVAILABLE, "Source: {url}"},
        OutcomeCase{"NotJsonReplyNoTag", std::nullopt, Source::Forge, 200, "[{", 0.0, true,
                    "Queried forge API for {url}", UNAVAILABLE, "Source: {url}"},
        OutcomeCase{"NoReleasesOtherTag", "nightly", Source::Forge, 200, "[]", 3.0, false,
                    "Forge returned 0 releases; falling back to local tags",
                    "Latest tag: nightly, semver: False",
                    "Source: {url}; 0 releases, local tag nightly"},
        OutcomeCase{"NoReleasesSemanticTag", "v1.0.0", Source::Forge, 200, "[]", 5.0, false,
                    "Forge returned 0 releases; falling back to local tags",
                    "Latest tag: v1.0.0, semver: True",
                    "Source: {url}; 0 releases, local tag v1.0.0"},
        OutcomeCase{"NoReleasesNoTag", std::nullopt, Source::Forge, 200, "[]", 0.0, false,
                    "Queried forge API for {url}", "No releases found",
                    "Source: {url}; 0 releases; no local tags"},
        OutcomeCase{"ReleasesWinOverLocalTag", "nightly", Source::Forge, 200,
                    R"([{"tag_name": "v1.0.0", "name": "First"}])", 9.0, false,
                    "Checked releases and version tag format",
                    "1 release(s), latest: v1.0.0, semver: 1/1", "Source: {url}"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(ReleasesCheckout, NoUrlOutsideAGitCheckout) {
  quarnel::testing::TempDir plain;
  const auto result = check_releases(Context(plain.path()));
  EXPECT_EQ(result.score, 0.0);
  EXPECT_EQ(result.status, CheckStatus::UNKNOWN);
  EXPECT_EQ(result.output, "Cannot check releases");
}

// --- Counting a release list -----------------------------------------------------------------

struct ListCase {
  std::string name;
  std::string body;
  double score;
  std::string output;
};

TEST_F(ReleasesCheckout, ScoresTheReleaseList) {
  const std::vector<ListCase> cases = {
      {"one semantic", R"([{"tag_name": "v1.0.0"}])", 9.0,
       "1 release(s), latest: v1.0.0, semver: 1/1"},
      {"half semantic", R"([{"tag_name": "v2.0.0"}, {"tag_name": "nightly"}])", 7.5,
       "2 release(s), latest: v2.0.0, semver: 1/2"},
      {"two of three", R"([{"tag_name": "v3.0.0"}, {"tag_name": "v2.0.0"}, {"tag_name": "n"}])",
       8.5, "3 release(s), latest: v3.0.0, semver: 2/3"},
      {"exactly four fifths",
       R"([{"tag_name": "5.0.0"}, {"tag_name": "4.0.0"}, {"tag_name": "3.0.0"},
           {"tag_name": "2.0.0"}, {"tag_name": "old"}])",
       10.0, "5 release(s), latest: 5.0.0, semver: 4/5"},
      {"three quarters",
       R"([{"tag_name": "4.0.0"}, {"tag_name": "3.0.0"}, {"tag_name": "2.0.0"},
           {"tag_name": "old"}])",
       8.5, "4 release(s), latest: 4.0.0, semver: 3/4"},
      {"none semantic", R"([{"tag_name": "a"}, {"tag_name": "b"}, {"tag_name": "c"}])", 7.0,
       "3 release(s), latest: a, semver: 0/3"},
      {"no tag names", R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])", 7.0,
       "3 release(s), latest: unknown, semver: 0/0"},
      {"empty first tag name", R"([{"tag_name": ""}, {"tag_name": "v1.0.0"}])", 9.0,
       "2 release(s), latest: , semver: 1/1"},
      {"null first tag name", R"([{"tag_name": null}, {"tag_name": "v1.0.0"}])", 9.0,
       "2 release(s), latest: None, semver: 1/1"},
      {"false first tag name", R"([{"tag_name": false}])", 6.0,
       "1 release(s), latest: False, semver: 0/0"},
      {"number tag names stay out",
       R"([{"tag_name": 5}, {"tag_name": 1.5}, {"tag_name": "1.0.0"}])", 10.0,
       "3 release(s), latest: 5, semver: 1/1"},
      {"list tag name", R"([{"tag_name": ["v1.0.0"]}])", 6.0,
       "1 release(s), latest: ['v1.0.0'], semver: 0/0"},
      {"elements that are no objects", R"(["v1.0.0", 3, {"tag_name": "v1.0.0"}])", 10.0,
       "3 release(s), latest: unknown, semver: 1/1"},
      {"first element null", R"([null, {"tag_name": "nightly"}])", 6.0,
       "2 release(s), latest: unknown, semver: 0/1"},
      {"tag names kept as sent", R"([{"tag_name": "v1.0.0\n"}])", 9.0,
       "1 release(s), latest: v1.0.0\n, semver: 1/1"},
  };
  for (const auto& c : cases) {
    forge_.reply(RELEASES_TARGET, 200, c.body);
    const auto result = check_releases(Context(git_.path(), gitlab_url()));
    EXPECT_EQ(result.score, c.score) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.evidence, "Source: " + gitlab_url()) << c.name;
  }
}

// --- Where the URL comes from and how it is shown ---------------------------------------------

TEST_F(ReleasesCheckout, GivenUrlWinsOverGitRemote) {
  git_.git({"remote", "add", "origin", gitlab_url("other/repo")});
  forge_.reply(RELEASES_TARGET, 200, R"([{"tag_name": "v1.0.0"}])");
  const auto given = check_releases(Context(git_.path(), gitlab_url()));
  EXPECT_EQ(given.score, 9.0);
  EXPECT_EQ(given.evidence, "Source: " + gitlab_url());
  ASSERT_EQ(forge_.requests().size(), 1u);
  EXPECT_EQ(forge_.requests()[0].path, RELEASES_TARGET);
}

TEST_F(ReleasesCheckout, GitRemoteUsedWhenUrlEmpty) {
  const std::string remote = gitlab_url("other/repo");
  git_.git({"remote", "add", "origin", remote});
  const auto result = check_releases(Context(git_.path(), std::string()));
  EXPECT_EQ(result.status, CheckStatus::UNKNOWN);
  EXPECT_EQ(result.process, "Queried forge API for " + remote);
  ASSERT_EQ(forge_.requests().size(), 1u);
  EXPECT_EQ(forge_.requests()[0].path, "/api/v4/projects/other%2Frepo/releases");
}

// However the URL is spelt, the texts hold no part of its token.
TEST_F(ReleasesCheckout, NoSpellingOfTheUrlShowsPartOfItsToken) {
  for (const std::string url :
       {"https:/user:s3cret@example.invalid/o/r", "https:u:s3cret@example.invalid/o/r",
        "https:x-access-token:s3cret@example.invalid/o/r",
        "x-access-token:s3cret@example.invalid:o/r"}) {
    const auto result = check_releases(Context(git_.path(), url));
    for (const std::string* text : {&result.process, &result.output, &result.evidence}) {
      for (const std::string_view piece : {"s3c", "cret"}) {
        EXPECT_EQ(text->find(piece), std::string::npos) << url << ": " << *text;
      }
    }
  }
}

TEST_F(ReleasesCheckout, CredentialsInTheUrlNeverReachTheTexts) {
  const std::string clean = gitlab_url() + "?private_token=REDACTED";
  const std::string secret = "http://bot:s3cret@gitlab.localhost:" + std::to_string(forge_.port()) +
                             "/group/tool?private_token=s3cret";
  const auto expect_clean = [&](const CheckResult& result) {
    for (const std::string* text : {&result.process, &result.output, &result.evidence}) {
      EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
      EXPECT_EQ(text->find("bot@"), std::string::npos) << *text;
    }
  };

  const auto unavailable = check_releases(Context(git_.path(), secret));
  expect_clean(unavailable);
  EXPECT_EQ(unavailable.process, "Queried forge API for " + clean);
  EXPECT_EQ(unavailable.evidence, "Source: " + clean);

  forge_.reply(RELEASES_TARGET, 200, "[]");
  const auto empty = check_releases(Context(git_.path(), secret));
  expect_clean(empty);
  EXPECT_EQ(empty.evidence, "Source: " + clean + "; 0 releases; no local tags");

  forge_.reply(RELEASES_TARGET, 200, R"([{"tag_name": "v1.0.0"}])");
  const auto listed = check_releases(Context(git_.path(), secret));
  expect_clean(listed);
  EXPECT_EQ(listed.evidence, "Source: " + clean);

  tag("v1.0.0");
  forge_.reply(RELEASES_TARGET, 500, "");
  const auto fallback = check_releases(Context(git_.path(), secret));
  expect_clean(fallback);
  EXPECT_EQ(fallback.evidence, "Remote: " + clean + "; fell back to local tags");
}

TEST_F(ReleasesCheckout, UrlsOnNoKnownForgeFallBackInsteadOfFailing) {
  const std::string port = std::to_string(forge_.port());
  const std::vector<std::string> urls = {
      "http://gitlab.localhost:99999/group/tool",        // port out of range
      "http://gitlab.localhost:12ab/group/tool",         // port not a number
      "http://[gitlab.localhost/group/tool",             // malformed bracketed host
      "http://forge.localhost:" + port + "/group/tool",  // no known forge style
      "http://gitlab.localhost:" + port + "/group",      // no repository
      "not a url",
  };
  for (const auto& url : urls) {
    const auto result = check_releases(Context(git_.path(), url));
    EXPECT_EQ(result.score, 0.0) << url;
    EXPECT_EQ(result.status, CheckStatus::UNKNOWN) << url;
    EXPECT_EQ(result.output, UNAVAILABLE) << url;
  }
  EXPECT_TRUE(forge_.requests().empty());
}

}  // namespace
