// A code carried between two processes: `wyrlo-peer pair-host --invite` prints it, `wyrlo-peer
// redeem` reads it from standard input and collects the grant; a used, expired or mangled code
// gets nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/PeerProcess.h"
#include "wyrlo/trust/InvitationCode.h"

namespace tarnwick::wyrlo {
namespace {

using tarnwick::testing::TempDir;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

// A child with its standard output in a file; ended (SIGTERM, then SIGKILL) if still running.
class ChildWithOutput {
public:
    ChildWithOutput(const std::vector<std::string>& argv, std::filesystem::path output) : output_(std::move(output))
    {
        pid_ = fork();
        if (pid_ == 0) {
            int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildWithOutput()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::string output() const { return readFile(output_); }
    // The value of the first line that starts with `prefix`, polled for up to 30 s.
    std::string waitForLine(const std::string& prefix) const
    {
        for (int i = 0; i < 3000; ++i) {
            std::string text = output(), line;
            for (char c : text) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                if (line.starts_with(prefix))
                    return line.substr(prefix.size());
                line.clear();
            }
            usleep(10000);
        }
        return {};
    }
    int finish()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

TEST(InvitationPeerProcessTest, PairHostInviteToRedeem)
{
    TempDir dir("tw-invite");
    const auto peer = testing::peerProgram();
    PairingRecord record{PairingCredential::generate(), "com.ovrin.Provider", std::nullopt, std::nullopt,
                         {"demo.write", "demo.read"}, std::nullopt};
    writeFile(dir / "record.json", record.toJson().dump());

    ChildWithOutput host({peer, "pair-host", "--invite", "--provider", "com.ovrin.Provider", "--lifetime", "120",
                          "--record", (dir / "record.json").string()},
                         dir / "host.out");
    auto port = host.waitForLine("port=");
    auto code = host.waitForLine("invitation=");
    ASSERT_FALSE(code.empty()) << host.output();
    auto invitation = parseInvitation(code, platform::Clock::shared()->wallNow());
    EXPECT_EQ(std::to_string(invitation.port), port);
    EXPECT_EQ(invitation.providerBundleID, "com.ovrin.Provider");

    // Spaces and a line break around the code, as a paste gives it.
    writeFile(dir / "code.txt", "  " + code + "\n");
    auto [out, status] = testing::run({peer, "redeem"}, (dir / "code.txt").string());
    EXPECT_EQ(out, "grant=" + record.credential.id().string() + " scopes=demo.read,demo.write\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.waitForLine("handed="), record.credential.id().string());

    // The listener served its one exchange: the same code gets nothing now.
    auto [again, againStatus] = testing::run({peer, "redeem"}, (dir / "code.txt").string());
    EXPECT_TRUE(again.starts_with("error=")) << again;
    EXPECT_EQ(againStatus, 1);
}

TEST(InvitationPeerProcessTest, ExpiredOrMangledCodesAreRefusedBeforeAnyConnection)
{
    TempDir dir("tw-invite");
    const auto peer = testing::peerProgram();
    PairingInvitation expired{1, PairingCredential::generate(), 9, "com.ovrin.Provider",
                              platform::Clock::shared()->wallNow() - std::chrono::seconds(1)};
    writeFile(dir / "expired.txt", encodeInvitation(expired) + "\n");
    auto [out, status] = testing::run({peer, "redeem"}, (dir / "expired.txt").string());
    EXPECT_EQ(out, "error=invitationExpired\n");
    EXPECT_EQ(status, 1);

    writeFile(dir / "mangled.txt", "wyrlo-pair-v1:AAAA\n");
    auto [mangled, mangledStatus] = testing::run({peer, "redeem"}, (dir / "mangled.txt").string());
    EXPECT_EQ(mangled, "error=invalidInvitation\n");
    EXPECT_EQ(mangledStatus, 1);
}

} // namespace
} // namespace tarnwick::wyrlo
