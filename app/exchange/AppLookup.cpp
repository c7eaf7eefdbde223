#include "app/exchange/AppLookup.h"

#include <filesystem>
#include <iostream>

#include "app/exchange/InfoPlistReader.h"
#include "app/exchange/UserPaths.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace {

using platform::removingAll;

std::string normalizedAddress(std::string_view address)
{
    std::size_t begin = address.find_first_not_of('/');
    if (begin == std::string_view::npos)
        return {};
    std::size_t end = address.find_last_not_of('/');
    return platform::lowercased(address.substr(begin, end - begin + 1));
}

// One folder of installed applications; false when none of its web apps has the address.
bool folderHasWebApp(const std::filesystem::path& folder, const std::string& wanted, bool reportFailure)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        if (reportFailure)
            std::cout << "Error checking Applications folder: " << ec.message() << std::endl;
        return false;
    }
    std::vector<std::string> names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (name.ends_with(".app"))
            names.push_back(name);
    }
    for (const auto& name : names) {
        auto bundle = folder / name;
        if (!InfoPlistReader::isSafariWebApp(bundle))
            continue;
        auto start = InfoPlistReader::readStartURL(bundle);
        if (!start || !*start)
            continue;
        if (normalizedAddress(**start) == wanted)
            return true;
    }
    return false;
}

} // namespace

const std::vector<PopularApp>& appDownloadSuggestions()
{
    static const platform::NoDestructor<std::vector<PopularApp>> rows(std::vector<PopularApp>{
        {"Visual Studio Code", "https://code.visualstudio.com/download", "VS Code"},
        {"Sublime Text", "https://www.sublimetext.com/download", "Sublime Text"},
        {"Atom", "https://github.com/atom/atom/releases", "Atom"},
        {"WebStorm", "https://www.jetbrains.com/webstorm/download/", "WebStorm"},
        {"IntelliJ IDEA", "https://www.jetbrains.com/idea/download/", "IntelliJ IDEA"},
        {"PyCharm", "https://www.jetbrains.com/pycharm/download/", "PyCharm"},
        {"Xcode", "https://apps.apple.com/app/xcode/id497799835", "Xcode"},
        {"Android Studio", "https://developer.android.com/studio", "Android Studio"},
        {"Figma", "https://www.figma.com/downloads/", "Figma"},
        {"Sketch", "https://www.sketch.com/downloads/mac/", "Sketch"},
        {"Adobe Photoshop", "https://www.adobe.com/products/photoshop.html", "Photoshop"},
        {"Adobe Illustrator", "https://www.adobe.com/products/illustrator.html", "Illustrator"},
        {"Adobe XD", "https://www.adobe.com/products/xd.html", "Adobe XD"},
        {"Affinity Designer", "https://affinity.serif.com/designer/", "Affinity Designer"},
        {"Canva", "https://www.canva.com/download/mac/", "Canva"},
        {"Slack", "https://slack.com/downloads/mac", "Slack"},
        {"Discord", "https://discord.com/download", "Discord"},
        {"Microsoft Teams", "https://www.microsoft.com/microsoft-teams/download-app", "Microsoft Teams"},
        {"Zoom", "https://zoom.us/download", "Zoom"},
        {"Notion", "https://www.notion.so/desktop", "Notion"},
        {"Trello", "https://trello.com/platforms", "Trello"},
        {"Asana", "https://asana.com/download", "Asana"},
        {}, // row 23: a service named by its web domain; the table names it not, so it matches nothing
        {"Google Chrome", "https://www.google.com/chrome/", "Chrome"},
        {"Mozilla Firefox", "https://www.mozilla.org/firefox/download/", "Firefox"},
        {"Microsoft Edge", "https://www.microsoft.com/edge/download", "Microsoft Edge"},
        {"Opera", "https://www.opera.com/download", "Opera"},
        {"Brave Browser", "https://brave.com/download/", "Brave"},
        {"Safari", "https://www.apple.com/safari/", "Safari"},
        {"Postman", "https://www.postman.com/downloads/", "Postman"},
        {"Docker Desktop", "https://www.docker.com/products/docker-desktop/", "Docker Desktop"},
        {"GitHub Desktop", "https://desktop.github.com/", "GitHub Desktop"},
        {"SourceTree", "https://www.sourcetreeapp.com/", "SourceTree"},
        {"MAMP", "https://www.mamp.info/en/downloads/", "MAMP"},
        {"Sequel Pro", "https://sequelpro.com/download", "Sequel Pro"},
        {"TablePlus", "https://tableplus.com/download", "TablePlus"},
        {"Spotify", "https://www.spotify.com/download/mac/", "Spotify"},
        {"VLC Media Player", "https://www.videolan.org/vlc/download-macosx.html", "VLC"},
        {"IINA", "https://iina.io/download/", "IINA"},
        {"HandBrake", "https://handbrake.fr/downloads.php", "HandBrake"},
        {"OBS Studio", "https://obsproject.com/download", "OBS Studio"},
        {"DaVinci Resolve", "https://www.blackmagicdesign.com/products/davinciresolve", "DaVinci Resolve"},
        {"Alfred", "https://www.alfredapp.com/", "Alfred"},
        {"Raycast", "https://www.raycast.com/", "Raycast"},
        {"1Password", "https://1password.com/downloads/mac/", "1Password"},
        {"LastPass", "https://www.lastpass.com/download", "LastPass"},
        {"Dropbox", "https://www.dropbox.com/install", "Dropbox"},
        {"Google Drive", "https://www.google.com/drive/download/", "Google Drive"},
        {"OneDrive", "https://www.microsoft.com/microsoft-365/onedrive/download", "OneDrive"},
        {"The Unarchiver", "https://theunarchiver.com/", "The Unarchiver"},
        {"Keka", "https://www.keka.io/", "Keka"},
        {"WhatsApp", "https://www.whatsapp.com/download", "WhatsApp"},
        {"Telegram", "https://desktop.telegram.org/", "Telegram"},
        {"Twitter", "https://x.com/download", "Twitter"},
        {"Instagram", "https://www.instagram.com/", "Instagram"},
        {"Steam", "https://store.steampowered.com/about/", "Steam"},
        {"Epic Games", "https://store.epicgames.com/download", "Epic Games"},
        {}, // row 58: a game launcher named by its web domain; likewise left unnamed
        {"Origin", "https://www.ea.com/ea-app", "Origin"},
        {"Uplay", "https://ubisoftconnect.com/", "Uplay"},
        {"QuickBooks", "https://quickbooks.intuit.com/desktop/", "QuickBooks"},
        {"Xero", "https://www.xero.com/", "Xero"},
        {"FreshBooks", "https://www.freshbooks.com/", "FreshBooks"},
        {"Salesforce", "https://www.salesforce.com/", "Salesforce"},
        {"Duolingo", "https://www.duolingo.com/", "Duolingo"},
        {"Coursera", "https://www.coursera.org/", "Coursera"},
        {"Udemy", "https://www.udemy.com/", "Udemy"},
        {"Khan Academy", "https://www.khanacademy.org/", "Khan Academy"},
        {"GarageBand", "https://apps.apple.com/app/garageband/id682658836", "GarageBand"},
        {"Logic Pro", "https://apps.apple.com/app/logic-pro/id634148309", "Logic Pro"},
        {"Audacity", "https://www.audacityteam.org/download/", "Audacity"},
        {"Ableton Live", "https://www.ableton.com/live/", "Ableton Live"},
        {"FL Studio", "https://www.image-line.com/fl-studio-download/", "FL Studio"},
        {"Netflix", "https://www.netflix.com/", "Netflix"},
        {"Disney+", "https://www.disneyplus.com/", "Disney+"},
        {"Hulu", "https://www.hulu.com/", "Hulu"},
        {"Amazon Prime Video", "https://www.primevideo.com/", "Prime Video"},
        {"YouTube", "https://www.youtube.com/", "YouTube"},
        {"Twitch", "https://www.twitch.tv/downloads", "Twitch"},
    });
    return *rows;
}

std::optional<PopularApp> findDownloadSuggestion(std::string_view appName)
{
    std::string key = platform::lowercased(appName);
    if (key.empty())
        return std::nullopt;
    auto contains = [](const std::string& text, const std::string& part) {
        return !part.empty() && text.find(part) != std::string::npos;
    };
    for (const auto& row : appDownloadSuggestions()) {
        std::string name = platform::lowercased(row.name);
        std::string display = platform::lowercased(row.displayName);
        if (contains(name, key) || contains(display, key) || contains(key, name) || contains(key, display))
            return row;
    }
    return std::nullopt;
}

std::string downloadPageURL(const PopularApp& app)
{
    std::string url = app.downloadURL;
    url += url.find('?') != std::string::npos ? "&" : "?";
    return url + "utm_source=tarnwick&utm_medium=app";
}

ImportAppItem::SpacerType detectSpacerType(std::string_view entry)
{
    return entry.find("tarnwick-small-spacer") != std::string_view::npos ? ImportAppItem::SpacerType::small
                                                                         : ImportAppItem::SpacerType::regular;
}

bool pathExistsAfterRestoring(const std::string& path)
{
    std::string restored = restoreUserPathsInText(path);
    if (restored.empty())
        return false;
    std::error_code ec;
    return std::filesystem::exists(restored, ec);
}

bool folderItemExists(const std::string& path)
{
    std::string decoded = platform::percentDecode(path).value_or(path);
    return pathExistsAfterRestoring(removingAll(decoded, "file://"));
}

bool checkSafariWebAppExists(const std::optional<SafariWebAppMetadata>& metadata)
{
    if (!metadata || !metadata->appUrl)
        return false;
    std::string wanted = normalizedAddress(*metadata->appUrl);
    // Safari puts web apps in the user's own Applications folder; older ones live in /Applications.
    return folderHasWebApp(platform::paths::systemPath("/Applications"), wanted, true)
        || folderHasWebApp(platform::paths::home() / "Applications", wanted, false);
}

bool appEntryExists(const ImportAppItem& item)
{
    if (item.isSpacer)
        return true;
    if (pathExistsAfterRestoring(removingAll(item.filePath, "file://")))
        return true;
    return item.isSafariWebApp && checkSafariWebAppExists(item.safariWebAppMetadata);
}

} // namespace tarnwick
