#include "quarnel/utils/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/error.hpp"
#include "support/fixtures.hpp"

namespace quarnel::utils::fs {
namespace {

using quarnel::testing::open_to_others;
using quarnel::testing::run_unprivileged;
using quarnel::testing::TempDir;

// The entries every type test looks at, made once per test in a fresh directory.
class FsTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("file.txt", "x");
    dir.mkdir("sub");
    stdfs::create_symlink(dir / "file.txt", dir / "to_file");
    stdfs::create_symlink(dir / "sub", dir / "to_dir");
    stdfs::create_symlink(dir / "nowhere", dir / "dangling");
  }
  TempDir dir;
};

TEST_F(FsTypeTest, TestsFollowLinksAndNeverThrow) {
  struct Case {
    std::string entry;
    bool exists, regular, directory, symlink;
  };
  const std::vector<Case> cases = {
      {"file.txt", true, true, false, false},         {"sub", true, false, true, false},
      {"to_file", true, true, false, true},           {"to_dir", true, false, true, true},
      {"dangling", false, false, false, true},        {"missing", false, false, false, false},
      {"file.txt/below", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const stdfs::path p = dir / c.entry;
    EXPECT_EQ(fs::exists(p), c.exists);
    EXPECT_EQ(fs::is_regular_file(p), c.regular);
    EXPECT_EQ(fs::is_directory(p), c.directory);
    EXPECT_EQ(fs::is_symlink(p), c.symlink);
  }
  EXPECT_FALSE(fs::exists(""));
}

// --- Named directories ------------------------------------------------------------------

struct NamedCase {
  std::string label;
  // Builds the situation below `repo` (`outside` is a directory beside it).
  std::function<void(const stdfs::path& repo, const stdfs::path& outside)> setup;
  std::string name;
  bool present;
};

TEST(FsNamedDirectory, LinksCountOnlyWhenTheyResolveInsideTheCheckout) {
  const std::vector<NamedCase> cases = {
      {"real", [](const auto& r, const auto&) { stdfs::create_directories(r / "docs"); }, "docs",
       true},
      {"relative link inside",
       [](const auto& r, const auto&) {
         stdfs::create_directories(r / "documentation");
         stdfs::create_directory_symlink("documentation", r / "docs");
       },
       "docs", true},
      {"absolute link inside",
       [](const auto& r, const auto&) {
         stdfs::create_directories(r / "a/b");
         stdfs::create_directory_symlink(r / "a/b", r / "docs");
       },
       "docs", true},
      {"link to the checkout itself",
       [](const auto& r, const auto&) { stdfs::create_directory_symlink(".", r / "docs"); }, "docs",
       true},
      {"link through a parent that leaves and comes back",
       [](const auto& r, const auto&) {
         stdfs::create_directories(r / "real");
         stdfs::create_directory_symlink("../" + r.filename().string() + "/real", r / "docs");
       },
       "docs", true},
      {"nested, parent linked inside",
       [](const auto& r, const auto&) {
         stdfs::create_directories(r / "ci/workflows");
         stdfs::create_directory_symlink("ci", r / ".github");
       },
       ".github/workflows", true},
      {"link outside",
       [](const auto& r, const auto& o) { stdfs::create_directory_symlink(o, r / "docs"); }, "docs",
       false},
      {"nested, parent linked outside",
       [](const auto& r, const auto& o) {
         stdfs::create_directories(o / "workflows");
         stdfs::create_directory_symlink(o, r / ".github");
       },
       ".github/workflows", false},
      {"sibling sharing the checkout's name as a prefix",
       [](const auto& r, const auto&) {
         stdfs::create_directories(r.string() + "2/docs");
         stdfs::create_directory_symlink(r.string() + "2/docs", r / "docs");
       },
       "docs", false},
      {"dangling",
       [](const auto& r, const auto&) { stdfs::create_directory_symlink("missing", r / "docs"); },
       "docs", false},
      {"loop",
       [](const auto& r, const auto&) {
         stdfs::create_directory_symlink("b", r / "docs");
         stdfs::create_directory_symlink("docs", r / "b");
       },
       "docs", false},
      {"link to a file inside",
       [](const auto& r, const auto&) {
         std::ofstream(r / "notes.txt") << "x";
         stdfs::create_symlink("notes.txt", r / "docs");
       },
       "docs", false},
      {"regular file", [](const auto& r, const auto&) { std::ofstream(r / "docs") << "x"; }, "docs",
       false},
      {"missing", [](const auto&, const auto&) {}, "docs", false},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const stdfs::path repo = dir.mkdir("checkout");
    c.setup(repo, dir.mkdir("outside"));
    const auto found = named_directory(repo, c.name);
    EXPECT_EQ(found.has_value(), c.present);
    // The path as formed, so that callers can show it and make it relative as given.
    if (found) {
      EXPECT_EQ(*found, repo / c.name);
    }
  }
}

TEST(FsNamedDirectory, TheCheckoutItselfAndItsSpellings) {
  TempDir dir;
  dir.mkdir("real/docs");
  stdfs::create_directory_symlink(dir / "real", dir / "checkout");
  // A checkout reached through a link of its own is where the caller put it.
  EXPECT_EQ(named_directory(dir / "checkout", ""), dir / "checkout");
  EXPECT_EQ(named_directory(dir / "checkout", "docs"), dir / "checkout" / "docs");
  EXPECT_EQ(named_directory(dir / "missing", ""), std::nullopt);

  const quarnel::testing::WorkingDirectory inside(dir / "real");
  EXPECT_EQ(checkout_dir(""), ".");
  EXPECT_EQ(checkout_dir("x"), "x");
  EXPECT_EQ(named_directory("", ""), ".");
  EXPECT_EQ(named_directory("", "docs"), stdfs::path(".") / "docs");
  EXPECT_TRUE(resolves_inside("docs", ""));
  EXPECT_FALSE(resolves_inside("..", ""));
}

TEST(FsReadBytes, ReturnsTheExactBytes) {
  TempDir dir;
  const std::string content("a\r\nb\0c\xff", 7);
  EXPECT_EQ(read_bytes(dir.write("f.bin", content)), content);
  EXPECT_EQ(read_bytes(dir.write("empty", "")), "");
}

TEST(FsReadBytes, ReadsAFileOfExactlyTheCap) {
  TempDir dir;
  const std::string content(MAX_READ_BYTES, 'a');
  EXPECT_EQ(read_bytes(dir.write("big", content)).size(), MAX_READ_BYTES);
}

TEST(FsReadBytes, FollowsLinksThatStayInsideTheRoot) {
  TempDir dir;
  dir.write("docs/real.md", "inside");
  stdfs::create_symlink("docs/real.md", dir / "link.md");
  stdfs::create_symlink("docs", dir / "docs_link");
  EXPECT_EQ(read_bytes(dir / "link.md", dir.path()), "inside");
  EXPECT_EQ(read_bytes(dir / "docs_link" / "real.md", dir.path()), "inside");
  // A root given with a trailing separator or through a link of its own is the same root.
  EXPECT_EQ(read_bytes(dir / "link.md", dir.path() / ""), "inside");
  TempDir elsewhere;
  stdfs::create_symlink(dir.path(), elsewhere / "checkout");
  EXPECT_EQ(read_bytes(elsewhere / "checkout" / "link.md", elsewhere / "checkout"), "inside");
}

TEST(FsReadBytes, EmptyRootAndRelativeNamesMeanTheWorkingDirectory) {
  TempDir dir;
  dir.write("docs/real.md", "inside");
  stdfs::create_symlink("docs/real.md", dir / "link.md");
  const quarnel::testing::WorkingDirectory inside(dir.path());
  struct Case {
    stdfs::path path;
    stdfs::path root;
  };
  const std::vector<Case> cases = {
      {"docs/real.md", ""}, {"link.md", ""},     {"docs/real.md", "."},
      {"./link.md", "."},   {"real.md", "docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " below '" + c.root.string() + "'");
    try {
      EXPECT_EQ(read_bytes(c.root / c.path, c.root), "inside");
    } catch (const OsError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

struct RefusalCase {
  std::string label;
  // Builds the situation in `dir` and returns the path to read and the root, if any.
  std::function<std::pair<stdfs::path, std::optional<stdfs::path>>(const TempDir& dir,
                                                                   const TempDir& outside)>
      setup;
  std::string reason;
  // The prefix reader reads a file of any size; every other refusal is shared.
  bool whole_file_only = false;
};

class FsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FsRefusalTest, RaisesOsErrorNamingPathAndReason) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  TempDir outside;
  const auto [path, root] = c.setup(dir, outside);
  try {
    read_bytes(path, root);
    FAIL() << "read succeeded";
  } catch (const OsError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find(path.filename().string()), std::string::npos) << message;
  }
  if (c.whole_file_only) return;
  try {
    read_text_prefix(path, 10, text::DecodeMode::Drop, root);
    FAIL() << "prefix read succeeded";
  } catch (const OsError& e) {
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
}

using Setup = std::pair<stdfs::path, std::optional<stdfs::path>>;

INSTANTIATE_TEST_SUITE_P(
    Refusals, FsRefusalTest,
    ::testing::Values(
        RefusalCase{"missing",
                    [](const TempDir& dir, const TempDir&) {
                      return Setup{dir / "absent.txt", std::nullopt};
                    },
                    "No such file or directory"},
        RefusalCase{"directory",
                    [](const TempDir& dir, const TempDir&) {
                      return Setup{dir.mkdir("README.md"), std::nullopt};
                    },
                    "not a regular file"},
        RefusalCase{"fifo_does_not_block",
                    [](const TempDir& dir, const TempDir&) {
                      const stdfs::path p = dir / "pipe";
                      EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                      return Setup{p, dir.path()};
                    },
                    "not a regular file"},
        RefusalCase{"device_through_link",
                    [](const TempDir& dir, const TempDir&) {
                      stdfs::create_symlink("/dev/null", dir / "LICENSE");
                      return Setup{dir / "LICENSE", std::nullopt};
                    },
                    "not a regular file"},
        RefusalCase{
            "over_the_cap",
            [](const TempDir& dir, const TempDir&) {
              return Setup{dir.write("huge", std::string(MAX_READ_BYTES + 1, 'a')), std::nullopt};
            },
            "larger than 8 MiB", true},
        RefusalCase{"link_leaving_root",
                    [](const TempDir& dir, const TempDir& outside) {
                      outside.write("secret", "s");
                      stdfs::create_symlink(outside / "secret", dir / "README");
                      return Setup{dir / "README", dir.path()};
                    },
                    "outside the checkout"},
        RefusalCase{"directory_link_leaving_root",
                    [](const TempDir& dir, const TempDir& outside) {
                      outside.write("etc/secret", "s");
                      stdfs::create_symlink(outside / "etc", dir / "docs");
                      return Setup{dir / "docs" / "secret", dir.path()};
                    },
                    "outside the checkout"},
        RefusalCase{"dot_dot_leaving_root",
                    [](const TempDir& dir, const TempDir& outside) {
                      outside.write("secret", "s");
                      dir.mkdir("sub");
                      return Setup{dir / "sub" / ".." / ".." / outside.path().filename() / "secret",
                                   dir.path()};
                    },
                    "outside the checkout"},
        // A link that cannot be resolved is reported for what it is, not as leaving the root.
        RefusalCase{"looping_link_below_root",
                    [](const TempDir& dir, const TempDir&) {
                      stdfs::create_symlink("loop", dir / "loop");
                      return Setup{dir / "loop", dir.path()};
                    },
                    "Too many levels of symbolic links"},
        RefusalCase{"dangling_link_below_root",
                    [](const TempDir& dir, const TempDir&) {
                      stdfs::create_symlink("missing", dir / "README");
                      return Setup{dir / "README", dir.path()};
                    },
                    "No such file or directory"},
        RefusalCase{"sibling_with_common_prefix",
                    [](const TempDir& dir, const TempDir&) {
                      // root "x/repo" must not admit "x/repo2/f".
                      dir.write("repo2/f", "s");
                      dir.mkdir("repo");
                      return Setup{dir / "repo2" / "f", dir / "repo"};
                    },
                    "outside the checkout"}),
    [](const auto& info) { return info.param.label; });

TEST(FsReadBytes, NonRegularEntriesAreRefusedWithoutBeingOpened) {
  // Opening a device or FIFO can itself have effects (a waiting writer is released, a tape
  // rewinds), so the refusal has to come before the open. inotify reports every open.
  struct Case {
    std::string label;
    std::string read;
    bool with_root;
  };
  const std::vector<Case> cases = {
      {"fifo", "pipe", false},
      {"fifo_inside_root", "pipe", true},
      {"link_to_fifo", "LICENSE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const stdfs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    stdfs::create_symlink("pipe", dir / "LICENSE");
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, pipe.c_str(), IN_OPEN), 0);
    EXPECT_THROW(read_bytes(dir / c.read, c.with_root ? std::optional(dir.path()) : std::nullopt),
                 OsError);
    char events[4096];
    EXPECT_EQ(::read(watcher, events, sizeof events), -1) << "the FIFO was opened";
    ::close(watcher);
  }
}

TEST(FsReadBytes, UnreadableFileIsAnOsError) {
  TempDir dir;
  const stdfs::path open = dir.write("open", "x");
  const stdfs::path locked = dir.write("locked", "x");
  open_to_others(dir.path());
  stdfs::permissions(locked, stdfs::perms::none);
  run_unprivileged([&] {
    // The neighbour shows that only the file's own bits are in the way.
    EXPECT_EQ(read_bytes(open), "x");
    EXPECT_THROW(read_bytes(locked), OsError);
  });
}

TEST(FsReadText, DecodesAfterReading) {
  TempDir dir;
  EXPECT_EQ(read_text(dir.write("crlf", "a\r\nb\rc")), "a\nb\nc");
  const stdfs::path bad = dir.write("bad", "ok\xff");
  EXPECT_THROW(read_text(bad), DecodeError);
  EXPECT_EQ(read_text(bad, text::DecodeMode::Replace), "ok\xEF\xBF\xBD");
  EXPECT_EQ(read_text(bad, text::DecodeMode::Drop), "ok");
  EXPECT_THROW(read_text(dir / "absent"), OsError);
}

// --- Text prefixes ------------------------------------------------------------------------

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct PrefixCase {
  std::string label;
  std::string content;
  std::size_t max_chars;
  text::DecodeMode mode;
  std::string expected;
};

TEST(FsReadTextPrefix, GivesTheFirstCharactersOfTheDecodedText) {
  using text::DecodeMode;
  const std::string big(MAX_READ_BYTES + 4096, 'x');
  const std::vector<PrefixCase> cases = {
      {"cut", "abcdef", 3, DecodeMode::Drop, "abc"},
      {"shorter file", "ab", 10, DecodeMode::Drop, "ab"},
      {"empty file", "", 10, DecodeMode::Drop, ""},
      {"nothing asked", "abc", 0, DecodeMode::Drop, ""},
      {"line ends count once", "a\r\nb\rc\nd", 5, DecodeMode::Drop, "a\nb\nc"},
      {"multi-byte characters", "\u00e9\u20ac\U0001F600z", 3, DecodeMode::Drop,
       "\u00e9\u20ac\U0001F600"},
      {"byte-order mark is a character",
       "\xEF\xBB\xBF"
       "ab",
       2, DecodeMode::Drop, "\uFEFFa"},
      {"dropped bytes call for more reads", repeated("\xff", 100000) + "abc", 2, DecodeMode::Drop,
       "ab"},
      {"replaced bytes are characters", repeated("\xff", 100000) + "abc", 2, DecodeMode::Replace,
       "\uFFFD\uFFFD"},
      {"character cut by the first read", repeated("\xff", 6) + "\U0001F600" + "ab", 2,
       DecodeMode::Drop, "\U0001F600a"},
      {"CR LF pair cut by the first read", repeated("\xff", 7) + "\r\nab", 2, DecodeMode::Drop,
       "\na"},
      {"truncated character at the end of the file", "a\xE2\x82", 5, DecodeMode::Replace,
       "a\uFFFD"},
      {"larger than the read cap", "head\n" + big, 4, DecodeMode::Drop, "head"},
      {"only undecodable bytes up to the read cap", std::string(MAX_READ_BYTES, '\xff') + "late", 2,
       DecodeMode::Drop, ""},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    EXPECT_EQ(read_text_prefix(dir.write("f", c.content), c.max_chars, c.mode), c.expected);
  }
}

TEST(FsReadTextPrefix, IsReadThroughLinksInsideTheRootAndNeverStrictly) {
  TempDir dir;
  dir.write("docs/real.js", "// header\n");
  stdfs::create_symlink("docs/real.js", dir / "link.js");
  EXPECT_EQ(read_text_prefix(dir / "link.js", 6, text::DecodeMode::Drop, dir.path()), "// hea");
  EXPECT_THROW(read_text_prefix(dir / "link.js", 6, text::DecodeMode::Strict), ValueError);
}

}  // namespace
}  // namespace quarnel::utils::fs
