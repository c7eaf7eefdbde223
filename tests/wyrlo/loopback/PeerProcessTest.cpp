// Whole processes: two wyrlo-peer programs exchanging frames, and openssl s_client as a foreign
// client against wyrlo-peer listen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/PeerProcess.h"
#include "wyrlo/transport/WyrloMessage.h"

namespace tarnwick::wyrlo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class PeerProcessTest : public ::testing::Test {
protected:
    tarnwick::testing::TempDir dir;
    std::string credential(const std::string& name)
    {
        // The file lives in the fixture's temporary folder, so each test makes its own
        // credentials. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        auto path = (dir.path() / name).string();
        EXPECT_EQ(run({peerProgram(), "credential", path}).second, 0);
        return path;
    }
};

TEST_F(PeerProcessTest, CredentialFileIsPrivate)
{
    auto path = credential("a.json");
    struct stat st {};
    // The ASSERT stops the test when stat fails, so the mode is not read from a struct that was
    // never filled.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PeerProcessTest, TwoProcessesExchangeAThousandFramesAndRefuseAnotherCredential)
{
    auto a = credential("a.json");
    auto b = credential("b.json");
    ListeningPeer listener(a);
    ASSERT_GT(listener.port(), 0);
    const auto port = std::to_string(listener.port());
    EXPECT_EQ(run({peerProgram(), "connect", "--credential", a, "--port", port, "--count", "1000"}),
              std::make_pair(std::string("echoed=1000\n"), 0));
    // The same listener refuses b after serving a, so the failure comes from the credential and
    // not from a listener that is down. The refused client reports it both in its output and by
    // exit status 1.
    EXPECT_EQ(run({peerProgram(), "connect", "--credential", b, "--port", port, "--count", "1"}),
              std::make_pair(std::string("error=disconnected\n"), 1));
}

// --- openssl s_client ---

class OpensslClientTest : public PeerProcessTest {
protected:
    void SetUp() override
    {
        cred = credential("a.json");
        // tls-export makes its folders (a level deeper for the client's).
        ASSERT_EQ(run({peerProgram(), "tls-export", "--credential", cred, "--role", "client", "--dir",
                       (dir.path() / "tls/client").string()})
                      .second,
                  0);
        // The server's certificate is only needed as the surplus one in the extra chain case
        // below.
        ASSERT_EQ(run({peerProgram(), "tls-export", "--credential", cred, "--role", "server", "--dir",
                       (dir.path() / "server").string()})
                      .second,
                  0);
        // One request frame, then a pause so the answer arrives before s_client sees the end of input.
        message = std::make_unique<WyrloMessage>(WyrloMessage::Kind::request, platform::Uuid::generate(), "test.echo",
                                                 JSONValue::object({{"n", JSONValue::integer(1)}}));
        // The frame is a four-byte length followed by the payload, the layout exchange takes apart
        // again. The temporary ofstream closes at the end of its statement, so the file is
        // complete before a shell reads it.
        auto frame = FrameCodec::encode(*message);
        std::ofstream(dir.path() / "frame.bin", std::ios::binary).write(reinterpret_cast<const char*>(frame.data()),
                                                                       static_cast<std::streamsize>(frame.size()));
        auto script = dir.path() / "client.sh";
        std::ofstream(script) << "#!/bin/sh\ncat \"$1\"; sleep 2\n";
        // A newly created file has no execute bit, and the command runs the script by its path.
        fs::permissions(script, fs::perms::owner_all);
    }

    // s_client with `options`; the echoed message, or nullopt when nothing came back.
    std::optional<WyrloMessage> exchange(const std::vector<std::string>& options, int port)
    {
        // sh -c only joins our own fixed arguments and temporary paths, each single-quoted.
        std::string command = "'" + (dir.path() / "client.sh").string() + "' '" + (dir.path() / "frame.bin").string()
                              + "' | timeout 20 openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" + std::to_string(port);
        // Since -quiet alone would make s_client ignore the end of its input, -no_ign_eof is given
        // too; the client then ends after the script's pause, and timeout bounds a client that
        // hangs.
        for (auto& o : options)
            command += " '" + o + "'";
        auto [out, status] = run({"/bin/sh", "-c", command});
        // The length prefix must be complete before first(4) takes it, as a span shorter than that
        // may not be cut there.
        if (out.size() < 4)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(out.begin(), out.end());
        const auto length = FrameCodec::payloadLength(std::span(bytes).first(4));
        // A frame cut short counts as no answer; with a length of 50, for example, at least 54
        // bytes must have arrived before subspan may reach for them.
        if (bytes.size() < 4 + length)
            return std::nullopt;
        return FrameCodec::decode(std::span<const std::uint8_t>(bytes).subspan(4, length));
    }

    std::string clientCert() const { return (dir.path() / "tls/client" / "cert.pem").string(); }
    std::string clientKey() const { return (dir.path() / "tls/client" / "key.pem").string(); }
    std::string serverCert() const { return (dir.path() / "server" / "cert.pem").string(); }

    // The certificates are exported from this credential, so the listeners must run on the same
    // one for the accepted case to pass.
    std::string cred;
    std::unique_ptr<WyrloMessage> message;
};

TEST_F(OpensslClientTest, ExportedClientCertificateGetsItsFrameEchoed)
{
    ListeningPeer listener(cred);
    ASSERT_GT(listener.port(), 0);
    auto answer = exchange({"-tls1_3", "-alpn", "wyrlo-spike/1", "-cert", clientCert(), "-key", clientKey()}, listener.port());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, WyrloMessage::Kind::response);
    EXPECT_EQ(answer->id, message->id);
    EXPECT_EQ(answer->payload, message->payload);
}

TEST_F(OpensslClientTest, ForeignClientsAreRefused)
{
    ListeningPeer listener(cred);
    ASSERT_GT(listener.port(), 0);
    // Each case departs from the accepted options of the test above in one respect, so a refusal
    // can be put down to that. In TLS 1.3 a client may finish its side before the server has
    // judged its certificate, so what counts is that no echo comes back.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"TLS 1.2", {"-tls1_2", "-alpn", "wyrlo-spike/1", "-cert", clientCert(), "-key", clientKey()}},
        {"no client certificate", {"-tls1_3", "-alpn", "wyrlo-spike/1"}},
        {"no ALPN", {"-tls1_3", "-cert", clientCert(), "-key", clientKey()}},
        {"another ALPN", {"-tls1_3", "-alpn", "h2", "-cert", clientCert(), "-key", clientKey()}},
        {"extra chain certificate",
         {"-tls1_3", "-alpn", "wyrlo-spike/1", "-cert", clientCert(), "-key", clientKey(), "-cert_chain", serverCert()}},
    };
    for (const auto& [name, options] : cases)
        EXPECT_FALSE(exchange(options, listener.port())) << name;
}

} // namespace
} // namespace tarnwick::wyrlo
