#pragma once
// A private network namespace for the calling thread (and the threads and programs it starts
// afterwards), with a veth pair whose first end is up with an address, so tests can add and
// remove the default route without touching the machine's own network.
#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

inline platform::ProcessResult ip(std::vector<std::string> args)
{
    platform::ProcessRequest request;
    request.program = "ip";
    request.args = std::move(args);
    return platform::ProcessRunner().run(request);
}

// Waits, in real time, for something another thread or the kernel makes true; false when it
// never came within a generous bound.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds bound = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Enters a new network namespace and brings up "lo" and the pair v0 (10.77.0.2/24) and v1.
// False (after a skip message) when namespaces cannot be made here.
inline bool enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
             {"addr", "add", "10.77.0.2/24", "dev", "v0"},
             {"link", "set", "v0", "up"},
             {"link", "set", "v1", "up"},
         }) {
        auto result = ip(args);
        if (!result.succeeded()) {
            ADD_FAILURE() << "ip failed: " << result.err;
            return false;
        }
    }
    // The carrier comes up a moment later; tests start from the settled state.
    return eventually([] { return ip({"-o", "link", "show", "v0"}).out.find("LOWER_UP") != std::string::npos; });
}

} // namespace tarnwick::testing
