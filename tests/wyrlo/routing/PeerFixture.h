#pragma once
// An emulated Mac for trust tests: a private HOME, system root and runtime folder, signed peer
// bundles whose executable is wyrlo-peer, and the peer processes, all ended with the test.
#include "platform/workspace/Workspace.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {

// A child process with a pipe to its stdin; killed and reaped on destruction.
class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& args)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0 || pid_ <= 0)
            throw std::runtime_error("cannot start " + program.string());
        spawned_ = pid_;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        stdin_ = pipeFds[1];
    }
    ~Child()
    {
        // Never a pid of 0 or -1, which would name a whole group or every process.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(stdin_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return spawned_; }
    void writeLine(const std::string& line) { (void)!::write(stdin_, (line + "\n").data(), line.size() + 1); }
    // Exit status once ended (waits at most 30 s); -1 otherwise.
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;     // -1 once reaped
    pid_t spawned_ = -1; // the pid it had
    int stdin_ = -1;
};

inline std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The first line of the log that starts with `prefix`, waiting up to 30 s for it.
inline std::optional<std::string> waitForLine(const std::filesystem::path& file, const std::string& prefix)
{
    for (int i = 0; i < 3000; ++i) {
        for (const auto& line : readLines(file))
            if (line.rfind(prefix, 0) == 0)
                return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

class PeerFixture : public ::testing::Test {
protected:
    TempDir dir{"tw-trust"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path root = dir / "root";
    std::filesystem::path run = dir / "run";
    std::filesystem::path applications = root / "Applications";
    ScopedEnv homeEnv{"HOME", home.string()};
    ScopedEnv rootEnv{"TARNWICK_ROOT", root.string()};
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", run.string()};

    void SetUp() override
    {
        std::filesystem::create_directories(home / "Library/Caches");
        std::filesystem::create_directories(applications);
        std::filesystem::create_directories(run);
        ::chmod(run.c_str(), 0700);
    }

    // Ends every application that runs from a bundle of this test.
    void TearDown() override
    {
        for (int round = 0; round < 2; ++round) {
            for (auto& app : platform::Workspace::shared().runningApplications())
                if (app.bundle().bundlePath().string().rfind(dir.path().string(), 0) == 0) {
                    app.forceTerminate();
                    app.waitUntilTerminated(std::chrono::seconds(5));
                }
        }
    }

    std::filesystem::path peerBundle(const std::filesystem::path& path, const std::string& identifier, Signer signer,
                                     std::vector<std::string> peerArgs = {}, std::vector<std::string> schemes = {},
                                     std::optional<platform::PlistValue> version = std::nullopt)
    {
        BundleSpec spec;
        spec.identifier = identifier;
        spec.executable = "Peer";
        spec.program = libexecProgram("wyrlo-peer");
        spec.peerArguments = std::move(peerArgs);
        spec.schemes = std::move(schemes);
        spec.connectionVersion = std::move(version);
        spec.signer = signer;
        return makeBundle(path, spec);
    }

    // A bundle whose executable listens for URLs and logs them to `log`.
    std::filesystem::path appBundle(const std::filesystem::path& path, const std::string& identifier,
                                    const std::filesystem::path& log, Signer signer = Signer::development)
    {
        return peerBundle(path, identifier, signer, {"--log", log.string(), "app"});
    }

    static std::filesystem::path executableOf(const std::filesystem::path& bundle) { return bundle / "Contents/MacOS/Peer"; }

    // Starts the bundle's executable and waits until it listens.
    std::unique_ptr<Child> startApp(const std::filesystem::path& bundle, const std::filesystem::path& log,
                                    std::vector<std::string> args = {})
    {
        auto child = std::make_unique<Child>(executableOf(bundle), args);
        auto line = waitForLine(log, "listening pid=" + std::to_string(child->pid()));
        if (!line)
            throw std::runtime_error("the peer did not start listening");
        return child;
    }
};

} // namespace tarnwick::testing
