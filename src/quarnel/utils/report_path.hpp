#pragma once

// Where the one file quarnel writes, the report, may go. The path is walked as the kernel would
// walk it, one name at a time from a descriptor of the directory before it, and the file is
// opened from the descriptor of its directory: nothing is looked up again by name, so a change
// to the checkout while quarnel runs cannot move the write. The rules, in the order they apply;
// the descriptor rules (which descriptors were open at start, a descriptor named whole, the
// process's own descriptor table met on the way, a descriptor written as it is open) live in
// utils/descriptors, which the walk calls: the rules marked [descriptors] are decided there.
//
//  1. A descriptor named whole (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
//     /proc/thread-self/fd/N) is that descriptor, whatever owner /dev's links show: no path is
//     walked, and it is written as rule 10 writes it. It is the user's only when it was open as
//     the process started (record_open_descriptors): one the process opened itself, or a number
//     past every descriptor's, is as closed; where which were open cannot be told, one past the
//     standard three is refused. One of a directory, told by what it holds, takes the file a
//     directory given as the path gets, walked from the descriptor as rule 8 walks from a link of
//     procfs. [descriptors]
//  2. A relative path starts at the working directory, which must not have been removed. Where
//     it lies is found by going up from it; a ".." that cannot be opened before the checkout or
//     the top of the tree is reached is a doubt, and a doubt is never the user's own: the write
//     is refused as one that "could not tell".
//  3. Whether a directory is the checkout or lies below it is told by its device and inode (the
//     checkout's, taken when the run started, and those of each directory entered below it),
//     never by a path's text.
//  4. In the checkout a link must resolve inside it (a dangling, looping or leading-out one is
//     refused for what it is; a chain of links is named where it leads out), a ".." must lead
//     back to the directory the walk came down from, and the walk may leave again only by a ".."
//     as written, before any link of the checkout was followed.
//  5. Outside the checkout the path is the user's own: a link is followed only when it belongs
//     to the effective user or to root, its owner and target read from the one link held, since
//     another user who can write the checkout can move its directories out. A refusal offers
//     the path the report would take through the link, from the link's own directory: as the
//     path names it, or, once a link on the way moved the walk, where the walk found it, and
//     once a link of procfs did (a descriptor's directory), where the kernel says it is.
//  6. Anywhere, a link of another user in a sticky directory that others may write is followed
//     only when it belongs to that directory's owner, as the kernel's fs.protected_symlinks asks.
//  7. In a user namespace that does not map every uid, an owner shown as the overflow uid is
//     nobody known, whatever the directory it lies in shows and whatever the link leads to (the
//     process's own descriptors too): only procfs's own links are followed.
//  8. A link of procfs on the way (/proc/self/cwd, /proc/self/fd/N) is opened through itself, as
//     the kernel follows it, never walked by the text it reads as; one that stands for a removed
//     directory is refused. In the directory of the process's own descriptors (any name procfs
//     gives it, its threads' too) only the user's are there (rule 1): one the process opened
//     itself is not, as a closed one is not. Where procfs is not there to tell that directory,
//     a descriptor past the standard three that the path names on the way, as written or where
//     the walk finds it, is refused where which were open cannot be told. [descriptors: which
//     directory that is, and whose a descriptor is]
//  9. The whole path is walked before anything is made, and only the directories the path as
//     written names are made, never a name of a link's target; where another process puts a
//     link in the place of one, or changes it once made, it is said to have changed.
// 10. Where the walk ends at procfs's link of one of the process's own descriptors, that
//     descriptor, the user's by rule 1, is written as it is open (its access mode, its offset,
//     appending where it appends), never reopened: reopening is checked against the file, not
//     against how the descriptor is open. It must be open for writing and no directory; the
//     stand-in of a closed standard descriptor is as closed. [descriptors]
// 11. In the checkout the file must be a regular file with one link, or not exist yet. Outside it
//     an existing FIFO is written only when it is the user's or root's, and one of theirs with no
//     reader yet is waited on as it was checked, reopened through its descriptor; an entry that
//     is not what the walk looked up is said to have changed.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::utils::report_path {

namespace stdfs = std::filesystem;

// Whether write_text may make the missing directories on the way to the file.
enum class Parents { Existing, Made };

// The checkout a run assesses, as it was when the run started: the directory held open, told
// from every other by its device and inode, which the rule compares with; its name is never
// looked up again for the write. It is taken by walking its path as write_text walks the user's
// own part of a report path (rules 2 and 5 to 8), and must lead to a directory. Held open, the
// directory keeps its device and inode from going to another directory while the run lasts.
class Checkout {
 public:
  // OsError "cannot write a report for 'DIR': REASON" when a link on the way is refused (the
  // reason names the link, its owner and where it leads), when the directory cannot be reached
  // or opened, or when it was removed.
  static Checkout take(const stdfs::path& dir);

  Checkout(Checkout&& other) noexcept;
  Checkout& operator=(Checkout&& other) noexcept;
  Checkout(const Checkout&) = delete;
  Checkout& operator=(const Checkout&) = delete;
  ~Checkout();

  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  // The write of a report with the checkout named by a path takes it too, and words a refusal
  // as its own: `taken` gives the bare reason.
  friend stdfs::path write_text(const stdfs::path& path, std::string_view content,
                                const std::optional<stdfs::path>& root, Parents parents,
                                std::string_view in_directory);
  static Checkout taken(const stdfs::path& dir);
  Checkout(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}

  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Writes the text exactly (UTF-8, no BOM, nothing appended), replacing the file, where the rules
// above let it go in and around `checkout`, the one being assessed; with Parents::Made, the
// missing directories that the path as written names are made first (OsError "Cannot create
// directory ..." when one cannot be); there only the file may be missing, as the kernel's open
// makes it. OsError naming the path and the entry when a rule refuses, or on failure.
// A descriptor named whole that is a directory (`3< dir`) gets the file `in_directory` inside
// it, told by what the descriptor holds and walked from it as rule 8 walks a link of procfs,
// never by /dev/fd's name looked up; without that name it is refused. Returns the path
// written: `path`, or `path/in_directory`.
stdfs::path write_text(const stdfs::path& path, std::string_view content, const Checkout& checkout,
                       Parents parents = Parents::Existing, std::string_view in_directory = {});

// As above with no checkout, or with the checkout `root` taken now (Checkout::take); when it
// cannot be taken the write is refused as one that "could not tell whether it lies in the
// checkout", with the reason.
stdfs::path write_text(const stdfs::path& path, std::string_view content,
                       const std::optional<stdfs::path>& root = {},
                       Parents parents = Parents::Existing, std::string_view in_directory = {});

// Whether a report given `path` goes into it under the name a directory gets: the path leads
// to an existing directory as the kernel's lookup finds it, except that the process's own
// descriptors are as closed there too (rule 8), so a directory the process holds is nothing
// there, as a closed descriptor's is. A descriptor named whole is told by what it holds where it
// is written (rule 1): false.
bool names_directory(const stdfs::path& path);

namespace detail {

// The moments of the walk at which write_text calls the hook: just after an entry was looked
// up, whatever was found there; once a directory was entered (one it made too); once the whole
// path is decided, just before the file is opened; just after a missing directory on the way
// was made, before it is entered; and once a FIFO with no reader yet was checked, just before
// the write waits for its reader. `entry` is the path as written up to the entry, or where the
// walk found it, and "" at the decision. A test changes the checkout there, as another process
// could at any moment. Empty (the default) calls nothing.
enum class WalkMoment { LookedUp, Entered, Decided, Made, Waiting };
using WalkHook = std::function<void(WalkMoment moment, const std::string& entry)>;
void set_walk_hook(WalkHook hook);

}  // namespace detail

}  // namespace quarnel::utils::report_path
