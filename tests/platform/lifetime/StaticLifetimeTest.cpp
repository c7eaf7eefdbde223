// Objects of static storage that exit() destroys. Pool threads, timers, watcher threads and main
// queue posts go on while exit() runs the destructors of static objects, and one of them reading
// such an object reads freed memory: the process crashes at quit, rarely and only under load.
// Process-wide objects are therefore made once and never destroyed (`static auto* x = new T`).
// This test reads the product's sources and names every static object of a type with a
// destructor that is not made that way, so a new one fails here rather than at a user's quit.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

struct Finding {
    std::string file;
    int line = 0;
    std::string name;
    std::string text;
};

// Types whose objects have no destructor to run (or whose destructor frees nothing another thread
// could still read).
bool triviallyEnded(const std::string& type)
{
    static const std::regex trivial(
        R"(^(constexpr\b.*|.*\*|.*\*\s*const|.*&|(unsigned |signed |long |short )*(bool|char|int|long|short|double|float|unsigned)|)"
        R"(std::u?int\w*_t|u?int\w*_t|std::size_t|size_t|qint\w*|quint\w*|qreal|pid_t|locale_t|QRgb|)"
        R"(std::atomic\b.*|std::atomic_\w+|std::mutex|std::shared_mutex|std::recursive_mutex|std::once_flag|)"
        R"(std::string_view|std::u16string_view|QStringView|QLatin1StringView|std::chrono::\w+|auto\s*\*.*)$)");
    return std::regex_match(type, trivial);
}

// A parenthesised list that declares parameters (a type then a name) rather than passing values.
bool declaresParameters(const std::string& args)
{
    static const std::regex parameter(R"((^|,)\s*(const\s+)?[\w:<>, ()&*]*[\w>&*]\s+[&*]*[a-z_]\w*\s*(=[^,]*)?\s*(,|$))");
    return args.empty() || std::regex_search(args, parameter);
}

// Static objects declared on one line: `static T name...` inside functions and classes, and
// `[static|inline] [const] T name...` at namespace scope (column 0 in this code base's layout).
std::vector<Finding> staticObjectsIn(const fs::path& file, const std::string& shownAs)
{
    static const std::regex local(R"(^\s+static\s+(?:inline\s+)?(?:const\s+)?([^(){}=;]+?)\s+(\w+)\s*(=|\{|;|\((.*)\);)(.*)$)");
    static const std::regex atNamespace(
        R"(^(?:static\s+|inline\s+)?(?:const\s+)?((?:std::|Q[A-Z]|[A-Z])[\w:<>, ]*?)\s+(\w+)\s*(=|\{|;)(.*)$)");
    std::vector<Finding> found;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    bool inBlockComment = false;
    while (std::getline(in, line)) {
        ++number;
        if (inBlockComment) {
            if (line.find("*/") != std::string::npos)
                inBlockComment = false;
            continue;
        }
        const auto firstText = line.find_first_not_of(" \t");
        if (firstText == std::string::npos || line.compare(firstText, 2, "//") == 0)
            continue;
        if (line.compare(firstText, 2, "/*") == 0) {
            inBlockComment = line.find("*/") == std::string::npos;
            continue;
        }
        std::smatch m;
        std::string type;
        std::string name;
        std::string rest;
        if (std::regex_match(line, m, local)) {
            if (line.find("thread_local") != std::string::npos || line.find("constexpr") != std::string::npos)
                continue; // a thread's own copy ends with the thread; constants are not destroyed
            static const std::regex body(R"(\)\s*(const\s*)?(noexcept\s*)?(override\s*)?\{)");
            if (m[3].str().front() == '(' && (declaresParameters(m[4].str()) || std::regex_search(line, body)))
                continue; // a function's declaration or definition
            type = m[1].str();
            name = m[2].str();
            rest = m[3].str() + m[5].str();
        } else if (std::regex_match(line, m, atNamespace)) {
            type = m[1].str();
            name = m[2].str();
            rest = m[3].str() + m[4].str();
            if (type.starts_with("using") || type.starts_with("namespace") || type.starts_with("return"))
                continue;
        } else {
            continue;
        }
        if (triviallyEnded(type))
            continue;
        // `T& name = *new T(...)`: made once, never destroyed.
        if (rest.starts_with("=") && rest.find("*new ") != std::string::npos)
            continue;
        found.push_back({shownAs, number, name, line.substr(firstText)});
    }
    return found;
}

std::vector<Finding> productStaticObjects()
{
    std::vector<Finding> found;
    for (const char* folder : {"app", "core", "platform", "cli", "wyrlo", "services", "helper"}) {
        const fs::path root = sourceDir() / folder;
        if (!fs::exists(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            auto more = staticObjectsIn(entry.path(), fs::relative(entry.path(), sourceDir()).string());
            found.insert(found.end(), more.begin(), more.end());
        }
    }
    return found;
}

// Static objects of types without a destructor to run that the patterns above cannot tell apart.
const std::set<std::pair<std::string, std::string>>& endedAtExit()
{
    static const auto& kept = *new const std::set<std::pair<std::string, std::string>>{
        {"app/ui/SettingsCategory.cpp", "all"},                 // an array of enumerators
        {"core/cliinstall/ShellType.cpp", "cases"},             // an array of enumerators
        {"platform/workspace/RunningApplication.cpp", "boot"},  // an optional number
        {"platform/keychain/Keychain.cpp", "kGenericPasswordSchema"}, // a C struct of literals
        {"cli/LazyPlist.cpp", "real"},                          // a function pointer
    };
    return kept;
}

} // namespace

TEST(StaticLifetimeTest, EveryProcessWideObjectOutlivesTheThreadsThatUseIt)
{
    ASSERT_TRUE(fs::exists(sourceDir() / "platform")) << "sources not found at " << sourceDir();
    std::ostringstream report;
    std::size_t count = 0;
    for (const auto& f : productStaticObjects()) {
        if (endedAtExit().contains({f.file, f.name}))
            continue;
        ++count;
        report << "  " << f.file << ":" << f.line << ": " << f.text << "\n";
    }
    EXPECT_EQ(count, 0u) << "static objects exit() destroys while other threads may still use them; make each "
                            "with `static auto* x = new T(...)` (or `T& x = *new T(...)`):\n"
                         << report.str();
}

// The scan itself: what it must find and what it must leave alone.
TEST(StaticLifetimeTest, TheScanTellsDestroyedObjectsFromLastingOnes)
{
    struct Case {
        const char* code;
        bool flagged;
    };
    const Case cases[] = {
        {"    static Workspace workspace;", true},
        {"    static PersistenceController instance(false);", true},
        {"    static const Logger log(\"UserDefaults\", LogPrivacy::publicValues);", true},
        {"    static const auto runner = std::make_shared<PresetActionRunner>();", true},
        {"    static std::map<fs::path, std::weak_ptr<Domain>> domains;", true},
        {"    static const std::vector<std::string> ids{\"a\", \"b\"};", true},
        {"    static inline const std::string notification = \"DockManager.presetDidApply\";", true},
        {"std::shared_ptr<FlagsChangedSource> sharedGlobalSource;", true},
        {"const std::string kName = \"x\";", true},
        {"    static auto* workspace = new Workspace;", false},
        {"    static const auto& ids = *new const std::vector<std::string>{\"a\"};", false},
        {"std::shared_ptr<Source>& shared = *new std::shared_ptr<Source>();", false},
        {"    static std::mutex m;", false},
        {"    static std::atomic<bool> created{false};", false},
        {"    static thread_local const State* current;", false},
        {"    static constexpr int kLimit = 3;", false},
        {"    static std::shared_ptr<ModifierMonitor> open(const std::string& displayName = {});", false},
        {"    static Workspace& shared();", false},
        {"    static Uuid fromBytes(const Bytes& bytes) { return Uuid(bytes); }", false},
        {"    static void start(const std::function<void(Options&)>& configure);", false},
        {"    // static Workspace workspace;", false},
        {"    static const char* kDomain = \"x\";", false},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        const auto file = dir.path() / "case.cpp";
        std::ofstream(file) << c.code << "\n";
        EXPECT_EQ(!staticObjectsIn(file, "case.cpp").empty(), c.flagged) << c.code;
    }
}
