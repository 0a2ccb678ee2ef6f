#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/forge.hpp"
#include "support/fixtures.hpp"

namespace quarnel::utils::forge {
namespace {

// A host that is not a known forge and holds no "gitlab", and the same name with capitals.
constexpr const char* H = "code.example.org";

std::string with_host(std::string_view pattern, std::string_view host = H) {
  std::string out(pattern);
  for (auto pos = out.find("{h}"); pos != std::string::npos; pos = out.find("{h}")) {
    out.replace(pos, 3, host);
  }
  return out;
}

struct NormalizeCase {
  std::string url;
  std::optional<std::string> expected;  // none: UrlError
};

TEST(NormalizeUrl, CanonicalFormsAndUnchangedInputs) {
  const std::vector<NormalizeCase> cases = {
      // SCP-like remotes
      {" \tgit@{h}:team/tool.git \n", "https://{h}/team/tool"},
      {"{h}:team/tool", "https://{h}/team/tool"},
      {"git@Code.Example.ORG:team/tool.git/", "https://Code.Example.ORG/team/tool"},
      {"git@{h}:team/tool.git.git", "https://{h}/team/tool"},
      {"git@{h}:team/tool.GIT", "https://{h}/team/tool.GIT"},
      {"git@{h}:~team/tool", "https://{h}/~team/tool"},
      {"git@{h}:team/tool//", "https://{h}/team/tool"},
      {"{h}:8080", "https://{h}/8080"},
      {"https:/{h}/team/tool", "https://https//{h}/team/tool"},
      {"git@gitörg.example:tëam/tool", "https://gitörg.example/tëam/tool"},
      {"\u3000git@{h}:team/tool\u2003", "https://{h}/team/tool"},
      // ssh:// remotes
      {"ssh://git@Code.Example.ORG/team/tool.git", "https://{h}/team/tool"},
      {"ssh://git@{h}:22/team/tool.git", "https://{h}/team/tool"},
      {"ssh://git@{h}:443/team/tool", "https://{h}/team/tool"},
      {"ssh://git@{h}:0/team/tool", "https://{h}/team/tool"},
      {"ssh://git@{h}:00022/team/tool", "https://{h}/team/tool"},
      {"ssh://git@{h}:2222/team/tool.git", "https://{h}:2222/team/tool"},
      {"ssh://git@{h}/team/tool.git/", "https://{h}/team/tool.git/"},
      {"ssh://git@{h}/team/tool;x", "https://{h}/team/tool;x"},
      {"ssh://{h}", "https://{h}/"},
      {"ssh://user:secret@{h}//team/tool?x=1#top", "https://{h}/team/tool"},
      {"ssh://{h}/te\tam/to\nol", "https://{h}/team/tool"},
      {"ssh://git@ÄRGER.example/team/tool", "https://ärger.example/team/tool"},
      {"ssh://git@[::1]:2222/team/tool.git", "https://[::1]:2222/team/tool"},
      {"ssh://git@[FE80::1]/team/tool", "https://[fe80::1]/team/tool"},
      {"ssh://git@{h}:abc/team/tool", std::nullopt},
      {"ssh://git@{h}:65536/team/tool", std::nullopt},
      {"ssh://git@[::1/team/tool", std::nullopt},
      {"ssh://git@[127.0.0.1]/team/tool", std::nullopt},
      // everything else comes back stripped only
      {"SSH://{h}/team/tool", "SSH://{h}/team/tool"},
      {"git+ssh://{h}/team/tool", "git+ssh://{h}/team/tool"},
      {"git://{h}/team/tool.git", "git://{h}/team/tool.git"},
      {" https://{h}/team/tool.git ", "https://{h}/team/tool.git"},
      {"https://{h}:abc/team/tool", "https://{h}:abc/team/tool"},
      {"bot+ci@{h}:team/tool", "bot+ci@{h}:team/tool"},
      {"git@{h}:team/tool?x", "git@{h}:team/tool?x"},
      {"git@{h}:team/my tool", "git@{h}:team/my tool"},
      {"/srv/git/tool.git", "/srv/git/tool.git"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string url = with_host(c.url);
    SCOPED_TRACE(url);
    if (c.expected) {
      EXPECT_EQ(normalize_url(url), with_host(*c.expected));
    } else {
      EXPECT_THROW(normalize_url(url), UrlError);
    }
  }
}

TEST(NormalizeUrl, RejectsBytesThatAreNotText) {
  EXPECT_THROW(normalize_url("git@host:team/\xff"), UrlError);
  EXPECT_THROW(parse_forge_url("https://host/\xc3/tool"), UrlError);
}

enum class Outcome { Info, None, Error };

struct ParseCase {
  std::string url;
  Outcome outcome;
  ForgeInfo info = {};  // forge_type is filled from api_style
};

ForgeInfo info(std::string style, std::string base, std::string owner, std::string repo) {
  return ForgeInfo{style, style, with_host(base), owner, repo};
}

void check_parse(const std::vector<ParseCase>& cases,
                 const std::optional<ForgeOverrides>& overrides = std::nullopt) {
  for (const auto& c : cases) {
    const std::string url = with_host(c.url);
    SCOPED_TRACE(url);
    switch (c.outcome) {
      case Outcome::Info: {
        const auto parsed = parse_forge_url(url, overrides);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.info);
        break;
      }
      case Outcome::None:
        EXPECT_EQ(parse_forge_url(url, overrides), std::nullopt);
        break;
      case Outcome::Error:
        EXPECT_THROW(parse_forge_url(url, overrides), UrlError);
        break;
    }
  }
}

TEST(ParseForgeUrl, StyleBaseOwnerAndRepo) {
  using enum Outcome;
  check_parse({
      {"https://github.com/team/tool", Info, info("github", "https://github.com", "team", "tool")},
      {"git@github.com:team/tool.git", Info, info("github", "https://github.com", "team", "tool")},
      {"https://github.com:8443/team/tool", Info,
       info("github", "https://github.com:8443", "team", "tool")},
      {"https://gitlab.com/group/sub/project", Info,
       info("gitlab", "https://gitlab.com", "group", "sub")},
      {"https://codeberg.org/team/tool", Info,
       info("gitea", "https://codeberg.org", "team", "tool")},
      {"https://gitlab.example.org:8443/team/tool", Info,
       info("gitlab", "https://gitlab.example.org:8443", "team", "tool")},
      {"https://GitLab.Example.org/team/tool", Info,
       info("gitlab", "https://gitlab.example.org", "team", "tool")},
      {"https://Code.Example.ORG/Team/Tool.git", Info,
       info("unknown", "https://{h}", "Team", "Tool")},
      {"https://{h}/team/tool.git.git", Info, info("unknown", "https://{h}", "team", "tool.git")},
      {"https://{h}/team/tool.GIT", Info, info("unknown", "https://{h}", "team", "tool.GIT")},
      {"https://{h}/team//tool", Info, info("unknown", "https://{h}", "team", "")},
      {"https://{h}//team/tool//", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}/team/tool/-/tree/main", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}/team/tool?tab=readme#top", Info,
       info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}/team/tool;x", Info, info("unknown", "https://{h}", "team", "tool")},
      // only the last segment carries parameters, and only for the schemes that have them
      {"https://{h}/team;x/tool", Info, info("unknown", "https://{h}", "team;x", "tool")},
      {"git://{h}/team/tool;x", Info, info("unknown", "git://{h}", "team", "tool;x")},
      {"https://bot@{h}/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://bot:secret@{h}:8443/team/tool", Info,
       info("unknown", "https://{h}:8443", "team", "tool")},
      {"//{h}/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"git://{h}/team/tool.git", Info, info("unknown", "git://{h}", "team", "tool")},
      {"SSH://{h}/team/tool", Info, info("unknown", "ssh://{h}", "team", "tool")},
      {"HTTPS://{h}/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"ssh://git@{h}/team/tool.git/", Info, info("unknown", "https://{h}", "team", "tool")},
      {"\x01\x02https://{h}/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}/te\tam/tool\r\n", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://İx.example/team/tool", Info,
       info("unknown", "https://i\u0307x.example", "team", "tool")},
      // ports
      {"http://{h}:80/team/tool", Info, info("unknown", "http://{h}", "team", "tool")},
      {"https://{h}:80/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"http://{h}:443/team/tool", Info, info("unknown", "http://{h}", "team", "tool")},
      {"https://{h}:0080/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}:0/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}:/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
      {"https://{h}:8443/team/tool", Info, info("unknown", "https://{h}:8443", "team", "tool")},
      {"https://{h}:65535/team/tool", Info, info("unknown", "https://{h}:65535", "team", "tool")},
      // bracketed hosts keep their brackets so that base_url stays a URL
      {"https://[::1]:8443/team/tool", Info, info("unknown", "https://[::1]:8443", "team", "tool")},
      {"https://[2001:DB8::7]/team/tool", Info,
       info("unknown", "https://[2001:db8::7]", "team", "tool")},
      {"https://[::ffff:192.0.2.1]/team/tool", Info,
       info("unknown", "https://[::ffff:192.0.2.1]", "team", "tool")},
      {"https://[fe80::1%25Eth0]/team/tool", Info,
       info("unknown", "https://[fe80::1%25Eth0]", "team", "tool")},
      {"https://[v1f.Any:Thing]/team/tool", Info,
       info("unknown", "https://[v1f.any:thing]", "team", "tool")},
      // no repository named
      {"https://{h}/team", None},
      {"https://{h}/", None},
      {"https://{h}", None},
      {"{h}/team/tool", None},
      {"https://{h}?x/team/tool", None},
      {"https://{h}:x/team", None},
      {"https://user@/team/tool", None},
      {"1http://{h}/team/tool", None},
      {"/srv/git/team/tool", None},
      {"", None},
      // ports and brackets that do not split
      {"https://{h}:70000/team/tool", Error},
      {"https://{h}:x/team/tool", Error},
      {"https://{h}:+80/team/tool", Error},
      {"https://{h}:80:81/team/tool", Error},
      {"https://[::1/team/tool", Error},
      {"https://::1]/team/tool", Error},
      {"https://[127.0.0.1]/team/tool", Error},
      {"https://x[::1]/team/tool", Error},
      {"https://[::1]x/team/tool", Error},
      {"https://[::1]:x/team/tool", Error},
      {"https://[]/team/tool", Error},
      {"https://[:::1]/team/tool", Error},
      {"https://[1::2::3]/team/tool", Error},
      {"https://[1:2:3:4:5:6:7]/team/tool", Error},
      {"https://[1:2:3:4:5:6:7:8:9]/team/tool", Error},
      {"https://[12345::1]/team/tool", Error},
      {"https://[::ffff:192.0.2.01]/team/tool", Error},
      {"https://[fe80::1%]/team/tool", Error},
      {"https://[v.x]/team/tool", Error},
      {"https://[V1.x]/team/tool", Error},
      {"https://[v1.]/team/tool", Error},
      // a bad bracketed host fails even where no repository is named
      {"https://[::1/", Error},
  });
}

TEST(ParseForgeUrl, Ipv6AddressForms) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6::8", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"fe80::1%eth0", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1::2:3:4:5:6:7:8", false},
      {":1::", false},
      {"1:2", false},
      {"1.2.3.4", false},
      {"::1.2.3", false},
      {"::256.1.1.1", false},
      {"g::1", false},
      {"::1%a%b", false},
      {"", false},
      // the most pieces an address has, and one more
      {"::1:2:3:4:5:6:7", true},
      {"1:2:3:4:5:6:7::", true},
      {"::1:2:3:4:5:6:7:8", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"::2:3:4:5:1.2.3.4", true},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {":::", false},
      {std::string(100, ':'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_ipv6_address(c.text), c.valid) << c.text;
  }
}

// Runs in a death test's child with its processor time and address space capped, and prints
// what `work` gives, or the URL error.
[[noreturn]] void bounded_and_exit(const std::function<std::string()>& work) {
  testing::limit_cpu_time(20);
  testing::limit_address_space(std::size_t{256} << 20);
  try {
    std::cerr << work();
  } catch (const UrlError& error) {
    std::cerr << error.what();
  }
  std::cerr << std::flush;
  ::_exit(0);
}

std::string owner_and_repo(std::string_view url) {
  const auto info = parse_forge_url(url);
  return info ? "(" + info->owner + ", " + info->repo + ")" : "none";
}

// A remote's URL may fill a whole git configuration; only the pieces that name the repository
// are taken from it, and an address is judged without cutting it into all its pieces.
TEST(ParseForgeUrl, MemoryBoundedByTheUrl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t LENGTH = std::size_t{8} << 20;
  const std::string slashes(LENGTH, '/');
  EXPECT_EXIT(
      bounded_and_exit([&] { return owner_and_repo(with_host("https://{h}/o" + slashes + "r")); }),
      ::testing::ExitedWithCode(0), "^\\(o, \\)$");
  EXPECT_EXIT(bounded_and_exit(
                  [&] { return owner_and_repo(with_host("https://{h}/o/r" + slashes + "x")); }),
              ::testing::ExitedWithCode(0), "^\\(o, r\\)$");
  EXPECT_EXIT(bounded_and_exit(
                  [&] { return owner_and_repo("https://[" + std::string(LENGTH, ':') + "]/o/r"); }),
              ::testing::ExitedWithCode(0), "^invalid bracketed host in URL$");
  EXPECT_EXIT(
      bounded_and_exit([&] {
        return std::string(
            detect_forge("https://[" + std::string(LENGTH, ':') + "1]/o/r").value_or("none"));
      }),
      ::testing::ExitedWithCode(0), "^invalid bracketed host in URL$");
}

TEST(ParseForgeUrl, OverridesApplyAfterKnownHostsAndBeforeTheGitlabRule) {
  using enum Outcome;
  check_parse(
      {{"https://{h}/team/tool", Info, info("gitea", "https://{h}", "team", "tool")},
       {"https://Code.Example.ORG/team/tool", Info, info("gitea", "https://{h}", "team", "tool")}},
      ForgeOverrides{{H, "gitea"}});
  check_parse({{"https://{h}/team/tool", Info, info("unknown", "https://{h}", "team", "tool")},
               {"https://Code.Example.ORG/team/tool", Info,
                info("unknown", "https://{h}", "team", "tool")}},
              ForgeOverrides{{"Code.Example.ORG", "gitea"}});
  check_parse({{"https://github.com/team/tool", Info,
                info("github", "https://github.com", "team", "tool")}},
              ForgeOverrides{{"github.com", "gitea"}});
  check_parse({{"https://gitlab.example.org/team/tool", Info,
                info("gitea", "https://gitlab.example.org", "team", "tool")}},
              ForgeOverrides{{"gitlab.example.org", "gitea"}});
  check_parse({{"https://{h}/team/tool", Info, info("unknown", "https://{h}", "team", "tool")}},
              ForgeOverrides{});

  const auto odd =
      parse_forge_url(with_host("https://{h}/team/tool"), ForgeOverrides{{H, "pagure"}});
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->forge_type, "pagure");
  EXPECT_EQ(odd->api_style, "pagure");
  EXPECT_EQ(odd->api_base(), with_host("https://{h}"));
}

TEST(ApiBase, FollowsTheStyle) {
  struct Case {
    const char* style;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"gitlab", with_host("https://{h}:8443/api/v4")},
      {"gitea", with_host("https://{h}:8443/api/v1")},
      {"github", std::string(GITHUB_API_BASE)},
      {"unknown", with_host("https://{h}:8443")},
      {"GitLab", with_host("https://{h}:8443")},
  };
  for (const auto& c : cases) {
    const ForgeInfo record{c.style, c.style, with_host("https://{h}:8443"), "team", "tool"};
    EXPECT_EQ(record.api_base(), c.expected) << c.style;
  }
}

TEST(DetectForge, NamesThePublicForge) {
  struct Case {
    std::string url;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"https://github.com/team/tool", "github"},
      {"https://gitlab.com/a/b", "gitlab"},
      {"https://gitlab.example.org/team/tool", "gitlab"},
      {"https://codeberg.org/team/tool", "codeberg"},
      {"git@codeberg.org:team/tool.git", "codeberg"},
      {"https://Codeberg.org/team/tool", "gitea"},
      {with_host("https://{h}/team/tool"), std::nullopt},
      {"https://github.com/team", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_forge(c.url), c.expected) << c.url;
  }
  EXPECT_THROW(detect_forge("https://github.com:99999/team/tool"), UrlError);
}

TEST(ParseOwnerRepo, PairOrNone) {
  EXPECT_EQ(parse_owner_repo(with_host("git@{h}:team/tool.git")),
            std::make_pair(std::string("team"), std::string("tool")));
  EXPECT_EQ(parse_owner_repo(with_host("https://{h}/team")), std::nullopt);
  EXPECT_THROW(parse_owner_repo("https://[::1/team/tool"), UrlError);
}

TEST(SplitUrl, KeepsTheRawPartsApart) {
  const auto parts = detail::split_url("HTTP://u:p@Host.Example:8080/a/b;p?q=1#frag");
  EXPECT_EQ(parts.scheme, "http");
  EXPECT_EQ(parts.netloc, "u:p@Host.Example:8080");
  EXPECT_EQ(parts.path, "/a/b");
  EXPECT_EQ(parts.query, "q=1");
  EXPECT_EQ(parts.fragment, "frag");
  EXPECT_EQ(parts.hostname(), "host.example");
  EXPECT_EQ(parts.port(), 8080);
  EXPECT_FALSE(parts.bracketed());

  // A bad port is only an error when it is read.
  const auto bad_port = detail::split_url("https://host:x/a/b");
  EXPECT_EQ(bad_port.hostname(), "host");
  EXPECT_THROW((void)bad_port.port(), UrlError);

  // Nothing is percent-decoded.
  EXPECT_EQ(detail::split_url("https://h/a%2Fb").path, "/a%2Fb");
}

TEST(RedactedNormalizedUrl, HidesWhatTheRemoteHidesWhereverTheRewriteMovesIt) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"deploy:SECRET@github.com:owner/tool.git", "https://github.com:owner/tool"},
      {"x-access-token:SECRET@github.com:o/r", "https://github.com:o/r"},
      {"a:b:SECRET@host:team/tool/", "https://host:team/tool"},
      {" deploy:SECRET@h: ", "https://h:"},
      {"git@host:team/tool.git", "https://host/team/tool"},
      {"git@host:team/tool@v1", "https://host/team/tool@v1"},
      {"ssh://u:SECRET@Host:2222/team/tool.git", "https://host:2222/team/tool"},
      {"ssh://git:SECRET@h/o/r.git", "https://h/o/r"},
      {"ssh:///u:SECRET@h/o/r", "https:///h/o/r"},
      {"https://u:SECRET@host/team/tool?t=SECRET#f", "https://host/team/tool?t=REDACTED#f"},
      {"https://x-access-token:SECRET@github.com/o/r.git", "https://github.com/o/r.git"},
      {"x-access-token:SECRET@github.com/o/r", "https://github.com/o/r"},
      {"http://u:SECRET@h:8080/o/r?x=SECRET", "http://h:8080/o/r?x=REDACTED"},
      {"ht\ttps://u:SECRET@host/x", "ht\ttps://host/x"},
      {"https:///u:SECRET@github.com/o/r", "https:///github.com/o/r"},
      {"https:////u:SECRET@h/o/r", "https:////h/o/r"},
      {"//u:SECRET@h/o/r", "//h/o/r"},
      {"/srv/git/tool.git", "/srv/git/tool.git"},
      {"file:///srv/r.git", "file:///srv/r.git"},
      // A scheme without its "//" reads as the SCP-like host "https" and a path that holds the
      // user information: it is left out there, wherever the rewrite puts it.
      {"https:/user:SECRET@github.com/o/r", "https://https//github.com/o/r"},
      {"HTTPS:/u:SECRET@h/o/r", "https://HTTPS//h/o/r"},
      {"https:u:SECRET@github.com/o/r", "https://https/github.com/o/r"},
      {"https:x-access-token:SECRET@github.com/o/r", "https://https/github.com/o/r"},
      {"http:/u:SECRET@h/o/r.git", "https://http//h/o/r"},
      {"ssh:/git:SECRET@h/o/r", "https://ssh//h/o/r"},
      {"https:/u:SECRET@h:o/r", "https://https//h:o/r"},
      // What the rewrite shows is redacted too: its own user information goes.
      {"u:SECRET@x@host:o/r", "https://host:o/r"},
  };
  constexpr std::string_view SECRET = "SECRET";
  for (const auto& c : cases) {
    const std::string shown = redacted_normalized_url(c.url);
    EXPECT_EQ(shown, c.shown) << c.url;
    for (std::size_t i = 0; i + 3 <= SECRET.size(); ++i) {
      EXPECT_EQ(shown.find(SECRET.substr(i, 3)), std::string::npos) << c.url;
    }
  }
  EXPECT_THROW((void)redacted_normalized_url("ssh://u:SECRET@host:99999/x"), UrlError);
}

}  // namespace
}  // namespace quarnel::utils::forge
