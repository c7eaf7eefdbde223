// Reading the Dock's application half, for `get-apps` and for the skip rule of `apply`: the text
// `defaults read com.apple.dock persistent-apps` prints, run the way an AppleScript
// `do shell script` runs it (through /bin/sh, the result being what the program printed).
#include "cli/core/TarnwickCoreBridge.h"

#include "core/docktiles/DockWritePlan.h"
#include "core/docktiles/TileReader.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"

#include <regex>

namespace tarnwick {

namespace {

// The error information of a failed `do shell script`, described on one line.
std::string scriptErrorDescription(const std::string& message, int number)
{
    std::string quoted;
    for (char c : message)
        quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return "{NSAppleScriptErrorMessage = \"" + quoted + "\"; NSAppleScriptErrorNumber = " + std::to_string(number)
        + "; }";
}

} // namespace

std::optional<std::vector<std::string>> TarnwickCoreBridge::readCurrentDockApps() const
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/bin/sh");
    request.args = {"-c", platform::shellQuote(platform::paths::systemProgram("/usr/bin/defaults").string())
                              + " read com.apple.dock persistent-apps"};
    auto result = platform::ProcessRunner().run(request);
    if (!result.started()) {
        say("AppleScript error: " + scriptErrorDescription(*result.startError, -1));
        return std::nullopt;
    }
    if (!result.succeeded()) {
        say("AppleScript error: " + scriptErrorDescription(platform::trimmed(result.err), result.exitStatus));
        return std::nullopt;
    }
    // The script's result drops the program's last line break.
    std::string text = std::move(result.out);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return parseDockAppsOutput(text);
}

std::optional<std::vector<std::string>> TarnwickCoreBridge::parseDockAppsOutput(std::string_view text) const
{
    // `defaults` shows bookmark data as "{length = N, bytes = 0x... }", which no property-list
    // reader takes back: those entries are dropped first.
    static const std::regex& bookmark = *new const std::regex(R"(book = \{[^}]*\};)");
    std::string cleaned = std::regex_replace(std::string(text), bookmark, "");

    auto parsed = platform::Plist::parse(cleaned);
    if (!parsed) {
        say("Error parsing Dock plist: " + parsed.error().message());
        return std::nullopt;
    }
    const auto* tiles = parsed->array();
    if (!tiles)
        return std::nullopt;
    for (const auto& tile : *tiles)
        if (!tile.dictionary())
            return std::nullopt;

    std::vector<std::string> entries;
    int spacers = 0;
    int smallSpacers = 0;
    for (const auto& tile : *tiles) {
        if (tile.dictionary()->empty())
            continue;
        auto fields = docktiles::readTile(tile);
        if (fields.kind == docktiles::TileKind::Spacer)
            entries.push_back("tarnwick-spacer-" + std::to_string(++spacers));
        else if (fields.kind == docktiles::TileKind::SmallSpacer)
            entries.push_back("tarnwick-small-spacer-" + std::to_string(++smallSpacers));
        else if (fields.fileURL)
            entries.push_back(*fields.fileURL);
    }
    return entries;
}

bool TarnwickCoreBridge::printDockApps() const
{
    say("Getting current Dock apps...");
    auto read = readCurrentDockApps();
    if (!read) {
        // Never "No apps found": a Dock that cannot be read is not an empty one.
        say("❌ The Dock's preferences could not be read.");
        return false;
    }
    const auto& apps = *read;
    if (apps.empty()) {
        say("⚠️ No apps found in Dock.");
        return true;
    }
    say("🚀 Current Dock Apps:");
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        switch (docktiles::entryKind(apps[i])) {
        case docktiles::EntryKind::smallSpacer:
            say(number + ". [Small Spacer]");
            break;
        case docktiles::EntryKind::spacer:
            say(number + ". [Spacer]");
            break;
        case docktiles::EntryKind::application: {
            auto url = platform::Url::parse(apps[i]);
            say(number + ". " + (url ? docktiles::applicationName(url->lastPathComponent()) : apps[i]));
            break;
        }
        }
    }
    return true;
}

} // namespace tarnwick
