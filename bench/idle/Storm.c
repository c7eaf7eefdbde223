/* Another program busy in the Applications folder, as a download or an unpacking in it is: RATE
   times a second it creates a file there and removes it again. Runs until SIGTERM or SIGINT, or
   until its parent ends.

     tw_bench_idle_storm RATE FOLDER

   Prints how many files it made when it ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "Neighbour.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: tw_bench_idle_storm RATE FOLDER\n");
        return 2;
    }
    const long rate = strtol(argv[1], NULL, 10);
    if (rate <= 0) {
        fprintf(stderr, "tw_bench_idle_storm: RATE must be a positive whole number\n");
        return 2;
    }
    if (!stop_with_parent())
        return 0;
    const long step_ns = 1000000000L / rate;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long made = 0;
    char path[4096];
    while (!g_stop) {
        snprintf(path, sizeof path, "%s/.download-%ld.part", argv[2], made % 16);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, "x", 1) != 1) {
            }
            close(fd);
            unlink(path);
            ++made;
        }
        next.tv_nsec += step_ns;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
    }
    printf("%ld files made\n", made);
    return 0;
}
