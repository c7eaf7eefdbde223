/* What the idle benchmark's neighbour programs share: they run until SIGTERM or SIGINT, or until
   the benchmark that started them ends. */
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

static volatile sig_atomic_t g_stop = 0;

static void on_stop_signal(int sig)
{
    (void)sig;
    g_stop = 1;
}

/* Sets g_stop on SIGTERM or SIGINT, and has the parent's end send SIGTERM; 0 when the parent has
   ended already. */
static int stop_with_parent(void)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 0;
    struct sigaction action = {0};
    action.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    return 1;
}
