/* Another program reading the installed applications' executables, as an indexer or a backup
   does: RATE times a second it opens the next one (each bundle's Contents/MacOS/<file> under a
   FOLDER, two folders deep, or the FILE itself), reads it whole and closes it, going round all of
   them. With --hold MS it keeps each open MS milliseconds after reading it, as a backup or a virus
   scanner reading a file of many megabytes does. Runs until SIGTERM or SIGINT, or until its parent
   ends.

     tw_bench_idle_reader RATE [--hold MS] FOLDER|FILE...

   Prints how many it read when it ends. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Neighbour.h"

static char** g_paths = NULL;
static size_t g_count = 0, g_capacity = 0;

static void add(const char* path)
{
    if (g_count == g_capacity) {
        g_capacity = g_capacity ? 2 * g_capacity : 256;
        g_paths = realloc(g_paths, g_capacity * sizeof *g_paths);
        if (!g_paths)
            exit(1);
    }
    g_paths[g_count++] = strdup(path);
}

static int ends_with(const char* s, const char* end)
{
    const size_t a = strlen(s), b = strlen(end);
    return a >= b && strcmp(s + a - b, end) == 0;
}

static void collect(const char* folder, int depth)
{
    DIR* dir = opendir(folder);
    if (!dir)
        return;
    struct dirent* entry;
    char path[4096];
    while ((entry = readdir(dir))) {
        if (entry->d_name[0] == '.')
            continue;
        if (snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) >= (int)sizeof path)
            continue;
        struct stat info;
        if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (ends_with(entry->d_name, ".app")) {
            char macos[8192];
            snprintf(macos, sizeof macos, "%s/Contents/MacOS", path);
            DIR* files = opendir(macos);
            struct dirent* file;
            while (files && (file = readdir(files)))
                if (file->d_name[0] != '.') {
                    char executable[16384];
                    snprintf(executable, sizeof executable, "%s/%s", macos, file->d_name);
                    add(executable);
                }
            if (files)
                closedir(files);
        } else if (depth > 0) {
            collect(path, depth - 1);
        }
    }
    closedir(dir);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: tw_bench_idle_reader RATE [--hold MS] FOLDER|FILE...\n");
        return 2;
    }
    const long rate = strtol(argv[1], NULL, 10);
    if (rate <= 0) {
        fprintf(stderr, "tw_bench_idle_reader: RATE must be a positive whole number\n");
        return 2;
    }
    int first = 2;
    long hold_ms = 0;
    if (argc > 4 && strcmp(argv[2], "--hold") == 0) {
        hold_ms = strtol(argv[3], NULL, 10);
        first = 4;
    }
    for (int i = first; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) == 0 && S_ISREG(info.st_mode))
            add(argv[i]);
        else
            collect(argv[i], 2);
    }
    if (g_count == 0) {
        fprintf(stderr, "tw_bench_idle_reader: no executables found\n");
        return 1;
    }
    if (!stop_with_parent())
        return 0;
    const long step_ns = 1000000000L / rate;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long read_count = 0;
    static char buffer[65536];
    while (!g_stop) {
        const int fd = open(g_paths[read_count % g_count], O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            if (hold_ms > 0) {
                struct timespec hold = {hold_ms / 1000, (hold_ms % 1000) * 1000000L};
                while (!g_stop && nanosleep(&hold, &hold) == -1 && errno == EINTR) {
                }
            }
            close(fd);
        }
        ++read_count;
        next.tv_nsec += step_ns;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
    }
    printf("%ld executables read\n", read_count);
    return 0;
}
