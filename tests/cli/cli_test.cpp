// The built executable, run as a user runs it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/utils/json.hpp"
#include "quarnel/utils/process.hpp"
#include "quarnel/utils/text.hpp"
#include "support/executable.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"

namespace quarnel::cli {
namespace {

namespace process = utils::process;
namespace json = utils::json;

std::string binary() { return testing::quarnel_binary(); }

process::Completed quarnel(const std::vector<std::string>& args,
                           const std::filesystem::path& cwd = {}) {
  return testing::run_quarnel(args, cwd);
}

// Where the child's standard output or error goes in quarnel_raw. SlowPipe: a pipe that is full
// when the child starts, set not to wait (as a program that shares the pipe may set it for all
// who hold it), whose reader takes a little at a time.
enum class Stream { File, DevFull, Closed, SlowPipe };

struct RawRun {
  int exit_code = -1;
  // Each only for Stream::File and Stream::SlowPipe, past what filled the pipe.
  std::string stdout_text;
  std::string stderr_text;
};

// The read end of a full pipe, read to its end a little at a time; what came after `filled`
// bytes.
std::string read_slowly(int fd, std::size_t filled) {
  std::string got;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    // A reader that lags behind its writer, never one that keeps the pipe empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got.size() >= filled ? got.substr(filled) : std::string();
}

// What the child gets as one standard stream, opened before the fork (and before any change of
// user): the child only moves `fd` into place, or closes the stream where it is -1. For a slow
// pipe, `reader` is its read end, and `filled` what the pipe held as the child started.
struct ChildStream {
  int fd = -1;
  int reader = -1;
  std::size_t filled = 0;
};

ChildStream open_stream(Stream where, const std::filesystem::path& file) {
  ChildStream stream;
  if (where == Stream::SlowPipe) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    stream.reader = ends[0];
    stream.fd = ends[1];
    // As small as a pipe gets, so that any report is more than it holds; then filled up.
    ::fcntl(stream.fd, F_SETPIPE_SZ, 4096);
    const std::string chunk(4096, 'x');
    for (ssize_t n; (n = ::write(stream.fd, chunk.data(), chunk.size())) > 0;) {
      stream.filled += static_cast<std::size_t>(n);
    }
    EXPECT_GT(stream.filled, 0u);
    ::fcntl(stream.reader, F_SETFL, 0);
  } else if (where != Stream::Closed) {
    stream.fd = ::open(where == Stream::DevFull ? "/dev/full" : file.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(stream.fd, 0);
  }
  return stream;
}

// Runs the binary with standard streams that process::run cannot give it (a full device, a
// closed descriptor, a full pipe set not to wait), optionally as another user.
RawRun quarnel_raw(std::vector<std::string> args, Stream where,
                   std::optional<uid_t> user = std::nullopt, Stream err_where = Stream::File) {
  testing::TempDir io;
  args.insert(args.begin(), binary());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto out_path = io / "stdout";
  const auto err_path = io / "stderr";
  const ChildStream out = open_stream(where, out_path);
  const ChildStream err = open_stream(err_where, err_path);
  const pid_t pid = ::fork();
  if (pid == 0) {
    testing::default_signals_in_child();
    for (const auto& [stream, fd] :
         {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
      if (stream.fd >= 0) {
        ::dup2(stream.fd, fd);
      } else {
        ::close(fd);
      }
    }
    if (user) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0) {
        ::_exit(126);
      }
      if (::access(argv[0], X_OK) != 0) ::_exit(125);
    }
    ::alarm(120);  // a safety net, so that a hanging child cannot hang the test
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  RawRun run;
  std::thread out_reader;
  std::thread err_reader;
  for (const ChildStream* stream : {&out, &err}) {
    if (stream->fd >= 0) ::close(stream->fd);
  }
  if (out.reader >= 0) {
    out_reader = std::thread([&] { run.stdout_text = read_slowly(out.reader, out.filled); });
  }
  if (err.reader >= 0) {
    err_reader = std::thread([&] { run.stderr_text = read_slowly(err.reader, err.filled); });
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  for (std::thread* reader : {&out_reader, &err_reader}) {
    if (reader->joinable()) reader->join();
  }
  for (const ChildStream* stream : {&out, &err}) {
    if (stream->reader >= 0) ::close(stream->reader);
  }
  const auto slurp = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  if (where == Stream::File) run.stdout_text = slurp(out_path);
  if (err_where == Stream::File) run.stderr_text = slurp(err_path);
  return run;
}

// A small checkout with a remote, a tag and a few identifiers.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("GITHUB_TOKEN");
    ::unsetenv("GITLAB_TOKEN");
    ::unsetenv("GITEA_TOKEN");
    ::unsetenv("GITLAB_HOST");
    repo.dir().write("pyproject.toml", "[project]\nname = \"tool\"\nversion = \"1.2.3\"\n");
    repo.dir().write("README.md", "# tool\n\nCite as doi:10.5281/zenodo.1234567\n");
    repo.commit_file("codemeta.json",
                     R"({"identifier": "https://doi.org/10.5281/zenodo.1234567"})");
    repo.git({"tag", "v1.2.3"});
    repo.git({"remote", "add", "origin", "https://example.invalid/group/tool.git"});
  }

  testing::GitFixture repo;
};

std::string without_duration(std::string report) {
  return std::regex_replace(report, std::regex(R"("duration_ms": \d+)"), R"("duration_ms": 0)");
}

TEST(Cli, VersionHelpAndIndicators) {
  const auto version = quarnel({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.stdout_text.rfind("quarnel ", 0), 0u) << version.stdout_text;

  const auto help = quarnel({"assess", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.stdout_text.find("--min-compliance"), std::string::npos);
  EXPECT_NE(help.stdout_text.find("GITLAB_HOST"), std::string::npos) << help.stdout_text;
  // The list options show the one form they take: one value per occurrence, comma-separated.
  for (const std::string option : {"--require", "--only", "--skip"}) {
    EXPECT_NE(help.stdout_text.find("  " + option + " ID[,ID...] "), std::string::npos)
        << help.stdout_text;
  }
  EXPECT_EQ(help.stdout_text.find(" ..."), std::string::npos) << help.stdout_text;

  const auto table = quarnel({"indicators"});
  EXPECT_EQ(table.exit_code, 0);
  const auto lines = utils::text::split(table.stdout_text, "\n");
  ASSERT_EQ(lines.size(), 19u);  // header, 17 rows, and the empty piece after the last LF
  EXPECT_EQ(lines[1].rfind("F1 ", 0), 0u);
  EXPECT_NE(lines[1].find("persistent_identifier"), std::string::npos);
  EXPECT_NE(lines[17].find("community_standards"), std::string::npos);

  const auto list = json::parse(quarnel({"indicators", "--format", "json"}).stdout_text);
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(list[13]["indicator"], "clear_license");
  EXPECT_EQ(list[13]["principle"], "R1.1");
  // -f as assess has it.
  const auto short_option = quarnel({"indicators", "-f", "json"});
  EXPECT_EQ(short_option.exit_code, 0) << short_option.stderr_text;
  EXPECT_EQ(json::parse(short_option.stdout_text), list);
}

// A value or argument that a command refuses points to that command's help, where its options
// and their values are listed; only a command line without a command points to the program's.
TEST(Cli, RefusedValuesPointToTheHelpOfTheirCommand) {
  const auto usage = [](std::string_view command) {
    return "Run 'quarnel" + std::string(command) + " --help' for usage.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"assess", "-f", "jsn"},
       "quarnel: error: --format: jsn not in {text,json,markdown}\n" + usage(" assess")},
      {{"assess", ".", "extra"},
       "quarnel: error: The following argument was not expected: extra\n" + usage(" assess")},
      {{"-q", "indicators", "--format", "xml"},
       "quarnel: error: --format: xml not in {text,json}\n" + usage(" indicators")},
      // An empty value is named, or the line would name nothing.
      {{"assess", "--format="},
       "quarnel: error: --format: '' not in {text,json,markdown}\n" + usage(" assess")},
      {{"indicators", "-f", ""},
       "quarnel: error: --format: '' not in {text,json}\n" + usage(" indicators")},
      {{"-q"}, "quarnel: error: A subcommand is required\n" + usage("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::text::join(c.args, " "));
    const auto run = quarnel(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text, c.said);
    EXPECT_EQ(run.stdout_text, "");
  }
}

TEST(Cli, UsageErrorsExitWithTwoAndSayWhatToDo) {
  testing::TempDir dir;
  const auto file = dir.write("file.txt", "x");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"assess", (dir / "missing").string()}, "does not exist"},
      {{"assess", file.string()}, "is not a directory"},
      {{"assess", dir.path().string(), "--only", "nope"}, "valid indicators are"},
      {{"assess", dir.path().string(), "--format", "pdf"}, "--format"},
      {{"assess", dir.path().string(), "--min-compliance", "diamond"}, "must be one of"},
      {{"assess", dir.path().string(), "--config", (dir / "none.yml").string()}, "none.yml"},
      {{"frobnicate"}, "quarnel --help"},
      {{"assess", dir.path().string(), "-o", (file / "report.txt").string()}, "file.txt"},
  };
  for (const auto& c : cases) {
    const auto run = quarnel(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args.back();
    EXPECT_NE(run.stderr_text.find(c.message), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "") << c.args.back();
  }
}

// --only and --skip that leave nothing to assess are refused before anything runs, a clone of a
// URL target included: an assessment of nothing would pass for a success.
TEST(Cli, ASelectionThatLeavesNothingIsRefused) {
  testing::TempDir dir;
  const std::string refusal =
      "quarnel: error: --only and --skip leave no indicator to assess; keep at least one "
      "indicator of --only out of --skip\n";
  for (const std::string& target :
       std::vector<std::string>{dir.path().string(), "file:///nonexistent/quarnel/tool.git"}) {
    SCOPED_TRACE(target);
    const auto run = quarnel(
        {"assess", target, "--only", "clear_license", "--skip", "rich_metadata,clear_license"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text, refusal);
    EXPECT_EQ(run.stdout_text, "");
  }
}

// An --only that names no indicator (an empty shell variable, a lone comma) is refused like any
// choice that leaves nothing, before anything runs: it would otherwise assess every indicator and
// pass for the choice that was meant. An empty --skip skips nothing, as it always did, and an
// empty --require sets no gate. An empty value after "=" is the same empty value.
TEST_F(CliTest, AnOnlyThatNamesNoIndicatorIsRefused) {
  const std::string refusal =
      "quarnel: error: --only names no indicator to assess; name at least one indicator in "
      "--only, or leave it out to assess them all\n";
  struct Case {
    std::vector<std::string> choice;
    int exit_code;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--only", ""}, 2, refusal},
      {{"--only", ","}, 2, refusal},
      {{"--only", " , "}, 2, refusal},
      {{"--only", "clear_license", "--only", ""}, 2, refusal},
      {{"--only", ",clear_license,"}, 0, ""},
      {{"--skip", ""}, 0, ""},
      {{"--only="}, 2, refusal},
      {{"--skip="}, 0, ""},
      {{"--require", ""}, 0, ""},
      {{"--require="}, 0, ""},
      {{"--require=", "--skip="}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::text::join(c.choice, " | "));
    std::vector<std::string> args = {"assess", repo.path().string(), "-f", "json",
                                     "--skip", "version_identifiers"};
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    const auto run = quarnel(args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.stderr_text, c.said);
    if (c.exit_code != 0) {
      EXPECT_EQ(run.stdout_text, "");
      continue;
    }
    const auto report = json::parse(run.stdout_text);
    EXPECT_EQ(report["indicators"].size() + report["skipped"].size(), 17u);
    EXPECT_EQ(report["skipped"].size(), c.choice.front() == "--only" ? 16u : 1u);
    EXPECT_EQ(report["quality_gate"], nullptr);
  }
}

// -q and -v ask for opposite things: the pair is a mistake on the command line, in any order and
// wherever they stand, and is said as one, pointing to the help that lists both.
TEST(Cli, QuietAndVerboseTogetherAreRefused) {
  const std::string said =
      "quarnel: error: -q (--quiet) and -v (--verbose) cannot be given together\nRun 'quarnel "
      "--help' for usage.\n";
  const std::vector<std::vector<std::string>> cases = {
      {"-q", "-v", "indicators"},
      {"-v", "-q", "indicators"},
      {"indicators", "-v", "-q"},
      {"-q", "assess", "/nonexistent/quarnel", "--verbose"},
      {"assess", "-vq", "/nonexistent/quarnel"},
      {"--verbose", "--quiet", "assess", "/nonexistent/quarnel"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(utils::text::join(args, " "));
    const auto run = quarnel(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text, said);
    EXPECT_EQ(run.stdout_text, "");
  }
}

// A mistyped command or option is named as it was typed, before anything else is said of the
// command line, followed by where the right ones are listed.
TEST(Cli, UsageMistakesAreNamedAsTyped) {
  const std::string commands = "; the commands are assess and indicators";
  const std::string usage = "Run 'quarnel --help' for usage.\n";
  const std::string assess_usage = "Run 'quarnel assess --help' for usage.\n";
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"asess", "."}, "quarnel: error: unknown command 'asess'" + commands + "\n" + usage},
      {{"frobnicate"}, "quarnel: error: unknown command 'frobnicate'" + commands + "\n" + usage},
      {{"-q", "https://user:S3CRET@github.com/o/r"},
       "quarnel: error: unknown command 'https://github.com/o/r'" + commands + "\n" + usage},
      {{"as\033[2Jsess"},
       "quarnel: error: unknown command 'as\\x1b[2Jsess'" + commands + "\n" + usage},
      {{std::string(200, 'x')},
       "quarnel: error: unknown command '" + std::string(80, 'x') + "'\u2026" + commands + "\n" +
           usage},
      {{"assess", ".", "--formt", "json"},
       "quarnel: error: unknown option '--formt'\n" + assess_usage},
      {{"assess", "--formt=json", "."},
       "quarnel: error: unknown option '--formt'\n" + assess_usage},
      {{"assess", "-vx", "."}, "quarnel: error: unknown option '-vx'\n" + assess_usage},
      {{"assess", "--min-score", "5", "--formt", "json", "--min-score", "11"},
       "quarnel: error: unknown option '--formt'\n" + assess_usage},
      {{"--verbos", "assess", "."}, "quarnel: error: unknown option '--verbos'\n" + usage},
      {{"indicators", "--formt", "json"},
       "quarnel: error: unknown option '--formt'\nRun 'quarnel indicators --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
    const auto run = quarnel(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text, c.said);
    EXPECT_EQ(run.stdout_text, "");
  }
}

// Every numeric option refuses what it cannot use before anything runs: not-a-number and the
// infinities (which would make a gate that can never pass), fractions where a count is wanted,
// and values out of range, each naming the range in plain numbers.
TEST(Cli, NumericOptionsNameTheirRangeAndRefuseNonFiniteValues) {
  testing::TempDir dir;
  struct Case {
    std::string option;
    std::string value;
    std::string range;
  };
  const std::vector<Case> cases = {
      {"--min-score", "nan", "a number from 0 to 10"},
      {"--min-score", "-inf", "a number from 0 to 10"},
      {"--min-score", "10.5", "a number from 0 to 10"},
      {"--min-score", "ten", "a number from 0 to 10"},
      {"--target-score", "NaN", "a number from 0 to 10"},
      {"--target-score", "infinity", "a number from 0 to 10"},
      {"--target-score", "1e400", "a number from 0 to 10"},
      {"--target-score", "-0.1", "a number from 0 to 10"},
      {"--depth", "0", "a whole number from 1 to 2147483647"},
      {"--depth", "2147483648", "a whole number from 1 to 2147483647"},
      {"--jobs", "0", "a whole number from 1 to 1024"},
      {"--jobs", "2.5", "a whole number from 1 to 1024"},
      {"--indent", "-1", "a whole number from 0 to 32"},
      {"--indent", "99999999999999999999999", "a whole number from 0 to 32"},
      {"--indent", "0x10", "a whole number from 0 to 32"},
  };
  for (const auto& c : cases) {
    const auto run = quarnel({"assess", dir.path().string(), c.option, c.value});
    EXPECT_EQ(run.exit_code, 2) << c.option << ' ' << c.value;
    EXPECT_NE(run.stderr_text.find(c.option + ": expected " + c.range + ", got '" + c.value + "'"),
              std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "") << c.option << ' ' << c.value;
  }

  const auto bounds =
      quarnel({"assess", dir.path().string(), "-q", "--min-score", "0", "--target-score", "10",
               "--jobs", "1024", "--indent", "32", "--depth", "2147483647", "-f", "json"});
  EXPECT_EQ(bounds.exit_code, 0) << bounds.stderr_text;
  EXPECT_EQ(bounds.stdout_text.find("{\n" + std::string(32, ' ') + "\"schema_version\": 1,"), 0u)
      << "the bounds themselves are accepted";
}

// A report that did not arrive must not look like success to a CI job: a full disk and a
// closed standard output are both exit 2 with one line saying so.
TEST(Cli, UnwritableStandardOutputIsAnError) {
  testing::TempDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"assess", dir.path().string()},
      {"assess", dir.path().string(), "-f", "json", "-q"},
      {"indicators"},
      {"indicators", "--format", "json"},
  };
  for (const auto where : {Stream::DevFull, Stream::Closed}) {
    for (const auto& args : commands) {
      const auto run = quarnel_raw(args, where);
      const std::string label =
          args[0] + (where == Stream::DevFull ? " > /dev/full" : " with stdout closed");
      EXPECT_EQ(run.exit_code, 2) << label;
      EXPECT_EQ(run.stderr_text.rfind("quarnel: error: cannot write to standard output: ", 0), 0u)
          << label << ": " << run.stderr_text;
      EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
          << label << ": " << run.stderr_text;
    }
  }
}

// A report path in `dir` as long as a path may be, its directories made, so that the line that
// names it is more than the smallest pipe holds.
std::string longest_report_path(const testing::TempDir& dir) {
  constexpr std::string_view file = "/r.txt";
  const std::size_t longest = PATH_MAX - 1 - file.size();
  std::filesystem::path path = dir.path();
  while (path.native().size() + 1 < longest) {
    path /= std::string(std::min<std::size_t>(NAME_MAX, longest - path.native().size() - 1), 'd');
  }
  std::filesystem::create_directories(path);
  return path.native() + std::string(file);
}

// A standard stream that a program sharing the pipe set not to wait, with a slow reader: a write
// finds the pipe full. The output waits for room, as a report named `-o /dev/stdout` does, and
// arrives whole: the report on standard output, and on standard error quarnel's own lines and
// the logger's, a failing gate's verdict after a line longer than the pipe holds included. The
// run ends as it would with a file in place of the pipe.
TEST(Cli, AStreamThatWouldNotWaitIsWaitedFor) {
  testing::TempDir dir;
  testing::TempDir reports;
  const std::string report = longest_report_path(reports);
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int slow;  // the descriptor that is a slow pipe
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"json report", {"assess", dir.path().string(), "-f", "json", "-q"}, STDOUT_FILENO, 0},
      {"json report to -o /dev/stdout",
       {"assess", dir.path().string(), "-f", "json", "-q", "-o", "/dev/stdout"},
       STDOUT_FILENO,
       0},
      {"indicators", {"indicators", "--format", "json"}, STDOUT_FILENO, 0},
      {"report written, failing gate",
       {"assess", dir.path().string(), "-o", report, "--min-score", "9"},
       STDERR_FILENO,
       1},
      {"-v: the logger's report written, failing gate",
       {"-v", "assess", dir.path().string(), "-o", report, "--min-score", "9"},
       STDERR_FILENO,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bool slow_stdout = c.slow == STDOUT_FILENO;
    const auto slow = quarnel_raw(c.args, slow_stdout ? Stream::SlowPipe : Stream::File,
                                  std::nullopt, slow_stdout ? Stream::File : Stream::SlowPipe);
    const auto whole = quarnel_raw(c.args, Stream::File);
    EXPECT_EQ(slow.exit_code, c.exit_code) << slow.stderr_text;
    EXPECT_EQ(whole.exit_code, c.exit_code) << whole.stderr_text;
    EXPECT_EQ(without_duration(slow.stdout_text), without_duration(whole.stdout_text));
    EXPECT_EQ(slow.stderr_text, whole.stderr_text);
    if (slow_stdout) {
      EXPECT_EQ(slow.stderr_text, "");
    }
    if (c.exit_code == 1) {
      EXPECT_NE(slow.stderr_text.find("\nQuality gate: FAILED\n  - "), std::string::npos)
          << slow.stderr_text.substr(0, 200);
    }
  }
}

// A report named on a standard descriptor that was closed when quarnel started did not arrive
// either: exit 2, as a write to the descriptor itself is, and never the placeholder that
// stands in for it reopened for writing. Given an open descriptor, the same names work.
TEST(Cli, AReportNamedOnAClosedStandardDescriptorIsAnError) {
  testing::TempDir dir;
  const auto assess = [&](const std::string& output) {
    return std::vector<std::string>{"assess", dir.path().string(), "-q", "-o", output};
  };
  for (const std::string output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(output + " with stdout closed");
    const auto run = quarnel_raw(assess(output), Stream::Closed);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text, "quarnel: error: Bad file descriptor: '" + output + "'\n");
  }
  for (const std::string output : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
    SCOPED_TRACE(output + " with stderr closed");
    EXPECT_EQ(quarnel_raw(assess(output), Stream::File, std::nullopt, Stream::Closed).exit_code, 2);
  }
  const auto into_file = quarnel_raw(assess("/dev/stdout"), Stream::File);
  EXPECT_EQ(into_file.exit_code, 0) << into_file.stderr_text;
  EXPECT_TRUE(into_file.stdout_text.starts_with("Assessment Results\n")) << into_file.stdout_text;
  const auto to_null = quarnel_raw(assess("/dev/null"), Stream::Closed);
  EXPECT_EQ(to_null.exit_code, 0) << to_null.stderr_text;
}

// A checkout that cannot be listed or entered is an assessment that could not run, not an empty
// checkout. Permission bits do not stop root, so as root the binary runs as uid 65534.
TEST(Cli, CheckoutThatCannotBeListedIsAnError) {
  namespace stdfs = std::filesystem;
  const bool root = ::geteuid() == 0;
  const std::optional<uid_t> user = root ? std::optional<uid_t>(65534) : std::nullopt;
  // The bits the running user is judged by: the owner's, or the others' for uid 65534.
  const auto bits = [&](bool read, bool search) {
    stdfs::perms granted = stdfs::perms::none;
    if (read) granted |= root ? stdfs::perms::others_read : stdfs::perms::owner_read;
    if (search) granted |= root ? stdfs::perms::others_exec : stdfs::perms::owner_exec;
    return granted;
  };
  struct Case {
    std::string name;
    bool read;
    bool search;
  };
  const std::vector<Case> cases = {
      {"no permission at all", false, false},
      {"no read permission", false, true},
      {"no search permission", true, false},
  };
  for (const auto& c : cases) {
    testing::TempDir parent;
    // Whoever runs the binary may reach the checkout, just not list or enter it.
    stdfs::permissions(parent.path(), stdfs::perms::others_exec, stdfs::perm_options::add);
    const auto checkout = parent.mkdir("checkout");
    parent.write("checkout/README.md", "# tool\n");
    stdfs::permissions(checkout, bits(c.read, c.search));
    if (!root && ::access(checkout.c_str(), c.read ? X_OK : R_OK) == 0) {
      GTEST_SKIP() << "permission bits do not restrict this user, and it is not root";
    }
    const auto run = quarnel_raw({"assess", checkout.string()}, Stream::File, user);
    if (run.exit_code == 125) GTEST_SKIP() << "uid 65534 cannot run " << binary();
    EXPECT_EQ(run.exit_code, 2) << c.name;
    EXPECT_EQ(run.stderr_text.rfind("quarnel: error: " + checkout.string() + " cannot be read", 0),
              0u)
        << c.name << ": " << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << c.name << ": " << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "") << c.name;
  }
}

TEST_F(CliTest, TextReportGoesToStdoutAlone) {
  const auto run = quarnel({"assess", repo.path().string()});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text.rfind("Assessment Results\n", 0), 0u) << run.stdout_text;
  EXPECT_NE(run.stdout_text.find("persistent_identifier"), std::string::npos);
  EXPECT_NE(run.stdout_text.find("Overall score: "), std::string::npos);
  EXPECT_EQ(run.stderr_text, "");
}

TEST_F(CliTest, ListOptionsTakeOneValueEachAndLeaveTheTargetAlone) {
  const auto run = quarnel({"assess", "--only", "persistent_identifier,version_identifiers",
                            "--skip", "version_identifiers", "-f", "json", repo.path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto report = json::parse(run.stdout_text);
  ASSERT_EQ(report["indicators"].size(), 1u);
  EXPECT_EQ(report["indicators"][0]["indicator_id"], "persistent_identifier");
  EXPECT_EQ(report["skipped"].size(), 16u);
}

TEST_F(CliTest, JsonReportIsTheSameWhateverTheNumberOfJobs) {
  const auto one = quarnel({"assess", repo.path().string(), "-f", "json", "--jobs", "1"});
  const auto eight = quarnel({"assess", repo.path().string(), "-f", "json", "--jobs", "8"});
  ASSERT_EQ(one.exit_code, 0) << one.stderr_text;
  EXPECT_EQ(without_duration(one.stdout_text), without_duration(eight.stdout_text));
  const auto report = json::parse(one.stdout_text);
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["repository"]["url"], "https://example.invalid/group/tool.git");
  EXPECT_EQ(report["indicators"][0]["indicator_id"], "persistent_identifier");
}

TEST_F(CliTest, MarkdownReportIntoADirectory) {
  testing::TempDir out;
  const auto run =
      quarnel({"assess", repo.path().string(), "-f", "markdown", "-o", out.path().string()});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(out / "quarnel-report.md"));
  EXPECT_NE(run.stderr_text.find("quarnel-report.md"), std::string::npos);
}

// Where the report went is said once at each level that says it: -v shows the record the report
// writer logs, which the default level does not show, so the command line's own line is not
// repeated there; -q says nothing.
TEST_F(CliTest, AWrittenReportIsSaidOnce) {
  testing::TempDir out;
  const auto report = out / "report.json";
  struct Case {
    std::string level;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"", {"quarnel: report written to " + report.string()}},
      {"-v", {"quarnel: info: Report written to " + report.string()}},
      {"-q", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level.empty() ? "default level" : c.level);
    std::vector<std::string> args{"assess", repo.path().string(), "-f", "json",
                                  "-o",     report.string()};
    if (!c.level.empty()) args.push_back(c.level);
    const auto run = quarnel(args);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    std::vector<std::string> said;
    for (const auto& line : utils::text::split(run.stderr_text, "\n")) {
      if (utils::text::contains(line, "written to")) said.push_back(line);
    }
    EXPECT_EQ(said, c.said) << run.stderr_text;
  }
}

TEST_F(CliTest, GateDecidesTheExitStatus) {
  const auto failing = quarnel({"assess", repo.path().string(), "--min-compliance", "platinum",
                                "--require", "clear_license"});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.stderr_text.find("Quality gate: FAILED"), std::string::npos);
  EXPECT_NE(failing.stderr_text.find("< required platinum"), std::string::npos);
  EXPECT_NE(failing.stderr_text.find("Required indicator not passing: clear_license"),
            std::string::npos);

  const auto passing = quarnel({"assess", repo.path().string(), "--min-score", "0"});
  EXPECT_EQ(passing.exit_code, 0) << passing.stderr_text;
  EXPECT_NE(passing.stderr_text.find("Quality gate: passed"), std::string::npos);
}

// Under --quiet a failing gate still says why (that is what a CI log needs); a passing gate,
// the goals and the progress say nothing.
TEST_F(CliTest, QuietKeepsOnlyTheReasonsOfAFailingGate) {
  const auto failing = quarnel({"assess", repo.path().string(), "-q", "--min-compliance",
                                "platinum", "--require", "clear_license", "--target-score", "9"});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_EQ(failing.stderr_text,
            "Quality gate: FAILED\n"
            "  - Compliance none < required platinum\n"
            "  - Required indicator not passing: clear_license\n");

  const auto passing = quarnel(
      {"assess", repo.path().string(), "-q", "--min-score", "0", "--target-compliance", "gold"});
  EXPECT_EQ(passing.exit_code, 0);
  EXPECT_EQ(passing.stderr_text, "");
}

TEST_F(CliTest, ConfigFileInTheCheckoutIsReadAndFlagsOverrideIt) {
  repo.dir().write(".quarnel.yml", "min_compliance: platinum\ntarget_score: 9.5\n");
  const auto from_file = quarnel({"assess", repo.path().string()});
  EXPECT_EQ(from_file.exit_code, 1);
  EXPECT_NE(from_file.stderr_text.find("Goal score 9.5: not met"), std::string::npos)
      << from_file.stderr_text;

  const auto overridden = quarnel({"assess", repo.path().string(), "--min-compliance", "none"});
  EXPECT_EQ(overridden.exit_code, 0) << overridden.stderr_text;

  repo.dir().write(".quarnel.yml", "min_compliance: gold\nunknown_key: 1\n");
  const auto broken = quarnel({"assess", repo.path().string()});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_NE(broken.stderr_text.find("unknown_key"), std::string::npos) << broken.stderr_text;
}

// -c names the user's own file, not the checkout's: any file the user can read is a configuration
// (/dev/null, with which the checkout's own is switched off, or a shell's process substitution);
// a directory is none.
TEST_F(CliTest, ConfigGivenIsAnyReadableFileOfTheUsers) {
  repo.dir().write(".quarnel.yml", "min_compliance: platinum\n");
  EXPECT_EQ(quarnel({"assess", repo.path().string(), "-q"}).exit_code, 1);

  const auto off = quarnel({"assess", repo.path().string(), "-q", "-c", "/dev/null"});
  EXPECT_EQ(off.exit_code, 0) << off.stderr_text;
  EXPECT_EQ(off.stderr_text, "");

  const auto substituted =
      process::run({"bash", "-c", R"(exec "$0" assess "$1" -q -c <(printf 'min_score: 10\n'))",
                    binary(), repo.path().string()},
                   {.timeout = std::chrono::seconds(120)});
  EXPECT_EQ(substituted.exit_code, 1);
  EXPECT_EQ(substituted.stderr_text.rfind("Quality gate: FAILED\n  - Score ", 0), 0u)
      << substituted.stderr_text;

  const testing::TempDir dir;
  const auto directory = quarnel({"assess", repo.path().string(), "-q", "-c", dir.path()});
  EXPECT_EQ(directory.exit_code, 2);
  EXPECT_EQ(directory.stderr_text, "quarnel: error: cannot read configuration file " +
                                       dir.path().string() + ": Is a directory: '" +
                                       dir.path().string() + "'\n");
}

// The configuration in a URL target is read from a temporary clone that is gone by the time the
// user reads the error: the error names it as the repository's, by the URL as it is shown, and
// says how to assess the repository all the same.
TEST(Cli, UnusableConfigOfAUrlTargetIsNamedByTheUrl) {
  struct Case {
    std::string name;
    std::function<void(testing::GitFixture&)> make;
    std::string message;  // after the name of the file
  };
  const std::vector<Case> cases = {
      {"invalid YAML", [](auto& repo) { repo.commit_file(".quarnel.yml", ","); },
       ": invalid YAML at line 1, column 1: "},
      {"unknown key",
       [](auto& repo) { repo.commit_file(".quarnel.yml", "min_score: 5\nmin_scor: 6\n"); },
       ": unknown setting 'min_scor'"},
      {"dangling link",
       [](auto& repo) {
         std::filesystem::create_symlink("missing.yml", repo.path() / ".quarnel.yml");
         repo.git({"add", ".quarnel.yml"});
         repo.git({"commit", "-q", "-m", "link"});
       },
       ": No such file or directory: '.quarnel.yml'"},
  };
  const testing::LocalSsh ssh;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::GitFixture repo;
    repo.commit_file("README.md", "# tool\n");
    c.make(repo);
    testing::TempDir remote;
    testing::run_checked(
        {"git", "clone", "-q", "--bare", repo.path().string(), (remote / "tool.git").string()},
        remote.path());
    const std::string shown = testing::LocalSsh::url(remote / "tool.git");
    const std::string url = "ssh://git:S3CRET@" + shown.substr(std::string("ssh://").size());
    testing::TempDir tmp;
    const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto run = quarnel({"assess", url, "-q"});
    EXPECT_EQ(run.exit_code, 2);
    const std::string name = ".quarnel.yml of " + shown;
    const std::string hint = "; give -c FILE to use another configuration\n";
    EXPECT_TRUE(run.stderr_text.starts_with("quarnel: error: " + name + c.message) ||
                run.stderr_text.starts_with("quarnel: error: cannot read " + name + c.message))
        << run.stderr_text;
    EXPECT_TRUE(run.stderr_text.ends_with(hint)) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find(tmp.path().string()), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "");

    // The way round it that the error gives.
    testing::TempDir elsewhere;
    const auto gate = elsewhere.write("gate.yml", "min_score: 0\n");
    const auto other = quarnel({"assess", url, "-q", "-c", gate.string()});
    EXPECT_EQ(other.exit_code, 0) << other.stderr_text;
  }
}

// Any entry named .quarnel.yml is the checkout's configuration: one that cannot be read as a
// file, a broken link included, is an unusable configuration and never a missing gate.
TEST(Cli, UnreadableConfigEntryInTheCheckoutIsAnError) {
  testing::TempDir outside;
  const auto elsewhere = outside.write("gate.yml", "min_compliance: none\n");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"dangling link", [](const auto& at) { std::filesystem::create_symlink("missing.yml", at); }},
      {"looping link", [](const auto& at) { std::filesystem::create_symlink(at.filename(), at); }},
      {"link out of the checkout",
       [&](const auto& at) { std::filesystem::create_symlink(elsewhere, at); }},
      {"directory", [](const auto& at) { std::filesystem::create_directory(at); }},
      {"fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    testing::TempDir checkout;
    const auto config = checkout / ".quarnel.yml";
    c.make(config);
    const auto run = quarnel({"assess", checkout.path().string(), "-q"});
    EXPECT_EQ(run.exit_code, 2) << c.name;
    EXPECT_EQ(run.stderr_text.rfind("quarnel: error: cannot read " + config.string() + ": ", 0), 0u)
        << c.name << ": " << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << c.name << ": " << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "") << c.name;
  }
}

TEST_F(CliTest, NoReportShowsTheQueryValuesOfTheRemote) {
  // A made-up token: the reports show the checkout's path, which may hold any common word.
  repo.git({"remote", "set-url", "origin", "https://github.com/a/b?access_token=s3cret-Hq6t"});
  const std::string shown = "https://github.com/a/b?access_token=REDACTED";
  for (const std::string format : {"text", "json", "markdown"}) {
    SCOPED_TRACE(format);
    // The release check would ask the public forge's API; this test stays on the machine.
    const auto run =
        quarnel({"assess", repo.path().string(), "-f", format, "--skip", "version_identifiers"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stdout_text.find("s3cret-Hq6t"), std::string::npos) << run.stdout_text;
    EXPECT_EQ(run.stderr_text.find("s3cret-Hq6t"), std::string::npos) << run.stderr_text;
    // The text report lists scores only; the other two show the URL.
    if (format == "text") continue;
    EXPECT_NE(run.stdout_text.find(shown), std::string::npos) << run.stdout_text;
    if (format != "json") continue;
    const auto report = json::parse(run.stdout_text);
    EXPECT_EQ(report["repository"]["url"], shown);
    for (const auto& result : report["indicators"]) {
      const std::string id = result["indicator_id"];
      if (id != "identifier_retrieval" && id != "open_access_protocol" &&
          id != "development_provenance") {
        continue;
      }
      const std::string texts =
          result["output"].get<std::string>() + " " + result["evidence"].get<std::string>();
      EXPECT_NE(texts.find(shown), std::string::npos) << id << ": " << texts;
    }
  }
}

// A repository URL is anyone's to submit: a host merely named like a GitLab forge is asked
// without the token, which goes only to the host GITLAB_HOST names.
TEST_F(CliTest, GitlabTokenGoesOnlyToTheHostNamedAsItsOwn) {
  testing::HttpServer forge;
  const std::string target = "/api/v4/projects/grp%2Fproj/releases";
  forge.reply(target, 200, R"([{"tag_name": "v1.2.3"}])");
  const std::string host = "gitlab.localhost:" + std::to_string(forge.port());
  struct Case {
    std::optional<std::string> gitlab_host;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"gitlab.example.org", std::nullopt},
      {"http://" + host, "Bearer s3cret"},
  };
  const testing::ScopedEnv token("GITLAB_TOKEN", "s3cret");
  const testing::ScopedEnv named("GITLAB_HOST");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gitlab_host.value_or("(unset)"));
    if (c.gitlab_host) {
      ::setenv("GITLAB_HOST", c.gitlab_host->c_str(), 1);
    } else {
      ::unsetenv("GITLAB_HOST");
    }
    forge.clear_requests();
    const auto run =
        quarnel({"assess", repo.path().string(), "--url", "http://" + host + "/grp/proj", "--only",
                 "version_identifiers", "-f", "json"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const auto report = json::parse(run.stdout_text);
    EXPECT_EQ(report["indicators"][0]["score"], 9.0);
    const auto seen = forge.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, target);
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
  }
}

// A forge whose rate limit is spent is said in one warning without -v, and -v says why each read
// failed; the result is what an unavailable forge gives, and nothing shows the token.
TEST_F(CliTest, ASpentRateLimitIsSaidAndVerboseSaysWhy) {
  testing::HttpServer forge;
  const std::string path = "/api/v4/projects/grp%2Fproj/releases";
  forge.reply(path,
              testing::HttpReply{.status = 403,
                                 .body = R"({"message": "API rate limit exceeded for 1.2.3.4."})",
                                 .headers = {{"X-RateLimit-Remaining", "0"}}});
  const std::string origin = "http://gitlab.localhost:" + std::to_string(forge.port());
  // A made-up token: the report shows the checkout's path, which may hold any common word.
  const testing::ScopedEnv token("GITLAB_TOKEN", "glpat-S3CRET-Wn5c");
  const testing::ScopedEnv host("GITLAB_HOST", origin);
  const std::vector<std::string> args = {
      "assess", repo.path().string(),  "--url", origin + "/grp/proj",
      "--only", "version_identifiers", "-f",    "json"};
  const std::string warning = "quarnel: warning: the rate limit of the forge at " + origin +
                              " is spent for the token given; the release list of grp/proj "
                              "could not be read\n";
  const auto plain = quarnel(args);
  ASSERT_EQ(plain.exit_code, 0) << plain.stderr_text;
  EXPECT_EQ(plain.stderr_text, warning);
  const auto result = json::parse(plain.stdout_text)["indicators"][0];
  EXPECT_EQ(result["score"], 5.0);
  EXPECT_EQ(result["process"], "Forge API unavailable, checked local tags");

  auto verbose_args = args;
  verbose_args.push_back("-v");
  const auto verbose = quarnel(verbose_args);
  ASSERT_EQ(verbose.exit_code, 0) << verbose.stderr_text;
  EXPECT_NE(
      verbose.stderr_text.find("quarnel: debug: [quarnel.utils.forge] Request to " + origin + path +
                               " failed: HTTP status 403: 'API rate limit exceeded for "
                               "1.2.3.4.'\n"),
      std::string::npos)
      << verbose.stderr_text;
  EXPECT_NE(verbose.stderr_text.find(warning), std::string::npos) << verbose.stderr_text;
  EXPECT_EQ(forge.requests().size(), 2u);
  for (const auto& run : {plain, verbose}) {
    EXPECT_EQ(run.stderr_text.find("S3CRET-Wn5c"), std::string::npos) << run.stderr_text;
    EXPECT_EQ(run.stdout_text.find("S3CRET-Wn5c"), std::string::npos) << run.stdout_text;
  }
}

// The token given is blamed for a spent limit only where it went, and GITLAB_TOKEN is named only
// where its token would go: a GitLab reached over plain HTTP (through a proxy) is asked without the
// token GITLAB_HOST gives it, and only the host GITLAB_HOST names gets GITLAB_TOKEN's. After a
// redirect the warning names the origin that answered, which the token never reaches.
TEST_F(CliTest, ASpentRateLimitNamesOnlyATokenThatWouldGo) {
  testing::HttpServer forge;  // also the proxy that reaches http://gitlab.example.org
  testing::HttpServer elsewhere;
  const std::string path = "/api/v4/projects/grp%2Fproj/releases";
  const testing::HttpReply spent{.status = 403,
                                 .body = R"({"message": "API rate limit exceeded"})",
                                 .headers = {{"RateLimit-Remaining", "0"}}};
  forge.reply(path, spent);
  forge.reply("http://gitlab.example.org" + path, spent);
  forge.redirect("/api/v4/projects/grp%2Fmoved/releases", elsewhere.url("/limited"));
  elsewhere.reply("/limited", spent);
  const std::string local = "http://gitlab.localhost:" + std::to_string(forge.port());
  const testing::HttpProxyOnly proxy(forge.base_url());
  const testing::ScopedEnv token("GITLAB_TOKEN");
  const testing::ScopedEnv named("GITLAB_HOST");
  const std::string unread = "; the release list of grp/proj could not be read";
  struct Case {
    std::string label;
    std::string url;
    std::optional<std::string> token;
    std::string gitlab_host;
    std::string warning;
    // What the forge's own request carried.
    std::optional<std::string> authorization = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"a token over plain HTTP", "http://gitlab.example.org/grp/proj", "glpat-S3CRET",
       "http://gitlab.example.org",
       "the rate limit of the forge at http://gitlab.example.org is spent" + unread},
      {"no token, GITLAB_HOST naming the forge", local + "/grp/proj", std::nullopt, local,
       "the rate limit of the forge at " + local + " is spent" + unread +
           "; a token in GITLAB_TOKEN raises it"},
      {"no token, GITLAB_HOST naming another host", local + "/grp/proj", std::nullopt,
       "gitlab.example.org", "the rate limit of the forge at " + local + " is spent" + unread},
      {"a token, GITLAB_HOST naming the forge, redirected elsewhere", local + "/grp/moved",
       "glpat-S3CRET", local,
       "the rate limit of the forge at " + elsewhere.base_url() +
           " is spent; the release list of grp/moved could not be read",
       "Bearer glpat-S3CRET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.token) {
      ::setenv("GITLAB_TOKEN", c.token->c_str(), 1);
    } else {
      ::unsetenv("GITLAB_TOKEN");
    }
    ::setenv("GITLAB_HOST", c.gitlab_host.c_str(), 1);
    forge.clear_requests();
    elsewhere.clear_requests();
    const auto run = quarnel({"assess", repo.path().string(), "--url", c.url, "--only",
                              "version_identifiers", "-f", "json"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "quarnel: warning: " + c.warning + "\n");
    const auto seen = forge.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
    for (const auto& request : elsewhere.requests()) {
      EXPECT_EQ(request.header("Authorization"), std::nullopt);
    }
  }
}

TEST_F(CliTest, UrlTargetIsClonedAssessedAndRemoved) {
  testing::TempDir remote;
  testing::run_checked(
      {"git", "clone", "-q", "--bare", repo.path().string(), (remote / "tool.git").string()},
      remote.path());
  const testing::LocalSsh ssh;
  const std::string url = testing::LocalSsh::url(remote / "tool.git");
  // The clone goes to the temporary directory of the child: a private one here, so that what
  // is left in it afterwards can be seen.
  testing::TempDir tmp;
  process::Completed run, kept;
  {
    const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    run = quarnel({"assess", url, "-f", "json", "-q"});
    kept = quarnel({"assess", url, "-q", "--keep-clone"});
  }
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto report = json::parse(run.stdout_text);
  EXPECT_EQ(report["repository"]["url"], url);
  EXPECT_EQ(report["indicators"][0]["indicator_id"], "persistent_identifier");
  EXPECT_EQ(kept.exit_code, 0) << kept.stderr_text;
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    left.push_back(entry.path());
  }
  ASSERT_EQ(left.size(), 1u) << "only the clone asked to be kept may stay";
  // Where the kept clone is, is the result asked for: said under -q too.
  EXPECT_EQ(kept.stderr_text, "quarnel: clone kept in " + left[0].string() + "\n");

  testing::TempDir failed_tmp;
  process::Completed failed;
  {
    const testing::ScopedEnv tmpdir("TMPDIR", failed_tmp.path().string());
    failed = quarnel({"assess", testing::LocalSsh::url("/nonexistent/quarnel/tool.git"), "-q"});
  }
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_NE(failed.stderr_text.find("cannot clone ssh://localhost/nonexistent/quarnel/tool.git: "),
            std::string::npos)
      << failed.stderr_text;
  EXPECT_TRUE(std::filesystem::is_empty(failed_tmp.path())) << "a failed clone leaves nothing";

  // A temporary directory that is not there is named by the variable that names it.
  const auto file = failed_tmp.write("file", "");
  struct Case {
    std::string tmpdir;
    std::string which;
  };
  const std::vector<Case> cases = {
      {(failed_tmp / "missing").string(), "does not exist"},
      {file.string(), "is not a directory"},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    const auto refused = quarnel({"assess", url, "-q"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.stderr_text,
              "quarnel: error: cannot create a temporary directory for the clone: TMPDIR names " +
                  c.tmpdir + ", which " + c.which + "\n");
  }
}

// A local bare repository is cloned by its file:// URL and assessed with that URL; its path
// names a directory, which is assessed where it lies, without a clone.
TEST_F(CliTest, FileUrlTargetIsClonedAndAPathIsNot) {
  testing::TempDir remote;
  const auto bare = remote / "tool.git";
  testing::run_checked({"git", "clone", "-q", "--bare", repo.path().string(), bare.string()},
                       remote.path());
  const std::string url = "file://" + bare.string();
  testing::TempDir tmp;
  const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());

  const auto cloned = quarnel({"assess", url, "-f", "json", "--only", "persistent_identifier"});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.stderr_text;
  EXPECT_EQ(cloned.stderr_text, "quarnel: cloning " + url + "\n");
  const auto report = json::parse(cloned.stdout_text);
  EXPECT_EQ(report["repository"]["url"], url);
  EXPECT_EQ(report["repository"]["path"], url);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the clone is removed";

  const auto in_place =
      quarnel({"assess", bare.string(), "-f", "json", "--only", "persistent_identifier"});
  ASSERT_EQ(in_place.exit_code, 0) << in_place.stderr_text;
  EXPECT_EQ(in_place.stderr_text, "");
  const auto bare_report = json::parse(in_place.stdout_text);
  EXPECT_EQ(bare_report["repository"]["path"], bare.string());
  // The bare directory holds no files of the checkout; the clone holds its committed identifier.
  EXPECT_LT(bare_report["indicators"][0]["score"].get<double>(),
            report["indicators"][0]["score"].get<double>());
}

// A URL whose clone has no commits (an empty repository, or a plain web server that answers
// every request) is still assessed and reported, but the results are those of an empty
// checkout: one warning says so, under -q too.
TEST(Cli, AnEmptyCloneIsSaid) {
  testing::TempDir remote;
  const auto bare = remote / "empty.git";
  testing::run_checked({"git", "init", "-q", "--bare", bare.string()}, remote.path());
  testing::HttpServer web;
  web.reply("/tool/info/refs", 200, "", "text/plain");
  struct Case {
    std::string url;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"file://" + bare.string(), "file://" + bare.string()},
      {"http://user:S3CRET@127.0.0.1:" + std::to_string(web.port()) + "/tool", web.url("/tool")},
  };
  testing::TempDir tmp;
  const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto run = quarnel({"assess", c.url, "-q"});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "quarnel: warning: the repository at " + c.shown +
                                   " has no commits; the assessment sees an empty checkout\n");
    EXPECT_TRUE(run.stdout_text.starts_with("Assessment Results\n")) << run.stdout_text;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the clone is removed";
  }
}

}  // namespace
}  // namespace quarnel::cli
