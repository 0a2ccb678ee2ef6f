#pragma once

// The descriptor rules of the report rule (utils/report_path), which its walk calls: which
// descriptors were open as the process started (the user's, the only ones a report path may
// name), a descriptor named whole, the process's own descriptor table met on the way, and a
// descriptor written as it is open.
//
//  - Only a descriptor the user handed in, open when the process started, is the user's. One
//    the process opened itself (a directory it holds, a pipe to git, a connection), or a number
//    no descriptor can have, is as closed. Where which were open cannot be told, one past the
//    standard three is refused, saying to give the path of what it stands for; the standard
//    three are the user's, or stand-ins of closed ones.
//  - A descriptor named whole (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
//    /proc/thread-self/fd/N) is that descriptor, taken by its name as awk takes its special
//    file names, never looked up.
//  - The process's own descriptor table met on the way is a directory of procfs, by every name
//    procfs gives it (self/fd, thread-self/fd, the fd of any of its threads, which share it),
//    told by what procfs says, not by a path's text. Where procfs is not there to tell, the
//    table's names are all there is: a descriptor past the standard three named by them on the
//    way is refused as one named whole is, and nothing is made in its place.
//  - A descriptor is written as it is open (its access mode, its offset, appending where it
//    appends), never reopened: reopening is checked against the file, not against how the
//    descriptor is open.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::utils::descriptors {

namespace stdfs = std::filesystem;

// Notes which descriptors are open as the process starts: those the user handed in; any other
// is the process's own and is as closed. Called first thing in main, before anything is opened.
// Listed from procfs, as many steps as there are descriptors; where they cannot be listed, a
// descriptor past the standard three that a path names is refused, saying to give the path of
// what it stands for.
void record_open_descriptors() noexcept;

// Puts a stand-in on the standard descriptor `fd` (0, 1 or 2), closed when the process
// started, so that no file or pipe opened later takes its number: the read end of a pipe with
// no writer, so that a read sees the end at once and a write fails with "Bad file descriptor",
// as on the closed descriptor. It is a file of its own, which no name a user gives can reach
// but one of the descriptor (/dev/stdout, /dev/fd/1, /proc/self/fd/1): a report named so is
// refused with "Bad file descriptor" too, where writing it would lose the report. False when no
// stand-in can be made.
bool stand_in_for_closed(int fd) noexcept;

// Whether `fd` is the stand-in of a standard descriptor closed when the process started.
bool is_stand_in(int fd);

// Whose a descriptor is: the user's (open when the process started), the process's own, or,
// where which were open cannot be told, nobody known. The standard three are the user's then.
enum class Origin { User, Own, Untold };
Origin origin_of(int fd);

// The reason a descriptor that may be the process's own is refused where which were open cannot
// be told: `what` it stands for ("file", "directory") is to be given by its path instead.
std::string untold(int fd, std::string_view what);

// What a name of procfs's directory of descriptors gives when its number is past every
// descriptor's: no descriptor has it, so it is as closed.
inline constexpr int NO_DESCRIPTOR = -1;

// The number a name of procfs's directory of descriptors gives a descriptor, spelled as procfs
// spells it: decimal, without a leading zero or a sign. Digits past the largest int are
// NO_DESCRIPTOR, never a number the parse left behind.
std::optional<int> descriptor_number(std::string_view name);

// The descriptor a report path names whole; none for any other path, which is walked.
std::optional<int> named_descriptor(std::string_view path);

// Whether the path names a descriptor whole: such a path is the descriptor, whatever the name
// would find if it were looked up.
bool names_descriptor(const stdfs::path& path);

// Whether `dir`, a directory as a path names it, is one of the names by which a report path names
// the process's table of descriptors (/dev/fd, /proc/self/fd, /proc/thread-self/fd). Where procfs
// is not there to tell which directory the table is, its names are all there is.
bool names_table(std::string_view dir);

// The descriptor a report path names as a directory on the way by those names
// (/dev/fd/N/NAME); none for any other path.
std::optional<int> named_on_the_way(std::string_view path);

// Refuses, as `untold`, a path that names on the way a descriptor past the standard three where
// which descriptors were open cannot be told: as the whole name is, and before anything is made.
void refuse_untold_on_the_way(const stdfs::path& path);

// The kernel's name for what `fd` holds, as procfs's link of the descriptor reads, for a
// message that offers a path to give instead: none where procfs is not there, or where the name
// is none that a path can give (a removed directory, one outside the process's root).
std::optional<std::string> name_of(int fd);

// Whether `fd` lies in procfs.
bool in_procfs(int fd);

// The descriptor that the entry `name` of the directory `dir` stands for, when `dir` is procfs's
// table of this process's own descriptors, by any name procfs gives it (its own, or any of its
// threads', which share one table), and `name` a number as procfs spells it; none for any other
// directory or name.
std::optional<int> own_table_entry(int dir, std::string_view name);

// The descriptor `fd` that `path` names, as it is open: its flags, and in `st` what it holds.
// OsError "Bad file descriptor" when it is as closed (closed, a stand-in, the process's own, a
// number no descriptor has) or a file held for its path alone; refused as `untold` when whose it
// is cannot be told.
int held_descriptor(const stdfs::path& path, int fd, struct stat& st);

// The report written to the descriptor `fd` that `path` names, the user's, as it is open. It
// must be open for writing and hold no directory; OsError naming `path` otherwise, or when a
// write fails.
void write_descriptor(const stdfs::path& path, int fd, std::string_view content);

// Writes all of `text` to the descriptor `fd` as it is open, as a report named on a descriptor
// is written, standard output's too: a write cut short goes on, and where the descriptor is set
// not to wait (a pipe shared with a program that set it so) a full one is waited on until there
// is room. 0 once all is written, else the errno of the write that failed.
int write_fully(int fd, std::string_view text) noexcept;

namespace detail {

// Which descriptors were open when the process started, as record_open_descriptors would have
// found them; none for "it cannot be told", as before anything was recorded.
void set_open_at_start(std::optional<std::vector<int>> open);

}  // namespace detail

}  // namespace quarnel::utils::descriptors
