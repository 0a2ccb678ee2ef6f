#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deps_fakes.hpp"
#include "quarnel/plugins/deps.hpp"
#include "quarnel/utils/git.hpp"
#include "quarnel/utils/log.hpp"
#include "support/fixtures.hpp"

namespace quarnel::plugins::deps {
namespace {

using quarnel::testing::DepsSandbox;
using quarnel::testing::GitFixture;
using quarnel::testing::ORDINARY_BUDGET;
using quarnel::testing::SHORT_BUDGET;
using utils::log::Level;
using utils::log::LogCapture;
using utils::log::Record;
namespace stdfs = std::filesystem;

constexpr const char* LOGGER = "quarnel.plugins.deps";
constexpr const char* SHA40 = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

PluginDependency dep_of(std::string type, std::string name) {
  PluginDependency dep;
  dep.type = std::move(type);
  dep.name = std::move(name);
  return dep;
}

// Puts a status for `dep` in the memo, as an earlier check would have.
void remember(const PluginDependency& dep) {
  detail::check_cache().insert(detail::cache_key(dep), DependencyStatus{.name = dep.name});
}

bool remembered(const PluginDependency& dep) {
  return detail::check_cache().find(detail::cache_key(dep)).has_value();
}

class DepsInstall : public DepsSandbox {
 protected:
  // Fakes for every program an installer might start, so that a test can tell none ran.
  void fake_all(const std::string& body = "exit 0") {
    for (const char* name : {"python3", "docker", "git"}) fake(name, body);
  }
  bool nothing_ran() const {
    return calls("python3").empty() && calls("docker").empty() && calls("git").empty();
  }
  stdfs::path deps_dir() const { return home() / ".cache" / "quarnel" / "deps"; }
  // Puts the system's git on the sandbox's PATH; false when there is none.
  bool link_real_git() const {
    for (const char* candidate : {"/usr/bin/git", "/bin/git", "/usr/local/bin/git"}) {
      if (stdfs::exists(candidate)) {
        stdfs::create_symlink(candidate, bin() / "git");
        return true;
      }
    }
    return false;
  }
};

TEST_F(DepsInstall, TypesWithoutInstallerAreRefusedWithOneDebugLine) {
  fake_all();
  for (const std::string type : {"executable", "api_service", "system_library", "npm", ""}) {
    SCOPED_TRACE(type);
    const auto dep = dep_of(type, "thing");
    remember(dep);
    LogCapture capture;
    EXPECT_FALSE(try_install(dep));
    EXPECT_EQ(
        deps_log(capture),
        (std::vector<Record>{{LOGGER, Level::DEBUG, "no auto-installer for dep type " + type}}));
    EXPECT_TRUE(remembered(dep));
  }
  EXPECT_TRUE(nothing_ran());
}

// --- Python packages ---------------------------------------------------------------------------

TEST_F(DepsInstall, PythonRequirementIsTheNameFollowedByTheConstraint) {
  fake("python3", "exit 0");
  struct Case {
    std::string constraint;
    std::string requirement;
  };
  const std::vector<Case> cases = {
      {"", "numpy"}, {">=1.24", "numpy>=1.24"}, {"==2.0", "numpy==2.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requirement);
    auto dep = dep_of("python_package", "numpy");
    dep.version_constraint = c.constraint;
    LogCapture capture;
    EXPECT_TRUE(try_install(dep));
    EXPECT_EQ(deps_log(capture),
              (std::vector<Record>{
                  {LOGGER, Level::INFO, "Installing Python package: " + c.requirement}}));
    EXPECT_EQ(calls("python3").back(),
              (std::vector<std::string>{"-P", "-m", "pip", "install", "--", c.requirement}));
  }
}

TEST_F(DepsInstall, SuccessDropsOnlyThatDependencysMemoEntry) {
  fake("python3", "exit 0");
  const auto dep = dep_of("python_package", "requests");
  const auto other = dep_of("python_package", "numpy");
  const auto same_name_other_type = dep_of("executable", "requests");
  remember(dep);
  remember(other);
  remember(same_name_other_type);
  EXPECT_TRUE(try_install(dep));
  EXPECT_FALSE(remembered(dep));
  EXPECT_TRUE(remembered(other));
  EXPECT_TRUE(remembered(same_name_other_type));
  // Nothing to drop is no error.
  EXPECT_TRUE(try_install(dep));
}

TEST_F(DepsInstall, FailedPackageInstallKeepsTheMemoAndLogsTrimmedStderr) {
  fake("python3", "printf '\\n  ERROR: No matching distribution  \\n\\n' >&2; exit 1");
  const auto dep = dep_of("python_package", "nosuch");
  remember(dep);
  LogCapture capture;
  EXPECT_FALSE(try_install(dep));
  EXPECT_EQ(deps_log(capture),
            (std::vector<Record>{
                {LOGGER, Level::INFO, "Installing Python package: nosuch"},
                {LOGGER, Level::WARNING, "pip install failed: ERROR: No matching distribution"}}));
  EXPECT_TRUE(remembered(dep));
}

TEST_F(DepsInstall, ErrorsOfAnInstallerAreLoggedAndAnswerFalse) {
  const auto dep = dep_of("python_package", "slow");
  remember(dep);
  struct Case {
    std::string label;
    bool with_python;
    std::string script;
    std::chrono::milliseconds budget = ORDINARY_BUDGET;
  };
  for (const auto& c : std::vector<Case>{{"runs past its time", true, "sleep 5", SHORT_BUDGET},
                                         {"undecodable output", true, "printf '\\377' >&2"},
                                         {"no interpreter", false, ""}}) {
    SCOPED_TRACE(c.label);
    detail::timeouts().pip_install = c.budget;
    stdfs::remove(bin() / "python3");
    if (c.with_python) fake("python3", c.script);
    LogCapture capture;
    EXPECT_FALSE(try_install(dep));
    const auto warnings = capture.messages(LOGGER, Level::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("auto-install failed for slow: ")) << warnings[0];
    EXPECT_TRUE(remembered(dep));
  }
}

// --- Container images --------------------------------------------------------------------------

TEST_F(DepsInstall, WithoutDockerNothingIsLogged) {
  const auto dep = dep_of("docker_image", "alpine");
  LogCapture capture;
  EXPECT_FALSE(try_install(dep));
  EXPECT_TRUE(deps_log(capture).empty());
}

TEST_F(DepsInstall, ImagePullAnswersByItsExitStatus) {
  struct Case {
    std::string script;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"exit 0", true}, {"echo denied >&2; exit 1", false}}) {
    SCOPED_TRACE(c.script);
    fake("docker", c.script);
    const auto dep = dep_of("docker_image", "-alpine:3");
    remember(dep);
    LogCapture capture;
    EXPECT_EQ(try_install(dep), c.ok);
    EXPECT_EQ(deps_log(capture),
              (std::vector<Record>{{LOGGER, Level::INFO, "Pulling Docker image: -alpine:3"}}));
    EXPECT_EQ(calls("docker").back(), (std::vector<std::string>{"pull", "--", "-alpine:3"}));
    EXPECT_EQ(remembered(dep), !c.ok);
  }
}

// --- Git repositories --------------------------------------------------------------------------

TEST_F(DepsInstall, IncompleteGitDependenciesAreRefusedSilently) {
  fake_all();
  struct Case {
    std::string label;
    std::string url;
    std::string commit;
    std::string tag;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"tag only", "https://example.org/a.git", "", "v1.0", "lib"},
      {"no url", "", SHA40, "", "lib"},
      {"name leaves the cache", "https://example.org/a.git", SHA40, "", "../../outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto dep = dep_of("git_repository", c.name);
    dep.repo_url = c.url;
    dep.commit_hash = c.commit;
    dep.release_tag = c.tag;
    LogCapture capture;
    EXPECT_FALSE(try_install(dep));
    EXPECT_TRUE(deps_log(capture).empty());
  }
  EXPECT_TRUE(nothing_ran());
  EXPECT_FALSE(stdfs::exists(home() / ".cache"));
}

TEST_F(DepsInstall, CommitHashThatIsNotHexIsRefusedWithAWarning) {
  fake_all();
  const std::vector<std::string> hashes = {"0A1B2C3",  "0a1b2c", std::string(SHA40) + "8",
                                           "0a1b2c3 ", "main",   "-0a1b2c3"};
  for (const auto& hash : hashes) {
    SCOPED_TRACE(hash);
    auto dep = dep_of("git_repository", "lib");
    dep.repo_url = "https://example.org/a.git";
    dep.commit_hash = hash;
    LogCapture capture;
    EXPECT_FALSE(try_install(dep));
    EXPECT_EQ(deps_log(capture),
              (std::vector<Record>{{LOGGER, Level::WARNING,
                                    "commit_hash '" + hash + "' is not valid hex SHA, skipping"}}));
  }
  EXPECT_TRUE(nothing_ran());
  EXPECT_FALSE(stdfs::exists(home() / ".cache"));
}

TEST_F(DepsInstall, FailedCloneLeavesTheParentDirectories) {
  fake("git", "echo '  fatal: repository not found  ' >&2; exit 128");
  auto dep = dep_of("git_repository", "lib");
  dep.repo_url = "https://example.org/a.git";
  dep.commit_hash = SHA40;
  LogCapture capture;
  EXPECT_FALSE(try_install(dep));
  const auto target = deps_dir() / "lib-0a1b2c3";
  EXPECT_EQ(deps_log(capture),
            (std::vector<Record>{
                {LOGGER, Level::INFO, "Cloning https://example.org/a.git to " + target.string()},
                {LOGGER, Level::WARNING, "git clone failed: fatal: repository not found"}}));
  EXPECT_EQ(calls("git"), (std::vector<std::vector<std::string>>{
                              {"clone", "--", "https://example.org/a.git", target.string()}}));
  EXPECT_TRUE(stdfs::is_directory(deps_dir()));
  EXPECT_FALSE(stdfs::exists(target));
}

// The log may be shown or kept anywhere; a token in the URL must stay with git alone.
TEST_F(DepsInstall, CloneLineHidesCredentialsThatGitStillReceives) {
  fake("git", "case \"$1\" in clone) mkdir -p \"$4\" ;; esac; exit 0");
  auto dep = dep_of("git_repository", "lib");
  dep.repo_url = "https://user:s3cret@example.org/a.git?token=s3cret";
  dep.commit_hash = SHA40;
  LogCapture capture;
  EXPECT_TRUE(try_install(dep));
  const auto target = deps_dir() / "lib-0a1b2c3";
  EXPECT_EQ(capture.messages(LOGGER, Level::INFO),
            std::vector<std::string>{"Cloning https://example.org/a.git?token=REDACTED to " +
                                     target.string()});
  EXPECT_EQ(calls("git").front(),
            (std::vector<std::string>{"clone", "--", dep.repo_url, target.string()}));
}

TEST_F(DepsInstall, FailedCloneWarningHidesCredentialsThatGitQuotes) {
  fake("git", "echo \"fatal: unable to access '$3/'\" >&2; exit 128");
  auto dep = dep_of("git_repository", "lib");
  dep.repo_url = "https://user:s3cret@example.org/a.git?token=s3cret";
  dep.commit_hash = SHA40;
  LogCapture capture;
  EXPECT_FALSE(try_install(dep));
  EXPECT_EQ(capture.messages(LOGGER, Level::WARNING),
            std::vector<std::string>{"git clone failed: fatal: unable to access "
                                     "'https://example.org/a.git?token=REDACTED/'"});
}

TEST_F(DepsInstall, FailedCheckoutLeavesTheClone) {
  fake("git",
       "case \"$1\" in clone) mkdir -p \"$4\"; exit 0 ;; "
       "checkout) pwd > \"$HOME/checkout-dir\"; echo 'error: pathspec' >&2; exit 1 ;; esac");
  auto dep = dep_of("git_repository", "lib");
  dep.repo_url = "https://example.org/a.git";
  dep.commit_hash = SHA40;
  remember(dep);
  LogCapture capture;
  EXPECT_FALSE(try_install(dep));
  const auto target = deps_dir() / "lib-0a1b2c3";
  EXPECT_EQ(capture.messages(LOGGER, Level::WARNING),
            std::vector<std::string>{"git checkout failed: error: pathspec"});
  EXPECT_EQ(calls("git").back(), (std::vector<std::string>{"checkout", SHA40}));
  EXPECT_TRUE(stdfs::is_directory(target));
  EXPECT_TRUE(remembered(dep));
  // The checkout ran inside the clone.
  std::ifstream where(home() / "checkout-dir");
  std::string cwd;
  std::getline(where, cwd);
  EXPECT_EQ(stdfs::path(cwd), target);
}

// By a network URL, or by the file:// URL or the plain absolute path of a local repository (a
// bare mirror, say).
TEST_F(DepsInstall, RealCloneIsCheckedOutAndThenFoundByTheCheck) {
  if (!link_real_git()) GTEST_SKIP() << "git not found";
  GitFixture upstream;
  upstream.commit_file("a.txt", "one\n");
  const std::string pinned =
      quarnel::testing::run_checked({"git", "rev-parse", "HEAD"}, upstream.path());
  upstream.commit_file("a.txt", "two\n");
  const quarnel::testing::TempDir mirrors;
  const stdfs::path mirror = mirrors / "tool.git";
  quarnel::testing::run_checked(
      {"git", "clone", "-q", "--bare", "--", upstream.path().string(), mirror.string()},
      mirrors.path());

  const quarnel::testing::LocalSsh ssh;
  struct Case {
    std::string name;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"by-ssh", quarnel::testing::LocalSsh::url(upstream.path())},
      {"by-file", "file://" + upstream.path().string()},
      {"by-path", mirror.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto dep = dep_of("git_repository", c.name);
    dep.repo_url = c.url;
    dep.commit_hash = pinned.substr(0, pinned.find('\n'));
    EXPECT_FALSE(check_dependency(dep).met);
    EXPECT_TRUE(try_install(dep));

    const auto status = check_dependency(dep);
    EXPECT_TRUE(status.met);
    EXPECT_EQ(status.version_found, dep.commit_hash);
    const auto clone = deps_dir() / (c.name + "-" + dep.commit_hash.substr(0, 7));
    EXPECT_EQ(quarnel::testing::run_checked({"git", "rev-parse", "HEAD"}, clone), pinned);

    // A second attempt clones into the occupied directory, which git refuses.
    LogCapture capture;
    EXPECT_FALSE(try_install(dep));
    const auto warnings = capture.messages(LOGGER, Level::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("git clone failed: ")) << warnings[0];
  }
}

// A pinned repository is cloned by the transports its URL's scheme allows, or from its absolute
// path by the file transport. A relative path is neither: it names whatever lies there in the
// directory quarnel runs in, the assessed checkout perhaps, and no transport may reach it.
TEST_F(DepsInstall, RealCloneOfAUrlWithoutAllowedTransportIsRefused) {
  if (!link_real_git()) GTEST_SKIP() << "git not found";
  GitFixture upstream;
  upstream.commit_file("a.txt", "one\n");
  const auto marker = dir() / "ran";
  const quarnel::testing::WorkingDirectory beside(upstream.path().parent_path());
  struct Case {
    std::string url;
    std::string transport;  // the one git names in its refusal
  };
  const std::vector<Case> cases = {
      {upstream.path().filename().string(), "file"},
      {"./" + upstream.path().filename().string(), "file"},
      {"ext::sh -c touch% " + marker.string(), "ext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto dep = dep_of("git_repository", "upstream");
    dep.repo_url = c.url;
    dep.commit_hash = SHA40;
    LogCapture capture;
    EXPECT_FALSE(try_install(dep));
    const auto warnings = capture.messages(LOGGER, Level::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("git clone failed: ")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("fatal: transport '" + c.transport + "' not allowed"))
        << warnings[0];
  }
  EXPECT_FALSE(stdfs::exists(marker));
  EXPECT_FALSE(stdfs::exists(deps_dir() / "upstream-0a1b2c3"));
}

// The clone of a network URL may use the network transports and no other, that of a local
// repository's file:// URL or absolute path the file transport alone, and any other clone none;
// the checkout reads the clone just made and may use none.
TEST_F(DepsInstall, EachGitRunMayUseOnlyTheTransportItNeeds) {
  fake("git",
       "echo \"$1 ${GIT_ALLOW_PROTOCOL-unset} ${GIT_NO_LAZY_FETCH-unset}\" >> \"$HOME/runs\"\n"
       "case \"$1\" in clone) mkdir -p \"$4\" ;; esac; exit 0");
  const std::string none(utils::git::detail::no_transport_name());
  struct Case {
    std::string url;
    std::string clone_run;
  };
  const std::vector<Case> cases = {
      {"https://example.org/a.git", "clone https:http:ssh:git unset"},
      {"git@example.org:group/a.git", "clone https:http:ssh:git unset"},
      {"file:///srv/mirror/a.git", "clone file unset"},
      {"/srv/mirror/a.git", "clone file unset"},
      {"/srv/mirror/user@host:a.git", "clone file unset"},
      {"mirror/a.git", "clone " + none + " 1"},
      {"ext::sh -c true", "clone " + none + " 1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    stdfs::remove(home() / "runs");
    auto dep = dep_of("git_repository", "lib" + std::to_string(i));
    dep.repo_url = cases[i].url;
    dep.commit_hash = SHA40;
    EXPECT_TRUE(try_install(dep));
    std::ifstream in(home() / "runs");
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    EXPECT_EQ(runs, (std::vector<std::string>{cases[i].clone_run, "checkout " + none + " 1"}));
  }
}

TEST_F(DepsInstall, UncreatableCacheDirectoryIsAnInstallerError) {
  fake_all();
  dir().write("home/.cache", "a file where the directory should be");
  auto dep = dep_of("git_repository", "lib");
  dep.repo_url = "https://example.org/a.git";
  dep.commit_hash = SHA40;
  LogCapture capture;
  EXPECT_FALSE(try_install(dep));
  const auto warnings = capture.messages(LOGGER, Level::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("auto-install failed for lib: ")) << warnings[0];
  EXPECT_TRUE(nothing_ran());
}

}  // namespace
}  // namespace quarnel::plugins::deps
