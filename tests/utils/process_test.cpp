/*
 * Tests for `run` and `kill_running_children`. Each test starts real programs, mostly through
 * `sh`, and checks the `Completed` result or the exception thrown. The behaviours covered are exit
 * status, signals, capture of both streams, deadlines that kill the whole process group, working
 * directory, per-child environment, start failures, UTF-8 decoding, line-end translation, output
 * limits, inherited descriptors, process groups, sessions and signal masks. `process_ended` and
 * `read_pid` follow grandchildren that a shell reports through a pid file. `child_environment` and
 * `entries_named` turn the output of `env -0` into entries that can be compared.
 */
#include "quarnel/utils/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/text.hpp"
#include "support/fixtures.hpp"

namespace quarnel::utils::process {
namespace {

using namespace std::chrono_literals;
using quarnel::testing::ScopedEnv;
using quarnel::testing::TempDir;
using quarnel::testing::WorkingDirectory;
namespace stdfs = std::filesystem;

// Writes a `#!/bin/sh` script and sets its mode to owner_all, so a PATH lookup could find it as
// executable.
stdfs::path write_script(const TempDir& dir, const stdfs::path& relative, const std::string& body) {
  const auto file = dir.write(relative, "#!/bin/sh\n" + body);
  stdfs::permissions(file, stdfs::perms::owner_all);
  return file;
}

Completed sh(const std::string& script, const RunOptions& options = {}) {
  return run({"sh", "-c", script}, options);
}

// True once `pid` is gone or only a zombie waiting for its new parent; bounded, never timed.
bool process_ended(pid_t pid) {
  // There are at most 500 polls 10 ms apart, so this gives up after about 5 s.
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // A missing stat file means the pid has already been reaped.
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter comes two characters after the last ')', since the command name in
    // parentheses may itself hold ')' or spaces. 'Z' marks a zombie and 'X' a dead task.
    const auto close_paren = line.rfind(')');
    if (close_paren != std::string::npos && close_paren + 2 < line.size() &&
        (line[close_paren + 2] == 'Z' || line[close_paren + 2] == 'X')) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Returns 0 when the file is missing or holds no number, so callers check for a value greater than
// 0.
pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

struct ExitCase {
  std::string script;
  int exit_code;
};

TEST(ProcessRun, ReportsExitStatusOrNegativeSignal) {
  const std::vector<ExitCase> cases = {
      {"exit 0", 0},     {"exit 1", 1},          {"exit 3", 3},
      {"exit 255", 255}, {"kill -TERM $$", -15}, {"kill -KILL $$", -9},
  };
  // `ok()` must be true exactly when the exit code is 0, and negative codes from a signal count as
  // failure.
  for (const auto& c : cases) {
    const Completed done = sh(c.script);
    EXPECT_EQ(done.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(done.ok(), c.exit_code == 0) << c.script;
  }
}

TEST(ProcessRun, CapturesBothStreamsSeparately) {
  const Completed done = sh("printf out; printf err >&2; printf more");
  EXPECT_EQ(done.stdout_text, "outmore");
  EXPECT_EQ(done.stderr_text, "err");
}

TEST(ProcessRun, ArgumentsReachTheProgramUnsplitAndUnexpanded) {
  // The arguments are passed without a shell: spaces, `$HOME`, `*`, quotes and the empty string
  // all arrive as written.
  const Completed done = run({"printf", "%s|", "two words", "$HOME", "*", "'q'", ""});
  EXPECT_EQ(done.stdout_text, "two words|$HOME|*|'q'||");
}

TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Standard error is filled first: a reader that waits on standard output alone would hang
  // once the child blocks on a full error pipe.
  const Completed done =
      sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o");
  ASSERT_TRUE(done.ok());
  // 1 << 20 equals the 1048576 bytes that each `head` writes.
  EXPECT_EQ(done.stdout_text, std::string(1 << 20, 'o'));
  EXPECT_EQ(done.stderr_text, std::string(1 << 20, 'e'));
}

TEST(ProcessRun, TimeOutKillsTheWholeGroupIncludingGrandchildren) {
  TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  // The grandchild keeps both pipes open, so reading alone would never end.
  const std::string script = "sleep 30 & echo $! > '" + pid_file.string() + "'; wait";
  RunOptions options;
  options.timeout = 300ms;
  try {
    sh(script, options);
    FAIL() << "no time-out";
  } catch (const ProcessTimeout& e) {
    // A 300 ms deadline is shown as "0.3 s".
    EXPECT_STREQ(e.what(), "sh timed out after 0.3 s");
  }
  // The shell wrote the grandchild's pid before waiting, so the file exists once the time-out
  // fires.
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  // The grandchild ends only if the time-out killed the whole group, not just `sh`.
  EXPECT_TRUE(process_ended(grandchild));
}

TEST(ProcessRun, TimeOutMessageNamesWholeSeconds) {
  RunOptions options;
  options.timeout = 1000ms;
  try {
    run({"sleep", "30"}, options);
    FAIL() << "no time-out";
  } catch (const ProcessTimeout& e) {
    // A whole-second deadline is shown without a fractional part: 1000 ms gives "1 s".
    EXPECT_STREQ(e.what(), "sleep timed out after 1 s");
  }
}

TEST(ProcessRun, ChildThatClosedItsStreamsIsStillWaitedForWithinTheDeadline) {
  RunOptions options;
  options.timeout = 300ms;
  // Both pipes hit end of file at once, so the deadline must still govern the wait for the child's
  // exit.
  EXPECT_THROW(sh("exec >/dev/null 2>&1; sleep 30", options), ProcessTimeout);
}

TEST(ProcessRun, RunsInTheGivenWorkingDirectory) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  const Completed done = run({"pwd", "-P"}, options);
  // `pwd -P` prints the physical path with links resolved, so the expected value is canonicalised
  // too.
  EXPECT_EQ(done.stdout_text, std::filesystem::canonical(dir.path()).string() + "\n");
}

// The child's environment as `env -0` prints it: every NAME=VALUE entry, in order.
std::vector<std::string> child_environment(const RunOptions& options) {
  const std::string printed = run({"env", "-0"}, options).stdout_text;
  std::vector<std::string> entries;
  // Each entry ends in NUL. `"A=1\0B=2\0"` gives {"A=1", "B=2"}. A final entry without a NUL runs
  // to the end, because `find` returns npos.
  for (std::size_t start = 0; start < printed.size();) {
    const std::size_t end = printed.find('\0', start);
    entries.push_back(printed.substr(start, end - start));
    start = end == std::string::npos ? printed.size() : end + 1;
  }
  return entries;
}

std::vector<std::string> entries_named(const std::vector<std::string>& entries,
                                       const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : entries) {
    // The "=" stops a name from matching a longer name that merely shares its prefix.
    if (entry.starts_with(name + "=")) found.push_back(entry);
  }
  return found;
}

TEST(ProcessRun, EnvironmentSettingsReachOnlyTheirChild) {
  const ScopedEnv kept("QUARNEL_TEST_KEPT", "kept");
  const ScopedEnv replaced("QUARNEL_TEST_REPLACED", "old");
  const ScopedEnv added("QUARNEL_TEST_ADDED");
  ::unsetenv("QUARNEL_TEST_ADDED");
  const ScopedEnv removed("QUARNEL_TEST_REMOVED", "there");
  const ScopedEnv set_then_removed("QUARNEL_TEST_SET_THEN_REMOVED", "there");
  RunOptions options;
  // The cases below show that the last setting of a name wins ("first", then "new"), that
  // `std::nullopt` removes a name, and that removing a name never set is not an error.
  options.environment = {{"QUARNEL_TEST_REPLACED", "first"},
                         {"QUARNEL_TEST_ADDED", "a=b c"},
                         {"QUARNEL_TEST_REPLACED", "new"},
                         {"QUARNEL_TEST_EMPTY", ""},
                         {"QUARNEL_TEST_REMOVED", std::nullopt},
                         {"QUARNEL_TEST_SET_THEN_REMOVED", "x"},
                         {"QUARNEL_TEST_SET_THEN_REMOVED", std::nullopt},
                         {"QUARNEL_TEST_NEVER_THERE", std::nullopt}};
  const auto entries = child_environment(options);
  struct Case {
    std::string name;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"QUARNEL_TEST_KEPT", {"QUARNEL_TEST_KEPT=kept"}},
      {"QUARNEL_TEST_REPLACED", {"QUARNEL_TEST_REPLACED=new"}},
      {"QUARNEL_TEST_ADDED", {"QUARNEL_TEST_ADDED=a=b c"}},
      {"QUARNEL_TEST_EMPTY", {"QUARNEL_TEST_EMPTY="}},
      {"QUARNEL_TEST_REMOVED", {}},
      {"QUARNEL_TEST_SET_THEN_REMOVED", {}},
      {"QUARNEL_TEST_NEVER_THERE", {}},
      {"PATH", {"PATH=" + std::string(::getenv("PATH"))}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries_named(entries, c.name), c.entries) << c.name;

  // This process and its next child keep the environment they had.
  EXPECT_STREQ(::getenv("QUARNEL_TEST_REPLACED"), "old");
  EXPECT_EQ(::getenv("QUARNEL_TEST_ADDED"), nullptr);
  // Default options show that the overrides did not persist into the next child.
  EXPECT_EQ(entries_named(child_environment({}), "QUARNEL_TEST_REPLACED"),
            std::vector<std::string>{"QUARNEL_TEST_REPLACED=old"});
}

// If the environment were changed process-wide while starting a child, one thread's child could
// see another thread's slot.
TEST(ProcessRun, ConcurrentRunsKeepTheirEnvironmentsApart) {
  constexpr int kThreads = 8;
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &seen] {
      RunOptions options;
      options.environment = {{"QUARNEL_TEST_SLOT", std::to_string(i)}};
      for (int round = 0; round < 5; ++round) {
        seen[i] += sh("printf %s \"$QUARNEL_TEST_SLOT\"", options).stdout_text;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Five rounds each append the thread's digit, so thread 3 must see "33333".
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], std::string(5, '0' + i));
}

TEST(ProcessRun, UnusableStartsRaiseStartErrorNotExit127) {
  TempDir dir;
  const auto file = dir.write("plain-file", "x");
  const auto not_executable = dir.write("not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    std::vector<EnvVar> environment = {};
  };
  // Each of these must raise `ProcessStartError` before anything runs, rather than come back as a
  // completed child with exit 127.
  const std::vector<Case> cases = {
      {"missing program", {"quarnel-no-such-program-xyz"}, std::nullopt},
      {"missing directory", {"true"}, dir / "missing"},
      {"directory is a file", {"true"}, file},
      {"not executable", {not_executable.string()}, std::nullopt},
      {"empty argv", {}, std::nullopt},
      {"NUL in an argument", {"echo", std::string("a\0b", 3)}, std::nullopt},
      {"empty variable name", {"true"}, std::nullopt, {{"", "x"}}},
      {"'=' in a variable name", {"true"}, std::nullopt, {{"A=B", "x"}}},
      {"NUL in a variable name", {"true"}, std::nullopt, {{std::string("A\0B", 3), "x"}}},
      {"NUL in a variable value", {"true"}, std::nullopt, {{"A", std::string("x\0y", 3)}}},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.cwd = c.cwd;
    options.environment = c.environment;
    EXPECT_THROW(run(c.argv, options), ProcessStartError) << c.name;
  }
}

// A checkout may hold a file named like a tool. With an empty, "." or relative entry in PATH,
// a lookup made after the child has changed into the checkout would start that file.
TEST(ProcessRun, ProgramInTheChildsDirectoryNeverRuns) {
  TempDir checkout;
  TempDir elsewhere;
  const auto marker = checkout / "ran";
  // "git" catches an empty or "." entry, and "sub/git" catches the relative "sub" entry.
  for (const auto& relative : {stdfs::path("git"), stdfs::path("sub/git")}) {
    write_script(checkout, relative, "touch '" + marker.string() + "'\necho planted\n");
  }
  const std::string system_path = ::getenv("PATH");
  struct Case {
    std::string path;
    stdfs::path caller_dir;
    bool found;  // whether a real git remains on the absolute entries
  };
  // The last two cases have no absolute entry, so there is no git to find and starting it must
  // fail.
  const std::vector<Case> cases = {
      {":" + system_path, elsewhere.path(), true},
      {"." + (":" + system_path), elsewhere.path(), true},
      {"sub:" + system_path, elsewhere.path(), true},
      {":" + system_path, checkout.path(), true},
      {".:sub", checkout.path(), false},
      {":", elsewhere.path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " from " + c.caller_dir.string());
    const ScopedEnv path("PATH", c.path);
    const WorkingDirectory caller(c.caller_dir);
    RunOptions options;
    options.cwd = checkout.path();
    if (c.found) {
      EXPECT_TRUE(run({"git", "--version"}, options).stdout_text.starts_with("git version "));
    } else {
      EXPECT_THROW(run({"git", "--version"}, options), ProcessStartError);
    }
    // The marker proves the planted script never ran, whether or not git was found.
    EXPECT_FALSE(stdfs::exists(marker));
  }
}

TEST(ProcessRun, StartErrorNamesTheProgram) {
  try {
    run({"quarnel-no-such-program-xyz"});
    FAIL() << "started";
  } catch (const ProcessStartError& e) {
    EXPECT_NE(std::string(e.what()).find("quarnel-no-such-program-xyz"), std::string::npos);
    // The message carries the system error text along with the program name.
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST(ProcessRun, InvalidUtf8OnEitherStreamIsADecodeError) {
  // Byte 0xFF never occurs in UTF-8, and C0 80 is an overlong form. Both streams are checked.
  EXPECT_THROW(sh("printf 'ok\\377'"), DecodeError);
  EXPECT_THROW(sh("printf '\\300\\200' >&2"), DecodeError);
}

TEST(ProcessRun, LineEndsAreTranslated) {
  // CRLF and a lone CR both become LF.
  const Completed done = sh("printf 'a\\r\\nb\\rc\\n'; printf 'x\\r\\n' >&2");
  EXPECT_EQ(done.stdout_text, "a\nb\nc\n");
  EXPECT_EQ(done.stderr_text, "x\n");
}

TEST(ProcessRun, OutputPastTheLimitKillsTheChild) {
  RunOptions options;
  options.max_output = 64 * 1024;
  // `yes` never stops by itself: only the limit ends this run.
  EXPECT_THROW(run({"yes"}, options), OutputLimitExceeded);
  options.max_output = 4;
  EXPECT_THROW(sh("printf 12345 >&2", options), ProcessStartError);
  // Output exactly at the limit (4 bytes) is still accepted.
  EXPECT_EQ(sh("printf 1234", options).stdout_text, "1234");
}

TEST(ProcessRun, ChildGetsNoDescriptorOfTheCaller) {
  TempDir dir;
  // Opened without close-on-exec, as code elsewhere in the process might.
  const int fd = ::open(dir.write("held", "x").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const Completed done = sh("ls /proc/$$/fd");
  ::close(fd);
  // The open descriptor lacks close-on-exec, so only 0, 1 and 2 appearing shows that `run` closes
  // everything else for the child.
  EXPECT_EQ(done.stdout_text, "0\n1\n2\n");
}

TEST(ProcessRun, ChildLeadsItsOwnProcessGroup) {
  // Field 5 of `/proc/<pid>/stat` is the process group, and `echo $$` prints the shell's pid. The
  // two lines are equal only if the shell leads its own group.
  const Completed done = sh("cut -d' ' -f5 /proc/$$/stat; echo $$");
  const auto newline = done.stdout_text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(done.stdout_text.substr(0, newline) + "\n", done.stdout_text.substr(newline + 1));
  // The group must also differ from the test's own.
  EXPECT_NE(done.stdout_text.substr(0, newline), std::to_string(::getpgrp()));
}

// Without a terminal the child leads a session of its own, which has no controlling terminal
// (field 7 of its stat is 0), and reads standard input from /dev/null; its group is still its
// own, so a deadline still ends everything it started.
TEST(ProcessRun, ChildWithoutATerminalLeadsASessionOfItsOwn) {
  RunOptions options;
  options.no_terminal = true;
  const Completed done =
      sh("set -- $(cat /proc/$$/stat); echo \"$1 $5 $6 $7\"; readlink /proc/$$/fd/0", options);
  // Splitting on spaces gives four fields. The last is "0\n/dev/null\n", because newlines do not
  // split it.
  const auto fields = quarnel::utils::text::split(done.stdout_text, " ");
  ASSERT_EQ(fields.size(), 4u) << done.stdout_text;
  const std::string& pid = fields[0];
  EXPECT_EQ(fields[1], pid) << "process group";
  EXPECT_EQ(fields[2], pid) << "session";
  // The session must be a new one, not the test's.
  EXPECT_NE(pid, std::to_string(::getsid(0)));
  EXPECT_EQ(fields[3], "0\n/dev/null\n") << "controlling terminal and standard input";

  TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  options.timeout = 300ms;
  EXPECT_THROW(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; wait", options),
               ProcessTimeout);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_ended(grandchild));
}

// The signal masks of /proc/<pid>/status ("SigBlk", "SigIgn") as numbers.
std::uint64_t status_mask(const std::string& status, const std::string& field) {
  const auto at = status.find("\n" + field + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + field.size() + 2, 32), nullptr, 16);
}

// quarnel blocks SIGINT and SIGTERM to wait for them on a thread of its own, and a caller may
// have them ignored; git must still be stoppable by them.
TEST(ProcessRun, ChildGetsDefaultSignalsWhateverTheCallerBlocksOrIgnores) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t saved_mask;
  // A child made by fork inherits the calling thread's mask, and ignored signals stay ignored
  // across exec. `run` therefore has to reset both for the child.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_int {};
  struct sigaction saved_quit {};
  ::sigaction(SIGINT, &ignore, &saved_int);
  ::sigaction(SIGQUIT, &ignore, &saved_quit);

  // `cat` reads its own status, which shows the mask and ignored set it started with.
  const std::string status = run({"cat", "/proc/self/status"}).stdout_text;

  ::sigaction(SIGINT, &saved_int, nullptr);
  ::sigaction(SIGQUIT, &saved_quit, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  const std::uint64_t stop_signals =
      (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGQUIT - 1));
  EXPECT_EQ(status_mask(status, "SigBlk") & stop_signals, 0u) << status;
  EXPECT_EQ(status_mask(status, "SigIgn") & stop_signals, 0u) << status;
}

// Runs in a child process of the test, since a stop cannot be undone.
TEST(ProcessStop, EndsRunningChildrenAndStartsNoMore) {
  // The block runs in a death-test child process. It exits with 0 only if the sleeper was killed
  // by SIGKILL and a later `run` was refused.
  EXPECT_EXIT(
      {
        TempDir dir;
        const auto pid_file = dir / "sleeper.pid";
        std::optional<Completed> waited;
        std::thread runner([&] {
          // `exec` keeps the shell's pid for `sleep`, so the pid written is the sleeper's. The 60
          // s deadline keeps the time-out from being what ends it.
          waited = sh("echo $$ > '" + pid_file.string() + "'; exec sleep 30",
                      RunOptions{.timeout = 60s});
        });
        for (int attempt = 0; attempt < 1000 && read_pid(pid_file) <= 0; ++attempt) {
          // Polls for up to about 10 s until the child has written its pid, so the stop comes
          // after it started.
          std::this_thread::sleep_for(10ms);
        }
        kill_running_children();
        runner.join();
        bool refused = false;
        try {
          run({"true"});
        } catch (const ProcessStartError&) {
          // Only a `ProcessStartError` counts as refused, and any other exception escapes the
          // block.
          refused = true;
        }
        std::_Exit(waited && waited->exit_code == -SIGKILL && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessRun, ConcurrentRunsKeepTheirOutputApart) {
  constexpr int kThreads = 8;
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &outputs] {
      for (int round = 0; round < 5; ++round) {
        outputs[i] += sh("printf " + std::to_string(i)).stdout_text;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The same per-thread check as for environments, here for the captured output of concurrent
  // runs.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(outputs[i], std::string(5, '0' + i));
}

}  // namespace
}  // namespace quarnel::utils::process
