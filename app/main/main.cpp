// Tarnwick's program. A start while the application runs only hands its request to it, and a
// link the user clicks pays for that alone: this launcher links nothing but the C++ runtime, the
// single-instance client and the heap's preparation, checks for a running instance, and loads the
// application (Qt, the network, updates, D-Bus) only when there is none.
#include "platform/appinstance/AppInstance.h"
#include "platform/memory/StartupHeap.h"

#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using tarnwick::platform::Handoff;

constexpr const char* kApplicationLibrary = "libTarnwickAppMain.so";

void printLine(std::FILE* stream, const std::string& line)
{
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

int runApplication(int* argc, char** argv)
{
    // Before anything is loaded: the application's start grows the heap by tens of megabytes.
    tarnwick::platform::prepareStartupHeap();
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    const fs::path library = exe.parent_path().parent_path() / "Frameworks" / kApplicationLibrary;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        printLine(stderr, std::string("Tarnwick could not load its application: ") + (why ? why : library.c_str()));
        return 1;
    }
    using Entry = int (*)(int*, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tarnwickApplicationMain"));
    if (!entry) {
        printLine(stderr, "Tarnwick could not load its application: " + library.string() + " has no entry point");
        return 1;
    }
    // The library stays loaded until the process ends: its static objects end with the process.
    return entry(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    const auto links = tarnwick::platform::LaunchLinks::fromArguments(argc, argv);
    for (const auto& line : links.refusalLines())
        printLine(stderr, line);

    Handoff handoff;
    try {
        handoff = tarnwick::platform::handOverToRunningInstance(tarnwick::platform::appInstanceSocketPath(), links);
    } catch (const std::exception&) {
        // No private folder for the socket: the application says so itself.
    }
    switch (handoff.outcome) {
    case Handoff::Outcome::noInstance:
        return runApplication(&argc, argv);
    case Handoff::Outcome::noAnswer:
        printLine(stderr, "Tarnwick could not reach the running instance.");
        return 1;
    case Handoff::Outcome::handedOver:
        break;
    }
    if (handoff.refusedByInstance > 0)
        printLine(stderr, "The running Tarnwick refused " + std::to_string(handoff.refusedByInstance)
                              + " links beyond its limit.");
    if (!links.links.empty() || !links.any)
        printLine(stdout, "Tarnwick is already running; handed the request to it.");
    return links.refusedAny() || handoff.refusedByInstance > 0 ? 1 : 0;
}
