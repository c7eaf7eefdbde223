// The executable of every fixture application. Copied (not linked) into
// "Name.app/Contents/MacOS/<executable>", so /proc/<pid>/exe names the bundle as on a Mac.
//
// It stays running until a signal ends it and records, one JSON object a line, to the file named
// by $TARNWICK_FAKEAPP_LOG (nothing is recorded when it is unset):
//   {"event":"launch","pid":12,"app":"Safari","executable":"/…/Safari.app/Contents/MacOS/Safari","args":["https://a"]}
//   {"event":"signal","pid":12,"app":"Safari","signal":"SIGTERM","ignored":false}
// "app" is the bundle's folder name without ".app". SIGTERM, SIGINT, SIGHUP and SIGQUIT end it;
// SIGUSR1 and SIGUSR2 are only recorded. $TARNWICK_FAKEAPP_IGNORE_SIGTERM, a comma-separated
// list of app names or "*", makes those applications ignore SIGTERM, as a hung application does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::string jsonString(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string selfExecutable()
{
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// "Safari" for ".../Safari.app/Contents/MacOS/Safari"; the file name outside a bundle.
std::string appName(const std::string& exe)
{
    const std::string marker = ".app/Contents/MacOS/";
    auto at = exe.rfind(marker);
    if (at != std::string::npos) {
        auto start = exe.rfind('/', at);
        return exe.substr(start + 1, at - start - 1);
    }
    return exe.substr(exe.rfind('/') + 1);
}

bool listed(const char* list, const std::string& name)
{
    if (!list)
        return false;
    std::string_view rest(list);
    while (true) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (item == "*" || item == name)
            return true;
        if (comma == std::string_view::npos)
            return false;
        rest.remove_prefix(comma + 1);
    }
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    }
    return "SIG?";
}

int logFd = -1;

void record(const std::string& line)
{
    if (logFd < 0)
        return;
    std::string text = line + "\n";
    // One append per record: records from several applications never interleave.
    (void)!::write(logFd, text.data(), text.size());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string exe = selfExecutable();
    const std::string name = appName(exe);
    const bool ignoreTerm = listed(std::getenv("TARNWICK_FAKEAPP_IGNORE_SIGTERM"), name);
    if (const char* log = std::getenv("TARNWICK_FAKEAPP_LOG"); log && *log)
        logFd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        sigaddset(&watched, sig);
    sigprocmask(SIG_BLOCK, &watched, nullptr);

    const std::string who = "\"pid\":" + std::to_string(::getpid()) + ",\"app\":" + jsonString(name);
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += (i > 1 ? "," : "") + jsonString(argv[i]);
    record("{\"event\":\"launch\"," + who + ",\"executable\":" + jsonString(exe) + ",\"args\":[" + args + "]}");

    while (true) {
        int sig = sigwaitinfo(&watched, nullptr);
        if (sig < 0)
            continue;
        const bool ignored = sig == SIGTERM && ignoreTerm;
        record("{\"event\":\"signal\"," + who + ",\"signal\":\"" + signalName(sig) + "\",\"ignored\":"
               + (ignored ? "true" : "false") + "}");
        if (sig == SIGUSR1 || sig == SIGUSR2 || ignored)
            continue;
        return 0;
    }
}
