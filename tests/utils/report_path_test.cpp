#include "quarnel/utils/report_path.hpp"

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
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/descriptors.hpp"
#include "quarnel/utils/fs.hpp"
#include "support/fixtures.hpp"

namespace quarnel::utils::report_path {
namespace {

using fs::read_bytes;
using quarnel::testing::open_to_others;
using quarnel::testing::run_unprivileged;
using quarnel::testing::TempDir;

// Why write_text refused to write `path`; when it wrote, a failure of the test and "".
std::string refusal(const stdfs::path& path, const std::optional<stdfs::path>& root,
                    Parents parents = Parents::Existing) {
  try {
    write_text(path, "report\n", root, parents);
  } catch (const OsError& e) {
    return e.what();
  }
  ADD_FAILURE() << "wrote " << path;
  return {};
}

// The process starting with the descriptors it holds now, as quarnel notes them when it starts:
// those are the user's. Forgotten at the end of the scope.
struct HandedIn {
  HandedIn() { descriptors::record_open_descriptors(); }
  ~HandedIn() { descriptors::detail::set_open_at_start(std::nullopt); }
  HandedIn(const HandedIn&) = delete;
  HandedIn& operator=(const HandedIn&) = delete;
};

// A FIFO's content up to its writer's close; read_bytes refuses anything but a regular file.
std::string read_bytes_of_fifo(const stdfs::path& fifo) {
  std::ifstream in(fifo, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FsWriteText, ReplacesTheFileWithExactlyTheText) {
  TempDir dir;
  const stdfs::path p = dir / "report.txt";
  write_text(p, "a much longer first version\n");
  write_text(p, "short\r\n\xC3\xA9");
  EXPECT_EQ(read_bytes(p), "short\r\n\xC3\xA9");
  write_text(p, "");
  EXPECT_EQ(read_bytes(p), "");
}

TEST(FsWriteText, FailureIsAnOsErrorWithTheReason) {
  TempDir dir;
  const stdfs::path into_dir = dir.mkdir("out");
  try {
    write_text(into_dir, "x");
    FAIL() << "wrote into a directory";
  } catch (const OsError& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  try {
    write_text(dir / "no" / "such" / "dir.txt", "x");
    FAIL() << "wrote below a missing directory";
  } catch (const OsError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
}

// Only the directories that the path as written names are made: a name reached through a
// link's target is the kernel's to resolve, and its open fails there too. A dangling link whose
// target's directory exists gets its file, as open(O_CREAT) gives it.
TEST(FsWriteText, NamesReachedThroughALinkAreNeverMade) {
  struct Case {
    std::string label;
    std::string link;    // "ul" in the directory leads here
    std::string output;  // below the directory
    // Where the text lands, below the directory; empty when the write fails.
    std::string lands;
  };
  const std::vector<Case> cases = {
      {"a link to a file in a missing directory", "nd/new.txt", "ul", ""},
      {"a link to a missing directory, with a file below it", "elsewhere/nothere", "ul/r.txt", ""},
      {"a dangling link whose directory exists", "elsewhere/new.txt", "ul", "elsewhere/new.txt"},
      {"a directory the path names below a link", "elsewhere", "ul/sub/r.txt",
       "elsewhere/sub/r.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.mkdir("elsewhere");
    stdfs::create_symlink(c.link, dir / "ul");
    const stdfs::path path = dir / c.output;
    if (c.lands.empty()) {
      EXPECT_EQ(refusal(path, std::nullopt, Parents::Made),
                "No such file or directory: " + text::repr(path.string()));
      EXPECT_FALSE(stdfs::exists(dir / "nd"));
      EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere")) << "a directory of the link's was made";
    } else {
      write_text(path, "report\n", std::nullopt, Parents::Made);
      EXPECT_EQ(read_bytes(dir / c.lands), "report\n");
    }
  }
  // A link of the user's into the checkout: nothing is made there either.
  TempDir box;
  const stdfs::path repo = box.mkdir("repo");
  stdfs::create_symlink(repo / "newdir/r.txt", box / "latest");
  EXPECT_EQ(refusal(box / "latest", repo, Parents::Made),
            "cannot write " + text::repr((box / "latest").string()) + ": " +
                text::repr((repo / "newdir").string()) + ": No such file or directory");
  EXPECT_TRUE(stdfs::is_empty(repo)) << "a directory of the link's was made in the checkout";
}

// A checkout below a linked directory, a link of the user's to it, and a file of the user's
// beside it that no write into the checkout may change.
struct Workspace {
  Workspace() {
    repo = dir.mkdir("real/repo");
    dir.mkdir("real/repo/sub");
    victim = dir.write("victim", "ORIGINAL\n");
    elsewhere = dir.mkdir("elsewhere");
    stdfs::create_directory_symlink(dir / "real", dir / "linked");
    stdfs::create_directory_symlink(repo, dir / "alias");
  }
  void expect_victim_untouched() const {
    EXPECT_EQ(read_bytes(victim), "ORIGINAL\n") << "a file outside the checkout changed";
    EXPECT_TRUE(stdfs::is_empty(elsewhere)) << "something was made outside the checkout";
  }
  std::string refusal(const stdfs::path& path) const { return report_path::refusal(path, repo); }

  TempDir dir;
  stdfs::path repo;
  stdfs::path victim;
  stdfs::path elsewhere;
};

std::string quoted(const stdfs::path& path) { return text::repr(path.string()); }

TEST(FsWriteTextInCheckout, TheRuleHoldsWhereverThePathEntersTheCheckout) {
  struct Case {
    std::string label;
    std::function<stdfs::path(const Workspace&)> path;
  };
  const std::vector<Case> cases = {
      {"spelled inside", [](const Workspace& w) { return w.repo / "report.txt"; }},
      {"through a linked directory above the checkout",
       [](const Workspace& w) { return w.dir / "linked/repo/report.txt"; }},
      {"through a link of the user's to the checkout",
       [](const Workspace& w) { return w.dir / "alias/report.txt"; }},
      {"through a link and back up from a directory of the checkout",
       [](const Workspace& w) { return w.dir / "alias/sub/../report.txt"; }},
      {"a link of the user's to the planted name",
       [](const Workspace& w) {
         stdfs::create_symlink(w.dir / "linked/repo/report.txt", w.dir / "latest.txt");
         return w.dir / "latest.txt";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Workspace w;
    stdfs::create_symlink(w.victim, w.repo / "report.txt");
    const std::string message = w.refusal(c.path(w));
    EXPECT_TRUE(message.ends_with("is a symbolic link that leads outside the checkout, to " +
                                  quoted(w.victim)))
        << message;
    w.expect_victim_untouched();
  }
  // With nothing planted, each of these spellings writes the checkout's own file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + ", nothing planted");
    const Workspace w;
    write_text(c.path(w), "report\n", w.repo);
    EXPECT_EQ(read_bytes(w.repo / "report.txt"), "report\n");
    w.expect_victim_untouched();
  }
}

TEST(FsWriteTextInCheckout, TheRefusalSaysWhatTheEntryIs) {
  struct Case {
    std::string label;
    std::function<void(const Workspace&, const stdfs::path& entry)> plant;
    // What the refusal says of the entry, naming where it leads.
    std::function<std::string(const Workspace&)> what;
  };
  const std::vector<Case> cases = {
      {"dangling",
       [](const Workspace&, const stdfs::path& e) { stdfs::create_symlink("missing", e); },
       [](const Workspace&) { return std::string("is a dangling symbolic link to 'missing'"); }},
      {"looping",
       [](const Workspace&, const stdfs::path& e) { stdfs::create_symlink(e.filename(), e); },
       [](const Workspace&) { return std::string("is a looping symbolic link to 'out'"); }},
      {"looping through a second link",
       [](const Workspace&, const stdfs::path& e) {
         stdfs::create_symlink("other", e);
         stdfs::create_symlink(e.filename(), e.parent_path() / "other");
       },
       [](const Workspace&) { return std::string("is a looping symbolic link to 'other'"); }},
      {"leading outside",
       [](const Workspace& w, const stdfs::path& e) { stdfs::create_symlink(w.elsewhere, e); },
       [](const Workspace& w) {
         return "is a symbolic link that leads outside the checkout, to " + quoted(w.elsewhere);
       }},
      {"leading outside, its target a name that holds an escape sequence",
       [](const Workspace& w, const stdfs::path& e) {
         stdfs::create_directory(w.dir / "\x1b[2J");
         stdfs::create_symlink(w.dir / "\x1b[2J", e);
       },
       [](const Workspace& w) {
         // Shown escaped, as the other names of a refusal are.
         return "is a symbolic link that leads outside the checkout, to '" + w.dir.path().string() +
                "/\\x1b[2J'";
       }},
  };
  for (const auto& c : cases) {
    // The planted entry as the file itself and as a directory on the way to it.
    for (const bool on_the_way : {false, true}) {
      SCOPED_TRACE(c.label + (on_the_way ? ", on the way" : ", the file"));
      const Workspace w;
      const stdfs::path entry = w.repo / "out";
      c.plant(w, entry);
      const stdfs::path path = on_the_way ? entry / "report.txt" : entry;
      EXPECT_EQ(w.refusal(path),
                "cannot write " + quoted(path) + ": " + quoted(entry) + " " + c.what(w));
      w.expect_victim_untouched();
    }
  }
}

// A chain of the checkout's links is named where it leads out: the link whose target leaves the
// checkout, with that target, not the first link of the chain, which may lead inside.
TEST(FsWriteTextInCheckout, AChainOfLinksIsNamedWhereItLeadsOut) {
  struct Case {
    std::string label;
    // Links below the checkout: name, then target ("@" stands for the place outside).
    std::vector<std::pair<std::string, std::string>> links;
    std::string output;  // below the checkout
    std::string named;   // the link the refusal names, below the checkout
    std::string to;      // its target as the refusal shows it
  };
  const std::vector<Case> cases = {
      {"a link to a link that leads out", {{"a", "b"}, {"b", "@"}}, "a", "b", "@"},
      {"a link to a link below a directory of the chain that leads out",
       {{"a", "d/b"}, {"d/b", "@"}},
       "a/r.txt",
       "d/b",
       "@"},
      {"a link through a link that goes up and out",
       {{"a", "b/r.txt"}, {"b", "../.."}},
       "a",
       "b",
       "../.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Workspace w;
    w.dir.mkdir("real/repo/d");
    const auto target = [&](const std::string& t) { return t == "@" ? w.elsewhere.string() : t; };
    for (const auto& [name, to] : c.links) stdfs::create_symlink(target(to), w.repo / name);
    const stdfs::path path = w.repo / c.output;
    EXPECT_EQ(w.refusal(path), "cannot write " + quoted(path) + ": " + quoted(w.repo / c.named) +
                                   " is a symbolic link that leads outside the checkout, to " +
                                   quoted(stdfs::path(target(c.to))));
    w.expect_victim_untouched();
  }
}

TEST(FsWriteTextInCheckout, AFileWithASecondHardLinkIsRefused) {
  struct Case {
    std::string label;
    // The name written, below the checkout.
    std::string name;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the file itself", "report.txt", "it is a regular file with 2 hard links"},
      {"through a link inside", "latest.txt", "it leads to a regular file with 2 hard links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Workspace w;
    stdfs::create_hard_link(w.victim, w.repo / "report.txt");
    stdfs::create_symlink("report.txt", w.repo / "latest.txt");
    const stdfs::path path = w.repo / c.name;
    EXPECT_EQ(w.refusal(path), "cannot write " + quoted(path) + ": " + c.reason);
    w.expect_victim_untouched();
  }
  // Outside the checkout the file is the user's own, hard links and all.
  const Workspace w;
  const stdfs::path second = w.elsewhere / "second";
  stdfs::create_hard_link(w.victim, second);
  write_text(second, "mine\n", w.repo);
  EXPECT_EQ(read_bytes(w.victim), "mine\n");
}

// Another process may change the checkout while the report is written. The seam runs the
// change at a chosen moment of the walk, so that each case shows reliably what a race shows
// now and then: the decision is made on the directories the walk holds, and the file is opened
// from them, never looked up again by name.
class WriteRace : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = box.mkdir("repo");
    victim = box.write("victim", "ORIGINAL\n");
  }
  void TearDown() override { detail::set_walk_hook({}); }
  // Runs `change` once, the `nth` time the walk reports `moment` with an entry ending in `at`.
  void when(detail::WalkMoment moment, std::string at, std::function<void()> change, int nth = 1) {
    detail::set_walk_hook([moment, at = std::move(at), change = std::move(change), seen = 0, nth](
                              detail::WalkMoment now, const std::string& entry) mutable {
      if (now == moment && entry.ends_with(at) && ++seen == nth) change();
    });
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(box.path())) {
      out.push_back(stdfs::relative(e.path(), box.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir box;
  stdfs::path repo;
  stdfs::path victim;
};

// The path enters the checkout and leaves it by a ".." as written: the place beside the
// checkout is the user's. When a directory on the way becomes a link once the walk is past it,
// the file opened is still the one beside the checkout, not what the link leads to.
TEST_F(WriteRace, ADirectoryExchangedForALinkAfterTheDecisionDoesNotMoveTheWrite) {
  box.mkdir("repo/docs");
  box.mkdir("repo/x/y/z");
  stdfs::create_directory_symlink("x/y/z", repo / "ln");
  stdfs::create_symlink(victim, repo / "x/report.md");
  when(detail::WalkMoment::Decided, "", [&] {
    ASSERT_EQ(::renameat2(AT_FDCWD, (repo / "docs").c_str(), AT_FDCWD, (repo / "ln").c_str(),
                          RENAME_EXCHANGE),
              0);
  });
  write_text(repo / "docs/../../report.md", "report\n", repo);
  EXPECT_EQ(read_bytes(victim), "ORIGINAL\n") << "the write followed the link planted since";
  EXPECT_EQ(read_bytes(box / "report.md"), "report\n");
}

// A directory the walk is in is moved up while it walks: the ".." after it no longer leads
// where the walk came from, and nothing is made or written anywhere.
TEST_F(WriteRace, ADirectoryMovedUpDuringTheWalkIsRefusedBeforeAnythingIsMade) {
  box.mkdir("repo/a/b");
  when(detail::WalkMoment::Entered, "repo/a/b", [&] { stdfs::rename(repo / "a/b", repo / "b"); });
  const auto before = [&] {
    auto e = entries();
    // The move itself is expected.
    std::replace(e.begin(), e.end(), std::string("repo/a/b"), std::string("repo/b"));
    std::sort(e.begin(), e.end());
    return e;
  }();
  const stdfs::path path = repo / "a/b/../../r.txt";
  EXPECT_EQ(refusal(path, repo),
            "cannot write " + quoted(path) + ": it changed while it was checked");
  EXPECT_EQ(entries(), before) << "something was made";
}

// Once a link of the checkout has moved the walk, a ".." that leaves the checkout lands where
// the path as written does not lead: it is refused, wherever that would be.
TEST_F(WriteRace, LeavingTheCheckoutAfterALinkOfItIsRefused) {
  struct Case {
    std::string label;
    std::string link;    // repo/l leads here
    std::string output;  // below the checkout
  };
  const std::vector<Case> cases = {
      {"a link deeper inside, then up past the checkout", "a/b", "l/../../../x.txt"},
      {"a link to the checkout itself, then up", ".", "l/../x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir place;
    const stdfs::path checkout = place.mkdir("repo");
    place.mkdir("repo/a/b");
    stdfs::create_directory_symlink(c.link, checkout / "l");
    const stdfs::path path = checkout / c.output;
    const std::string dots = path.string().substr(0, path.string().rfind("/x.txt"));
    EXPECT_EQ(refusal(path, checkout), "cannot write " + quoted(path) + ": " +
                                           quoted(stdfs::path(dots)) +
                                           " leads outside the checkout");
    EXPECT_FALSE(stdfs::exists(place / "x.txt"));
    EXPECT_FALSE(stdfs::exists(place.path().parent_path() / "x.txt"));
  }
}

// An entry of the checkout that is not what it was when the walk looked it up (another process
// swapped it in between) is said to have changed, whatever the kernel's call then failed with.
TEST_F(WriteRace, AnEntryChangedSinceItWasLookedUpIsSaidToHaveChanged) {
  struct Case {
    std::string label;
    std::string output;  // below the checkout
    std::string entry;   // below the checkout, changed just after it was looked up
    std::function<void(const stdfs::path& entry, const stdfs::path& outside)> change;
    int nth = 1;  // at which of the entry's lookups
  };
  const auto remove = [](const stdfs::path& e) { stdfs::remove(e); };
  const std::vector<Case> cases = {
      {"a link replaced by a directory", "l/r.txt", "l",
       [=](const stdfs::path& e, const stdfs::path&) {
         remove(e);
         stdfs::create_directory(e);
       }},
      {"a directory replaced by a link", "d/r.txt", "d",
       [=](const stdfs::path& e, const stdfs::path& outside) {
         remove(e);
         stdfs::create_directory_symlink(outside, e);
       }},
      {"a directory replaced by a file", "d/r.txt", "d",
       [=](const stdfs::path& e, const stdfs::path&) {
         remove(e);
         std::ofstream(e) << "x";
       }},
      {"the file replaced by a link once the path is decided", "r.txt", "r.txt",
       [=](const stdfs::path& e, const stdfs::path& outside) {
         stdfs::create_symlink(outside / "new.txt", e);
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir place;
    const stdfs::path checkout = place.mkdir("repo");
    const stdfs::path outside = place.mkdir("outside");
    place.mkdir("repo/a");
    place.mkdir("repo/d");
    stdfs::create_directory_symlink("a", checkout / "l");
    when(
        detail::WalkMoment::LookedUp, "repo/" + c.entry,
        [&] { c.change(checkout / c.entry, outside); }, c.nth);
    const stdfs::path path = checkout / c.output;
    EXPECT_EQ(refusal(path, checkout),
              "cannot write " + quoted(path) + ": it changed while it was checked");
    EXPECT_TRUE(stdfs::is_empty(outside)) << "something was made outside the checkout";
  }
}

// Outside the checkout too, an entry that is not what the walk looked up is said to have
// changed, naming it, rather than with what the kernel's call then failed with.
TEST_F(WriteRace, AnEntryOutsideTheCheckoutChangedSinceItWasLookedUpIsSaidToHaveChanged) {
  struct Case {
    std::string label;
    // The entry, below the box, changed just after it was looked up.
    std::string entry;
    std::function<void(const stdfs::path& entry)> change;
  };
  const std::vector<Case> cases = {
      {"a link replaced by a directory", "out/l",
       [](const stdfs::path& e) {
         stdfs::remove(e);
         stdfs::create_directory(e);
       }},
      {"a directory replaced by a link", "out/d",
       [this](const stdfs::path& e) {
         stdfs::remove_all(e);
         stdfs::create_directory_symlink(box / "elsewhere", e);
       }},
  };
  for (const auto& c : cases) {
    // As the report's directory, and on the way to the checkout a run takes.
    for (const bool checkout : {false, true}) {
      SCOPED_TRACE(c.label + (checkout ? ", on the way to the checkout" : ", of the report"));
      const stdfs::path out = box.mkdir("out");
      box.mkdir("out/d/co");
      box.mkdir("elsewhere/co");
      stdfs::create_directory_symlink(box / "out/d", out / "l");
      const stdfs::path entry = box / c.entry;
      const stdfs::path path = checkout ? entry / "co" : entry / "r.txt";
      when(detail::WalkMoment::LookedUp, c.entry, [&] { c.change(entry); });
      try {
        if (checkout) {
          Checkout::take(path);
        } else {
          write_text(path, "report\n", repo);
        }
        ADD_FAILURE() << "took " << path;
      } catch (const OsError& e) {
        EXPECT_EQ(e.what(), (checkout ? "cannot write a report for " : "cannot write ") +
                                quoted(path) + ": " + quoted(entry) +
                                " changed while it was checked");
      }
      EXPECT_FALSE(stdfs::exists(box / "elsewhere/r.txt"));
      detail::set_walk_hook({});
      stdfs::remove_all(out);
      stdfs::remove_all(box / "elsewhere");
    }
  }
}

// A directory on the way that the walk found missing is made, and another process may put
// something in its place first, or change it once made. Whatever the kernel's call then fails
// with, the entry is said to have changed (outside the checkout naming it), as every other race
// is, and nothing is made or written where a link put there leads.
TEST_F(WriteRace, ADirectoryChangedWhileItIsMadeIsSaidToHaveChanged) {
  struct Case {
    std::string label;
    detail::WalkMoment moment;
    std::function<void(const stdfs::path& made, const stdfs::path& elsewhere)> change;
  };
  const std::vector<Case> cases = {
      {"a link to a directory put where it is to be made", detail::WalkMoment::Decided,
       [](const stdfs::path& made, const stdfs::path& elsewhere) {
         stdfs::create_directory_symlink(elsewhere, made);
       }},
      {"a dangling link put where it is to be made", detail::WalkMoment::Decided,
       [](const stdfs::path& made, const stdfs::path&) {
         stdfs::create_directory_symlink("missing", made);
       }},
      {"made, then swapped for a link", detail::WalkMoment::Made,
       [](const stdfs::path& made, const stdfs::path& elsewhere) {
         stdfs::rename(made, made.string() + ".old");
         stdfs::create_directory_symlink(elsewhere, made);
       }},
      {"made, then removed", detail::WalkMoment::Made,
       [](const stdfs::path& made, const stdfs::path&) { stdfs::remove(made); }},
      {"made and entered, then removed", detail::WalkMoment::Entered,
       [](const stdfs::path& made, const stdfs::path&) { stdfs::remove(made); }},
  };
  for (const auto& c : cases) {
    for (const bool inside : {false, true}) {
      SCOPED_TRACE(c.label + (inside ? ", in the checkout" : ", outside it"));
      const stdfs::path w = inside ? box.mkdir("repo/w") : box.mkdir("out/w");
      const stdfs::path elsewhere = box.mkdir("elsewhere");
      const stdfs::path made = w / "a";
      when(c.moment, c.moment == detail::WalkMoment::Decided ? "" : "w/a",
           [&] { c.change(made, elsewhere); });
      const stdfs::path path = w / "a/b/r.json";
      EXPECT_EQ(refusal(path, repo, Parents::Made),
                "cannot write " + quoted(path) + ": " +
                    (inside ? std::string("it changed while it was checked")
                            : quoted(made) + " changed while it was checked"));
      EXPECT_TRUE(stdfs::is_empty(elsewhere)) << "something was made where the link leads";
      detail::set_walk_hook({});
      stdfs::remove_all(w);
      stdfs::remove_all(elsewhere);
    }
  }
}

// The user's own file outside the checkout, swapped for a link (another user's, say) after the
// walk looked it up, is said to have changed, as every other race is: the link is never
// followed, and the refusal does not read as the kernel's error on it.
TEST_F(WriteRace, TheUsersFileSwappedForALinkIsSaidToHaveChanged) {
  const stdfs::path file = box.write("out/r.txt", "old\n");
  for (const auto moment : {detail::WalkMoment::LookedUp, detail::WalkMoment::Decided}) {
    SCOPED_TRACE(moment == detail::WalkMoment::LookedUp ? "once looked up" : "once decided");
    when(moment, moment == detail::WalkMoment::LookedUp ? "out/r.txt" : "", [&] {
      stdfs::remove(file);
      stdfs::create_symlink(victim, file);
    });
    EXPECT_EQ(refusal(file, repo), "cannot write " + quoted(file) + ": " + quoted(file) +
                                       " changed while it was checked");
    EXPECT_EQ(read_bytes(victim), "ORIGINAL\n") << "the write followed the link";
    detail::set_walk_hook({});
    stdfs::remove(file);
    box.write("out/r.txt", "old\n");
  }
}

// The user's own FIFO with no reader yet is waited for, as a shell's redirection waits for it:
// the FIFO waited for is the one that was checked, not one that another user, who may write
// the directory, put in its place meanwhile.
TEST_F(WriteRace, AFifoWithNoReaderYetIsOpenedAsItWasChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "a FIFO of another user's needs root to make";
  const stdfs::path shared = box.mkdir("shared");
  stdfs::permissions(shared, stdfs::perms::all);
  const stdfs::path mine = shared / "r.fifo";
  const stdfs::path moved = shared / "moved.fifo";
  const stdfs::path theirs = box / "theirs.fifo";
  ASSERT_EQ(::mkfifo(mine.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(theirs.c_str(), 0666), 0);
  ASSERT_EQ(::chown(theirs.c_str(), quarnel::testing::OTHER_UID, quarnel::testing::OTHER_UID), 0);
  // Their reader waits, so that nothing put to their FIFO would wait.
  const int their_reader = ::open(theirs.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(their_reader, 0);
  int my_reader = -1;
  when(detail::WalkMoment::Waiting, "r.fifo", [&] {
    stdfs::rename(mine, moved);
    stdfs::rename(theirs, mine);
    // The user's reader comes, to the FIFO under its new name.
    my_reader = ::open(moved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  write_text(mine, "report\n", repo);
  ASSERT_GE(my_reader, 0);
  char buffer[64];
  const ssize_t n = ::read(my_reader, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "report\n");
  EXPECT_LT(::read(their_reader, buffer, sizeof buffer), 1) << "their FIFO got the report";
  ::close(my_reader);
  ::close(their_reader);
}

// A link of procfs stands for an object, not for the text it reads as: the walk goes on from
// the directory it opens, as the kernel's does. One that stands for a removed directory reads
// as the name the directory had with " (deleted)" after it, and a directory of that name is
// somebody else's.
TEST(FsWriteText, ALinkOfProcfsIsOpenedThroughItself) {
  struct Case {
    std::string label;
    // The directory written into, by the descriptor of it that the test holds.
    std::function<std::string(int fd)> dir;
    // The entry that stands for it, as a refusal names it.
    std::function<std::string(int fd)> link;
  };
  const auto fd_path = [](std::string prefix) {
    return [prefix](int fd) { return prefix + std::to_string(fd); };
  };
  const std::vector<Case> cases = {
      {"/proc/self/fd/N", fd_path("/proc/self/fd/"), fd_path("/proc/self/fd/")},
      {"/dev/fd/N", fd_path("/dev/fd/"), fd_path("/dev/fd/")},
      {"/proc/self/cwd", [](int) { return std::string("/proc/self/cwd"); },
       [](int) { return std::string("/proc/self/cwd"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir box;
    const stdfs::path repo = box.mkdir("repo");
    const stdfs::path sub = box.mkdir("sub");
    const quarnel::testing::WorkingDirectory standing(sub);
    const int fd = ::open(sub.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const HandedIn handed_in;
    write_text(c.dir(fd) + "/r.txt", "report\n", repo);
    EXPECT_EQ(read_bytes(sub / "r.txt"), "report\n");

    stdfs::remove(sub / "r.txt");
    stdfs::remove(sub);
    const stdfs::path beside = box.mkdir("sub (deleted)");
    const stdfs::path path = c.dir(fd) + "/r.txt";
    EXPECT_EQ(refusal(path, repo), "cannot write " + quoted(path) + ": " +
                                       quoted(stdfs::path(c.link(fd))) + " was removed");
    EXPECT_TRUE(stdfs::is_empty(beside)) << "the directory named as the link reads got the report";
    ::close(fd);
  }
  // The checkout opened through a descriptor of it is still the checkout, its rule and all.
  TempDir box;
  const stdfs::path repo = box.mkdir("repo");
  const stdfs::path victim = box.write("victim", "ORIGINAL\n");
  stdfs::create_symlink(victim, repo / "r.txt");
  const int fd = ::open(repo.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const HandedIn handed_in;
  const stdfs::path path = "/proc/self/fd/" + std::to_string(fd) + "/r.txt";
  EXPECT_EQ(refusal(path, repo), "cannot write " + quoted(path) + ": " + quoted(path) +
                                     " is a symbolic link that leads outside the checkout, to " +
                                     quoted(victim));
  EXPECT_EQ(read_bytes(victim), "ORIGINAL\n");
  ::close(fd);
}

// Where the walk cannot tell whether a place lies in the checkout (a ".." on the way up from the
// working directory, or the checkout itself, cannot be opened), the write is refused: a doubt is
// never the user's own. Another process of the checkout's owner takes the search permission
// away during the run; permission bits do not bind root, so this runs as uid 65534.
TEST(FsWriteTextInCheckout, WhereTheWalkCannotTellWhereItIsTheWriteIsRefused) {
  struct Case {
    std::string label;
    std::string unsearchable;  // below the box
    std::string doubt;         // what the refusal names, below the box
  };
  const std::vector<Case> cases = {
      {"a directory between the working directory and the checkout", "parent/proj/p",
       "parent/proj/p/.."},
      {"the checkout's parent, with the working directory inside", "parent", "parent/proj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir box;
    const stdfs::path checkout = box.mkdir("parent/proj");
    const stdfs::path cwd = box.mkdir("parent/proj/p/q");
    const stdfs::path victim = box.write("outside/r.txt", "KEEP\n");
    stdfs::create_directory_symlink(box / "outside", cwd / "out");
    quarnel::testing::give_to_another_user(box.path());
    run_unprivileged([&] {
      const quarnel::testing::WorkingDirectory inside(cwd);
      stdfs::permissions(box / c.unsearchable, stdfs::perms::none);
      EXPECT_EQ(refusal("out/r.txt", checkout),
                "cannot write 'out/r.txt': could not tell whether it lies in the checkout (" +
                    quoted(box / c.doubt) + ": Permission denied)");
      stdfs::permissions(box / c.unsearchable, stdfs::perms::owner_all);
      EXPECT_EQ(read_bytes(victim), "KEEP\n") << "a file outside the checkout changed";
    });
  }
  // A working directory outside the checkout, below parents that grant search and nothing else,
  // reaches the top of the tree on the way up: the path is the user's own.
  TempDir box;
  const stdfs::path checkout = box.mkdir("proj");
  const stdfs::path cwd = box.mkdir("high/mid/here");
  quarnel::testing::give_to_another_user(box.path());
  stdfs::permissions(box / "high", static_cast<stdfs::perms>(0311));
  stdfs::permissions(box / "high/mid", static_cast<stdfs::perms>(0711));
  run_unprivileged([&] {
    const quarnel::testing::WorkingDirectory inside(cwd);
    write_text("r.txt", "report\n", checkout);
    EXPECT_EQ(read_bytes("r.txt"), "report\n");
  });
}

// With a checkout given, places of the user's that the walk can place are still written as the
// kernel would write them: a FIFO with a reader, and a path longer than the kernel takes whole.
TEST(FsWriteTextInCheckout, TheUsersOwnPlacesAreWrittenAsTheKernelWould) {
  TempDir box;
  const stdfs::path checkout = box.mkdir("repo");
  const stdfs::path fifo = box / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = read_bytes_of_fifo(fifo); });
  write_text(fifo, "report\n", checkout);
  reader.join();
  EXPECT_EQ(got, "report\n");

  // Seventeen names of 255 bytes: more than 4096 bytes, made one directory at a time.
  const std::string name(255, 'n');
  std::string deep;
  for (int i = 0; i < 17; ++i) deep += name + "/";
  ASSERT_GT(deep.size(), 4096u);
  {
    const quarnel::testing::WorkingDirectory at(box.path());
    write_text(deep + "r.txt", "report\n", checkout, Parents::Made);
    // Read back in two halves, each short enough to be named, then the halves are parted so
    // that the box can be removed by name.
    const std::string half = deep.substr(0, 9 * (name.size() + 1));
    stdfs::current_path(half);
    EXPECT_EQ(read_bytes(deep.substr(half.size()) + "r.txt"), "report\n");
    stdfs::rename(name, box / "rest");
  }
}

// A machine where a research group shares a checkout. Another user (OTHER_UID) owns the group's
// directory and, in it, the checkout `co`, a directory `att` beside it and a shared directory,
// all writable by every member; the user who runs quarnel (UNPRIVILEGED_UID) has a private file
// that the other user cannot write, and a directory of their own.
struct SharedMachine {
  SharedMachine() {
    notes = box.write("home/notes.txt", "PRIVATE\n");
    box.mkdir("mine");
    checkout = box.mkdir("group/co");
    for (const char* dir : {"group/co/B/C", "group/att", "group/shared"}) box.mkdir(dir);
    open_to_others(box.path());
    for (const char* dir :
         {"group", "group/co", "group/co/B", "group/co/B/C", "group/att", "group/shared"}) {
      stdfs::permissions(box / dir, stdfs::perms::all);
    }
    quarnel::testing::give_to_another_user(box / "group", quarnel::testing::OTHER_UID);
    quarnel::testing::give_to_another_user(box / "home");
    quarnel::testing::give_to_another_user(box / "mine");
    stdfs::permissions(box / "home", stdfs::perms::owner_all);
    stdfs::permissions(notes, stdfs::perms::owner_read | stdfs::perms::owner_write);
  }
  ~SharedMachine() {
    for (const int fd : {captured, home_dir, fifo_reader, pty_master, pipe_reader, pipe_writer}) {
      if (fd >= 0) ::close(fd);
    }
  }
  SharedMachine(const SharedMachine&) = delete;
  SharedMachine& operator=(const SharedMachine&) = delete;

  // Hands the entry itself (a link, not what it leads to) to `uid`.
  static void own(const stdfs::path& entry, unsigned uid) {
    ASSERT_EQ(::lchown(entry.c_str(), uid, uid), 0) << entry;
  }
  // A link at `name` below the box, owned by `uid`.
  void link(const stdfs::path& target, const std::string& name, unsigned uid) const {
    stdfs::create_symlink(target, box / name);
    own(box / name, uid);
  }
  // Opens what the test holds of the user's places that are no plain file of a directory: a file
  // of theirs, open as a descriptor that /dev/fd and /proc/self/fd name; their private directory,
  // open for reading as `3<home` opens it; the read end of a FIFO of theirs, so that a writer does
  // not wait; and the master of a pty whose terminal is theirs.
  void hold_special_places() {
    const unsigned user = quarnel::testing::UNPRIVILEGED_UID;
    const stdfs::path file = box / "mine/captured.txt";
    captured = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(captured, 0);
    own(file, user);
    home_dir = ::open((box / "home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home_dir, 0);
    const stdfs::path fifo = box / "mine/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    own(fifo, user);
    fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0);
    pty_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pty_master, 0);
    ASSERT_EQ(::grantpt(pty_master), 0);
    ASSERT_EQ(::unlockpt(pty_master), 0);
    terminal = ::ptsname(pty_master);
    own(terminal, user);
    // Raw, so that the terminal hands the bytes on as written.
    struct termios mode {};
    ASSERT_EQ(::tcgetattr(pty_master, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(pty_master, TCSANOW, &mode), 0);
  }
  // A pipe of the user's, made as the user: its writer reopens it through /proc as its owner.
  void make_pipe() {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    pipe_reader = ends[0];
    pipe_writer = ends[1];
  }
  // What arrived at `where`: "fifo", "pty" and "pipe" read from the ends held, anything else is
  // a file below the box.
  std::string received(const std::string& where) const {
    if (where != "fifo" && where != "pty" && where != "pipe") return read_bytes(box / where);
    char buffer[64];
    const int end = where == "fifo" ? fifo_reader : where == "pty" ? pty_master : pipe_reader;
    const ssize_t n = ::read(end, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  TempDir box;
  stdfs::path checkout;
  stdfs::path notes;
  int captured = -1;
  int home_dir = -1;
  int fifo_reader = -1;
  int pty_master = -1;
  int pipe_reader = -1;
  int pipe_writer = -1;
  std::string terminal;
};

// Where the test process runs the write: the initial user namespace, or a new one entered by
// the user, with the user mapped to its root as `unshare -r` maps it (every other owner, root of
// the machine or another user, then shows as the overflow uid), or with no map at all as
// `unshare -U` leaves it (everyone shows as the overflow uid, the user too). Or, made by root
// before the user acts, as process 1 of a PID namespace of its own with its own procfs, as in a
// container; or in a mount namespace where /proc is an empty directory, as in a chroot.
enum class Namespace { Initial, Mapped, Unmapped, ProcessOne, NoProcfs };

bool write_proc(const char* name, const std::string& text) {
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  ::close(fd);
  errno = err;
  return whole;
}

// Enters the namespace, in a forked child that runs as the user; what failed, or none.
std::optional<std::string> enter(Namespace ns) {
  if (ns != Namespace::Mapped && ns != Namespace::Unmapped) return std::nullopt;
  const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  // Once in the namespace the process's own uid reads as the overflow uid until it is mapped.
  const uid_t user = ::geteuid();
  if (::unshare(CLONE_NEWUSER) != 0) return failed("unshare(CLONE_NEWUSER)");
  if (ns == Namespace::Mapped) {
    // Having changed its uid, the process no longer owns its files in /proc.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) return failed("prctl(PR_SET_DUMPABLE)");
    const std::string map = "0 " + std::to_string(user) + " 1";
    if (!write_proc("/proc/self/setgroups", "deny")) return failed("writing setgroups");
    if (!write_proc("/proc/self/uid_map", map)) return failed("writing uid_map");
    if (!write_proc("/proc/self/gid_map", map)) return failed("writing gid_map");
  }
  return std::nullopt;
}

// Why uid 65534 cannot make and map a user namespace here, or none when it can.
std::optional<std::string> user_namespace_refused() {
  return quarnel::testing::refused_in_child([] {
    const unsigned user = quarnel::testing::UNPRIVILEGED_UID;
    if (::setgid(user) != 0 || ::setuid(user) != 0) {
      return std::string("the probe could not become uid 65534");
    }
    return enter(Namespace::Mapped).value_or("");
  });
}

// Another user who can write in a shared checkout can move a directory of it, with the user's
// working directory in it, out of the checkout, or give the checkout's name to a link of theirs;
// outside the checkout a link of theirs would pass for the user's own. Outside the checkout a
// link is followed only when it is the user's or root's; inside, a link is judged by where it
// leads, whoever owns it, except in a sticky directory that others may write, where the kernel's
// rule holds. Each case lays out the machine as root, lets the other user act as that user, then
// writes as the user (or as root).
struct OwnerCase {
  std::string label;
  // Where the test stands, below the box, while the other user acts and the user writes.
  std::string cwd;
  // As the other user, once the machine is laid out; none when they do nothing.
  std::function<void(const SharedMachine&)> as_other;
  // The path written; relative to `cwd`, or below the box when it starts with "@/". "{fd}"
  // stands for the descriptor of the user's file that the test holds, "{home}" for that of their
  // private directory, "{pty}" for the user's terminal.
  std::string output;
  // What the refusal says after "cannot write 'OUTPUT': "; none when the text is written.
  std::function<std::string(const SharedMachine&)> refused;
  // Where the text lands when it is written: below the box, or "fifo" or "pty"; empty for
  // nowhere.
  std::string lands;
  // As root, before the other user acts: a link of the user's or root's.
  std::function<void(const SharedMachine&)> lay_out = {};
  bool as_root = false;
  // The checkout as the write is given it, below the box.
  std::string checkout = "group/co";
  // The checkout taken as a run takes it, before the other user acts; else the write takes it.
  bool taken_first = false;
  // A file of the user's, below the box, that must keep its content unless the text lands there.
  std::string victim = "home/notes.txt";
  Namespace ns = Namespace::Initial;
  // Once refused, the path the refusal offers is given instead, as a user pastes it: where the
  // text then lands, below the box; empty when nothing more is given.
  std::string pasted = "";
};

std::string in_box(const SharedMachine& m, std::string name) {
  if (name == "{pty}") return m.terminal;
  if (name.ends_with("{fd}")) return name.substr(0, name.size() - 4) + std::to_string(m.captured);
  if (const auto at = name.find("{home}"); at != std::string::npos) {
    name.replace(at, 6, std::to_string(m.home_dir));
  }
  return name.starts_with("@/") ? (m.box / name.substr(2)).string() : name;
}

// The refusal of a link that the rule does not trust: the link, its owner and where it leads.
std::string untrusted(const std::string& link, const std::string& owner, const std::string& target,
                      std::string_view where = "") {
  return quoted(stdfs::path(link)) + " is a symbolic link " + owner + std::string(where) +
         " and leads to " + quoted(stdfs::path(target)) +
         ": if that is where the report should go, give that path";
}

std::string of_other_user() {
  return "that belongs to another user (uid " + std::to_string(quarnel::testing::OTHER_UID) + ")";
}

std::string of_nobody_known() {
  unsigned overflow = 65534;
  std::ifstream("/proc/sys/kernel/overflowuid") >> overflow;
  return "whose owner this user namespace cannot tell (it shows uid " + std::to_string(overflow) +
         ")";
}

// As the other user: a link of theirs in the shared directory, to the user's home.
void plant_out(const SharedMachine& m) {
  stdfs::create_directory_symlink(m.box / "home", m.box / "group/shared/out");
}

// The refusal of that link on the way to notes.txt, by the words for its owner: it offers the
// path the report would take through the link.
std::string refused_out(const SharedMachine& m, const std::string& owner) {
  return untrusted((m.box / "group/shared/out").string(), owner,
                   (m.box / "home/notes.txt").string());
}

void run_owner_case(const OwnerCase& c) {
  SCOPED_TRACE(c.label);
  SharedMachine m;
  m.hold_special_places();
  if (c.lay_out) c.lay_out(m);
  const quarnel::testing::WorkingDirectory standing(m.box / c.cwd);
  std::optional<Checkout> taken;
  if (c.taken_first) taken.emplace(Checkout::take(m.box / c.checkout));
  if (c.as_other) quarnel::testing::run_as(quarnel::testing::OTHER_UID, [&] { c.as_other(m); });
  const stdfs::path output = in_box(m, c.output);
  const auto write = [&] {
    const HandedIn handed_in;
    try {
      if (taken) {
        write_text(output, "report\n", *taken);
      } else {
        write_text(output, "report\n", m.box / c.checkout);
      }
      EXPECT_FALSE(c.refused) << "wrote " << output;
      if (!c.lands.empty()) {
        EXPECT_EQ(m.received(c.lands), "report\n");
      }
    } catch (const OsError& e) {
      const std::string said = e.what();
      EXPECT_EQ(said, "cannot write " + quoted(output) + ": " +
                          (c.refused ? c.refused(m) : std::string("(none)")));
      if (c.pasted.empty()) return;
      const std::string lead = " and leads to '";
      const auto from = said.find(lead);
      const auto to = said.rfind("': if that is where");
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << said;
      const std::string offered = said.substr(from + lead.size(), to - from - lead.size());
      if (taken) {
        write_text(offered, "report\n", *taken);
      } else {
        write_text(offered, "report\n", m.box / c.checkout);
      }
      EXPECT_EQ(m.received(c.pasted), "report\n") << "the path offered, " << offered;
    }
  };
  if (c.as_root && c.ns == Namespace::Initial) {
    write();
  } else {
    quarnel::testing::run_as(c.as_root ? 0 : quarnel::testing::UNPRIVILEGED_UID, [&] {
      // A FIFO of another user's would hold the open until they read.
      ::alarm(30);
      // Standard input is the user's private file, open for reading only, as `< notes.txt`
      // opens it.
      const int notes = ::open(m.notes.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::dup2(notes, STDIN_FILENO), STDIN_FILENO) << std::strerror(errno);
      const auto refused = enter(c.ns);
      ASSERT_FALSE(refused) << *refused;
      // Standard output is the user's file, as a shell's redirection makes it, or the user's
      // pipe, as a shell's pipeline makes it.
      if (c.lands == "pipe") {
        m.make_pipe();
        ASSERT_EQ(::dup2(m.pipe_writer, STDOUT_FILENO), STDOUT_FILENO) << std::strerror(errno);
      } else if (c.output == "/dev/stdout") {
        ASSERT_EQ(::dup2(m.captured, STDOUT_FILENO), STDOUT_FILENO) << std::strerror(errno);
      }
      write();
    });
  }
  if (c.lands != c.victim) {
    EXPECT_EQ(read_bytes(m.box / c.victim), "PRIVATE\n") << "the user's private file changed";
  }
  EXPECT_FALSE(stdfs::exists(m.box / "home/new.txt")) << "a file of the user's was made";
  EXPECT_FALSE(stdfs::exists(m.box / "group/att/new.txt")) << "a file was made in their directory";
}

// Lays out, as root, a sticky directory `tmp` in the checkout that every user may write, owned
// by `owner`, and a file of the user's in the checkout that only the user may write.
void sticky_tmp(const SharedMachine& m, unsigned owner) {
  const stdfs::path tmp = m.checkout / "tmp";
  stdfs::create_directory(tmp);
  stdfs::permissions(tmp, static_cast<stdfs::perms>(01777));
  SharedMachine::own(tmp, owner);
  const stdfs::path mine = m.box.write("group/co/u/notes.txt", "PRIVATE\n");
  quarnel::testing::give_to_another_user(m.checkout / "u");
  stdfs::permissions(mine, stdfs::perms::owner_read | stdfs::perms::owner_write);
  m.box.write("group/co/reports/r.txt", "old\n");
  stdfs::permissions(m.checkout / "reports/r.txt", static_cast<stdfs::perms>(0666));
}

TEST(FsWriteTextOutsideTheCheckout, ALinkIsFollowedOnlyWhenItIsTheUsersOrRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  using quarnel::testing::OTHER_UID;
  using quarnel::testing::UNPRIVILEGED_UID;
  const auto notes = [](const SharedMachine& m) { return m.notes.string(); };
  std::vector<OwnerCase> cases = {
      {"the working directory moved out of the checkout, a link of theirs as the file",
       "group/co/B/C",
       [](const SharedMachine& m) {
         stdfs::create_symlink(m.notes, m.checkout / "B/C/r.txt");
         stdfs::rename(m.checkout / "B", m.box / "group/att/B");
       },
       "r.txt",
       [&](const SharedMachine& m) { return untrusted("r.txt", of_other_user(), notes(m)); }, ""},
      {"the checkout's name made a link to the top of the tree before the run, a link of theirs as "
       "the file",
       "",
       [](const SharedMachine& m) {
         stdfs::rename(m.checkout, m.box / "group/co.old");
         stdfs::create_directory_symlink("/", m.checkout);
         stdfs::create_symlink(m.notes, m.box / "group/shared/r.txt");
       },
       "@/group/shared/r.txt",
       [](const SharedMachine& m) {
         return "could not tell whether it lies in the checkout (" + quoted(m.checkout) +
                " is a symbolic link " + of_other_user() +
                " and leads to '/': if that is the checkout, give that path)";
       },
       ""},
      {"the checkout's name made a link to their directory once the run had taken it",
       "group/co/B/C",
       [](const SharedMachine& m) {
         stdfs::create_symlink(m.notes, m.checkout / "B/C/r.txt");
         stdfs::rename(m.checkout, m.box / "group/old");
         stdfs::create_directory_symlink("att", m.checkout);
       },
       "r.txt",
       [](const SharedMachine& m) {
         return quoted(stdfs::path("r.txt")) +
                " is a symbolic link that leads outside the checkout, to " + quoted(m.notes);
       },
       "",
       {},
       false,
       "group/co",
       true},
      {"a link of theirs on the way, in a shared directory", "", plant_out,
       "@/group/shared/out/notes.txt",
       [](const SharedMachine& m) { return refused_out(m, of_other_user()); }, ""},
      {"a dangling link of theirs, which would make the file", "",
       [](const SharedMachine& m) {
         stdfs::create_symlink(m.box / "home/new.txt", m.box / "group/shared/new.txt");
       },
       "@/group/shared/new.txt",
       [](const SharedMachine& m) {
         return untrusted((m.box / "group/shared/new.txt").string(), of_other_user(),
                          (m.box / "home/new.txt").string());
       },
       ""},
      {"a link of theirs met on the way through a link of the user's", "", plant_out,
       "@/mine/to-shared/out/notes.txt",
       [](const SharedMachine& m) {
         return untrusted((m.box / "mine/to-shared/out").string(), of_other_user(),
                          (m.box / "home/notes.txt").string());
       },
       "",
       [](const SharedMachine& m) {
         m.link(m.box / "group/shared", "mine/to-shared", UNPRIVILEGED_UID);
       }},
      {"a link of theirs, written by root",
       "",
       plant_out,
       "@/group/shared/out/notes.txt",
       [](const SharedMachine& m) { return refused_out(m, of_other_user()); },
       "",
       {},
       true},
      {"a FIFO of theirs, with no reader", "",
       [](const SharedMachine& m) {
         const stdfs::path fifo = m.box / "group/shared/r.txt";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
         stdfs::permissions(fifo, static_cast<stdfs::perms>(0666));
       },
       "@/group/shared/r.txt",
       [](const SharedMachine&) { return "it is a FIFO " + of_other_user(); }, ""},
      {"a link of theirs in a sticky directory of the checkout, leading inside it", "group/co",
       [](const SharedMachine& m) {
         stdfs::create_symlink(m.checkout / "u/notes.txt", m.checkout / "tmp/r.md");
       },
       "tmp/r.md",
       [](const SharedMachine& m) {
         return untrusted("tmp/r.md", of_other_user(), (m.checkout / "u/notes.txt").string(),
                          " in a sticky directory that others may write");
       },
       "", [](const SharedMachine& m) { sticky_tmp(m, 0); }, false, "group/co", false,
       "group/co/u/notes.txt"},
      {"the working directory removed", "group/co/B/C",
       [](const SharedMachine& m) { stdfs::remove(m.checkout / "B/C"); }, "r.txt",
       [](const SharedMachine&) {
         return std::string(
             "the working directory was removed; change into it again or give the report's full "
             "path");
       },
       ""},
      // The link reads as the name the directory had, with " (deleted)" after it: a directory of
      // that name is theirs, and the kernel's own lookup finds no directory there.
      {"the working directory removed, through /proc/self/cwd, with a directory of theirs named "
       "as the link reads",
       "group/shared/sub",
       [](const SharedMachine& m) {
         stdfs::remove(m.box / "group/shared/sub");
         stdfs::create_directory(m.box / "group/shared/sub (deleted)");
         stdfs::permissions(m.box / "group/shared/sub (deleted)", stdfs::perms::all);
       },
       "/proc/self/cwd/r.txt",
       [](const SharedMachine&) { return std::string("'/proc/self/cwd' was removed"); }, "",
       [](const SharedMachine& m) {
         stdfs::create_directory(m.box / "group/shared/sub");
         SharedMachine::own(m.box / "group/shared/sub", UNPRIVILEGED_UID);
       }},
      // What the refusal offers to give is where the link leads from its own directory, with the
      // rest of the path after it: a relative target as written names another place.
      {"a relative link of theirs as the file", "",
       [](const SharedMachine& m) {
         stdfs::create_directory(m.box / "group/att/sub");
         stdfs::create_symlink("../r2.json", m.box / "group/att/sub/r.json");
       },
       "group/att/sub/r.json",
       [](const SharedMachine&) {
         return untrusted("group/att/sub/r.json", of_other_user(), "group/att/r2.json");
       },
       ""},
      {"a relative link of theirs on the way", "group",
       [](const SharedMachine& m) {
         stdfs::create_directory_symlink("../../home", m.box / "group/shared/h");
       },
       "shared/h/notes.txt",
       [](const SharedMachine&) {
         return untrusted("shared/h", of_other_user(), "../home/notes.txt");
       },
       ""},
      // Reached through a link of the user's, the link's directory is where that link led, not
      // what the user's spelling names: "mine/sub/../r2.json" would be r2.json beside the working
      // directory.
      {"a relative link of theirs as the file, reached through a link of the user's", "",
       [](const SharedMachine& m) {
         stdfs::create_directory(m.box / "group/att/sub");
         stdfs::create_symlink("../r2.json", m.box / "group/att/sub/r.json");
       },
       "mine/sub/r.json",
       [](const SharedMachine& m) {
         return untrusted("mine/sub/r.json", of_other_user(),
                          (stdfs::canonical(m.box.path()) / "group/att/r2.json").string());
       },
       "",
       [](const SharedMachine& m) {
         m.link(m.box / "group/att/sub", "mine/sub", UNPRIVILEGED_UID);
       }},
      // What keeps working.
      {"a link of the user's",
       "",
       {},
       "@/mine/latest.txt",
       {},
       "home/notes.txt",
       [](const SharedMachine& m) { m.link(m.notes, "mine/latest.txt", UNPRIVILEGED_UID); }},
      {"a link of root's",
       "",
       {},
       "@/root-link",
       {},
       "home/notes.txt",
       [](const SharedMachine& m) { m.link(m.notes, "root-link", 0); }},
      {"a link of theirs inside the checkout that stays inside",
       "group/co",
       [](const SharedMachine& m) {
         stdfs::create_directory(m.checkout / "reports");
         std::ofstream(m.checkout / "reports/r.txt") << "old\n";
         stdfs::permissions(m.checkout / "reports/r.txt", static_cast<stdfs::perms>(0666));
         stdfs::create_symlink("reports/r.txt", m.checkout / "r.txt");
       },
       "r.txt",
       {},
       "group/co/reports/r.txt"},
      {"a link of the sticky directory's owner in it, leading inside the checkout",
       "group/co",
       [](const SharedMachine& m) {
         stdfs::create_symlink(m.checkout / "reports/r.txt", m.checkout / "tmp/r.md");
       },
       "tmp/r.md",
       {},
       "group/co/reports/r.txt",
       [](const SharedMachine& m) { sticky_tmp(m, OTHER_UID); }},
      {"a link of the user's in a sticky directory of root's",
       "group/co",
       {},
       "tmp/r.md",
       {},
       "group/co/reports/r.txt",
       [](const SharedMachine& m) {
         sticky_tmp(m, 0);
         m.link(m.checkout / "reports/r.txt", "group/co/tmp/r.md", UNPRIVILEGED_UID);
       }},
      {"a new file in their shared directory, no link on the way",
       "group/shared",
       {},
       "r.txt",
       {},
       "group/shared/r.txt"},
      {"the working directory moved out, no link on the way",
       "group/co/B/C",
       [](const SharedMachine& m) { stdfs::rename(m.checkout / "B", m.box / "group/att/B"); },
       "r.txt",
       {},
       "group/att/B/C/r.txt"},
      {"the checkout given through a link of the user's",
       "group/co",
       {},
       "r.txt",
       {},
       "group/co/r.txt",
       [](const SharedMachine& m) { m.link(m.checkout, "mine/co", UNPRIVILEGED_UID); },
       false,
       "mine/co"},
      {"the checkout given through a link of root's",
       "group/co",
       {},
       "r.txt",
       {},
       "group/co/r.txt",
       [](const SharedMachine& m) { m.link(m.checkout, "root-co", 0); },
       false,
       "root-co"},
      {"/dev/null", "", {}, "/dev/null", {}, ""},
      {"standard output, through root's /dev/stdout",
       "",
       {},
       "/dev/stdout",
       {},
       "mine/captured.txt"},
      {"the user's descriptor, through root's /dev/fd",
       "",
       {},
       "/dev/fd/{fd}",
       {},
       "mine/captured.txt"},
      {"the user's descriptor, through the process's own link in /proc",
       "",
       {},
       "/proc/self/fd/{fd}",
       {},
       "mine/captured.txt"},
      {"the user's FIFO", "", {}, "@/mine/fifo", {}, "fifo"},
      {"the user's terminal", "", {}, "{pty}", {}, "pty"},
      {"the user's pipe, through /dev/stdout", "", {}, "/dev/stdout", {}, "pipe"},
      {"the user's pipe, through /dev/fd/1", "", {}, "/dev/fd/1", {}, "pipe"},
      {"the user's pipe, through /proc/self/fd/1", "", {}, "/proc/self/fd/1", {}, "pipe"},
  };
  // Reached through a descriptor of the user's directory, the link's directory is the one the
  // descriptor holds: its name in /dev/fd or /proc/self/fd says nothing of where ".." leads. The
  // path offered, pasted, reaches where the link leads.
  for (const std::string table : {"/dev/fd", "/proc/self/fd"}) {
    cases.push_back(
        {"a relative link of theirs in the user's directory held as a descriptor, through " + table,
         "",
         {},
         table + "/{home}/lnk",
         [table](const SharedMachine& m) {
           return untrusted(table + "/" + std::to_string(m.home_dir) + "/lnk", of_other_user(),
                            (m.box / "mine/r2.json").string());
         },
         "",
         [](const SharedMachine& m) { m.link("../mine/r2.json", "home/lnk", OTHER_UID); },
         false,
         "group/co",
         false,
         "home/notes.txt",
         Namespace::Initial,
         "mine/r2.json"});
  }
  for (const auto& c : cases) run_owner_case(c);
}

// In a user namespace that does not map every uid, an owner the kernel cannot map shows as the
// overflow uid: root of the machine, another user, or (with no map at all) the user. Such an
// owner is nobody known, wherever the link lies (their own directory of mode 755 shows as the
// overflow uid's too), and whatever it leads to: the process's own descriptors too, since
// opening /proc/self/fd/N is checked against the file, not against how descriptor N is open (a
// descriptor open for reading would be written, one of a directory would take the report). Only
// procfs's own links are followed, and the names of a descriptor given whole.
TEST(FsWriteTextOutsideTheCheckout, InAUserNamespaceAnOwnerShownAsTheOverflowUidIsNobodyKnown) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  if (const auto why = user_namespace_refused()) {
    GTEST_SKIP() << "the kernel does not let uid 65534 make and map a user namespace here (" << *why
                 << ")";
  }
  using quarnel::testing::UNPRIVILEGED_UID;
  const auto notes = [](const SharedMachine& m) { return m.notes.string(); };
  // The other user's directory beside the checkout, as their own directories are: theirs to
  // write, and nobody else's.
  const auto their_att = [](const SharedMachine& m) {
    stdfs::permissions(m.box / "group/att", static_cast<stdfs::perms>(0755));
  };
  const auto refused = [](std::string label, std::string cwd,
                          std::function<void(const SharedMachine&)> as_other, std::string output,
                          std::function<std::string(const SharedMachine&)> why, Namespace ns,
                          std::function<void(const SharedMachine&)> lay_out = {},
                          bool as_root = false, std::string victim = "home/notes.txt") {
    return OwnerCase{std::move(label),    std::move(cwd),
                     std::move(as_other), std::move(output),
                     std::move(why),      "",
                     std::move(lay_out),  as_root,
                     "group/co",          false,
                     std::move(victim),   ns};
  };
  const auto written = [](std::string label, std::string output, std::string lands, Namespace ns,
                          std::function<void(const SharedMachine&)> lay_out = {}) {
    return OwnerCase{std::move(label),
                     "",
                     {},
                     std::move(output),
                     {},
                     std::move(lands),
                     std::move(lay_out),
                     false,
                     "group/co",
                     false,
                     "home/notes.txt",
                     ns};
  };
  const auto users_link = [](const SharedMachine& m) {
    m.link(m.notes, "mine/latest.txt", UNPRIVILEGED_UID);
  };
  const auto roots_link = [](const SharedMachine& m) { m.link(m.notes, "root-link", 0); };
  const auto roots_home = [](const SharedMachine& m) { m.link(m.box / "home", "root-home", 0); };
  for (const Namespace ns : {Namespace::Mapped, Namespace::Unmapped}) {
    SCOPED_TRACE(ns == Namespace::Mapped ? "the user mapped to root" : "no map");
    std::vector<OwnerCase> cases = {
        refused(
            "a link of theirs in a shared directory", "", plant_out, "@/group/shared/out/notes.txt",
            [](const SharedMachine& m) { return refused_out(m, of_nobody_known()); }, ns),
        refused(
            "a link of theirs in their own directory of mode 755", "",
            [](const SharedMachine& m) {
              stdfs::create_symlink(m.notes, m.box / "group/att/r.json");
            },
            "@/group/att/r.json",
            [&](const SharedMachine& m) {
              return untrusted((m.box / "group/att/r.json").string(), of_nobody_known(), notes(m));
            },
            ns, their_att),
        refused(
            "a link of theirs in their own directory, to a private file of root's, written by root",
            "",
            [](const SharedMachine& m) {
              stdfs::create_symlink(m.box / "root-secret", m.box / "group/att/r.json");
            },
            "@/group/att/r.json",
            [](const SharedMachine& m) {
              return untrusted((m.box / "group/att/r.json").string(), of_nobody_known(),
                               (m.box / "root-secret").string());
            },
            ns,
            [&](const SharedMachine& m) {
              their_att(m);
              const stdfs::path secret = m.box.write("root-secret", "PRIVATE\n");
              stdfs::permissions(secret, stdfs::perms::owner_read | stdfs::perms::owner_write);
            },
            true, "root-secret"),
        refused(
            "up from the checkout into its parent, their own directory", "",
            [](const SharedMachine& m) { stdfs::create_symlink(m.notes, m.box / "group/r.json"); },
            "@/group/co/../r.json",
            [&](const SharedMachine& m) {
              return untrusted((m.box / "group/co/../r.json").string(), of_nobody_known(),
                               notes(m));
            },
            ns,
            [](const SharedMachine& m) {
              stdfs::permissions(m.box / "group", static_cast<stdfs::perms>(0755));
            }),
        refused(
            "the working directory moved out of the checkout into their own directory, a link of "
            "theirs as the file",
            "group/co/B/C",
            [](const SharedMachine& m) {
              stdfs::create_symlink(m.notes, m.checkout / "B/C/r.txt");
              stdfs::rename(m.checkout / "B", m.box / "group/att/B");
              stdfs::permissions(m.box / "group/att/B/C", static_cast<stdfs::perms>(0755));
            },
            "r.txt",
            [&](const SharedMachine& m) { return untrusted("r.txt", of_nobody_known(), notes(m)); },
            ns, their_att),
        // Root shows as the overflow uid too: nothing tells root's directory from theirs.
        refused(
            "a link of root's, in a directory of root's", "", {}, "@/root-link",
            [&](const SharedMachine& m) {
              return untrusted((m.box / "root-link").string(), of_nobody_known(), notes(m));
            },
            ns, roots_link),
        refused(
            "a link of root's on the way, as /home -> /gpfs/home", "", {}, "@/root-home/notes.txt",
            [](const SharedMachine& m) {
              return untrusted((m.box / "root-home").string(), of_nobody_known(),
                               (m.box / "home/notes.txt").string());
            },
            ns, roots_home),
        written("standard output, through root's /dev/stdout", "/dev/stdout", "mine/captured.txt",
                ns),
        written("the user's descriptor, through root's /dev/fd", "/dev/fd/{fd}",
                "mine/captured.txt", ns),
        written("the user's descriptor, through the process's own link in /proc",
                "/proc/self/fd/{fd}", "mine/captured.txt", ns),
        written("the user's pipe, through /dev/stdout", "/dev/stdout", "pipe", ns),
        written("the user's pipe, through /dev/fd/1", "/dev/fd/1", "pipe", ns),
        written("the user's pipe, through /proc/self/fd/1", "/proc/self/fd/1", "pipe", ns),
        // The user's own descriptor of a directory, as a directory on the way.
        written("the user's directory, through the process's own link in /proc",
                "/proc/self/fd/{home}/notes.txt", "home/notes.txt", ns),
        refused(
            "the user's directory, through root's /dev/fd", "", {}, "/dev/fd/{home}/new.txt",
            [](const SharedMachine& m) {
              return untrusted("/dev/fd", of_nobody_known(),
                               "/proc/self/fd/" + std::to_string(m.home_dir) + "/new.txt");
            },
            ns),
    };
    // Their link to the process's own descriptors, in their own directory of mode 755 and in a
    // directory of mode 777 without the sticky bit: standard input (the user's private file,
    // open for reading), the user's private directory, and the directory of descriptors itself.
    for (const bool their_own : {true, false}) {
      const std::string where = their_own ? ", in their directory of mode 755" : ", in one of 777";
      const auto layout = their_own ? std::function<void(const SharedMachine&)>(their_att)
                                    : std::function<void(const SharedMachine&)>();
      const auto their_link = [](std::string target, std::string name) {
        return [=](const SharedMachine& m) {
          stdfs::create_symlink(in_box(m, target), m.box / "group/att" / name);
        };
      };
      const auto refused_link = [](std::string name, std::string leads) {
        return [=](const SharedMachine& m) {
          return untrusted((m.box / "group/att" / name).string(), of_nobody_known(),
                           in_box(m, leads));
        };
      };
      cases.push_back(refused("their link to /proc/self/fd/0" + where, "",
                              their_link("/proc/self/fd/0", "co.json"), "@/group/att/co.json",
                              refused_link("co.json", "/proc/self/fd/0"), ns, layout));
      cases.push_back(refused("their link to /proc/self/fd/N of the user's directory" + where, "",
                              their_link("/proc/self/fd/{home}", "d"), "@/group/att/d/new.txt",
                              refused_link("d", "/proc/self/fd/{home}/new.txt"), ns, layout));
      cases.push_back(refused("their link to /proc/self/fd" + where, "",
                              their_link("/proc/self/fd", "fds"), "@/group/att/fds/{home}/new.txt",
                              refused_link("fds", "/proc/self/fd/{home}/new.txt"), ns, layout));
    }
    // Mapped, the user's own links are theirs; with no map they show as the overflow uid too.
    if (ns == Namespace::Mapped) {
      cases.push_back(written("a link of the user's, in a directory of the user's",
                              "@/mine/latest.txt", "home/notes.txt", ns, users_link));
    } else {
      cases.push_back(refused(
          "a link of the user's, in a directory of the user's", "", {}, "@/mine/latest.txt",
          [&](const SharedMachine& m) {
            return untrusted((m.box / "mine/latest.txt").string(), of_nobody_known(), notes(m));
          },
          ns, users_link));
    }
    for (const auto& c : cases) run_owner_case(c);
  }
}

// A descriptor named whole (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N), or procfs's link of one where the walk ends, is the descriptor itself:
// the report is written to it as it is open, at its offset, appended where it appends, and it is
// never reopened, in a user namespace too, whatever owner /dev's links show there. Reopened, it
// would be checked against the file, not against how it is open: a log open for appending would
// be emptied, a file open for reading only written, and another user's pipe refused.
TEST(FsWriteTextOutsideTheCheckout, ADescriptorIsWrittenAsItIsOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as the user needs root";
  using quarnel::testing::UNPRIVILEGED_UID;
  // How the descriptor is open, as a shell's redirection opens it: `>> log`, `> log`, `<> log`,
  // `< log`, `7< dir`, `7< co` (the checkout), closed, a pipe that root made, or the user's
  // terminal; or a directory held for its path alone (O_PATH), as a program can hand one down.
  enum class Open {
    Append,
    Truncate,
    ReadWrite,
    ReadOnly,
    Directory,
    Checkout,
    Closed,
    RootsPipe,
    Terminal,
    PathDirectory
  };
  // When the process notes which descriptors are open, as quarnel does as it starts: once the
  // shell opened the descriptor (the user's), before (the process opened it itself), or never
  // (which were open cannot be told).
  enum class Started { After, Before, Untold };
  struct Case {
    std::string label;
    // The path written; "@/" stands for the box, "{pid}" for the process's number and "{tid}"
    // for that of a second thread of it, which waits while the report is written.
    std::string output;
    int fd;
    Open open;
    // What the log, the pipe or the terminal then holds ("LOG\n" before), or the whole refusal.
    std::string lands;
    std::string refusal;
    // The namespaces it holds in; empty for all three.
    std::vector<Namespace> only = {};
    Started started = Started::After;
    // The name a report gets in a directory given as the path, as the report's writer gives it;
    // where the text lands in that directory, instead of the log.
    std::string inside = "";
    Parents parents = Parents::Existing;
  };
  const std::string log = "LOG\n0123456789\n";
  const auto untold = [](const std::string& path, int fd, const std::string& what,
                         const std::string& why = "they were not listed") {
    return "cannot write '" + path + "': could not tell whether descriptor " + std::to_string(fd) +
           " was open when quarnel started (" + why + "): give the " + what + "'s path instead";
  };
  // Every namespace but the one without procfs.
  const std::vector<Namespace> all = {};
  const std::vector<Namespace> no_procfs = {Namespace::NoProcfs};
  const std::string unlisted = "'/proc/self/fd': No such file or directory";
  const std::vector<Case> cases = {
      {"standard output appended to a log", "/dev/stdout", 1, Open::Append, log + "report\n"},
      {"standard error appended to a log", "/dev/stderr", 2, Open::Append, log + "report\n"},
      {"/dev/fd/N truncated by the shell", "/dev/fd/105", 105, Open::Truncate, "report\n"},
      {"/proc/self/fd/N open for reading and writing", "/proc/self/fd/1", 1, Open::ReadWrite,
       "report\n" + log.substr(7)},
      {"/proc/thread-self/fd/N appended", "/proc/thread-self/fd/106", 106, Open::Append,
       log + "report\n"},
      {"standard input, open for reading only", "/dev/fd/0", 0, Open::ReadOnly, log,
       "cannot write '/dev/fd/0': it is open for reading only"},
      {"a directory", "/dev/fd/107", 107, Open::Directory, log,
       "cannot write '/dev/fd/107': it is a directory"},
      // A directory's descriptor named whole holds the report under the name it gets in a
      // directory, made from the descriptor, never from /dev/fd's link looked up by name; in the
      // checkout under the checkout's rule.
      {"a directory, with a name for a report inside it", "/dev/fd/107", 107, Open::Directory,
       "report\n", "", all, Started::After, "quarnel-report.json"},
      {"the checkout, with a name for a report inside it that is a link leading out",
       "/proc/self/fd/107", 107, Open::Checkout, log,
       "cannot write '/proc/self/fd/107/quarnel-report.json': "
       "'/proc/self/fd/107/quarnel-report.json' is a symbolic link that leads outside the "
       "checkout, to '@/mine/log'",
       all, Started::After, "quarnel-report.json"},
      {"a closed descriptor", "/proc/self/fd/109", 109, Open::Closed, log,
       "Bad file descriptor: '/proc/self/fd/109'"},
      // Numbers no descriptor can have are as closed, not read as standard input's 0.
      {"a number past every descriptor's", "/dev/fd/99999999999", 0, Open::ReadWrite, log,
       "Bad file descriptor: '/dev/fd/99999999999'"},
      {"a number past the kernel's unsigned", "/proc/self/fd/4294967296", 0, Open::ReadWrite, log,
       "Bad file descriptor: '/proc/self/fd/4294967296'"},
      {"a number one past the largest descriptor", "/dev/fd/2147483648", 0, Open::ReadWrite, log,
       "Bad file descriptor: '/dev/fd/2147483648'"},
      {"a pipe that root made", "/dev/stdout", 1, Open::RootsPipe, "report\n"},
      {"the user's terminal", "/dev/stdout", 1, Open::Terminal, "report\n"},
      {"a link of the user's to procfs's link of the descriptor",
       "@/mine/out",
       1,
       Open::Append,
       log + "report\n",
       "",
       {Namespace::Initial, Namespace::Mapped}},
      {"root's links on the way, outside a namespace",
       "/dev/./stdout",
       1,
       Open::Append,
       log + "report\n",
       "",
       {Namespace::Initial}},
      {"a number past every descriptor's where the walk ends, outside a namespace",
       "/dev/./fd/2147483648",
       0,
       Open::ReadWrite,
       log,
       "Bad file descriptor: '/dev/./fd/2147483648'",
       {Namespace::Initial}},
      // The process's own descriptors are as closed: the report never goes to a directory, pipe
      // or connection it opened itself, whole or on the way, nor through a link to one.
      {"a descriptor the process opened itself", "/dev/fd/108", 108, Open::Append, log,
       "Bad file descriptor: '/dev/fd/108'", all, Started::Before},
      {"a directory the process opened itself, on the way", "/proc/self/fd/107/r.txt", 107,
       Open::Directory, log, "No such file or directory: '/proc/self/fd/107/r.txt'", all,
       Started::Before},
      {"a link of the user's to procfs's link of a descriptor the process opened itself",
       "@/mine/own",
       108,
       Open::Append,
       log,
       "Bad file descriptor: '@/mine/own'",
       {Namespace::Initial, Namespace::Mapped},
       Started::Before},
      // Where which were open cannot be told, a descriptor past the standard three is refused
      // with what to give instead; the standard three are the user's, or stand-ins.
      {"a descriptor when which were open cannot be told", "/dev/fd/105", 105, Open::Append, log,
       untold("/dev/fd/105", 105, "file"), all, Started::Untold},
      {"a directory on the way when which were open cannot be told", "/proc/self/fd/107/r.txt", 107,
       Open::Directory, log, untold("/proc/self/fd/107/r.txt", 107, "directory"), all,
       Started::Untold},
      {"standard output when which were open cannot be told", "/dev/stdout", 1, Open::Append,
       log + "report\n", "", all, Started::Untold},
      // A directory held for its path alone is a directory all the same.
      {"a directory held for its path alone", "/dev/fd/107", 107, Open::PathDirectory, log,
       "cannot write '/dev/fd/107': it is a directory"},
      {"a directory held for its path alone, with a name for a report inside it", "/dev/fd/107",
       107, Open::PathDirectory, "report\n", "", all, Started::After, "quarnel-report.json"},
      // Every thread's table is the process's own, by any name procfs gives it: the threads share
      // one table. Its second thread's number is no secret: in a container quarnel is process 1
      // and that thread 2.
      {"another thread's table, appended", "/proc/{pid}/task/{tid}/fd/106", 106, Open::Append,
       log + "report\n"},
      {"another thread's table through self, open for reading only", "/proc/self/task/{tid}/fd/0",
       0, Open::ReadOnly, log,
       "cannot write '/proc/self/task/{tid}/fd/0': it is open for reading only"},
      {"another thread's table, a descriptor the process opened itself",
       "/proc/{pid}/task/{tid}/fd/108", 108, Open::Append, log,
       "Bad file descriptor: '/proc/{pid}/task/{tid}/fd/108'", all, Started::Before},
      {"another thread's table from the thread's own, a directory the process opened itself, on "
       "the way",
       "/proc/thread-self/../{tid}/fd/107/r.txt", 107, Open::Directory, log,
       "No such file or directory: '/proc/thread-self/../{tid}/fd/107/r.txt'", all,
       Started::Before},
      // Where /proc is no procfs, which descriptors were open cannot be listed, and nothing tells
      // a descriptor's directory from a plain one of its name: a path through one past the
      // standard three is refused as the whole name is, and nothing is made in /proc.
      {"a directory on the way, with no procfs", "/proc/self/fd/107/r.txt", 107, Open::Directory,
       log, untold("/proc/self/fd/107/r.txt", 107, "directory", unlisted), no_procfs,
       Started::After, "", Parents::Made},
      {"a directory on the way through the thread's own, with no procfs",
       "/proc/thread-self/fd/107/r.txt", 107, Open::Directory, log,
       untold("/proc/thread-self/fd/107/r.txt", 107, "directory", unlisted), no_procfs,
       Started::After, "", Parents::Made},
      {"a directory on the way through root's /dev/fd, with no procfs", "/dev/fd/107/r.txt", 107,
       Open::Directory, log, untold("/dev/fd/107/r.txt", 107, "directory", unlisted), no_procfs,
       Started::After, "", Parents::Made},
      {"a directory on the way, spelled otherwise, with no procfs", "/proc/./self//fd/107/r.txt",
       107, Open::Directory, log, untold("/proc/./self//fd/107/r.txt", 107, "directory", unlisted),
       no_procfs, Started::After, "", Parents::Made},
      {"a descriptor named whole, spelled otherwise, with no procfs", "/proc/self/./fd/105", 105,
       Open::Append, log, untold("/proc/self/./fd/105", 105, "file", unlisted), no_procfs,
       Started::After, "", Parents::Made},
      {"standard output, with no procfs", "/dev/stdout", 1, Open::Append, log + "report\n", "",
       no_procfs},
  };
  // Where the kernel will not make a namespace, the rows are not run there.
  std::vector<Namespace> namespaces = {Namespace::Initial};
  if (!user_namespace_refused()) {
    namespaces.push_back(Namespace::Mapped);
    namespaces.push_back(Namespace::Unmapped);
  }
  using quarnel::testing::Isolation;
  if (!quarnel::testing::isolation_refused(Isolation::ProcessOne)) {
    namespaces.push_back(Namespace::ProcessOne);
  }
  if (!quarnel::testing::isolation_refused(Isolation::NoProcfs)) {
    namespaces.push_back(Namespace::NoProcfs);
  }
  for (const Namespace ns : namespaces) {
    for (const auto& c : cases) {
      if (c.only.empty() ? ns == Namespace::NoProcfs
                         : std::find(c.only.begin(), c.only.end(), ns) == c.only.end()) {
        continue;
      }
      SCOPED_TRACE(c.label + (ns == Namespace::Initial      ? ""
                              : ns == Namespace::Mapped     ? ", the user mapped to root"
                              : ns == Namespace::Unmapped   ? ", no map"
                              : ns == Namespace::ProcessOne ? ", as process 1 of a container"
                                                            : ", /proc an empty directory"));
      TempDir box;
      const stdfs::path checkout = box.mkdir("co");
      const stdfs::path file = box.write("mine/log", log);
      stdfs::create_symlink(file, checkout / "quarnel-report.json");
      stdfs::create_symlink("/proc/self/fd/1", box / "mine/out");
      stdfs::create_symlink("/proc/self/fd/108", box / "mine/own");
      open_to_others(box.path());
      quarnel::testing::give_to_another_user(box / "mine");
      SharedMachine::own(box / "mine/out", UNPRIVILEGED_UID);
      SharedMachine::own(box / "mine/own", UNPRIVILEGED_UID);
      int pipe_ends[2] = {-1, -1};
      ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(master, 0);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      struct termios raw {};
      ASSERT_EQ(::tcgetattr(master, &raw), 0);
      ::cfmakeraw(&raw);
      ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);
      const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(terminal, 0);
      SharedMachine::own(::ptsname(master), UNPRIVILEGED_UID);
      const auto as_user = [&](const std::function<void()>& code) {
        if (ns == Namespace::ProcessOne) {
          quarnel::testing::run_as_in(Isolation::ProcessOne, UNPRIVILEGED_UID, code);
        } else if (ns == Namespace::NoProcfs) {
          quarnel::testing::run_as_in(Isolation::NoProcfs, UNPRIVILEGED_UID, code);
        } else {
          quarnel::testing::run_as(UNPRIVILEGED_UID, code);
        }
      };
      as_user([&] {
        const auto refused = enter(ns);
        ASSERT_FALSE(refused) << *refused;
        // A second thread, whose table is the process's own, waits while the report is written.
        std::promise<pid_t> started;
        std::promise<void> written_out;
        std::thread second([&] {
          started.set_value(::gettid());
          written_out.get_future().wait();
        });
        const pid_t tid = started.get_future().get();
        const auto in_place = [&](std::string text) {
          for (const auto& [mark, value] :
               {std::pair<std::string, std::string>{"'@/", "'" + box.path().string() + "/"},
                {"@/", box.path().string() + "/"},
                {"{pid}", std::to_string(::getpid())},
                {"{tid}", std::to_string(tid)}}) {
            for (auto at = text.find(mark); at != std::string::npos;
                 at = text.find(mark, at + value.size())) {
              text.replace(at, mark.size(), value);
            }
          }
          return text;
        };
        const std::string output = in_place(c.output);
        int fd = -1;
        switch (c.open) {
          case Open::Append:
            fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
            break;
          case Open::Truncate:
            fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
            break;
          case Open::ReadWrite:
            fd = ::open(file.c_str(), O_RDWR);
            break;
          case Open::ReadOnly:
            fd = ::open(file.c_str(), O_RDONLY);
            break;
          case Open::Directory:
            fd = ::open((box / "mine").c_str(), O_RDONLY | O_DIRECTORY);
            break;
          case Open::PathDirectory:
            fd = ::open((box / "mine").c_str(), O_PATH | O_DIRECTORY);
            break;
          case Open::Checkout:
            fd = ::open(checkout.c_str(), O_RDONLY | O_DIRECTORY);
            break;
          case Open::Closed:
            break;
          case Open::RootsPipe:
            fd = pipe_ends[1];
            break;
          case Open::Terminal:
            fd = terminal;
            break;
        }
        // Numbers past the standard three are free in the child, so that none of the test's own
        // (the pipe that carries its findings) is closed or replaced.
        if (c.fd > 2) {
          ASSERT_EQ(::fcntl(c.fd, F_GETFD), -1) << "descriptor " << c.fd << " is taken";
        }
        descriptors::detail::set_open_at_start(std::nullopt);
        if (c.started == Started::Before) descriptors::record_open_descriptors();
        if (c.open != Open::Closed) {
          ASSERT_GE(fd, 0) << std::strerror(errno);
          ASSERT_EQ(::dup2(fd, c.fd), c.fd) << std::strerror(errno);
        }
        if (c.started == Started::After) descriptors::record_open_descriptors();
        try {
          const stdfs::path written = write_text(output, "report\n", checkout, c.parents, c.inside);
          EXPECT_EQ(c.refusal, "") << "wrote " << output;
          EXPECT_EQ(written, c.inside.empty() ? output : output + "/" + c.inside);
        } catch (const OsError& e) {
          EXPECT_EQ(e.what(), in_place(c.refusal));
        }
        written_out.set_value();
        second.join();
        if (ns == Namespace::NoProcfs) {
          EXPECT_TRUE(stdfs::is_empty("/proc")) << "something was made in /proc";
        }
      });
      if (!c.refusal.empty()) {
        EXPECT_FALSE(stdfs::exists(box / "mine/r.txt")) << "a file was made in the directory";
      }
      std::string arrived;
      if ((c.open == Open::Directory || c.open == Open::PathDirectory) && !c.inside.empty()) {
        const stdfs::path made = box / "mine" / c.inside;
        arrived = stdfs::exists(made) ? read_bytes(made) : "(nothing)";
      } else if (c.open == Open::RootsPipe || c.open == Open::Terminal) {
        char buffer[64];
        const ssize_t n =
            ::read(c.open == Open::RootsPipe ? pipe_ends[0] : master, buffer, sizeof buffer);
        if (n > 0) arrived.assign(buffer, static_cast<std::size_t>(n));
      } else {
        arrived = read_bytes(file);
      }
      EXPECT_EQ(arrived, c.lands);
      for (const int fd : {pipe_ends[0], pipe_ends[1], master, terminal}) ::close(fd);
    }
  }
}

// Where /proc/self/uid_map cannot be read (a mount namespace that hides /proc), the walk cannot
// tell whether it runs in a user namespace, and an owner shown as the overflow uid is nobody
// known there too. In the initial namespace that is uid 65534, an ordinary user: their own
// directory of mode 755 makes a link of theirs no more trusted for another user.
TEST(FsWriteTextOutsideTheCheckout, WithProcHiddenAnOwnerShownAsTheOverflowUidIsNobodyKnown) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
  using quarnel::testing::OTHER_UID;
  using quarnel::testing::UNPRIVILEGED_UID;
  // Here the user is OTHER_UID, and the overflow uid's owner the one who plants the link.
  TempDir box;
  const stdfs::path checkout = box.mkdir("co");
  const stdfs::path notes = box.write("home/notes.txt", "PRIVATE\n");
  const stdfs::path theirs = box.mkdir("theirs");
  stdfs::create_symlink(notes, theirs / "r.json");
  open_to_others(box.path());
  SharedMachine::own(theirs, UNPRIVILEGED_UID);
  SharedMachine::own(theirs / "r.json", UNPRIVILEGED_UID);
  quarnel::testing::give_to_another_user(box / "home", OTHER_UID);
  stdfs::permissions(box / "home", stdfs::perms::owner_all);
  stdfs::permissions(notes, stdfs::perms::owner_read | stdfs::perms::owner_write);
  const std::string expected =
      "cannot write " + quoted(theirs / "r.json") + ": " +
      untrusted((theirs / "r.json").string(), of_nobody_known(), notes.string());

  const int saved = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(saved, 0) << std::strerror(errno);
  if (::unshare(CLONE_NEWNS) != 0) {
    ::close(saved);
    GTEST_SKIP()
        << "the kernel does not let root make a mount namespace here (unshare(CLONE_NEWNS): "
        << std::strerror(errno) << ")";
  }
  const bool hidden = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
  const int err = errno;
  if (hidden) {
    quarnel::testing::run_as(OTHER_UID, [&] {
      ASSERT_FALSE(fs::exists("/proc/self/uid_map"));
      EXPECT_EQ(refusal(theirs / "r.json", checkout), expected);
    });
  }
  // Back to the mount namespace the other tests see.
  ASSERT_EQ(::setns(saved, CLONE_NEWNS), 0) << std::strerror(errno);
  ::close(saved);
  if (!hidden)
    GTEST_SKIP() << "the kernel does not let root hide /proc here: " << std::strerror(err);
  EXPECT_EQ(read_bytes(notes), "PRIVATE\n") << "the user's private file changed";
}

}  // namespace
}  // namespace quarnel::utils::report_path
