/*
 * Detects a browser's profiles once per picker and passes the choice to the sheet through the
 * three bindings. detectProfiles() leads to loadProfiles(), which checks the browser on the
 * calling thread, starts the read on the thread pool and has the result posted to the main queue,
 * where finishLoading() matches it against the saved directory. Problems found before the read go
 * through fail(), while an exception from the read itself becomes an empty list. State is updated
 * before changed() runs, so an observer that calls block() from onChange sees the new state.
 */
#include "app/actions/views/BrowserProfilePickerModel.h"

#include "app/appsettings/AppSettings.h"
#include "core/actions/BrowserName.h"
#include "core/actions/BrowserProfileManager.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"

#include <asio/co_spawn.hpp>

#include <exception>

namespace tarnwick {

namespace {

// The browser-name rule: the application's name is `name`, or begins with it and a space.
bool namesBrowser(const std::string& appName, std::string_view name)
{
    // For "Opera", "Opera GX" matches because the character at index 5 is a space, while
    // "Operator" has a 't' there and does not. The size tests come first, so that index is in
    // range.
    return appName.size() >= name.size() && std::string_view(appName).substr(0, name.size()) == name
        && (appName.size() == name.size() || appName[name.size()] == ' ');
}

} // namespace

BrowserProfilePickerModel::BrowserProfilePickerModel(Bindings bindings, std::string browserPath, Options options)
    : bindings_(std::move(bindings)), browserPath_(std::move(browserPath)), options_(std::move(options))
{
}

BrowserProfilePickerModel::~BrowserProfilePickerModel() = default;

void BrowserProfilePickerModel::changed()
{
    if (onChange)
        onChange();
}

BrowserProfilePickerModel::Block BrowserProfilePickerModel::block() const
{
    // The flags overlap, so the order of the tests matters: hasDetectedProfiles_ is already set
    // while loading runs, loading hides an error, and an error hides the list.
    if (!hasDetectedProfiles_)
        return Block::notDetected;
    if (isLoading_)
        return Block::loading;
    if (errorMessage_)
        return Block::error;
    if (!availableProfiles_.empty())
        return Block::list;
    return Block::empty;
}

bool BrowserProfilePickerModel::showsSavedProfile() const
{
    return !profileDirectory().empty() && !profileName().empty();
}

std::optional<BrowserProfilePickerModel::BrowserType> BrowserProfilePickerModel::recogniseBrowser(
    const std::string& decodedPath, bool lightweight)
{
    if (lightweight)
        return core::BrowserProfileLauncherLite::browserTypeFrom(decodedPath);
    // The manager has a browser type of its own, carried over to the launcher's type through its
    // raw value, so both branches return the same type.
    auto managerType = core::BrowserProfileManager::browserTypeFrom(decodedPath);
    if (!managerType)
        return std::nullopt;
    return core::BrowserProfileLauncherLite::browserType(core::BrowserProfileManager::rawValue(*managerType));
}

void BrowserProfilePickerModel::detectProfiles()
{
    if (hasDetectedProfiles_)
        return;
    // Set before loading and not reset afterwards, so a failed detection is not repeated by this
    // picker either.
    hasDetectedProfiles_ = true;
    loadProfiles();
}

void BrowserProfilePickerModel::fail(std::string message)
{
    // The loading flag has to fall along with setting the message: block() tests isLoading_ first
    // and would otherwise keep reporting loading.
    errorMessage_ = std::move(message);
    isLoading_ = false;
    changed();
}

void BrowserProfilePickerModel::loadProfiles()
{
    isLoading_ = true;
    errorMessage_.reset();
    auto url = platform::Url::parse(browserPath_);
    if (!url)
        return fail("Invalid browser path");
    const std::string path = url->path();
    // "/Applications/Google%20Chrome.app" becomes "/Applications/Google Chrome.app"; a path that
    // cannot be decoded is used as it stands.
    const std::string decodedPath = platform::percentDecode(path).value_or(path);
    const std::string appName = core::applicationName(decodedPath);
    // Tested ahead of the recognisers, so these browsers get a message of their own whatever the
    // recognisers make of them.
    if (namesBrowser(appName, "Safari") || namesBrowser(appName, "Opera"))
        return fail("This browser does not support profile management");
    const bool lightweight = options_.useLightweightBrowserLaunching
        ? options_.useLightweightBrowserLaunching()
        : AppSettings::shared().useLightweightBrowserLaunching();
    browserType_ = recogniseBrowser(decodedPath, lightweight);
    if (!browserType_)
        return fail("Unsupported browser");
    // Announced after browserType_ is set, so the redraw shows the loading block and, for Firefox,
    // its hint as well.
    changed();

    ProfileSource source = options_.profiles ? options_.profiles : [](std::string appPath) {
        return core::BrowserProfileManager::shared().getProfiles(std::move(appPath));
    };
    platform::MainQueue& mainQueue = options_.mainQueue ? *options_.mainQueue : platform::MainQueue::shared();
    // The queued task holds a bare `this`, so it tests the weak pointer before using it. This
    // relies on the picker being destroyed on the thread that runs the queue; otherwise it could
    // vanish between the test and the call. The handler on the pool does not touch `this`.
    std::weak_ptr<int> alive = alive_;
    auto work = source(decodedPath);
    asio::co_spawn(platform::poolExecutor(), std::move(work),
                   [this, alive, &mainQueue](std::exception_ptr error, std::vector<core::BrowserProfile> profiles) {
                       if (error)
                           profiles.clear();
                       mainQueue.post([this, alive, profiles = std::move(profiles)]() mutable {
                           if (alive.expired())
                               return; // the picker closed meanwhile
                           finishLoading(std::move(profiles));
                       });
                   });
}

void BrowserProfilePickerModel::finishLoading(std::vector<core::BrowserProfile> profiles)
{
    availableProfiles_ = std::move(profiles);
    isLoading_ = false;
    const std::string savedDirectory = profileDirectory();
    if (!savedDirectory.empty()) {
        std::optional<core::BrowserProfile> match;
        for (const auto& p : availableProfiles_)
            if (p.directory() == savedDirectory) {
                match = p;
                break;
            }
        selectProfile(match);
        // selectProfile() returns early when the match equals the bound profile, so the name is
        // written here for that case too.
        if (match)
            bindings_.profileName.set(match->displayName());
    } else if (availableProfiles_.size() == 1) {
        // A lone profile is taken without asking; with two or more and no saved directory, the
        // choice stays with the user. The bindings are written again for the same early return.
        selectProfile(availableProfiles_.front());
        bindings_.profileDirectory.set(availableProfiles_.front().directory());
        bindings_.profileName.set(availableProfiles_.front().displayName());
    }
    changed();
}

void BrowserProfilePickerModel::selectProfile(std::optional<core::BrowserProfile> profile)
{
    // An unchanged choice writes no binding and notifies nobody, so repeating a selection causes
    // no redraw.
    if (profile == bindings_.selectedProfile.get())
        return;
    bindings_.selectedProfile.set(profile);
    if (profile) {
        bindings_.profileDirectory.set(profile->directory());
        bindings_.profileName.set(profile->displayName());
    } else {
        bindings_.profileDirectory.set("");
        bindings_.profileName.set("");
    }
    changed();
}

void BrowserProfilePickerModel::onAppear()
{
    // Before detection the list is empty, so matching would find nothing and could clear a saved
    // choice.
    if (!hasDetectedProfiles_ || profileDirectory().empty() || profileName().empty())
        return;
    std::optional<core::BrowserProfile> match;
    for (const auto& p : availableProfiles_)
        if (p.directory() == profileDirectory() && p.displayName() == profileName()) {
            match = p;
            break;
        }
    selectProfile(match);
}

} // namespace tarnwick
