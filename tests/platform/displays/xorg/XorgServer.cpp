#include "tests/platform/displays/xorg/XorgServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {

namespace {

const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 5760 2160
  EndSubSection
EndSection
)";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const std::string& outputFile, int passAsFd3 = -1)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    for (const auto& extra : extraEnv) {
        auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name); });
        envStrings.push_back(extra);
    }
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passAsFd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, passAsFd3, 3);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

XorgServer::XorgServer()
{
    auto config = dir_ / "xorg.conf";
    writeFile(config, kConfig);
    // The server chooses a free display and writes its number once it accepts clients: parallel
    // tests never race for a number, and never mistake another test's server for theirs.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("Xorg cannot be started: no pipe");
    pid_t pid = spawn({"Xorg", "-displayfd", "3", "-config", config.string(), "-noreset", "-nolisten", "tcp",
                       "-novtswitch", "-sharevts", "-logfile", (dir_ / "xorg.log").string()},
                      {}, (dir_ / "xorg.out").string(), fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        throw std::runtime_error("Xorg cannot be started");
    }
    std::string number;
    char c = 0;
    // Ends with the server's own end of the pipe: a number, or nothing when it failed. A server
    // that neither answers nor exits in a minute has hung.
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("no dummy-driver Xorg could be started; see " + (dir_ / "xorg.out").string());
    }
    pid_ = pid;
    display_ = ":" + number;
}

XorgServer::~XorgServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
}

bool XorgServer::run(const std::vector<std::string>& argv) const
{
    pid_t pid = spawn(argv, {"DISPLAY=" + display_}, (dir_ / "commands.out").string());
    if (pid < 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XorgServer::xrandr(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

bool XorgServer::showOutput(int index, const std::string& mode, int x, int y)
{
    std::string output = "DUMMY" + std::to_string(index);
    run({"xrandr", "--addmode", output, mode}); // fails harmlessly when the output has the mode
    return xrandr({"--output", output, "--mode", mode, "--pos", std::to_string(x) + "x" + std::to_string(y)});
}

bool XorgServer::hideOutput(int index)
{
    return xrandr({"--output", "DUMMY" + std::to_string(index), "--off"});
}

bool XorgServer::setPrimary(int index)
{
    return xrandr({"--output", "DUMMY" + std::to_string(index), "--primary"});
}

bool XorgServer::setEdid(int index, const std::vector<std::uint8_t>& edid)
{
    Display* dpy = XOpenDisplay(display_.c_str());
    if (!dpy)
        return false;
    bool done = false;
    std::string name = "DUMMY" + std::to_string(index);
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy))) {
        for (int i = 0; i < res->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
            if (info && name == std::string(info->name, info->nameLen)) {
                Atom edidAtom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, False);
                XRRChangeOutputProperty(dpy, res->outputs[i], edidAtom, XA_INTEGER, 8, PropModeReplace,
                                        edid.data(), static_cast<int>(edid.size()));
                XSync(dpy, False);
                done = true;
            }
            if (info)
                XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(res);
    }
    XCloseDisplay(dpy);
    return done;
}

std::vector<std::uint8_t> XorgServer::makeEdid(std::uint16_t vendor, std::uint16_t product, std::uint32_t serial,
                                               const std::string& name)
{
    std::vector<std::uint8_t> e(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), e.begin());
    e[8] = vendor >> 8;
    e[9] = vendor & 0xFF;
    e[10] = product & 0xFF;
    e[11] = product >> 8;
    for (int i = 0; i < 4; ++i)
        e[12 + i] = (serial >> (8 * i)) & 0xFF;
    e[16] = 1;  // week
    e[17] = 32; // year 2022
    e[18] = 1;
    e[19] = 4; // EDID 1.4
    // Monitor name descriptor in the second descriptor slot.
    std::size_t d = 72;
    e[d + 3] = 0xFC;
    std::size_t i = 0;
    for (; i < 13 && i < name.size(); ++i)
        e[d + 5 + i] = static_cast<std::uint8_t>(name[i]);
    if (i < 13)
        e[d + 5 + i++] = 0x0A;
    for (; i < 13; ++i)
        e[d + 5 + i] = ' ';
    std::uint8_t sum = 0;
    for (std::size_t k = 0; k < 127; ++k)
        sum = static_cast<std::uint8_t>(sum + e[k]);
    e[127] = static_cast<std::uint8_t>(0x100 - sum);
    return e;
}

} // namespace tarnwick::testing
