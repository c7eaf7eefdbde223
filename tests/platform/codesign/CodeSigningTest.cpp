// Signatures of bundles, checked by the library and by `ovrin-codesign verify`: a valid bundle,
// and every way of breaking one; requirements; hostile manifests and certificates; the hash cache.
#include "platform/codesign/CodeSigning.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace tarnwick::platform::codesign;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Builds small signed bundles in a temporary folder, breaks them one way at a time, and checks
// that StaticCode and the ovrin-codesign program refuse them for the expected reason. The fixture
// signs a new bundle for each test, and resignManifest signs a changed manifest again so that a
// test gets past the signature to the checks on its content. Hashes are cached across
// verifications, so tests that depend on the cache either clear it or wait until files are old
// enough to enter it. The remaining tests give requirements, manifests and certificates straight
// to their parsers, or make their own bundle or key.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits until every file under `root` was last changed, in content or status, over a second ago
// by the system clock: the hash cache keeps the hashes of such files only. The change time cannot
// be set back (utimensat sets the access and modification times), so this is waited for.
bool waitUntilSettled(const fs::path& root)
{
    auto settled = [&] {
        // The real-time clock, since file times are on that clock too.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The nanosecond part may be negative and the sum is still right: from 8.9 s to 10.1 s
        // gives 2 s less 0.8 s, which is 1.2 s.
        auto age = [&](const timespec& t) {
            return std::chrono::seconds(now.tv_sec - t.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - t.tv_nsec);
        };
        // With an error code the walk does not throw. A missing folder or a failed step ends the
        // loop, and the result is then "not settled".
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            // lstat looks at a link itself, not at the file it points to.
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || age(st.st_mtim) < std::chrono::seconds(1)
                || age(st.st_ctim) < std::chrono::seconds(1))
                return false;
        }
        return !error;
    };
    // At most 500 waits of 20 ms, about 10 seconds.
    for (int i = 0; i < 500 && !settled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop ends either settled or out of tries, so the state is asked once more.
    return settled();
}

struct VerifyOutput {
    int status = -1;
    std::string out;
};

// Runs ovrin-codesign with a limit of 60 seconds and keeps its exit status and output. The tests
// expect status 0 for a valid bundle and 1 for an invalid one.
VerifyOutput runTool(std::vector<std::string> args)
{
    ProcessRequest request;
    request.program = libexecProgram("ovrin-codesign");
    request.args = std::move(args);
    request.timeLimit = std::chrono::seconds(60);
    auto result = ProcessRunner().run(request);
    return {result.exitStatus, result.out};
}

// Holds a signed bundle with two text files and a link between them, enough for each kind of
// change to be made. Some tests call SetUp again to get a fresh bundle for each of their cases.
class CodeSigningTest : public ::testing::Test {
protected:
    TempDir dir{"tw-codesign"};
    // Built from dir, so it has to be declared after it.
    fs::path bundle = dir / "Peer.app";

    void SetUp() override
    {
        BundleSpec spec;
        spec.identifier = "com.ovrin.TestPeer";
        makeBundle(bundle, spec);
        writeText(bundle / "Contents/Resources/a.txt", "alpha");
        writeText(bundle / "Contents/Resources/b.txt", "beta");
        fs::create_symlink("a.txt", bundle / "Contents/Resources/link.txt");
        // Signing comes last because it seals what is there: a file written later would count as
        // added.
        signWith(bundle, Signer::development);
    }

    // Re-signs a manifest changed by `edit` with the development key, so only its content is judged.
    void resignManifest(const std::function<void(nlohmann::json&)>& edit)
    {
        const fs::path folder = bundle / "Contents/_CodeSignature";
        auto json = nlohmann::json::parse(readText(folder / "CodeResources.json"));
        edit(json);
        // The text is made once, and the same bytes are written and signed. The signature covers
        // bytes, not JSON values, so even different spacing would break it.
        const std::string text = json.dump(1) + "\n";
        writeText(folder / "CodeResources.json", text);
        // The same signer as in SetUp, so the team certificate already in the folder still belongs
        // to the key.
        auto s = loadSigner(Signer::development);
        auto signature = s.key.sign(text);
        writeText(folder / "CodeSignature", std::string(signature.begin(), signature.end()));
    }
};

TEST_F(CodeSigningTest, ASignedBundleIsValidForItsIdentifierAndTeam)
{
    const std::string team(buildTeamIdentifier());
    // All three parts of a requirement at once: anchor, identifier and team.
    auto requirement = Requirement::compile("anchor apple generic and identifier \"com.ovrin.TestPeer\" and "
                                            "certificate leaf[subject.OU] = \"" + team + "\"");
    ASSERT_TRUE(requirement);
    auto valid = StaticCode(bundle).validResources(&*requirement);
    ASSERT_TRUE(valid) << valid.error().reason;
    EXPECT_EQ(valid->info.identifier, "com.ovrin.TestPeer");
    EXPECT_EQ(valid->info.teamIdentifier, team);
    EXPECT_EQ(valid->info.entitlements["com.apple.application-identifier"], team + ".com.ovrin.TestPeer");
    // The link is sealed by its text, not by what it points at.
    ASSERT_TRUE(valid->files.contains("Resources/link.txt"));
    EXPECT_EQ(valid->files.at("Resources/link.txt").symlink, "a.txt");
    // The manifest cannot list itself, since it would have to contain its own hash.
    EXPECT_FALSE(valid->files.contains("_CodeSignature/CodeResources.json"));

    // The same bundle through the command line, where the requirement is given as options.
    auto cli = runTool({"verify", "--identifier", "com.ovrin.TestPeer", "--team", team, bundle.string()});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out, "valid: identifier=com.ovrin.TestPeer team=" + team + "\n");
}

// Each case breaks the bundle one way; the library and the tool both refuse it.
TEST_F(CodeSigningTest, EveryTamperingIsInvalid)
{
    const std::string team(buildTeamIdentifier());
    // The requirement arguments are pairs of option and value. The tool gets them as they are, and
    // the loop below turns them into requirement text for the library. The reason needs to contain
    // reasonPart only, not equal it.
    struct Case {
        const char* name;
        std::function<void()> tamper;
        std::vector<std::string> requirementArgs;
        const char* reasonPart;
    };
    const std::vector<Case> cases = {
        {"unsigned", [&] { fs::remove_all(bundle / "Contents/_CodeSignature"); }, {}, "not signed"},
        {"file changed", [&] { writeText(bundle / "Contents/Resources/a.txt", "alphA"); }, {}, "a file changed: Resources/a.txt"},
        {"file added", [&] { writeText(bundle / "Contents/Resources/new.txt", "x"); }, {}, "a file was added: Resources/new.txt"},
        {"file removed", [&] { fs::remove(bundle / "Contents/Resources/b.txt"); }, {}, "a file was removed: Resources/b.txt"},
        {"link retargeted",
         [&] {
             // The old link has to go first, as create_symlink fails on a name that exists.
             fs::remove(bundle / "Contents/Resources/link.txt");
             fs::create_symlink("b.txt", bundle / "Contents/Resources/link.txt");
         },
         {}, "a link changed: Resources/link.txt"},
        {"executable replaced", [&] { writeText(bundle / "Contents/MacOS/TestPeer", "#!/bin/sh\nexit 1\n"); }, {}, "a file changed: MacOS/TestPeer"},
        {"entitlements edited",
         [&] {
             // The manifest is edited but not signed again, unlike in resignManifest, so the
             // signature itself has to catch it.
             const fs::path file = bundle / "Contents/_CodeSignature/CodeResources.json";
             auto json = nlohmann::json::parse(readText(file));
             json["entitlements"]["com.apple.security.get-task-allow"] = true;
             writeText(file, json.dump(1) + "\n");
         },
         {}, "the signature does not verify"},
        {"other team", [&] { signWith(bundle, Signer::foreign); }, {"--team", team}, "signed by team"},
        {"unknown anchor", [&] { signWith(bundle, Signer::unknownAnchor); }, {}, "anchor is not trusted"},
        {"signed as Y for X", [&] { signWith(bundle, Signer::development, "com.ovrin.Other"); },
         {"--identifier", "com.ovrin.TestPeer"}, "signed as \"com.ovrin.Other\""},
        {"../x in a manifest",
         [&] { resignManifest([](nlohmann::json& j) { j["files"]["../x"] = {{"sha256", std::string(64, '0')}}; }); },
         {}, "unsafe path: ../x"},
        {"a folder swapped for a link",
         [&] {
             // Each file can still be read through the link with its old content, so comparing
             // hashes alone would find nothing; the link in place of the folder has to be noticed.
             fs::rename(bundle / "Contents/Resources", dir / "Resources");
             fs::create_symlink(dir / "Resources", bundle / "Contents/Resources");
         },
         {}, "Resources"},
        {"a FIFO", [&] { ::mkfifo((bundle / "Contents/Resources/pipe").c_str(), 0600); }, {}, "cannot be signed: Resources/pipe"},
        {"team certificate of another team",
         [&] {
             // The certificate now names another team's key while the signature is still the one
             // made with the development key.
             auto foreign = loadSigner(Signer::foreign).certificate.encode();
             writeText(bundle / "Contents/_CodeSignature/TeamCertificate.json", foreign);
         },
         {}, "does not verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly signed bundle. This relies on makeBundle replacing the old
        // one, because create_symlink in SetUp throws if the link is still there.
        SetUp();
        c.tamper();
        std::optional<Requirement> requirement;
        std::string text = "anchor apple generic";
        // Takes the arguments two at a time: "--team" with T adds a condition on the certificate's
        // subject.OU, and the other option adds one on the identifier. With no arguments the
        // anchor alone is required.
        for (std::size_t i = 0; i + 1 < c.requirementArgs.size(); i += 2)
            text += c.requirementArgs[i] == "--team"
                      ? " and certificate leaf[subject.OU] = \"" + c.requirementArgs[i + 1] + "\""
                      : " and identifier \"" + c.requirementArgs[i + 1] + "\"";
        requirement = Requirement::compile(text).value();
        auto result = StaticCode(bundle).checkValidity(&*requirement);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().reason.find(c.reasonPart), std::string::npos) << result.error().reason;

        // The tool takes its options first and the bundle's path last.
        auto args = std::vector<std::string>{"verify"};
        args.insert(args.end(), c.requirementArgs.begin(), c.requirementArgs.end());
        args.push_back(bundle.string());
        auto cli = runTool(args);
        EXPECT_EQ(cli.status, 1);
        EXPECT_EQ(cli.out.rfind("invalid: ", 0), 0u) << cli.out;
        // Clears away the folder that the link case moved out of the bundle; in the other cases
        // there is nothing to remove, which is no error.
        fs::remove_all(dir / "Resources");
    }
}

// What this process has read so far through read(2) and its kin.
std::uint64_t bytesReadSoFar()
{
    std::ifstream in("/proc/self/io");
    // The file holds lines such as "rchar: 1234", so it is read as pairs of word and number, and
    // the word keeps its colon.
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// truncate lengthens a file with a hole, so a file of 4 GiB takes almost no disk space and no time
// to write.
void growSparse(const fs::path& file, std::uint64_t size)
{
    // truncate does not create a file, so an empty one is made first.
    if (!fs::exists(file))
        writeText(file, "");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0) << file;
}

// A copy padded with large sparse files, or with a sealed file grown to one, is refused from its
// file list alone: not one large file is read.
TEST_F(CodeSigningTest, APaddedBundleIsRefusedBeforeAnyLargeRead)
{
    // The suffix makes the shift 64 bits wide; 4 shifted by 30 does not fit in a 32-bit int.
    constexpr std::uint64_t k4GiB = 4ull << 30;
    struct Case {
        const char* name;
        std::function<void()> pad;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"four 4 GiB files added",
         [&] {
             // All four are foreign to the manifest, and the reason is expected to name the first
             // of them, pad-0.
             for (int i = 0; i < 4; ++i)
                 growSparse(bundle / ("Contents/Resources/pad-" + std::to_string(i) + ".bin"), k4GiB);
         },
         "a file was added: Resources/pad-0.bin"},
        {"a sealed file grown to 4 GiB", [&] { growSparse(bundle / "Contents/Resources/b.txt", k4GiB); },
         "a file changed: Resources/b.txt"},
        {"a large file in a new folder", [&] { growSparse(bundle / "Contents/A/pad.bin", k4GiB); },
         "a file was added: A/pad.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the padding of the case before.
        fs::remove_all(bundle);
        SetUp();
        c.pad();
        // With cached hashes a verification could read little for the wrong reason. With the cache
        // empty, a low count means that the large files were not opened for hashing.
        clearHashCache();
        // Taken after the bundle is made and padded, so only the verification is counted.
        const auto before = bytesReadSoFar();
        auto result = StaticCode(bundle).checkValidity();
        const auto read = bytesReadSoFar() - before;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().reason, c.reason);
        // The limit is 1 MiB: room for the manifest, the certificate and the small files, but far
        // below a single 4 GiB file.
        EXPECT_LT(read, 1u << 20) << "bytes read";
    }
}

// Bundles signed before sizes were sealed still verify, and still fail on a file of another size
// (now found by its hash).
TEST_F(CodeSigningTest, ManifestsWithoutSizesStillVerify)
{
    resignManifest([](nlohmann::json& j) {
        // Checks that signing writes format 2 now; otherwise this test would not be turning a new
        // manifest into an old one.
        EXPECT_EQ(j["format"], 2);
        j["format"] = 1;
        // Format 1 refuses entries that have a size, so every size must go along with the format
        // number. Links have none, and erasing a missing key does nothing.
        for (auto& [path, entry] : j["files"].items())
            entry.erase("size");
    });
    EXPECT_TRUE(StaticCode(bundle).checkValidity());
    // The longer file is not caught by a size, as none is sealed, but the reason given is the same
    // as in format 2.
    writeText(bundle / "Contents/Resources/b.txt", "beta, longer");
    auto result = StaticCode(bundle).checkValidity();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, "a file changed: Resources/b.txt");
}

TEST(CodeSigningBuildTest, TheBuiltTarnwickBundleIsValid)
{
    // The path of the built bundle comes from the environment, and the test fails when it is not
    // set.
    const char* bundle = std::getenv("TARNWICK_BUNDLE");
    ASSERT_NE(bundle, nullptr);
    auto cli = runTool({"verify", "--identifier", "com.ovrin.Tarnwick", "--team", std::string(buildTeamIdentifier()),
                        bundle});
    EXPECT_EQ(cli.status, 0) << cli.out;
    EXPECT_EQ(cli.out, "valid: identifier=com.ovrin.Tarnwick team=" + std::string(buildTeamIdentifier()) + "\n");
}

TEST(RequirementTest, OnlyTheAnchorWithIdentifierAndTeamIsUnderstood)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    // The grammar is fixed: the anchor, then optionally the identifier, then optionally the team.
    // The same parts in another order are refused, as are "or", an empty or unquoted identifier,
    // an unclosed quote and other certificate fields.
    const Case cases[] = {
        {"anchor apple generic", true},
        {"anchor apple generic and identifier \"com.a.b\"", true},
        {"anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"", true},
        {"anchor apple generic and identifier \"com.a.b\" and certificate leaf[subject.OU] = \"ABCDE12345\"", true},
        {"anchor apple", false},
        {"anchor apple generic or identifier \"x\"", false},
        {"anchor apple generic and identifier \"com.a.b", false},
        {"anchor apple generic and identifier \"\"", false},
        {"anchor apple generic and identifier com.a.b", false},
        {"anchor apple generic and certificate leaf[subject.CN] = \"T\"", false},
        {"anchor apple generic and certificate leaf[subject.OU] = \"T\" and identifier \"x\"", false},
        {"identifier \"com.a.b\"", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Requirement::compile(c.text).has_value(), c.accepted) << c.text;
    auto r = Requirement::compile("anchor apple generic and identifier \"com.a.b\" and certificate leaf[subject.OU] = \"T1\"");
    // Both parts must match exactly: "com.a.B" differs from "com.a.b" by case alone and is
    // refused.
    EXPECT_TRUE(r->check({"com.a.b", "T1", {}}));
    EXPECT_FALSE(r->check({"com.a.B", "T1", {}}));
    EXPECT_FALSE(r->check({"com.a.b", "T2", {}}));
}

// Hostile signature files: never a crash, always a reason.
TEST(CodeSignatureReadersTest, HostileManifestsAndCertificatesAreRefused)
{
    // Most entries are a well-formed manifest with one thing wrong, so that each reaches a
    // different check: the format number, characters in the identifier or team, absolute or
    // doubled-slash paths, upper-case hashes, unknown keys. The size 4294967297 is one byte more
    // than 4 GiB. The last entry nests 100,000 arrays, which a parser that recurses without a
    // limit could not survive.
    const std::string manifests[] = {
        "",
        "[]",
        "{\"format\":1}",
        "{\"format\":3,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{}}",
        "{\"format\":\"2\",\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{}}",
        "{\"format\":1,\"identifier\":\"a\\\"b\",\"team\":\"T\",\"entitlements\":{},\"files\":{}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"t-x\",\"entitlements\":{},\"files\":{}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":[],\"files\":{}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"/etc/passwd\":{\"symlink\":\"x\"}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a//b\":{\"symlink\":\"x\"}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"_CodeSignature/x\":{\"symlink\":\"x\"}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"sha256\":\"zz\"}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"sha256\":\"" + std::string(64, 'A') + "\"}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{},\"extra\":1}",
        // Format 2 seals every file with its size; format 1 with its hash alone.
        "{\"format\":2,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"sha256\":\"" + std::string(64, '0') + "\"}}}",
        "{\"format\":2,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"sha256\":\"" + std::string(64, '0') + "\",\"size\":-1}}}",
        "{\"format\":2,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"sha256\":\"" + std::string(64, '0') + "\",\"size\":4294967297}}}",
        "{\"format\":2,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"symlink\":\"b\",\"size\":1}}}",
        "{\"format\":1,\"identifier\":\"a\",\"team\":\"T\",\"entitlements\":{},\"files\":{\"a\":{\"sha256\":\"" + std::string(64, '0') + "\",\"size\":1}}}",
        std::string(100000, '['),
    };
    // Only the first 80 characters are printed, as the longest entry has 100,000.
    for (const auto& m : manifests)
        EXPECT_FALSE(CodeResources::decode(m)) << m.substr(0, 80);
    // Besides missing keys and a wrong type there are values too short to be keys or signatures,
    // and 20,000 blanks with no JSON in them.
    const std::string certificates[] = {
        "", "{}", "{\"team\":\"T\",\"publicKey\":\"AAAA\",\"anchor\":\"AAAA\",\"signature\":\"AAAA\"}",
        "{\"team\":1,\"publicKey\":\"\",\"anchor\":\"\",\"signature\":\"\"}", std::string(20000, ' '),
    };
    for (const auto& c : certificates)
        EXPECT_FALSE(TeamCertificate::decode(c)) << c.substr(0, 80);
}

// A file rewritten with its size and modification time put back is still seen as changed: the
// cache key holds the change time, which no one can set back.
TEST_F(CodeSigningTest, TheHashCacheNeverHidesAChangeBehindARestoredModificationTime)
{
    // Settled, so the verification fills the cache.
    ASSERT_TRUE(waitUntilSettled(bundle));
    // Puts the hash of the original file into the cache, which is the entry that must not be used
    // again below.
    ASSERT_TRUE(StaticCode(bundle).checkValidity());
    const fs::path file = bundle / "Contents/Resources/a.txt";
    // Taken before the file is written, because writing changes the times that are to be put back.
    struct stat before {};
    ::stat(file.c_str(), &before);
    // Five bytes like "alpha", so the size gives nothing away.
    writeText(file, "ALPHA");
    // Access time first, then modification time, the order utimensat expects. Setting them moves
    // the change time forward.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    // Settled again, so the cache is asked: only the change time tells the file from the one
    // it holds.
    ASSERT_TRUE(waitUntilSettled(bundle));
    auto result = StaticCode(bundle).checkValidity();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, "a file changed: Resources/a.txt");
}

// A bundle large enough that its files are hashed by several threads at once: it verifies, and
// of several changed files the one reported is the first in the listing, whichever thread
// reached it.
TEST(CodeSigningLargeBundleTest, TheFirstChangedFileIsReportedWhateverThreadFindsIt)
{
    TempDir dir{"tw-codesign-large"};
    const fs::path bundle = dir / "Large.app";
    BundleSpec spec;
    spec.identifier = "com.ovrin.Large";
    makeBundle(bundle, spec);
    // Adding 10 gives every file number two digits, r10 to r21, so that sorting by name is the
    // same as sorting by number.
    auto fileAt = [&](int folder, int file) {
        return bundle / "Contents/Resources" / ("d" + std::to_string(folder)) / ("r" + std::to_string(10 + file));
    };
    // The content depends only on the two numbers, so a file can be written again byte for byte
    // after a case has changed it. Each has 512 KiB; the 48 files together make 24 MiB to hash.
    auto contentOf = [](int folder, int file) {
        std::string bytes(512u << 10, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(folder * 7 + file)) >> 3);
        return bytes;
    };
    for (int folder = 0; folder < 4; ++folder)
        for (int file = 0; file < 12; ++file)
            writeText(fileAt(folder, file), contentOf(folder, file));
    signWith(bundle, Signer::development);
    ASSERT_TRUE(StaticCode(bundle).checkValidity());

    // Starts from the original content, not from the file on disk. The size stays the same and the
    // change is in the last byte, so it takes a hash of the whole file to find it.
    auto flipLastByte = [&](int folder, int file) {
        std::string bytes = contentOf(folder, file);
        bytes.back() = static_cast<char>(~bytes.back());
        writeText(fileAt(folder, file), bytes);
    };
    struct Case {
        std::vector<std::pair<int, int>> changed;
        const char* reported;
    };
    // The second case lists its files in reverse: d3/r12 is changed first, yet d1/r15 comes
    // earlier in the listing and has to be the one reported.
    const std::vector<Case> cases = {
        {{{3, 11}}, "a file changed: Resources/d3/r21"},
        {{{3, 2}, {1, 5}}, "a file changed: Resources/d1/r15"},
        {{{0, 0}, {2, 7}, {3, 11}}, "a file changed: Resources/d0/r10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        for (auto [folder, file] : c.changed)
            flipLastByte(folder, file);
        // Which thread finishes first may vary from run to run, so each case is verified three
        // times.
        for (int round = 0; round < 3; ++round) {
            auto result = StaticCode(bundle).checkValidity();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().reason, c.reported);
        }
        for (auto [folder, file] : c.changed)
            writeText(fileAt(folder, file), contentOf(folder, file));
        // Shows that the files were put back properly, so the next case sees its own changes only.
        ASSERT_TRUE(StaticCode(bundle).checkValidity());
    }
}

TEST(TeamKeyTest, TheToolMakesAKeyWhoseCertificateChainsOnlyToItsAnchor)
{
    TempDir dir{"tw-teamkey"};
    // An anchor made for this test alone, which the anchors built into the library cannot include.
    auto anchor = SigningKey::generate().value();
    ASSERT_TRUE(anchor.writePEM(dir / "anchor.pem"));
    // The tool reads the anchor's private key and writes a new team key together with a
    // certificate signed by that anchor.
    auto made = runTool({"team-key", "--anchor", (dir / "anchor.pem").string(), "--team", "ABCDE12345", "--key-out",
                         (dir / "k.pem").string(), "--certificate-out", (dir / "c.json").string()});
    ASSERT_EQ(made.status, 0);
    // The private key may be read and written by its owner only, mode 0600; any further permission
    // bit fails the comparison.
    EXPECT_EQ(fs::status(dir / "k.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto certificate = TeamCertificate::decode(readText(dir / "c.json")).value();
    EXPECT_EQ(certificate.team, "ABCDE12345");
    const std::vector<PublicKey> own{anchor.publicKey()};
    // Passing a list of anchors replaces the built-in ones for this check.
    EXPECT_TRUE(certificate.verify(&own));
    EXPECT_FALSE(certificate.verify()); // the build's anchors do not know it
    // The certificate has to vouch for the very key that was written beside it, or signatures made
    // with that key would not verify.
    EXPECT_EQ(certificate.publicKey, SigningKey::readPEM(dir / "k.pem").value().publicKey());
}

} // namespace
