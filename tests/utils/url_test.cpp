#include "quarnel/utils/url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace quarnel::utils::url {
namespace {

struct RedactCase {
  std::string url;
  std::string shown;
};

void expect_redacted(const std::vector<RedactCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(redact(c.url), c.shown) << c.url;
}

TEST(Redact, RemovesUserInformation) {
  expect_redacted({
      {"https://user:tok@host/a/b", "https://host/a/b"},
      {"https://tok@host:8443/a/b", "https://host:8443/a/b"},
      {"https://token@example.org", "https://example.org"},
      {"ssh://git@host/x", "ssh://host/x"},
      {"https://a@b:c@host/x", "https://host/x"},
      {"//user:tok@host/x", "//host/x"},
      {"https://user:tok@", "https://"},
      // an "@" outside the authority is no user information
      {"https://host/a@b", "https://host/a@b"},
      {"https://host/a/b", "https://host/a/b"},
      {"file:///srv/r.git", "file:///srv/r.git"},
      {"/srv/git/tool", "/srv/git/tool"},
      {"", ""},
      {"\xff://u:p@h/x", "\xff://u:p@h/x"},
  });
}

// Browsers and curl find an authority after a scheme that lacks its "//" or has more slashes,
// so a token there is as much a token.
TEST(Redact, UserInformationAfterAnyRunOfSlashes) {
  expect_redacted({
      {"https:/u:S3CRET@h/p", "https:/h/p"},
      {"https:///u:S3CRET@h/p", "https:///h/p"},
      {"HTTPS:\\\\u:S3CRET@h\\p", "HTTPS:\\\\h\\p"},
      {"https:u:S3CRET@h/p", "https:h/p"},
      {"ftp:/u:S3CRET@h", "ftp:/h"},
      {"https:/h/a@b", "https:/h/a@b"},
      // without a slash only a scheme that always has an authority is read so
      {"server:team/tool@v1", "server:team/tool@v1"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
  });
}

TEST(Redact, ScpLikeRemoteLosesOnlyAPassword) {
  expect_redacted({
      {"git@host:team/tool.git", "git@host:team/tool.git"},
      {"git:tok@host:team/tool.git", "host:team/tool.git"},
      {"host:team/tool@v1", "host:team/tool@v1"},
      // "name:secret@host/path" has no scheme's "//" nor an SCP-like path, yet reads the same
      {"x-access-token:ghp_S3CRET@github.com/o/r", "github.com/o/r"},
      {"oauth2:S3CRET@gitlab.com/g/p.git", "gitlab.com/g/p.git"},
  });
}

// A query may carry a token under any name, so every value goes; names, separators and the
// fragment stay, so the shown URL still says what was asked for.
TEST(Redact, HidesEveryQueryValue) {
  expect_redacted({
      {"https://github.com/a/b?access_token=secret",
       "https://github.com/a/b?access_token=REDACTED"},
      {"https://h/x?access_token=secret&x=1", "https://h/x?access_token=REDACTED&x=REDACTED"},
      {"https://u:p@h/x?t=s", "https://h/x?t=REDACTED"},
      {"https://h/x;p?t=s#frag=kept", "https://h/x;p?t=REDACTED#frag=kept"},
      {"https://h/x#f?t=s", "https://h/x#f?t=s"},
      {"https://h/x?t=a=b", "https://h/x?t=REDACTED"},
      {"https://h/x?t=a;u=b", "https://h/x?t=REDACTED"},
      {"https://h/x?=s", "https://h/x?=REDACTED"},
      // a lone item may itself be the token
      {"https://h/x?ghp_secret&x=1", "https://h/x?REDACTED&x=REDACTED"},
      // nothing to hide in an empty value or an empty item
      {"https://h/x?", "https://h/x?"},
      {"https://h/x?t=&&u=1&", "https://h/x?t=&&u=REDACTED&"},
      {"https://h?t=s", "https://h?t=REDACTED"},
      {"https://u?t=s@h/x", "https://u?t=REDACTED"},
      {"git@host:team/tool?t=s", "git@host:team/tool?t=REDACTED"},
      {"/srv/tool?t=s", "/srv/tool?t=REDACTED"},
  });
}

// Tabs and line breaks are ignored when a URL is read, so they can neither hide a token nor be
// dropped from what is shown: only the hidden parts go, wherever the tabs stand.
TEST(Redact, TabsAndLineBreaksStayButHideNoCredentials) {
  expect_redacted({
      {"https://forge.example.org/a\tb/c", "https://forge.example.org/a\tb/c"},
      {"ht\ttps://github.com/o/r", "ht\ttps://github.com/o/r"},
      {"ht\ttps://u:tok@host/x", "ht\ttps://host/x"},
      {"https:\t//u:tok@host/x", "https:\t//host/x"},
      {"https:/\n/tok@host/x", "https:/\n/host/x"},
      {"https://us\ner:tok@host", "https://host"},
      {"https://\tu:tok@host/x", "https://\thost/x"},
      {"https://u:tok@\thost/x", "https://\thost/x"},
      {"git:t\rok@host:team/tool", "host:team/tool"},
      {"https://h/x?t=se\tcret&u\t=1", "https://h/x?t=REDACTED&u\t=REDACTED"},
      {"https://h/x?t=\r\n", "https://h/x?t=\r\n"},
      {"\n https://u:tok@host/x\r\n", "\n https://host/x\r\n"},
  });
}

// Programs quote the URL they were given in their error output, often without its user
// information but with its query.
TEST(RedactIn, HidesTheQueryAndUserInformationWhereverTheMessageQuotesThem) {
  struct Case {
    std::string text;
    std::string url;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"fatal: unable to access 'https://h:1/x?t=s&p=1/': port 1 refused",
       "https://user:tok@h:1/x?t=s&p=1",
       "fatal: unable to access 'https://h:1/x?t=REDACTED&p=REDACTED/': port 1 refused"},
      {"fatal: '/srv/x.git?t=s' does not appear to be a git repository", "file:///srv/x.git?t=s",
       "fatal: '/srv/x.git?t=REDACTED' does not appear to be a git repository"},
      {"cannot reach https://user:tok@h/x", "https://user:tok@h/x", "cannot reach https://h/x"},
      {"t=s twice: ?t=s ?t=s", "https://h/x?t=s", "t=s twice: ?t=REDACTED ?t=REDACTED"},
      {"nothing to hide in https://h/x?t=", "https://h/x?t=", "nothing to hide in https://h/x?t="},
      {"no URL here", "https://u:p@h/x?t=s", "no URL here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_in(c.text, c.url), c.shown) << c.text;
}

// Runs in a death test's child with its processor time and address space capped, and prints
// what `work` gives: work that grows faster than the URL ends the child by SIGXCPU instead.
[[noreturn]] void bounded_and_exit(const std::function<std::string()>& work) {
  testing::limit_cpu_time(20);
  testing::limit_address_space(std::size_t{512} << 20);
  std::cerr << work() << std::flush;
  ::_exit(0);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

std::string summary(const std::string& shown, std::string_view prefix) {
  return std::to_string(shown.size()) + (shown.starts_with(prefix) ? " kept" : " lost");
}

// A remote's URL may fill a whole git configuration: each of its pieces is read once, whatever
// the number of query items or of places a message quotes them.
TEST(Redact, WorkBoundedByTheLengthOfTheUrl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t ITEMS = std::size_t{8} << 20;
  const std::string base = "https://example.invalid/a/b?";
  EXPECT_EXIT(
      bounded_and_exit([&] { return summary(redact(base + std::string(ITEMS, '&')), base); }),
      ::testing::ExitedWithCode(0), "^" + std::to_string(base.size() + ITEMS) + " kept$");
  // Every lone item is hidden.
  EXPECT_EXIT(bounded_and_exit([&] {
                return summary(redact(base + repeated("t&", ITEMS / 2)), base + "REDACTED&");
              }),
              ::testing::ExitedWithCode(0),
              "^" + std::to_string(base.size() + ITEMS / 2 * 9) + " kept$");
}

TEST(RedactIn, WorkBoundedByTheLengthsOfTheMessageAndTheUrl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t QUOTES = std::size_t{2} << 20;
  // An empty user information is still removed wherever it is quoted.
  EXPECT_EXIT(bounded_and_exit(
                  [&] { return summary(redact_in(repeated("@x", QUOTES), "https://@h/x"), "xx"); }),
              ::testing::ExitedWithCode(0), "^" + std::to_string(QUOTES) + " kept$");
  EXPECT_EXIT(bounded_and_exit([&] {
                return summary(redact_in(repeated("?t", QUOTES), "https://h/x?t"), "?REDACTED?");
              }),
              ::testing::ExitedWithCode(0), "^" + std::to_string(QUOTES * 9) + " kept$");
  // Long user information, and a message where its start recurs all along: the one quote is
  // the message's last megabyte.
  const std::string user(std::size_t{1} << 20, 'a');
  EXPECT_EXIT(bounded_and_exit([&] {
                return summary(redact_in(std::string(std::size_t{4} << 20, 'a') + "@",
                                         "https://" + user + "@h/x"),
                               "aaaa");
              }),
              ::testing::ExitedWithCode(0), "^" + std::to_string(std::size_t{3} << 20) + " kept$");
}

}  // namespace
}  // namespace quarnel::utils::url
