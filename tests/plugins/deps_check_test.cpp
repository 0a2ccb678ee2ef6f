#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deps_fakes.hpp"
#include "quarnel/error.hpp"
#include "quarnel/plugins/deps.hpp"
#include "quarnel/utils/log.hpp"
#include "quarnel/utils/text.hpp"
#include "support/fixtures.hpp"

namespace quarnel::plugins::deps {
namespace {

using quarnel::testing::DepsSandbox;
using quarnel::testing::ORDINARY_BUDGET;
using quarnel::testing::SHORT_BUDGET;
using quarnel::testing::TempDir;
using quarnel::testing::WorkingDirectory;
using utils::log::Level;
using utils::log::LogCapture;
namespace stdfs = std::filesystem;

PluginDependency dep_of(std::string type, std::string name) {
  PluginDependency dep;
  dep.type = std::move(type);
  dep.name = std::move(name);
  return dep;
}

// --- Memo --------------------------------------------------------------------------------------

using DepsMemo = DepsSandbox;

TEST_F(DepsMemo, SameTypeAndNameShareTheFirstAnswer) {
  fake("tool", "echo tool 1.0");
  auto first = dep_of("executable", "tool");
  first.check_command = "tool --version";
  first.install_hint = "first hint";
  auto second = first;
  second.check_command = "tool --other";
  second.install_hint = "second hint";
  second.fallback_behavior = "skip";

  const auto a = check_dependency(first);
  const auto b = check_dependency(second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.version_found, "tool 1.0");
  EXPECT_EQ(calls("tool").size(), 1u);
  EXPECT_EQ(detail::check_cache().find("executable:tool"), a);

  // Another type with the same name is its own entry.
  EXPECT_TRUE(check_dependency(dep_of("api_service", "tool")).met);
  EXPECT_EQ(detail::check_cache().size(), 2u);
}

TEST_F(DepsMemo, ClearCacheMakesTheNextCheckProbeAgain) {
  fake("tool", "echo run");
  auto dep = dep_of("executable", "tool");
  dep.check_command = "tool";
  check_dependency(dep);
  check_dependency(dep);
  EXPECT_EQ(calls("tool").size(), 1u);
  clear_cache();
  EXPECT_EQ(detail::check_cache().size(), 0u);
  check_dependency(dep);
  EXPECT_EQ(calls("tool").size(), 2u);
}

TEST_F(DepsMemo, UnknownTypeIsAnsweredAndMemoised) {
  auto dep = dep_of("ruby_gem", "rake");
  dep.install_hint = "gem install rake";
  dep.fallback_behavior = "skip";
  const auto status = check_dependency(dep);
  EXPECT_EQ(status, (DependencyStatus{.name = "rake",
                                      .met = false,
                                      .install_hint = "gem install rake",
                                      .error = "Unknown dependency type: ruby_gem"}));
  EXPECT_EQ(detail::check_cache().find("ruby_gem:rake"), status);
  EXPECT_EQ(check_dependency(dep_of("ruby_gem", "rake")), status);
}

TEST_F(DepsMemo, ProbeErrorPassesThroughAndLeavesNoEntry) {
  fake("python3", "printf 'Traceback\\n  line\\nImportError: boom\\n\\n' >&2; exit 1");
  const auto dep = dep_of("python_package", "numpy");
  try {
    check_dependency(dep);
    ADD_FAILURE() << "no error";
  } catch (const DependencyProbeError& error) {
    EXPECT_STREQ(error.what(), "python module lookup failed for 'numpy': ImportError: boom");
  }
  EXPECT_EQ(detail::check_cache().size(), 0u);
  EXPECT_THROW(check_dependency(dep), DependencyProbeError);
  EXPECT_EQ(calls("python3").size(), 2u);
}

TEST_F(DepsMemo, ConcurrentChecksAllSeeTheOneStoredAnswer) {
  // Each probe prints a different version; whichever is stored first is what everyone gets.
  fake("tool", "echo \"pid $$\"");
  auto dep = dep_of("executable", "tool");
  dep.check_command = "tool";
  std::vector<DependencyStatus> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = check_dependency(dep); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& status : seen) EXPECT_EQ(status, seen.front());
  EXPECT_EQ(detail::check_cache().find("executable:tool"), seen.front());
}

TEST_F(DepsMemo, CheckAllKeepsOrderAndRepeats) {
  EXPECT_TRUE(check_all({}).empty());
  EXPECT_EQ(detail::check_cache().size(), 0u);

  auto api = dep_of("api_service", "forge");
  auto odd = dep_of("other", "x");
  const auto statuses = check_all({api, odd, api});
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].name, "forge");
  EXPECT_EQ(statuses[1].name, "x");
  EXPECT_EQ(statuses[2], statuses[0]);
}

TEST_F(DepsMemo, CheckAllStopsAtAnErrorKeepingEarlierAnswers) {
  fake("python3", "exit 1");
  EXPECT_THROW(check_all({dep_of("api_service", "a"), dep_of("python_package", "p"),
                          dep_of("api_service", "b")}),
               DependencyProbeError);
  EXPECT_TRUE(detail::check_cache().find("api_service:a").has_value());
  EXPECT_FALSE(detail::check_cache().find("api_service:b").has_value());
}

TEST_F(DepsMemo, UnmetRequiredChecksOnlyRequiredRecords) {
  fake("present", "");
  auto optional_missing = dep_of("executable", "absent-optional");
  auto required_met = dep_of("executable", "present");
  required_met.required = true;
  auto required_missing = dep_of("executable", "absent");
  required_missing.required = true;
  required_missing.fallback_behavior = "degrade";
  auto required_unknown = dep_of("mystery", "m");
  required_unknown.required = true;

  const auto unmet =
      unmet_required({optional_missing, required_met, required_missing, required_unknown});
  ASSERT_EQ(unmet.size(), 2u);
  EXPECT_EQ(unmet[0],
            (DependencyStatus{.name = "absent", .met = false, .fallback_behavior = "degrade"}));
  EXPECT_EQ(unmet[1].error, "Unknown dependency type: mystery");
  EXPECT_FALSE(detail::check_cache().find("executable:absent-optional").has_value());
  EXPECT_TRUE(detail::check_cache().find("executable:present").has_value());
}

// --- Python packages ---------------------------------------------------------------------------

using DepsPython = DepsSandbox;

// The fake interpreter answers the way the lookup script does, by the module name it is given.
constexpr const char* FAKE_PYTHON = R"SH(name="$4"
case "$name" in
  withversion) echo 'import noise'; echo '[true, "2.1.0"]' ;;
  nodist) echo '[true, null]' ;;
  *) echo '[false, null]' ;;
esac)SH";

struct PythonCase {
  std::string name;
  std::string hint;
  DependencyStatus expected;
};

TEST_F(DepsPython, StatusFollowsTheInterpretersAnswer) {
  fake("python3", FAKE_PYTHON);
  const std::vector<PythonCase> cases = {
      {"withversion", "", {.name = "withversion", .met = true, .version_found = "2.1.0"}},
      {"nodist", "", {.name = "nodist", .met = true}},
      {"missing",
       "",
       {.name = "missing",
        .met = false,
        .install_hint = "pip install missing",
        .fallback_behavior = "skip"}},
      {"hinted",
       "conda install hinted",
       {.name = "hinted",
        .met = false,
        .install_hint = "conda install hinted",
        .fallback_behavior = "skip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dep = dep_of("python_package", c.name);
    dep.install_hint = c.hint;
    dep.fallback_behavior = "skip";
    dep.version_constraint = ">=99";  // never compared
    EXPECT_EQ(check_dependency(dep), c.expected);
  }
}

TEST_F(DepsPython, NameTravelsAsOneArgumentNeverAsSource) {
  fake("python3", FAKE_PYTHON);
  const std::string name = "x'); import os; os.system('touch pwned'); ('";
  check_dependency(dep_of("python_package", name));
  const auto runs = calls("python3");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 4u);
  EXPECT_EQ(runs[0][0], "-P");
  EXPECT_EQ(runs[0][1], "-c");
  EXPECT_EQ(runs[0][2].find(name), std::string::npos);
  EXPECT_EQ(runs[0][3], name);
}

TEST_F(DepsPython, UnusableAnswersAndMissingInterpreterAreErrors) {
  fake("python3", "echo 'not json'");
  EXPECT_THROW(check_dependency(dep_of("python_package", "a")), DependencyProbeError);
  fake("python3", "echo '{\"found\": true}'");
  EXPECT_THROW(check_dependency(dep_of("python_package", "b")), DependencyProbeError);
  stdfs::remove(bin() / "python3");
  EXPECT_THROW(check_dependency(dep_of("python_package", "c")), ProcessStartError);
}

// The real interpreter, with the environment untouched: the fixed lookup script itself.
class DepsRealPython : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detail::find_program("python3")) GTEST_SKIP() << "no python3 on PATH";
  }
};

TEST_F(DepsRealPython, LooksModulesUpWithoutRunningTheWorkingDirectory) {
  TempDir cwd;
  const auto marker = cwd / "imported";
  cwd.write("localpkg/__init__.py",
            "open(" + utils::text::repr(marker.string()) + ", 'w').close()\n");
  cwd.write("localmod.py", "open(" + utils::text::repr(marker.string()) + ", 'w').close()\n");
  WorkingDirectory restore;
  stdfs::current_path(cwd.path());

  struct Case {
    std::string name;
    bool found;
  };
  const std::vector<Case> cases = {
      {"json", true},
      {"json.decoder", true},
      {"json.no_such_child", false},
      {"no_such_parent_quarnel.child", false},
      {"localpkg.child", false},
      {"localmod", false},
      {"x'); open('pwned', 'w').close(); ('", false},
      {"-c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::python_module_info(c.name).found, c.found);
  }
  EXPECT_FALSE(stdfs::exists(marker));
  EXPECT_FALSE(stdfs::exists(cwd / "pwned"));
  // A standard-library module has no distribution of its own name.
  EXPECT_EQ(detail::python_module_info("json").version, std::nullopt);
  EXPECT_FALSE(detail::python_module_info("").found);
  // A relative name is an error of the lookup itself, not a missing module.
  EXPECT_THROW(detail::python_module_info(".relative"), DependencyProbeError);
}

// --- Executables -------------------------------------------------------------------------------

using DepsExecutable = DepsSandbox;

TEST_F(DepsExecutable, MissingProgramKeepsTheRecordsHintEvenEmpty) {
  for (const std::string hint : {"", "apt-get install tool"}) {
    clear_cache();
    auto dep = dep_of("executable", "tool");
    dep.install_hint = hint;
    dep.fallback_behavior = "skip";
    dep.check_command = "tool --version";
    EXPECT_EQ(
        check_dependency(dep),
        (DependencyStatus{
            .name = "tool", .met = false, .install_hint = hint, .fallback_behavior = "skip"}));
  }
}

TEST_F(DepsExecutable, FoundWithoutCheckCommandHasNoVersion) {
  fake("tool", "echo never");
  auto dep = dep_of("executable", "tool");
  dep.install_hint = "ignored when present";
  EXPECT_EQ(check_dependency(dep), (DependencyStatus{.name = "tool", .met = true}));
  EXPECT_TRUE(calls("tool").empty());
}

struct VersionCase {
  std::string label;
  std::string script;
  std::string command;
  std::optional<std::string> version;
  // The check command is to run past its time: it gets SHORT_BUDGET, every other ORDINARY_BUDGET.
  bool times_out = false;
};

TEST_F(DepsExecutable, VersionIsTheFirstLineOfTheCheckCommandsOutput) {
  const std::vector<VersionCase> cases = {
      {"plain", "echo 'tool 1.2.3'", "tool --version", "tool 1.2.3"},
      {"blank lines first", "printf '\\n\\n   v2 beta  \\nsecond\\n'", "tool", "v2 beta  "},
      {"stderr only", "echo 'v3' >&2", "tool", ""},
      {"non-zero exit", "echo 'v4'; exit 3", "tool", "v4"},
      {"quoted words", "printf '%s|' \"$@\"", "tool \"a b\" 'c d' e\\ f", "a b|c d|e f|"},
      {"runs too long", "sleep 5; echo late", "tool", std::nullopt, true},
      {"unclosed quote", "echo x", "tool 'open", std::nullopt},
      {"no words", "echo x", "   ", std::nullopt},
      {"command missing", "echo x", "no-such-program --version", std::nullopt},
      {"undecodable", "printf '\\377\\n'", "tool", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_cache();
    detail::timeouts().check_command = c.times_out ? SHORT_BUDGET : ORDINARY_BUDGET;
    fake("tool", c.script);
    auto dep = dep_of("executable", "tool");
    dep.check_command = c.command;
    EXPECT_EQ(check_dependency(dep),
              (DependencyStatus{.name = "tool", .met = true, .version_found = c.version}));
  }
}

TEST_F(DepsExecutable, ProgramLookupIgnoresRelativeSearchPathEntries) {
  TempDir cwd;
  cwd.write("tool", "#!/bin/sh\n");
  stdfs::permissions(cwd / "tool", stdfs::perms::owner_all);
  cwd.write("sub/tool", "#!/bin/sh\n");
  stdfs::permissions(cwd / "sub/tool", stdfs::perms::owner_all);
  WorkingDirectory restore;
  stdfs::current_path(cwd.path());
  for (const std::string path : {"", ":", ".", "sub", "sub:."}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(detail::find_program("tool"), std::nullopt);
  }
  ::setenv("PATH", ("sub:" + (cwd / "sub").string()).c_str(), 1);
  EXPECT_EQ(detail::find_program("tool"), cwd / "sub/tool");
  EXPECT_EQ(detail::find_program("./tool"), stdfs::path("./tool"));
}

TEST_F(DepsExecutable, ProgramLookupWantsExecutableRegularFiles) {
  dir().write("bin/plain", "not executable");
  dir().mkdir("bin/folder");
  stdfs::permissions(bin() / "folder", stdfs::perms::owner_all);
  const auto second = dir().mkdir("second");
  fake("first", "");
  dir().write("second/plain", "#!/bin/sh\n");
  stdfs::permissions(second / "plain", stdfs::perms::owner_all);
  ::setenv("PATH", (bin().string() + ":" + second.string()).c_str(), 1);
  EXPECT_EQ(detail::find_program("plain"), second / "plain");
  EXPECT_EQ(detail::find_program("folder"), std::nullopt);
  EXPECT_EQ(detail::find_program("first"), bin() / "first");
  EXPECT_EQ(detail::find_program(""), std::nullopt);
}

struct SplitCase {
  std::string command;
  std::vector<std::string> words;
};

TEST(DepsSplitCommand, SplitsLikeAPosixShellWithoutExpanding) {
  const std::vector<SplitCase> cases = {
      {"tool --version", {"tool", "--version"}},
      {"  a\t b\n c  ", {"a", "b", "c"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"a'b'\"c\"d", {"abcd"}},
      {"''", {""}},
      {"a '' b", {"a", "", "b"}},
      {"'a\\b'", {"a\\b"}},
      {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
      {"a\\ b \\'c", {"a b", "'c"}},
      {"$HOME *.txt a;b # c", {"$HOME", "*.txt", "a;b", "#", "c"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(detail::split_command(c.command), c.words);
  }
  for (const std::string bad : {"'open", "\"open", "a\\", "\"a\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(detail::split_command(bad), ValueError);
  }
}

// --- Container images --------------------------------------------------------------------------

using DepsDocker = DepsSandbox;

TEST_F(DepsDocker, WithoutDockerTheHintSaysSoWhateverTheRecordGives) {
  auto dep = dep_of("docker_image", "alpine:3");
  dep.install_hint = "docker pull mirror/alpine:3";
  dep.fallback_behavior = "skip";
  EXPECT_EQ(check_dependency(dep), (DependencyStatus{.name = "alpine:3",
                                                     .met = false,
                                                     .install_hint = "Docker is not installed",
                                                     .fallback_behavior = "skip"}));
}

TEST_F(DepsDocker, InspectionDecides) {
  struct Case {
    std::string label;
    std::string script;
    std::string hint;
    DependencyStatus expected;
    std::vector<std::string> debug;
  };
  const std::vector<Case> cases = {
      {"present", "exit 0", "h", {.name = "img", .met = true}, {}},
      {"absent, default hint",
       "echo 'No such image' >&2; exit 1",
       "",
       {.name = "img", .met = false, .install_hint = "docker pull img", .fallback_behavior = "f"},
       {}},
      {"absent, own hint",
       "exit 1",
       "build it",
       {.name = "img", .met = false, .install_hint = "build it", .fallback_behavior = "f"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_cache();
    fake("docker", c.script);
    LogCapture capture;
    auto dep = dep_of("docker_image", "img");
    dep.install_hint = c.hint;
    dep.fallback_behavior = "f";
    EXPECT_EQ(check_dependency(dep), c.expected);
    EXPECT_TRUE(deps_log(capture).empty());
  }
  EXPECT_EQ(calls("docker").back(), (std::vector<std::string>{"image", "inspect", "--", "img"}));
}

TEST_F(DepsDocker, FailedInspectionIsLoggedAtDebugAndCountsAsMissing) {
  struct Case {
    std::string script;
    std::chrono::milliseconds budget;
  };
  for (const auto& [script, budget] :
       std::vector<Case>{{"sleep 5", SHORT_BUDGET}, {"printf '\\377'", ORDINARY_BUDGET}}) {
    SCOPED_TRACE(script);
    clear_cache();
    detail::timeouts().image_inspect = budget;
    fake("docker", script);
    LogCapture capture;
    EXPECT_EQ(check_dependency(dep_of("docker_image", "-img")),
              (DependencyStatus{.name = "-img", .met = false, .install_hint = "docker pull -img"}));
    const auto lines = capture.messages("quarnel.plugins.deps", Level::DEBUG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("docker inspect failed: ")) << lines[0];
  }
}

// --- API services and shared libraries ---------------------------------------------------------

using DepsOther = DepsSandbox;

TEST_F(DepsOther, ApiServiceIsAlwaysPresentWithItsHint) {
  auto dep = dep_of("api_service", "zenodo");
  dep.install_hint = "get a token";
  dep.fallback_behavior = "skip";
  EXPECT_EQ(check_dependency(dep),
            (DependencyStatus{.name = "zenodo", .met = true, .install_hint = "get a token"}));
}

TEST(DepsLibraryListing, PicksTheFirstEntryOfThisAbiForTheExactShortName) {
  const std::string listing =
      "5 libs found in cache `/etc/ld.so.cache'\n"
      "\tlibz3.so.4 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz3.so.4\n"
      "\tlibz.so.1 (libc6) => /lib/i386-linux-gnu/libz.so.1\n"
      "\tlibz.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so.1\n"
      "\tlibz.so (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so\n"
      "\tlibssl3.so (libc6,x86-64) => /lib/x86_64-linux-gnu/libssl3.so\n"
      "\tlibssl.so.3 (libc6,x86-64, OS ABI: Linux 3.2.0) => /lib/x86_64-linux-gnu/libssl.so.3\n"
      "\tlibfoo.bar.so.1 (libc6,x86-64) => /lib/libfoo.bar.so.1\n"
      "\tlibm.so.6 (libc6,x86-64, hwcap: 0x0000000000000002) => /lib/libm.so.6\n";
  struct Case {
    std::string name;
    std::string abi;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"z", "libc6,x86-64", "libz.so.1"},
      {"z", "libc6", "libz.so.1"},
      {"z", "", "libz.so.1"},
      {"z3", "libc6,x86-64", "libz3.so.4"},
      {"ssl", "libc6,x86-64", "libssl.so.3"},
      {"ssl3", "libc6,x86-64", "libssl3.so"},
      {"foo", "libc6,x86-64", std::nullopt},
      {"foo.bar", "libc6,x86-64", "libfoo.bar.so.1"},
      {"m", "libc6,x86-64", "libm.so.6"},
      {"z", "libc6,AArch64", std::nullopt},
      {"", "", std::nullopt},
      {"nothere", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.abi);
    EXPECT_EQ(detail::find_library_in_listing(listing, c.name, c.abi), c.found);
  }
}

TEST_F(DepsOther, SystemLibraryReportsTheLinkersFileName) {
  fake("ldconfig",
       "printf '2 libs found\\n\\tlibdemo.so.7 (libc6,x86-64) => /x/libdemo.so.7\\n"
       "\\tlibdemo.so.7 (libc6,AArch64) => /y/libdemo.so.7\\n'");
  EXPECT_EQ(check_dependency(dep_of("system_library", "demo")),
            (DependencyStatus{.name = "demo", .met = true, .version_found = "libdemo.so.7"}));
  auto missing = dep_of("system_library", "absent");
  missing.fallback_behavior = "skip";
  EXPECT_EQ(check_dependency(missing),
            (DependencyStatus{.name = "absent", .met = false, .fallback_behavior = "skip"}));
  EXPECT_EQ(calls("ldconfig").front(), std::vector<std::string>{"-p"});

  fake("ldconfig", "echo 'cannot read cache' >&2; exit 1");
  EXPECT_THROW(check_dependency(dep_of("system_library", "other")), DependencyProbeError);
}

TEST(DepsRealLibrary, FindsTheCLibrary) {
  const auto found = detail::find_library("c");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->starts_with("libc.so.")) << *found;
  EXPECT_EQ(detail::find_library("quarnel_no_such_library"), std::nullopt);
}

// --- Git repositories --------------------------------------------------------------------------

using DepsGit = DepsSandbox;

constexpr const char* SHA40 = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

TEST(DepsHexSha, AcceptsOnlySevenToFortyLowerCaseHexDigits) {
  struct Case {
    std::string value;
    bool hex;
  };
  const std::vector<Case> cases = {
      {"0a1b2c3", true},
      {SHA40, true},
      {"abcdef0123", true},
      {"0a1b2c", false},
      {std::string(SHA40) + "8", false},
      {"0A1B2C3", false},
      {"0a1b2cg", false},
      {" 0a1b2c3", false},
      {"0a1b2c3\n", false},
      {"", false},
      {"0a1b2c3-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(detail::is_hex_sha(c.value), c.hex);
  }
}

TEST_F(DepsGit, CacheDirectoryIsNamedFromNameAndShortCommit) {
  auto dep = dep_of("git_repository", "foo");
  dep.commit_hash = SHA40;
  EXPECT_EQ(detail::git_cache_dir(dep), home() / ".cache" / "quarnel" / "deps" / "foo-0a1b2c3");
  for (const std::string bad : {"", "0A1B2C3", "0a1b2c"}) {
    dep.commit_hash = bad;
    EXPECT_EQ(detail::git_cache_dir(dep), std::nullopt) << bad;
  }
  // A name that would put the clone outside the cache names no directory.
  dep.commit_hash = SHA40;
  for (const std::string& name :
       std::vector<std::string>{"../../escape", "a/b", "/abs", std::string("a\0b", 3)}) {
    dep.name = name;
    EXPECT_EQ(detail::git_cache_dir(dep), std::nullopt) << name;
  }
  dep.name = "..";
  EXPECT_EQ(detail::git_cache_dir(dep), home() / ".cache" / "quarnel" / "deps" / "..-0a1b2c3");
}

TEST_F(DepsGit, HomeDirectoryFallsBackToThePasswordDatabase) {
  ::unsetenv("HOME");
  EXPECT_FALSE(detail::home_dir().empty());
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(detail::home_dir().empty());
}

struct GitCase {
  std::string label;
  std::string commit;
  std::string tag;
  std::string url;
  std::string hint;
  bool make_cache_dir;
  DependencyStatus expected;
};

TEST_F(DepsGit, StatusFollowsTheRecordAndTheCache) {
  const std::string url = "https://example.org/lib.git";
  const auto base = home() / ".cache" / "quarnel" / "deps";
  const std::vector<GitCase> cases = {
      {"no commit, no tag",
       "",
       "",
       url,
       "h",
       false,
       {.name = "lib",
        .met = false,
        .install_hint = "h",
        .error = "git dep 'lib' needs commit_hash or release_tag"}},
      {"no commit, no tag, no url",
       "",
       "",
       "",
       "",
       false,
       {.name = "lib", .met = false, .error = "git dep 'lib' needs commit_hash or release_tag"}},
      {"no url, even when cached",
       SHA40,
       "",
       "",
       "h",
       true,
       {.name = "lib", .met = false, .error = "git dep 'lib' has no repo_url"}},
      {"cached", SHA40, "", url, "h", true, {.name = "lib", .met = true, .version_found = SHA40}},
      {"not cached, default hint",
       SHA40,
       "",
       url,
       "",
       false,
       {.name = "lib", .met = false, .install_hint = "git clone " + url, .fallback_behavior = "f"}},
      {"not cached, own hint",
       SHA40,
       "",
       url,
       "h",
       false,
       {.name = "lib", .met = false, .install_hint = "h", .fallback_behavior = "f"}},
      {"tag only",
       "",
       "v1.0",
       url,
       "",
       false,
       {.name = "lib", .met = false, .install_hint = "git clone " + url, .fallback_behavior = "f"}},
      {"credentials in the url are not shown",
       SHA40,
       "",
       "https://user:secret@example.org/lib.git",
       "",
       false,
       {.name = "lib",
        .met = false,
        .install_hint = "git clone https://example.org/lib.git",
        .fallback_behavior = "f"}},
      {"upper-case commit",
       "0A1B2C3",
       "",
       url,
       "",
       false,
       {.name = "lib", .met = false, .install_hint = "git clone " + url, .fallback_behavior = "f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_cache();
    stdfs::remove_all(base);
    if (c.make_cache_dir) stdfs::create_directories(base / "lib-0a1b2c3");
    auto dep = dep_of("git_repository", "lib");
    dep.commit_hash = c.commit;
    dep.release_tag = c.tag;
    dep.repo_url = c.url;
    dep.install_hint = c.hint;
    dep.fallback_behavior = "f";
    EXPECT_EQ(check_dependency(dep), c.expected);
  }
}

TEST_F(DepsGit, AnyEntryAtTheCachePathCountsButADanglingLinkDoesNot) {
  const auto base = dir().mkdir("home/.cache/quarnel/deps");
  auto dep = dep_of("git_repository", "lib");
  dep.commit_hash = "abcdef0";
  dep.repo_url = "https://example.org/lib.git";

  stdfs::create_symlink(base / "nowhere", base / "lib-abcdef0");
  EXPECT_FALSE(check_dependency(dep).met);

  clear_cache();
  stdfs::remove(base / "lib-abcdef0");
  dir().write("home/.cache/quarnel/deps/lib-abcdef0", "a plain file");
  EXPECT_EQ(check_dependency(dep),
            (DependencyStatus{.name = "lib", .met = true, .version_found = "abcdef0"}));
}

}  // namespace
}  // namespace quarnel::plugins::deps
