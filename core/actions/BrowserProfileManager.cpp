/*
 * Finds the profiles a browser keeps on disk and starts a browser with one of them. Discovery maps
 * the application path to a browser type, then either walks Firefox's profile registry line by
 * line or scans the Chromium data folder and joins each folder with its name and times from the
 * Local State JSON. When that JSON cannot be used, the folder scan alone supplies the list.
 * Launching is a separate path that throws on failure: it moves to the pool, hops to the main
 * thread for the quit requests, pauses, and then starts the executable. The clock for that pause
 * is the only state an instance holds.
 */
#include "core/actions/BrowserProfileManager.h"

#include "core/actions/ActionErrors.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/WholeFile.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildWait.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <sstream>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarnwick::core {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::console;

namespace {

// The cast goes by position, so both enums must list their cases in the same order. A case
// inserted in only one of them would turn one browser into another without a compile error. The
// casts back in browserTypeFrom and browserType depend on the same order.
BrowserKind kindOf(BrowserProfileManager::BrowserType type) { return static_cast<BrowserKind>(type); }

// "Local State" and "profiles.ini" are small; anything larger (also by growing while read), or
// anything that is no regular file once links are followed (a folder, a FIFO, a device such as
// /dev/zero), counts as unreadable, so discovery neither blocks nor fills memory.
constexpr std::size_t kMaxProfileFileBytes = 8u << 20;

std::optional<std::string> readProfileFile(const fs::path& path)
{
    auto bytes = platform::readWholeFile(path, {.maxBytes = kMaxProfileFileBytes});
    if (!bytes)
        return std::nullopt;
    // The move matters: returning the contained string as it stands would copy up to 8 MiB.
    return std::move(*bytes);
}

bool itemExists(const fs::path& p)
{
    // The error_code overload does not throw, so a path that cannot be examined counts as absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

// Every code point has a numeric type (digits, other numerals such as "½"); the empty text counts.
bool isNumericText(std::string_view text)
{
    // U8_NEXT works with 32-bit offsets and advances i itself. It gives a negative code point for
    // ill-formed bytes, which ends the loop as not numeric.
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            return false;
    }
    return true;
}

// Chromium writes these times in seconds since 1970 (with a fraction); older data and the
// documented format use microseconds. Values from 1e11 up cannot be seconds of this era.
double chromiumSeconds(double value)
{
    // For example, 1700000000.5 is returned as it is, while 1700000000000000 is divided down to
    // 1700000000.
    return value >= 1e11 ? value / 1'000'000.0 : value;
}

platform::Date chromiumTime(double value)
{
    return platform::dateFromUnixSeconds(chromiumSeconds(value));
}

// A time of an info_cache entry; one past the clock's range makes the entry malformed.
std::optional<double> optionalChromiumTime(const json::Value& entry, const char* key)
{
    // The range check uses the converted seconds, moved to the reference date, but the value
    // returned is still in the file's own unit. getChromiumProfiles converts it later through
    // chromiumTime.
    auto value = json::optional<double>(entry, key);
    if (value && !platform::isRepresentableDate(chromiumSeconds(*value) - platform::kReferenceDateUnixSeconds))
        json::detail::fail(platform::JsonErrorKind::outOfRange, key, "time " + std::to_string(*value) + " is out of range");
    return value;
}

// The standard text ordering: code points of the canonically composed form.
bool textLess(const std::string& a, const std::string& b) { return platform::nfc(a) < platform::nfc(b); }

std::string trimSpacesAndTabs(std::string_view line)
{
    // Carriage returns too: a registry written with Windows line endings reads the same.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    // The empty test has to come first, because front() on an empty view is undefined. A line of
    // blanks alone ends up empty.
    while (!line.empty() && isSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    return std::string(line);
}

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// instead of being read past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Latin-1 when the bytes are no UTF-8 (the platform's encoding detection falls back the same way).
std::string asText(const std::string& bytes)
{
    if (platform::isValidUtf8(bytes))
        return bytes;
    std::string out;
    // In Latin-1 a byte's value is its code point, so byte 0xE9 becomes U+00E9, written as the two
    // bytes C3 A9. Reading through unsigned char keeps bytes from 0x80 up from turning negative.
    for (unsigned char c : bytes)
        platform::appendUtf8(out, c);
    return out;
}

} // namespace

BrowserProfileManager& BrowserProfileManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<BrowserProfileManager> manager;
    return *manager;
}

BrowserProfileManager::BrowserProfileManager(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

std::optional<BrowserProfileManager::BrowserType> BrowserProfileManager::browserTypeFrom(std::string_view appPath)
{
    auto kind = browserKindFromAppPath(appPath);
    if (!kind)
        return std::nullopt;
    return static_cast<BrowserType>(*kind);
}

std::optional<BrowserProfileManager::BrowserType> BrowserProfileManager::browserType(std::string_view rawValue)
{
    auto kind = browserKindFromRawValue(rawValue);
    if (!kind)
        return std::nullopt;
    return static_cast<BrowserType>(*kind);
}

std::string_view BrowserProfileManager::rawValue(BrowserType type) { return browserRawValue(kindOf(type)); }

const std::vector<BrowserProfileManager::BrowserType>& BrowserProfileManager::allCases()
{
    // The list is written by hand, so a new enum case must be added here too; the compiler does
    // not notice one left out.
    static const platform::NoDestructor<std::vector<BrowserType>> cases(std::vector<BrowserType>{BrowserType::chrome, BrowserType::edge,    BrowserType::brave,
                                                BrowserType::vivaldi, BrowserType::arc, BrowserType::firefox});
    return *cases;
}

fs::path BrowserProfileManager::dataDirectory(BrowserType type)
{
    const std::string home = platform::paths::home().string();
    switch (type) {
    case BrowserType::chrome:
        return home + "/Library/Application Support/Google/Chrome";
    case BrowserType::edge:
        return home + "/Library/Application Support/Microsoft Edge";
    case BrowserType::brave:
        return home + "/Library/Application Support/BraveSoftware/Brave-Browser";
    case BrowserType::vivaldi:
        return home + "/Library/Application Support/Vivaldi";
    case BrowserType::arc:
        return home + "/Library/Application Support/Arc/User Data";
    // The Firefox scan does not read this entry. getFirefoxProfiles builds the same folder itself,
    // so a change of place has to be made in both.
    case BrowserType::firefox:
        return home + "/Library/Application Support/Firefox";
    }
    // Reached only by a value outside the enum, which a cast can produce.
    return {};
}

asio::awaitable<std::vector<BrowserProfile>> BrowserProfileManager::getProfiles(std::string appPath) const
{
    // The scan blocks on disk reads, hence the pool. The lambda owns a copy of the path but holds
    // only a plain this pointer, so the manager must outlive the awaited call.
    auto discover = [this, appPath] { return discoverProfiles(appPath); };
    std::vector<BrowserProfile> profiles = co_await platform::awaitOnQueue(platform::ThreadPool::shared(), discover);
    co_return profiles;
}

std::vector<BrowserProfile> BrowserProfileManager::discoverProfiles(const std::string& appPath) const
{
    auto type = browserTypeFrom(appPath);
    if (!type) {
        console("Unknown browser type for path: " + appPath);
        return {};
    }
    if (*type == BrowserType::firefox)
        return getFirefoxProfiles();
    return getChromiumProfiles(*type);
}

std::vector<BrowserProfile> BrowserProfileManager::getChromiumProfiles(BrowserType type) const
{
    const std::string raw(rawValue(type));
    const fs::path base = dataDirectory(type);
    const fs::path localState = base.string() + "/Local State";
    console("Trying to get Chromium profiles for " + raw);
    console("Base path: " + base.string());
    console("Local State path: " + localState.string());
    console(std::string("Local State exists: ") + (itemExists(localState) ? "true" : "false"));

    // None means that the file could not be used at all. An empty map is a success, and the
    // folders found below are then shown under their own names.
    auto info = loadLocalStateProfiles(localState);
    if (!info) {
        console("Failed to load profiles from Local State for " + raw + ", trying fallback");
        return getFallbackChromiumProfiles(base);
    }
    console("Successfully loaded " + std::to_string(info->size()) + " profiles from Local State");

    std::vector<BrowserProfile> profiles;
    // The folders on disk decide which profiles exist, and Local State only adds details. A cached
    // entry without a folder is left out, and a folder without an entry is still listed.
    for (const auto& folder : listProfileDirectories(base)) {
        auto it = info->find(folder);
        const ChromiumProfileInfo* entry = it == info->end() ? nullptr : &it->second;
        std::optional<platform::Date> created, active;
        if (entry && entry->creationTime)
            created = chromiumTime(*entry->creationTime);
        if (entry && entry->activeTime)
            active = chromiumTime(*entry->activeTime);
        // A profile without a name of its own shows as its folder, never as a blank entry.
        const std::string& shown = entry && !entry->name.empty() ? entry->name : folder;
        // An unknown avatar icon is passed as empty text here, whereas the fallback and Firefox
        // lists pass none. The flag after it is true when Local State holds an active time for the
        // profile.
        profiles.emplace_back(folder, shown, base.string() + "/" + folder,
                              entry && entry->avatarIcon ? *entry->avatarIcon : std::string(),
                              entry && entry->activeTime.has_value(), created, active, folder == "Default");
    }
    // Default comes first, then profiles with an active time from newest to oldest, then the rest
    // by name. With Profile 1 active at 100, Profile 2 at 200, and no time for Default or Profile
    // 3, the order is Default, Profile 2, Profile 1, Profile 3. Equal times keep the order of the
    // folder scan.
    std::stable_sort(profiles.begin(), profiles.end(), [](const BrowserProfile& a, const BrowserProfile& b) {
        if (a.isDefault() != b.isDefault())
            return a.isDefault();
        if (a.lastActiveTime() && b.lastActiveTime())
            return *a.lastActiveTime() > *b.lastActiveTime();
        if (a.lastActiveTime().has_value() != b.lastActiveTime().has_value())
            return a.lastActiveTime().has_value();
        return a.displayName() != b.displayName() && textLess(a.displayName(), b.displayName());
    });
    return profiles;
}

// Answers none when the file as a whole is unusable, which sends the caller to the fallback list.
// A problem inside one entry costs only that entry.
std::optional<std::map<std::string, BrowserProfileManager::ChromiumProfileInfo>>
BrowserProfileManager::loadLocalStateProfiles(const fs::path& path) const
{
    auto bytes = readProfileFile(path);
    if (!bytes) {
        console("Could not read Local State file");
        return std::nullopt;
    }
    if (!platform::isValidUtf8(*bytes)) {
        console("Could not convert Local State to string");
        return std::nullopt;
    }
    // The text 12|{"profile":{}} loses its first three characters below. A bar inside the JSON
    // itself does no harm, because the text before it then contains a brace, which is not numeric.
    // A bar at the very start is dropped as well, since the empty text counts as numeric.
    std::string text = std::move(*bytes);
    // A numeric prefix before the first "|" is dropped.
    if (auto bar = text.find('|'); bar != std::string::npos && isNumericText(std::string_view(text).substr(0, bar)))
        text.erase(0, bar + 1);

    auto parsed = json::parse(text);
    if (!parsed) {
        console("Error parsing Local State JSON: " + parsed.error().message());
        return std::nullopt;
    }
    const json::Value& root = *parsed;
    // Only a scalar top level is reported here; an array passes this test and is turned away
    // without a console line by the next one.
    if (!root.is_object() && !root.is_array()) {
        console("Error parsing Local State JSON: the top level is neither an object nor an array");
        return std::nullopt;
    }
    if (!root.is_object())
        return std::nullopt;
    auto profile = root.find("profile");
    if (profile == root.end() || !profile->is_object())
        return std::nullopt;
    auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object())
        return std::nullopt;

    std::map<std::string, ChromiumProfileInfo> out;
    for (auto it = cache->begin(); it != cache->end(); ++it) {
        if (!it.value().is_object())
            continue;
        try {
            const auto& v = it.value();
            // The entry is filled as a local and stored only after the last read, so an exception
            // halfway leaves no partly filled profile in the map.
            ChromiumProfileInfo entry;
            entry.name = json::required<std::string>(v, "name");
            entry.avatarIcon = json::optional<std::string>(v, "avatar_icon");
            entry.activeTime = optionalChromiumTime(v, "active_time");
            entry.creationTime = optionalChromiumTime(v, "creation_time");
            (void)json::optional<bool>(v, "is_using_default_name");
            (void)json::optional<std::string>(v, "managed_user_id");
            out[it.key()] = std::move(entry);
        } catch (const platform::JsonDecodingError&) {
            // An entry of another shape is skipped; the others still count.
        }
    }
    return out;
}

std::vector<std::string> BrowserProfileManager::listProfileDirectories(const fs::path& base) const
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) {
        console("Could not read browser data directory: " + base.string());
        return {};
    }
    // Advancing with an error_code keeps a read error from throwing, and the names gathered so far
    // are still returned. Directory order is unspecified, so both callers sort what they build
    // from it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        const std::string folder = base.string() + "/" + name;
        std::error_code e2;
        // is_directory follows links, so a linked profile folder counts.
        if (!fs::is_directory(folder, e2))
            continue;
        // The space at the end of the prefix matters: "Profile 1" passes, while "Profiles" and
        // "Guest Profile" do not.
        if (name != "Default" && !startsWith(name, "Profile "))
            continue;
        // A matching folder without a Preferences item, such as an empty leftover, is not offered
        // as a profile.
        if (!itemExists(folder + "/Preferences"))
            continue;
        names.push_back(name);
    }
    return names;
}

// Builds the list from folder names alone, so the profiles carry no icon, times or active flag,
// and the folder doubles as the display name.
std::vector<BrowserProfile> BrowserProfileManager::getFallbackChromiumProfiles(const fs::path& base) const
{
    console("Trying to get fallback Chromium profiles for " + base.string());
    std::vector<BrowserProfile> profiles;
    for (const auto& folder : listProfileDirectories(base))
        profiles.emplace_back(folder, folder, base.string() + "/" + folder, std::nullopt, false, std::nullopt,
                              std::nullopt, folder == "Default");
    std::stable_sort(profiles.begin(), profiles.end(), [](const BrowserProfile& a, const BrowserProfile& b) {
        if (a.isDefault() != b.isDefault())
            return a.isDefault();
        // This is text order, not number order: "Profile 10" comes before "Profile 2".
        return textLess(a.displayName(), b.displayName());
    });
    return profiles;
}

std::vector<BrowserProfile> BrowserProfileManager::getFirefoxProfiles() const
{
    // The slash at the end is needed, because relative profile paths are appended to this text
    // directly.
    const std::string folder = platform::paths::home().string() + "/Library/Application Support/Firefox/";
    const fs::path registry = folder + "profiles.ini";
    std::optional<std::string> bytes;
    if (itemExists(registry))
        bytes = readProfileFile(registry);
    if (!bytes) {
        console("Firefox profiles.ini not found");
        return {};
    }
    const std::string text = asText(*bytes);

    std::vector<BrowserProfile> profiles;
    std::optional<std::string> name, path;
    // A section without an IsRelative line counts as relative.
    bool relative = true;
    // IsRelative belongs to the profile section it stands in; another section's value (such as
    // one under [General]) says nothing about the pending profile.
    bool inProfileSection = false;
    // Adds the pending profile if both its name and its path were seen, and drops it silently
    // otherwise. It does not clear the pending values; the loop does that when a new profile
    // section begins.
    auto complete = [&] {
        if (!name || !path)
            return;
        // A nameless profile shows as its folder.
        std::string shown = *name;
        // With an empty name, the path Profiles/ab12.work/ first loses its last slash and then
        // shows as ab12.work. A path that is only "/" is kept whole.
        if (shown.empty()) {
            std::string_view folderPath = *path;
            while (folderPath.size() > 1 && folderPath.back() == '/')
                folderPath.remove_suffix(1);
            const auto slash = folderPath.find_last_of('/');
            shown = std::string(slash == std::string_view::npos || folderPath.size() == 1 ? folderPath
                                                                                          : folderPath.substr(slash + 1));
        }
        // The name, not the folder, goes first, because Firefox's -P option picks a profile by
        // name. Path=Profiles/ab12.work is put after the Firefox folder when relative, while
        // /data/ff with IsRelative=0 is used unchanged. No Firefox profile is marked as default.
        profiles.emplace_back(*name, shown, relative ? folder + *path : *path, std::nullopt, false, std::nullopt,
                              std::nullopt, false);
    };
    std::istringstream lines(text);
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line = trimSpacesAndTabs(raw);
        if (startsWith(line, "[Profile")) {
            // This must run before the resets, or the profile read from the previous section would
            // be lost.
            complete();
            name.reset();
            path.reset();
            relative = true;
            inProfileSection = true;
        } else if (startsWith(line, "[")) {
            // The pending profile stays open here and is completed at the next profile section or
            // at the end of the text.
            inProfileSection = false;
        } else if (startsWith(line, "Name=")) {
            name = line.substr(5);
        } else if (startsWith(line, "Path=")) {
            path = line.substr(5);
        } else if (inProfileSection && startsWith(line, "IsRelative=")) {
            // An absolute profile (IsRelative=0) keeps its path as written.
            relative = line.substr(11) != "0";
        }
    }
    // No header follows the last profile section, so its profile is added here.
    complete();
    return profiles;
}

asio::awaitable<void> BrowserProfileManager::launchBrowser(std::string appPath, BrowserProfile profile) const
{
    // The caller stays suspended until the launch ends, and exceptions from performLaunch reach it
    // through this await. The coroutine holds a plain this pointer, so the manager must live that
    // long.
    co_await asio::co_spawn(platform::poolExecutor(), performLaunch(std::move(appPath), std::move(profile)),
                            asio::use_awaitable);
}

asio::awaitable<void> BrowserProfileManager::performLaunch(std::string appPath, BrowserProfile profile) const
{
    // By default a cancelled Asio coroutine throws its own system error at the next await. Turning
    // that off lets cancellation surface as CancellationError from the checks after the pause.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto type = browserTypeFrom(appPath);
    if (!type)
        throw BrowserProfileError::unknownBrowserType();

    // A quit request to each running copy when the user wants browsers closed; no force, no
    // waiting.
    auto quitRunningCopies = [appPath, closing = closeBrowsersBeforeSwitching()] {
        // This and the two returns below skip only the quit requests; the launch itself goes on.
        if (!closing)
            return;
        auto bundle = platform::Bundle::atPath(appPath);
        if (!bundle)
            return;
        auto identifier = bundle->bundleIdentifier();
        if (!identifier)
            return;
        for (const auto& app : platform::Workspace::shared().runningApplications(*identifier))
            app.terminate();
    };
    // Awaited so that the quit requests are out before the pause begins; the pause is the only
    // time the old copies get to close.
    co_await platform::awaitOnQueue(platform::MainQueue::shared(), quitRunningCopies);

    auto clock = clock_ ? clock_ : platform::Clock::shared();
    if (!co_await platform::pauseFor(clock, std::chrono::milliseconds(500)))
        throw CancellationError();
    // Catches a cancellation that the pause itself did not report. It is the last checkpoint: past
    // it, the launch goes through.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw CancellationError();

    fs::path executable;
    std::vector<std::string> args;
    if (*type == BrowserType::firefox) {
        // The bundle that was given, so Firefox Developer Edition starts its own executable.
        executable = appPath + "/Contents/MacOS/firefox";
        // Checked up front so that a missing executable is reported as Firefox not found rather
        // than as a failed process start.
        if (!itemExists(executable))
            throw BrowserProfileError::firefoxNotFound();
        args.push_back("-P");
        args.push_back(profile.directory());
        args.push_back("-no-remote");
    } else {
        auto bundle = platform::Bundle::atPath(appPath);
        auto path = bundle ? bundle->executablePath() : std::nullopt;
        // A bundle that cannot be opened or names no executable ends in the same error as an
        // unrecognised browser.
        if (!path)
            throw BrowserProfileError::unknownBrowserType();
        executable = *path;
        // Option and value form one argument, so a folder such as "Profile 1" keeps its space
        // without quoting.
        args.push_back("--profile-directory=" + profile.directory());
    }
    // Only a failure to start is reported; the browser's exit is not awaited here.
    auto started = platform::startWatchedChild(executable, args, nullptr);
    if (!started)
        throw ProcessStartError(started.error());
}

} // namespace tarnwick::core
