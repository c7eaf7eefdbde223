// dockutil: edits the Dock's tiles in the domain "com.apple.dock" one command at a time.
//
//   dockutil --remove all [--no-restart]
//   dockutil --add <path|url|''> [--type spacer|small-spacer|file] [--section apps|others]
//            [--after <path|label>] [--view grid|fan|list|auto] [--display folder|stack]
//            [--sort name|dateadded|datemodified|datecreated|kind] [--label <label>] [--no-restart]
//
// What is added: an application bundle (*.app) goes to the apps half; a folder becomes a stack in
// the others half (view auto, display stack, sort name unless given); a file, or any path with
// --type file, becomes a document tile in the others half; a URL with a scheme other than
// "file" becomes a link; '' with --type spacer|small-spacer becomes a spacer (apps half unless
// --section says otherwise). --after puts the new tile after the named tile and after the
// spacers that already follow it, so a run of spacers keeps its order; without it the tile goes
// last. Tiles are built by the same code as the system's own Dock writer.
//
// Unless --no-restart is given the Dock is restarted afterwards: every process named "Dock" of
// this user with the same $HOME (this emulated Mac's Dock) gets SIGTERM, as `killall Dock` sends.
// Unknown options, bad values and missing paths exit with status 1 and a message.
#include "core/docktiles/DockTiles.h"
#include "core/docktiles/FolderView.h"
#include "core/docktiles/TileReader.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/WholeFile.h"
#include "platform/workspace/Bundle.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tarnwick;
using platform::PlistArray;
using platform::PlistValue;
namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> remove;
    std::optional<std::string> add;
    std::optional<std::string> type;
    std::optional<std::string> section;
    std::optional<std::string> after;
    std::optional<std::string> view;
    std::optional<std::string> display;
    std::optional<std::string> sort;
    std::optional<std::string> label;
    bool restart = true;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    const std::map<std::string, std::optional<std::string> Options::*> valued = {
        {"--remove", &Options::remove}, {"--add", &Options::add},         {"--type", &Options::type},
        {"--section", &Options::section}, {"--after", &Options::after},   {"--view", &Options::view},
        {"--display", &Options::display}, {"--sort", &Options::sort},     {"--label", &Options::label},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-restart") {
            options.restart = false;
            continue;
        }
        auto it = valued.find(arg);
        if (it == valued.end())
            throw Failure("unknown option: " + arg);
        if (i + 1 >= argc)
            throw Failure("option " + arg + " needs a value");
        options.*(it->second) = argv[++i];
    }
    return options;
}

void expectOneOf(const std::optional<std::string>& value, const char* option, std::initializer_list<const char*> allowed)
{
    if (!value)
        return;
    for (const char* a : allowed)
        if (*value == a)
            return;
    throw Failure("invalid value for " + std::string(option) + ": " + *value);
}

// dockutil's sort names to the Dock's arrangement names.
std::string arrangementForSort(const std::string& sort)
{
    if (sort == "dateadded")
        return "date added";
    if (sort == "datemodified")
        return "date modified";
    if (sort == "datecreated")
        return "date created";
    return sort;
}

std::string withoutAppSuffix(std::string name)
{
    if (name.size() > 4 && name.ends_with(".app"))
        name.resize(name.size() - 4);
    return name;
}

// The tile's file path (decoded, without a closing "/"), when it is a file URL.
std::optional<std::string> tilePath(const docktiles::TileFields& fields)
{
    if (!fields.fileURL)
        return std::nullopt;
    auto url = platform::Url::parse(*fields.fileURL);
    if (!url || !url->isFileURL())
        return std::nullopt;
    return platform::standardizedPath(url->filePath().string());
}

bool isSpacer(const PlistValue& tile)
{
    auto kind = docktiles::readTile(tile).kind;
    return kind == docktiles::TileKind::Spacer || kind == docktiles::TileKind::SmallSpacer;
}

// Where a tile goes when added after `after`: past that tile and the spacers following it.
std::size_t insertionIndex(const PlistArray& tiles, const std::string& after)
{
    const std::string wantedPath = platform::standardizedPath(after);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        docktiles::TileFields fields = docktiles::readTile(tiles[i]);
        bool match = tilePath(fields) == wantedPath || fields.fileLabel == after || fields.label == after;
        if (!match)
            continue;
        std::size_t at = i + 1;
        while (at < tiles.size() && isSpacer(tiles[at]))
            ++at;
        return at;
    }
    throw Failure("--after: no item " + after + " found in the Dock");
}

struct NewTile {
    PlistValue tile;
    std::string_view section;
};

NewTile tileToAdd(const Options& o)
{
    const std::string& target = *o.add;
    if (o.type == "spacer" || o.type == "small-spacer") {
        auto kind = o.type == "spacer" ? docktiles::TileKind::Spacer : docktiles::TileKind::SmallSpacer;
        return {docktiles::spacerTile(kind), docktiles::kPersistentApps};
    }
    if (target.empty())
        throw Failure("--add needs a path or URL (or --type spacer|small-spacer)");

    auto url = platform::Url::parse(target);
    if (url && !url->scheme().empty() && !url->isFileURL() && target.find("://") != std::string::npos)
        return {docktiles::urlTile(target, o.label.value_or(target)), docktiles::kPersistentOthers};

    fs::path path = (url && url->isFileURL()) ? url->filePath() : fs::path(target);
    std::error_code ec;
    path = fs::absolute(path, ec);
    if (ec || !fs::exists(path, ec))
        throw Failure(target + " does not exist");
    path = fs::path(platform::standardizedPath(path.string()));
    const bool directory = fs::is_directory(path, ec);
    const std::string name = path.filename().string();

    if (o.type == "file" || !directory)
        return {docktiles::documentTile(docktiles::fileURLString(path, directory), o.label.value_or(name)),
                docktiles::kPersistentOthers};
    if (name.ends_with(".app")) {
        auto bundle = platform::Bundle::atPath(path);
        std::string identifier = bundle ? bundle->bundleIdentifier().value_or("") : "";
        return {docktiles::applicationTile(docktiles::fileURLString(path, true), o.label.value_or(withoutAppSuffix(name)),
                                           identifier, docktiles::newTileGUID()),
                docktiles::kPersistentApps};
    }
    return {docktiles::directoryTile(docktiles::fileURLString(path, true), o.label.value_or(name),
                                     docktiles::displayAsCode(o.display.value_or("stack")),
                                     docktiles::showAsCode(o.view.value_or("auto")),
                                     docktiles::arrangementCode(arrangementForSort(o.sort.value_or("name")))),
            docktiles::kPersistentOthers};
}

void writeTiles(const platform::UserDefaults& dock, std::string_view key, PlistArray tiles)
{
    if (!dock.set(std::string(key), PlistValue(std::move(tiles))))
        throw Failure(dock.error() ? dock.error()->message() : "could not write the Dock's preferences");
}

std::optional<std::string> environmentValue(pid_t pid, const std::string& name)
{
    const std::string all = platform::readProcessFile(pid, "environ").value_or("");
    const std::string prefix = name + "=";
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        if (all.compare(start, prefix.size(), prefix) == 0)
            return all.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return std::nullopt;
}

// `killall Dock`, limited to the Dock of this emulated Mac: same user and same $HOME.
void restartDock()
{
    const char* home = std::getenv("HOME");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pidText = entry.path().filename().string();
        if (pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pidText));
        struct stat st{};
        if (platform::readProcessFile(pid, "comm").value_or("") != "Dock\n" || ::stat(entry.path().c_str(), &st) != 0
            || st.st_uid != ::getuid())
            continue;
        if (environmentValue(pid, "HOME") == std::optional<std::string>(home ? home : ""))
            ::kill(pid, SIGTERM);
    }
}

int run(const Options& o)
{
    if (o.remove.has_value() == o.add.has_value())
        throw Failure("give either --add or --remove");
    expectOneOf(o.type, "--type", {"spacer", "small-spacer", "file"});
    expectOneOf(o.section, "--section", {"apps", "others"});
    expectOneOf(o.view, "--view", {"grid", "fan", "list", "auto"});
    expectOneOf(o.display, "--display", {"folder", "stack"});
    expectOneOf(o.sort, "--sort", {"name", "dateadded", "datemodified", "datecreated", "kind"});

    platform::UserDefaults dock{std::string(docktiles::kDockDomain)};
    if (o.remove) {
        if (*o.remove != "all")
            throw Failure("only --remove all is supported");
        if (!dock.setValues({{std::string(docktiles::kPersistentApps), PlistArray{}},
                             {std::string(docktiles::kPersistentOthers), PlistArray{}}}))
            throw Failure(dock.error() ? dock.error()->message() : "could not write the Dock's preferences");
    } else {
        NewTile added = tileToAdd(o);
        std::string_view key = added.section;
        if (o.section)
            key = *o.section == "apps" ? docktiles::kPersistentApps : docktiles::kPersistentOthers;
        // Every element is kept, even one this tool cannot read: it only inserts.
        PlistArray tiles = dock.arrayForKey(std::string(key)).value_or(PlistArray{});
        std::size_t at = o.after ? insertionIndex(tiles, *o.after) : tiles.size();
        tiles.insert(tiles.begin() + static_cast<std::ptrdiff_t>(at), std::move(added.tile));
        writeTiles(dock, key, std::move(tiles));
    }
    if (o.restart)
        restartDock();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(parseOptions(argc, argv));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "dockutil: %s\n", failure.what());
        return 1;
    }
}
