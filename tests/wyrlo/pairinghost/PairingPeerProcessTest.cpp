// Two processes: `wyrlo-peer pair-host` hands a grant to `wyrlo-peer pair`; a second pair fails;
// a consumer with another credential never gets a grant.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/PeerProcess.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {
namespace {

using tarnwick::testing::TempDir;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

// A pair-host child writing its lines to a file; ended (SIGTERM, then SIGKILL) if still running.
class HostProcess {
public:
    // Forks and runs the program with its standard output going to the file. The parent does not
    // wait here; port() later shows whether the child came up.
    HostProcess(const std::vector<std::string>& argv, const std::filesystem::path& output)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // Truncating keeps lines of an earlier run from being taken for this one's.
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            // Returns only on failure, since success replaces the process. The child then leaves
            // through _exit, which skips the exit handlers and stream buffers copied from the test
            // process.
            execv(args[0], args.data());
            _exit(127);
        }
        output_ = output;
    }
    // Does nothing after finish(), which sets pid_ to -1, so a process id already reaped and
    // perhaps reused is never signalled.
    ~HostProcess()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        // 500 rounds of 10 ms give the child about 5 seconds to end after SIGTERM. With WNOHANG,
        // waitpid returns 0 while it is still running.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The lines so far.
    std::vector<std::string> lines() const
    {
        // Only lines closed by a newline are returned. If the host has written just "port=51" of
        // "port=5123" so far, the list stays empty and port() polls again instead of reading 51.
        std::vector<std::string> out;
        std::string text = readFile(output_), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    }
    // Polls for the first line; empty after 30 s.
    int port() const
    {
        for (int i = 0; i < 3000; ++i) {
            auto l = lines();
            // rfind with position 0 tests for the prefix; for "port=5123", substr(5) leaves
            // "5123".
            if (!l.empty() && l[0].rfind("port=", 0) == 0)
                return std::stoi(l[0].substr(5));
            usleep(10000);
        }
        // No listener is reachable on port 0, so callers can assert that the result is not 0.
        return 0;
    }
    // Waits for the process to end; its exit status.
    int finish()
    {
        int status = 0;
        // Blocks without a time limit, so call it only when the host is bound to end by itself.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child killed by a signal has no exit status and gives -1, which cannot be mistaken for
        // a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

TEST(PairingPeerProcessTest, HostHandsOneGrantToTheRightCredentialOnly)
{
    // Declared before the hosts, so the folder is removed only after their destructors have ended
    // the processes writing into it.
    TempDir dir("tw-pairpeer");
    const auto peer = testing::peerProgram();
    ASSERT_EQ(testing::run({peer, "credential", (dir / "pairing.json").string()}).second, 0);
    ASSERT_EQ(testing::run({peer, "credential", (dir / "other.json").string()}).second, 0);
    // The scopes are listed with write first, while the consumer is expected to print them as
    // demo.read,demo.write; the output does not follow this order.
    PairingRecord record{PairingCredential::generate(), "com.ovrin.Provider", std::nullopt, std::nullopt,
                         {"demo.write", "demo.read"}, std::nullopt};
    writeFile(dir / "record.json", record.toJson().dump());

    {
        HostProcess host({peer, "pair-host", "--credential", (dir / "pairing.json").string(), "--provider",
                          "com.ovrin.Provider", "--lifetime", "60", "--record", (dir / "record.json").string()},
                         dir / "host.out");
        int port = host.port();
        ASSERT_NE(port, 0);
        auto [out, status] = testing::run({peer, "pair", "--credential", (dir / "pairing.json").string(), "--port",
                                           std::to_string(port), "--provider", "com.ovrin.Provider"});
        EXPECT_EQ(out, "grant=" + record.credential.id().string() + " scopes=demo.read,demo.write\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(host.finish(), 0);
        // Read after finish(), when the output is complete. Comparing the whole list also shows
        // that the host printed nothing besides its port and the one grant.
        EXPECT_EQ(host.lines(), (std::vector<std::string>{"port=" + std::to_string(port),
                                                          "handed=" + record.credential.id().string()}));
        auto [again, againStatus] = testing::run({peer, "pair", "--credential", (dir / "pairing.json").string(),
                                                  "--port", std::to_string(port), "--provider", "com.ovrin.Provider"});
        // Only the prefix is checked, so the test does not depend on which error a consumer gets
        // once the host has gone.
        EXPECT_EQ(again.rfind("error=", 0), 0u) << again;
        EXPECT_EQ(againStatus, 1);
    }
    {
        // The host gets the same arguments as before, and only the consumer's credential file
        // differs. One failed attempt is enough to end the host, here with "stopped" as its last
        // line instead of a handed grant.
        HostProcess host({peer, "pair-host", "--credential", (dir / "pairing.json").string(), "--provider",
                          "com.ovrin.Provider", "--lifetime", "60", "--record", (dir / "record.json").string()},
                         dir / "host2.out");
        int port = host.port();
        ASSERT_NE(port, 0);
        auto [out, status] = testing::run({peer, "pair", "--credential", (dir / "other.json").string(), "--port",
                                           std::to_string(port), "--provider", "com.ovrin.Provider"});
        EXPECT_EQ(out.rfind("error=", 0), 0u) << out;
        EXPECT_EQ(status, 1);
        EXPECT_EQ(host.finish(), 0);
        EXPECT_EQ(host.lines().back(), "stopped");
    }
    {
        // With --refuse in place of --record the credentials match, so the error the consumer
        // prints is the host's own refusal. The host still exits with 0, as it does after a grant.
        HostProcess host({peer, "pair-host", "--credential", (dir / "pairing.json").string(), "--provider",
                          "com.ovrin.Provider", "--lifetime", "60", "--refuse", "busy"},
                         dir / "host3.out");
        int port = host.port();
        ASSERT_NE(port, 0);
        auto [out, status] = testing::run({peer, "pair", "--credential", (dir / "pairing.json").string(), "--port",
                                           std::to_string(port), "--provider", "com.ovrin.Provider"});
        EXPECT_EQ(out, "error=busy\n");
        EXPECT_EQ(host.finish(), 0);
        EXPECT_EQ(host.lines().back(), "refused=busy");
    }
}

} // namespace
} // namespace tarnwick::wyrlo
