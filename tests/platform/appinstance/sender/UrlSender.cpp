// Sends URL messages to an endpoint, one after another, each after the reply to the one before,
// and prints one line per message: "ok", "busy" or "error <errno>". The tests copy it into
// signed bundles, so the receiver's checks see an application of its own.
//
//   UrlSender <endpoint socket> <listener pid> <url> [count] [--timeout MS] [--every MS]
//       each reply waited for at most MS (60 s); with --every, a message every MS at most
//
//   UrlSender --flood <endpoint socket> <listener pid> <url> --while FILE
//       sends while FILE exists (60 s at most), again 50 ms after a busy answer; prints
//       "ok <n> busy <n> error <n>" at the end
//
//   UrlSender --hold-idle <endpoint socket> --while FILE
//       a program that holds idle connections: two threads connect again and again as fast as
//       the endpoint takes them and never write, each keeping its last 128 connections open,
//       while FILE exists (60 s at most); FILE.flooding appears after the first 1,000
//       connections; prints "connections <n>" at the end
#include "platform/appinstance/LocalSocket.h"
#include "platform/appinstance/UrlEndpoint.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool keepGoing(const std::string& whileFile, Clock::time_point started)
{
    return Clock::now() - started < 60s && std::filesystem::exists(whileFile);
}

int flood(const char* endpoint, pid_t pid, const std::string& url, const std::string& whileFile)
{
    const auto started = Clock::now();
    long ok = 0, busy = 0, failed = 0;
    while (keepGoing(whileFile, started)) {
        auto sent = tarnwick::platform::sendUrlMessage(endpoint, pid, url, 60s);
        if (sent) {
            ++ok;
        } else if (sent.error() == EBUSY) {
            ++busy;
            std::this_thread::sleep_for(50ms);
        } else {
            ++failed;
        }
    }
    std::printf("ok %ld busy %ld error %ld\n", ok, busy, failed);
    return 0;
}

int holdIdle(const char* endpoint, const std::string& whileFile)
{
    const auto started = Clock::now();
    std::atomic<long> made{0};
    auto connectAgainAndAgain = [&] {
        std::deque<tarnwick::platform::UniqueFd> open;
        while (keepGoing(whileFile, started)) {
            for (int i = 0; i < 100; ++i) {
                auto fd = tarnwick::platform::localsocket::connectTo(endpoint);
                if (!fd)
                    continue;
                if (++made == 1000)
                    std::ofstream(whileFile + ".flooding") << "flooding\n";
                open.push_back(std::move(fd));
                if (open.size() > 128)
                    open.pop_front();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(connectAgainAndAgain);
    for (auto& thread : threads)
        thread.join();
    std::printf("connections %ld\n", made.load());
    return 0;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <endpoint> <pid> <url> [count] [--timeout MS] [--every MS]\n"
                 "       %s --flood <endpoint> <pid> <url> --while FILE\n"
                 "       %s --hold-idle <endpoint> --while FILE\n",
                 program, program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 6 && args[0] == "--flood" && args[4] == "--while")
        return flood(argv[2], static_cast<pid_t>(std::atoi(argv[3])), args[3], args[5]);
    if (args.size() == 4 && args[0] == "--hold-idle" && args[2] == "--while")
        return holdIdle(argv[2], args[3]);
    if (args.size() < 3)
        return usage(argv[0]);
    int count = 1;
    auto timeout = 60000ms;
    auto every = 0ms;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if ((args[i] == "--timeout" || args[i] == "--every") && i + 1 < args.size()) {
            (args[i] == "--timeout" ? timeout : every) = std::chrono::milliseconds(std::atoi(args[i + 1].c_str()));
            ++i;
        } else if (i == 3) {
            count = std::atoi(args[i].c_str());
        } else {
            return usage(argv[0]);
        }
    }
    for (int i = 0; i < count; ++i) {
        const auto sentAt = Clock::now();
        auto sent = tarnwick::platform::sendUrlMessage(argv[1], static_cast<pid_t>(std::atoi(argv[2])), args[2], timeout);
        if (sent)
            std::printf("ok\n");
        else if (sent.error() == EBUSY)
            std::printf("busy\n");
        else
            std::printf("error %d\n", sent.error());
        std::fflush(stdout);
        if (i + 1 < count)
            std::this_thread::sleep_until(sentAt + every);
    }
    return 0;
}
