// Whatever a test program starts ends with it, even when ctest kills it at its time limit: a
// program that started emulated Macs (supervisors and Docks in sessions of their own, a bus, a
// detached program) is killed with SIGKILL, as ctest's timeout does, and nothing of it is left.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a victim program with one more variable in its environment, waits for the file in which
// it says where its Macs are, kills it and waits until their processes and folders are gone.
// Processes are recognised by their starting environment in /proc, not by their parent, so those
// in sessions of their own are found too. The marks to search for come from the victim's file, so
// it has to be read before the search.
extern char** environ;


using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Asked once more after the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The kernel cuts this name to 15 characters, which "dock-supervisor" just fits. It is empty if
// the process has gone.
std::string processName(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool zombie(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The state follows the name's closing parenthesis and a space. The name may itself contain
    // parentheses, so the last one is taken: in "42 (a) b) Z" that leads to Z. A process that has
    // vanished reads as empty and counts as a zombie.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// "pid (name)" of every live process whose starting environment holds one of `entries`.
std::vector<std::string> processesWith(const std::vector<std::string>& entries)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string pid = p.path().filename().string();
        // A zombie has already ended and only waits to be reaped, so it is not something left
        // running.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()) || zombie(pid))
            continue;
        std::ifstream in(p.path() / "environ", std::ios::binary);
        // Entries are separated by NUL and compared whole, so a HOME that merely begins with the
        // same path does not match.
        for (std::string variable; std::getline(in, variable, '\0');)
            if (std::find(entries.begin(), entries.end(), variable) != entries.end()) {
                found.push_back(pid + " (" + processName(pid) + ")");
                break;
            }
    }
    return found;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

TEST(TestProgramReaper, WhatAKilledTestProgramStartedEndsWithIt)
{
    const tarnwick::testing::TempDir signals("tarnwick-reaper-test");
    const fs::path ready = signals / "ready";
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.push_back("TARNWICK_REAPER_VICTIM_READY=" + ready.string());
    std::vector<char*> envp;
    // Pointers are taken only once envText is complete, as a later push_back could move the
    // strings.
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = TARNWICK_REAPER_VICTIM;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t victim = 0;
    ASSERT_EQ(posix_spawn(&victim, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    // A failed ASSERT returns from the test early; this still ends the victim, which otherwise
    // waits forever.
    struct Kill {
        pid_t pid;
        ~Kill()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } killAtEnd{victim};

    // The victim writes under another name and renames, so once the file exists it is complete.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }, 180s)) << "the test program did not start its Macs";
    std::map<std::string, std::string> said;
    std::istringstream lines(tarnwick::testing::readFile(ready));
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            said[line.substr(0, eq)] = line.substr(eq + 1);
    // With an empty mark the first entry below would no longer single out this victim's processes.
    ASSERT_FALSE(said["mark"].empty());
    const fs::path mac = said["mac"], emulated = said["emulated"];
    const std::vector<std::string> entries{"TARNWICK_TEST_PROGRAM=" + said["mark"], "HOME=" + (mac / "home").string(),
                                           "HOME=" + (emulated / "home").string()};
    const auto running = joined(processesWith(entries));
    // Without this check, finding nothing after the kill would prove nothing. The parentheses make
    // it match whole names.
    for (const char* name : {"(dock-supervisor)", "(Dock)", "(sleep)"})
        ASSERT_NE(running.find(name), std::string::npos) << name << " is not running: " << running;

    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    ASSERT_EQ(::waitpid(victim, nullptr, 0), victim);
    const bool ended = waitUntil([&] { return processesWith(entries).empty(); }, 60s);
    EXPECT_TRUE(ended) << "left running: " << joined(processesWith(entries));
    // The parent of `mac` is the victim's temporary folder. SIGKILL runs no destructors, so the
    // victim cannot have removed it itself.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(mac.parent_path()) && !fs::exists(emulated); }, 30s))
        << "left behind: " << (fs::exists(mac.parent_path()) ? mac.parent_path().string() + " " : "")
        << (fs::exists(emulated) ? emulated.string() : "");
}
