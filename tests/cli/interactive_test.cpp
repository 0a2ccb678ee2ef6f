// The built executable at a terminal, as a user runs it there: a clone that a server or ssh
// would like to ask something, and the messages written while the live progress line is shown.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnel/utils/forge.hpp"
#include "quarnel/utils/process.hpp"
#include "support/executable.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/terminal.hpp"

namespace quarnel::cli {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TerminalRun;

// Well within the clone's own time-out: a clone that waits for an answer fails the test.
constexpr auto BOUND = 60s;

const std::string GENERIC_SSH_FAILURE =
    "fatal: Could not read from remote repository. Please make sure you have the correct access "
    "rights and the repository exists.";

std::string base64(std::string_view text) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, text.size() - i);
    unsigned bits = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      bits = (bits << 8) | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? ALPHABET[(bits >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// A clone whose server wants a name and password, or whose ssh wants to know whether to trust
// the host, fails at once with git's or ssh's cause, and nothing is asked at the terminal: no
// one could answer there, since git runs in a process group of its own. The ssh on GIT_SSH asks
// as ssh does, at the terminal it opens itself, and fails as ssh does when there is none.
TEST(TerminalClone, FailsAtOnceWithTheCauseInsteadOfAsking) {
  testing::prepare_git_environment();
  // Helpers that would ask elsewhere than at the terminal are the user's to set; none here.
  const ScopedEnv askpass("GIT_ASKPASS");
  const ScopedEnv ssh_askpass("SSH_ASKPASS");
  const ScopedEnv display("DISPLAY");
  const ScopedEnv prompt("GIT_TERMINAL_PROMPT");
  const ScopedEnv ssh_command("GIT_SSH_COMMAND");
  for (const char* name :
       {"GIT_ASKPASS", "SSH_ASKPASS", "DISPLAY", "GIT_TERMINAL_PROMPT", "GIT_SSH_COMMAND"}) {
    ::unsetenv(name);
  }
  TempDir bin;
  const auto ssh = bin.write("ssh",
                             "#!/bin/sh\n"
                             "if ( : <>/dev/tty ) 2>/dev/null; then\n"
                             "  exec 3<>/dev/tty\n"
                             "  printf \"The authenticity of host 'host.invalid' can't be "
                             "established.\\nAre you sure you want to continue connecting "
                             "(yes/no/[fingerprint])? \" >&3\n"
                             "  read -r answer <&3\n"
                             "fi\n"
                             "echo 'Host key verification failed.' >&2\n"
                             "exit 255\n");
  stdfs::permissions(ssh, stdfs::perms::owner_all);
  const ScopedEnv program("GIT_SSH", ssh.string());
  const ScopedEnv variant("GIT_SSH_VARIANT", "simple");

  testing::HttpServer server;
  server.reply("/o/typo.git/info/refs",
               testing::HttpReply{.status = 401,
                                  .body = "",
                                  .content_type = "text/plain",
                                  .headers = {{"WWW-Authenticate", "Basic realm=\"x\""}}});
  const std::string shown_url = server.url("/o/typo.git");
  const std::string with_token = "http://someone:t0ken@" + shown_url.substr(7);
  const std::string helper =
      "!f() { test \"$1\" = get && printf 'username=helper\\npassword=s3cret\\n'; }; f";
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string question;  // the start of a line the terminal must not show
    std::string reason;
    // What the server must have been sent on the way, as "user:password".
    std::optional<std::string> credentials;
  };
  const std::string refused = "fatal: Authentication failed for '" + shown_url + "/'";
  const std::vector<Case> cases = {
      {shown_url,
       {},
       "Username for '",
       "fatal: could not read Username for '" + server.base_url() + "': terminal prompts disabled",
       std::nullopt},
      {"ssh://git@host.invalid/o/typo.git",
       {},
       "Are you sure you want to continue connecting",
       "Host key verification failed. " + GENERIC_SSH_FAILURE,
       std::nullopt},
      // What answers without asking still does: a credential helper and a token in the URL
      // reach the server, which refuses them here.
      {shown_url,
       {{"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "credential.helper"},
        {"GIT_CONFIG_VALUE_0", helper}},
       "Username for '",
       refused,
       "helper:s3cret"},
      {with_token, {}, "Password for '", refused, "someone:t0ken"},
  };
  TempDir work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.environment.empty() ? "" : " with a credential helper"));
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const auto& [name, value] : c.environment) {
      environment.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    server.clear_requests();
    TerminalRun run({"assess", c.url}, work.path());
    ASSERT_TRUE(run.started()) << run.shown();
    const bool asked = run.read_until(
        [&](std::string_view shown) {
          for (const auto& line : testing::screen_lines(shown)) {
            if (line.starts_with(c.question)) return true;
          }
          return false;
        },
        BOUND);
    const auto status = asked ? std::nullopt : run.wait(10s);
    if (!status) {
      ADD_FAILURE() << (asked ? "asked at the terminal" : "no end within the bound") << ":\n"
                    << run.shown();
      continue;
    }
    EXPECT_EQ(*status, 2);
    const std::string shown = utils::forge::redact_url(c.url);
    EXPECT_EQ(
        testing::screen_lines(run.shown()),
        (std::vector<std::string>{"quarnel: cloning " + shown,
                                  "quarnel: error: cannot clone " + shown + ": " + c.reason, ""}))
        << run.shown();
    if (c.credentials) {
      const std::string expected = "Basic " + base64(*c.credentials);
      bool sent = false;
      for (const auto& request : server.requests()) {
        sent = sent || request.header("Authorization") == expected;
      }
      EXPECT_TRUE(sent) << *c.credentials << " never reached the server";
    }
  }
}

// What a run showed at the terminal, as the lines the terminal holds afterwards: every message on
// a line of its own from its first column, never joined to the progress line nor written inside
// it, and the progress line gone at the end.
void expect_messages_apart_from_the_progress(const std::string& shown) {
  const auto lines = testing::screen_lines(shown);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("quarnel: ")) << "line " << i << ": " << lines[i];
    EXPECT_EQ(lines[i].find("/17] "), std::string::npos) << "line " << i << ": " << lines[i];
  }
  EXPECT_EQ(lines.back(), "") << "the progress line is left behind";
}

// The live progress line of an assessment and the messages written while it is shown: each
// message clears the line first and ends with a line break, and the line is drawn again after
// it. A warning that git did not answer comes after the checks, with the line shown and naming
// no check, since none runs any more; under -v a failed forge read is said in the middle of the
// checks, from as many threads as run them.
TEST(TerminalProgress, MessagesClearTheLineAndItComesBackAfterThem) {
  testing::prepare_git_environment();
  TempDir reports;
  const auto report = reports / "report.txt";

  // git blocks for good on this checkout: its HEAD is a FIFO that nobody writes.
  testing::GitFixture silent;
  silent.commit_file("README.md", "# tool\n");
  stdfs::remove(silent.path() / ".git/HEAD");
  ASSERT_EQ(::mkfifo((silent.path() / ".git/HEAD").c_str(), 0600), 0);
  {
    TerminalRun run({"assess", silent.path().string(), "--only", "clear_license"}, reports.path(),
                    {.stdout_file = report});
    ASSERT_TRUE(run.started()) << run.shown();
    const auto status = run.wait(BOUND);
    ASSERT_TRUE(status) << run.shown();
    EXPECT_EQ(*status, 0) << run.shown();
    const std::string progress = "[1/1]";
    EXPECT_EQ(run.shown(), "\r\033[K[0/1] clear_license\r\033[K" + progress +
                               "\r\033[Kquarnel: warning: git did not answer in " +
                               silent.path().string() +
                               "; no further git queries are made for this checkout\r\n" +
                               progress + "\r\033[K");
  }

  testing::GitFixture repo;
  repo.dir().write("pyproject.toml", "[project]\nname = \"tool\"\nversion = \"1.2.3\"\n");
  repo.commit_file("README.md", "# tool\n");
  repo.git({"tag", "v1.2.3"});
  // Named like a GitLab forge, on this machine; what it gives for the releases is no list, and
  // -v says so.
  testing::HttpServer forge;
  forge.reply("/api/v4/projects/grp%2Fproj/releases", 200, "{}");
  const std::string url = "http://gitlab.localhost:" + std::to_string(forge.port()) + "/grp/proj";
  for (const std::string jobs : {"1", "8"}) {
    SCOPED_TRACE("-j " + jobs);
    TerminalRun run({"-v", "assess", repo.path().string(), "--url", url, "-j", jobs},
                    reports.path(), {.stdout_file = report});
    ASSERT_TRUE(run.started()) << run.shown();
    const auto status = run.wait(BOUND);
    ASSERT_TRUE(status) << run.shown();
    EXPECT_EQ(*status, 0) << run.shown();
    EXPECT_NE(run.shown().find("quarnel: debug: "), std::string::npos) << run.shown();
    expect_messages_apart_from_the_progress(run.shown());
  }
}

// A checkout of one commit, and a forge named like a GitLab one on this machine that takes the
// connection and never answers: the check that reads its release list (version_identifiers)
// waits for it, for the forge's whole time-out, while the check before it is done at once.
struct WaitingForTheForge {
  WaitingForTheForge() { repo.commit_file("README.md", "# tool\n"); }

  // Arguments after the checkout that run the two checks on `jobs` threads.
  std::vector<std::string> args(const std::string& jobs) const {
    return {"--url", url, "--only", "component_identifiers,version_identifiers", "-j", jobs};
  }

  testing::GitFixture repo;
  const testing::SilentServer forge;
  const std::string url = "http://gitlab.localhost:" + std::to_string(forge.port()) + "/grp/proj";
};

// The line the cursor is on.
std::string last_line(std::string_view shown) { return testing::screen_lines(shown).back(); }

// While a check waits, the live line names it, and none that is done: the first check is
// done at once, the second waits for the forge, whether they run one after the other or at
// once.
TEST(TerminalProgress, NamesTheChecksStillRunning) {
  testing::prepare_git_environment();
  const WaitingForTheForge setup;
  TempDir reports;
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("-j " + jobs);
    std::vector<std::string> args{"assess", setup.repo.path().string()};
    for (auto& arg : setup.args(jobs)) args.push_back(arg);
    TerminalRun run(args, reports.path(), {.stdout_file = reports / "report.txt"});
    ASSERT_TRUE(run.started()) << run.shown();
    EXPECT_TRUE(run.read_until(
        [](std::string_view shown) { return last_line(shown) == "[1/2] version_identifiers"; },
        BOUND))
        << run.shown();
  }
}

// What the terminal shows of the assessment of a checkout of one commit, on a terminal of
// `columns` columns, the report going to a file; the run must end with exit 0.
std::string shown_by_assessment(unsigned short columns = 80) {
  testing::prepare_git_environment();
  testing::GitFixture repo;
  repo.commit_file("README.md", "# tool\n");
  TempDir reports;
  TerminalRun run({"assess", repo.path().string()}, reports.path(),
                  {.stdout_file = reports / "report.txt", .columns = columns});
  EXPECT_TRUE(run.started()) << run.shown();
  const auto status = run.wait(BOUND);
  EXPECT_TRUE(status) << run.shown();
  EXPECT_EQ(status.value_or(-1), 0) << run.shown();
  return run.shown();
}

// On a terminal narrower than the line, each drawing of the line is cut to fit: it never
// wraps, so its clearing leaves no part of it behind.
TEST(TerminalProgress, FitsANarrowTerminal) {
  constexpr unsigned short columns = 24;
  const std::string shown = shown_by_assessment(columns);
  EXPECT_NE(shown.find("/17]"), std::string::npos) << "no line drawn: " << shown;
  EXPECT_EQ(testing::screen_lines(shown, columns), std::vector<std::string>{""}) << shown;
}

// A terminal that cannot move its cursor (TERM=dumb: an editor's shell buffer, a plain serial
// console) would show the live line's carriage returns and clearing escapes as text, a line
// for every drawing: there no line is drawn, as where standard error is no terminal.
TEST(TerminalProgress, DrawsNoLineOnADumbTerminal) {
  const ScopedEnv term("TERM", "dumb");
  EXPECT_EQ(shown_by_assessment(), "");
}

// A script that runs quarnel in a loop, at a terminal, and Ctrl-C typed while the first run
// waits: the loop stops there, whichever shell runs it, as it stops for any command that Ctrl-C
// ends, and the run's live line goes with it, so that what comes next starts on a line of its
// own.
TEST(TerminalStop, CtrlCStopsTheScriptAroundTheRun) {
  testing::prepare_git_environment();
  const WaitingForTheForge setup;
  std::string script = "for r in a b c; do echo \"run $r\"; \"$0\" assess \"$1\"";
  const auto args = setup.args("1");
  for (std::size_t i = 0; i < args.size(); ++i) script += " \"$" + std::to_string(i + 2) + '"';
  script += " >/dev/null; done; echo 'the loop went on'";
  TempDir work;
  for (const char* shell : {"sh", "bash"}) {
    SCOPED_TRACE(shell);
    const auto program = utils::process::find_program(shell);
    ASSERT_TRUE(program) << shell;
    std::vector<std::string> argv{"-c", script, testing::quarnel_binary(),
                                  setup.repo.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    TerminalRun run(argv, work.path(), {.program = *program});
    ASSERT_TRUE(run.started()) << run.shown();
    // The first run has shown its line and waits for the forge.
    ASSERT_TRUE(run.read_until(
        [](std::string_view shown) { return last_line(shown).starts_with("[1/2] "); }, BOUND))
        << run.shown();
    run.type_interrupt();
    const auto status = run.wait(BOUND);
    ASSERT_TRUE(status) << run.shown();
    EXPECT_EQ(*status, -SIGINT) << run.shown();
    // The shell may end before the run it started has.
    EXPECT_TRUE(run.read_to_end(BOUND)) << run.shown();
    EXPECT_EQ(testing::screen_lines(run.shown()), (std::vector<std::string>{"run a", ""}))
        << run.shown();
  }
}

}  // namespace
}  // namespace quarnel::cli
