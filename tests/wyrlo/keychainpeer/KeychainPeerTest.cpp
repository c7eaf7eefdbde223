// The grants of one role in the real Secret Service, as a signed application stores them:
// `wyrlo-peer keychain` runs inside bundles signed with the build's keys, against a gnome-keyring
// of each test's own on a private session bus, so locking its collection disturbs no other test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"
#include "tests/support/servers/PrivateServers.h"
#include "wyrlo/trust/IntegrationArchive.h"

namespace tarnwick::wyrlo {
namespace {

namespace fs = std::filesystem;
using platform::ProcessRequest;
using platform::ProcessResult;
using platform::ProcessRunner;
using tarnwick::testing::TempDir;

const std::string kService = "com.ovrin.Tarnwick.wyrlo.consumer";
const std::string kBundleID = "com.ovrin.KeychainPeer";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        out.push_back(line);
    return out;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The items `secret-tool search --all` listed: each begins with a line "[/<path>]".
std::size_t items(const std::string& text)
{
    std::size_t n = 0;
    for (const auto& line : lines(text))
        n += line.rfind("[/", 0) == 0 ? 1 : 0;
    return n;
}

// A gnome-keyring daemon on a session bus of its own, with an unlocked "login" collection.
class PrivateKeyring {
public:
    PrivateKeyring()
    {
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "runtime");
        ::chmod((dir_ / "runtime").c_str(), 0700);
        // An empty line as the password creates the default collection, unlocked.
        tarnwick::testing::writeFile(dir_ / "password", "\n");
        if (bus_.address().empty())
            return;
        daemon_ = std::make_unique<tarnwick::testing::ChildServer>(
            std::vector<std::string>{"env", "-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                     "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "sh", "-c",
                                     "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                                     (dir_ / "password").string()},
            false, (dir_ / "daemon.log").string());
        // Ready once the daemon owns the service's name (asked of the bus, so that the question
        // does not start another daemon by activation) and has made the default collection.
        for (int i = 0; i < 400 && !ready_; ++i) {
            auto owned = tool("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                        "org.freedesktop.secrets"});
            if (owned.out.find("true") != std::string::npos) {
                auto alias = tool("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                            "/org/freedesktop/secrets", "--method",
                                            "org.freedesktop.Secret.Service.ReadAlias", "default"});
                if (alias.succeeded() && alias.out.find("/collection/") != std::string::npos) {
                    auto start = alias.out.find('\'') + 1;
                    collection_ = alias.out.substr(start, alias.out.find('\'', start) - start);
                    ready_ = true;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool ready() const { return ready_; }
    std::string daemonLog() const { return tarnwick::testing::readFile(dir_ / "daemon.log"); }
    const std::string& address() const { return bus_.address(); }
    // The default collection's object path.
    const std::string& collection() const { return collection_; }

    // The variables a program needs to reach this keyring (and no display to prompt on).
    std::map<std::string, std::optional<std::string>> environment() const
    {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"DISPLAY", std::nullopt}};
    }

    ProcessResult tool(const std::string& program, std::vector<std::string> args,
                       std::optional<std::string> input = std::nullopt) const
    {
        ProcessRequest request;
        request.program = program;
        request.args = std::move(args);
        request.environment = environment();
        request.stdinText = std::move(input);
        request.timeLimit = std::chrono::seconds(30);
        return ProcessRunner().run(request);
    }

    ProcessResult secretTool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const
    {
        return tool("secret-tool", std::move(args), std::move(input));
    }

    // The Secret Service's own Lock: no prompt, the collection's items keep their attributes.
    bool lock() const
    {
        auto locked = tool("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                     "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                     "['" + collection_ + "']"});
        return locked.succeeded() && isLocked();
    }

    bool isLocked() const
    {
        auto property = tool("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                       collection_, "--method", "org.freedesktop.DBus.Properties.Get",
                                       "org.freedesktop.Secret.Collection", "Locked"});
        return property.out.find("<true>") != std::string::npos;
    }

private:
    TempDir dir_{"tarnwick-keyring"};
    tarnwick::testing::PrivateSessionBus bus_;
    std::unique_ptr<tarnwick::testing::ChildServer> daemon_;
    bool ready_ = false;
    std::string collection_;
};

// Every message of the keyring's bus from the moment monitor() returns.
class BusMonitor {
public:
    explicit BusMonitor(const PrivateKeyring& keyring, const fs::path& file)
        : keyring_(keyring),
          file_(file),
          server_({"env", "DBUS_SESSION_BUS_ADDRESS=" + keyring.address(), "dbus-monitor", "--session"}, false,
                  file.string())
    {
        // The monitor is listening once it shows a marker signal sent after it started.
        for (int i = 0; i < 200 && !listening_; ++i) {
            keyring_.tool("dbus-send", {"--session", "--type=signal", "/com/ovrin/test", "com.ovrin.test.Marker"});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            listening_ = tarnwick::testing::readFile(file_).find("com.ovrin.test") != std::string::npos;
        }
    }
    bool listening() const { return listening_; }
    // What it saw, once it has ended.
    std::string stop()
    {
        server_.stop();
        return tarnwick::testing::readFile(file_);
    }

private:
    const PrivateKeyring& keyring_;
    fs::path file_;
    tarnwick::testing::ChildServer server_;
    bool listening_ = false;
};

PairingRecord grant(const std::string& provider, std::set<std::string> scopes = {"presets.read"})
{
    return PairingRecord{PairingCredential::generate(), provider, std::nullopt, std::nullopt, std::move(scopes),
                         AppIdentity{kBundleID, tarnwick::testing::teamOf(tarnwick::testing::Signer::development)}};
}

class KeychainPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyring.ready()) << "no gnome-keyring on a private bus: " << keyring.daemonLog();
        fs::create_directories(dir / "home");
        signedBundle = makePeer("Signed.app", tarnwick::testing::Signer::development);
        accessGroup = tarnwick::testing::teamOf(tarnwick::testing::Signer::development) + "." + kBundleID;
    }

    fs::path makePeer(const std::string& name, tarnwick::testing::Signer signer)
    {
        tarnwick::testing::BundleSpec spec;
        spec.identifier = kBundleID;
        spec.executable = "KeychainPeer";
        spec.program = tarnwick::testing::libexecProgram("wyrlo-peer");
        spec.signer = signer;
        return tarnwick::testing::makeBundle(dir / name, spec);
    }

    // `keychain --service S <args>` run from the bundle; stdout, with stderr kept for the secret
    // check.
    ProcessResult peer(const std::vector<std::string>& args, const fs::path& bundle,
                       std::optional<std::map<std::string, std::optional<std::string>>> environment = std::nullopt,
                       const std::string& service = kService)
    {
        ProcessRequest request;
        request.program = bundle / "Contents/MacOS/KeychainPeer";
        request.args = {"keychain", "--service", service};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.environment = environment ? *environment : keyring.environment();
        // Its logs, if it wrote any, go to this home.
        request.environment["HOME"] = (dir / "home").string();
        request.timeLimit = std::chrono::seconds(60);
        auto result = ProcessRunner().run(request);
        outputs += result.out + result.err;
        return result;
    }

    std::string run(const std::vector<std::string>& args, const std::string& service = kService)
    {
        return peer(args, signedBundle, std::nullopt, service).out;
    }

    fs::path recordsFile(const std::vector<PairingRecord>& records)
    {
        platform::json::Value list = platform::json::Value::array();
        for (const auto& r : records) {
            list.push_back(r.toJson());
            secrets.push_back(r.credential.toJson()["secret"].get<std::string>());
        }
        auto file = dir / ("records-" + std::to_string(++files) + ".json");
        tarnwick::testing::writeFile(file, list.dump());
        return file;
    }

    // No line the peer printed, and no file it left in its home, holds a secret's Base64.
    void expectNoSecretShown()
    {
        std::string everything = outputs;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "home"))
            if (entry.is_regular_file())
                everything += tarnwick::testing::readFile(entry.path());
        ASSERT_FALSE(secrets.empty());
        for (const auto& secret : secrets)
            EXPECT_EQ(everything.find(secret), std::string::npos) << "a secret was shown";
    }

    PrivateKeyring keyring;
    TempDir dir{"tarnwick-keychain-peer"};
    fs::path signedBundle;
    std::string accessGroup;
    std::string outputs;
    std::vector<std::string> secrets;
    int files = 0;
};

TEST_F(KeychainPeerTest, GrantsOutliveTheProcessInOneItemOfTheAccessGroup)
{
    std::vector<PairingRecord> three{grant("com.ovrin.ProviderA"), grant("com.ovrin.ProviderB", {"a", "b"}),
                                     grant("com.ovrin.ProviderC")};
    EXPECT_EQ(run({"load"}), "records=0\n");
    EXPECT_EQ(run({"save", recordsFile(three).string()}), "saved=3\n");

    // A new process reads them back, in order.
    auto loaded = lines(run({"load"}));
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[0], "records=3");
    EXPECT_EQ(loaded[1], "grant=" + three[0].credential.id().string() + " scopes=presets.read");
    EXPECT_EQ(loaded[2], "grant=" + three[1].credential.id().string() + " scopes=a,b");
    EXPECT_EQ(loaded[3], "grant=" + three[2].credential.id().string() + " scopes=presets.read");

    // One item, account "paired-integration", in the application's access group, holding the archive.
    auto search = keyring.secretTool({"search", "--all", "service", kService});
    ASSERT_TRUE(search.succeeded()) << search.err;
    EXPECT_EQ(items(search.out), 1u);
    // (secret-tool lists the attributes on its error output)
    EXPECT_NE(search.err.find("attribute.account = paired-integration\n"), std::string::npos);
    EXPECT_NE(search.err.find("attribute.access-group = " + accessGroup + "\n"), std::string::npos);
    auto stored = keyring.secretTool({"lookup", "service", kService, "account", "paired-integration", "access-group",
                                      accessGroup});
    EXPECT_EQ(IntegrationArchive::decode(stored.out), three);

    // Saving again replaces the item's archive; it stays one item.
    EXPECT_EQ(run({"save", recordsFile({three[1]}).string()}), "saved=1\n");
    EXPECT_EQ(lines(run({"load"}))[0], "records=1");
    EXPECT_EQ(items(keyring.secretTool({"search", "--all", "service", kService}).out), 1u);

    // Another role's service is another item.
    EXPECT_EQ(run({"load"}, "com.ovrin.Tarnwick.wyrlo.provider"), "records=0\n");

    EXPECT_EQ(run({"delete"}), "deleted\n");
    EXPECT_EQ(keyring.secretTool({"search", "--all", "service", kService}).out, "");
    EXPECT_EQ(run({"load"}), "records=0\n");
    EXPECT_EQ(run({"delete"}), "deleted\n");

    // A record the store refuses never reaches the Keychain, and its secret is not shown either.
    auto broken = grant("com.ovrin.ProviderD");
    broken.credential = PairingCredential(platform::Uuid::generate(), std::vector<std::uint8_t>(31, 0x5a));
    EXPECT_EQ(run({"save", recordsFile({broken}).string()}), "error=invalidInvitation\n");
    EXPECT_EQ(keyring.secretTool({"search", "--all", "service", kService}).out, "");

    expectNoSecretShown();
}

TEST_F(KeychainPeerTest, LockedCollectionIsReportedAndNeverUnlockedOrPrompted)
{
    EXPECT_EQ(run({"save", recordsFile({grant("com.ovrin.ProviderA")}).string()}), "saved=1\n");
    ASSERT_TRUE(keyring.lock());

    BusMonitor monitor(keyring, dir / "bus.txt");
    ASSERT_TRUE(monitor.listening());
    // Answered within the store's deadline (else it would be credentialOperationPending): the item
    // that exists, and a save that would have to create one.
    EXPECT_EQ(run({"load"}), "error=credentialLocked\n");
    EXPECT_EQ(run({"save", recordsFile({grant("com.ovrin.ProviderB")}).string()}), "error=credentialLocked\n");
    EXPECT_EQ(run({"delete"}), "error=credentialLocked\n");
    EXPECT_EQ(run({"save", recordsFile({grant("com.ovrin.ProviderC")}).string()}, "com.ovrin.Tarnwick.wyrlo.provider"),
              "error=credentialLocked\n");
    auto bus = monitor.stop();

    // The peers did search the keyring, and asked for nothing that unlocks or prompts.
    EXPECT_GE(count(bus, "member=SearchItems"), 4u);
    EXPECT_EQ(bus.find("member=Unlock"), std::string::npos);
    EXPECT_EQ(bus.find("org.freedesktop.Secret.Prompt"), std::string::npos);
    EXPECT_EQ(bus.find("/org/freedesktop/secrets/prompt/"), std::string::npos);
    EXPECT_TRUE(keyring.isLocked());
    expectNoSecretShown();
}

TEST_F(KeychainPeerTest, OnlyAValidlySignedApplicationReachesTheKeychain)
{
    const std::vector<std::pair<std::string, tarnwick::testing::Signer>> cases{
        {"Unsigned.app", tarnwick::testing::Signer::none},
        {"UnknownAnchor.app", tarnwick::testing::Signer::unknownAnchor}};
    auto records = recordsFile({grant("com.ovrin.ProviderA")});
    for (const auto& [name, signer] : cases) {
        auto bundle = makePeer(name, signer);
        EXPECT_EQ(peer({"load"}, bundle).out, "error=credentialConfiguration\n") << name;
        EXPECT_EQ(peer({"save", records.string()}, bundle).out, "error=credentialConfiguration\n") << name;
        EXPECT_EQ(peer({"delete"}, bundle).out, "error=credentialConfiguration\n") << name;
    }
    // A signed bundle whose executable was changed afterwards.
    auto tampered = makePeer("Tampered.app", tarnwick::testing::Signer::development);
    {
        std::ofstream(tampered / "Contents/MacOS/KeychainPeer", std::ios::app) << "\n";
    }
    EXPECT_EQ(peer({"save", records.string()}, tampered).out, "error=credentialConfiguration\n");
    EXPECT_EQ(keyring.secretTool({"search", "--all", "service", kService}).out, "");
    expectNoSecretShown();
}

TEST_F(KeychainPeerTest, WithoutASessionBusStorageFailsWithNoFallback)
{
    auto records = recordsFile({grant("com.ovrin.ProviderA")});
    const std::map<std::string, std::optional<std::string>> noBus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}, {"DISPLAY", std::nullopt}};
    EXPECT_EQ(peer({"load"}, signedBundle, noBus).out, "error=credentialStorage\n");
    EXPECT_EQ(peer({"save", records.string()}, signedBundle, noBus).out, "error=credentialStorage\n");
    EXPECT_EQ(peer({"delete"}, signedBundle, noBus).out, "error=credentialStorage\n");

    // Nothing was written anywhere else instead: the peer's home holds no file, the keyring no item.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "home"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    EXPECT_EQ(keyring.secretTool({"search", "--all", "service", kService}).out, "");
    expectNoSecretShown();
}

TEST_F(KeychainPeerTest, ItemsAndArchivesOverTheLimitAreRefused)
{
    // An item of 131073 bytes in the store's place.
    const std::string big(IntegrationArchive::maximumBytes + 1, 'x');
    auto stored = keyring.tool((testing::buildDir() / ITEM_WRITER).string(), {kService, "paired-integration", accessGroup}, big);
    ASSERT_EQ(stored.out, "0\n");
    ASSERT_EQ(keyring.secretTool({"lookup", "service", kService}).out.size(), big.size());
    EXPECT_EQ(run({"load"}), "error=credentialStorage\n");

    // An archive that would encode to more than 131072 bytes is refused before the item is touched.
    std::vector<PairingRecord> many;
    for (int i = 0; i < 16; ++i) {
        std::set<std::string> scopes;
        for (int j = 0; j < 64; ++j) {
            std::string scope = std::to_string(j) + ".";
            scopes.insert(scope + std::string(128 - scope.size(), 's'));
        }
        many.push_back(grant("com.ovrin.Provider" + std::to_string(i), std::move(scopes)));
    }
    ASSERT_GT(IntegrationArchive::encode(many).size(), IntegrationArchive::maximumBytes);
    EXPECT_EQ(run({"save", recordsFile(many).string()}), "error=credentialStorage\n");
    EXPECT_EQ(keyring.secretTool({"lookup", "service", kService}).out, big);

    // One record less fits, and replaces the oversized item.
    many.pop_back();
    EXPECT_EQ(run({"save", recordsFile(many).string()}), "saved=15\n");
    EXPECT_EQ(lines(run({"load"}))[0], "records=15");
    expectNoSecretShown();
}

} // namespace
} // namespace tarnwick::wyrlo
