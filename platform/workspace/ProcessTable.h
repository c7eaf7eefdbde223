#pragma once
// The processes of /proc as the workspace reads them: which run an application of this session,
// which pids the kernel handed out since a moment, and listings that start at a pid.
#include "platform/workspace/RunningApplication.h"

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace tarnwick::platform::processes {

// Whether an executable lies directly in a bundle's Contents/MacOS, where applications run from.
bool isBundleExecutable(std::string_view path);

// Whether the executable is one of this program's own tools: a file of its bundle's
// Contents/MacOS other than the bundle's own executable (the command-line tool). Such a process
// is no application, however often it runs.
bool isOwnTool(std::string_view executable);

// The target of /proc/<pid>/exe; empty when it cannot be read.
std::string executableOf(pid_t pid);

// The application of this session that the process runs, if any. The executable link comes
// first: it is one cheap read that rules out nearly every process before its environment is
// read (and a process's environment cannot be read while it holds its memory map lock).
std::optional<RunningApplication> applicationOf(pid_t pid);

// What a reading of a process found: the application it runs, or else, when the image it runs
// rules one out for as long as it runs it, that image (its executable link's target): a file
// outside every bundle's Contents/MacOS, one of this program's own tools, or a bundle's executable
// started with another HOME (another session). An exec replaces the link with the memory map it
// reads the environment from, so while the link stays the same a reading finds what it found
// before; only an exec of the very same file with another HOME would not show. Empty otherwise
// (an application, a process gone or not ours to read, an environment without HOME: one read
// while an exec lays it out is empty).
struct Reading {
    std::optional<RunningApplication> application;
    std::string image;
};
// `executable`: the link's target, read just before by the caller.
Reading readProcess(pid_t pid, std::string executable);
// How many processes this thread has read (readProcess, applicationOf): what tests and benchmarks bound
// when they tell which thread reads the process table.
std::uint64_t processesReadOnThisThread();

// The pid the kernel handed out last (the last field of /proc/loadavg): while it stays the same,
// no process has started. None when it cannot be read.
std::optional<long> lastPidHandedOut();

// A numeric /proc entry's pid.
std::optional<pid_t> pidOfEntry(std::string_view name);

// /proc lists the processes (never their other threads) in pid order, and the offset of a
// process's entry is its pid plus this much: a listing that starts at a pid's offset passes over
// every pid below it, and over the pids that are free, so processes that came and went between
// two looks cost nothing.
constexpr off_t kProcPidOffset = 256 + 2;

// Calls `visit(pid, inode)` for each process of /proc whose pid is at least `from` (every
// process from 1) and at most `to`, in pid order; false when /proc cannot be read. The kernel
// looks up (or makes) a dentry for each entry it returns, so a listing that stops at a pid asks
// for little more than the entries up to it, however many processes run beyond.
template<class Visit>
bool listProcesses(long from, long to, Visit visit)
{
    const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool sought = from <= 1 || ::lseek(fd, kProcPidOffset + from, SEEK_SET) >= 0;
    // An entry of a pid takes 32 bytes (pids have at most 7 digits); the static entries before the
    // first pid, listed only from 1, take about as much.
    constexpr long kEntryBytes = 32;
    alignas(8) char buffer[16384];
    const long wanted = from <= 1 || to - from >= static_cast<long>(sizeof buffer) / kEntryBytes
                          ? static_cast<long>(sizeof buffer)
                          : std::max(8L, to - from + 2) * kEntryBytes;
    ssize_t length = 0;
    bool past = false;
    while (sought && !past && (length = ::getdents64(fd, buffer, static_cast<std::size_t>(wanted))) > 0) {
        for (ssize_t at = 0; at < length && !past;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (const auto pid = pidOfEntry(entry->d_name)) {
                if (*pid > to)
                    past = true;
                else
                    visit(*pid, static_cast<ino_t>(entry->d_ino));
            }
        }
    }
    ::close(fd);
    return sought && (past || length == 0);
}

template<class Visit>
bool listProcesses(long from, Visit visit)
{
    return listProcesses(from, std::numeric_limits<long>::max(), visit);
}

// Whether a listing of /proc can start at a pid as above: one that starts at this process's pid
// shows this process first. Where it cannot, every look lists the whole of /proc.
bool listingsStartAtAPid();

} // namespace tarnwick::platform::processes
