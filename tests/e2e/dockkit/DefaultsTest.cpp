// The stand-in `defaults` program over real domain files in an emulated Mac.
#include "core/docktiles/TileReader.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/plist/Plist.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using platform::Plist;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using testing::EmulatedMac;

class Defaults : public ::testing::Test {
protected:
    // No running Dock is needed here. The com.apple.dock domain exists without one, as the import
    // test finds five applications in it.
    EmulatedMac mac{{.startDock = false}};

    // The suffix is appended to the name, so "com.test" becomes "com.test.plist". The global
    // domain does not follow this pattern, which is why its test spells out the path.
    fs::path domainFile(const std::string& domain) const
    {
        return mac.home() / "Library/Preferences" / (domain + ".plist");
    }
    PlistValue domainContents(const std::string& domain) const
    {
        auto read = Plist::readFile(domainFile(domain));
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only return from void
        // functions. A failed read is recorded and the caller gets an empty value.
        EXPECT_TRUE(read) << read.error().message();
        return read ? *read : PlistValue();
    }
    // `input` becomes the command's standard input, which `import` reads when its file argument is
    // "-".
    platform::ProcessResult defaults(std::vector<std::string> args, std::optional<std::string> input = {}) const
    {
        return mac.run("defaults", std::move(args), std::move(input));
    }
};

TEST_F(Defaults, ImportSetsOnlyTheFilesKeys)
{
    const PlistValue others = PlistArray{docktiles::directoryTile("file:///d/", "d", 1, 2, 2)};
    const std::string onlyOthers = Plist::toXML(PlistDictionary{{"persistent-others", others}});
    // find() points into the temporary returned by domainContents, so the value is copied out
    // before that temporary dies at the end of the statement.
    const PlistValue appsBefore = *domainContents("com.apple.dock").find("persistent-apps");
    // Guards the later comparison: two empty lists would also be equal and prove nothing.
    ASSERT_EQ(appsBefore.array()->size(), 5u);

    // From a file, then the same from standard input.
    testing::writeFile(mac.dir() / "others.plist", onlyOthers);
    auto fromFile = defaults({"import", "com.apple.dock", (mac.dir() / "others.plist").string()});
    ASSERT_TRUE(fromFile.succeeded()) << fromFile.err;
    // Importing the same key twice also shows that it is replaced and not appended to: `others`
    // has one tile, and appending would leave two.
    auto fromStdin = defaults({"import", "com.apple.dock", "-"}, onlyOthers);
    ASSERT_TRUE(fromStdin.succeeded()) << fromStdin.err;

    auto exported = defaults({"export", "com.apple.dock", "-"});
    ASSERT_TRUE(exported.succeeded()) << exported.err;
    auto domain = Plist::parse(exported.out);
    ASSERT_TRUE(domain);
    EXPECT_EQ(*domain->find("persistent-apps"), appsBefore);
    EXPECT_EQ(*domain->find("persistent-others"), others);
    EXPECT_EQ(*domain->find("orientation"), PlistValue("bottom"));
}

TEST_F(Defaults, WriteFormsAndWhatReadPrints)
{
    struct Case {
        std::vector<std::string> value; // after "write com.test key"
        // Compared with its type, which the printed form can lose: `true` is stored as a boolean
        // but prints as "1".
        PlistValue stored;
        std::string printed; // by `defaults read com.test key`
    };
    // Inside a collection a type flag applies to the value after it: `-array a -int 3` stores the
    // string "a" and the integer 3. Without a flag, the value may itself be property-list text:
    // "plain" stays a string, while the brace form and the XML form in the last two rows become
    // dictionaries.
    const Case cases[] = {
        {{"-string", "two words"}, "two words", "two words"},
        {{"plain"}, "plain", "plain"},
        {{"-int", "-12"}, -12, "-12"},
        {{"-integer", "7"}, 7, "7"},
        {{"-float", "2.5"}, 2.5, "2.5"},
        {{"-bool", "YES"}, true, "1"},
        {{"-boolean", "false"}, false, "0"},
        {{"-array", "a", "-int", "3"}, PlistArray{"a", 3}, "(\n    a,\n    3\n)"},
        {{"-dict", "k", "v", "n", "-bool", "true"}, PlistDictionary{{"k", "v"}, {"n", true}},
         "{\n    k = v;\n    n = 1;\n}"},
        {{"{\"tile-type\" = \"spacer-tile\";}"}, PlistDictionary{{"tile-type", "spacer-tile"}},
         "{\n    \"tile-type\" = \"spacer-tile\";\n}"},
        {{"<dict><key>n</key><integer>4</integer></dict>"}, PlistDictionary{{"n", 4}}, "{\n    n = 4;\n}"},
    };
    // The rows share one key, so each write must also replace a value of another type left by the
    // row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value[0]);
        std::vector<std::string> args{"write", "com.test", "key"};
        args.insert(args.end(), c.value.begin(), c.value.end());
        auto written = defaults(args);
        ASSERT_TRUE(written.succeeded()) << written.err;
        EXPECT_EQ(*domainContents("com.test").find("key"), c.stored);
        auto read = defaults({"read", "com.test", "key"});
        EXPECT_TRUE(read.succeeded()) << read.err;
        EXPECT_EQ(read.out, c.printed + "\n");
    }

    // -array-add and -dict-add extend what is there.
    ASSERT_TRUE(defaults({"write", "com.test", "list", "-array", "a"}).succeeded());
    // One call adds two elements, which must land after "a" in the order given.
    ASSERT_TRUE(defaults({"write", "com.test", "list", "-array-add", "{\"tile-type\"=\"spacer-tile\";}", "b"}).succeeded());
    EXPECT_EQ(*domainContents("com.test").find("list"),
              PlistValue(PlistArray{"a", PlistDictionary{{"tile-type", "spacer-tile"}}, "b"}));
    ASSERT_TRUE(defaults({"write", "com.test", "map", "-dict", "a", "1"}).succeeded());
    ASSERT_TRUE(defaults({"write", "com.test", "map", "-dict-add", "b", "-int", "2"}).succeeded());
    EXPECT_EQ(*domainContents("com.test").find("map"), PlistValue(PlistDictionary{{"a", "1"}, {"b", 2}}));

    // The whole domain, and delete of a key and of the domain.
    auto whole = defaults({"read", "com.test"});
    ASSERT_TRUE(whole.succeeded());
    // Printed text carries no number type, so the integer 2 stored above comes back as the string
    // "2".
    EXPECT_EQ(*Plist::parse(whole.out)->find("map"), PlistValue(PlistDictionary{{"a", "1"}, {"b", "2"}}));
    ASSERT_TRUE(defaults({"delete", "com.test", "map"}).succeeded());
    EXPECT_EQ(domainContents("com.test").find("map"), nullptr);
    EXPECT_NE(domainContents("com.test").find("list"), nullptr);
    // Deleting the whole domain removes its file, rather than leaving an empty dictionary behind.
    ASSERT_TRUE(defaults({"delete", "com.test"}).succeeded());
    EXPECT_FALSE(fs::exists(domainFile("com.test")));
}

TEST_F(Defaults, FailuresExitOneWithAMessageAndChangeNothing)
{
    ASSERT_TRUE(defaults({"write", "com.test", "kept", "-int", "1"}).succeeded());
    // Raw bytes, so even a rewrite with equal contents but a different encoding would be noticed.
    const std::string before = testing::readFile(domainFile("com.test"));
    // Well-formed, yet refused by `import` just like the junk file: a domain is a dictionary at
    // its top level, not an array.
    testing::writeFile(mac.dir() / "array.plist", Plist::toXML(PlistArray{"x"}));
    testing::writeFile(mac.dir() / "junk.plist", "{ unterminated");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The value errors aim at the existing key "kept", so a write that cleared the old value
    // before checking the new one would show up in the byte comparison.
    const Case cases[] = {
        {{"read", "com.none"}, "Domain com.none does not exist"},
        {{"read", "com.test", "nope"}, "The domain/default pair of (com.test, nope) does not exist"},
        {{"write", "com.test", "kept", "-int", "abc"}, "Invalid integer value: abc"},
        {{"write", "com.test", "kept", "-bool", "maybe"}, "Invalid boolean value: maybe"},
        {{"write", "com.test", "kept", "-dict", "lonely"}, "Key lonely lacks a corresponding value"},
        {{"write", "com.test"}, "Syntax"},
        {{"delete", "com.test", "nope"}, "does not exist"},
        {{"delete", "com.none"}, "Domain (com.none) not found."},
        {{"import", "com.test", (mac.dir() / "array.plist").string()}, "Could not parse"},
        {{"import", "com.test", (mac.dir() / "junk.plist").string()}, "Could not parse"},
        {{"import", "com.test", (mac.dir() / "missing.plist").string()}, "Could not read"},
        {{"read", "../escape"}, "Invalid domain name"},
        {{"frobnicate"}, "Syntax"},
        {{}, "Syntax"},
    };
    for (const auto& c : cases) {
        auto r = defaults(c.args);
        // Labelled by message, since the last case has no arguments to name it by.
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << r.err;
        EXPECT_EQ(testing::readFile(domainFile("com.test")), before) << c.message;
    }
}

// The program and UserDefaults in this process share one file and see each other's writes.
TEST_F(Defaults, SharesDomainsWithUserDefaults)
{
    platform::UserDefaults prefs("com.test.shared");
    ASSERT_TRUE(prefs.set("fromProcess", "hello"));
    auto read = defaults({"read", "com.test.shared", "fromProcess"});
    EXPECT_EQ(read.out, "hello\n");

    ASSERT_TRUE(defaults({"write", "com.test.shared", "fromTool", "-int", "5"}).succeeded());
    // `prefs` was opened before the tool wrote, so it is synchronized before the new key is looked
    // up.
    prefs.synchronize();
    EXPECT_EQ(prefs.integerForKey("fromTool"), 5);
    // The tool's write must keep keys it was not asked about.
    EXPECT_EQ(prefs.stringForKey("fromProcess"), "hello");
}

// A real Dock domain with bookmark data: read prints the data as macOS does, and once the
// bookmark entries are taken out (as the system's reader does) the text parses back to the same
// applications.
TEST_F(Defaults, ReadsARealDockDomainAsMacOSPrintsIt)
{
    // Copied under a domain name of its own, leaving the emulated Mac's com.apple.dock alone.
    fs::copy_file(testing::corpusDir() / "dock-plists/danmunoz__dotfiles.plist", domainFile("com.real.dock"));
    auto read = defaults({"read", "com.real.dock"});
    ASSERT_TRUE(read.succeeded()) << read.err;
    // Eight hexadecimal digits are the first four bytes of the data, followed by a space before
    // the rest.
    EXPECT_TRUE(std::regex_search(read.out, std::regex(R"(book = \{length = \d+, bytes = 0x[0-9a-f]{8} )")))
        << read.out.substr(0, 2000);

    // The match ends at the first closing brace, which is enough because the printed data summary
    // has no braces inside it.
    const std::string text = std::regex_replace(read.out, std::regex(R"(book = \{[^}]*\};)"), "");
    auto parsed = Plist::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto original = domainContents("com.real.dock");
    auto apps = docktiles::tilesOf(original, docktiles::kPersistentApps);
    auto back = docktiles::tilesOf(*parsed, docktiles::kPersistentApps);
    // Fatal on a mismatch, as the loop below indexes `back` by the size of `apps`.
    ASSERT_EQ(back.size(), apps.size());
    ASSERT_EQ(apps.size(), 18u);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(docktiles::readTile(back[i]).tileType, docktiles::readTile(apps[i]).tileType);
        EXPECT_EQ(docktiles::readTile(back[i]).fileURL, docktiles::readTile(apps[i]).fileURL);
    }
}

// Keys and strings a domain file cannot keep are refused, and the domain stays readable.
TEST_F(Defaults, RefusesTextItCannotStoreAndKeepsTheDomainReadable)
{
    ASSERT_TRUE(defaults({"write", "com.test", "kept", "-int", "1"}).succeeded());
    const std::string before = testing::readFile(domainFile("com.test"));
    // The literal "a\xFF" "b" is split because b is a hexadecimal digit and would otherwise join
    // the escape. In the last row a valid element comes before the bad one, so the whole array
    // must be refused, not just its tail.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"write", "com.test", "\xC0\xC0", "-string", "x"}, "key \"\\xC0\\xC0\" is not valid UTF-8"},
        {{"write", "com.test", "k", "-string", "a\xFF" "b"}, "string \"a\\xFFb\" is not valid UTF-8"},
        {{"write", "com.test", "k", "-array", "ok", "-string", "\xC3"}, "is not valid UTF-8"},
    };
    for (const auto& [args, message] : cases) {
        auto r = defaults(args);
        EXPECT_EQ(r.exitStatus, 1) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(testing::readFile(domainFile("com.test")), before);
    }
    auto read = defaults({"read", "com.test"});
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_NE(read.out.find("kept = 1;"), std::string::npos);
}

// Files that used to abort every reader: `defaults read` fails with a clear message, and the
// next write moves the file aside.
TEST_F(Defaults, DamagedDomainsFailReadsAndAreMovedAsideOnWrite)
{
    namespace hostile = testing::hostile;
    const std::pair<const char*, std::string> files[] = {
        {"nul-key", hostile::nulKeyBinary()},
        {"deep-xml", hostile::deepXML(200'000)},
        {"deep-binary", hostile::deepBinary(300'000)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // A domain per kind of damage keeps the count of moved-aside files below from picking up
        // those of another case.
        const std::string domain = std::string("com.damaged.") + name;
        testing::writeFile(domainFile(domain), bytes);
        auto read = defaults({"read", domain});
        EXPECT_EQ(read.exitStatus, 1);
        EXPECT_NE(read.err.find("is damaged"), std::string::npos) << read.err;
        EXPECT_EQ(read.err.find('\0'), std::string::npos) << "raw bytes echoed";
        EXPECT_EQ(defaults({"export", domain, "-"}).exitStatus, 1);

        // Unlike a read, a write to a damaged domain succeeds: it starts a new file holding the
        // new key.
        auto write = defaults({"write", domain, "fresh", "-int", "2"});
        EXPECT_EQ(write.exitStatus, 0) << write.err;
        EXPECT_EQ(defaults({"read", domain, "fresh"}).out, "2\n");
        int kept = 0;
        for (const auto& e : fs::directory_iterator(domainFile(domain).parent_path()))
            if (e.path().filename().string().starts_with(domain + ".plist.corrupt-"))
                kept += testing::readFile(e.path()) == bytes;
        // A moved-aside file counts 1 only if its bytes equal the damaged original, so this fails
        // if the original was lost, altered or saved twice.
        EXPECT_EQ(kept, 1);
    }
    // The message names the damage with its bytes escaped.
    testing::writeFile(domainFile("com.damaged.shown"), hostile::nulKeyBinary());
    EXPECT_NE(defaults({"read", "com.damaged.shown"}).err.find("key \"a\\x00\" holds a NUL character"), std::string::npos);
    ASSERT_TRUE(defaults({"write", "com.test", "kept", "-int", "1"}).succeeded());
    // The key does not exist, so the error has to quote it. Its escape character must appear as
    // the visible text \x1B and not reach the terminal raw.
    auto named = defaults({"read", "com.test", "k\x1B[2J"});
    EXPECT_EQ(named.exitStatus, 1);
    EXPECT_EQ(named.err.find('\x1B'), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("k\\x1B[2J"), std::string::npos) << named.err;
}

// Two writers appending at once lose nothing: the array is read and extended under the lock.
TEST_F(Defaults, ConcurrentArrayAddsAllLand)
{
    // Both threads may increment it, and it is checked once they are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (const char* prefix : {"a", "b"})
        writers.emplace_back([&, prefix] {
            for (int i = 0; i < 40; ++i)
                if (!defaults({"write", "com.test", "list", "-array-add", prefix + std::to_string(i)}).succeeded())
                    ++failures;
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    // Kept in a named variable because `list` points into it.
    const PlistValue contents = domainContents("com.test");
    const auto* list = contents.find("list");
    ASSERT_TRUE(list && list->array());
    // Two writers times 40 adds. If both read the same old array and wrote it back, one element
    // would vanish and the count would fall below 80.
    EXPECT_EQ(list->array()->size(), 80u);
}

// "-g" and "-globalDomain" are the global domain, kept where macOS keeps it.
TEST_F(Defaults, GlobalDomainFlags)
{
    ASSERT_TRUE(defaults({"write", "-g", "AppleInterfaceStyle", "-string", "Dark"}).succeeded());
    EXPECT_TRUE(fs::exists(mac.home() / "Library/Preferences/.GlobalPreferences.plist"));
    // "-g" must be taken as a flag; read as a domain name it would create "-g.plist".
    EXPECT_FALSE(fs::exists(domainFile("-g")));
    for (const char* name : {"-g", "-globalDomain", "NSGlobalDomain"})
        EXPECT_EQ(defaults({"read", name, "AppleInterfaceStyle"}).out, "Dark\n") << name;
}

} // namespace
} // namespace tarnwick
