// Provider discovery over real bundles in an emulated Mac: each bundle's status from its
// Info.plist and contract file, the listing through the workspace, and the peer's listing.
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/TempDir.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/ProviderDiscovery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

namespace tarnwick::wyrlo {
// Readable failures: statuses by name, manifests as their JSON form.
inline void PrintTo(ProviderDiscovery::MetadataStatus status, std::ostream* os)
{
    *os << ProviderDiscovery::rawValue(status);
}
// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProviderManifest. Elsewhere it would be ignored without an error.
inline void PrintTo(const ProviderManifest& manifest, std::ostream* os)
{
    *os << manifest.toJson().dump();
}
} // namespace tarnwick::wyrlo

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::wyrlo;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::Url;
namespace fs = std::filesystem;
using Status = ProviderDiscovery::MetadataStatus;

namespace {

// Kept in the order of the fixture contract, because the tests compare it as a vector and as a
// JSON array.
const std::vector<std::string> kDocksActions{"pelloray.docks.read", "pelloray.docks.visibility",
                                             "pelloray.docks.observe"};

// Reads the fixture from the source tree as text. Tests write this text into their own bundles and
// leave the fixture file as it is.
std::string docksContract()
{
    return readFile(sourceDir() / "tests/fixtures/wyrlo/PellorayDocks.wyrlo.json");
}

// A contract document of exactly `size` bytes: the docks contract padded with blanks.
std::string paddedContract(std::size_t size)
{
    std::string text = docksContract();
    // Blanks after the JSON value are legal, so the padded text is still the same valid contract
    // and size is the one thing that changes. A size below the contract's own length would cut it
    // instead.
    text.resize(size, ' ');
    return text;
}

// Places an emulated Mac in a temporary folder and points the environment at it. Members are
// initialised in the order they are declared, so dir must stay first: the paths and the
// environment values are all built from it.
class ProviderDiscoveryTest : public ::testing::Test {
protected:
    TempDir dir{"tw-providers"};
    // The system root sorts before the home folder, as /Applications does before /Users.
    fs::path root = dir / "mac";
    fs::path home = dir / "users/me";
    fs::path applications = root / "Applications";
    ScopedEnv homeEnv{"HOME", home.string()};
    ScopedEnv rootEnv{"TARNWICK_ROOT", root.string()};
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", (dir / "run").string()};

    void SetUp() override
    {
        fs::create_directories(home / "Library/Caches");
        fs::create_directories(applications);
        // The XDG base directory rules ask for a runtime folder that its owner alone can access,
        // hence the mode 0700 set next.
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
    }

    // Builds the Info.plist of a valid provider. The contract argument selects the variant: left
    // out it names the right file, nullopt omits the key, and another value puts wrong text or a
    // wrong type under it.
    static PlistDictionary providerInfo(const std::string& id, std::optional<PlistValue> contract = PlistValue(
                                                                     std::string(ProviderDiscovery::contractFileName)))
    {
        // The scheme sits three levels down, in a list inside a dictionary inside the list of URL
        // types. This is what makes the listing take the bundle for a provider.
        PlistDictionary info{{"CFBundleIdentifier", PlistValue(id)},
                             {"CFBundleURLTypes",
                              PlistValue(platform::PlistArray{PlistValue(PlistDictionary{
                                  {"CFBundleURLName", PlistValue(id)},
                                  {"CFBundleURLSchemes", PlistValue(platform::PlistArray{PlistValue(
                                                             std::string(ProviderDiscovery::providerScheme))})}})})}};
        if (contract)
            info.emplace(std::string(ProviderDiscovery::contractKey), *contract);
        return info;
    }

    // A bundle with this Info.plist and, when given, this contract file.
    static fs::path bundle(const fs::path& path, const PlistDictionary& info,
                           std::optional<std::string> contract = docksContract())
    {
        fs::create_directories(path / "Contents/MacOS");
        fs::create_directories(path / "Contents/Resources");
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns a path.
        EXPECT_TRUE(platform::Plist::writeFile(path / "Contents/Info.plist", PlistValue(info), platform::PlistFormat::XML));
        if (contract)
            writeFile(path / "Contents/Resources" / std::string(ProviderDiscovery::contractFileName), *contract);
        return path;
    }

    // Reads one bundle directly, without the listing, so neither its place nor its scheme decides
    // whether there is a result. The flag marks the URL as a folder, and expected URLs must be
    // built the same way to be equal.
    static ProviderDiscovery::Candidate candidateAt(const fs::path& path)
    {
        return ProviderDiscovery::candidate(Url::fileURL(path, true));
    }
};

// ---- one bundle ----

struct BundleCase {
    // Also used as a folder name for the case, so it must be unique in the table and must not
    // contain a slash.
    std::string name;
    std::function<void(const fs::path& bundle, const fs::path& scratch)> arrange; // after a valid provider is made
    Status status;
    // False for the cases where Info.plist gives no usable dictionary, since the id can come from
    // nowhere else.
    bool hasBundleID = true;
};

// The cases show how the statuses divide. Without a usable Info.plist the bundle is unavailable,
// and without a text under the contract key it is missing. A wrong file name, a link that leads
// out of Resources or bad contents make it invalid. A contract that is absent, of the wrong kind,
// too large or unreadable is unavailable.
TEST_F(ProviderDiscoveryTest, EachBundleLayoutGivesItsStatus)
{
    const fs::path contract = fs::path("Contents/Resources") / std::string(ProviderDiscovery::contractFileName);
    // Writes a whole new Info.plist with the same bundle id, so just the contract key differs. A
    // failed ASSERT leaves this lambda but not the test around it.
    const auto setContractKey = [](const fs::path& b, PlistValue value) {
        auto info = providerInfo("com.ovrinstudio.Pelloray", value);
        ASSERT_TRUE(platform::Plist::writeFile(b / "Contents/Info.plist", PlistValue(info)));
    };
    const std::vector<BundleCase> cases{
        {"valid docks contract", [](auto&, auto&) {}, Status::available},
        {"binary Info.plist",
         [](const fs::path& b, auto&) {
             // The same values are written back in the other format, so the status must not depend
             // on how the plist is encoded.
             auto info = platform::Plist::readFile(b / "Contents/Info.plist");
             ASSERT_TRUE(platform::Plist::writeFile(b / "Contents/Info.plist", *info, platform::PlistFormat::Binary));
         },
         Status::available},
        {"contract of exactly 65536 bytes",
         [&](const fs::path& b, auto&) { writeFile(b / contract, paddedContract(65536)); }, Status::available},
        {"contract is a link to a file in Resources",
         [&](const fs::path& b, auto&) {
             // The link target is relative and resolves from the folder of the link, so it ends
             // inside Resources. A link as such is accepted; where it leads is what counts.
             fs::rename(b / contract, b / "Contents/Resources/docks.json");
             fs::create_symlink("docks.json", b / contract);
         },
         Status::available},
        {"Resources is a link to a folder holding the contract",
         [&](const fs::path& b, const fs::path& scratch) {
             fs::create_directories(scratch);
             fs::rename(b / "Contents/Resources", scratch / "Resources");
             // Here the whole folder lies outside the bundle and the contract is still accepted,
             // so the border is the resolved Resources folder and not the bundle path. The next
             // case links the file alone and is refused.
             fs::create_symlink(scratch / "Resources", b / "Contents/Resources");
         },
         Status::available},
        {"contract is a link out of Resources",
         [&](const fs::path& b, const fs::path& scratch) {
             writeFile(scratch / "Contract.wyrlo.json", docksContract());
             fs::remove(b / contract);
             fs::create_symlink(scratch / "Contract.wyrlo.json", b / contract);
         },
         Status::invalid},
        {"contract is a link to Contents",
         [&](const fs::path& b, auto&) {
             writeFile(b / "Contents/Contract.wyrlo.json", docksContract());
             fs::remove(b / contract);
             // The target has the right name and valid contents and is still inside the bundle,
             // but one level above Resources. That is enough to refuse it.
             fs::create_symlink("../Contract.wyrlo.json", b / contract);
         },
         Status::invalid},
        {"contract is a dangling link out of Resources",
         [&](const fs::path& b, const fs::path& scratch) {
             fs::remove(b / contract);
             // Invalid, although a contract that is simply absent is unavailable: where the link
             // leads is judged before whether anything exists there.
             fs::create_symlink(scratch / "gone.json", b / contract);
         },
         Status::invalid},
        {"contract of 65537 bytes", [&](const fs::path& b, auto&) { writeFile(b / contract, paddedContract(65537)); },
         Status::unavailable},
        {"no contract file", [&](const fs::path& b, auto&) { fs::remove(b / contract); }, Status::unavailable},
        {"contract is a folder",
         [&](const fs::path& b, auto&) {
             fs::remove(b / contract);
             // A folder can be opened for reading like a file, so a successful open is not enough;
             // the kind of the entry has to be checked too.
             fs::create_directory(b / contract);
         },
         Status::unavailable},
        {"contract is a FIFO (the open must not block)",
         [&](const fs::path& b, auto&) {
             fs::remove(b / contract);
             // Opening a FIFO for reading normally waits for a writer, and none comes here. A
             // blocking open would therefore hang the test instead of failing it.
             ASSERT_EQ(::mkfifo((b / contract).c_str(), 0600), 0);
         },
         Status::unavailable},
        {"contract is unreadable", [&](const fs::path& b, auto&) { fs::permissions(b / contract, fs::perms::none); },
         Status::unavailable},
        {"contract is not a valid contract",
         [&](const fs::path& b, auto&) { writeFile(b / contract, R"({"schemaVersion": 1})"); }, Status::invalid},
        {"contract is not JSON", [&](const fs::path& b, auto&) { writeFile(b / contract, "not json"); },
         Status::invalid},
        {"contract key in other letter case, no file at all",
         [&](const fs::path& b, auto&) {
             // With the file gone as well, the status would be unavailable if the file were looked
             // for first. Invalid shows that the key's text is compared first, and exactly.
             fs::remove(b / contract);
             setContractKey(b, PlistValue("contract.wyrlo.json"));
         },
         Status::invalid},
        {"contract key with a folder in front",
         [&](const fs::path& b, auto&) { setContractKey(b, PlistValue("Resources/Contract.wyrlo.json")); },
         Status::invalid},
        {"contract key is a number", [&](const fs::path& b, auto&) { setContractKey(b, PlistValue(1)); },
         Status::missing},
        {"no contract key",
         [&](const fs::path& b, auto&) {
             ASSERT_TRUE(platform::Plist::writeFile(b / "Contents/Info.plist",
                                                    PlistValue(providerInfo("com.ovrinstudio.Pelloray", std::nullopt))));
         },
         Status::missing},
        {"no Info.plist", [](const fs::path& b, auto&) { fs::remove(b / "Contents/Info.plist"); }, Status::unavailable,
         false},
        {"Info.plist is a link",
         [](const fs::path& b, auto&) {
             // The link stays inside Contents and leads to a good plist, yet it is refused. The
             // tolerance for links shown above holds for the contract and not for Info.plist.
             fs::rename(b / "Contents/Info.plist", b / "Contents/Real.plist");
             fs::create_symlink("Real.plist", b / "Contents/Info.plist");
         },
         Status::unavailable, false},
        {"Info.plist is an array",
         [](const fs::path& b, auto&) {
             // A well-formed property list whose top value is not a dictionary, so there is
             // nothing to look keys up in.
             ASSERT_TRUE(platform::Plist::writeFile(b / "Contents/Info.plist",
                                                    PlistValue(platform::PlistArray{PlistValue("x")})));
         },
         Status::unavailable, false},
        {"Info.plist is not a property list",
         [](const fs::path& b, auto&) { writeFile(b / "Contents/Info.plist", "<plist><dict><key>"); },
         Status::unavailable, false},
        {"Info.plist of 65537 bytes",
         [](const fs::path& b, auto&) {
             auto text = platform::Plist::toXML(PlistValue(providerInfo("com.ovrinstudio.Pelloray")));
             // Line breaks after the closing tag are legal XML, so the plist would still parse. It
             // is one byte over 65536, and the size alone makes it unavailable.
             text.resize(65537, '\n');
             writeFile(b / "Contents/Info.plist", text);
         },
         Status::unavailable, false},
    };
    for (const auto& c : cases) {
        // The text must equal the name in the table. If one is changed without the other, this
        // case runs as root, who can read the file, and fails.
        if (c.name == "contract is unreadable" && ::geteuid() == 0)
            continue; // root reads every file
        SCOPED_TRACE(c.name);
        // Each case has its own parent folder while the bundle itself is always Pelloray.app, so
        // one expected name fits the whole table.
        const fs::path path = applications / (c.name + "/Pelloray.app");
        bundle(path, providerInfo("com.ovrinstudio.Pelloray"));
        // The second path lies outside the bundle and does not exist yet. A case that needs it
        // creates it.
        c.arrange(path, dir / (c.name + " elsewhere"));
        auto found = candidateAt(path);
        EXPECT_EQ(found.metadataStatus, c.status);
        EXPECT_EQ(found.url, Url::fileURL(path, true));
        // Holds for the cases without a readable Info.plist too, since the name then comes from
        // the file name.
        EXPECT_EQ(found.name, "Pelloray");
        EXPECT_EQ(found.bundleID, c.hasBundleID ? std::optional<std::string>("com.ovrinstudio.Pelloray") : std::nullopt);
        if (c.status == Status::available) {
            // Fatal, because the next line dereferences the optional.
            ASSERT_TRUE(found.manifest);
            EXPECT_EQ(*found.manifest, (ProviderManifest{1, "com.ovrin.pelloray.docks", "1.0.0", kDocksActions}));
        } else {
            // A manifest comes with the status available and with no other, so callers can rely on
            // the two going together.
            EXPECT_EQ(found.manifest, std::nullopt);
        }
    }
}

TEST_F(ProviderDiscoveryTest, TheNameIsADisplayNameTextElseTheFileNameWithoutItsExtension)
{
    auto info = providerInfo("com.ovrin.one");
    info["CFBundleDisplayName"] = PlistValue("Pelloray Five");
    EXPECT_EQ(candidateAt(bundle(applications / "One.app", info)).name, "Pelloray Five");

    // The same dictionary is changed further, now with numbers where text belongs. Both are
    // treated as absent: the name falls back to the file name and the id is empty, but the status
    // stays available because it does not need an id.
    info["CFBundleDisplayName"] = PlistValue(5);
    info["CFBundleIdentifier"] = PlistValue(42);
    auto numeric = candidateAt(bundle(applications / "Ovrin.Docks.app", info));
    // Only the last extension is removed: Ovrin.Docks.app gives Ovrin.Docks and not Ovrin.
    EXPECT_EQ(numeric.name, "Ovrin.Docks");
    EXPECT_EQ(numeric.bundleID, std::nullopt);
    EXPECT_EQ(numeric.metadataStatus, Status::available);

    // A folder that is no bundle at all still becomes a candidate.
    fs::create_directories(applications / "Empty.app");
    auto empty = candidateAt(applications / "Empty.app");
    EXPECT_EQ(empty, (ProviderDiscovery::Candidate{Url::fileURL(applications / "Empty.app", true), std::nullopt,
                                                   "Empty", std::nullopt, Status::unavailable}));
}

// Names must survive the round trip, and nothing is trimmed or folded on the way back: a capital
// letter or a trailing blank is enough to get nullopt.
TEST_F(ProviderDiscoveryTest, StatusesReadBackOnlyFromTheirExactNames)
{
    for (auto status : {Status::unavailable, Status::missing, Status::invalid, Status::available})
        EXPECT_EQ(ProviderDiscovery::metadataStatus(ProviderDiscovery::rawValue(status)), status);
    for (std::string_view raw : {"Available", "available ", "", "unknown"})
        EXPECT_EQ(ProviderDiscovery::metadataStatus(raw), std::nullopt) << raw;
}

// ---- the bounded read ----

TEST_F(ProviderDiscoveryTest, ABoundedReadRefusesLinksFifosFoldersAndOversizeFiles)
{
    const fs::path folder = dir / "files";
    writeFile(folder / "small", "abc");
    // The limit is inclusive: 65536 bytes are read in full, and one byte more is refused.
    writeFile(folder / "limit", std::string(65536, 'x'));
    writeFile(folder / "over", std::string(65537, 'x'));
    fs::create_symlink("small", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const auto read = [&](const std::string& name) { return readBoundedFile(Url::fileURL(folder / name, false)); };
    // Turns the thrown error into a value to compare. A read that wrongly succeeds gives nullopt
    // and so fails the comparison as well.
    const auto error = [&](const std::string& name) -> std::optional<WyrloError> {
        try {
            read(name);
        } catch (const WyrloError& e) {
            return e;
        }
        return std::nullopt;
    };
    EXPECT_EQ(read("small"), "abc");
    EXPECT_EQ(read("limit").size(), 65536u);
    // The two errors tell apart how far the read got. Something that is there but has the wrong
    // size or kind is an invalidFrame; a link or a missing file is unavailable.
    EXPECT_EQ(error("over"), WyrloError::Case::invalidFrame);
    EXPECT_EQ(error("fifo"), WyrloError::Case::invalidFrame);
    EXPECT_EQ(error(""), WyrloError::Case::invalidFrame); // the folder itself
    // The target is the small file that was just read without trouble, so it is the link itself
    // that is refused.
    EXPECT_EQ(error("link"), WyrloError::Case::unavailable);
    EXPECT_EQ(error("missing"), WyrloError::Case::unavailable);
    // A URL that is not a file URL has no path to open and must end in the same error type.
    EXPECT_THROW(readBoundedFile(*Url::parse("wyrlo-spike-provider://discover")), WyrloError);
}

TEST_F(ProviderDiscoveryTest, ABoundedReadInAFolderReadsFromTheFolderThatWasOpened)
{
    writeFile(dir / "checked/Contract.wyrlo.json", "checked");
    writeFile(dir / "other/Contract.wyrlo.json", "other");
    // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
    // out of child processes.
    int folder = ::open((dir / "checked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The checked path now leads elsewhere; the descriptor still names the folder that was checked.
    fs::rename(dir / "checked", dir / "moved");
    fs::create_symlink(dir / "other", dir / "checked");
    // The path would now give "other". Reading relative to the descriptor closes the gap between
    // checking a folder and reading from it.
    EXPECT_EQ(readBoundedFile(folder, "Contract.wyrlo.json"), "checked");
    // A link put in place of the file is refused, not followed.
    fs::remove(dir / "moved/Contract.wyrlo.json");
    fs::create_symlink(dir / "other/Contract.wyrlo.json", dir / "moved/Contract.wyrlo.json");
    EXPECT_THROW(readBoundedFile(folder, "Contract.wyrlo.json"), WyrloError);
    ::close(folder);
}

// ---- the listing ----

TEST_F(ProviderDiscoveryTest, TheListingHasEveryProviderOnceInPathOrderWithItsOwnStatus)
{
    auto zed = bundle(applications / "Zed.app", providerInfo("com.ovrin.zed"));
    // The contract parses as JSON but lacks what a contract needs, so the bundle is listed as
    // invalid and not left out. It also sits one folder deeper than the others.
    auto broken = bundle(applications / "Ovrin/Broken.app", providerInfo("com.ovrin.broken"), "{}");
    // Has the provider scheme but no contract key. The scheme alone decides that it is listed; the
    // key only affects its status.
    auto alpha = bundle(home / "Applications/Alpha.app", providerInfo("com.ovrin.alpha", std::nullopt));
    auto downloaded = bundle(home / "Downloads/Pelloray.app", providerInfo("com.ovrinstudio.Pelloray"));
    // Not listed: no provider scheme, and a registered bundle that is gone.
    auto info = providerInfo("com.ovrin.consumer");
    // Overwrites the URL types and leaves the contract key and file in place, so the scheme is the
    // one reason for this bundle to be absent.
    info["CFBundleURLTypes"] = PlistValue(platform::PlistArray{PlistValue(PlistDictionary{
        {"CFBundleURLSchemes", PlistValue(platform::PlistArray{PlistValue("wyrlo-spike-consumer")})}})});
    bundle(applications / "Consumer.app", info);
    auto gone = bundle(home / "Downloads/Gone.app", providerInfo("com.ovrin.gone"));
    auto& workspace = platform::Workspace::shared();
    workspace.registerApplication(Url::fileURL(downloaded, true));
    workspace.registerApplication(Url::fileURL(gone, true));
    // Removed after registering, so the workspace is left with an entry that leads nowhere and the
    // listing has to drop it.
    fs::remove_all(gone);
    // Zed is both in the Applications folder and registered, under a path with "." in it.
    workspace.registerApplication(Url::fileURL(applications / "./Zed.app", true));

    auto found = ProviderDiscovery::candidates();
    std::vector<std::pair<fs::path, Status>> listed;
    for (const auto& c : found)
        listed.emplace_back(c.url.filePath(), c.metadataStatus);
    // The order is by path and not by source or status. "Ovrin/Broken.app" precedes "Zed.app"
    // because O sorts before Z, and under the home folder Applications precedes Downloads.
    EXPECT_EQ(listed, (std::vector<std::pair<fs::path, Status>>{{applications / "Ovrin/Broken.app", Status::invalid},
                                                                {zed, Status::available},
                                                                {alpha, Status::missing},
                                                                {downloaded, Status::available}}));
    // Fatal, since the lines below index up to found[3].
    ASSERT_EQ(found.size(), 4u);
    // The listed URL is the standardized one, without the "./" under which Zed was registered.
    // That common form is what lets both sources count as one provider.
    EXPECT_EQ(found[1].url, Url::fileURL(zed, true).standardizedFileURL());
    EXPECT_EQ(found[1].bundleID, "com.ovrin.zed");
    EXPECT_EQ(found[3].manifest->actions, kDocksActions);
}

TEST_F(ProviderDiscoveryTest, TheSchemeMatchesInAnyLetterCase)
{
    auto info = providerInfo("com.ovrin.upper");
    // URL schemes do not depend on letter case. The matching one also stands second in its list,
    // so looking at the first entry alone would miss it.
    info["CFBundleURLTypes"] = PlistValue(platform::PlistArray{PlistValue(PlistDictionary{
        {"CFBundleURLSchemes", PlistValue(platform::PlistArray{PlistValue("other"), PlistValue("Wyrlo-Spike-Provider")})}})});
    auto upper = bundle(applications / "Upper.app", info);
    auto found = ProviderDiscovery::candidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url.filePath(), upper);
}

// ---- the test peer ----

std::vector<nlohmann::ordered_json> peerLines(const std::vector<std::string>& args)
{
    // Runs the peer as a separate process and returns its output, one parsed document per line. No
    // environment is set in the request, yet the peer has to find the fixture's bundles, so it
    // depends on inheriting HOME and TARNWICK_ROOT.
    platform::ProcessRequest request;
    request.program = libexecDir() / "wyrlo-peer";
    request.args = {"list-providers"};
    request.args.insert(request.args.end(), args.begin(), args.end());
    // Bounds the run, so a peer that hangs ends as a failed test.
    request.timeLimit = std::chrono::seconds(60);
    auto result = platform::ProcessRunner().run(request);
    // Shows the peer's error output when it fails. The test goes on, and the callers then stop at
    // their check of the number of lines.
    EXPECT_TRUE(result.succeeded()) << result.err;
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(result.out);
    // Each line must be complete JSON by itself. A stray message or an empty line on standard
    // output makes parse() throw and fails the test.
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
}

TEST_F(ProviderDiscoveryTest, ThePeerListsCandidatesAsOneJSONLineEach)
{
    auto pelloray = bundle(applications / "Pelloray.app", providerInfo("com.ovrinstudio.Pelloray"));
    auto info = providerInfo("com.ovrin.plain", std::nullopt);
    info["CFBundleDisplayName"] = PlistValue("Plain Provider");
    auto plain = bundle(home / "Applications/Plain.app", info);

    auto listed = peerLines({});
    ASSERT_EQ(listed.size(), 2u);
    // Comparing the dumped text fixes the key order too, which ordered_json preserves. An
    // additional or reordered key in the peer's output fails here.
    EXPECT_EQ(listed[0].dump(), nlohmann::ordered_json({{"url", Url::fileURL(pelloray, true).string()},
                                                         {"bundleID", "com.ovrinstudio.Pelloray"},
                                                         {"name", "Pelloray"},
                                                         {"metadataStatus", "available"},
                                                         {"actions", kDocksActions}})
                                    .dump());
    // Without a manifest the actions are null, which differs from an empty list and from leaving
    // the key out.
    EXPECT_EQ(listed[1].dump(), nlohmann::ordered_json({{"url", Url::fileURL(plain, true).string()},
                                                         {"bundleID", "com.ovrin.plain"},
                                                         {"name", "Plain Provider"},
                                                         {"metadataStatus", "missing"},
                                                         {"actions", nullptr}})
                                    .dump());

    // Bundles given by path are read as given, listed or not, in the order given.
    fs::create_directories(dir / "loose/Nothing.app");
    // The first path has no Info.plist, so its line shows what remains: the URL, the name from the
    // file name, and null for the id and the actions.
    auto given = peerLines({(dir / "loose/Nothing.app").string(), plain.string()});
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0].dump(), nlohmann::ordered_json({{"url", Url::fileURL(dir / "loose/Nothing.app", true).string()},
                                                        {"bundleID", nullptr},
                                                        {"name", "Nothing"},
                                                        {"metadataStatus", "unavailable"},
                                                        {"actions", nullptr}})
                                   .dump());
    EXPECT_EQ(given[1]["name"], "Plain Provider");
}

} // namespace
