/* What waking up costs on this machine: a program that holds MIB mebibytes of memory (each page
   touched once, so it is resident, as a running application's is) and does nothing but wake every
   INTERVAL milliseconds (2,000 unless told), as a program that looks for something every two
   seconds must. On some machines a wake costs more the more memory the program holds (a virtual
   machine that reclaims idle memory, for one); beside Tarnwick, of Tarnwick's size, it shows what
   of Tarnwick's idle cost is the waking itself. Runs until SIGTERM or SIGINT, or until its parent
   ends.

     tw_bench_idle_waker MIB [INTERVAL] */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Neighbour.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: tw_bench_idle_waker MIB [INTERVAL]\n");
        return 2;
    }
    const long mib = strtol(argv[1], NULL, 10);
    const int interval = argc > 2 ? atoi(argv[2]) : 2000;
    if (mib < 0 || interval <= 0) {
        fprintf(stderr, "tw_bench_idle_waker: MIB and INTERVAL must be positive whole numbers\n");
        return 2;
    }
    if (!stop_with_parent())
        return 0;

    const size_t size = (size_t)mib << 20;
    if (size > 0) {
        char* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            perror("tw_bench_idle_waker: mmap");
            return 1;
        }
        for (size_t at = 0; at < size; at += 4096)
            memory[at] = 1;
    }
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event events[1];
    while (!g_stop)
        epoll_wait(poller, events, 1, interval);
    return 0;
}
