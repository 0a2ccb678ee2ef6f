// The built executable and the programs it starts: which git runs, a git that never answers or
// refuses the checkout or answers too much, an interrupted run and a clone that fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/cli/app.hpp"
#include "quarnel/utils/forge.hpp"
#include "quarnel/utils/git.hpp"
#include "quarnel/utils/json.hpp"
#include "quarnel/utils/log.hpp"
#include "quarnel/utils/process.hpp"
#include "quarnel/utils/text.hpp"
#include "support/executable.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/scoped_timeout.hpp"

extern char** environ;

namespace quarnel::cli {
namespace {

namespace stdfs = std::filesystem;
namespace process = utils::process;
namespace json = utils::json;
using testing::GitFixture;
using testing::ScopedCloneTimeout;
using testing::ScopedEnv;
using testing::TempDir;

std::string system_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

process::Completed quarnel(const std::vector<std::string>& args, const stdfs::path& cwd) {
  return testing::run_quarnel(args, cwd);
}

stdfs::path write_script(const TempDir& dir, const stdfs::path& relative, const std::string& body) {
  const auto file = dir.write(relative, "#!/bin/sh\n" + body);
  stdfs::permissions(file, stdfs::perms::owner_all);
  return file;
}

// A committed checkout that also holds an executable "git" of its own.
TEST(QuarnelChildren, GitOfTheCheckoutNeverRuns) {
  GitFixture repo;
  repo.commit_file("README.md", "# tool\n");
  TempDir elsewhere;
  const auto marker = elsewhere / "planted-git-ran";
  write_script(repo.dir(), "git", "touch '" + marker.string() + "'\necho planted\n");
  const std::string head = utils::text::strip(repo.git({"rev-parse", "HEAD"}));

  struct Case {
    std::string path;
    stdfs::path cwd;
  };
  const std::vector<Case> cases = {
      {":" + system_path(), elsewhere.path()},
      {".:" + system_path(), elsewhere.path()},
      {":" + system_path(), repo.path()},
      {".:" + system_path(), repo.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " from " + c.cwd.string());
    const ScopedEnv path("PATH", c.path);
    const auto done = quarnel(
        {"assess", repo.path().string(), "-q", "-f", "json", "--only", "development_provenance"},
        c.cwd);
    EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
    EXPECT_EQ(json::parse(done.stdout_text)["repository"]["commit"], head);
    EXPECT_FALSE(stdfs::exists(marker));
  }
}

// Whoever starts quarnel may have SIGCHLD ignored, which has the kernel reap every child as it
// ends: git's answers would be lost with their exit statuses, and the report would show no
// commit as if git had found none. The answers are read all the same.
TEST(QuarnelChildren, GitIsAnsweredWhenTheCallerIgnoresSigchld) {
  GitFixture repo;
  repo.commit_file("README.md", "# tool\n");
  const std::string head = utils::text::strip(repo.git({"rev-parse", "HEAD"}));
  const std::string branch = utils::text::strip(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}));
  const TempDir elsewhere;
  process::RunOptions options;
  options.cwd = elsewhere.path();
  options.timeout = std::chrono::seconds(120);
  const auto done = process::run(
      {"/usr/bin/env", "--ignore-signal=CHLD", testing::quarnel_binary(), "assess",
       repo.path().string(), "-q", "-f", "json", "--only", "development_provenance"},
      options);
  ASSERT_EQ(done.exit_code, 0) << done.stderr_text;
  EXPECT_EQ(done.stderr_text, "");
  const auto report = json::parse(done.stdout_text);
  EXPECT_EQ(report["repository"]["commit"], head);
  EXPECT_EQ(report["repository"]["branch"], branch);
}

// The checkout's configuration names a command for fetches from its promisor remote; the
// assessment fetches nothing, so the command never runs and nothing under .git changes.
TEST(QuarnelChildren, PromisorRemoteOfTheCheckoutNeverRuns) {
  const testing::PromisorCheckout checkout;
  const TempDir home;
  const ScopedEnv home_env("HOME", home.path().string());
  const auto before = testing::snapshot_tree(checkout.path() / ".git");
  const auto done = quarnel({"assess", checkout.path().string(), "-q"}, home.path());
  EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
  EXPECT_FALSE(stdfs::exists(home / "PWNED"));
  EXPECT_EQ(testing::snapshot_tree(checkout.path() / ".git"), before);
}

// As root, git refuses a checkout that another user owns: the assessment says so once, with the
// way to allow it, and reports what git answered (nothing), without overriding the refusal. The
// refusal changes the results, so -q, which silences the other warnings, still shows it.
TEST(QuarnelChildren, CheckoutThatGitRefusesIsSaidOnce) {
  GitFixture repo;
  repo.commit_file("README.md", "# tool\n");
  repo.git({"remote", "add", "origin", "https://example.invalid/group/tool.git"});
  if (!testing::give_to_another_user(repo.path())) {
    GTEST_SKIP() << "this process may not give files to another user";
  }
  const TempDir elsewhere;
  const std::string at = repo.path().string();
  for (const std::string level : {"", "-q"}) {
    SCOPED_TRACE(level.empty() ? "default level" : level);
    std::vector<std::string> args{"assess", at, "-f", "json"};
    if (!level.empty()) args.push_back(level);
    const auto done = quarnel(args, elsewhere.path());
    EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
    EXPECT_EQ(done.stderr_text,
              "quarnel: warning: git refuses " + at +
                  ": detected dubious ownership in repository at '" + at +
                  "'; to allow it, run: git config --global --add safe.directory " + at + "\n");
    const auto report = json::parse(done.stdout_text);
    EXPECT_TRUE(report["repository"]["url"].is_null()) << report["repository"];
    EXPECT_TRUE(report["repository"]["commit"].is_null()) << report["repository"];
  }
}

// git reads an origin URL of any size from .git/config; past the read limit it is no answer, so
// none of the checks that read the URL takes it whole, and the assessment stays small.
TEST(QuarnelChildren, OriginPastTheReadLimitIsNoAnswer) {
  GitFixture repo;
  repo.commit_file("README.md", "# tool\n");
  std::ofstream(repo.path() / ".git/config", std::ios::app)
      << "[remote \"origin\"]\n\turl = https://example.invalid/" << std::string(9 << 20, '/')
      << "\n";
  const TempDir elsewhere;
  // One check at a time: every further thread reserves address space of its own (its stack,
  // its malloc arena) whatever the input, which the cap would count against this bound.
  const auto done = testing::run_quarnel_bounded(
      {"assess", repo.path().string(), "-f", "json", "-q", "-j", "1"}, elsewhere.path(), {});
  ASSERT_EQ(done.exit_code, 0) << done.stderr_text.substr(0, 2000);
  EXPECT_TRUE(json::parse(done.stdout_text)["repository"]["url"].is_null());
}

// Fields of /proc/<pid>/stat after the command name: state, parent, ...; empty once gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const pid_t pid : all_pids()) {
    const auto fields = stat_fields(pid);
    if (fields.size() > 1 && fields[1] == std::to_string(parent)) children.push_back(pid);
  }
  return children;
}

// Live processes (zombies do not count) whose working directory is `dir`.
std::vector<pid_t> working_in(const stdfs::path& dir) {
  std::vector<pid_t> found;
  const auto wanted = stdfs::canonical(dir);
  for (const pid_t pid : all_pids()) {
    std::error_code ec;
    const auto cwd = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (!ec && cwd == wanted) found.push_back(pid);
  }
  return found;
}

// Gone, or a zombie waiting for its new parent. Bounded, never timed.
bool ended(pid_t pid) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto fields = stat_fields(pid);
    if (fields.empty() || fields[0] == "Z" || fields[0] == "X") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Polls `ready` until it holds; false when it never does within a generous bound.
template <typename Predicate>
bool eventually(Predicate ready) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A committed checkout whose git blocks for good: .git/HEAD is a FIFO that nobody writes. The
// git on PATH counts its starts in the checkout's sibling directory, then runs the real one.
class BlockingCheckout : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto real_git = process::find_program("git");
    ASSERT_TRUE(real_git);
    repo_.commit_file("README.md", "# tool\n");
    stdfs::remove(checkout() / ".git/HEAD");
    ASSERT_EQ(::mkfifo((checkout() / ".git/HEAD").c_str(), 0600), 0);
    write_script(bin_, "git",
                 "echo started >> '" + (bin_ / "starts").string() + "'\nexec '" +
                     real_git->string() + "' \"$@\"\n");
    path_.emplace("PATH", bin_.path().string() + ":" + system_path());
  }
  void TearDown() override {
    // A git left blocked by a failing run would stay blocked for good.
    for (const pid_t pid : working_in(checkout())) ::kill(pid, SIGKILL);
  }

  const stdfs::path& checkout() const { return repo_.path(); }
  const TempDir& scratch() const { return scratch_; }
  long git_starts() const {
    std::ifstream in(bin_ / "starts");
    long lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  GitFixture repo_;
  TempDir bin_;
  TempDir scratch_;
  std::optional<ScopedEnv> path_;
};

// The run at the default level and under -q: a git that did not answer changes the results, so
// -q, which silences the other warnings, still shows it.
class UnansweredAssessment : public BlockingCheckout,
                             public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UnansweredAssessment, AsksGitOnceAndWarnsOnce) {
  // One check at a time, so that exactly one query is under way when git first fails to answer.
  std::vector<std::string> args{"assess", checkout().string(), "-j", "1"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  const auto done = quarnel(args, scratch().path());
  EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
  EXPECT_EQ(git_starts(), 1);
  EXPECT_EQ(done.stderr_text, "quarnel: warning: git did not answer in " + checkout().string() +
                                  "; no further git queries are made for this checkout\n");
}

INSTANTIATE_TEST_SUITE_P(Levels, UnansweredAssessment,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-q"}),
                         [](const auto& info) {
                           return std::string(info.param.empty() ? "Default" : "Quiet");
                         });

// Which standard stream of a background run is a pipe whose reader is already gone, as when
// `quarnel ... | head` has printed its lines or an SSH session has closed.
enum class BrokenPipe { None, Stdout, Stderr };

// The executable started in the background, as a shell starts a job, to be signalled; the stop
// signals are at their default in it, however the test process was started. Its standard output
// and error go to "stdout" and "stderr" in `logs`, but for a broken one. A `program` given is
// started with the arguments instead (a shell that runs the executable).
class Background {
 public:
  Background(std::vector<std::string> args, const stdfs::path& cwd, const stdfs::path& logs,
             BrokenPipe broken = BrokenPipe::None,
             const std::optional<stdfs::path>& program = std::nullopt) {
    args.insert(args.begin(), program ? program->string() : testing::quarnel_binary());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (broken != BrokenPipe::None) {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
      ::close(pipe_fds[0]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const int fd : {1, 2}) {
      if ((fd == 1 && broken == BrokenPipe::Stdout) || (fd == 2 && broken == BrokenPipe::Stderr)) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
      } else {
        posix_spawn_file_actions_addopen(&actions, fd,
                                         (logs / (fd == 1 ? "stdout" : "stderr")).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
    }
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const testing::DefaultSignals signals;
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, signals.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (rc != 0) pid_ = 0;
  }
  ~Background() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  // The status as waitpid gives it.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return status;
  }

 private:
  pid_t pid_ = 0;
  bool waited_ = false;
};

std::string signal_name(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// How a process ended, as waitpid tells it: "exit 2", or "killed by SIGINT", with
// " (core dumped)" when the signal left a core dump.
std::string ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "killed by " + signal_name(WTERMSIG(status)) +
           (WCOREDUMP(status) ? " (core dumped)" : "");
  }
  return "status " + std::to_string(status);
}

// The soft limit on core dumps raised to the hard one while it lives, so that a process it
// starts that dies of a signal whose default action dumps core (SIGQUIT) does so unless it
// prevents it itself.
class CoreDumpsAllowed {
 public:
  CoreDumpsAllowed() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  ~CoreDumpsAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreDumpsAllowed(const CoreDumpsAllowed&) = delete;
  CoreDumpsAllowed& operator=(const CoreDumpsAllowed&) = delete;

 private:
  rlimit saved_{};
};

// Entries of `dir` named like a core dump ("core", "core.1234").
std::vector<std::string> core_files(const stdfs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("core")) found.push_back(name);
  }
  return found;
}

class InterruptedAssessment : public BlockingCheckout, public ::testing::WithParamInterface<int> {
 protected:
  // Waits until git blocks on the checkout under `quarnel`, as a user's Ctrl-C would find it,
  // and sends quarnel the signal; the children it had.
  std::vector<pid_t> stop_when_blocked(pid_t quarnel) {
    std::vector<pid_t> children;
    const bool blocked = eventually([&] {
      children = children_of(quarnel);
      return !children.empty() && !working_in(checkout()).empty();
    });
    EXPECT_TRUE(blocked);
    if (blocked) {
      EXPECT_EQ(::kill(quarnel, GetParam()), 0);
    }
    return children;
  }
};

// A stopped run ends its children and then itself by the signal it was sent, so that a script
// around it stops as it would for any command that the signal ends. SIGQUIT leaves no core file
// in the user's directory.
TEST_P(InterruptedAssessment, EndsTheBlockedGitAndThenItselfByTheSignal) {
  const int signal = GetParam();
  std::optional<Background> run;
  {
    const CoreDumpsAllowed core_dumps;
    run.emplace(std::vector<std::string>{"assess", checkout().string()}, scratch().path(),
                scratch().path());
  }
  ASSERT_GT(run->pid(), 0);
  const auto children = stop_when_blocked(run->pid());
  EXPECT_EQ(ending(run->wait()), "killed by " + signal_name(signal));
  for (const pid_t child : children) EXPECT_TRUE(ended(child)) << child;
  EXPECT_TRUE(eventually([&] { return working_in(checkout()).empty(); }));
  EXPECT_EQ(core_files(scratch().path()), std::vector<std::string>{});
}

// The status a shell shows for the stopped run is 128 + the signal's number: 129, 130, 131, 143.
TEST_P(InterruptedAssessment, ShowsTheShellTheSignalsStatus) {
  const auto shell = process::find_program("sh");
  ASSERT_TRUE(shell);
  Background run({"-c", "\"$0\" \"$@\"; echo \"$?\"", testing::quarnel_binary(), "assess",
                  checkout().string()},
                 scratch().path(), scratch().path(), BrokenPipe::None, *shell);
  ASSERT_GT(run.pid(), 0);
  pid_t quarnel = 0;
  ASSERT_TRUE(eventually([&] {
    const auto children = children_of(run.pid());
    quarnel = children.empty() ? 0 : children.front();
    return quarnel > 0;
  }));
  stop_when_blocked(quarnel);
  EXPECT_EQ(ending(run.wait()), "exit 0");
  std::ifstream out(scratch() / "stdout");
  const std::string shown{std::istreambuf_iterator<char>(out), {}};
  EXPECT_EQ(shown, std::to_string(128 + GetParam()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedAssessment,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM),
                         [](const auto& info) { return signal_name(info.param); });

struct CloneStopCase {
  int signal;
  bool keep;
};

void PrintTo(const CloneStopCase& c, std::ostream* out) {
  *out << signal_name(c.signal) << (c.keep ? " with --keep-clone" : "");
}

// A URL target whose clone is under way: the git on PATH fills the clone directory and then
// waits, as a slow download would. Stopped then, the run removes the clone, under --keep-clone
// too.
class InterruptedClone : public ::testing::TestWithParam<CloneStopCase> {
 protected:
  void SetUp() override {
    write_script(bin_, "git",
                 "for dest; do :; done\necho $$ > '" + pid_file().string() +
                     "'\necho '# tool' > \"$dest/README.md\"\nexec sleep 60\n");
    path_.emplace("PATH", bin_.path().string() + ":" + system_path());
  }
  void TearDown() override {
    if (const pid_t pid = git_pid(); pid > 0 && !ended(pid)) ::kill(pid, SIGKILL);
  }

  stdfs::path pid_file() const { return bin_ / "git.pid"; }
  pid_t git_pid() const {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // The clone directories in the temporary directory quarnel is given.
  std::vector<stdfs::path> clones() const {
    std::vector<stdfs::path> found;
    for (const auto& entry : stdfs::directory_iterator(tmp_.path())) {
      if (entry.path().filename().string().starts_with("quarnel-")) found.push_back(entry.path());
    }
    return found;
  }

  TempDir bin_;
  TempDir tmp_;
  TempDir logs_;
  std::optional<ScopedEnv> path_;
};

TEST_P(InterruptedClone, RemovesTheCloneEvenIfKeptAndEndsGit) {
  const CloneStopCase c = GetParam();
  std::vector<std::string> args{"assess", "https://example.invalid/group/tool.git"};
  if (c.keep) args.push_back("--keep-clone");
  // The killed git and the stop race to end the run; a few rounds give the wrong winner its
  // chance to show.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    stdfs::remove(pid_file());
    std::optional<Background> run;
    {
      const ScopedEnv tmpdir("TMPDIR", tmp_.path().string());
      run.emplace(args, logs_.path(), logs_.path());
    }
    ASSERT_GT(run->pid(), 0);
    ASSERT_TRUE(eventually([&] {
      const auto dirs = clones();
      return stdfs::exists(pid_file()) && dirs.size() == 1 && stdfs::exists(dirs[0] / "README.md");
    }));
    ASSERT_EQ(::kill(run->pid(), c.signal), 0);
    EXPECT_EQ(ending(run->wait()), "killed by " + signal_name(c.signal));
    EXPECT_TRUE(ended(git_pid()));
    // A clone cut short is no clone to keep, and its path was never said.
    EXPECT_EQ(clones().size(), 0u);
    std::ifstream err(logs_ / "stderr");
    const std::string messages{std::istreambuf_iterator<char>(err), {}};
    EXPECT_EQ(messages, "quarnel: cloning https://example.invalid/group/tool.git\n");
    for (const auto& kept : clones()) stdfs::remove_all(kept);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedClone,
    ::testing::Values(CloneStopCase{SIGHUP, false}, CloneStopCase{SIGINT, false},
                      CloneStopCase{SIGQUIT, false}, CloneStopCase{SIGTERM, false},
                      CloneStopCase{SIGINT, true}),
    [](const auto& info) {
      return signal_name(info.param.signal) + (info.param.keep ? "_KeepClone" : "");
    });

// The stop signal sent, where the report goes, and the stop signals the run is started with
// ignored, as `nohup` leaves SIGHUP and a script's `&` leaves SIGINT and SIGQUIT.
struct StoppedChecksCase {
  int signal;
  bool to_file;
  std::vector<int> ignored;
};

void PrintTo(const StoppedChecksCase& c, std::ostream* out) {
  *out << signal_name(c.signal) << (c.to_file ? " with -o" : " to standard output");
  for (const int ignored : c.ignored) *out << ", " << signal_name(ignored) << " ignored";
}

bool ignores(const StoppedChecksCase& c, int signal) {
  return std::find(c.ignored.begin(), c.ignored.end(), signal) != c.ignored.end();
}

// A URL target (a bare repository, by file://) that the real git clones; every other git
// command then waits, as a git that hangs on the cloned checkout would, until the test writes
// "go" next to the script. Each waiting git adds a line to "waiting" first.
class StoppedChecks : public ::testing::TestWithParam<StoppedChecksCase> {
 protected:
  void SetUp() override {
    const auto real_git = process::find_program("git");
    ASSERT_TRUE(real_git);
    source_.commit_file("README.md", "# tool\n");
    testing::run_checked(
        {"git", "clone", "-q", "--bare", source_.path().string(), (repos_ / "a.git").string()},
        repos_.path());
    const std::string git = "'" + real_git->string() + "'";
    write_script(bin_, "git",
                 "case \" $* \" in *' clone '*) exec " + git + " \"$@\";; esac\necho $$ >> '" +
                     (bin_ / "waiting").string() + "'\nwhile [ ! -e '" + (bin_ / "go").string() +
                     "' ]; do sleep 0.05; done\nexec " + git + " \"$@\"\n");
    path_.emplace("PATH", bin_.path().string() + ":" + system_path());
  }
  // Lets every git still waiting go on, whatever the test left.
  void TearDown() override { std::ofstream(bin_ / "go").put('\n'); }

  std::string url() const { return "file://" + (repos_ / "a.git").string(); }

  testing::GitFixture source_;
  TempDir repos_;
  TempDir bin_;
  TempDir tmp_;
  TempDir work_;
  std::optional<ScopedEnv> path_;
};

// Stopped while its checks wait on git, a run writes nothing of its outcome: no report (to a
// file or to standard output), no "report written", no verdict; it ends its children, removes
// its clone and dies by the signal. A stop signal that was ignored when the run started stays
// ignored, as shells and well-behaved programs leave it: the run then ends as if never sent it.
TEST_P(StoppedChecks, WriteNoOutcomeAndIgnoredSignalsStayIgnored) {
  const StoppedChecksCase c = GetParam();
  std::vector<std::string> args{"assess", url(), "--min-score", "0"};
  if (c.to_file) args.insert(args.end(), {"-o", "r.txt"});
  std::optional<testing::ScopedEnv> tmpdir;
  tmpdir.emplace("TMPDIR", tmp_.path().string());
  std::optional<Background> run;
  if (c.ignored.empty()) {
    run.emplace(args, work_.path(), work_.path());
  } else {
    const auto shell = process::find_program("sh");
    ASSERT_TRUE(shell);
    std::string traps;
    for (const int signal : c.ignored) traps += " " + std::to_string(signal);
    args.insert(args.begin(),
                {"-c", "trap ''" + traps + "; exec \"$0\" \"$@\"", testing::quarnel_binary()});
    run.emplace(args, work_.path(), work_.path(), BrokenPipe::None, *shell);
  }
  tmpdir.reset();
  ASSERT_GT(run->pid(), 0);
  ASSERT_TRUE(eventually([&] { return stdfs::exists(bin_ / "waiting"); }));
  ASSERT_EQ(::kill(run->pid(), c.signal), 0);
  const bool stops = !ignores(c, c.signal);
  // An ignored signal is dropped as it is sent; a git let go then lets the run finish.
  if (!stops) std::ofstream(bin_ / "go").put('\n');
  const std::string status = ending(run->wait());
  std::ifstream out_file(work_ / "stdout");
  const std::string out{std::istreambuf_iterator<char>(out_file), {}};
  std::ifstream err_file(work_ / "stderr");
  const std::string err{std::istreambuf_iterator<char>(err_file), {}};
  const std::string cloning = "quarnel: cloning " + url() + "\n";
  if (stops) {
    EXPECT_EQ(status, "killed by " + signal_name(c.signal));
    EXPECT_EQ(err, cloning);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(stdfs::exists(work_ / "r.txt"));
  } else {
    EXPECT_EQ(status, "exit 0") << err;
    EXPECT_EQ(err, cloning + (c.to_file ? "quarnel: report written to r.txt\n" : "") +
                       "Quality gate: passed\n");
    EXPECT_TRUE(c.to_file ? stdfs::exists(work_ / "r.txt") : out.starts_with("Assessment")) << out;
  }
  EXPECT_TRUE(eventually([&] { return stdfs::is_empty(tmp_.path()); }))
      << "the temporary clone is left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedChecks,
    ::testing::Values(StoppedChecksCase{SIGHUP, true, {}}, StoppedChecksCase{SIGINT, true, {}},
                      StoppedChecksCase{SIGQUIT, true, {}}, StoppedChecksCase{SIGTERM, true, {}},
                      StoppedChecksCase{SIGHUP, false, {}}, StoppedChecksCase{SIGINT, false, {}},
                      StoppedChecksCase{SIGQUIT, false, {}}, StoppedChecksCase{SIGTERM, false, {}},
                      // nohup
                      StoppedChecksCase{SIGHUP, true, {SIGHUP}},
                      // a job a script starts with &
                      StoppedChecksCase{SIGINT, false, {SIGINT, SIGQUIT}},
                      StoppedChecksCase{SIGQUIT, true, {SIGINT, SIGQUIT}},
                      StoppedChecksCase{SIGTERM, true, {SIGINT, SIGQUIT}},
                      StoppedChecksCase{SIGHUP, false, {SIGINT, SIGQUIT}}),
    [](const auto& info) {
      std::string name =
          signal_name(info.param.signal) + (info.param.to_file ? "_File" : "_Stdout");
      for (const int ignored : info.param.ignored) name += "_No" + signal_name(ignored);
      return name;
    });

void PrintTo(BrokenPipe broken, std::ostream* out) {
  *out << (broken == BrokenPipe::Stdout ? "a broken standard output" : "a broken standard error");
}

// A URL target whose clone succeeds at once (the git on PATH fills the directory; every other
// git command fails), assessed with one standard stream whose reader has gone away.
class BrokenOutput : public ::testing::TestWithParam<BrokenPipe> {
 protected:
  void SetUp() override {
    write_script(bin_, "git",
                 "if [ \"$1\" != clone ]; then exit 1; fi\nfor dest; do :; done\n"
                 "echo '# tool' > \"$dest/README.md\"\n");
    path_.emplace("PATH", bin_.path().string() + ":" + system_path());
  }

  TempDir bin_;
  TempDir tmp_;
  TempDir logs_;
  std::optional<ScopedEnv> path_;
};

TEST_P(BrokenOutput, LeavesNoCloneAndSaysWhatItCould) {
  const BrokenPipe broken = GetParam();
  std::optional<Background> run;
  {
    const ScopedEnv tmpdir("TMPDIR", tmp_.path().string());
    run.emplace(std::vector<std::string>{"assess", "https://example.invalid/group/tool.git"},
                logs_.path(), logs_.path(), broken);
  }
  ASSERT_GT(run->pid(), 0);
  const std::string status = ending(run->wait());
  EXPECT_TRUE(stdfs::is_empty(tmp_.path())) << "the temporary clone is left behind";
  if (broken == BrokenPipe::Stdout) {
    // The report could not be written: that is the failure to report, not a silent death.
    EXPECT_EQ(status, "exit 2");
    std::ifstream err(logs_ / "stderr");
    const std::string messages{std::istreambuf_iterator<char>(err), {}};
    EXPECT_NE(messages.find("quarnel: error: cannot write to standard output: Broken pipe\n"),
              std::string::npos)
        << messages;
  } else {
    // Messages that cannot be shown do not stop the assessment; the report still arrives.
    EXPECT_EQ(status, "exit 0");
    std::ifstream out(logs_ / "stdout");
    const std::string report{std::istreambuf_iterator<char>(out), {}};
    EXPECT_TRUE(report.starts_with("Assessment Results\n")) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Pipes, BrokenOutput,
                         ::testing::Values(BrokenPipe::Stdout, BrokenPipe::Stderr),
                         [](const auto& info) {
                           return std::string(info.param == BrokenPipe::Stdout ? "Stdout"
                                                                               : "Stderr");
                         });

// What the executable writes to standard error, write by write: standard error is a socket that
// keeps each write a packet of its own. Standard output goes to /dev/null.
std::vector<std::string> stderr_writes(std::vector<std::string> args, const stdfs::path& cwd) {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return {};
  }
  args.insert(args.begin(), testing::quarnel_binary());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const testing::DefaultSignals signals;
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::vector<std::string> writes;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start quarnel: " << std::strerror(rc);
  } else {
    // Read while it runs, so that it never waits for room; the end comes when it has exited.
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::recv(fds[0], buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      writes.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(fds[0]);
  return writes;
}

// Every line on standard error is written whole, in one write: a run stopped between the
// pieces of one would leave half a line with the shell's prompt after it. The lines of the
// clone, the report, the verdicts and an error, and the logger's.
TEST(WholeLines, EveryLineIsOneWrite) {
  testing::GitFixture source;
  source.commit_file("README.md", "# tool\n");
  TempDir work;
  testing::run_checked(
      {"git", "clone", "-q", "--bare", source.path().string(), (work / "a.git").string()},
      work.path());
  const std::string url = "file://" + (work / "a.git").string();
  TempDir tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const int port = testing::closed_loopback_port();
  ASSERT_GT(port, 0);
  const std::string forge = "http://gitlab.localhost:" + std::to_string(port) + "/grp/proj";
  const std::vector<std::vector<std::string>> runs = {
      {"assess", url, "--keep-clone", "-o", "r.txt", "--min-score", "10", "--target-score", "1",
       "--target-compliance", "gold"},
      {"assess", source.path().string(), "--min-score", "0"},
      {"-v", "assess", source.path().string(), "--url", forge, "--only", "version_identifiers"},
      {"assess", (work / "missing").string()},
      {"assess", "file://" + (work / "missing.git").string()},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(utils::text::join(args, " "));
    const auto writes = stderr_writes(args, work.path());
    EXPECT_FALSE(writes.empty());
    for (const auto& write : writes) {
      EXPECT_TRUE(write.ends_with('\n') && write.find('\n') + 1 == write.size())
          << utils::text::repr(write);
    }
  }
}

TEST(FailedClone, SaysWhyOnOneLineWithoutCredentials) {
  TempDir work;
  const int port = testing::closed_loopback_port();
  ASSERT_GT(port, 0);
  const testing::LocalSsh ssh;
  const std::vector<std::string> urls = {
      testing::LocalSsh::url(work / "missing"),
      "https://u5er-Kq7:t0ken-Zx9w@127.0.0.1:" + std::to_string(port) +
          "/group/tool.git?access_token=s3cret-Vb2q&page=2",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const std::string shown = utils::forge::redact_url(url);
    const auto done = quarnel({"assess", url}, work.path());
    EXPECT_EQ(done.exit_code, 2);
    const auto lines = utils::text::split(done.stderr_text, "\n");
    ASSERT_EQ(lines.size(), 3u) << done.stderr_text;  // progress, the failure, and "" after LF
    EXPECT_EQ(lines[0], "quarnel: cloning " + shown);
    const std::string prefix = "quarnel: error: cannot clone " + shown + ": fatal: ";
    EXPECT_TRUE(lines[1].starts_with(prefix)) << lines[1];

    // What is left once the URL as shown is taken out holds no credential. git's message
    // quotes paths under TMPDIR, which may hold any common word (/tmp/user/1000): the
    // credentials are made-up words that no path holds by chance.
    std::string reason = lines[1].substr(prefix.size());
    for (auto at = reason.find(shown); at != std::string::npos; at = reason.find(shown)) {
      reason.replace(at, shown.size(), "<url>");
    }
    for (const std::string secret : {"u5er-Kq7", "t0ken-Zx9w", "s3cret-Vb2q"}) {
      EXPECT_EQ(reason.find(secret), std::string::npos) << reason;
    }
  }
}

// A server that takes the connection and never answers: the clone gives up at its time-out,
// and the error line says which clone did not finish, as every other failed clone does, with
// the URL shown as every URL is.
TEST(FailedClone, ThatDoesNotFinishInTimeNamesTheUrl) {
  const testing::SilentServer server;
  const ScopedCloneTimeout shorter(std::chrono::milliseconds(1500));
  const std::string url =
      "http://someone:t0ken@" + server.base_url().substr(7) + "/o/tool.git?private_token=s3cret";
  const std::string shown = server.base_url() + "/o/tool.git?private_token=REDACTED";
  const utils::log::Level level = utils::log::level();
  std::ostringstream out;
  std::ostringstream err;
  const int status = run({"assess", url}, out, err);
  utils::log::set_level(level);
  EXPECT_EQ(status, EXIT_USAGE);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "quarnel: cloning " + shown + "\nquarnel: error: cannot clone " + shown +
                           ": git did not finish within 1.5 s\n");
}

// git's whole message is the reason, its lines joined on the one error line: the cause (ssh's
// "Connection refused", the server's "Repository not found", errno) is often on a line after
// the first, or before git's generic follow-up. Only git's "Cloning into" announcement is left
// out: it names the temporary clone, already removed. -v shows each line as git printed it. The
// ssh on GIT_SSH says what the case gives and fails, as ssh does.
TEST(FailedClone, KeepsGitsWholeMessageOnOneLine) {
  TempDir bin;
  const auto ssh = write_script(bin, "ssh", "printf '%b' \"$FAKE_SSH_SAYS\" >&2\nexit 255\n");
  const ScopedEnv command("GIT_SSH_COMMAND");
  ::unsetenv("GIT_SSH_COMMAND");
  const ScopedEnv program("GIT_SSH", ssh.string());
  const ScopedEnv variant("GIT_SSH_VARIANT", "simple");
  // A made-up password: -v shows paths under TMPDIR, which may hold any common word.
  const std::string over_ssh = "ssh://git:s3cret-Jd4m@host.invalid/x.git";
  const std::string shown_ssh = "ssh://host.invalid/x.git";
  const int port = testing::closed_loopback_port();
  ASSERT_GT(port, 0);
  const std::string daemon = "git://127.0.0.1:" + std::to_string(port) + "/x.git";
  const std::string generic =
      "fatal: Could not read from remote repository. Please make sure you have the correct "
      "access rights and the repository exists.";
  struct Case {
    std::string url;
    std::string shown;
    std::string ssh_says;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {over_ssh, shown_ssh, "ssh: connect to host host.invalid port 22: Connection refused\\n",
       "ssh: connect to host host.invalid port 22: Connection refused " + generic},
      {over_ssh, shown_ssh, "Host key verification failed.\\n",
       "Host key verification failed. " + generic},
      {over_ssh, shown_ssh,
       "Warning: Permanently added 'host.invalid' (ED25519) to the list of known hosts.\\n"
       "git@host.invalid: Permission denied (publickey).\\n",
       "Warning: Permanently added 'host.invalid' (ED25519) to the list of known hosts. "
       "git@host.invalid: Permission denied (publickey). " +
           generic},
      {over_ssh, shown_ssh, "ERROR: Repository not found.\\n",
       "ERROR: Repository not found. " + generic},
      {over_ssh, shown_ssh, "", generic},
      // What the server says reaches a terminal escaped, on the same one line.
      {over_ssh, shown_ssh, "\\033]0;title\\007denied\\r\\n",
       "\\x1b]0;title\\x07denied " + generic},
      {daemon, daemon, "",
       "fatal: unable to connect to 127.0.0.1: 127.0.0.1[0: 127.0.0.1]: errno=Connection refused"},
      {"file:///nonexistent/quarnel/x.git", "file:///nonexistent/quarnel/x.git", "",
       "fatal: '/nonexistent/quarnel/x.git' does not appear to be a git repository " + generic},
      // Bytes that are not UTF-8, in the URL git echoes or in what the server says (Latin-1
      // here), are shown as U+FFFD: the URL and git's cause are still said.
      {"file:///nonexistent/quarnel/x\xE9/x.git", "file:///nonexistent/quarnel/x\uFFFD/x.git", "",
       "fatal: '/nonexistent/quarnel/x\uFFFD/x.git' does not appear to be a git repository " +
           generic},
      {over_ssh, shown_ssh, "Acc\\0350s refus\\0351\\n", "Acc\uFFFDs refus\uFFFD " + generic},
  };
  TempDir work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.ssh_says);
    const ScopedEnv says("FAKE_SSH_SAYS", c.ssh_says);
    const auto done = quarnel({"assess", c.url, "-q"}, work.path());
    EXPECT_EQ(done.exit_code, 2);
    EXPECT_EQ(done.stderr_text, "quarnel: error: cannot clone " + c.shown + ": " + c.reason + "\n");
  }

  // A server may say a great deal: the line keeps the end of it, where git's cause is.
  std::string lots;
  for (int i = 0; i < 400; ++i) lots += "r\u00e9ponse " + std::to_string(i) + "\\n";
  const ScopedEnv says_lots("FAKE_SSH_SAYS", lots + "the cause\\n");
  const auto long_run = quarnel({"assess", over_ssh, "-q"}, work.path());
  EXPECT_EQ(long_run.exit_code, 2);
  const std::string prefix = "quarnel: error: cannot clone " + shown_ssh + ": \u2026";
  ASSERT_TRUE(long_run.stderr_text.starts_with(prefix)) << long_run.stderr_text;
  EXPECT_TRUE(long_run.stderr_text.ends_with(" r\u00e9ponse 399 the cause " + generic + "\n"))
      << long_run.stderr_text;
  EXPECT_LE(long_run.stderr_text.size() - prefix.size(), 1001u) << long_run.stderr_text;
  EXPECT_TRUE(utils::text::is_valid_utf8(long_run.stderr_text));

  const ScopedEnv says("FAKE_SSH_SAYS", "ssh: connect to host host.invalid port 22: refused\\n");
  const auto verbose = quarnel({"assess", over_ssh, "-v"}, work.path());
  EXPECT_EQ(verbose.exit_code, 2);
  EXPECT_EQ(verbose.stderr_text.find("s3cret-Jd4m"), std::string::npos) << verbose.stderr_text;
  const std::string said = "quarnel: debug: [quarnel.utils.git] git clone: ";
  for (const std::string line :
       {"ssh: connect to host host.invalid port 22: refused",
        "fatal: Could not read from remote repository.",
        "Please make sure you have the correct access rights", "and the repository exists."}) {
    EXPECT_NE(verbose.stderr_text.find(said + line + "\n"), std::string::npos)
        << line << "\n"
        << verbose.stderr_text;
  }
  EXPECT_TRUE(verbose.stderr_text.ends_with("quarnel: error: cannot clone " + shown_ssh +
                                            ": ssh: connect to host host.invalid port 22: "
                                            "refused " +
                                            generic + "\n"))
      << verbose.stderr_text;
}

}  // namespace
}  // namespace quarnel::cli
