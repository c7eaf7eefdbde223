#pragma once
// The processes of /proc as the workspace reads them: which run an application of this session,
// which pids the kernel handed out since a moment, and listings that start at a pid.
#include "platform/workspace/RunningApplication.h"

#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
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
// How many processes this thread has read with applicationOf: what tests and benchmarks bound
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
// process from 1), in pid order; false when /proc cannot be read.
template<class Visit>
bool listProcesses(long from, Visit visit)
{
    const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool sought = from <= 1 || ::lseek(fd, kProcPidOffset + from, SEEK_SET) >= 0;
    alignas(8) char buffer[16384];
    ssize_t length = 0;
    while (sought && (length = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (const auto pid = pidOfEntry(entry->d_name))
                visit(*pid, static_cast<ino_t>(entry->d_ino));
        }
    }
    ::close(fd);
    return sought && length == 0;
}

// Whether a listing of /proc can start at a pid as above: one that starts at this process's pid
// shows this process first. Where it cannot, every look lists the whole of /proc.
bool listingsStartAtAPid();

} // namespace tarnwick::platform::processes
