// crash_child start|segv|trap-without-descriptors|abort-without-descriptors: starts the crash
// reporter (reporting what the last run left), then, for "segv", dereferences a null pointer; for
// the others, opens descriptors until none is left and raises SIGTRAP or SIGABRT.
#include "platform/crash/CrashClient.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>

namespace crashfixture {

__attribute__((noinline)) void writeThroughNull(volatile int* target)
{
    *target = 42;
}

// Takes every descriptor the process may still open (at most 256 more), then raises `signal`.
__attribute__((noinline)) void raiseWithNoDescriptorLeft(int signal)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &files);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    ::raise(signal);
}

} // namespace crashfixture

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    tarnwick::platform::crash::CrashClient::start([](tarnwick::platform::crash::Options& options) {
        options.enableAppHangTracking = false;
    });
    if (std::strcmp(argv[1], "segv") == 0)
        crashfixture::writeThroughNull(nullptr);
    if (std::strcmp(argv[1], "trap-without-descriptors") == 0)
        crashfixture::raiseWithNoDescriptorLeft(SIGTRAP);
    if (std::strcmp(argv[1], "abort-without-descriptors") == 0)
        crashfixture::raiseWithNoDescriptorLeft(SIGABRT);
    tarnwick::platform::crash::CrashClient::close();
    return 0;
}
