/* Another program's process starts, as a busy machine has them: RATE short processes a second,
   each a fork that really execs PROGRAM (/bin/true unless told) with ARGS and ends at once, spread
   evenly over each second. Runs until SIGTERM or SIGINT, or until its parent ends; reaps every
   child.

     tw_bench_idle_churn RATE [PROGRAM [ARGS...]]

   Prints how many processes it started when it ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Neighbour.h"

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: tw_bench_idle_churn RATE [PROGRAM [ARGS...]]\n");
        return 2;
    }
    const long rate = strtol(argv[1], NULL, 10);
    char* program = argc > 2 ? argv[2] : "/bin/true";
    if (rate <= 0) {
        fprintf(stderr, "tw_bench_idle_churn: RATE must be a positive whole number\n");
        return 2;
    }
    if (!stop_with_parent())
        return 0;

    const long step_ns = 1000000000L / rate;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long started = 0;
    char* no_args[] = {program, NULL};
    char** child_argv = argc > 2 ? argv + 2 : no_args;
    while (!g_stop) {
        pid_t pid;
        /* posix_spawn forks (vfork-like) and execs: a new pid that runs a new program. */
        if (posix_spawnp(&pid, program, NULL, NULL, child_argv, environ) == 0)
            ++started;
        /* Reap whatever has ended, without waiting. */
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
        next.tv_nsec += step_ns;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
    }
    while (waitpid(-1, NULL, 0) > 0) {
    }
    printf("%ld processes started\n", started);
    return 0;
}
