// Objects of static storage that exit() destroys. Pool threads, timers, watcher threads and main
// queue posts go on while exit() runs the destructors of static objects, and one of them reading
// such an object reads freed memory: the process crashes at quit, rarely and only under load.
// Process-wide objects are therefore held in platform::NoDestructor, or are constexpr constants.
//
// The compiler, not a reading of the sources, says which objects exit() destroys: each one's
// destructor is handed to __cxa_atexit by the code that makes it. This test finds every such call
// in the product's programs and libraries and names the declaration its line table points at,
// however the declaration is laid out and whichever folder it is in.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// The folders whose sources are the product.
constexpr std::array kProductFolders{"app", "core", "platform", "cli", "helper", "focus-extension", "wyrlo", "services"};

struct Registration {
    std::string file; // from the source root: "platform/log/Logger.cpp"
    int line = 0;
    std::string function;
    std::string declaration;
    std::set<std::string> binaries;
};

std::string runCommand(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 65536> buffer{};
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

std::string quoted(const fs::path& path)
{
    std::string q = "'";
    for (char c : path.string())
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool isProgramOrLibrary(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 18> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()))
        return false;
    const bool elf = head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    const int type = head[16] | (head[17] << 8);
    return elf && (type == 2 || type == 3); // ET_EXEC, ET_DYN
}

struct Source {
    std::string shown; // "platform/log/Logger.cpp", "generated/wyrlo/contracts/.../X.generated.h"
    fs::path file;
};

// `path` as the line table names it (absolute in the clone that compiled it first, or relative to
// where it was compiled), when it is one of the product's sources under `sourceRoot` or code the
// product's generators wrote under `generatedRoot`.
std::optional<Source> productSource(const std::string& path, const fs::path& sourceRoot, const fs::path& generatedRoot)
{
    const fs::path normal = fs::path(path).lexically_normal();
    std::vector<std::string> parts;
    for (const auto& part : normal)
        parts.push_back(part.string());
    auto product = [](const std::string& part) {
        return std::find(kProductFolders.begin(), kProductFolders.end(), part) != kProductFolders.end();
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool generated = parts[i] == "generated" && i + 1 < parts.size() && product(parts[i + 1]);
        if (!generated && !product(parts[i]))
            continue;
        fs::path relative;
        for (std::size_t j = generated ? i + 1 : i; j < parts.size(); ++j)
            relative /= parts[j];
        const fs::path file = (generated ? generatedRoot : sourceRoot) / relative;
        std::error_code ec;
        if (fs::is_regular_file(file, ec))
            return Source{(generated ? "generated" / relative : relative).string(), file};
    }
    return std::nullopt;
}

// The statement that ends or begins at `line` of `file`, on one line: a declaration laid over
// several lines is shown whole whichever of its lines the line table names.
std::string statementAt(const fs::path& file, int line)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);)
        lines.push_back(text);
    if (line < 1 || line > static_cast<int>(lines.size()))
        return {};
    auto ends = [](const std::string& text) {
        const auto first = text.find_first_not_of(" \t");
        const auto last = text.find_last_not_of(" \t");
        return last == std::string::npos || text.compare(first, 2, "//") == 0 || text[first] == '#'
               || std::string(";{}").find(text[last]) != std::string::npos;
    };
    int first = line - 1;
    while (first > 0 && !ends(lines[first - 1]))
        --first;
    int last = line - 1;
    while (last + 1 < static_cast<int>(lines.size()) && !ends(lines[last]))
        ++last;
    std::string statement;
    for (int i = first; i <= last; ++i) {
        const auto text = lines[i].find_first_not_of(" \t");
        if (text != std::string::npos)
            statement += (statement.empty() ? "" : " ") + lines[i].substr(text);
    }
    return statement;
}

// Every call to __cxa_atexit in `binary` that code of the product makes, by declaration (file and
// line).
void findRegistrations(const fs::path& binary, const fs::path& sourceRoot, const fs::path& generatedRoot,
                       std::map<std::pair<std::string, int>, Registration>& found)
{
    std::istringstream disassembly(
        runCommand("objdump -d --no-show-raw-insn -j .text " + quoted(binary) + " 2>/dev/null"));
    std::vector<std::string> addresses;
    for (std::string line; std::getline(disassembly, line);) {
        if (!line.ends_with("<__cxa_atexit@plt>") || (line.find("call") == std::string::npos && line.find("jmp") == std::string::npos))
            continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            addresses.push_back("0x" + line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' ')));
    }
    for (std::size_t batch = 0; batch < addresses.size(); batch += 200) {
        std::string command = "addr2line -i -a -f -C -e " + quoted(binary);
        for (std::size_t i = batch; i < std::min(addresses.size(), batch + 200); ++i)
            command += " " + addresses[i];
        // Per address: the address, then function and "file:line" pairs from the innermost frame
        // out. The innermost is the code that made the object.
        std::istringstream frames(runCommand(command));
        std::vector<std::string> lines;
        for (std::string line; std::getline(frames, line);)
            lines.push_back(line);
        for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
            if (!lines[i].starts_with("0x"))
                continue;
            const std::string& function = lines[i + 1];
            std::string where = lines[i + 2];
            if (const auto space = where.find(' '); space != std::string::npos)
                where.resize(space); // " (discriminator 2)"
            const auto colon = where.rfind(':');
            if (colon == std::string::npos)
                continue;
            const auto source = productSource(where.substr(0, colon), sourceRoot, generatedRoot);
            const int number = std::atoi(where.c_str() + colon + 1);
            if (!source || number <= 0)
                continue;
            auto& r = found[{source->shown, number}];
            r.file = source->shown;
            r.line = number;
            r.function = function;
            r.declaration = statementAt(source->file, number);
            r.binaries.insert(binary.filename().string());
        }
    }
}

// The product's programs and libraries in the build: the bundle with its frameworks, helper and
// extension, and programs built from the product's folders.
std::vector<fs::path> productBinaries()
{
    std::vector<fs::path> roots{buildDir() / "Tarnwick.app"};
    for (const char* folder : kProductFolders)
        roots.push_back(buildDir() / folder);
    std::vector<fs::path> binaries;
    for (const auto& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory() && it->path().filename() == "CMakeFiles") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && !it->is_symlink() && isProgramOrLibrary(it->path()))
                binaries.push_back(it->path());
        }
    }
    return binaries;
}

std::string describe(const std::map<std::pair<std::string, int>, Registration>& found)
{
    std::ostringstream out;
    for (const auto& [where, r] : found) {
        out << "  " << r.file << ":" << r.line << ": " << r.declaration << "\n      in " << r.function << " (";
        for (auto it = r.binaries.begin(); it != r.binaries.end(); ++it)
            out << (it == r.binaries.begin() ? "" : ", ") << *it;
        out << ")\n";
    }
    return out.str();
}

} // namespace

TEST(StaticLifetimeTest, NoProcessWideObjectOfTheProductIsDestroyedByExit)
{
    const auto binaries = productBinaries();
    std::set<std::string> names;
    for (const auto& b : binaries)
        names.insert(b.filename().string());
    // The bundle's programs and every layer of the framework are there to be read.
    for (const char* expected : {"Tarnwick", "TarnwickCLI", "TarnwickHelper", "TarnwickFocusExtension",
                                 "libTarnwickBase.so", "libTarnwickApplication.so"})
        ASSERT_TRUE(names.contains(expected)) << expected << " not found in " << buildDir();
    std::map<std::pair<std::string, int>, Registration> found;
    for (const auto& binary : binaries)
        findRegistrations(binary, sourceDir(), buildDir() / "generated", found);
    EXPECT_TRUE(found.empty()) << "static objects exit() destroys while other threads may still use them; hold each "
                                  "in platform::NoDestructor (or make it a constexpr constant):\n"
                               << describe(found);
}

// The finder itself, on a library compiled here as the product is: what it must name, however
// laid out, and what it must leave alone.
TEST(StaticLifetimeTest, TheFinderNamesEveryObjectExitDestroysAndNoOther)
{
    const TempDir dir;
    const fs::path sources = dir.path() / "src";
    writeFile(sources / "app/Fixture.h", R"cpp(#pragma once
#include <string>
struct Held {
    static inline const std::string inlineMember = "destroyed";
};
)cpp");
    // Code a generator of the product wrote into the build.
    writeFile(dir.path() / "generated/wyrlo/Generated.h", R"cpp(#pragma once
#include <set>
#include <string>
inline const std::set<std::string> generatedScopes{"destroyed"};
)cpp");
    writeFile(sources / "focus-extension/Fixture.cpp", R"cpp(#include "app/Fixture.h"
#include "wyrlo/Generated.h"
#include "platform/foundation/NoDestructor.h"
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
namespace tarnwick {
const std::string kTwoLines =
    "destroyed";
static std::string kOneLine = "destroyed";
std::map<int, std::string>& table()
{
    static std::map<int, std::string>
        entries;
    return entries;
}
const std::string& kept(int n)
{
    static const platform::NoDestructor<std::string> held(static_cast<std::size_t>(n), 'x');
    static auto* pointed = new std::string("kept");
    static constexpr std::string_view constant = "kept";
    static std::mutex lock;
    thread_local std::string perThread = "kept";
    std::lock_guard guard(lock);
    perThread += *pointed;
    return constant.empty() ? kOneLine : *held;
}
}
const std::string& member() { return generatedScopes.empty() ? Held::inlineMember : *generatedScopes.begin(); }
)cpp");
    const fs::path library = dir.path() / "libfixture.so";
    const auto built = runCommand("c++ -std=c++20 -O2 -g1 -fPIC -shared -I" + quoted(sources) + " -I"
                                  + quoted(dir.path() / "generated") + " -I" + quoted(sourceDir()) + " "
                                  + quoted(sources / "focus-extension/Fixture.cpp")
                                  + " -o " + quoted(library) + " 2>&1");
    ASSERT_TRUE(fs::exists(library)) << built;

    std::map<std::pair<std::string, int>, Registration> found;
    findRegistrations(library, sources, dir.path() / "generated", found);
    std::set<std::pair<std::string, std::string>> named;
    for (const auto& [where, r] : found)
        named.emplace(r.file, r.declaration);
    const std::set<std::pair<std::string, std::string>> expected{
        {"app/Fixture.h", "static inline const std::string inlineMember = \"destroyed\";"},
        {"generated/wyrlo/Generated.h", "inline const std::set<std::string> generatedScopes{\"destroyed\"};"},
        {"focus-extension/Fixture.cpp", "const std::string kTwoLines = \"destroyed\";"},
        {"focus-extension/Fixture.cpp", "static std::string kOneLine = \"destroyed\";"},
        {"focus-extension/Fixture.cpp", "static std::map<int, std::string> entries;"},
    };
    EXPECT_EQ(named, expected) << describe(found);
}
