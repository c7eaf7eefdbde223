// killall [-SIGNAL | -s SIGNAL] name...
//
// On macOS killall signals only the processes of the user who runs it. Here several emulated Macs
// share one Linux account, each with its own HOME, so "the user's processes" are those of this uid
// whose environment carries the same HOME. Without that, `killall Dock` in one emulated Mac would
// end the Dock of every other one.
#include "platform/foundation/WholeFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::optional<int> signalNamed(std::string text) {
    if (text.empty()) return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string::npos) return std::stoi(text);
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (text.rfind("SIG", 0) == 0) text.erase(0, 3);
    static const std::map<std::string, int> names = {
        {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"TERM", SIGTERM},
        {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"STOP", SIGSTOP}, {"CONT", SIGCONT}, {"ALRM", SIGALRM}};
    auto it = names.find(text);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// A process that has ended, or ends while it is read, reads as empty.
std::string readAll(pid_t pid, const char* name) {
    return tarnwick::platform::readProcessFile(pid, name).value_or("");
}

std::optional<std::string> environmentValue(pid_t pid, const std::string& name) {
    const std::string env = readAll(pid, "environ");
    const std::string prefix = name + "=";
    for (size_t start = 0; start < env.size();) {
        size_t end = env.find('\0', start);
        if (end == std::string::npos) end = env.size();
        if (env.compare(start, prefix.size(), prefix) == 0)
            return env.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return std::nullopt;
}

// The names a process answers to: its kernel name and the file name of its first argument.
std::set<std::string> processNames(pid_t pid) {
    std::set<std::string> names;
    std::string comm = readAll(pid, "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!comm.empty()) names.insert(comm);
    const std::string cmdline = readAll(pid, "cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (!argv0.empty()) names.insert(argv0.substr(argv0.rfind('/') + 1));
    return names;
}

} // namespace

int main(int argc, char** argv) {
    int sig = SIGTERM;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-s" && i + 1 < argc) arg = std::string("-") + argv[++i];
        if (arg.size() > 1 && arg[0] == '-') {
            auto parsed = signalNamed(arg.substr(1));
            if (!parsed) {
                std::cerr << "killall: unknown signal " << arg.substr(1) << "\n";
                return 1;
            }
            sig = *parsed;
        } else {
            wanted.push_back(arg);
        }
    }
    if (wanted.empty()) {
        std::cerr << "usage: killall [-SIGNAL | -s SIGNAL] procname ...\n";
        return 1;
    }

    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv ? homeEnv : "";
    const uid_t uid = getuid();
    const pid_t self = getpid();

    bool signalled = false;
    DIR* proc = opendir("/proc");
    if (!proc) {
        std::perror("killall: /proc");
        return 1;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || value <= 0) continue;
        const auto pid = static_cast<pid_t>(value);
        if (pid == self) continue;
        struct stat st {};
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != uid) continue;
        const auto names = processNames(pid);
        bool match = false;
        for (const auto& name : wanted) match = match || names.count(name) > 0;
        if (!match) continue;
        if (environmentValue(pid, "HOME").value_or("") != home) continue;
        if (kill(pid, sig) == 0) signalled = true;
    }
    closedir(proc);

    if (!signalled) {
        std::cerr << "No matching processes belonging to you were found\n";
        return 1;
    }
    return 0;
}
