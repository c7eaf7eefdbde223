// The presets contract between two processes: wyrlo-peer provide serves an in-memory preset list
// to the grants of an archive, wyrlo-peer consume reads, subscribes, applies and waits for events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/PeerProcess.h"
#include "wyrlo/trust/IntegrationStore.h"

namespace tarnwick::wyrlo {
namespace {

using testing::peerProgram;

// A child whose stdout the test reads line by line; killed and reaped on every way out.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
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
    void SetUp() override
    {
        std::vector<PairingRecord> records;
        for (int i = 0; i < 2; ++i) {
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
    std::map<std::string, std::string> startProvider()
    {
        provider_ = std::make_unique<Child>(std::vector<std::string>{peerProgram(), "provide", "--grants", grants_});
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

} // namespace
} // namespace tarnwick::wyrlo
