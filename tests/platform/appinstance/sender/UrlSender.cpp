// Sends URL messages to an endpoint, one after another, each after the reply to the one before,
// and prints one line per message: "ok", "busy" or "error <errno>". The tests copy it into
// signed bundles, so the receiver's checks see an application of its own.
//
//   UrlSender <endpoint socket> <listener pid> <url> [count]
#include "platform/appinstance/UrlEndpoint.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s <endpoint> <pid> <url> [count]\n", argv[0]);
        return 2;
    }
    const int count = argc == 5 ? std::atoi(argv[4]) : 1;
    for (int i = 0; i < count; ++i) {
        auto sent = tarnwick::platform::sendUrlMessage(argv[1], static_cast<pid_t>(std::atoi(argv[2])), argv[3],
                                                       std::chrono::seconds(60));
        if (sent)
            std::printf("ok\n");
        else if (sent.error() == EBUSY)
            std::printf("busy\n");
        else
            std::printf("error %d\n", sent.error());
        std::fflush(stdout);
    }
    return 0;
}
