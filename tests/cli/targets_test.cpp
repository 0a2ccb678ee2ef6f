// How the built executable reads a target that is not a plain checkout path: URL schemes in any
// letter case, schemes it does not clone, and targets whose error lines must not show a secret.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarnel/utils/process.hpp"
#include "quarnel/utils/text.hpp"
#include "support/executable.hpp"
#include "support/fixtures.hpp"

namespace quarnel::cli {
namespace {

namespace stdfs = std::filesystem;
namespace process = utils::process;
using testing::TempDir;

process::Completed quarnel(const std::vector<std::string>& args, const stdfs::path& cwd) {
  return testing::run_quarnel(args, cwd);
}

constexpr std::string_view NO_PATH =
    " does not exist; give the path of a checkout directory or a repository URL";
constexpr std::string_view NO_SCHEME =
    " is not a supported URL scheme; give an https, http, ssh, git or file URL, or the path of a "
    "checkout directory";

TEST(Targets, ErrorLinesNameTheTargetWithoutItsSecret) {
  TempDir work;
  // An existing file whose name carries a query, to be refused as no directory.
  work.write("tool?private_token=S3CRET", "");
  const int port = testing::closed_loopback_port();
  ASSERT_GT(port, 0);
  const std::string loopback = "127.0.0.1:" + std::to_string(port) + "/o/r.git";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the whole of standard error, line by line
    bool prefix_of_last = false;     // the last line only starts so (git's reason follows)
  };
  const std::vector<Case> cases = {
      // A scheme in capitals is the same scheme: cloned, and shown as it is read.
      {{"assess", "HTTPS://user:S3CRET@" + loopback},
       {"quarnel: cloning https://" + loopback,
        "quarnel: error: cannot clone https://" + loopback + ": fatal: "},
       true},
      {{"assess", " https://user:S3CRET@github.com/o/r.git"},
       {"quarnel: error:  https://github.com/o/r.git" + std::string(NO_PATH)}},
      {{"assess", "git+https://user:S3CRET@github.com/o/r.git"},
       {"quarnel: error: git+https" + std::string(NO_SCHEME)}},
      {{"assess", "FTP://user:S3CRET@example.org/r.git"},
       {"quarnel: error: ftp" + std::string(NO_SCHEME)}},
      {{"assess", "file:///nonexistent/tool.git?token=S3CRET"},
       {"quarnel: cloning file:///nonexistent/tool.git?token=REDACTED",
        "quarnel: error: cannot clone file:///nonexistent/tool.git?token=REDACTED: fatal: "},
       true},
      // A byte that is not UTF-8 is shown as U+FFFD, in the URL and in git's echo of it alike,
      // and a secret that holds one stays hidden in both.
      {{"assess", "file:///nonexistent/x\xE9/tool.git?token=S3CRET\xE9"},
       {"quarnel: cloning file:///nonexistent/x\uFFFD/tool.git?token=REDACTED",
        "quarnel: error: cannot clone file:///nonexistent/x\uFFFD/tool.git?token=REDACTED: fatal: "
        "'/nonexistent/x\uFFFD/tool.git?token=REDACTED' does not appear to be a git repository"},
       true},
      {{"assess", "https:/user:S3CRET@github.com/o/r"},
       {"quarnel: error: https:/github.com/o/r" + std::string(NO_PATH)}},
      {{"assess", "user:S3CRET@github.com:o/r"},
       {"quarnel: error: github.com:o/r" + std::string(NO_PATH)}},
      {{"assess", "tool?private_token=S3CRET"},
       {"quarnel: error: tool?private_token=REDACTED is not a directory; give the path of a "
        "checkout directory"}},
      // Control characters of a target are shown escaped: the error stays one line, and no
      // escape sequence reaches the terminal.
      {{"assess", "no\nsuch\033[2J\033]0;title\007"},
       {"quarnel: error: no\\nsuch\\x1b[2J\\x1b]0;title\\x07" + std::string(NO_PATH)}},
      {{"assess", "https://user:S3CRET@127.0.0.1:" + std::to_string(port) + "/\033]0;t\007.git"},
       {"quarnel: cloning https://127.0.0.1:" + std::to_string(port) + "/\\x1b]0;t\\x07.git",
        "quarnel: error: cannot clone https://127.0.0.1:" + std::to_string(port) +
            "/\\x1b]0;t\\x07.git: fatal: "},
       true},
      // An empty target is shown quoted, so that the line says what was given.
      {{"assess", ""}, {"quarnel: error: ''" + std::string(NO_PATH)}},
      {{"assess", "ftp\r://example.org/r.git"},
       {"quarnel: error: ftp\\r://example.org/r.git" + std::string(NO_PATH)}},
      {{"assess", "--depth", "1\0332"},
       {"quarnel: error: --depth: expected a whole number from 1 to 2147483647, got "
        "'1\\x1b2'",
        "Run 'quarnel assess --help' for usage."}},
      // A second target is a usage error, which quotes what it did not expect.
      {{"assess", ".", "https://user:S3CRET@github.com/o/r.git"},
       {"quarnel: error: The following argument was not expected: https://github.com/o/r.git",
        "Run 'quarnel assess --help' for usage."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto done = quarnel(c.args, work.path());
    EXPECT_EQ(done.exit_code, 2) << done.stderr_text;
    EXPECT_EQ(done.stdout_text, "");
    EXPECT_EQ(done.stderr_text.find("S3CRET"), std::string::npos) << done.stderr_text;
    auto lines = utils::text::split(done.stderr_text, "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "") << "standard error ends with a line feed";
    lines.pop_back();
    ASSERT_EQ(lines.size(), c.lines.size()) << done.stderr_text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.prefix_of_last && i + 1 == lines.size()) {
        EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
      } else {
        EXPECT_EQ(lines[i], c.lines[i]);
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::cli
