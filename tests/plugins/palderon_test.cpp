#include "quarnel/plugins/builtin/palderon.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarnel/core/context.hpp"
#include "quarnel/core/models.hpp"
#include "support/fixtures.hpp"

namespace {

namespace stdfs = std::filesystem;
using quarnel::core::context::Context;
using quarnel::core::models::CheckResult;
using quarnel::core::models::CheckStatus;
using quarnel::plugins::builtin::palderon::PalderonPlugin;
using quarnel::testing::GitFixture;
using quarnel::testing::TempDir;

CheckResult check(const stdfs::path& repo, const std::string& id = "development_provenance") {
  return PalderonPlugin{}.check(id, Context(repo));
}

// Adds `count` empty commits.
void make_commits(const GitFixture& git, int count) {
  for (int i = 0; i < count; ++i) git.git({"commit", "-q", "--allow-empty", "-m", "step"});
}

TEST(PalderonDeclarations, NeedsGit) {
  const PalderonPlugin plugin;
  EXPECT_TRUE(plugin.requires_git());
  EXPECT_FALSE(plugin.requires_forge());
  EXPECT_EQ(plugin.name(), "palderon");
  EXPECT_EQ(plugin.version(), "0.1.0");
  ASSERT_EQ(plugin.supported_indicators().size(), 1u);
  EXPECT_EQ(plugin.supported_indicators()[0], "development_provenance");
}

// --- Directories that are no git checkout ----------------------------------------------------

struct NotARepoCase {
  std::string name;
  bool git_file;  // a ".git" file (as in a worktree) instead of no ".git" at all
};

class PalderonNotARepo : public ::testing::TestWithParam<NotARepoCase> {};

TEST_P(PalderonNotARepo, ScoresZeroAndNamesThePath) {
  quarnel::testing::prepare_git_environment();
  const TempDir dir;
  if (GetParam().git_file) dir.write(".git", "gitdir: /nowhere\n");
  const CheckResult result = check(dir.path());
  EXPECT_DOUBLE_EQ(result.score, 0.0);
  EXPECT_EQ(result.status, CheckStatus::FAIL);
  EXPECT_EQ(result.process, "Check for git repository");
  EXPECT_EQ(result.output, "Not a git repository");
  EXPECT_EQ(result.evidence, "Path: " + dir.path().string());
}

INSTANTIATE_TEST_SUITE_P(Directories, PalderonNotARepo,
                         ::testing::Values(NotARepoCase{"NoGitEntry", false},
                                           NotARepoCase{"GitFile", true}),
                         [](const auto& info) { return info.param.name; });

// --- Git checkouts ---------------------------------------------------------------------------

TEST(PalderonCheck, FailingQueriesLeaveOnlyTheCommitCount) {
  quarnel::testing::prepare_git_environment();
  const TempDir dir;
  dir.mkdir(".git");  // a directory git does not accept as a repository
  const CheckResult result = check(dir.path());
  EXPECT_DOUBLE_EQ(result.score, 5.0);
  EXPECT_EQ(result.process, "Inspected git repository metadata");
  EXPECT_EQ(result.output, "Commits: 0");
  EXPECT_EQ(result.evidence, "Commits: 0");
}

TEST(PalderonCheck, FullHistoryScoresTen) {
  GitFixture git;
  make_commits(git, 10);
  git.git({"remote", "add", "origin", "https://example.org/group/tool.git"});
  git.git({"tag", "v1.0.0"});

  const CheckResult result = check(git.path());
  const std::string details =
      "Remote: https://example.org/group/tool.git; Commits: 10; Branch: main; Latest tag: v1.0.0";
  EXPECT_DOUBLE_EQ(result.score, 10.0);
  EXPECT_EQ(result.status, CheckStatus::PASS);
  EXPECT_EQ(result.output, details);
  EXPECT_EQ(result.evidence, details);
}

struct CommitCase {
  int commits;
  double score;
};

class PalderonCommits : public ::testing::TestWithParam<CommitCase> {};

TEST_P(PalderonCommits, CountSetsTheHistoryAmount) {
  GitFixture git;
  make_commits(git, GetParam().commits);
  const CheckResult result = check(git.path());
  EXPECT_DOUBLE_EQ(result.score, GetParam().score);
  // The branch is listed but earns nothing.
  EXPECT_EQ(result.output, "Commits: " + std::to_string(GetParam().commits) + "; Branch: main");
}

INSTANTIATE_TEST_SUITE_P(Thresholds, PalderonCommits,
                         ::testing::Values(CommitCase{2, 5.0}, CommitCase{3, 5.5},
                                           CommitCase{9, 5.5}, CommitCase{10, 6.5}));

TEST(PalderonCheck, NewRepositoryWithoutCommits) {
  GitFixture git;
  const CheckResult result = check(git.path());
  EXPECT_DOUBLE_EQ(result.score, 5.0);
  EXPECT_EQ(result.output, "Commits: 0");
}

TEST(PalderonCheck, BlankRemoteCountsAsNone) {
  for (const std::string url : {"", "  "}) {
    GitFixture git;
    make_commits(git, 1);
    git.git({"config", "remote.origin.url", url});
    const CheckResult result = check(git.path());
    EXPECT_DOUBLE_EQ(result.score, 5.0) << "remote '" << url << "'";
    EXPECT_EQ(result.output, "Commits: 1; Branch: main") << "remote '" << url << "'";
  }
}

TEST(PalderonCheck, RemoteCredentialsNeverShown) {
  GitFixture git;
  make_commits(git, 1);
  git.git({"remote", "add", "origin", "https://user:s3cret-token@example.org/group/tool.git"});
  const CheckResult result = check(git.path());
  EXPECT_DOUBLE_EQ(result.score, 7.0);
  EXPECT_EQ(result.output, "Remote: https://example.org/group/tool.git; Commits: 1; Branch: main");
  EXPECT_EQ(result.output.find("s3cret"), std::string::npos);
  EXPECT_EQ(result.evidence.find("s3cret"), std::string::npos);
}

// However the remote is spelt, the shown remote holds no part of its token.
TEST(PalderonCheck, RemoteCredentialsNeverShownWhateverTheSpelling) {
  GitFixture git;
  make_commits(git, 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https:/user:s3cret-token@example.org/group/tool.git", "https:/example.org/group/tool.git"},
      {"https:u:s3cret-token@example.org/group/tool.git", "https:example.org/group/tool.git"},
      {"https:///u:s3cret-token@example.org/group/tool.git", "https:///example.org/group/tool.git"},
      {"x-access-token:s3cret-token@example.org:group/tool.git", "example.org:group/tool.git"},
  };
  for (const auto& [remote, shown] : cases) {
    git.git({"config", "remote.origin.url", remote});
    const CheckResult result = check(git.path());
    EXPECT_EQ(result.output, "Remote: " + shown + "; Commits: 1; Branch: main") << remote;
    for (const std::string_view piece : {"s3c", "cret", "token"}) {
      EXPECT_EQ(result.output.find(piece), std::string::npos) << remote;
      EXPECT_EQ(result.evidence.find(piece), std::string::npos) << remote;
    }
  }
}

TEST(PalderonCheck, TagWithoutRemote) {
  GitFixture git;
  make_commits(git, 3);
  git.git({"tag", "release-one"});
  const CheckResult result = check(git.path());
  EXPECT_DOUBLE_EQ(result.score, 7.0);
  EXPECT_EQ(result.output, "Commits: 3; Branch: main; Latest tag: release-one");
}

TEST(PalderonCheck, AnyIdIsAnsweredAndKept) {
  GitFixture git;
  make_commits(git, 1);
  const CheckResult result = check(git.path(), "another_indicator");
  EXPECT_EQ(result.indicator_id, "another_indicator");
  EXPECT_EQ(result.plugin, "palderon");
  EXPECT_EQ(result.output, "Commits: 1; Branch: main");
}

}  // namespace
