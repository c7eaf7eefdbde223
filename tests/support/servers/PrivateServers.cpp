#include "tests/support/servers/PrivateServers.h"

#include "platform/foundation/WholeFile.h"
#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::testing {

namespace {

// "<pid> (<comm>) <state> ...": the comm may hold spaces and parentheses, so the state is read
// after its last ')'. A zombie (ended, not reaped) counts as ended.
bool running(pid_t pid)
{
    auto stat = platform::readProcessFile(pid, "stat");
    if (!stat)
        return false;
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// The services a bus started on demand carry its address as DBUS_STARTER_ADDRESS and outlive
// it. Looked for once the bus has ended, so none can be started after the look: SIGTERM, up to
// five seconds, then SIGKILL.
void endServicesStartedBy(const std::string& address)
{
    if (address.empty())
        return;
    const std::string entry = "DBUS_STARTER_ADDRESS=" + address;
    std::vector<pid_t> started;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        auto environment = platform::readProcessFile(pid, "environ");
        if (!environment)
            continue;
        for (std::size_t at = 0; at < environment->size();) {
            const auto next = environment->find('\0', at);
            const auto length = (next == std::string::npos ? environment->size() : next) - at;
            if (std::string_view(*environment).substr(at, length) == entry) {
                started.push_back(pid);
                break;
            }
            at += length + 1;
        }
    }
    for (pid_t pid : started)
        ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto anyRunning = [&] { return std::any_of(started.begin(), started.end(), running); };
    while (anyRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t pid : started)
        if (running(pid))
            ::kill(pid, SIGKILL);
}

} // namespace

ChildServer::ChildServer(const std::vector<std::string>& argv, bool readLine, const std::string& outputFile)
{
    int fds[2];
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
        int null = ::open("/dev/null", O_RDWR);
        int out = outputFile.empty() ? null : ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 0);
        ::dup2(out < 0 ? null : out, 1);
        ::dup2(out < 0 ? null : out, 2);
        ::setsid();
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (readLine && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        line_ += c;
    ::close(fds[0]);
}

ChildServer::~ChildServer()
{
    stop();
}

void ChildServer::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

PrivateXvfb::PrivateXvfb()
    : server_({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"})
{
    if (!server_.firstLine().empty())
        display_ = ":" + server_.firstLine();
}

PrivateSessionBus::PrivateSessionBus()
    : server_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"})
{
}

PrivateSessionBus::PrivateSessionBus(const std::vector<std::string>& environment)
    : server_([&] {
          std::vector<std::string> argv{"env"};
          argv.insert(argv.end(), environment.begin(), environment.end());
          argv.insert(argv.end(), {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"});
          return argv;
      }())
{
}

PrivateSessionBus::~PrivateSessionBus()
{
    const std::string started = address();
    server_.stop();
    endServicesStartedBy(started);
}

namespace {

// The folders of a desktop session under `dir`, made here; the arguments of env(1) that give
// them, and `display`, to the session's bus and what it starts.
std::vector<std::string> sessionEnvironment(const std::filesystem::path& dir, const std::string& display)
{
    const auto home = dir / "home";
    const auto runtime = dir / "runtime";
    for (const auto& folder : {home / ".local/share", home / ".config", home / ".cache", runtime})
        std::filesystem::create_directories(folder);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // env(1) takes its options before the first assignment.
    std::vector<std::string> environment{"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "TARNWICK_PRIVATE_BUS",
                                         "-u", "AT_SPI_BUS_ADDRESS"};
    if (display.empty())
        environment.insert(environment.end(), {"-u", "DISPLAY"});
    environment.insert(environment.end(), {"HOME=" + home.string(),
                                           "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                           "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                           "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                           "XDG_RUNTIME_DIR=" + runtime.string()});
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    return environment;
}

platform::ProcessResult askBus(const std::string& address, std::vector<std::string> call)
{
    platform::ProcessRequest request;
    request.program = "dbus-send";
    request.args = {"--bus=" + address, "--print-reply"};
    request.args.insert(request.args.end(), call.begin(), call.end());
    request.timeLimit = std::chrono::seconds(10);
    return platform::ProcessRunner().run(request);
}

} // namespace

PrivateDesktopSession::PrivateDesktopSession(const std::string& display, Scope scope)
    : dir_("tarnwick-session"), bus_(sessionEnvironment(dir_.path(), display))
{
    if (address().empty())
        return;
    if (scope == Scope::process)
        for (const auto& [name, value] : environment())
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
    // Never on a display: a keyring there could wait on a prompt.
    auto command = sessionEnvironment(dir_.path(), {});
    command.insert(command.begin(), "env");
    // An empty line as the password creates the "login" collection, unlocked (an empty input
    // creates none, and every write then fails).
    writeFile(dir_ / "password", "\n");
    command.insert(command.end(), {"DBUS_SESSION_BUS_ADDRESS=" + address(), "sh", "-c",
                                   "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                                   (dir_ / "password").string()});
    keyring_ = std::make_unique<ChildServer>(command, false, (dir_ / "keyring.log").string());
    if (keyring_->pid() <= 0)
        return;
    // Ready once the daemon owns the service's name (asked of the bus, so that the question does
    // not start another daemon by activation) and has made the default collection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!keyringReady_ && running(keyring_->pid()) && std::chrono::steady_clock::now() < deadline) {
        const auto owned = askBus(address(), {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        keyringReady_ = owned.out.find("boolean true") != std::string::npos
            && askBus(address(), {"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                  "org.freedesktop.Secret.Service.ReadAlias", "string:default"})
                       .out.find("/collection/") != std::string::npos;
        if (!keyringReady_)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PrivateDesktopSession::~PrivateDesktopSession()
{
    while (!env_.empty())
        env_.pop_back();
    if (keyring_)
        keyring_->stop();
}

std::map<std::string, std::optional<std::string>> PrivateDesktopSession::environment() const
{
    return {{"DBUS_SESSION_BUS_ADDRESS", address()}, {"TARNWICK_PRIVATE_BUS", address()}};
}

} // namespace tarnwick::testing
