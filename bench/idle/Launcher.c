/* Another program starting an application and ending it again, as a script or a launcher that
   keeps restarting a tool does: RATE times a second it starts EXECUTABLE (an application's
   Contents/MacOS/<file>), and ends each copy with SIGTERM LIFETIME milliseconds after its start,
   so about RATE * LIFETIME / 1000 copies run at any time. Runs until SIGTERM or SIGINT, or until
   its parent ends; ends and reaps every copy it started.

     tw_bench_idle_launcher RATE LIFETIME EXECUTABLE

   Prints how many copies it started when it ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Neighbour.h"

extern char** environ;

#define MOST_RUNNING 256

struct copy {
    pid_t pid;
    struct timespec ends;
};

static int before(const struct timespec* a, const struct timespec* b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static struct timespec plus(struct timespec at, long ns)
{
    at.tv_nsec += ns;
    while (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

static void end_copy(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: tw_bench_idle_launcher RATE LIFETIME EXECUTABLE\n");
        return 2;
    }
    const long rate = strtol(argv[1], NULL, 10);
    const long lifetime_ms = strtol(argv[2], NULL, 10);
    if (rate <= 0 || lifetime_ms <= 0 || rate * lifetime_ms / 1000 >= MOST_RUNNING) {
        fprintf(stderr, "tw_bench_idle_launcher: RATE and LIFETIME must be positive, and fewer than %d copies run at once\n",
                MOST_RUNNING);
        return 2;
    }
    if (!stop_with_parent())
        return 0;

    /* The copies in the order they started, which is the order they end. */
    struct copy running[MOST_RUNNING];
    size_t first = 0, count = 0;
    const long step_ns = 1000000000L / rate;
    struct timespec next_start;
    clock_gettime(CLOCK_MONOTONIC, &next_start);
    long started = 0;
    char* child_argv[] = {argv[3], NULL};
    while (!g_stop) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        while (count > 0 && !before(&now, &running[first].ends)) {
            end_copy(running[first].pid);
            first = (first + 1) % MOST_RUNNING;
            --count;
        }
        if (!before(&now, &next_start)) {
            pid_t pid;
            if (count < MOST_RUNNING && posix_spawn(&pid, argv[3], NULL, NULL, child_argv, environ) == 0) {
                running[(first + count) % MOST_RUNNING] = (struct copy){pid, plus(now, lifetime_ms * 1000000L)};
                ++count;
                ++started;
            }
            next_start = plus(next_start, step_ns);
        }
        struct timespec wake = next_start;
        if (count > 0 && before(&running[first].ends, &wake))
            wake = running[first].ends;
        while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, NULL) == EINTR) {
        }
    }
    for (; count > 0; --count, first = (first + 1) % MOST_RUNNING)
        end_copy(running[first].pid);
    printf("%ld copies started\n", started);
    return 0;
}
