#include "quarnel/utils/report_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/descriptors.hpp"
#include "quarnel/utils/fs.hpp"
#include "quarnel/utils/text.hpp"

namespace quarnel::utils::report_path {

namespace {

using descriptors::in_procfs;
using descriptors::own_table_entry;
using fs::detail::Descriptor;
using fs::detail::errno_text;
using fs::detail::fail_errno;
using fs::detail::Id;
using fs::detail::id_of;
using fs::detail::open_directory;
using fs::detail::read_up_to;
using fs::detail::refuse_write;
using fs::detail::shown;

detail::WalkHook& walk_hook() {
  static detail::WalkHook hook;
  return hook;
}

void call_hook(detail::WalkMoment moment, const std::string& entry) {
  if (walk_hook()) walk_hook()(moment, entry);
}
std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  return "something else";
}

void push_name(std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') {
    dir += '/';
  }
  dir += name;
}

// "/" stays "/", as ".." does there.
void pop_name(std::string& dir) {
  const auto slash = dir.rfind('/');
  dir.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
}

[[noreturn]] void refuse_doubt(const stdfs::path& path, const stdfs::path& place, int err) {
  refuse_write(path, "could not tell whether it lies in the checkout (" + shown(place) + ": " +
                         errno_text(err) + ")");
}

// Where a directory lies, found by going up from it: `chain` holds the directories from the
// checkout down to it when it lies in the checkout, and is empty when the top of the tree came
// first. When a ".." on the way cannot be opened, where it lies is not `known`: `err` says why,
// and the ".." that failed is that of the directory `steps` above it.
struct Place {
  bool known = false;
  std::vector<Id> chain;
  std::size_t steps = 0;
  int err = 0;
};

// As many steps as the directory is deep.
Place place_of(int fd, const Id& checkout) {
  Place place;
  std::optional<Id> id = id_of(fd);
  Descriptor up(-1);
  int at = fd;
  while (id) {
    place.chain.push_back(*id);
    if (*id == checkout) {
      std::reverse(place.chain.begin(), place.chain.end());
      place.known = true;
      return place;
    }
    Descriptor next = open_directory(at, "..");
    if (next.get() < 0) {
      break;
    }
    up = std::move(next);
    at = up.get();
    const std::optional<Id> parent = id_of(at);
    // ".." of the top is the top itself.
    if (parent && *parent == *id) {
      place.chain.clear();
      place.known = true;
      return place;
    }
    id = parent;
    ++place.steps;
  }
  place.err = errno;
  place.chain.clear();
  return place;
}

// A small file of /proc, whole; none when it cannot be read.
std::optional<std::string> proc_text(const char* name) {
  const Descriptor fd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  std::string out;
  try {
    read_up_to(fd.get(), name, out, 4096);
  } catch (const OsError&) {
    return std::nullopt;
  }
  return out;
}

// The words of a small text of /proc, split at blanks and line ends.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", i);
    if (start == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    out.push_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

// Who owns an entry, as far as this process can tell. In a user namespace that does not map
// every uid the kernel shows each owner it cannot map, root of the host among them, as the
// overflow uid: that owner may be anyone. In the initial namespace the overflow uid is an
// ordinary user. Read when first asked, since most walks meet no link.
enum class Owner { User, Root, Other, Unknown };

class Owners {
 public:
  Owner of(uid_t uid) {
    if (uid == overflow_uid() && !initial_namespace()) {
      return Owner::Unknown;
    }
    if (uid == ::geteuid()) {
      return Owner::User;
    }
    return uid == 0 ? Owner::Root : Owner::Other;
  }
  uid_t overflow_uid() {
    if (!overflow_) {
      overflow_ = 65534;
      const auto text = proc_text("/proc/sys/kernel/overflowuid");
      const std::vector<std::string_view> value =
          text ? words(*text) : std::vector<std::string_view>{};
      unsigned long uid = 0;
      if (value.size() == 1 &&
          std::from_chars(value[0].data(), value[0].data() + value[0].size(), uid).ec ==
              std::errc()) {
        overflow_ = static_cast<uid_t>(uid);
      }
    }
    return *overflow_;
  }

 private:
  // The identity over the whole range of uids; a map that cannot be read is a doubt, and
  // counts as another namespace.
  bool initial_namespace() {
    if (!initial_) {
      const auto map = proc_text("/proc/self/uid_map");
      initial_ = map && words(*map) == std::vector<std::string_view>{"0", "0", "4294967295"};
    }
    return *initial_;
  }

  std::optional<uid_t> overflow_;
  std::optional<bool> initial_;
};

// How a refusal names who owns an entry that is neither the user's nor root's.
std::string owned_by(Owner who, uid_t uid) {
  if (who == Owner::Unknown) {
    return "whose owner this user namespace cannot tell (it shows uid " + std::to_string(uid) + ")";
  }
  return "that belongs to another user (uid " + std::to_string(uid) + ")";
}

// One name of a path to walk, and where it ends in the path as written, for a message; a name
// from a link's target has no such place and is shown where the walk found it. The mark that
// follows the names of a link of the checkout says that the link is resolved there.
struct Part {
  std::string name;
  std::size_t written_end = std::string::npos;
  bool end_of_link = false;
  // A name of a link's target, not of the path as written.
  bool of_link() const { return written_end == std::string::npos; }
};

// The names of `text`, "." and ".." kept; a trailing separator adds "." (the last entry is then
// a directory). At most one name per byte of the text. Written names end `offset` bytes further
// on in the path as written.
std::deque<Part> parts_of(std::string_view text, bool written, std::size_t offset = 0) {
  std::deque<Part> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(text.find('/', i), text.size());
    parts.push_back(
        {std::string(text.substr(i, end - i)), written ? offset + end : std::string::npos});
    i = end;
  }
  if (!text.empty() && text.back() == '/') {
    parts.push_back({".", written ? offset + text.size() : std::string::npos});
  }
  return parts;
}

// As many links as the kernel follows in one lookup.
constexpr int MAX_LINKS = 40;

void check_regular(const stdfs::path& path, const struct stat& st, std::string_view it_is) {
  if (!S_ISREG(st.st_mode)) {
    refuse_write(
        path, std::string(it_is) + " " + std::string(kind_of(st.st_mode)) + ", not a regular file");
  }
  // Writing it would rewrite the other names' content too, wherever they are.
  if (st.st_nlink > 1) {
    refuse_write(path, std::string(it_is) + " a regular file with " + std::to_string(st.st_nlink) +
                           " hard links");
  }
}

// The walk along a report path as the kernel would take it, holding a descriptor of each
// directory on the way, under the rules that the header lists in the order the walk applies
// them. Directories that do not exist are only noted; nothing is made until the whole path is
// walked, and then only from the descriptor of the directory above, as is the file. The same walk
// takes the checkout when a run starts: its whole path is the user's own, and it must lead to a
// directory.
class Walk {
 public:
  // What is walked to: the report, or the checkout whose report it will be.
  enum class Purpose { Report, Checkout };

  Walk(const stdfs::path& path, std::optional<Id> checkout, Parents parents,
       Purpose purpose = Purpose::Report)
      : path_(path), checkout_(checkout), parents_(parents), purpose_(purpose) {}

  // Walks the whole path. OsError when the rule refuses an entry, or when an entry outside the
  // checkout cannot be walked (as the kernel would fail on it). With `from`, the path's first
  // `skip` bytes name that descriptor, a directory, and the walk starts there.
  void run(std::optional<int> from = std::nullopt, std::size_t skip = 0);
  // Whether the last entry's directory lies in the checkout.
  bool inside() const { return !chain_.empty(); }
  // Makes the directories still missing and opens the last entry for writing: in the checkout
  // once it shows a regular file with one link, not yet truncated; outside it truncated.
  Descriptor open();
  // The directory the walk of a checkout ended in.
  Descriptor directory() { return std::move(dir_); }
  // Whether the walk met one of the process's own descriptors on the way, which it holds as
  // closed where the kernel's lookup would go through it.
  bool met_own() const { return met_own_; }
  // The process's own descriptor that the walk of a report ended at: the last entry is named by
  // a number in procfs's directory of this process's descriptors (or its thread's), a link there
  // or, for a closed one, nothing. None when the walk ended anywhere else.
  std::optional<int> descriptor() const;

 private:
  void start();
  void start_at(int fd, std::size_t skip);
  // Refusals of the rule and failures of the walk: of the report, "cannot write PATH: REASON"
  // and "REASON: PATH"; of the checkout, the bare reason and "PATH: REASON", for its caller to
  // word.
  [[noreturn]] void refuse(const std::string& reason) const {
    if (purpose_ == Purpose::Checkout) {
      throw OsError(reason);
    }
    refuse_write(path_, reason);
  }
  [[noreturn]] void fail_os(int err) const {
    if (purpose_ == Purpose::Checkout) {
      throw OsError(shown(path_) + ": " + errno_text(err));
    }
    fail_errno(path_, err);
  }
  // A link whose owner the rule does not trust where it lies: refused, with where it leads.
  void check_owner(const Part& part, uid_t owner, const std::string& target, bool of_checkout);
  // An existing FIFO of the user's own part of the path that is not theirs or root's would hold
  // the open until its owner reads, and hand them the report.
  void check_fifo(const struct stat& st) const;
  // The entry itself, not following a link: 0 when it is there, else why not.
  int look_up(const Part& part, struct stat& st) const;
  // ENOENT when the entry, there, is procfs's link of one of the process's own descriptors: it is
  // as closed, and a closed one is not there. Where whose it is cannot be told, refused.
  int closed_if_own(const Part& part, bool last) const;
  // Where procfs is not there to tell the process's table of descriptors from a directory of
  // its name, the entry of a descriptor whose origin cannot be told is refused, there or not.
  void check_untold(const Part& part, bool last) const;
  [[noreturn]] void fail(const Part& part, int err) const;
  // An entry that failed as it would not have when it was looked up (it is no longer what was
  // seen, or is gone): another process changed it while it was checked.
  [[noreturn]] void fail_changed(const Part& part) const { fail_changed(named(part)); }
  [[noreturn]] void fail_changed(const std::string& entry) const;
  // The directory `name` from `at`, and which it is; a failure is the entry's `part`. One
  // `looked_up` as a directory just before is held only if it still is one, not a link.
  std::pair<Descriptor, Id> hold(int at, const char* name, const Part& part,
                                 bool looked_up = false) const;
  void go_up(const Part& part);
  void follow(const Part& part, bool last);
  // The directory a link of procfs stands for, entered through the link.
  void enter_through(const Part& part);
  // Where the directory `fd` lies, reached by the walk as `name`: the directories from the
  // checkout down to it, or none when it lies outside. Where going up cannot tell, the write is
  // refused.
  std::vector<Id> chain_of(int fd, std::string name) const;
  // The last entry, a FIFO with no reader yet, opened to wait for one.
  Descriptor wait_for_reader(const char* name) const;
  void resolved_link();
  void enter(const Part& part);
  void make_missing();
  // A name that does not exist: the file to make, or a directory to make on the way to it.
  void note_missing(Part part, bool last) {
    if (last) {
      last_ = std::move(part);
    } else {
      push_name(here_, part.name);
      missing_.push_back(std::move(part));
    }
  }
  void note_entered(const Id& id) {
    if (checkout_ && id == *checkout_) {
      chain_ = {id};
    }
  }

  // The entry as written, or where the walk found it.
  std::string spelled(const Part& part) const {
    if (!part.of_link()) {
      return path_.native().substr(0, part.written_end);
    }
    std::string at = here_;
    push_name(at, part.name);
    return at;
  }
  std::string named(const Part& part) const { return shown(stdfs::path(spelled(part))); }
  // Where the path leads through the link `part` that reads `target`, for a refusal to offer as
  // the path to give: a relative target from the link's directory (as the user wrote it, or
  // where the walk found it once a link was followed on the way), then the names still to walk
  // after the link.
  stdfs::path leads_to(const Part& part, const std::string& target) const;

  // A link of the checkout as a refusal names it: where the walk found it, and its target as
  // read from the link held (none when it could not be read).
  struct Link {
    std::string name;
    std::string target;
    std::string to() const { return target.empty() ? "" : " to " + shown(target); }
  };
  [[noreturn]] void refuse_link(const Link& link, int err) const {
    if (err == ENOENT) {
      refuse(link.name + " is a dangling symbolic link" + link.to());
    }
    if (err == ELOOP) {
      refuse(link.name + " is a looping symbolic link" + link.to());
    }
    refuse(link.name + " is a symbolic link" + link.to() + ": " + errno_text(err));
  }
  [[noreturn]] void refuse_outside(const Link& link) const {
    refuse(link.name + " is a symbolic link that leads outside the checkout," + link.to());
  }

  const stdfs::path& path_;
  const std::optional<Id> checkout_;
  const Parents parents_;
  const Purpose purpose_;
  // Read when first asked, whatever the walk is asked from.
  mutable Owners owners_;
  Descriptor dir_{-1};
  // From the checkout down to `dir_` when it lies in the checkout; empty when it does not.
  std::vector<Id> chain_;
  // Where `dir_` is, then the names still to be made below it: for messages only.
  std::string here_;
  std::vector<Part> missing_;
  std::deque<Part> parts_;
  // Names in `parts_` (the marks after links not counted): the last entry is the one that
  // leaves none.
  std::size_t names_ = 0;
  // The links of the checkout being resolved, outermost first, as messages name them.
  std::vector<Link> links_;
  bool followed_checkout_link_ = false;
  int links_followed_ = 0;
  std::optional<Part> last_;
  // The last entry was reached through a link of the checkout.
  bool via_link_ = false;
  // The last entry is a link of /proc, opened as the kernel follows it.
  bool magic_ = false;
  // A directory was entered through a link of procfs (a descriptor's, the working directory's):
  // from there on the names the walk went by do not tell where a ".." leads.
  bool through_procfs_ = false;
  mutable bool met_own_ = false;
};

void Walk::run(std::optional<int> from, std::size_t skip) {
  if (path_.empty()) {
    fail_os(ENOENT);
  }
  if (from) {
    start_at(*from, skip);
  } else {
    start();
  }
  parts_ = parts_of(std::string_view(path_.native()).substr(skip), true, skip);
  // A checkout is a directory, entered like one on the way to a file below it.
  if (purpose_ == Purpose::Checkout) {
    parts_.push_back({".", path_.native().size()});
  }
  names_ = parts_.size();
  while (!parts_.empty()) {
    Part part = std::move(parts_.front());
    parts_.pop_front();
    if (part.end_of_link) {
      resolved_link();
      continue;
    }
    const bool last = --names_ == 0;
    if (part.name == ".") {
      continue;
    }
    if (part.name == "..") {
      go_up(part);
      continue;
    }
    check_untold(part, last);
    if (!missing_.empty()) {
      note_missing(std::move(part), last);
      continue;
    }
    struct stat st;
    int err = look_up(part, st);
    if (err == 0) {
      err = closed_if_own(part, last);
    }
    if (err != 0) {
      // A link of the checkout must lead to something; of a user's link only the file may be
      // missing: the kernel's open makes it, and no directory on the way to it.
      if (err != ENOENT || !links_.empty() || (!last && part.of_link()) ||
          purpose_ == Purpose::Checkout) {
        fail(part, err);
      }
      note_missing(std::move(part), last);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      follow(part, last);
      continue;
    }
    if (last) {
      last_ = std::move(part);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      fail(part, ENOTDIR);
    }
    enter(part);
  }
}

void Walk::start() {
  const bool absolute = path_.native().starts_with('/');
  dir_ = Descriptor(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir_.get() < 0) {
    fail_os(errno);
  }
  // A removed working directory has no name to go by, and nothing can be made in it: it is not
  // looked up by the name it had.
  if (!absolute) {
    struct stat st;
    if (::fstat(dir_.get(), &st) != 0) {
      fail_os(errno);
    }
    if (st.st_nlink == 0) {
      refuse(std::string("the working directory was removed; change into it again or give the ") +
             (purpose_ == Purpose::Checkout ? "checkout's" : "report's") + " full path");
    }
  }
  std::error_code ec;
  here_ = absolute ? std::string("/") : stdfs::current_path(ec).native();
  if (ec || here_.empty()) {
    here_ = ".";
  }
  // The working directory may lie anywhere in the checkout; where it cannot be placed, a link
  // of the checkout could pass for one of the user's.
  chain_ = chain_of(dir_.get(), here_);
}

// The directory a descriptor named whole holds, entered as a link of procfs to it would be.
void Walk::start_at(int fd, std::size_t skip) {
  const std::string entry = path_.native().substr(0, skip);
  dir_ = open_directory(fd, ".");
  struct stat st;
  if (dir_.get() < 0 || ::fstat(dir_.get(), &st) != 0) {
    fail_os(errno);
  }
  if (st.st_nlink == 0) {
    refuse(shown(entry) + " was removed");
  }
  here_ = entry;
  through_procfs_ = true;
  chain_ = chain_of(dir_.get(), entry);
  call_hook(detail::WalkMoment::Entered, entry);
}

std::vector<Id> Walk::chain_of(int fd, std::string name) const {
  if (!checkout_) {
    return {};
  }
  Place place = place_of(fd, *checkout_);
  if (!place.known) {
    for (std::size_t i = 0; i < place.steps; ++i) {
      if (name.starts_with('/')) {
        pop_name(name);
      } else {
        push_name(name, "..");
      }
    }
    push_name(name, "..");
    refuse_doubt(path_, name, place.err);
  }
  return std::move(place.chain);
}

int Walk::look_up(const Part& part, struct stat& st) const {
  const int err =
      ::fstatat(dir_.get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (walk_hook()) {
    call_hook(detail::WalkMoment::LookedUp, spelled(part));
  }
  return err;
}

int Walk::closed_if_own(const Part& part, bool last) const {
  const std::optional<int> fd = own_table_entry(dir_.get(), part.name);
  if (!fd) {
    return 0;
  }
  switch (descriptors::origin_of(*fd)) {
    case descriptors::Origin::User:
      return 0;
    case descriptors::Origin::Own:
      met_own_ = true;
      return ENOENT;
    case descriptors::Origin::Untold:
      break;
  }
  refuse(descriptors::untold(*fd, last ? "file" : "directory"));
}

void Walk::check_untold(const Part& part, bool last) const {
  if (!descriptors::names_table(here_) || in_procfs(dir_.get())) {
    return;
  }
  const std::optional<int> fd = descriptors::descriptor_number(part.name);
  if (fd && descriptors::origin_of(*fd) == descriptors::Origin::Untold) {
    refuse(descriptors::untold(*fd, last ? "file" : "directory"));
  }
}

// Under the rule the refusal names the entry, or the link being resolved; outside it the walk
// fails as the kernel's lookup would.
void Walk::fail(const Part& part, int err) const {
  if (!links_.empty()) {
    refuse_link(links_.front(), err);
  }
  if (!chain_.empty()) {
    refuse(named(part) + ": " + errno_text(err));
  }
  fail_os(err);
}

void Walk::fail_changed(const std::string& entry) const {
  if (!links_.empty() || !chain_.empty()) {
    refuse("it changed while it was checked");
  }
  // Outside the checkout the path may be long: the entry that changed is named.
  refuse(entry + " changed while it was checked");
}

std::pair<Descriptor, Id> Walk::hold(int at, const char* name, const Part& part,
                                     bool looked_up) const {
  Descriptor fd = open_directory(at, name, looked_up ? O_NOFOLLOW : 0);
  // Since it was looked up it became a link (held as itself, no directory), something other
  // than a directory, or nothing.
  if (fd.get() < 0 && looked_up && (errno == ENOTDIR || errno == ELOOP || errno == ENOENT)) {
    fail_changed(part);
  }
  if (fd.get() < 0) {
    fail(part, errno);
  }
  const std::optional<Id> id = id_of(fd.get());
  if (!id) {
    fail(part, errno);
  }
  return {std::move(fd), *id};
}

void Walk::go_up(const Part& part) {
  if (!missing_.empty()) {
    missing_.pop_back();
    pop_name(here_);
    return;
  }
  auto [up, id] = hold(dir_.get(), "..", part);
  if (chain_.size() > 1) {
    // The directory was moved since the walk came down through it.
    if (id != chain_[chain_.size() - 2]) {
      refuse("it changed while it was checked");
    }
    chain_.pop_back();
  } else if (chain_.size() == 1 && id != chain_.front()) {
    // The ".." is of the innermost link being resolved: that is where the chain leads out.
    if (!links_.empty()) {
      refuse_outside(links_.back());
    }
    // Only the path as written may leave the checkout: after a link of the checkout the walk
    // is no longer where the written path says.
    if (followed_checkout_link_) {
      refuse(named(part) + " leads outside the checkout");
    }
    chain_.clear();
  } else if (chain_.empty()) {
    note_entered(id);
  }
  dir_ = std::move(up);
  pop_name(here_);
}

// A link: its target's names go first, from the link's directory or from "/". One of the
// checkout is resolved under the rule to its end (the mark after its names); one outside it is
// followed like the kernel follows it, once it is known to be the user's or root's.
void Walk::follow(const Part& part, bool last) {
  const bool of_checkout = !chain_.empty();
  std::string target;
  // A link's own fault is said of the link when it is the checkout's.
  const auto fail_link = [&](int err) {
    if (of_checkout && links_.empty()) {
      refuse_link({named(part), target}, err);
    }
    fail(part, err);
  };
  // The link itself is held, and its owner and target are read from what is held: a link
  // swapped in between the two reads cannot lend its target to another's owner.
  const Descriptor link(::openat(dir_.get(), part.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (link.get() < 0 || ::fstat(link.get(), &st) != 0) {
    // Gone since it was looked up.
    if (errno == ENOENT) {
      fail_changed(part);
    }
    fail_link(errno);
  }
  if (!S_ISLNK(st.st_mode)) {
    fail_changed(part);
  }
  std::string read(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link.get(), "", read.data(), read.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= read.size()) {
    fail_link(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG);
  }
  read.resize(static_cast<std::size_t>(n));
  target = std::move(read);
  check_owner(part, st.st_uid, target, of_checkout);
  // In /proc the last entry may be a link that names no path (standard output's pipe): the
  // user's own, opened as the kernel follows it.
  if (!of_checkout && links_.empty() && last && in_procfs(dir_.get())) {
    last_ = part;
    magic_ = true;
    return;
  }
  if (++links_followed_ > MAX_LINKS) {
    fail_link(ELOOP);
  }
  // A link of procfs stands for an object, which the text it reads as need not name: a removed
  // directory reads as the name it had with " (deleted)" after it, a name anyone who may write
  // its parent can give to a directory of theirs. It is opened through itself, as the kernel
  // follows it, and the walk goes on from what it holds.
  if (!of_checkout && !last && in_procfs(dir_.get())) {
    enter_through(part);
    return;
  }
  if (of_checkout) {
    links_.push_back({named(part), target});
    followed_checkout_link_ = true;
    via_link_ = via_link_ || last;
    parts_.push_front(Part{.end_of_link = true});
  }
  std::deque<Part> more = parts_of(target, false);
  names_ += more.size();
  parts_.insert(parts_.begin(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  if (target.front() == '/') {
    auto [top, id] = hold(AT_FDCWD, "/", part);
    dir_ = std::move(top);
    here_ = "/";
    chain_.clear();
    note_entered(id);
  }
}

stdfs::path Walk::leads_to(const Part& part, const std::string& target) const {
  stdfs::path out = target;
  // After a link the path as written no longer names the link's directory: the directory the
  // walk holds does, by where it found it.
  if (out.is_relative()) {
    std::optional<std::string> name;
    if (through_procfs_) {
      name = descriptors::name_of(dir_.get());
    }
    const stdfs::path from = name                  ? stdfs::path(*name)
                             : links_followed_ > 0 ? stdfs::path(here_)
                                                   : stdfs::path(spelled(part)).parent_path();
    out = (from / out).lexically_normal();
  }
  for (const Part& next : parts_) {
    if (next.end_of_link || next.name == ".") {
      continue;
    }
    out = out == "." ? stdfs::path(next.name) : out / next.name;
  }
  return out;
}

void Walk::check_owner(const Part& part, uid_t owner, const std::string& target, bool of_checkout) {
  struct stat dir;
  if (::fstat(dir_.get(), &dir) != 0) {
    fail(part, errno);
  }
  const Owner who = owners_.of(owner);
  const auto refuse_owner = [&](std::string_view where) {
    refuse(named(part) + " is a symbolic link " + owned_by(who, owner) + std::string(where) +
           " and leads to " + shown(leads_to(part, target)) + ": " +
           (purpose_ == Purpose::Checkout
                ? "if that is the checkout, give that path"
                : "if that is where the report should go, give that path"));
  };
  // Outside the checkout another user who can write a directory of it can have moved that
  // directory out, the working directory with it; what they cannot fake is who owns a link. An
  // owner no one can tell may be anyone, and so may the owner of the directory the link lies in:
  // such a link passes only when it is the kernel's own, in procfs. Whatever it leads to: through
  // /proc/self/fd/N nobody reaches more files than the process holds, but reopening one is
  // checked against the file, not against how it is open, so a descriptor open for reading
  // would be written, and one of a directory would take the report.
  if (!of_checkout && (who == Owner::Other || (who == Owner::Unknown && !in_procfs(dir_.get())))) {
    refuse_owner("");
  }
  // The kernel's fs.protected_symlinks, whatever it is set to, and inside the checkout too: in a
  // sticky directory that others may write, a link is followed only when it is the user's or
  // the directory's owner's.
  const bool shared_sticky = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  const bool owner_of_directory =
      who != Owner::Unknown && owner == dir.st_uid && owners_.of(dir.st_uid) != Owner::Unknown;
  if (shared_sticky && who != Owner::User && !owner_of_directory) {
    refuse_owner(" in a sticky directory that others may write");
  }
}

void Walk::check_fifo(const struct stat& st) const {
  if (!S_ISFIFO(st.st_mode)) {
    return;
  }
  const Owner who = owners_.of(st.st_uid);
  if (who == Owner::Other || who == Owner::Unknown) {
    refuse("it is a FIFO " + owned_by(who, st.st_uid));
  }
}

void Walk::enter_through(const Part& part) {
  Descriptor sub = hold(dir_.get(), part.name.c_str(), part).first;
  struct stat st;
  if (::fstat(sub.get(), &st) != 0) {
    fail(part, errno);
  }
  // The kernel's lookup finds no entry in a removed directory, and makes none.
  if (st.st_nlink == 0) {
    refuse(named(part) + " was removed");
  }
  const std::string entry = spelled(part);
  chain_ = chain_of(sub.get(), entry);
  dir_ = std::move(sub);
  here_ = entry;
  through_procfs_ = true;
  call_hook(detail::WalkMoment::Entered, entry);
}

// A link of the checkout resolved: it must have led to a place in the checkout.
void Walk::resolved_link() {
  Link link = std::move(links_.back());
  links_.pop_back();
  if (chain_.empty()) {
    refuse_outside(link);
  }
}

// A plain directory, held only if it still is one since it was looked up.
void Walk::enter(const Part& part) {
  const std::string entry = spelled(part);
  auto [sub, id] = hold(dir_.get(), part.name.c_str(), part, true);
  if (!chain_.empty()) {
    chain_.push_back(id);
  } else {
    note_entered(id);
  }
  dir_ = std::move(sub);
  push_name(here_, part.name);
  call_hook(detail::WalkMoment::Entered, entry);
}

// The directories on the way that did not exist, made as plain directories from the one above.
void Walk::make_missing() {
  const bool inside = !chain_.empty();
  for (const Part& part : missing_) {
    // One of the process's own descriptors is as closed: procfs makes nothing in its place.
    int err = closed_if_own(part, false);
    if (err == 0 && ::mkdirat(dir_.get(), part.name.c_str(), 0777) != 0 && errno != EEXIST) {
      err = errno;
      // The directory it was to be made in was removed since the walk entered it.
      struct stat st;
      if (err == ENOENT && ::fstat(dir_.get(), &st) == 0 && st.st_nlink == 0) {
        fail_changed(shown(stdfs::path(spelled(part)).parent_path()));
      }
    }
    if (err != 0) {
      throw OsError("Cannot create directory " +
                    (inside ? named(part) : shown(path_.parent_path())) + ": " + errno_text(err));
    }
    call_hook(detail::WalkMoment::Made, spelled(part));
    Descriptor sub = open_directory(dir_.get(), part.name.c_str(), O_NOFOLLOW);
    if (sub.get() < 0) {
      // Made or found made, it is now a link (held as itself, no directory), something other
      // than a directory, or nothing.
      if (inside || errno == ENOTDIR || errno == ELOOP || errno == ENOENT) {
        fail_changed(part);
      }
      fail_os(errno);
    }
    if (inside) {
      const std::optional<Id> id = id_of(sub.get());
      if (!id) {
        fail_os(errno);
      }
      chain_.push_back(*id);
    }
    dir_ = std::move(sub);
    call_hook(detail::WalkMoment::Entered, spelled(part));
  }
  missing_.clear();
}

std::optional<int> Walk::descriptor() const {
  if (!last_ || !missing_.empty() || inside() || !in_procfs(dir_.get())) {
    return std::nullopt;
  }
  return own_table_entry(dir_.get(), last_->name);
}

Descriptor Walk::open() {
  const bool in_checkout = inside();
  if (!last_) {
    if (in_checkout) {
      refuse("it is a directory, not a regular file");
    }
    fail_os(EISDIR);
  }
  if (!missing_.empty()) {
    if (parents_ == Parents::Existing) {
      fail_os(ENOENT);
    }
    make_missing();
  }
  const char* name = last_->name.c_str();
  if (!in_checkout) {
    // The user's own. A link of procfs that stands for none of the process's own descriptors
    // (another process's of the user's, say) is opened through itself, as the kernel follows it;
    // anything else is first opened without waiting, so that a FIFO of another user's, there or
    // put in its place meanwhile, is refused unwritten instead of waited for.
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    struct stat st;
    // The walk followed every link on the way, so the last entry is none: one there now was put
    // in its place since it was looked up.
    if (!magic_ && ::fstatat(dir_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        fail_changed(*last_);
      }
      check_fifo(st);
    }
    Descriptor fd(
        ::openat(dir_.get(), name, magic_ ? flags : flags | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (!magic_ && fd.get() < 0 && errno == ENXIO) {
      fd = wait_for_reader(name);
    }
    if (fd.get() < 0) {
      if (!magic_ && errno == ELOOP) {
        fail_changed(*last_);
      }
      fail_os(errno);
    }
    if (!magic_) {
      if (::fstat(fd.get(), &st) != 0) {
        fail_os(errno);
      }
      check_fifo(st);
      // Written as a shell's redirection writes, waiting for a slow reader.
      const int now = ::fcntl(fd.get(), F_GETFL);
      if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) {
        fail_os(errno);
      }
    }
    // Reopened through /proc, the stand-in of a closed descriptor would take the report and
    // lose it: the descriptor was closed, and a write to it fails.
    if (descriptors::is_stand_in(fd.get())) {
      fail_os(EBADF);
    }
    return fd;
  }
  const std::string_view it_is = via_link_ ? "it leads to" : "it is";
  struct stat st;
  if (const int err = look_up(*last_, st); err == 0) {
    if (S_ISLNK(st.st_mode)) {
      refuse("it changed while it was checked");
    }
    // Refused unopened: merely opening a FIFO or device can have effects.
    check_regular(path_, st, it_is);
  } else if (err != ENOENT) {
    refuse(errno_text(err));
  }
  // Not truncated on opening: that waits until the descriptor is known to be a regular file
  // with one link. O_NOFOLLOW refuses a link swapped in since the check; O_NONBLOCK keeps a
  // FIFO from holding the open until a reader comes.
  Descriptor fd(::openat(
      dir_.get(), name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666));
  if (fd.get() < 0) {
    // It was absent or a regular file a moment ago: now a link, a directory, a FIFO or socket.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
      refuse("it changed while it was checked");
    }
    refuse(errno_text(errno));
  }
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) {
    fail_os(errno);
  }
  check_regular(path_, now, it_is);
  return fd;
}

// One of the user's is waited for, as a shell's redirection waits for it. The FIFO checked is
// the one opened, through the descriptor that holds it: opened by its name again, the write could
// wait on a FIFO that another user, who may write the directory, put in its place meanwhile.
Descriptor Walk::wait_for_reader(const char* name) const {
  const Descriptor held(::openat(dir_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (held.get() < 0 || ::fstat(held.get(), &st) != 0) {
    fail_changed(*last_);
  }
  // A socket refuses to be opened as the kernel says.
  if (S_ISSOCK(st.st_mode)) {
    fail_os(ENXIO);
  }
  if (!S_ISFIFO(st.st_mode)) {
    fail_changed(*last_);
  }
  check_fifo(st);
  call_hook(detail::WalkMoment::Waiting, spelled(*last_));
  const Descriptor proc(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0 || !in_procfs(proc.get())) {
    refuse(
        "it is a FIFO with no reader yet, which is waited for only through /proc, and /proc is not "
        "there: start its reader first");
  }
  const std::string own = "self/fd/" + std::to_string(held.get());
  Descriptor fd(::openat(proc.get(), own.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    fail_os(errno);
  }
  if (id_of(fd.get()) != id_of(held.get())) {
    fail_changed(*last_);
  }
  return fd;
}

void write_and_close(Descriptor fd, const stdfs::path& path, std::string_view content) {
  if (const int err = descriptors::write_fully(fd.get(), content); err != 0) {
    fail_errno(path, err);
  }
  if (fd.release_and_close() != 0) {
    fail_errno(path, errno);
  }
}

// The file the walk decided on, written; or the descriptor it ended at.
void write_walked(Walk& walk, const stdfs::path& path, std::string_view content) {
  if (const std::optional<int> fd = walk.descriptor()) {
    descriptors::write_descriptor(path, *fd, content);
    return;
  }
  call_hook(detail::WalkMoment::Decided, "");
  const bool in_checkout = walk.inside();
  Descriptor fd = walk.open();
  if (in_checkout && ::ftruncate(fd.get(), 0) != 0) {
    fail_errno(path, errno);
  }
  write_and_close(std::move(fd), path, content);
}

stdfs::path write_to(const stdfs::path& path, std::string_view content, std::optional<Id> checkout,
                     Parents parents, std::string_view in_directory) {
  descriptors::refuse_untold_on_the_way(path);
  if (const std::optional<int> fd = descriptors::named_descriptor(path.native())) {
    struct stat st {};
    if (!in_directory.empty()) {
      descriptors::held_descriptor(path, *fd, st);
    }
    if (!in_directory.empty() && S_ISDIR(st.st_mode)) {
      // The name inside is walked from the directory the descriptor holds, under the rule of
      // where that directory lies.
      const stdfs::path file = path / std::string(in_directory);
      Walk walk(file, checkout, parents);
      walk.run(*fd, path.native().size());
      write_walked(walk, file, content);
      return file;
    }
    descriptors::write_descriptor(path, *fd, content);
    return path;
  }
  Walk walk(path, checkout, parents);
  walk.run();
  write_walked(walk, path, content);
  return path;
}

}  // namespace

Checkout Checkout::taken(const stdfs::path& dir) {
  const stdfs::path path = fs::checkout_dir(dir);
  Walk walk(path, std::nullopt, Parents::Existing, Walk::Purpose::Checkout);
  walk.run();
  Descriptor fd = walk.directory();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    throw OsError(shown(path) + ": " + errno_text(errno));
  }
  // Removed, it could only be assessed as an empty directory, and nothing can be made in it.
  if (st.st_nlink == 0) {
    throw OsError(shown(path) + " was removed; change into the checkout again or give its path");
  }
  return Checkout(fd.release(), st.st_dev, st.st_ino);
}

Checkout Checkout::take(const stdfs::path& dir) {
  try {
    return taken(dir);
  } catch (const OsError& e) {
    throw OsError("cannot write a report for " + shown(fs::checkout_dir(dir)) + ": " + e.what());
  }
}

Checkout::Checkout(Checkout&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

Checkout& Checkout::operator=(Checkout&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

Checkout::~Checkout() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

stdfs::path write_text(const stdfs::path& path, std::string_view content,
                       const std::optional<stdfs::path>& root, Parents parents,
                       std::string_view in_directory) {
  if (!root) {
    return write_to(path, content, std::nullopt, parents, in_directory);
  }
  std::optional<Checkout> checkout;
  try {
    checkout.emplace(Checkout::taken(*root));
  } catch (const OsError& e) {
    refuse_write(path,
                 "could not tell whether it lies in the checkout (" + std::string(e.what()) + ")");
  }
  return write_text(path, content, *checkout, parents, in_directory);
}

stdfs::path write_text(const stdfs::path& path, std::string_view content, const Checkout& checkout,
                       Parents parents, std::string_view in_directory) {
  return write_to(path, content, Id{checkout.device(), checkout.inode()}, parents, in_directory);
}

bool names_directory(const stdfs::path& path) {
  if (descriptors::names_descriptor(path) || !fs::is_directory(path)) {
    return false;
  }
  // The kernel's lookup goes through the process's own descriptors, where the rule sees only the
  // user's: the walk tells whether it met one of the process's own on the way. A refusal is
  // left to the write, which says it of the path as it will be written.
  Walk walk(path, std::nullopt, Parents::Existing);
  try {
    walk.run();
  } catch (const OsError&) {
  }
  return !walk.met_own();
}

void detail::set_walk_hook(WalkHook hook) { walk_hook() = std::move(hook); }

}  // namespace quarnel::utils::report_path
