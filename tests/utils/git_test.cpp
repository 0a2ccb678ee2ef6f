#include "quarnel/utils/git.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/fs.hpp"
#include "quarnel/utils/log.hpp"
#include "quarnel/utils/process.hpp"
#include "quarnel/utils/text.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_timeout.hpp"

namespace quarnel::utils::git {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using quarnel::testing::GitFixture;
using quarnel::testing::PromisorCheckout;
using quarnel::testing::ScopedEnv;
using quarnel::testing::ScopedQueryTimeout;
using quarnel::testing::snapshot_tree;
using quarnel::testing::TempDir;

stdfs::path write_script(const TempDir& dir, const stdfs::path& relative, const std::string& body) {
  const auto file = dir.write(relative, "#!/bin/sh\n" + body);
  stdfs::permissions(file, stdfs::perms::owner_all);
  return file;
}

// Every query member at its fall-back value.
void expect_fallbacks(const GitRepo& repo, const std::string& name) {
  EXPECT_EQ(repo.remote_url(), std::nullopt) << name;
  EXPECT_EQ(repo.current_branch(), std::nullopt) << name;
  EXPECT_EQ(repo.current_commit(), std::nullopt) << name;
  EXPECT_EQ(repo.latest_tag(), std::nullopt) << name;
  EXPECT_EQ(repo.commit_count(), 0) << name;
  EXPECT_FALSE(repo.has_tracked_file("README.md")) << name;
}

TEST(GitRepoQuery, AnswersForACheckoutWithRemoteAndTags) {
  GitFixture fx;
  fx.commit_file("README.md", "hello\n", "first");
  fx.git({"tag", "v1.0"});
  fx.commit_file("src/main.c", "int main;\n", "second");
  fx.git({"tag", "-a", "v2.0", "-m", "release"});
  fx.commit_file("NEWS", "n\n", "third");
  fx.git({"remote", "add", "origin", "https://example.org/group/tool.git"});

  const GitRepo repo(fx.path());
  EXPECT_TRUE(repo.is_repo());
  EXPECT_EQ(repo.remote_url(), "https://example.org/group/tool.git");
  EXPECT_EQ(repo.current_branch(), "main");
  EXPECT_EQ(repo.current_commit(),
            quarnel::testing::run_checked({"git", "rev-parse", "HEAD"}, fx.path()).substr(0, 40));
  EXPECT_EQ(repo.current_commit()->size(), 40u);
  EXPECT_EQ(repo.latest_tag(), "v2.0");
  EXPECT_EQ(repo.commit_count(), 3);
  EXPECT_EQ(repo.project_name(), "tool");
}

// git exports these to the programs it runs (a hook, `rebase --exec`): quarnel started from
// there must still read the checkout it was given, and a clone must still land where it is put.
TEST(GitRepoQuery, VariablesThatPointGitElsewhereAreNotHandedOn) {
  GitFixture checkout;
  checkout.commit_file("README.md", "checkout\n", "first");
  checkout.git({"remote", "add", "origin", "https://example.org/g/checkout.git"});
  GitFixture other;
  other.commit_file("a", "1\n", "one");
  other.commit_file("b", "2\n", "two");
  other.git({"remote", "add", "origin", "https://example.org/g/other.git"});
  const std::string other_git = (other.path() / ".git").string();

  const ScopedEnv dir("GIT_DIR", other_git);
  const ScopedEnv work_tree("GIT_WORK_TREE", other.path().string());
  const ScopedEnv index("GIT_INDEX_FILE", other_git + "/index");
  const ScopedEnv common("GIT_COMMON_DIR", other_git);
  const GitRepo repo(checkout.path());
  EXPECT_EQ(repo.remote_url(), "https://example.org/g/checkout.git");
  EXPECT_EQ(repo.commit_count(), 1);
  EXPECT_TRUE(repo.has_tracked_file("README.md"));
  EXPECT_FALSE(repo.has_tracked_file("a"));

  TempDir target;
  const stdfs::path clone = target.path() / "clone";
  clone_repo("file://" + checkout.path().string(), clone);
  EXPECT_TRUE(stdfs::is_regular_file(clone / "README.md"));
  EXPECT_EQ(GitRepo(clone).remote_url(), "file://" + checkout.path().string());
  EXPECT_EQ(other.git({"rev-list", "--count", "HEAD"}), "2\n");
}

TEST(GitRepoQuery, ReadsAreNotCached) {
  GitFixture fx;
  fx.commit_file("a", "1");
  const GitRepo repo(fx.path());
  EXPECT_EQ(repo.commit_count(), 1);
  EXPECT_EQ(repo.remote_url(), std::nullopt);
  fx.commit_file("b", "2");
  fx.git({"remote", "add", "origin", "git@example.org:x/y.git"});
  EXPECT_EQ(repo.commit_count(), 2);
  EXPECT_EQ(repo.remote_url(), "git@example.org:x/y.git");
}

TEST(GitRepoQuery, CheckoutWithoutOriginOrTags) {
  GitFixture fx;
  fx.commit_file("a", "1");
  fx.git({"remote", "add", "upstream", "https://example.org/u/other.git"});
  const GitRepo repo(fx.path());
  EXPECT_EQ(repo.remote_url(), std::nullopt);
  EXPECT_EQ(repo.latest_tag(), std::nullopt);
  EXPECT_EQ(repo.project_name(), fx.path().filename().string());
}

TEST(GitRepoQuery, DetachedHeadGivesGitsOwnText) {
  GitFixture fx;
  fx.commit_file("a", "1");
  fx.commit_file("b", "2");
  fx.git({"checkout", "-q", "--detach", "HEAD~1"});
  const GitRepo repo(fx.path());
  EXPECT_EQ(repo.current_branch(), "HEAD");
  EXPECT_EQ(repo.commit_count(), 1);
}

TEST(GitRepoQuery, RepositoryWithoutCommits) {
  GitFixture fx;
  const GitRepo repo(fx.path());
  EXPECT_TRUE(repo.is_repo());
  EXPECT_EQ(repo.current_commit(), std::nullopt);
  EXPECT_EQ(repo.latest_tag(), std::nullopt);
  EXPECT_EQ(repo.commit_count(), 0);
}

TEST(GitRepoQuery, SubdirectoryAnswersButIsNoRepo) {
  GitFixture fx;
  fx.commit_file("sub/file.txt", "x");
  const GitRepo top(fx.path());
  const GitRepo sub(fx.path() / "sub");
  EXPECT_FALSE(sub.is_repo());
  EXPECT_EQ(sub.current_commit(), top.current_commit());
  EXPECT_EQ(sub.commit_count(), 1);
  // Relative to the subdirectory, as git takes path specifications.
  EXPECT_TRUE(sub.has_tracked_file("file.txt"));
  EXPECT_FALSE(sub.has_tracked_file("sub/file.txt"));
}

TEST(GitRepoQuery, DotGitFileIsNoRepoButAnswers) {
  GitFixture fx;
  fx.commit_file("a", "1");
  TempDir linked;
  linked.write(".git", "gitdir: " + (fx.path() / ".git").string() + "\n");
  const GitRepo repo(linked.path());
  EXPECT_FALSE(repo.is_repo());
  EXPECT_EQ(repo.current_commit(), GitRepo(fx.path()).current_commit());
  EXPECT_EQ(repo.current_branch(), "main");
}

TEST(GitRepoQuery, NonCheckoutAndMissingPathGiveFallbacks) {
  TempDir plain;
  plain.write("README.md", "x");
  const GitRepo outside(plain.path());
  expect_fallbacks(outside, "outside");
  EXPECT_FALSE(outside.is_repo());
  EXPECT_TRUE(outside.has_file("README.md"));
  EXPECT_EQ(outside.project_name(), plain.path().filename().string());

  const GitRepo missing(plain / "gone");
  expect_fallbacks(missing, "missing");
  EXPECT_FALSE(missing.is_repo());
  EXPECT_FALSE(missing.has_file("README.md"));
  EXPECT_FALSE(missing.has_file(""));
  EXPECT_EQ(missing.project_name(), "gone");
}

TEST(GitRepoQuery, UndecodableGitOutputGivesFallback) {
  GitFixture fx;
  fx.commit_file("a", "1");
  fx.git({"config", "remote.origin.url", "https://example.org/g/\xff\xfe.git"});
  const GitRepo repo(fx.path());
  EXPECT_EQ(repo.remote_url(), std::nullopt);
  EXPECT_EQ(repo.project_name(), fx.path().filename().string());
}

// git's answers are input like any file of the checkout, read up to the same limit: an answer
// past it (an `origin` of megabytes, which git reads from .git/config whatever its size) is no
// answer.
TEST(GitRepoQuery, AnswerPastTheReadLimitIsNoAnswer) {
  GitFixture fx;
  fx.commit_file("a", "1");
  const auto config = fx.path() / ".git/config";
  std::string original;
  {
    std::ifstream in(config);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string prefix = "https://example.org/";
  // git prints the URL and a line feed.
  for (const std::size_t length : {fs::MAX_READ_BYTES - 1, fs::MAX_READ_BYTES}) {
    SCOPED_TRACE(length);
    std::ofstream(config, std::ios::trunc) << original << "[remote \"origin\"]\n\turl = " << prefix
                                           << std::string(length - prefix.size(), 'a') << "\n";
    const GitRepo repo(fx.path());
    if (length < fs::MAX_READ_BYTES) {
      const auto url = repo.remote_url();
      ASSERT_TRUE(url);
      EXPECT_EQ(url->size(), length);
    } else {
      // Compared as truth values: a failure must not print megabytes.
      EXPECT_FALSE(repo.remote_url().has_value());
      EXPECT_TRUE(repo.project_name() == fx.path().filename().string());
    }
  }
}

// Runs in the death test's child, whose memory and processor time are capped; the git on PATH
// answers with `bytes` of output.
[[noreturn]] void ask_a_git_that_prints(std::size_t bytes) {
  quarnel::testing::limit_address_space(std::size_t{128} << 20);
  quarnel::testing::limit_cpu_time(20);
  const TempDir bin;
  write_script(bin, "git", "head -c " + std::to_string(bytes) + " /dev/zero\n");
  const TempDir checkout;
  ::setenv("PATH", (bin.path().string() + ":" + ::getenv("PATH")).c_str(), 1);
  const auto url = GitRepo(checkout.path()).remote_url();
  std::cerr << (url ? "answered" : "no answer") << std::endl;
  ::_exit(0);
}

// Nothing of an answer is kept past the limit while it is read: 60 MiB of output from git cost
// several copies of it before.
TEST(GitRepoQuery, AnswerPastTheReadLimitIsNotKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ask_a_git_that_prints(std::size_t{60} << 20), ::testing::ExitedWithCode(0),
              "^no answer\n$");
}

TEST(GitRepoQuery, CheckoutConfigurationCannotRunAProgram) {
  GitFixture fx;
  fx.commit_file("a", "1");
  const auto marker = fx.path() / "ran";
  fx.git({"config", "core.fsmonitor", "touch '" + marker.string() + "'; false #"});
  const GitRepo repo(fx.path());
  EXPECT_TRUE(repo.has_tracked_file("a"));
  EXPECT_FALSE(stdfs::exists(marker));
}

// The queries never fetch, so the command that the checkout's configuration gives its promisor
// remote never runs, and git writes nothing into the checkout. What git answers from the
// checkout alone stays as it was; what needs the missing commit gives the fallback.
TEST(GitTransport, QueriesOnAPromisorCheckoutRunNothingAndWriteNothing) {
  const PromisorCheckout checkout;
  const TempDir home;
  const ScopedEnv home_env("HOME", home.path().string());
  const auto before = snapshot_tree(checkout.path() / ".git");
  const GitRepo repo(checkout.path());
  EXPECT_EQ(repo.remote_url(), std::nullopt);
  EXPECT_EQ(repo.current_branch(), "main");
  EXPECT_EQ(repo.current_commit(), std::string(PromisorCheckout::MISSING_COMMIT));
  EXPECT_EQ(repo.latest_tag(), std::nullopt);
  EXPECT_EQ(repo.commit_count(), 0);
  EXPECT_TRUE(repo.has_tracked_file("README.md"));
  EXPECT_FALSE(stdfs::exists(home / "PWNED"));
  EXPECT_EQ(snapshot_tree(checkout.path() / ".git"), before);
}

// A git older than GIT_NO_LAZY_FETCH still starts a fetch of the missing commit, and then the
// transports it may use are all that stand between the checkout's configuration and a command.
// (That fetch records its object filter in .git/config before it finds no transport, so only
// the command is looked for here.) The git on PATH plays such a git: it drops the variable and
// hands over to the real one. PATH also holds an empty entry, which stands for the directory
// git runs in: the checkout.
TEST(GitTransport, NoTransportWhateverTheCheckoutConfigures) {
  const auto real_git = process::find_program("git");
  ASSERT_TRUE(real_git);
  TempDir bin;
  write_script(bin, "git", "unset GIT_NO_LAZY_FETCH\nexec '" + real_git->string() + "' \"$@\"\n");
  const ScopedEnv path("PATH", bin.path().string() + "::" + ::getenv("PATH"));
  const std::string helper(detail::no_transport_name());
  const std::string command = "id > $HOME/PWNED; false";

  struct Case {
    std::string name;
    std::function<void(const PromisorCheckout&)> configure;
  };
  const std::vector<Case> cases = {
      {"upload-pack of a local remote", [](const PromisorCheckout&) {}},
      {"ssh command",
       [&](const PromisorCheckout& c) {
         c.git({"config", "remote.evil.url", "ssh://localhost/srv/tool.git"});
         c.git({"config", "core.sshCommand", command});
       }},
      {"ext helper",
       [&](const PromisorCheckout& c) {
         c.git({"config", "remote.evil.url", "ext::sh -c id% >% $HOME/PWNED"});
       }},
      // The remote's helper gets the name that the allow list holds.
      {"helper program in the checkout",
       [&](const PromisorCheckout& c) {
         c.git({"config", "remote.evil.vcs", helper});
         std::ofstream program(c.path() / ("git-remote-" + helper));
         if (program << "#!/bin/sh\n" << command << "\n") {
           program.close();
           stdfs::permissions(c.path() / ("git-remote-" + helper), stdfs::perms::owner_all);
         }  // else no file can have the name
       }},
      {"alias of the helper's name",
       [&](const PromisorCheckout& c) {
         c.git({"config", "remote.evil.vcs", helper});
         std::ofstream(c.path() / ".git/config", std::ios::app)
             << "[alias]\n\tremote-" << helper << " = !" << command << "\n";
       }},
      {"alias that git takes for the mistyped helper",
       [&](const PromisorCheckout& c) {
         c.git({"config", "remote.evil.vcs", helper});
         c.git({"config", "alias.remote-" + helper + ".x", "!" + command});
         c.git({"config", "help.autocorrect", "immediate"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PromisorCheckout checkout;
    c.configure(checkout);
    const TempDir home;
    const ScopedEnv home_env("HOME", home.path().string());
    const GitRepo repo(checkout.path());
    EXPECT_EQ(repo.latest_tag(), std::nullopt);
    EXPECT_EQ(repo.commit_count(), 0);
    repo.remote_url();
    repo.current_branch();
    repo.current_commit();
    repo.has_tracked_file("README.md");
    EXPECT_FALSE(stdfs::exists(home / "PWNED"));
  }
}

TEST(GitRepoFiles, HasTrackedFile) {
  GitFixture fx;
  fx.commit_file("README.md", "x");
  fx.commit_file("docs/guide.md", "x");
  fx.commit_file("-n", "x");
  fx.dir().write("untracked.txt", "x");
  fx.dir().mkdir("empty");
  const GitRepo repo(fx.path());
  struct Case {
    std::string path;
    bool tracked;
  };
  const std::vector<Case> cases = {
      {"README.md", true},
      {"docs", true},
      {"docs/guide.md", true},
      {"*.md", true},
      {"-n", true},
      {"--help", false},
      {"untracked.txt", false},
      {"empty", false},
      {"missing", false},
      {"/outside/repo", false},
      {std::string("README.md\0x", 11), false},
  };
  for (const auto& c : cases) EXPECT_EQ(repo.has_tracked_file(c.path), c.tracked) << c.path;
}

TEST(GitRepoFiles, HasFileJoinsPathsPlainly) {
  TempDir dir;
  const auto file = dir.write("sub/file.txt", "x");
  stdfs::create_symlink("missing-target", dir / "dangling");
  stdfs::create_symlink("sub", dir / "link-to-sub");
  const GitRepo repo(dir.path());
  struct Case {
    std::string path;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"sub/file.txt", true},
      {"sub", true},
      {"sub/", true},
      {"sub/file.txt/", true},
      {"sub/./file.txt", true},
      {"", true},
      {"link-to-sub/file.txt", true},
      {"dangling", false},
      {"nothing", false},
      {"sub/file.txt/inner", false},
      {"sub/../sub/file.txt", true},
      {file.string(), true},
      {(dir / "nothing").string(), false},
      {std::string("sub\0/x", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(repo.has_file(c.path), c.exists) << c.path;
}

TEST(GitRepoFiles, EmptyPathIsTheCurrentDirectory) {
  TempDir dir;
  dir.write("only-here", "x");
  const stdfs::path old_cwd = stdfs::current_path();
  stdfs::current_path(dir.path());
  const GitRepo repo("");
  const bool here = repo.has_file("only-here");
  const bool root_entry = repo.has_file("proc");
  const bool repo_here = repo.is_repo();
  stdfs::current_path(old_cwd);
  EXPECT_TRUE(here);
  EXPECT_FALSE(root_entry);
  EXPECT_FALSE(repo_here);
}

// The queries agree with has_file and is_repo: an empty path is the current directory.
TEST(GitRepoQuery, EmptyPathQueriesTheCurrentDirectory) {
  GitFixture fx;
  fx.commit_file("a", "1");
  const stdfs::path old_cwd = stdfs::current_path();
  stdfs::current_path(fx.path());
  const GitRepo repo("");
  const long long count = repo.commit_count();
  const bool tracked = repo.has_tracked_file("a");
  const auto branch = repo.current_branch();
  stdfs::current_path(old_cwd);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(tracked);
  EXPECT_EQ(branch, "main");
}

TEST(GitRepoFiles, IsRepoFollowsLinksToDirectories) {
  GitFixture fx;
  TempDir linked;
  stdfs::create_directory_symlink(fx.path() / ".git", linked / ".git");
  EXPECT_TRUE(GitRepo(linked.path()).is_repo());
  TempDir file_not_dir;
  file_not_dir.write(".git", "x");
  EXPECT_FALSE(GitRepo(file_not_dir.path()).is_repo());
}

TEST(GitProjectName, FromRemoteUrl) {
  struct Case {
    std::string url;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"https://example.org/group/tool.git", "tool"},
      {"https://example.org/group/tool/", "tool"},
      {"https://example.org/group/tool//", "tool"},
      {"https://example.org/group/tool.git.git", "tool.git"},
      {"https://example.org/group/Tool.GIT", "Tool.GIT"},
      {"https://example.org/group/.git", ""},
      {"server:tool.git", "server:tool"},
      {"git@example.org:group/tool.git", "tool"},
      {"tool", "tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::url_project_name(c.url), c.name) << c.url;

  GitFixture fx;
  fx.git({"remote", "add", "origin", "placeholder"});
  for (const auto& c : cases) {
    fx.git({"remote", "set-url", "origin", c.url});
    EXPECT_EQ(GitRepo(fx.path()).project_name(), c.name) << c.url;
  }
}

TEST(GitProjectName, FromPathAsWritten) {
  struct Case {
    std::string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/srv/checkouts/tool", "tool"},
      {"/srv/checkouts/tool/", "tool"},
      {"tool//", "tool"},
      {"a/b/.", "b"},
      {"a/..", ".."},
      {".", ""},
      {"/", ""},
      {"", ""},
      {"./", ""},
      {"//x//y", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::path_name(c.path), c.name) << c.path;

  TempDir dir;
  EXPECT_EQ(GitRepo((dir / "tool").string() + "/").project_name(), "tool");
}

TEST(GitTimeout, HangingGitIsKilledAndGivesFallback) {
  TempDir bin;
  const auto pid_file = bin / "sleep.pid";
  write_script(bin, "git", "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  TempDir checkout;
  const ScopedEnv path("PATH", bin.path().string() + ":" + ::getenv("PATH"));
  const ScopedQueryTimeout timeout(300ms);
  EXPECT_EQ(GitRepo(checkout.path()).remote_url(), std::nullopt);

  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  in >> sleeper;
  ASSERT_GT(sleeper, 0);
  // Killed with the whole group: gone, or a zombie until its new parent reaps it.
  bool ended = false;
  for (int attempt = 0; attempt < 500 && !ended; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    ended = !stat || !std::getline(stat, line) || line.find(") Z") != std::string::npos ||
            line.find(") X") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
}

// A checkout whose git blocks for good: .git/HEAD is a FIFO that nobody writes. The git on PATH
// counts its starts before handing over to the real one.
class UnansweringCheckout : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto real_git = process::find_program("git");
    ASSERT_TRUE(real_git);
    fx_.commit_file("README.md", "x");
    stdfs::remove(fx_.path() / ".git/HEAD");
    ASSERT_EQ(::mkfifo((fx_.path() / ".git/HEAD").c_str(), 0600), 0);
    write_script(bin_, "git",
                 "echo started >> '" + starts_file().string() + "'\nexec '" + real_git->string() +
                     "' \"$@\"\n");
    path_.emplace("PATH", bin_.path().string() + ":" + ::getenv("PATH"));
  }

  const stdfs::path& checkout() const { return fx_.path(); }
  stdfs::path starts_file() const { return bin_ / "starts"; }
  // How often git was started so far.
  long starts() const {
    std::ifstream in(starts_file());
    long lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  GitFixture fx_;
  TempDir bin_;
  std::optional<ScopedEnv> path_;
  ScopedQueryTimeout timeout_{300ms};
};

TEST_F(UnansweringCheckout, OneTimeOutAnswersTheRestWithoutGit) {
  log::LogCapture capture;
  const GitRepo repo(checkout());
  const GitRepo copy = repo;  // as the context holds it
  EXPECT_EQ(repo.remote_url(), std::nullopt);
  EXPECT_EQ(starts(), 1);
  expect_fallbacks(repo, "after the time-out");
  expect_fallbacks(copy, "a copy");
  EXPECT_EQ(copy.project_name(), checkout().filename().string());
  EXPECT_EQ(starts(), 1);

  const auto warnings = capture.messages("quarnel.utils.git", log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("git did not answer"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(checkout().string()), std::string::npos) << warnings[0];

  // Another assessment of the same checkout asks git again; equality is still the path's.
  const GitRepo fresh(checkout());
  EXPECT_EQ(fresh, repo);
  EXPECT_EQ(fresh.current_branch(), std::nullopt);
  EXPECT_EQ(starts(), 2);
}

TEST_F(UnansweringCheckout, TimeOutsOnSeveralThreadsWarnOnce) {
  log::LogCapture capture;
  const GitRepo repo(checkout());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each thread holds its own copy, as the checks running at once do.
    threads.emplace_back([copy = repo] { EXPECT_EQ(copy.commit_count(), 0); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture.messages("quarnel.utils.git", log::Level::WARNING).size(), 1u);
  const long before = starts();
  expect_fallbacks(repo, "after the time-outs");
  EXPECT_EQ(starts(), before);
}

// As root (a CI container), git refuses a checkout that another user owns ("detected dubious
// ownership") and answers no query. The members keep the fallbacks of the answers git gave, and
// one warning per checkout names it, gives git's reason and the command that allows it, its
// path quoted as a shell reads it back. git is recognised whatever language the user reads, and
// whatever the checkout is called: git echoes a name that is not UTF-8 or holds a line break as
// it is, and the command then spells it in a form that survives the escaping of the warning.
TEST(GitRefusal, CheckoutOwnedByAnotherUserIsSaidOnce) {
  const ScopedEnv locale("LC_ALL", "C.UTF-8");
  const ScopedEnv language("LANGUAGE", "de");
  struct Case {
    std::string directory;
    // The checkout's path in the command, from the path of the directory that holds it.
    std::function<std::string(const std::string&)> quoted;
  };
  const std::vector<Case> cases = {
      {"tool", [](const std::string& parent) { return parent + "/tool"; }},
      {"it's mine", [](const std::string& parent) { return "'" + parent + "/it'\\''s mine'"; }},
      {"latin\351", [](const std::string& parent) { return "$'" + parent + "/latin\\xe9'"; }},
      {"line\nbreak", [](const std::string& parent) { return "$'" + parent + "/line\\nbreak'"; }},
      {"it's\tmine", [](const std::string& parent) { return "$'" + parent + "/it\\'s\\tmine'"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const TempDir parent;
    const stdfs::path checkout = parent.mkdir(c.directory);
    quarnel::testing::prepare_git_environment();
    quarnel::testing::run_checked({"git", "init", "-q", "-b", "main"}, checkout);
    parent.write(checkout / "README.md", "x");
    quarnel::testing::run_checked({"git", "add", "README.md"}, checkout);
    quarnel::testing::run_checked({"git", "commit", "-q", "-m", "first"}, checkout);
    quarnel::testing::run_checked(
        {"git", "remote", "add", "origin", "https://example.org/g/tool.git"}, checkout);
    if (!quarnel::testing::give_to_another_user(parent.path())) {
      GTEST_SKIP() << "this process may not give files to another user";
    }

    log::LogCapture capture;
    const GitRepo repo(checkout);
    const GitRepo copy = repo;  // as the context holds it
    expect_fallbacks(repo, "refused");
    expect_fallbacks(copy, "a copy");
    EXPECT_TRUE(repo.is_repo());
    EXPECT_EQ(repo.project_name(), c.directory);
    const std::string at = checkout.string();
    EXPECT_EQ(capture.messages("quarnel.utils.git", log::Level::WARNING),
              std::vector<std::string>{"git refuses " + at +
                                       ": detected dubious ownership in repository at '" + at +
                                       "'; to allow it, run: git config --global --add "
                                       "safe.directory " +
                                       c.quoted(parent.path().string())});
  }
}

// git compares safe.directory with the top of the checkout as it finds it, links resolved: the
// command names that directory, also when the checkout is reached through a link or given as a
// directory below its top.
TEST(GitRefusal, CommandNamesTheDirectoryGitCompares) {
  const TempDir parent;
  const stdfs::path top = parent.mkdir("tool");
  parent.mkdir("tool/src");
  quarnel::testing::prepare_git_environment();
  quarnel::testing::run_checked({"git", "init", "-q", "-b", "main"}, top);
  parent.write(top / "src/main.c", "int main;\n");
  quarnel::testing::run_checked({"git", "add", "src/main.c"}, top);
  quarnel::testing::run_checked({"git", "commit", "-q", "-m", "first"}, top);
  stdfs::create_directory_symlink("tool", parent / "link");
  if (!quarnel::testing::give_to_another_user(parent.path())) {
    GTEST_SKIP() << "this process may not give files to another user";
  }
  const std::string real = stdfs::canonical(top).string();
  for (const stdfs::path& given : {parent / "link", top / "src", parent / "link/src"}) {
    SCOPED_TRACE(given.string());
    log::LogCapture capture;
    const GitRepo repo(given);
    EXPECT_EQ(repo.commit_count(), 0);
    EXPECT_EQ(capture.messages("quarnel.utils.git", log::Level::WARNING),
              std::vector<std::string>{"git refuses " + given.string() +
                                       ": detected dubious ownership in repository at '" + real +
                                       "'; to allow it, run: git config --global --add "
                                       "safe.directory " +
                                       real});
  }
}

TEST(GitTimeout, QueryTimeoutDefaultsToTenSeconds) {
  EXPECT_EQ(detail::query_timeout(), std::chrono::milliseconds(QUERY_TIMEOUT));
}

TEST(GitMissing, NoGitOnPathGivesFallbacksAndStartError) {
  GitFixture fx;
  fx.commit_file("README.md", "x");
  TempDir empty_bin;
  TempDir dest_parent;
  const ScopedEnv path("PATH", empty_bin.path().string());
  const GitRepo repo(fx.path());
  expect_fallbacks(repo, "no git");
  EXPECT_TRUE(repo.is_repo());
  EXPECT_EQ(repo.project_name(), fx.path().filename().string());
  try {
    clone_repo("file:///nowhere", dest_parent / "clone");
    FAIL() << "clone started without git";
  } catch (const ProcessStartError& e) {
    EXPECT_FALSE(std::string(e.what()).starts_with("git clone failed: ")) << e.what();
  }
}

// A bare repository with two commits on "main" and one more on "dev", reachable by ssh.
class CloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.commit_file("README.md", "one\n", "first");
    source_.commit_file("NEWS", "two\n", "second");
    source_.git({"checkout", "-q", "-b", "dev"});
    source_.commit_file("DEV", "dev\n", "third");
    source_.git({"checkout", "-q", "main"});
    quarnel::testing::run_checked(
        {"git", "clone", "-q", "--bare", source_.path().string(), (work_ / "bare.git").string()},
        work_.path());
    url_ = quarnel::testing::LocalSsh::url(work_ / "bare.git");
  }

  quarnel::testing::LocalSsh ssh_;
  GitFixture source_;
  TempDir work_;
  std::string url_;
};

TEST_F(CloneTest, IntoNewOwnerOnlyTemporaryDirectory) {
  // A private temporary directory, so that only this clone's directory can appear in it.
  TempDir tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const stdfs::path cloned = clone_repo(url_);
  EXPECT_EQ(cloned.parent_path(), tmp.path());
  EXPECT_TRUE(cloned.filename().string().starts_with("quarnel-")) << cloned;
  EXPECT_EQ(stdfs::status(cloned).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
  const GitRepo repo(cloned);
  EXPECT_TRUE(repo.has_file("NEWS"));
  EXPECT_EQ(repo.commit_count(), 1);  // shallow
  EXPECT_EQ(repo.current_branch(), "main");
  EXPECT_EQ(repo.remote_url(), url_);
}

TEST(CloneTemporaryDirectory, IsNamedByTheVariableThatNamesIt) {
  TempDir tmp;
  const auto file = tmp.write("file", "");
  const ScopedEnv tmp_env("TMP");
  ::unsetenv("TMP");
  struct Case {
    std::optional<std::string> tmpdir;
    std::optional<std::string> tmp;
    std::string error;  // empty when the directory is fine
  };
  const std::vector<Case> cases = {
      {tmp.path().string(), std::nullopt, ""},
      {std::nullopt, tmp.path().string(), ""},
      {(tmp / "missing").string(), tmp.path().string(),
       "TMPDIR names " + (tmp / "missing").string() + ", which does not exist"},
      {std::nullopt, file.string(), "TMP names " + file.string() + ", which is not a directory"},
  };
  for (const auto& c : cases) {
    const ScopedEnv tmpdir("TMPDIR");
    ::unsetenv("TMPDIR");
    if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    if (c.tmp) ::setenv("TMP", c.tmp->c_str(), 1);
    SCOPED_TRACE(c.tmpdir.value_or("unset") + " / " + c.tmp.value_or("unset"));
    if (c.error.empty()) {
      EXPECT_EQ(temp_directory(), tmp.path());
      continue;
    }
    try {
      temp_directory();
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    try {
      clone_repo("https://example.invalid/tool.git");
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot create a temporary directory for the clone: " + c.error);
    }
    ::unsetenv("TMP");
  }
}

TEST_F(CloneTest, IntoGivenDestinationWithBranchAndDepth) {
  struct Case {
    std::optional<std::string> branch;
    int depth;
    std::string expected_branch;
    long long expected_count;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1, "main", 1}, {"", 1, "main", 1},     {"dev", 1, "dev", 1},
      {"dev", 2, "dev", 2},         {"main", 5, "main", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    const stdfs::path dest = work_ / ("clone-" + std::to_string(n++));
    EXPECT_EQ(clone_repo(url_, dest, c.branch, c.depth), dest);
    const GitRepo repo(dest);
    EXPECT_EQ(repo.current_branch(), c.expected_branch) << c.branch.value_or("<none>");
    EXPECT_EQ(repo.commit_count(), c.expected_count) << c.branch.value_or("<none>");
  }
}

TEST_F(CloneTest, GivenDestinationIsReturnedAsWritten) {
  const stdfs::path dest = (work_ / "sub" / ".." / "kept").string();
  EXPECT_EQ(clone_repo(url_, dest).native(), dest.native());
  EXPECT_TRUE(GitRepo(work_ / "kept").is_repo());
}

TEST_F(CloneTest, FailureCarriesGitsMessageAndLeavesTheDirectory) {
  TempDir tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  try {
    clone_repo(url_, std::nullopt, std::string("no-such-branch"));
    FAIL() << "clone succeeded";
  } catch (const CloneError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("git clone failed: ")) << message;
    EXPECT_NE(message.find("no-such-branch"), std::string::npos) << message;
    EXPECT_FALSE(message.ends_with("\n")) << message;
  }
  std::vector<stdfs::path> left;
  for (const auto& entry : stdfs::directory_iterator(tmp.path())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].filename().string().starts_with("quarnel-"));
}

// git echoes the URL and the server's words as they are: a byte that is not UTF-8 in them is read
// as U+FFFD, not taken for a clone without a message, and a credential that holds one is hidden
// as any other.
TEST(CloneMessage, BytesThatAreNotUtf8AreReadLeniently) {
  TempDir work;
  const std::string latin1_dir = (work / "x\xE9").string();
  const std::string shown_dir = (work / "x\uFFFD").string();
  struct Case {
    std::string url;
    std::string said;  // what git's message holds
  };
  // Nothing listens on port 1, so git gives up at once.
  const std::vector<Case> cases = {
      {"file://" + latin1_dir + "/missing.git",
       "fatal: '" + shown_dir + "/missing.git' does not appear to be a git repository"},
      {"https://127.0.0.1:1/x\xE9.git?access_token=S3CRET-Pd6r\xE9",
       "fatal: unable to access 'https://127.0.0.1:1/x\uFFFD.git?access_token=REDACTED/': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    try {
      clone_repo(c.url, work / "dest");
      FAIL() << "the clone did not fail";
    } catch (const CloneError& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("git clone failed: ")) << message;
      EXPECT_NE(message.find(c.said), std::string::npos) << message;
      EXPECT_TRUE(text::is_valid_utf8(message)) << message;
      EXPECT_EQ(message.find("S3CRET-Pd6r"), std::string::npos) << message;
    }
  }
}

TEST_F(CloneTest, UrlLookingLikeAnOptionIsARepositoryName) {
  const auto marker = work_ / "ran";
  const std::string url = "--upload-pack=touch " + marker.string();
  try {
    clone_repo(url, work_ / "dest");
    FAIL() << "clone succeeded";
  } catch (const CloneError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("git clone failed: ")) << e.what();
    EXPECT_NE(std::string(e.what()).find("upload-pack"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(stdfs::exists(marker));
}

TEST(CloneTransport, NetworkUrlsMayUseEveryNetworkTransportAndFileUrlsTheFileOne) {
  const std::optional<std::string_view> network = NETWORK_TRANSPORTS;
  struct Case {
    std::string url;
    std::optional<std::string_view> transports;
  };
  const std::vector<Case> cases = {
      {"https://example.org/group/tool.git", network},
      {"HTTPS://example.org/group/tool.git", network},
      {"http://example.org/group/tool.git", network},
      {"ssh://git@example.org/group/tool.git", network},
      {"SSH://example.org/tool.git", network},
      {"git+ssh://example.org/tool.git", network},
      {"ssh+git://example.org/tool.git", network},
      {"Git+SSH://example.org/tool.git", network},
      {"git@example.org:group/tool.git", network},
      {"user@[::1]:tool.git", network},
      {"git://example.org/tool.git", network},
      {"GIT://example.org/tool.git", network},
      {"file:///srv/git/tool.git", "file"},
      {"FILE:///srv/git/tool.git", "file"},
      {"/srv/git/tool.git", std::nullopt},
      {"./tool.git", std::nullopt},
      {"tool.git", std::nullopt},
      {"dir/user@host:tool.git", std::nullopt},
      {"example.org:group/tool.git", std::nullopt},
      {"ext::sh -c touch% /tmp/x", std::nullopt},
      {"ext::ssh -o ProxyCommand=x git@example.org:tool.git", std::nullopt},
      {"fd::3", std::nullopt},
      {"ftp://example.org/tool.git", std::nullopt},
      {"httpsx://example.org/tool.git", std::nullopt},
      {"://example.org/tool.git", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clone_transports(c.url), c.transports) << c.url;
  EXPECT_EQ(NETWORK_TRANSPORTS, "https:http:ssh:git");
}

// A source that may be a plain path: an absolute one is a local repository, as git reads it.
TEST(CloneTransport, AbsolutePathMayUseTheFileTransportOnly) {
  const std::optional<std::string_view> network = NETWORK_TRANSPORTS;
  struct Case {
    std::string source;
    std::optional<std::string_view> transports;
  };
  const std::vector<Case> cases = {
      {"/srv/mirror/tool.git", "file"},
      {"//srv/mirror/tool.git", "file"},
      {"/srv/mirror/user@host:tool.git", "file"},
      {"/srv/https://example.org/tool.git", "file"},
      {"file:///srv/mirror/tool.git", "file"},
      {"https://example.org/tool.git", network},
      {"git@example.org:group/tool.git", network},
      {"./tool.git", std::nullopt},
      {"../mirror/tool.git", std::nullopt},
      {"tool.git", std::nullopt},
      {"~/mirror/tool.git", std::nullopt},
      {"ext::sh -c touch% /tmp/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(source_transports(c.source), c.transports) << c.source;
}

// A local path is no URL: a checkout is assessed where it lies, never copied by a clone.
TEST_F(CloneTest, NoTransportButTheNetworkOnesIsAllowed) {
  EXPECT_TRUE(GitRepo(clone_repo(url_, work_ / "by-ssh")).is_repo());
  const auto marker = work_ / "ran";
  struct Case {
    std::string url;
    std::string transport;  // the one git names in its refusal
  };
  const std::vector<Case> cases = {
      {(work_ / "bare.git").string(), "file"},
      {"ext::sh -c touch% " + marker.string(), "ext"},
  };
  int n = 0;
  for (const auto& c : cases) {
    try {
      clone_repo(c.url, work_ / ("refused-" + std::to_string(n++)));
      ADD_FAILURE() << "cloned " << c.url;
    } catch (const CloneError& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("git clone failed: ")) << message;
      EXPECT_TRUE(message.ends_with("fatal: transport '" + c.transport + "' not allowed"))
          << message;
    }
  }
  EXPECT_FALSE(stdfs::exists(marker));
}

// The user's own git configuration may send a clone elsewhere (url.<base>.insteadOf, as in the
// common rewrite of https://github.com/ onto git@github.com:): onto any network transport, and
// never onto the file transport.
TEST_F(CloneTest, UsersOwnRewritesLeadToAnyNetworkTransportButNotToFiles) {
  const TempDir home;
  const ScopedEnv home_env("HOME", home.path().string());
  const ScopedEnv global("GIT_CONFIG_GLOBAL");
  ::unsetenv("GIT_CONFIG_GLOBAL");  // so that git reads $HOME/.gitconfig, as a user's git does
  const std::string repositories = work_.path().string() + "/";
  home.write(".gitconfig", "[url \"git@localhost:" + repositories +
                               "\"]\n\tinsteadOf = https://example.invalid/\n"
                               "[url \"file://" +
                               repositories + "\"]\n\tinsteadOf = https://local.invalid/\n");

  const stdfs::path cloned = clone_repo("https://example.invalid/bare.git", work_ / "rewritten");
  EXPECT_TRUE(GitRepo(cloned).has_file("NEWS"));
  try {
    clone_repo("https://local.invalid/bare.git", work_ / "onto-a-file");
    ADD_FAILURE() << "a rewrite led a network URL to the file transport";
  } catch (const CloneError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("fatal: transport 'file' not allowed")) << e.what();
  }
}

// A local bare repository or mirror has no other way in than its file:// URL, which may use the
// file transport and no other, whatever the user's configuration rewrites it into.
TEST_F(CloneTest, FileUrlIsClonedByTheFileTransportAlone) {
  const std::string url = "file://" + (work_ / "bare.git").string();
  const GitRepo repo(clone_repo(url, work_ / "by-file", std::nullopt, 1));
  EXPECT_TRUE(repo.has_file("NEWS"));
  EXPECT_EQ(repo.commit_count(), 1);  // shallow, as git makes a file:// clone
  EXPECT_EQ(repo.remote_url(), url);

  const TempDir home;
  const ScopedEnv home_env("HOME", home.path().string());
  const ScopedEnv global("GIT_CONFIG_GLOBAL");
  ::unsetenv("GIT_CONFIG_GLOBAL");
  home.write(".gitconfig", "[url \"" + url_ + "\"]\n\tinsteadOf = file:///mirror.git\n");
  try {
    clone_repo("file:///mirror.git", work_ / "onto-ssh");
    ADD_FAILURE() << "a rewrite led a file:// URL to the ssh transport";
  } catch (const CloneError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("fatal: transport 'ssh' not allowed")) << e.what();
  }
}

TEST_F(CloneTest, LogsTheCloneWithoutUserInformation) {
  log::LogCapture capture;
  const stdfs::path dest = work_ / "logged";
  clone_repo(url_, dest);
  const auto messages = capture.messages("quarnel.utils.git", log::Level::INFO);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Cloning " + url_ + " into " + dest.string());
}

TEST_F(CloneTest, LogLineHidesCredentialsOfAFailingClone) {
  log::LogCapture capture;
  const stdfs::path dest = work_ / "refused";
  // Nothing listens on port 1, so git gives up at once.
  try {
    clone_repo("https://u5er-Rc3:t0k-Wy7f@127.0.0.1:1/x.git?access_token=s3cret-Lg2n", dest);
    FAIL() << "the clone did not fail";
  } catch (const CloneError& error) {
    // git quotes the URL it could not reach, query included.
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("git clone failed: ")) << message;
    // The credentials are made-up words: git's message quotes the clone's path under TMPDIR,
    // which may hold any common word.
    for (const std::string secret : {"u5er-Rc3", "t0k-Wy7f", "s3cret-Lg2n"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
  EXPECT_EQ(capture.messages("quarnel.utils.git", log::Level::INFO),
            std::vector<std::string>{
                "Cloning https://127.0.0.1:1/x.git?access_token=REDACTED into " + dest.string()});
}

}  // namespace
}  // namespace quarnel::utils::git
