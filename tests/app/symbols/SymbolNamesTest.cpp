// Every symbol name the application's sources ask for is in the bundle's symbol set, so no view
// falls back to the generic icon or draws an empty box. The names are read from the sources: any
// dotted lowercase name in a string (bundle identifiers, domains and file names aside), and any
// lowercase name passed to a function that draws a symbol.
#include "app/ui/SettingsCategory.h"
#include "app/ui/ImageResources.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QRawFont>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

struct Literal {
    std::string text;
    bool inSymbolCall = false;
};

// The functions whose string arguments name a symbol or an image of the bundle.
const std::set<std::string>& symbolFunctions()
{
    static const std::set<std::string> names{
        "symbolIcon",   "symbolLabel", "setSymbol",         "symbolPixmap",     "symbol",     "symbolButton",
        "iconButton",   "iconTile",    "imageLabel",        "InfoCard",         "prominentButton",
        "sectionHeader", "resourceIcon", "imageResourcePath", "hasImageResource", "symbolImage"};
    return names;
}

// The string literals of a C++ source outside comments, each with whether it stands inside the
// argument list of a symbol function. Raw strings are skipped: they hold documents, not names.
std::vector<Literal> literalsOf(const std::string& code)
{
    std::vector<Literal> out;
    std::vector<std::string> calls; // the callee of every open parenthesis
    std::string word;
    auto inSymbolCall = [&] {
        for (const auto& c : calls)
            if (symbolFunctions().count(c))
                return true;
        return false;
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            i = code.find('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            i = code.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
            continue;
        }
        if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"') {
            const auto open = code.find('(', i);
            const std::string end = ")" + code.substr(i + 2, open - i - 2) + "\"";
            i = code.find(end, open);
            if (i == std::string::npos)
                break;
            i += end.size() - 1;
            word.clear();
            continue;
        }
        if (c == '"' || c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            for (; j < code.size() && code[j] != c; ++j) {
                if (code[j] == '\\' && j + 1 < code.size())
                    text += code[++j];
                else
                    text += code[j];
            }
            if (c == '"')
                out.push_back({text, inSymbolCall()});
            i = j;
            word.clear();
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
            continue;
        }
        if (c == '(')
            calls.push_back(word);
        else if (c == ')' && !calls.empty())
            calls.pop_back();
        else if (c == ';' || c == '{' || c == '}')
            calls.clear(); // a statement or a block ends every call still open (macros aside)
        if (!std::isspace(static_cast<unsigned char>(c)))
            word.clear();
    }
    return out;
}

bool isSymbolName(const Literal& literal)
{
    static const std::regex dotted("[a-z][a-z0-9]*(\\.[a-z0-9]+)+");
    static const std::regex plain("[a-z][a-z0-9]*(\\.[a-z0-9]+)*");
    // Dotted names that are not symbols: bundle identifiers, scopes, domains, file names.
    static const std::set<std::string> notFirst{"com", "org", "net", "io", "group", "tarnwick", "pelloray", "tamblor"};
    static const std::set<std::string> notLast{"com", "json", "plist", "sqlite", "txt", "log", "zip", "app",
                                               "xml", "html", "png", "svg", "sh"};
    const std::string& t = literal.text;
    if (literal.inSymbolCall && std::regex_match(t, plain))
        return true;
    if (!std::regex_match(t, dotted))
        return false;
    const std::string first = t.substr(0, t.find('.'));
    const std::string last = t.substr(t.rfind('.') + 1);
    return !notFirst.count(first) && !notLast.count(last);
}

// source file (relative to the source folder) -> its string literals, for every file under app/
std::map<std::string, std::vector<Literal>> appLiterals()
{
    std::map<std::string, std::vector<Literal>> files;
    const auto root = tarnwick::testing::sourceDir();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "app")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        std::ifstream in(entry.path());
        std::stringstream code;
        code << in.rdbuf();
        files[std::filesystem::relative(entry.path(), root).string()] = literalsOf(code.str());
    }
    return files;
}

// name -> the first source file asking for it
std::map<std::string, std::string> symbolNamesUsedInApp()
{
    std::map<std::string, std::string> names;
    for (const auto& [file, literals] : appLiterals())
        for (const auto& literal : literals)
            if (isSymbolName(literal))
                names.emplace(literal.text, file);
    return names;
}

TEST(SymbolNames, TheSourceReaderFindsNamesWhereViewsAskForThem)
{
    const std::string code = R"code(
        // "commented.out" is no request
        auto* a = symbolLabel(isPrimary ? "display" : "rectangle.on.rectangle", 22, this);
        setSymbol(label, "gear", tint, 16);
        auto* b = new InfoCard("lock.shield", "Enable Accessibility Access", text);
        const char* id = "com.apple.finder"; const char* file = "presets.json";
        QString title("display"); const char* raw = R"x("raw.name")x";
        rows = {{"arrow.2.circlepath", "Sync dock visibility"}};
        auto* c = iconTile("MivorelIconTile", "menubar.rectangle", 56, 28, this);
    )code";
    std::set<std::string> found;
    for (const auto& literal : literalsOf(code))
        if (isSymbolName(literal))
            found.insert(literal.text);
    EXPECT_EQ(found, (std::set<std::string>{"display", "rectangle.on.rectangle", "gear", "lock.shield",
                                            "arrow.2.circlepath", "menubar.rectangle"}));
}

TEST(SymbolNames, EveryNameUsedInTheAppIsInTheSymbolSetAndDraws)
{
    int argc = 1;
    char name[] = "symbols";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    auto names = symbolNamesUsedInApp();
    for (auto category : settings::allSettingsCategories())
        names.emplace(std::string(settings::icon(category)), "the settings sidebar");
    // A reader that finds nothing would pass anything.
    ASSERT_GT(names.size(), 40u);
    for (const auto& [symbol, where] : names) {
        SCOPED_TRACE(symbol + " (" + where + ")");
        if (!hasImageResource(symbol)) {
            ADD_FAILURE() << "no such symbol in the bundle";
            continue;
        }
        // Drawn, not just present: some pixel is covered.
        const QImage image = resourceIcon(symbol).pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        bool covered = false;
        for (int y = 0; y < image.height() && !covered; ++y)
            for (int x = 0; x < image.width() && !covered; ++x)
                covered = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(covered) << "the symbol draws nothing";
    }
}

// The views' texts use no character that no installed font can draw (a pictograph would show as
// an empty box): what such a view means to show comes from the symbol set.
TEST(SymbolNames, ViewTextsHaveNoCharacterThatNoFontDraws)
{
    int argc = 1;
    char name[] = "symbols";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::vector<QRawFont> fonts;
    for (const QString& family : QFontDatabase::families())
        fonts.push_back(QRawFont::fromFont(QFont(family)));
    ASSERT_FALSE(fonts.empty());
    std::map<char32_t, bool> drawable;
    for (const auto& [file, literals] : appLiterals()) {
        if (file.find("/views/") == std::string::npos)
            continue;
        for (const auto& literal : literals) {
            for (char32_t c : QString::fromStdString(literal.text).toStdU32String()) {
                if (c < 0x80)
                    continue;
                auto known = drawable.find(c);
                if (known == drawable.end())
                    known = drawable.emplace(c, std::any_of(fonts.begin(), fonts.end(), [c](const QRawFont& f) {
                                                 return f.supportsCharacter(uint(c));
                                             })).first;
                EXPECT_TRUE(known->second) << file << ": U+" << std::hex << uint32_t(c) << " in \"" << literal.text
                                           << "\"";
            }
        }
    }
}

} // namespace
