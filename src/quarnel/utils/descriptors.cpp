#include "quarnel/utils/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quarnel/error.hpp"
#include "quarnel/utils/fs.hpp"

namespace quarnel::utils::descriptors {

namespace {

using fs::detail::Descriptor;
using fs::detail::errno_text;
using fs::detail::fail_errno;
using fs::detail::Id;
using fs::detail::id_of;
using fs::detail::open_directory;
using fs::detail::refuse_write;
using fs::detail::shown;

// The stand-ins of closed standard descriptors, at most one for each.
struct StandIns {
  Id ids[3];
  int count = 0;
};

StandIns& stand_ins() {
  static StandIns held;
  return held;
}

// The descriptors open when the process started, sorted: the user's. None while it cannot be
// told, and `why` then says why not.
struct AtStart {
  std::optional<std::vector<int>> open;
  std::string why = "they were not listed";
};

AtStart& at_start() {
  static AtStart held;
  return held;
}

// procfs's root directory has this inode number, whatever else it holds.
constexpr ino_t PROCFS_ROOT_INODE = 1;

// Whether the directory `fds` of procfs's `root` has the identity `id`.
bool is_at(int root, const std::string& fds, const Id& id) {
  const Descriptor held = open_directory(root, fds.c_str());
  return held.get() >= 0 && id_of(held.get()) == id;
}

// Whether `dir`, a directory of procfs, is this process's own table of descriptors, by any name
// procfs gives it: its own, or any of its threads', which share the one table (self/fd,
// thread-self/fd, self/task/TID/fd, TID/fd). Told by its identity, against the directories that
// the same procfs gives for those names from its root, which is found by going up from `dir` (at
// most four steps, from /proc/PID/task/TID/fd); the threads are those procfs lists for the
// process, as many steps as it has threads. Held open, `dir` keeps its identity.
bool holds_own_descriptors(int dir) {
  const std::optional<Id> id = id_of(dir);
  if (!id) {
    return false;
  }
  Descriptor up = open_directory(dir, "..");
  bool at_root = false;
  for (int step = 0; step < 4 && !at_root && up.get() >= 0 && in_procfs(up.get()); ++step) {
    struct stat st;
    if (::fstat(up.get(), &st) != 0) {
      return false;
    }
    at_root = st.st_ino == PROCFS_ROOT_INODE;
    if (!at_root) {
      up = open_directory(up.get(), "..");
    }
  }
  if (!at_root) {
    return false;
  }
  if (is_at(up.get(), "self/fd", *id) || is_at(up.get(), "thread-self/fd", *id)) {
    return true;
  }
  const int tasks = ::openat(up.get(), "self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) {
    return false;
  }
  DIR* listing = ::fdopendir(tasks);
  if (listing == nullptr) {
    ::close(tasks);
    return false;
  }
  bool own = false;
  while (!own) {
    const struct dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      break;
    }
    const std::optional<int> tid = descriptor_number(entry->d_name);
    if (!tid || *tid <= 0) {
      continue;
    }
    const std::string thread = std::to_string(*tid);
    own =
        is_at(up.get(), "self/task/" + thread + "/fd", *id) || is_at(up.get(), thread + "/fd", *id);
  }
  ::closedir(listing);
  return own;
}

void write_all(int fd, const stdfs::path& path, std::string_view content) {
  if (const int err = write_fully(fd, content); err != 0) {
    fail_errno(path, err);
  }
}

}  // namespace

bool is_stand_in(int fd) {
  const std::optional<Id> id = id_of(fd);
  const StandIns& held = stand_ins();
  return id && std::find(held.ids, held.ids + held.count, *id) != held.ids + held.count;
}

Origin origin_of(int fd) {
  const AtStart& held = at_start();
  if (held.open) {
    return std::binary_search(held.open->begin(), held.open->end(), fd) ? Origin::User
                                                                        : Origin::Own;
  }
  return fd <= STDERR_FILENO ? Origin::User : Origin::Untold;
}

std::string untold(int fd, std::string_view what) {
  return "could not tell whether descriptor " + std::to_string(fd) +
         " was open when quarnel started (" + at_start().why + "): give the " + std::string(what) +
         "'s path instead";
}

std::optional<int> descriptor_number(std::string_view name) {
  int n = 0;
  const char* end = name.data() + name.size();
  if (name.empty() || (name.size() > 1 && name.front() == '0') || name.front() == '-') {
    return std::nullopt;
  }
  const auto [stop, err] = std::from_chars(name.data(), end, n);
  if (stop != end) {
    return std::nullopt;
  }
  return err == std::errc() ? n : NO_DESCRIPTOR;
}

// The names of the process's table of descriptors that a report path may give, as awk takes
// its special file names.
constexpr std::string_view TABLE_NAMES[] = {"/dev/fd", "/proc/self/fd", "/proc/thread-self/fd"};

// What follows one of those names and a separator in `path`; none when it starts with none.
std::optional<std::string_view> in_table(std::string_view path) {
  for (const std::string_view table : TABLE_NAMES) {
    if (path.size() > table.size() && path.starts_with(table) && path[table.size()] == '/') {
      return path.substr(table.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<int> named_descriptor(std::string_view path) {
  if (path == "/dev/stdout") {
    return STDOUT_FILENO;
  }
  if (path == "/dev/stderr") {
    return STDERR_FILENO;
  }
  if (const std::optional<std::string_view> rest = in_table(path)) {
    return descriptor_number(*rest);
  }
  return std::nullopt;
}

bool names_table(std::string_view dir) {
  return std::find(std::begin(TABLE_NAMES), std::end(TABLE_NAMES), dir) != std::end(TABLE_NAMES);
}

std::optional<int> named_on_the_way(std::string_view path) {
  const std::optional<std::string_view> rest = in_table(path);
  const std::size_t slash = rest ? rest->find('/') : std::string_view::npos;
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  return descriptor_number(rest->substr(0, slash));
}

void refuse_untold_on_the_way(const stdfs::path& path) {
  const std::optional<int> fd = named_on_the_way(path.native());
  if (fd && origin_of(*fd) == Origin::Untold) {
    refuse_write(path, untold(*fd, "directory"));
  }
}

std::optional<std::string> name_of(int fd) {
  const Descriptor fds(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fds.get() < 0 || !in_procfs(fds.get())) {
    return std::nullopt;
  }
  std::string name(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(fds.get(), std::to_string(fd).c_str(), name.data(), name.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= name.size()) {
    return std::nullopt;
  }
  name.resize(static_cast<std::size_t>(n));
  // procfs marks a removed directory after its old name, and one outside the process's root
  // before it: neither is a name a path can give.
  if (!name.starts_with('/') || name.ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return name;
}

bool names_descriptor(const stdfs::path& path) {
  return named_descriptor(path.native()).has_value();
}

bool in_procfs(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::optional<int> own_table_entry(int dir, std::string_view name) {
  const std::optional<int> fd = descriptor_number(name);
  if (!fd || !in_procfs(dir) || !holds_own_descriptors(dir)) {
    return std::nullopt;
  }
  return fd;
}

int held_descriptor(const stdfs::path& path, int fd, struct stat& st) {
  // The stand-in of a descriptor closed when the process started is as closed as it was, and so
  // is one the process opened itself.
  if (fd == NO_DESCRIPTOR || is_stand_in(fd) || origin_of(fd) == Origin::Own) {
    fail_errno(path, EBADF);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    fail_errno(path, errno);
  }
  if (::fstat(fd, &st) != 0) {
    fail_errno(path, errno);
  }
  // Held for its path alone (O_PATH), as a program can hand one down, a file cannot be written
  // through it; a directory is a directory all the same.
  if ((flags & O_PATH) != 0 && !S_ISDIR(st.st_mode)) {
    fail_errno(path, EBADF);
  }
  if (origin_of(fd) == Origin::Untold) {
    refuse_write(path, untold(fd, S_ISDIR(st.st_mode) ? "directory" : "file"));
  }
  return flags;
}

void write_descriptor(const stdfs::path& path, int fd, std::string_view content) {
  struct stat st;
  const int flags = held_descriptor(path, fd, st);
  if (S_ISDIR(st.st_mode)) {
    refuse_write(path, "it is a directory");
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    refuse_write(path, "it is open for reading only");
  }
  write_all(fd, path, content);
}

int write_fully(int fd, std::string_view text) noexcept {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A descriptor handed on may be set not to wait (a pipe shared with a program that set
      // it so): waited for as a write to a waiting one would wait.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready = {.fd = fd, .events = POLLOUT, .revents = 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
          return errno;
        }
        continue;
      }
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

bool stand_in_for_closed(int fd) noexcept {
  // Inherited, as the closed descriptor's number would be by a child: it reads the end at once.
  int ends[2];
  if (::pipe(ends) != 0) {
    return false;
  }
  ::close(ends[1]);
  if (ends[0] != fd) {
    const bool moved = ::dup2(ends[0], fd) == fd;
    ::close(ends[0]);
    if (!moved) {
      return false;
    }
  }
  StandIns& held = stand_ins();
  const std::optional<Id> id = id_of(fd);
  if (!id) {
    return false;
  }
  if (held.count < 3) {
    held.ids[held.count++] = *id;
  }
  return true;
}

void record_open_descriptors() noexcept {
  AtStart& held = at_start();
  try {
    constexpr const char* fds = "/proc/self/fd";
    const int dir = ::open(fds, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      held.why = shown(fds) + ": " + errno_text(errno);
      return;
    }
    // A /proc that is no procfs (a tmpfs over it) would list no descriptor at all.
    if (!in_procfs(dir)) {
      ::close(dir);
      held.why = shown(fds) + " is not procfs's";
      return;
    }
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
      held.why = shown(fds) + ": " + errno_text(errno);
      ::close(dir);
      return;
    }
    std::vector<int> open;
    int err = 0;
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        err = errno;
        break;
      }
      // The listing's own descriptor was opened just now.
      const std::optional<int> fd = descriptor_number(entry->d_name);
      if (fd && *fd >= 0 && *fd != dir) {
        open.push_back(*fd);
      }
    }
    ::closedir(listing);
    if (err != 0) {
      held.why = shown(fds) + ": " + errno_text(err);
      return;
    }
    std::sort(open.begin(), open.end());
    held.open = std::move(open);
  } catch (...) {
    // Out of memory: which were open cannot be told, and a descriptor named is refused.
  }
}

void detail::set_open_at_start(std::optional<std::vector<int>> open) {
  AtStart& held = at_start();
  if (open) {
    std::sort(open->begin(), open->end());
  }
  held.open = std::move(open);
  held.why = "they were not listed";
}

}  // namespace quarnel::utils::descriptors
