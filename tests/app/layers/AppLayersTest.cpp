// The application's folders in five layers, read from the sources' own includes of "app/…"
// (quoted or in angle brackets: both reach the header through the source root) and the folders'
// CMake modules. A folder includes only its own layer and those below; inside the features and
// the views the folders include each other without a cycle; the domain and the features use no
// Qt Widgets; the UI kit knows the domain and Qt only; and every module declares
// exactly the application modules its sources include. An include found beside the including
// file names a file of its own folder, so no folder reaches another past these checks.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Layer { domain, features, ui, views, application };

const char* name(Layer layer)
{
    switch (layer) {
    case Layer::domain: return "domain";
    case Layer::features: return "features";
    case Layer::ui: return "ui kit";
    case Layer::views: return "views";
    case Layer::application: return "application";
    }
    return "?";
}

// Each folder of app/ (a subfolder not listed belongs to the nearest listed one above it).
const std::map<std::string, Layer> kFolders = {
    {"store", Layer::domain},
    {"dock", Layer::domain},
    {"presets", Layer::domain},
    {"appsettings", Layer::domain},
    {"ports", Layer::domain},
    {"actions", Layer::features},
    {"apply", Layer::features},
    {"exchange", Layer::features},
    {"spacers", Layer::features},
    {"lastcontext", Layer::features},
    {"hotkeys", Layer::features},
    {"pelloray", Layer::features},
    {"provider", Layer::features},
    {"provider/labels", Layer::features},
    {"provider/pelloraycard", Layer::features},
    {"shell", Layer::features},
    {"system/focus", Layer::features},
    {"system/intents", Layer::features},
    {"updater", Layer::features},
    {"ui", Layer::ui},
    {"actions/views", Layer::views},
    {"exchange/views", Layer::views},
    {"spacers/views", Layer::views},
    {"hotkeys/views", Layer::views},
    {"pelloray/views", Layer::views},
    {"provider/views", Layer::views},
    {"provider/settings", Layer::views},
    {"mainwindow", Layer::views},
    {"settings", Layer::views},
    {"integrations", Layer::views},
    {"lastcontextui", Layer::views},
    {"updater/views", Layer::views},
    {"shellui", Layer::application},
    {"main", Layer::application},
};

fs::path appDir() { return tarnwick::testing::sourceDir() / "app"; }

// The listed folder a path under app/ belongs to; empty for none.
std::string folderOf(const std::string& relative)
{
    fs::path dir = fs::path(relative).parent_path();
    for (; !dir.empty(); dir = dir.parent_path())
        if (kFolders.contains(dir.generic_string()))
            return dir.generic_string();
    return {};
}

struct Include {
    std::string from; // folder
    std::string to;   // folder
    std::string where; // file:line
    std::string header;
};

struct Source {
    std::string relative; // under app/
    std::vector<std::string> lines;
};

std::vector<Source> sources()
{
    std::vector<Source> found;
    for (const auto& entry : fs::recursive_directory_iterator(appDir())) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        Source source{fs::relative(entry.path(), appDir()).generic_string(), {}};
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            source.lines.push_back(line);
        found.push_back(std::move(source));
    }
    std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return a.relative < b.relative; });
    return found;
}

std::vector<Include> appIncludes(const std::vector<Source>& all)
{
    static const std::regex include(R"re(^\s*#\s*include\s*(?:"app/([^"]+)"|<app/([^>]+)>))re");
    std::vector<Include> found;
    for (const auto& source : all) {
        for (std::size_t i = 0; i < source.lines.size(); ++i) {
            std::smatch m;
            if (!std::regex_search(source.lines[i], m, include))
                continue;
            const std::string header = m[1].matched ? m[1].str() : m[2].str();
            found.push_back({folderOf(source.relative), folderOf(header),
                             "app/" + source.relative + ":" + std::to_string(i + 1), "app/" + header});
        }
    }
    return found;
}

TEST(AppLayers, EverySourceLiesInAFolderOfTheTable)
{
    for (const auto& source : sources())
        EXPECT_FALSE(folderOf(source.relative).empty()) << "app/" << source.relative << " is in no folder of the table";
}

TEST(AppLayers, IncludesRunOnlyDownOrSidewaysWithoutACycle)
{
    const auto includes = appIncludes(sources());
    ASSERT_GT(includes.size(), 100u) << "the sources were not read";
    std::map<std::string, std::set<std::string>> sideways;
    for (const auto& i : includes) {
        if (i.from.empty() || i.to.empty() || i.from == i.to)
            continue;
        const Layer from = kFolders.at(i.from), to = kFolders.at(i.to);
        if (to > from)
            ADD_FAILURE() << i.where << ": " << i.from << " (" << name(from) << ") includes " << i.header << " of "
                          << i.to << " (" << name(to) << ")";
        else if (from == Layer::ui && to != Layer::domain && to != Layer::ui)
            ADD_FAILURE() << i.where << ": the UI kit includes " << i.header << " of " << i.to << " ("
                          << name(to) << "); it may use the domain and Qt only";
        else if (to == from)
            sideways[i.from].insert(i.to);
    }
    // A cycle among the folders of one layer, found by a depth-first walk.
    std::map<std::string, int> state; // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        for (const auto& next : sideways[folder]) {
            if (state[next] == 1) {
                std::string cycle;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
                    cycle += *it + " -> ";
                ADD_FAILURE() << "folders include each other in a cycle: " << cycle << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, layer] : kFolders)
        if (state[folder] == 0)
            visit(folder);
}

// A quoted include is looked for beside the including file before the source root: one that
// climbs ("../") or lands in another folder of the table would slip past the checks above, which
// read the includes named from the root.
TEST(AppLayers, IncludesFoundBesideTheIncludingFileStayInItsFolder)
{
    static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& source : sources()) {
        const fs::path dir = fs::path(source.relative).parent_path();
        for (std::size_t i = 0; i < source.lines.size(); ++i) {
            std::smatch m;
            if (!std::regex_search(source.lines[i], m, quoted))
                continue;
            const fs::path header = m[1].str();
            const std::string where = "app/" + source.relative + ":" + std::to_string(i + 1) + ": ";
            if (std::any_of(header.begin(), header.end(), [](const fs::path& part) { return part == ".."; })) {
                ADD_FAILURE() << where << "includes \"" << header.generic_string()
                              << "\" upwards; name it from the source root (\"app/…\")";
                continue;
            }
            std::error_code error;
            const fs::path beside = (dir / header).lexically_normal();
            if (!fs::is_regular_file(appDir() / beside, error))
                continue;
            if (folderOf(beside.generic_string()) != folderOf(source.relative))
                ADD_FAILURE() << where << "includes \"" << header.generic_string() << "\", which is app/"
                              << beside.generic_string() << " of " << folderOf(beside.generic_string())
                              << "; name it from the source root (\"app/…\")";
        }
    }
}

// The public headers of Qt Widgets, as installed.
std::set<std::string> qtWidgetsHeaders()
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(TARNWICK_QT_WIDGETS_INCLUDE_DIR, error))
        if (entry.path().extension().empty())
            names.insert(entry.path().filename().string());
    return names;
}

// The text of the call `tarnwick_module(<name> …)` in a folder's CMakeLists.txt, with its
// comments removed; empty when there is none.
std::string moduleCall(const fs::path& folder, std::string& module)
{
    std::ifstream in(folder / "CMakeLists.txt");
    std::string text, line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        text += line + "\n";
    }
    static const std::regex call(R"(tarnwick_module\(\s*(tw_app_\w+)([^)]*)\))");
    std::smatch m;
    if (!std::regex_search(text, m, call))
        return {};
    module = m[1].str();
    return m[2].str();
}

std::string moduleOf(const std::string& folder)
{
    std::string name = "tw_app_" + folder;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

TEST(AppLayers, TheDomainAndTheFeaturesUseNoQtWidgets)
{
    const auto widgets = qtWidgetsHeaders();
    ASSERT_TRUE(widgets.contains("QWidget")) << "Qt Widgets' headers not found in " << TARNWICK_QT_WIDGETS_INCLUDE_DIR;
    // <QPushButton>, <QtWidgets/QPushButton> or the whole module, <QtWidgets>.
    static const std::regex qtInclude(R"(^\s*#\s*include\s*<(?:QtWidgets/)?(Q\w+)>)");
    for (const auto& source : sources()) {
        const std::string folder = folderOf(source.relative);
        if (folder.empty() || kFolders.at(folder) > Layer::features)
            continue;
        for (std::size_t i = 0; i < source.lines.size(); ++i) {
            std::smatch m;
            if (std::regex_search(source.lines[i], m, qtInclude) && widgets.contains(m[1].str()))
                ADD_FAILURE() << "app/" << source.relative << ":" << i + 1 << " (" << name(kFolders.at(folder))
                              << ") includes Qt Widgets' <" << m[1].str() << ">";
        }
    }
    for (const auto& [folder, layer] : kFolders) {
        std::string module;
        const std::string call = moduleCall(appDir() / folder, module);
        if (layer <= Layer::features && call.find("Qt6::Widgets") != std::string::npos)
            ADD_FAILURE() << module << " (" << name(layer) << ") links Qt6::Widgets";
    }
}

TEST(AppLayers, EachModuleDeclaresTheApplicationModulesItsSourcesInclude)
{
    std::map<std::string, std::set<std::string>> included;
    for (const auto& i : appIncludes(sources()))
        if (!i.from.empty() && !i.to.empty() && i.from != i.to)
            included[moduleOf(i.from)].insert(moduleOf(i.to));
    for (const auto& [folder, layer] : kFolders) {
        std::string module;
        const std::string call = moduleCall(appDir() / folder, module);
        ASSERT_FALSE(call.empty()) << "app/" << folder << "/CMakeLists.txt has no tarnwick_module call";
        EXPECT_EQ(module, moduleOf(folder));
        std::set<std::string> declared;
        std::istringstream words(call);
        for (std::string word; words >> word;)
            if (word.starts_with("tw_app_"))
                declared.insert(word);
        EXPECT_EQ(declared, included[module]) << module << ": its DEPS name other application modules than its "
                                                            "sources include";
    }
}

} // namespace
