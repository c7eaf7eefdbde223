// User defaults over real preference files in a temporary HOME, with other processes (this test
// program started again in a child role) reading and writing the same domain.
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace tarnwick::platform;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildRole = "TARNWICK_DEFAULTS_TEST_CHILD";

// Reads the key, through the standard domain and through a suite of the same name, and prints
// both values, when it ends.
struct ReadWhenDestroyed {
    std::string domain;
    std::string key;
    ~ReadWhenDestroyed()
    {
        const std::string text = UserDefaults::standard().stringForKey(key).value_or("<none>") + " "
            + UserDefaults::suite(domain).value().stringForKey(key).value_or("<none>");
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text.data(), text.size());
    }
};

// The child role: `set <domain> <key> <value>`, `get <domain> <key>`,
// `hammer <domain> <prefix> <count>` (one write per key), or `late <domain> <key> <value>` (writes
// the value, makes the domain the standard one, and reads the key back once the process's static
// objects are being destroyed).
int runChild(const char* role)
{
    const std::string command = role;
    std::vector<std::string> args;
    for (int i = 1;; ++i) {
        const char* a = std::getenv(("TARNWICK_DEFAULTS_TEST_ARG" + std::to_string(i)).c_str());
        if (!a)
            break;
        args.push_back(a);
    }
    if (command == "late") {
        // Made before the first handle, so it ends after every static object of the defaults.
        static const ReadWhenDestroyed reader{args.at(0), args.at(1)};
        UserDefaults::setStandardDomain(args.at(0));
        return UserDefaults::standard().set(args.at(1), PlistValue(args.at(2))) ? 0 : 1;
    }
    UserDefaults defaults(args.at(0));
    if (command == "set")
        return defaults.set(args.at(1), PlistValue(args.at(2))) ? 0 : 1;
    if (command == "get") {
        std::cout << defaults.stringForKey(args.at(1)).value_or("<none>");
        return 0;
    }
    if (command == "hammer") {
        const int count = std::stoi(args.at(2));
        for (int i = 0; i < count; ++i)
            if (!defaults.set(args.at(1) + std::to_string(i), PlistValue(i)))
                return 1;
        return 0;
    }
    return 2;
}

// Runs before GoogleTest: a child started by a test does its one job and exits.
const int childExit = [] {
    if (const char* role = std::getenv(kChildRole))
        std::exit(runChild(role));
    return 0;
}();

ProcessResult runChildProcess(const fs::path& home, const std::string& role, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& environment = {})
{
    ProcessRequest request;
    request.program = paths::currentExecutable();
    for (const auto& [name, value] : environment)
        request.environment[name] = value;
    request.environment["HOME"] = home.string();
    request.environment[kChildRole] = role;
    for (std::size_t i = 0; i < args.size(); ++i)
        request.environment["TARNWICK_DEFAULTS_TEST_ARG" + std::to_string(i + 1)] = args[i];
    request.timeLimit = std::chrono::seconds(60);
    return ProcessRunner().run(request);
}

class UserDefaultsTest : public ::testing::Test {
protected:
    TempDir home{"defaults-home"};
    ScopedEnv homeEnv{"HOME", home.path().string()};

    fs::path prefs(const std::string& domain) { return home / "Library" / "Preferences" / (domain + ".plist"); }
};

} // namespace

TEST_F(UserDefaultsTest, TypedGettersFollowFoundationsRules)
{
    const PlistValue stored = PlistDictionary{
        {"true", true},
        {"false", false},
        {"int", 42},
        {"zero", 0},
        {"negative", -7},
        {"real", 2.75},
        {"small-real", 0.25},
        {"YES", "YES"},
        {"yes-lower", "yes"},
        {"TRUE-upper", "TRUE"},
        {"one", "1"},
        {"two", "2"},
        {"no", "NO"},
        {"word", "banana"},
        {"numeric-text", "  -12.5xyz"},
        {"big-text", "99999999999999999999"},
        {"data", PlistData{1, 2, 3}},
        {"strings", PlistArray{PlistValue("a"), PlistValue("b")}},
        {"mixed", PlistArray{PlistValue("a"), PlistValue(1)}},
        {"empty-array", PlistArray{}},
        {"dict", PlistDictionary{{"k", "v"}}},
        {"date", PlistDate{0}},
    };
    fs::create_directories(prefs("com.example.rules").parent_path());
    ASSERT_TRUE(Plist::writeFile(prefs("com.example.rules"), stored));
    UserDefaults d("com.example.rules");

    struct Case {
        const char* key;
        bool asBool;
        std::optional<std::string> asString;
        std::int64_t asInteger;
        double asDouble;
    };
    const Case cases[] = {
        {"absent", false, std::nullopt, 0, 0},
        {"true", true, "1", 1, 1},
        {"false", false, "0", 0, 0},
        {"int", true, "42", 42, 42},
        {"zero", false, "0", 0, 0},
        {"negative", true, "-7", -7, -7},
        {"real", true, "2.75", 2, 2.75},
        {"small-real", true, "0.25", 0, 0.25},
        {"YES", true, "YES", 0, 0},
        {"yes-lower", true, "yes", 0, 0},
        {"TRUE-upper", true, "TRUE", 0, 0},
        {"one", true, "1", 1, 1},
        {"two", false, "2", 2, 2},
        {"no", false, "NO", 0, 0},
        {"word", false, "banana", 0, 0},
        {"numeric-text", false, "  -12.5xyz", -12, -12.5},
        {"big-text", false, "99999999999999999999", INT64_MAX, 1e20},
        {"data", false, std::nullopt, 0, 0},
        {"strings", false, std::nullopt, 0, 0},
        {"dict", false, std::nullopt, 0, 0},
        {"date", false, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolForKey(c.key), c.asBool);
        EXPECT_EQ(d.stringForKey(c.key), c.asString);
        EXPECT_EQ(d.integerForKey(c.key), c.asInteger);
        EXPECT_DOUBLE_EQ(d.doubleForKey(c.key), c.asDouble);
    }

    EXPECT_EQ(d.stringArrayForKey("strings"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.stringArrayForKey("empty-array"), std::vector<std::string>{});
    EXPECT_EQ(d.stringArrayForKey("mixed"), std::nullopt);
    EXPECT_EQ(d.stringArrayForKey("word"), std::nullopt);
    EXPECT_EQ(d.dataForKey("data"), (PlistData{1, 2, 3}));
    EXPECT_EQ(d.dataForKey("word"), std::nullopt);
    ASSERT_TRUE(d.dictionaryForKey("dict"));
    EXPECT_EQ(*d.dictionaryForKey("dict")->at("k").string(), "v");
    EXPECT_EQ(d.dictionaryForKey("strings"), std::nullopt);
    EXPECT_EQ(d.arrayForKey("mixed")->size(), 2u);
    EXPECT_EQ(d.arrayForKey("dict"), std::nullopt);
    EXPECT_TRUE(d.objectForKey("date")->isDate());
    EXPECT_EQ(d.objectForKey("absent"), std::nullopt);
    EXPECT_EQ(d.dictionaryRepresentation().size(), stored.dictionary()->size());
}

TEST_F(UserDefaultsTest, WritesABinaryPrivateFileThatOtherProcessesRead)
{
    UserDefaults d("com.example.write");
    EXPECT_TRUE(d.set("name", PlistValue("Work")));
    EXPECT_TRUE(d.setValues(PlistDictionary{{"a", 1}, {"b", "two"}}));
    EXPECT_TRUE(d.removeObject("a"));
    EXPECT_TRUE(d.removeObject("never-set"));

    const std::string bytes = readFile(prefs("com.example.write"));
    EXPECT_EQ(bytes.substr(0, 8), "bplist00");
    struct stat st {};
    ASSERT_EQ(::stat(prefs("com.example.write").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto onDisk = Plist::parse(bytes);
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(*onDisk == PlistValue(PlistDictionary{{"name", "Work"}, {"b", "two"}}));

    auto child = runChildProcess(home.path(), "get", {"com.example.write", "b"});
    ASSERT_TRUE(child.succeeded()) << child.err;
    EXPECT_EQ(child.out, "two");

    EXPECT_TRUE(d.removePersistentDomain());
    EXPECT_FALSE(fs::exists(prefs("com.example.write")));
    EXPECT_EQ(d.objectForKey("name"), std::nullopt);
}

TEST_F(UserDefaultsTest, SynchronizeSeesEveryWriteOfAnotherProcess)
{
    UserDefaults d("com.example.shared");
    EXPECT_EQ(d.stringForKey("k"), std::nullopt);
    // Several quick writes land within one tick of the file clock; each must still be seen.
    for (const char* value : {"first", "second", "third"}) {
        auto child = runChildProcess(home.path(), "set", {"com.example.shared", "k", value});
        ASSERT_TRUE(child.succeeded()) << child.err;
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(d.stringForKey("k"), value);
    }
    // A write here keeps the other process's key.
    EXPECT_TRUE(d.set("mine", PlistValue(true)));
    auto child = runChildProcess(home.path(), "get", {"com.example.shared", "k"});
    EXPECT_EQ(child.out, "third");
    EXPECT_TRUE(d.boolForKey("mine"));
}

// Work that outlives main() (pool threads, timers) may still read defaults while the process's
// static objects are destroyed. The child reads from the destructor of a static object made before
// its first handle; glibc fills every freed block, so a read of anything already destroyed fails
// at once instead of by chance.
TEST_F(UserDefaultsTest, DefaultsStillWorkWhileTheProcessEnds)
{
    auto child = runChildProcess(home.path(), "late", {"com.example.late", "orientation", "left"},
                                 {{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165"}});
    EXPECT_TRUE(child.succeeded()) << "exit " << child.exitStatus << " signal " << child.terminationSignal << "\n" << child.err;
    EXPECT_EQ(child.out, "left left");
}

TEST_F(UserDefaultsTest, ConcurrentWritersFromSeveralProcessesAllLandAndTheFileIsAlwaysWhole)
{
    const std::string domain = "com.example.concurrent";
    const fs::path file = prefs(domain);
    constexpr int kProcesses = 4, kThreads = 2, kKeysEach = 40;

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, badReads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string bytes = readFile(file);
            if (bytes.empty())
                continue; // not created yet
            ++reads;
            if (!Plist::parse(bytes))
                ++badReads;
        }
    });

    std::vector<std::thread> writers;
    std::vector<ProcessResult> results(kProcesses);
    for (int p = 0; p < kProcesses; ++p)
        writers.emplace_back([&, p] {
            results[p] = runChildProcess(home.path(), "hammer", {domain, "p" + std::to_string(p) + "-",
                                                                  std::to_string(kKeysEach)});
        });
    UserDefaults here(domain);
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kKeysEach; ++i)
                EXPECT_TRUE(here.set("t" + std::to_string(t) + "-" + std::to_string(i), PlistValue(i)));
        });
    for (auto& w : writers)
        w.join();
    done = true;
    reader.join();

    for (const auto& r : results)
        EXPECT_TRUE(r.succeeded()) << r.err;
    EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
    ASSERT_TRUE(here.synchronize());
    const auto all = here.dictionaryRepresentation();
    EXPECT_EQ(all.size(), static_cast<std::size_t>((kProcesses + kThreads) * kKeysEach));
    EXPECT_EQ(here.integerForKey("p3-" + std::to_string(kKeysEach - 1)), kKeysEach - 1);
    // Nothing but the plist and its lock file remain: no temporary files left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"." + domain + ".plist.lock", domain + ".plist"}));
}

TEST_F(UserDefaultsTest, ADamagedFileIsReportedAndKeptNotOverwritten)
{
    std::vector<std::string> consoleLines;
    std::mutex linesMutex;
    auto previous = setConsoleSink([&](ConsoleStream, std::string_view line) {
        std::lock_guard lock(linesMutex);
        consoleLines.emplace_back(line);
    });

    const std::string damaged = "bplist00 this is not a property list";
    writeFile(prefs("com.example.damaged"), damaged);
    UserDefaults d("com.example.damaged");

    EXPECT_EQ(d.objectForKey("anything"), std::nullopt);
    EXPECT_FALSE(d.synchronize());
    ASSERT_TRUE(d.error());
    EXPECT_EQ(d.error()->code, DefaultsErrorCode::CorruptFile);
    EXPECT_NE(d.error()->message().find("com.example.damaged.plist"), std::string::npos);
    EXPECT_EQ(readFile(prefs("com.example.damaged")), damaged) << "reading must not touch the file";
    ASSERT_EQ(consoleLines.size(), 1u) << "reported once per version of the file";
    EXPECT_NE(consoleLines[0].find("com.example.damaged.plist is damaged"), std::string::npos);

    // A write keeps the damaged file beside the new one.
    EXPECT_TRUE(d.set("fresh", PlistValue("value")));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(prefs("com.example.damaged").parent_path()))
        if (e.path().filename().string().starts_with("com.example.damaged.plist.corrupt-"))
            kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), damaged);
    ASSERT_TRUE(d.error());
    EXPECT_NE(d.error()->message().find(kept[0].filename().string()), std::string::npos);
    EXPECT_EQ(consoleLines.size(), 2u);

    auto onDisk = Plist::readFile(prefs("com.example.damaged"));
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(*onDisk == PlistValue(PlistDictionary{{"fresh", "value"}}));
    setConsoleSink(previous);
}

// Whatever another program of the user leaves where the file should be is opened without waiting
// on it, reads as an empty domain that cannot be read, with a line for the user, and is never
// written over: a folder (unreadable even by root), a FIFO (whose open would wait for a writer for
// ever) and a link to /dev/zero (endless bytes).
TEST_F(UserDefaultsTest, AnUnreadableFileIsNeverReplaced)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string domain = std::string("com.example.unreadable.") + std::to_string(&c - cases);
        const fs::path file = prefs(domain);
        fs::create_directories(file.parent_path());
        c.plant(file);
        const auto planted = fs::symlink_status(file).type();
        std::vector<std::string> lines;
        auto previous = setConsoleSink([&](ConsoleStream, std::string_view line) { lines.emplace_back(line); });
        UserDefaults d(domain);
        auto reading = std::async(std::launch::async, [&] { return d.synchronize(); });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A writer frees a read waiting on a FIFO, so the test ends.
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            setConsoleSink(previous);
            FAIL() << "waited on the file";
        }
        EXPECT_FALSE(reading.get());
        ASSERT_TRUE(d.error());
        EXPECT_EQ(d.error()->code, DefaultsErrorCode::FileUnreadable);
        EXPECT_NE(d.error()->message().find("not a regular file"), std::string::npos) << d.error()->message();
        EXPECT_FALSE(d.objectForKey("k"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
        EXPECT_FALSE(d.set("k", PlistValue(1)));
        EXPECT_EQ(d.error()->code, DefaultsErrorCode::WriteFailed);
        EXPECT_EQ(fs::symlink_status(file).type(), planted) << "left where it was";
        setConsoleSink(previous);
    }
}

// The lock beside the file is taken for every write: one that is no regular file fails the write
// at once, and reads go on.
TEST_F(UserDefaultsTest, ALockFileThatIsNoFileFailsTheWriteWithoutWaiting)
{
    writeFile(prefs("com.example.locked"), Plist::toXML(PlistValue(PlistDictionary{{"k", "kept"}})));
    const fs::path lock = home / "Library/Preferences/.com.example.locked.plist.lock";
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    auto previous = setConsoleSink([](ConsoleStream, std::string_view) {});
    UserDefaults d("com.example.locked");
    auto writing = std::async(std::launch::async, [&] { return d.set("k", PlistValue("new")); });
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waited on the lock file";
    EXPECT_FALSE(writing.get());
    EXPECT_EQ(d.error()->code, DefaultsErrorCode::WriteFailed);
    EXPECT_EQ(d.stringForKey("k"), "kept");
    EXPECT_TRUE(fs::is_fifo(lock));
    setConsoleSink(previous);
}

TEST_F(UserDefaultsTest, EmptyFileReadsAsAnEmptyDomain)
{
    writeFile(prefs("com.example.empty"), "");
    UserDefaults d("com.example.empty");
    EXPECT_TRUE(d.synchronize());
    EXPECT_FALSE(d.error());
    EXPECT_TRUE(d.set("k", PlistValue("v")));
    EXPECT_EQ(d.stringForKey("k"), "v");
}

TEST_F(UserDefaultsTest, ThreadsSharingOneDomainDoNotLoseWrites)
{
    UserDefaults a("com.example.threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            UserDefaults mine("com.example.threads"); // a separate handle on the same domain
            for (int i = 0; i < 25; ++i) {
                mine.set("k" + std::to_string(t) + "-" + std::to_string(i), PlistValue(i));
                (void)mine.integerForKey("k0-0");
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(a.dictionaryRepresentation().size(), 200u);
}

TEST_F(UserDefaultsTest, SuitesRefuseNamesThatAreNotDomains)
{
    for (const char* name : {"", "NSGlobalDomain", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(UserDefaults::suite(name));
    }
    for (const char* name : {"../escape", "", "a/b"})
        EXPECT_THROW(UserDefaults{name}, std::invalid_argument);

    auto suite = UserDefaults::suite("com.ovrin.Tarnwick");
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->file(), prefs("com.ovrin.Tarnwick"));
    EXPECT_TRUE(suite->set("k", PlistValue("v")));
    EXPECT_TRUE(fs::exists(prefs("com.ovrin.Tarnwick")));
}

TEST_F(UserDefaultsTest, ApplicationGroupSuitesLiveInTheirContainer)
{
    const std::string group = "group.com.ovrin.zarnholt";
    const fs::path container = home / "Library/Group Containers" / group;
    auto suite = UserDefaults::suite(group);
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->file(), container / "Library/Preferences" / (group + ".plist"));
    EXPECT_TRUE(suite->set("docks_last_update", PlistValue(12.5)));
    EXPECT_TRUE(fs::exists(suite->file()));
    EXPECT_FALSE(fs::exists(prefs(group)));
    struct stat st {};
    ASSERT_EQ(::stat(container.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Another process reads the same suite by its name.
    auto child = runChildProcess(home.path(), "get", {group, "docks_last_update"});
    EXPECT_EQ(child.exitStatus, 0);
    EXPECT_EQ(child.out, "12.5") << child.err;
}

TEST_F(UserDefaultsTest, AnUnusableGroupContainerGivesNoSuite)
{
    const fs::path containers = home / "Library/Group Containers";
    TempDir elsewhere{"defaults-elsewhere"};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a file", [](const fs::path& p) { writeFile(p, "not a folder"); }},
        {"a link", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.path(), p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string group = std::string("group.case.") + (c.what[2] == 'f' ? "file" : "link");
        fs::create_directories(containers);
        c.make(containers / group);
        EXPECT_FALSE(UserDefaults::suite(group));
        EXPECT_THROW(UserDefaults{group}, std::invalid_argument);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

TEST_F(UserDefaultsTest, StandardDomainComesFromSetterEnvironmentBundleOrFallback)
{
    TempDir bundles;
    const fs::path bundle = bundles / "Some.app";
    fs::create_directories(bundle / "Contents");
    ASSERT_TRUE(Plist::writeFile(bundle / "Contents" / "Info.plist",
                                 PlistDictionary{{"CFBundleIdentifier", "com.example.FromBundle"}}, PlistFormat::XML));
    const fs::path bare = bundles / "Bare.app";
    fs::create_directories(bare / "Contents");

    ScopedEnv bundleEnv("TARNWICK_BUNDLE", bundle.string());
    {
        ScopedEnv id("TARNWICK_BUNDLE_ID", std::nullopt);
        EXPECT_EQ(UserDefaults::standardDomain(), "com.example.FromBundle");
        {
            ScopedEnv noBundle("TARNWICK_BUNDLE", bare.string());
            EXPECT_EQ(UserDefaults::standardDomain(), "com.ovrin.Tarnwick");
        }
    }
    ScopedEnv id("TARNWICK_BUNDLE_ID", "com.example.FromEnvironment");
    EXPECT_EQ(UserDefaults::standardDomain(), "com.example.FromEnvironment");
    UserDefaults::setStandardDomain("com.example.Injected");
    EXPECT_EQ(UserDefaults::standard().domain(), "com.example.Injected");
    EXPECT_EQ(UserDefaults::standard().file(), prefs("com.example.Injected"));
    UserDefaults::setStandardDomain(std::nullopt);
    EXPECT_EQ(UserDefaults::standard().domain(), "com.example.FromEnvironment");
}

// Keys and strings the file could not keep as they are are refused; nothing is written.
TEST_F(UserDefaultsTest, ValuesAFileCannotKeepAreRefusedAndNothingIsWritten)
{
    auto previous = setConsoleSink([](ConsoleStream, std::string_view) {});
    UserDefaults d("com.example.text");
    ASSERT_TRUE(d.set("kept", PlistValue("yes")));
    const std::string before = readFile(prefs("com.example.text"));
    struct Case {
        std::string key;
        PlistValue value;
        const char* says;
    };
    const Case cases[] = {
        {"\xC0\xC0", PlistValue("x"), "key \"\\xC0\\xC0\" is not valid UTF-8"},
        {std::string("a\0", 2), PlistValue("x"), "holds a NUL character"},
        {"k", PlistValue(std::string("x\0y", 3)), "string \"x\\x00y\" holds a NUL character"},
        {"k", PlistValue("\xFF"), "is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_FALSE(d.set(c.key, c.value));
        ASSERT_TRUE(d.error());
        EXPECT_EQ(d.error()->code, DefaultsErrorCode::WriteFailed);
        EXPECT_NE(d.error()->message().find(c.says), std::string::npos) << d.error()->message();
        EXPECT_EQ(readFile(prefs("com.example.text")), before);
    }
    EXPECT_EQ(d.stringForKey("kept"), "yes");
    setConsoleSink(previous);
}

// Files that used to abort the process inside the plist library read as damaged domains and are
// moved aside by the next write.
TEST_F(UserDefaultsTest, FilesThatOnceAbortedReadAsDamagedAndAreMovedAside)
{
    auto previous = setConsoleSink([](ConsoleStream, std::string_view) {});
    namespace hostile = tarnwick::testing::hostile;
    const std::pair<const char*, std::string> files[] = {
        {"nul-key", hostile::nulKeyBinary()},
        {"deep-xml", hostile::deepXML(200'000)},
        {"deep-binary", hostile::deepBinary(300'000)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string domain = std::string("com.example.") + name;
        writeFile(prefs(domain), bytes);
        UserDefaults d(domain);
        EXPECT_TRUE(d.dictionaryRepresentation().empty());
        ASSERT_TRUE(d.error());
        EXPECT_EQ(d.error()->code, DefaultsErrorCode::CorruptFile);
        ASSERT_TRUE(d.set("fresh", PlistValue(1)));
        EXPECT_EQ(d.integerForKey("fresh"), 1);
        int kept = 0;
        for (const auto& e : fs::directory_iterator(prefs(domain).parent_path()))
            if (e.path().filename().string().starts_with(domain + ".plist.corrupt-"))
                kept += readFile(e.path()) == bytes;
        EXPECT_EQ(kept, 1);
    }
    setConsoleSink(previous);
}

// Read-modify-write steps of several threads through modify() all land.
TEST_F(UserDefaultsTest, ModifyAppliesEachChangeToTheCurrentDomain)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            UserDefaults d("com.example.append");
            for (int i = 0; i < 25; ++i)
                d.modify([&](PlistDictionary& values) {
                    auto it = values.find("list");
                    PlistArray list = it != values.end() && it->second.array() ? *it->second.array() : PlistArray{};
                    list.push_back(PlistValue(t * 100 + i));
                    values.insert_or_assign("list", PlistValue(std::move(list)));
                });
        });
    for (auto& thread : threads)
        thread.join();
    auto onDisk = Plist::readFile(prefs("com.example.append"));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->find("list")->array()->size(), 100u);
}
