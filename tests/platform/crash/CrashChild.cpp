// crash_child start|segv: starts the crash reporter (reporting what the last run left), then,
// for "segv", dereferences a null pointer.
#include "platform/crash/CrashClient.h"

#include <cstdio>
#include <cstring>

namespace crashfixture {

__attribute__((noinline)) void writeThroughNull(volatile int* target)
{
    *target = 42;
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
    tarnwick::platform::crash::CrashClient::close();
    return 0;
}
