#include "quarnel/plugins/builtin/tolmane.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quarnel/core/context.hpp"
#include "quarnel/core/models.hpp"
#include "quarnel/utils/text.hpp"
#include "support/fixtures.hpp"

namespace {

using quarnel::core::context::Context;
using quarnel::core::models::CheckResult;
using quarnel::core::models::CheckStatus;
using quarnel::plugins::builtin::tolmane::TolmanePlugin;
using quarnel::testing::GitFixture;
using quarnel::testing::TempDir;
namespace stdfs = std::filesystem;

CheckResult check(const std::string& id, const Context& context) {
  return TolmanePlugin{}.check(id, context);
}

// --- Dispatch -------------------------------------------------------------------------------

TEST(TolmaneDispatch, EachSupportedIdReachesItsOwnCheck) {
  const TempDir dir;
  const Context context(dir.path(), "https://github.com/owner/tool");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"identifier_retrieval", "Checked if software is retrievable via standard protocol"},
      {"open_access_protocol", "Checked access protocol"},
      {"access_documentation", "Searched for installation/access documentation"},
  };
  for (const auto& [id, process] : cases) {
    SCOPED_TRACE(id);
    const CheckResult result = check(id, context);
    EXPECT_EQ(result.indicator_id, id);
    EXPECT_EQ(result.plugin, "tolmane");
    EXPECT_EQ(result.process, process);
  }
}

TEST(TolmaneDispatch, OtherIdsAreNotHandled) {
  const TempDir dir;
  const Context context(dir.path(), "https://github.com/owner/tool");
  for (const std::string id : {"Identifier_Retrieval", "OPEN_ACCESS_PROTOCOL",
                               "access_documentation ", "", "persistent_identifier"}) {
    SCOPED_TRACE(id);
    const CheckResult result = check(id, context);
    EXPECT_EQ(result.indicator_id, id);
    EXPECT_EQ(result.score, 0.0);
    EXPECT_EQ(result.evidence, "not handled");
    EXPECT_EQ(result.process, "");
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.status, CheckStatus::UNKNOWN);
    EXPECT_FALSE(result.passed);
  }
}

// --- Retrieval and protocol, from the URL given with the assessment -------------------------

struct UrlCase {
  std::string name;
  std::string url;
  double retrieval_score;
  std::string retrieval_output;
  std::string evidence;  // both checks show the same URL
  double protocol_score;
  std::string protocol_output;
};

std::ostream& operator<<(std::ostream& os, const UrlCase& c) { return os << c.name; }

// The credential the cases below embed in their URLs.
constexpr std::string_view SECRET = "SECRET";

const std::string HTTPS_OUTPUT = "HTTPS protocol (free, open, universally implementable)";
const std::string GIT_HTTP_OUTPUT = "Git/HTTP protocol (open but less secure than HTTPS)";

class TolmaneUrl : public ::testing::TestWithParam<UrlCase> {
 protected:
  TempDir dir_;  // no git checkout: only the given URL can count
};

TEST_P(TolmaneUrl, ClassifiesTheNormalisedUrl) {
  const UrlCase& c = GetParam();
  const Context context(dir_.path(), c.url);

  const CheckResult retrieval = check("identifier_retrieval", context);
  EXPECT_EQ(retrieval.score, c.retrieval_score);
  EXPECT_NE(retrieval.status, CheckStatus::UNKNOWN);
  EXPECT_EQ(retrieval.process, "Checked if software is retrievable via standard protocol");
  EXPECT_EQ(retrieval.output, c.retrieval_output);
  EXPECT_EQ(retrieval.evidence, c.evidence);

  const CheckResult protocol = check("open_access_protocol", context);
  EXPECT_EQ(protocol.score, c.protocol_score);
  EXPECT_NE(protocol.status, CheckStatus::UNKNOWN);
  EXPECT_EQ(protocol.process, "Checked access protocol");
  EXPECT_EQ(protocol.output, c.protocol_output);
  EXPECT_EQ(protocol.evidence, c.evidence);

  for (const CheckResult* result : {&retrieval, &protocol}) {
    EXPECT_TRUE(quarnel::utils::text::is_valid_utf8(result->output));
    // No part of it either.
    for (std::size_t i = 0; i + 3 <= SECRET.size(); ++i) {
      EXPECT_EQ(result->output.find(SECRET.substr(i, 3)), std::string::npos) << result->output;
      EXPECT_EQ(result->evidence.find(SECRET.substr(i, 3)), std::string::npos) << result->evidence;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TolmaneUrl,
    ::testing::Values(
        UrlCase{"github_https", "https://github.com/owner/tool", 9.0,
                "Remote: https://github.com/owner/tool (protocol: https), forge: github",
                "URL: https://github.com/owner/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"scp_form_rewritten", "git@github.com:owner/tool.git", 9.0,
                "Remote: https://github.com/owner/tool (protocol: https), forge: github",
                "URL: https://github.com/owner/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"ssh_form_rewritten", "ssh://git@GitLab.com:22/group/tool.git", 9.0,
                "Remote: https://gitlab.com/group/tool (protocol: https), forge: gitlab",
                "URL: https://gitlab.com/group/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"codeberg", "https://codeberg.org/owner/tool", 9.0,
                "Remote: https://codeberg.org/owner/tool (protocol: https), forge: codeberg",
                "URL: https://codeberg.org/owner/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"self_hosted_gitlab_trimmed", "  https://gitlab.example.org/group/tool\n", 9.0,
                "Remote: https://gitlab.example.org/group/tool (protocol: https), forge: gitlab",
                "URL: https://gitlab.example.org/group/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"unknown_forge_https", "https://example.org/owner/tool", 7.0,
                "Remote: https://example.org/owner/tool (protocol: https)",
                "URL: https://example.org/owner/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"plain_http", "http://example.org/owner/tool", 7.0,
                "Remote: http://example.org/owner/tool (protocol: git)",
                "URL: http://example.org/owner/tool", 8.0, GIT_HTTP_OUTPUT},
        UrlCase{"git_protocol", "git://example.org/owner/tool", 7.0,
                "Remote: git://example.org/owner/tool (protocol: git)",
                "URL: git://example.org/owner/tool", 8.0, GIT_HTTP_OUTPUT},
        // The forge is still recognised, but neither prefix test accepts capitals.
        UrlCase{"capital_scheme", "HTTPS://github.com/owner/tool", 9.0,
                "Remote: HTTPS://github.com/owner/tool (protocol: git), forge: github",
                "URL: HTTPS://github.com/owner/tool", 4.0,
                "Unknown protocol for URL: HTTPS://github.com/owner/tool"},
        UrlCase{"https_prefix_other_scheme", "https+ssh://example.org/owner/tool", 7.0,
                "Remote: https+ssh://example.org/owner/tool (protocol: https)",
                "URL: https+ssh://example.org/owner/tool", 4.0,
                "Unknown protocol for URL: https+ssh://example.org/owner/tool"},
        UrlCase{"plain_path", "/srv/git/tool", 7.0, "Remote: /srv/git/tool (protocol: git)",
                "URL: /srv/git/tool", 4.0, "Unknown protocol for URL: /srv/git/tool"},
        UrlCase{"file_url", "file:///srv/git/tool", 7.0,
                "Remote: file:///srv/git/tool (protocol: git)", "URL: file:///srv/git/tool", 4.0,
                "Unknown protocol for URL: file:///srv/git/tool"},
        UrlCase{"blanks_only", " \t ", 7.0, "Remote:  (protocol: git)", "URL: ", 4.0,
                "Unknown protocol for URL: "},
        // Credentials embedded in a URL never reach a result text.
        UrlCase{"ci_token_https", "https://gitlab-ci-token:SECRET@gitlab.example.org/group/tool",
                9.0,
                "Remote: https://gitlab.example.org/group/tool (protocol: https), forge: gitlab",
                "URL: https://gitlab.example.org/group/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"token_http", "http://user:SECRET@example.org/owner/tool", 7.0,
                "Remote: http://example.org/owner/tool (protocol: git)",
                "URL: http://example.org/owner/tool", 8.0, GIT_HTTP_OUTPUT},
        UrlCase{"token_in_query", "https://github.com/owner/tool?access_token=SECRET&x=1", 9.0,
                "Remote: https://github.com/owner/tool?access_token=REDACTED&x=REDACTED "
                "(protocol: https), forge: github",
                "URL: https://github.com/owner/tool?access_token=REDACTED&x=REDACTED", 10.0,
                HTTPS_OUTPUT},
        // Read as the SCP-like form, the remote names the host "deploy" and a path that starts
        // with the password, which the shown URL leaves out as it leaves out user information.
        UrlCase{"scp_like_with_password", "deploy:SECRET@github.com:owner/tool.git", 7.0,
                "Remote: https://github.com:owner/tool (protocol: https)",
                "URL: https://github.com:owner/tool", 10.0, HTTPS_OUTPUT},
        // A scheme without its "//" reads as the SCP-like host "https" and a path that holds the
        // user information, which the shown URL leaves out there.
        UrlCase{"token_after_one_slash", "https:/user:SECRET@github.com/owner/tool", 7.0,
                "Remote: https://https//github.com/owner/tool (protocol: https)",
                "URL: https://https//github.com/owner/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"token_after_no_slash", "https:x-access-token:SECRET@github.com/owner/tool", 7.0,
                "Remote: https://https/github.com/owner/tool (protocol: https)",
                "URL: https://https/github.com/owner/tool", 10.0, HTTPS_OUTPUT},
        // Tabs and line breaks are judged and shown as they stand; they hide no credentials.
        UrlCase{"tab_in_scheme", "ht\ttps://github.com/owner/tool", 9.0,
                "Remote: ht\ttps://github.com/owner/tool (protocol: git), forge: github",
                "URL: ht\ttps://github.com/owner/tool", 4.0,
                "Unknown protocol for URL: ht\ttps://github.com/owner/tool"},
        UrlCase{"tab_in_path", "https://forge.example.org/a\tb/c", 7.0,
                "Remote: https://forge.example.org/a\tb/c (protocol: https)",
                "URL: https://forge.example.org/a\tb/c", 10.0, HTTPS_OUTPUT},
        UrlCase{"token_behind_tab", "ht\ttps://user:SECRET@github.com/owner/tool", 9.0,
                "Remote: ht\ttps://github.com/owner/tool (protocol: git), forge: github",
                "URL: ht\ttps://github.com/owner/tool", 4.0,
                "Unknown protocol for URL: ht\ttps://github.com/owner/tool"},
        UrlCase{"token_behind_line_break", "https://us\ner:SECRET@example.org/owner/tool", 7.0,
                "Remote: https://example.org/owner/tool (protocol: https)",
                "URL: https://example.org/owner/tool", 10.0, HTTPS_OUTPUT},
        UrlCase{"token_unknown_scheme", "ftp://user:SECRET@example.org/tool", 7.0,
                "Remote: ftp://example.org/tool (protocol: git)", "URL: ftp://example.org/tool",
                4.0, "Unknown protocol for URL: ftp://example.org/tool"},
        // URLs the forge functions reject are URLs on no known forge, not failed checks.
        UrlCase{"ssh_port_out_of_range", "ssh://user:SECRET@github.com:99999/owner/tool", 7.0,
                "Remote: ssh://github.com:99999/owner/tool (protocol: git)",
                "URL: ssh://github.com:99999/owner/tool", 4.0,
                "Unknown protocol for URL: ssh://github.com:99999/owner/tool"},
        UrlCase{"malformed_bracketed_host", "https://[::1/owner/tool", 7.0,
                "Remote: https://[::1/owner/tool (protocol: https)", "URL: https://[::1/owner/tool",
                10.0, HTTPS_OUTPUT},
        UrlCase{"invalid_utf8", "https://example.org/owner/t\xffol", 7.0,
                "Remote: https://example.org/owner/t\uFFFDol (protocol: https)",
                "URL: https://example.org/owner/t\uFFFDol", 10.0, HTTPS_OUTPUT}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

// --- Retrieval and protocol, from the checkout's remote -------------------------------------

// A context without a usable URL of its own: none, or empty text.
const std::vector<std::optional<std::string>> NO_URLS = {std::nullopt, ""};

class TolmaneRemote : public ::testing::Test {
 protected:
  void SetUp() override { git_.commit_file("README.md", "tool\n"); }
  void add_origin(const std::string& url) { git_.git({"remote", "add", "origin", url}); }

  GitFixture git_;
};

TEST_F(TolmaneRemote, RemoteUsedWhenNoUrlIsGiven) {
  add_origin("git@github.com:owner/tool.git");
  for (const std::optional<std::string>& url : NO_URLS) {
    const Context context(git_.path(), url);
    EXPECT_EQ(check("identifier_retrieval", context).output,
              "Remote: https://github.com/owner/tool (protocol: https), forge: github");
    const CheckResult protocol = check("open_access_protocol", context);
    EXPECT_EQ(protocol.score, 10.0);
    EXPECT_EQ(protocol.evidence, "URL: https://github.com/owner/tool");
  }
}

TEST_F(TolmaneRemote, GivenUrlWinsOverRemote) {
  add_origin("https://github.com/owner/tool");
  const Context context(git_.path(), "git://example.org/other/tool");
  const CheckResult retrieval = check("identifier_retrieval", context);
  EXPECT_EQ(retrieval.score, 7.0);
  EXPECT_EQ(retrieval.evidence, "URL: git://example.org/other/tool");
  EXPECT_EQ(check("open_access_protocol", context).score, 8.0);
}

TEST_F(TolmaneRemote, CiCheckoutTokenNeverShown) {
  add_origin("https://gitlab-ci-token:SECRET@gitlab.example.com/group/repo");
  const Context context(git_.path());
  const CheckResult retrieval = check("identifier_retrieval", context);
  const CheckResult protocol = check("open_access_protocol", context);
  EXPECT_EQ(retrieval.score, 9.0);
  EXPECT_EQ(retrieval.output,
            "Remote: https://gitlab.example.com/group/repo (protocol: https), forge: gitlab");
  EXPECT_EQ(protocol.score, 10.0);
  for (const CheckResult* result : {&retrieval, &protocol}) {
    for (const std::string* text : {&result->process, &result->output, &result->evidence}) {
      EXPECT_EQ(text->find("SECRET"), std::string::npos) << *text;
      EXPECT_EQ(text->find("gitlab-ci-token"), std::string::npos) << *text;
    }
  }
}

TEST_F(TolmaneRemote, NoSpellingOfTheRemoteShowsPartOfItsToken) {
  struct Case {
    std::string remote;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"https:/user:secret123@github.com/o/r", "https://https//github.com/o/r"},
      {"https:u:secret123@github.com/o/r", "https://https/github.com/o/r"},
      {"https:x-access-token:secret123@github.com/o/r", "https://https/github.com/o/r"},
      {"x-access-token:secret123@github.com:o/r", "https://github.com:o/r"},
      {"https:///u:secret123@github.com/o/r", "https:///github.com/o/r"},
  };
  for (const Case& c : cases) {
    git_.git({"config", "remote.origin.url", c.remote});
    const Context context(git_.path());
    const CheckResult retrieval = check("identifier_retrieval", context);
    const CheckResult protocol = check("open_access_protocol", context);
    EXPECT_EQ(protocol.evidence, "URL: " + c.shown) << c.remote;
    for (const CheckResult* result : {&retrieval, &protocol}) {
      for (const std::string* text : {&result->process, &result->output, &result->evidence}) {
        for (const std::string_view piece : {"sec", "cret", "123"}) {
          EXPECT_EQ(text->find(piece), std::string::npos) << c.remote << ": " << *text;
        }
      }
    }
  }
}

TEST(TolmaneNoUrl, WithoutUrlOrRemoteNothingToAssess) {
  GitFixture without_origin;
  without_origin.commit_file("README.md", "tool\n");
  const TempDir not_a_checkout;
  for (const stdfs::path& path : {without_origin.path(), not_a_checkout.path()}) {
    for (const std::optional<std::string>& url : NO_URLS) {
      SCOPED_TRACE(path.string());
      const Context context(path, url);

      const CheckResult retrieval = check("identifier_retrieval", context);
      EXPECT_EQ(retrieval.score, 0.0);
      EXPECT_EQ(retrieval.status, CheckStatus::UNKNOWN);
      EXPECT_EQ(retrieval.process, "Checked for retrievable URL");
      EXPECT_EQ(retrieval.output, "No remote URL found");
      EXPECT_EQ(retrieval.evidence, "No repo_url in context, no git remote");

      const CheckResult protocol = check("open_access_protocol", context);
      EXPECT_EQ(protocol.score, 0.0);
      EXPECT_EQ(protocol.status, CheckStatus::UNKNOWN);
      EXPECT_EQ(protocol.process, "No remote URL to check protocol");
      EXPECT_EQ(protocol.output, "Cannot determine access protocol");
      EXPECT_EQ(protocol.evidence, "No URL available");
    }
  }
}

// --- Access documentation -------------------------------------------------------------------

struct DocsCase {
  std::string name;
  std::function<void(const TempDir&)> setup;
  double score;
  std::string findings;  // empty: nothing found
};

std::ostream& operator<<(std::ostream& os, const DocsCase& c) { return os << c.name; }

class TolmaneDocs : public ::testing::TestWithParam<DocsCase> {};

TEST_P(TolmaneDocs, ScoresAndNamesFindings) {
  const DocsCase& c = GetParam();
  const TempDir dir;
  c.setup(dir);
  const CheckResult result = check("access_documentation", Context(dir.path()));
  EXPECT_EQ(result.score, c.score);
  EXPECT_NE(result.status, CheckStatus::UNKNOWN);
  if (c.findings.empty()) {
    EXPECT_EQ(result.process, "Searched for installation/access documentation");
    EXPECT_EQ(result.output, "No access documentation found");
    EXPECT_EQ(result.evidence, "Checked: INSTALL.*, README, CONTRIBUTING, docs/");
  } else {
    EXPECT_EQ(result.process, "Checked for access/installation documentation");
    EXPECT_EQ(result.output, c.findings);
    EXPECT_EQ(result.evidence, c.findings);
  }
}

void readme(const TempDir& dir, const std::string& content) { dir.write("README.md", content); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TolmaneDocs,
    ::testing::Values(
        DocsCase{"empty_checkout", [](const TempDir&) {}, 0.0, ""},
        DocsCase{"install_before_contributing",
                 [](const TempDir& d) {
                   d.write("CONTRIBUTING.md", "x");
                   d.write("INSTALL.md", "x");
                 },
                 4.0, "INSTALL.md"},
        DocsCase{"plain_install", [](const TempDir& d) { d.write("INSTALL", ""); }, 4.0, "INSTALL"},
        DocsCase{"contributing_rst_alone",
                 [](const TempDir& d) { d.write("CONTRIBUTING.rst", "x"); }, 4.0,
                 "CONTRIBUTING.rst"},
        DocsCase{"install_directory", [](const TempDir& d) { d.mkdir("INSTALL"); }, 4.0, "INSTALL"},
        DocsCase{"broken_link_is_absent",
                 [](const TempDir& d) {
                   stdfs::create_symlink(d / "missing", d / "INSTALL.md");
                   d.write("CONTRIBUTING.md", "x");
                 },
                 4.0, "CONTRIBUTING.md"},
        DocsCase{"only_first_readme_read",
                 [](const TempDir& d) {
                   readme(d, "A tool.\n");
                   d.write("README.rst", "pip install tool\n");
                 },
                 0.0, ""},
        DocsCase{"later_readme_when_earlier_absent",
                 [](const TempDir& d) { d.write("README.txt", "Run npm install.\n"); }, 4.0,
                 "README.txt mentions: npm install"},
        DocsCase{"plain_substring_test",
                 [](const TempDir& d) { readme(d, "cargo install tool\n"); }, 4.0,
                 "README.md mentions: cargo install, go install"},
        DocsCase{"first_three_in_list_order",
                 [](const TempDir& d) {
                   readme(d,
                          "## Installation\nGetting Started: PIP INSTALL x or Conda Install x\n");
                 },
                 4.0, "README.md mentions: pip install, conda install, installation"},
        DocsCase{"capitals_match", [](const TempDir& d) { readme(d, "INSTALLATION\n"); }, 4.0,
                 "README.md mentions: installation"},
        DocsCase{"broken_phrases_do_not_match",
                 [](const TempDir& d) {
                   readme(d, "getting-started\ngetting  started\ngetting\nstarted\n");
                 },
                 0.0, ""},
        DocsCase{"undecodable_bytes_replaced",
                 [](const TempDir& d) { readme(d, "\xff\xfe tool\n\x80 pip install tool\n"); }, 4.0,
                 "README.md mentions: pip install"},
        DocsCase{"readme_directory_skipped",
                 [](const TempDir& d) {
                   d.mkdir("README");
                   d.mkdir("docs");
                 },
                 2.0, "docs/ directory"},
        DocsCase{"docs_before_doc",
                 [](const TempDir& d) {
                   d.mkdir("doc");
                   d.mkdir("docs");
                 },
                 2.0, "docs/ directory"},
        DocsCase{"docs_file_does_not_count",
                 [](const TempDir& d) {
                   d.write("docs", "x");
                   d.mkdir("doc");
                 },
                 2.0, "doc/ directory"},
        DocsCase{"docs_link_to_directory",
                 [](const TempDir& d) {
                   d.mkdir("manual");
                   stdfs::create_directory_symlink(d / "manual", d / "docs");
                 },
                 2.0, "docs/ directory"},
        DocsCase{"all_three",
                 [](const TempDir& d) {
                   d.write("INSTALL.md", "x");
                   readme(d, "pip install tool\nSee the installation guide.\n");
                   d.mkdir("docs");
                 },
                 10.0,
                 "INSTALL.md; README.md mentions: pip install, installation; docs/ directory"}),
    [](const ::testing::TestParamInfo<DocsCase>& info) { return info.param.name; });

// A README that is no regular file inside the checkout is never read: a link out of the
// checkout could disclose another file's wording, and a FIFO would block the check.
TEST(TolmaneDocsUnsafeReadme, IsHandledLikeAnUnreadableFile) {
  const TempDir outside;
  const auto target = outside.write("notes.md", "pip install tool\n");
  const std::vector<std::pair<std::string, std::function<void(const TempDir&)>>> cases = {
      {"link_out_of_checkout",
       [&](const TempDir& d) { stdfs::create_symlink(target, d / "README.md"); }},
      {"fifo", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "README.md").c_str(), 0600), 0); }},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    const TempDir dir;
    setup(dir);
    dir.write("README.rst", "pip install tool\n");  // never consulted: README.md is present
    dir.mkdir("docs");
    const CheckResult result = check("access_documentation", Context(dir.path()));
    EXPECT_EQ(result.score, 2.0);
    EXPECT_EQ(result.output, "docs/ directory");
  }
}

TEST(TolmaneDocsUnsafeReadme, LinkInsideTheCheckoutIsRead) {
  const TempDir dir;
  dir.write("guide/README.md", "conda install tool\n");
  stdfs::create_symlink(dir / "guide/README.md", dir / "README.md");
  const CheckResult result = check("access_documentation", Context(dir.path()));
  EXPECT_EQ(result.score, 4.0);
  EXPECT_EQ(result.output, "README.md mentions: conda install");
}

}  // namespace
