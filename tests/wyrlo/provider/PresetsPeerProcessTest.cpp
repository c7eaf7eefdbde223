// The presets contract between two processes: wyrlo-peer provide serves an in-memory preset list
// to the grants of an archive, wyrlo-peer consume reads, subscribes, applies and waits for events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/PeerProcess.h"
#include "wyrlo/trust/IntegrationStore.h"

namespace tarnwick::wyrlo {
namespace {

using testing::peerProgram;

// A child whose stdout the test reads line by line; killed and reaped on every way out. With
// `descriptors`, it can open no more than that many descriptors.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, std::optional<rlim_t> descriptors = std::nullopt)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            if (descriptors) {
                const rlimit limit{*descriptors, *descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(126);
            }
            dup2(out[1], 1);
            ::close(out[0]);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child()
    {
        if (out_ >= 0)
            ::close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The next line, or nullopt at the end of the output.
    std::optional<std::string> line()
    {
        std::string text;
        char c;
        while (::read(out_, &c, 1) == 1) {
            if (c == '\n')
                return text;
            text += c;
        }
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    bool isRunning() const { return pid_ > 0 && !reaped_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // The descriptors it has open.
    std::size_t openDescriptors() const
    {
        std::error_code ignored;
        std::size_t n = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ignored), end; it != end;
             it.increment(ignored))
            ++n;
        return n;
    }
    int exitCode()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

class PresetsPeerProcessTest : public ::testing::Test {
protected:
    void SetUp() override { writeGrants(2); }

    // An archive of `count` grants, with each consumer's credential in a file of its own.
    void writeGrants(int count)
    {
        credentials_.clear();
        ids_.clear();
        std::vector<PairingRecord> records;
        for (int i = 0; i < count; ++i) {
            auto credential = PairingCredential::generate();
            const auto path = (dir_.path() / ("credential" + std::to_string(i) + ".json")).string();
            std::ofstream(path) << credential.toJson().dump();
            credentials_.push_back(path);
            ids_.push_back(credential.id().string());
            records.push_back(PairingRecord{credential, "com.ovrin.Tarnwick", "consumer " + std::to_string(i), std::nullopt,
                                            {"tarnwick.presets.read", "tarnwick.presets.apply", "tarnwick.presets.observe"},
                                            std::nullopt});
        }
        grants_ = (dir_.path() / "grants.json").string();
        std::ofstream(grants_) << IntegrationArchive::encode(records);
    }

    // Starts the provider and reads its grant lines up to "ready".
    std::map<std::string, std::string> startProvider(std::optional<rlim_t> descriptors = std::nullopt)
    {
        provider_ = std::make_unique<Child>(std::vector<std::string>{peerProgram(), "provide", "--grants", grants_},
                                            descriptors);
        std::map<std::string, std::string> ports;
        while (auto line = provider_->line()) {
            if (*line == "ready")
                break;
            const auto space = line->find(' ');
            if (line->rfind("grant=", 0) == 0 && space != std::string::npos && line->compare(space + 1, 5, "port=") == 0)
                ports[line->substr(6, space - 6)] = line->substr(space + 6);
        }
        return ports;
    }

    tarnwick::testing::TempDir dir_;
    // The provider logs what its listeners refuse; its log stays in the test's own folder.
    tarnwick::testing::ScopedEnv home_{"HOME", dir_.path().string()};
    std::vector<std::string> credentials_;
    std::vector<std::string> ids_;
    std::string grants_;
    std::unique_ptr<Child> provider_;
};

TEST_F(PresetsPeerProcessTest, ConsumerReadsAppliesAndReceivesTheChange)
{
    auto ports = startProvider();
    ASSERT_EQ(ports.size(), 2u);
    auto [output, code] = testing::run({peerProgram(), "consume", "--credential", credentials_[0], "--port", ports.at(ids_[0])});
    EXPECT_EQ(output, "presets=3\napply=accepted\nevent=changed revision=2\n");
    EXPECT_EQ(code, 0);

    // The other grant's port refuses the first credential.
    auto [refused, refusedCode] =
        testing::run({peerProgram(), "consume", "--credential", credentials_[0], "--port", ports.at(ids_[1])});
    EXPECT_EQ(refused.rfind("error=", 0), 0u) << refused;
    EXPECT_EQ(refusedCode, 1);
}

TEST_F(PresetsPeerProcessTest, KillingTheProviderEndsTheEventsWithDisconnected)
{
    auto ports = startProvider();
    ASSERT_EQ(ports.size(), 2u);
    Child consumer({peerProgram(), "consume", "--credential", credentials_[1], "--port", ports.at(ids_[1]), "--events", "2"});
    EXPECT_EQ(consumer.line(), "presets=3");
    EXPECT_EQ(consumer.line(), "apply=accepted");
    EXPECT_EQ(consumer.line(), "event=changed revision=2");
    provider_->signal(SIGKILL);
    EXPECT_EQ(consumer.line(), "error=disconnected");
    EXPECT_EQ(consumer.exitCode(), 1);
}

// This user's connections to every grant's port, more than the provider has descriptors for, as a
// misbehaving consumer could open: the listeners leave the rest of the process its descriptors
// (it never runs out, and makes a pipe, what an event loop needs to wake and what killed the
// application when it could not), the provider stays up, and once the connections have been dealt
// with its consumer is answered.
TEST_F(PresetsPeerProcessTest, FilledByConnectionsTheProviderKeepsDescriptorsAndAnswersAfterwards)
{
    constexpr rlim_t limit = 96; // its listeners keep 16 of them for the rest of the process
    constexpr std::size_t connectionsPerPort = 120;
    writeGrants(4); // four listeners, each holding up to 40 connections while they handshake
    auto ports = startProvider(limit);
    ASSERT_EQ(ports.size(), 4u);
    ASSERT_LT(provider_->openDescriptors(), limit - 16);

    std::vector<pollfd> flood;
    struct CloseAll {
        std::vector<pollfd>& sockets;
        ~CloseAll()
        {
            for (const auto& s : sockets)
                ::close(s.fd);
        }
    } closeAll{flood};
    for (const auto& [grant, port] : ports)
        for (std::size_t i = 0; i < connectionsPerPort; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            flood.push_back(pollfd{fd, POLLRDHUP, 0});
        }
    // Until the provider has closed every one of them (refused, given way, or never handshaking),
    // its descriptors are watched, and while they are nearly all taken the rest of the process
    // makes its pipe.
    std::size_t most = 0;
    int probes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flood.empty() && std::chrono::steady_clock::now() < end) {
        const auto open = provider_->openDescriptors();
        most = std::max(most, open);
        if (open >= limit - 16 && probes < 3) {
            ++probes;
            provider_->signal(SIGUSR1);
            EXPECT_EQ(provider_->line(), "pipe=ok") << "probe " << probes << " with " << open << " open";
        }
        ASSERT_GE(::poll(flood.data(), flood.size(), 0), 0);
        std::erase_if(flood, [](const pollfd& s) {
            if (!(s.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return false;
            ::close(s.fd);
            return true;
        });
    }
    EXPECT_TRUE(flood.empty()) << flood.size() << " connections were never closed";
    EXPECT_GT(probes, 0) << "the connections never filled the provider";
    EXPECT_LT(most, limit) << "the provider ran out of descriptors";

    auto [output, code] = testing::run({peerProgram(), "consume", "--credential", credentials_[0], "--port", ports.at(ids_[0])});
    EXPECT_EQ(output, "presets=3\napply=accepted\nevent=changed revision=2\n");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(provider_->isRunning());
}

} // namespace
} // namespace tarnwick::wyrlo
