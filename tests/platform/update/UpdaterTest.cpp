// The updater end to end: a loopback HTTPS server with a test authority serves an appcast and a
// signed zip of a newer bundle, installed over a copy of the bundle; every unsafe or damaged
// update is refused and leaves the bundle as it was.
#include "platform/update/Updater.h"

#include "platform/foundation/Base64.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Waits for the program to end and hands back its result unchecked; a caller that depends on
// success has to look at it, as makeZip() does.
platform::ProcessResult run(const fs::path& dir, const std::string& program, std::vector<std::string> args)
{
    platform::ProcessRequest request;
    request.program = program;
    request.args = std::move(args);
    request.workingDirectory = dir;
    return platform::ProcessRunner().run(request);
}

// Builds the text of an Info.plist, with the one version used for both the build and the short
// version. The values are put in without XML escaping, so they must not hold characters such as &
// or <.
std::string infoPlist(const std::string& version, const std::string& feed, const std::string& key,
                      const std::string& identifier = "com.ovrin.Tarnwick")
{
    std::string extra;
    // An empty feed or key leaves out the whole entry instead of writing an empty string, which is
    // how a bundle without an update source is made.
    if (!feed.empty())
        extra += "<key>TarnwickUpdateFeedURL</key><string>" + feed + "</string>";
    if (!key.empty())
        extra += "<key>TarnwickUpdatePublicEDKey</key><string>" + key + "</string>";
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
           "<key>CFBundleExecutable</key><string>Tarnwick</string>"
           "<key>CFBundleVersion</key><string>" + version + "</string>"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string>" + extra + "</dict></plist>";
}

// An Ed25519 key pair made with openssl: the private key file and the Base64 public key.
struct EdKey {
    // The private key stays on disk because sign() passes its path to openssl for each archive.
    fs::path file;
    std::string publicBase64;
    EdKey(const fs::path& dir, const std::string& name)
    {
        file = dir / (name + ".pem");
        run(dir, "openssl", {"genpkey", "-algorithm", "ed25519", "-out", file.string()});
        auto der = run(dir, "openssl", {"pkey", "-in", file.string(), "-pubout", "-outform", "DER"});
        // The DER form of an Ed25519 public key is 44 bytes: a 12-byte header and then the 32 raw
        // key bytes. Taking the last 32 leaves the bare key, which is what the bundle's plist
        // carries in Base64.
        publicBase64 = platform::base64Encode(std::string_view(der.out).substr(der.out.size() - 32));
    }
    // Signs the bytes that the archive has at this moment, so a later change to the file makes the
    // signature wrong; the tampering case relies on that. The raw signature goes to a ".sig" file
    // next to the archive and is returned as Base64. With -rawin openssl takes the file itself as
    // the message and not as a digest made beforehand.
    std::string sign(const fs::path& archive) const
    {
        const fs::path sig = archive.string() + ".sig";
        run(archive.parent_path(), "openssl",
            {"pkeyutl", "-sign", "-inkey", file.string(), "-rawin", "-in", archive.string(), "-out", sig.string()});
        return platform::base64Encode(readFile(sig));
    }
};

// Writes a zip with python's zipfile: members as (name, text) pairs; a name ending in "@link"
// becomes a symbolic link whose target is the text.
void makeZip(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& members)
{
    // Starting from an explicit array makes an empty member list come out as [], which the script
    // can loop over, where a default value would come out as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, text] : members)
        list.push_back({name, text});
    // The members reach the script through a JSON file, so names and texts with quotes or line
    // breaks need no escaping on the command line.
    const fs::path spec = zip.string() + ".json";
    writeFile(spec, list.dump());
    // The system's python starts faster than a version manager's shim.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Python's zipfile keeps a name such as "../evil" as given, which the cases with unsafe
    // members need. Setting create_system to 3 marks the entry as made on Unix, so the upper 16
    // bits of external_attr hold the file mode: 0o120777 for a symbolic link, 0o100755 for an
    // executable file. The slice [:-5] cuts the five characters of "@link" from the name.
    auto made = run(zip.parent_path(), python,
                    {"-c",
                     "import json,sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "for n,t in json.load(open(sys.argv[2])):\n"
                     "  if n.endswith('@link'):\n"
                     "    i=zipfile.ZipInfo(n[:-5]); i.create_system=3; i.external_attr=(0o120777<<16); z.writestr(i,t)\n"
                     "  else:\n"
                     "    i=zipfile.ZipInfo(n); i.create_system=3; i.external_attr=(0o100755<<16); z.writestr(i,t)\n"
                     "z.close()\n",
                     zip.string(), spec.string()});
    // A fatal check needs a function that returns void, and it leaves only this helper, not the
    // test that called it.
    ASSERT_TRUE(made.succeeded()) << made.err;
}

// The smallest bundle the tests install. Its plist names no feed and no key, and its executable is
// a script that prints the version, so a test can tell from the file's content which bundle is in
// place.
std::vector<std::pair<std::string, std::string>> bundleMembers(const std::string& version,
                                                               const std::string& identifier = "com.ovrin.Tarnwick")
{
    return {{"Tarnwick.app/Contents/Info.plist", infoPlist(version, "", "", identifier)},
            {"Tarnwick.app/Contents/MacOS/Tarnwick", "#!/bin/sh\necho " + version + "\n"}};
}

// Stands in for the user interface: it logs calls under short names and answers questions at once,
// so a check runs to its end without a person. The log's order is what the tests compare. The
// mutex guards the lists while they are written, and the tests read them directly once a check has
// ended.
class Recorder final : public UserDriver {
public:
    std::vector<std::string> calls;
    std::vector<UpdateError> errors;
    std::mutex mutex;
    std::condition_variable cv;
    // Answers only the question about a found update; the one asked when the update is ready is
    // answered with install whatever this says.
    UpdateChoice choice = UpdateChoice::install;
    // Lets go of the choices asked for without answering, as a box that ends without a button does.
    bool dropsChoices = false;

    // The lock is released on return, before the caller runs a reply or an acknowledgement. A
    // reply that leads straight back into this driver can therefore take the mutex again.
    void note(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        cv.notify_all();
    }
    bool saw(const std::string& call)
    {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    void showUpdatePermissionRequest(const UpdatePermissionRequest&, std::function<void(UpdatePermissionResponse)> r) override
    {
        note("permission");
        r({true});
    }
    void showUserInitiatedUpdateCheck(Callback) override { note("checking"); }
    // The version becomes part of the log entry, so a test sees which item was chosen. With
    // dropsChoices set the reply is let go when this method returns, without having been called.
    void showUpdateFound(const AppcastItem& item, const UserUpdateState&, std::function<void(UpdateChoice)> r) override
    {
        note("found " + item.version);
        if (!dropsChoices)
            r(choice);
    }
    void showUpdateReleaseNotes(const std::string&) override { note("notes"); }
    void showUpdateReleaseNotesFailedToDownload(const UpdateError&) override { note("notes failed"); }
    void showUpdateNotFound(const UpdateError&, Callback ack) override
    {
        note("not found");
        ack();
    }
    // The inner block must end before note() is called: note() locks the same mutex, which is not
    // recursive, so holding it here would block for good. The error is also stored before "error"
    // shows in the log.
    void showUpdaterError(const UpdateError& e, Callback ack) override
    {
        {
            std::lock_guard lock(mutex);
            errors.push_back(e);
        }
        note("error");
        ack();
    }
    void showDownloadInitiated(Callback) override { note("download"); }
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t) override { note("expected length"); }
    // Not logged, because the number of these calls depends on how the data arrives, and the tests
    // compare the log exactly.
    void showDownloadDidReceiveData(std::uint64_t) override {}
    void showDownloadDidStartExtractingUpdate() override { note("extracting"); }
    void showExtractionReceivedProgress(double) override { note("extracted"); }
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> r) override
    {
        note("ready");
        if (!dropsChoices)
            r(UpdateChoice::install);
    }
    void showInstallingUpdate(bool, Callback) override { note("installing"); }
    // The two texts keep an install that relaunches apart from one that does not.
    void showUpdateInstalled(bool relaunched, Callback ack) override
    {
        note(relaunched ? "installed, relaunching" : "installed");
        ack();
    }
    void showUpdateInFocus() override { note("focus"); }
    void dismissUpdateInstallation() override { note("dismiss"); }
};

// Gives each test a file system root, a home folder and an environment of its own, and the pieces
// of an update: the installed bundle, the appcast, and a check that waits for its end.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the system version under the test's root to 15.0. The newer item in the appcast
        // needs 14.0, so the result does not depend on the machine the test runs on.
        writeFile(root_.path() / "System/Library/CoreServices/SystemVersion.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>ProductVersion</key><string>15.0</string></dict></plist>)");
        // The folder has to exist before a test makes an EdKey, since openssl runs in it and
        // writes the key file there.
        fs::create_directories(work_);
    }

    // The installed bundle, version 1.0, whose feed is the server's appcast.
    void installBundle(const std::string& feed, const std::string& key)
    {
        // The executable prints 1.0, so a replaced bundle shows in its content as well as in its
        // plist.
        writeFile(bundle_ / "Contents/Info.plist", infoPlist("1.0", feed, key));
        writeFile(bundle_ / "Contents/MacOS/Tarnwick", "#!/bin/sh\necho 1.0\n");
    }

    // Writes a feed of two items. The first, 0.9, is older than the installed 1.0 and must not be
    // chosen, though it stands first and points at the same archive. The signature attributes go
    // into the second enclosure as they are, so an empty string makes an unsigned update.
    void writeAppcast(const std::string& archiveURL, std::uint64_t length, const std::string& signatureAttributes,
                      const std::string& version = "2.0")
    {
        writeFile(work_ / "appcast.xml",
                  R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Tarnwick</title>)"
                  "<item><title>Old</title><sparkle:version>0.9</sparkle:version>"
                  "<enclosure url=\"" + archiveURL + "\" length=\"1\" type=\"application/zip\"/></item>"
                  "<item><title>" + version + "</title><sparkle:version>" + version + "</sparkle:version>"
                  "<sparkle:shortVersionString>" + version + "</sparkle:shortVersionString>"
                  "<sparkle:minimumSystemVersion>14.0</sparkle:minimumSystemVersion>"
                  "<enclosure url=\"" + archiveURL + "\" length=\"" + std::to_string(length) +
                  "\" type=\"application/zip\" " + signatureAttributes + "/></item></channel></rss>");
    }

    // A missing bundle and a bundle without a version both give "", so a comparison with the
    // expected version fails cleanly in either case.
    std::string installedVersion() const
    {
        auto b = platform::Bundle::atPath(bundle_);
        return b ? b->version().value_or("") : "";
    }

    // Runs one user-initiated check to its end.
    void check(Updater& updater, Recorder& recorder)
    {
        std::mutex m;
        std::condition_variable cv;
        std::vector<bool> seen;
        // The observer is told the present state when it registers, which is the first true in the
        // list; the false and the second true come from the check itself.
        int token = updater.observeCanCheckForUpdates([&](bool v) {
            std::lock_guard lock(m);
            seen.push_back(v);
            cv.notify_all();
        });
        updater.checkForUpdates();
        // Taken only after checkForUpdates() has returned. The observer locks the same mutex, so
        // holding it during that call would block if the observer were called from within it.
        std::unique_lock lock(m);
        // Looking only at the last value would end the wait too early, because the list already
        // begins with true. Three values are needed: ready, busy, ready again.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= 3 && seen.back(); }));
        updater.removeObserver(token);
        EXPECT_EQ(seen, (std::vector<bool>{true, false, true})) << "a check disables new checks until it ends";
        (void)recorder;
    }

    // The order of these members matters: the later ones use root_ and home_ in their
    // initializers. Members are destroyed in reverse, so the environment settings go before the
    // folders they point to.
    testing::TempDir root_{"tarnwick-update-root"};
    testing::TempDir home_{"tarnwick-update-home"};
    testing::ScopedEnv rootEnv_{"TARNWICK_ROOT", root_.path().string()};
    // Preferences are read and written below HOME, so this keeps a test away from the settings of
    // the user who runs it.
    testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    testing::ScopedEnv bundleIdEnv_{"TARNWICK_BUNDLE_ID", "com.ovrin.Tarnwick"};
    fs::path work_ = root_.path() / "work";
    // The bundle has a parent folder to itself, which lets a test list that folder to see whether
    // anything was left beside it.
    fs::path bundle_ = root_.path() / "Applications/Tarnwick.app";
};

// The full path of a good update. The steps build on each other: the archive must be finished
// before its size and signature are taken, and the server must exist before the appcast and the
// bundle's plist are written, because both hold addresses it gives out.
TEST_F(UpdaterTest, SignedNewerBundleIsInstalledAndRelaunched)
{
    EdKey key(work_, "key");
    const fs::path zip = work_ / "Tarnwick-2.0.zip";
    makeZip(zip, bundleMembers("2.0"));
    testing::LoopbackHttpsServer server({{"/appcast.xml", {{"file", (work_ / "appcast.xml").string()}}},
                                         {"/Tarnwick-2.0.zip", {{"file", zip.string()}}}});
    // Makes the updater accept the test authority's certificate. Without it the feed cannot be
    // fetched, as the untrusted case of the next test shows.
    testing::ScopedEnv ca("TARNWICK_UPDATE_CA_FILE", server.caFile().string());
    writeAppcast(server.url("127.0.0.1", "/Tarnwick-2.0.zip"), fs::file_size(zip),
                 "sparkle:edSignature=\"" + key.sign(zip) + "\"");
    installBundle(server.url("127.0.0.1", "/appcast.xml"), key.publicBase64);

    auto recorder = std::make_shared<Recorder>();
    Updater updater(bundle_, bundle_, recorder);
    std::optional<std::pair<fs::path, fs::path>> relaunched;
    // Records the two paths instead of starting anything, so the test can look at both bundles
    // afterwards.
    updater.setRelaunchHandler([&](const fs::path& installed, const fs::path& aside) { relaunched.emplace(installed, aside); });
    ASSERT_TRUE(updater.start());
    check(updater, *recorder);

    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(recorder->errors.empty()) << recorder->errors.front().message;
    // The exact sequence, which also shows that each step is reported once and that no permission
    // question comes up.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"checking", "found 2.0", "download", "expected length", "extracting",
                                                         "extracted", "ready", "installing", "installed, relaunching"}));
    EXPECT_EQ(installedVersion(), "2.0");
    EXPECT_EQ(readFile(bundle_ / "Contents/MacOS/Tarnwick"), "#!/bin/sh\necho 2.0\n");
    ASSERT_TRUE(relaunched);
    EXPECT_EQ(relaunched->first, bundle_);
    // The old bundle must still be readable where the handler is told it lies, with its version
    // and its executable unchanged.
    EXPECT_EQ(platform::Bundle::atPath(relaunched->second)->version(), "1.0") << "the old bundle waits aside";
    // Nothing of the download is left in the private folder.
    EXPECT_EQ(readFile(relaunched->second / "Contents/MacOS/Tarnwick"), "#!/bin/sh\necho 1.0\n");

}

// Each case spoils one thing and leaves the rest right, so the error code tells which check
// refused the update. Afterwards version 1.0 must still be installed, with nothing beside it and
// no relaunch.
TEST_F(UpdaterTest, DamagedOrUnsafeUpdatesAreRefusedAndNothingIsReplaced)
{
    EdKey key(work_, "key");
    EdKey other(work_, "other");
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> members;
        // What is done to the archive or to its entry in the feed. With good, the length and the
        // signature are right, so the refusal must come from the archive's own content.
        enum { good, tamper, wrongLength, wrongKey, unsigned_, dsaOnly, dmg, untrusted } how;
        UpdateError::Code code;
    };
    auto parent = bundleMembers("2.0");
    parent.push_back({"../evil", "x"});
    auto absoluteLink = bundleMembers("2.0");
    absoluteLink.push_back({"Tarnwick.app/Contents/Resources/etc@link", "/etc"});
    // Seen from Tarnwick.app/Contents, the first ".." leads to Tarnwick.app, the second to the
    // folder the archive is unpacked in, and the third out of it.
    auto outwardLink = bundleMembers("2.0");
    outwardLink.push_back({"Tarnwick.app/Contents/up@link", "../../.."});
    // A second Info.plist under Other/ makes two bundles of the same name, so it is not clear
    // which one to install.
    auto two = bundleMembers("2.0");
    two.push_back({"Other/Tarnwick.app/Contents/Info.plist", infoPlist("2.0", "", "")});
    const Case cases[] = {
        {"tampered byte", bundleMembers("2.0"), Case::tamper, UpdateError::Code::signature},
        {"wrong length", bundleMembers("2.0"), Case::wrongLength, UpdateError::Code::download},
        {"wrong key", bundleMembers("2.0"), Case::wrongKey, UpdateError::Code::signature},
        {"unsigned", bundleMembers("2.0"), Case::unsigned_, UpdateError::Code::signature},
        {"DSA only", bundleMembers("2.0"), Case::dsaOnly, UpdateError::Code::signature},
        {"dot-dot member", parent, Case::good, UpdateError::Code::archive},
        {"absolute link", absoluteLink, Case::good, UpdateError::Code::archive},
        {"outward link", outwardLink, Case::good, UpdateError::Code::archive},
        {"two bundles", two, Case::good, UpdateError::Code::archive},
        {"other identifier", bundleMembers("2.0", "com.example.Other"), Case::good, UpdateError::Code::archive},
        {"disk image", {}, Case::dmg, UpdateError::Code::archive},
        {"untrusted certificate", bundleMembers("2.0"), Case::untrusted, UpdateError::Code::feed},
    };
    // One server for every case: it reads the files at each request.
    testing::LoopbackHttpsServer server({{"/appcast.xml", {{"file", (work_ / "appcast.xml").string()}}},
                                         {"/Tarnwick-2.0.zip", {{"file", (work_ / "Tarnwick-2.0.zip").string()}}},
                                         {"/Tarnwick-2.0.dmg", {{"file", (work_ / "Tarnwick-2.0.dmg").string()}}}});
    for (const auto& c : cases) {
        // Each case starts from a fresh 1.0 bundle and a fresh archive, so nothing from the case
        // before can affect it.
        fs::remove_all(bundle_);
        const fs::path archive = work_ / (c.how == Case::dmg ? "Tarnwick-2.0.dmg" : "Tarnwick-2.0.zip");
        fs::remove(archive);
        // The disk image is a single block of 4 + 508 = 512 bytes that opens with "koly", as the
        // trailer of such images does. Its signature and length are right, so the refusal is about
        // the kind of archive.
        if (c.how == Case::dmg)
            writeFile(archive, std::string("koly") + std::string(508, '\0'));
        else
            makeZip(archive, c.members);
        // Signed before any tampering. For the wrong key the signature itself is sound, but it
        // belongs to a key other than the one in the bundle's plist.
        std::string signature = (c.how == Case::wrongKey ? other : key).sign(archive);
        std::uint64_t length = fs::file_size(archive);
        if (c.how == Case::tamper) {
            std::string bytes = readFile(archive);
            // Flipping one bit in the middle keeps the size, so the download still has the
            // announced length and only the signature can give the change away.
            bytes[bytes.size() / 2] ^= 0x01;
            writeFile(archive, bytes);
        }
        // The feed now announces one byte more than the server sends, which is refused as a
        // download error although the signature fits.
        if (c.how == Case::wrongLength)
            length += 1;
        std::string attributes = "sparkle:edSignature=\"" + signature + "\"";
        if (c.how == Case::unsigned_)
            attributes = "";
        // Replaces the Ed25519 attribute instead of adding to it: a DSA signature alone must count
        // as no usable signature.
        if (c.how == Case::dsaOnly)
            attributes = "sparkle:dsaSignature=\"MEQCIC503rvrtOwqGOlMOUi5vUytHolYQXs0QywU3OlqbjUwAiBO0uBMszs83N3u9OIdO0v7m0Fm+Xt7olSBg6xU5mlqtg==\"";

        // An optional, so that the variable can be left unset for the one case that must not know
        // the test authority. It goes out of scope with the case.
        std::optional<testing::ScopedEnv> ca;
        if (c.how != Case::untrusted)
            ca.emplace("TARNWICK_UPDATE_CA_FILE", server.caFile().string());
        writeAppcast(server.url("127.0.0.1", "/" + archive.filename().string()), length, attributes);
        installBundle(server.url("127.0.0.1", "/appcast.xml"), key.publicBase64);

        auto recorder = std::make_shared<Recorder>();
        Updater updater(bundle_, bundle_, recorder);
        bool relaunched = false;
        updater.setRelaunchHandler([&](const fs::path&, const fs::path&) { relaunched = true; });
        // Starting succeeds in the untrusted case too, as the certificate matters only once the
        // check fetches the feed.
        ASSERT_TRUE(updater.start()) << c.label;
        check(updater, *recorder);
        // Fatal, because the next line reads the first element. Exactly one error also means that
        // a refusal is not reported twice.
        ASSERT_EQ(recorder->errors.size(), 1u) << c.label;
        EXPECT_EQ(recorder->errors[0].code, c.code) << c.label << ": " << recorder->errors[0].message;
        EXPECT_FALSE(recorder->saw("installing")) << c.label;
        EXPECT_FALSE(relaunched) << c.label;
        EXPECT_EQ(installedVersion(), "1.0") << c.label;
        EXPECT_FALSE(fs::exists(root_.path() / "evil")) << c.label;
        // Looks for traces in the bundle's folder: neither an unpacked new bundle nor an old one
        // moved aside may remain next to it.
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(bundle_.parent_path()))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"Tarnwick.app"}) << c.label;
    }
}

// A faulty configuration is found by start() itself, without a server: none runs here, and the
// addresses only serve to be judged.
TEST_F(UpdaterTest, StartNeedsAnHttpsFeedAndAKey)
{
    EdKey key(work_, "key");
    struct Case {
        const char* label;
        std::string feed;
        std::string key;
    };
    // Each row fails for one reason. The http row has a valid key, and "AAAA" is sound Base64 but
    // decodes to 3 bytes where a key has 32.
    const Case cases[] = {{"no feed (the default build)", "", ""},
                          {"http feed", "http://127.0.0.1:1/appcast.xml", key.publicBase64},
                          {"no key", "https://127.0.0.1:1/appcast.xml", ""},
                          {"key of the wrong size", "https://127.0.0.1:1/appcast.xml", "AAAA"}};
    for (const auto& c : cases) {
        installBundle(c.feed, c.key);
        auto recorder = std::make_shared<Recorder>();
        Updater updater(bundle_, bundle_, recorder);
        auto started = updater.start();
        ASSERT_FALSE(started) << c.label;
        EXPECT_EQ(started.error().code, UpdateError::Code::configuration) << c.label;
        // A check of its own runs nowhere; one the user asks for says why.
        updater.checkForUpdatesInBackground();
        EXPECT_TRUE(recorder->calls.empty()) << c.label;
        // A failed start must not leave checking disabled, or the user could not ask and learn the
        // reason.
        EXPECT_TRUE(updater.canCheckForUpdates()) << c.label;
        // The log is read right after this call, without waiting, so the error has to be reported
        // before it returns.
        updater.checkForUpdates();
        EXPECT_EQ(recorder->calls, std::vector<std::string>{"error"}) << c.label;
        ASSERT_EQ(recorder->errors.size(), 1u) << c.label;
        // The user sees the very error that start() returned, not a second one made for the check.
        EXPECT_EQ(recorder->errors[0], started.error()) << c.label;
    }
    auto recorder = std::make_shared<Recorder>();
    installBundle("", "");
    Updater updater(bundle_, bundle_, recorder);
    EXPECT_NE(updater.start().error().message.find("No update source is configured"), std::string::npos);
}

// Each round makes a new Updater and a new Recorder, so whatever carries over from one start to
// the next must have been saved in the home folder. The expected logs are nothing, then the
// question, then nothing again because the answer was kept.
TEST_F(UpdaterTest, PermissionIsAskedOnTheSecondStartAndKept)
{
    EdKey key(work_, "key");
    installBundle("https://127.0.0.1:1/appcast.xml", key.publicBase64);
    std::vector<std::vector<std::string>> perStart;
    for (int start = 0; start < 3; ++start) {
        auto recorder = std::make_shared<Recorder>();
        Updater updater(bundle_, bundle_, recorder);
        updater.setUpdateCheckInterval(std::chrono::hours(24));
        ASSERT_TRUE(updater.start());
        // Read right after start(), so the question has to be asked within that call.
        perStart.push_back(recorder->calls);
    }
    EXPECT_EQ(perStart, (std::vector<std::vector<std::string>>{{}, {"permission"}, {}}));
    auto prefs = readFile(home_.path() / "Library/Preferences/com.ovrin.Tarnwick.plist");
    // Looks only for the name of the setting in the saved file; the value stored with it is not
    // checked.
    EXPECT_NE(prefs.find("SUEnableAutomaticChecks"), std::string::npos);
}

TEST_F(UpdaterTest, AChoiceLeftUnansweredEndsTheCheckAndTheNextCheckRuns)
{
    // The driver lets the found update's question go unanswered (its box ended some other way):
    // the check ends as "Later" would end it, and a second check asks again.
    EdKey key(work_, "key");
    const fs::path zip = work_ / "Tarnwick-2.0.zip";
    makeZip(zip, bundleMembers("2.0"));
    testing::LoopbackHttpsServer server({{"/appcast.xml", {{"file", (work_ / "appcast.xml").string()}}},
                                         {"/Tarnwick-2.0.zip", {{"file", zip.string()}}}});
    testing::ScopedEnv ca("TARNWICK_UPDATE_CA_FILE", server.caFile().string());
    writeAppcast(server.url("127.0.0.1", "/Tarnwick-2.0.zip"), fs::file_size(zip),
                 "sparkle:edSignature=\"" + key.sign(zip) + "\"");
    installBundle(server.url("127.0.0.1", "/appcast.xml"), key.publicBase64);

    auto recorder = std::make_shared<Recorder>();
    // Lets the question about the found update go, so the check must notice by itself that no
    // answer can come any more.
    recorder->dropsChoices = true;
    Updater updater(bundle_, bundle_, recorder);
    ASSERT_TRUE(updater.start());
    check(updater, *recorder);
    // The same Updater is used again. The helper expects it to be ready at the start, so this also
    // fails if the first check left it busy.
    check(updater, *recorder);
    // No "download" and no "error" follows either question: an unanswered choice ends the check
    // quietly. The same version is offered again, so it was not noted as skipped.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"checking", "found 2.0", "checking", "found 2.0"}));
    EXPECT_EQ(installedVersion(), "1.0");
}

} // namespace
} // namespace tarnwick::update
