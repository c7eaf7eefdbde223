/*
 * Carries an update from the feed to the installed bundle, while a driver object shows each stage
 * and returns the user's choices. start reads the host bundle's Info.plist and must succeed before
 * a check can run. A check runs on a worker thread, which loads the feed, asks, downloads,
 * verifies, unpacks and swaps the bundles in that order; a scheduler thread starts background
 * checks at intervals. mutex_ guards stopping_, the observers and the relaunch handler, and
 * stopping_ ends the threads' waits. The driver's choices reach the worker through a small locked
 * box that it polls.
 */
#include "platform/update/Updater.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Uuid.h"
#include "platform/https/HttpsExchange.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/update/UpdateArchive.h"
#include "platform/update/UpdateSignature.h"
#include "platform/workspace/Bundle.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace tarnwick::update {

namespace fs = std::filesystem;

namespace {

const platform::Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("Updater", platform::LogPrivacy::publicValues);
    return *log;
}

constexpr std::size_t kMaxFeedBytes = 8 * 1024 * 1024;

bool isHttps(const std::string& url)
{
    return url.rfind("https://", 0) == 0 && url.size() > 8;
}

// One reply of the driver, awaited on the worker.
template<class T>
struct ReplyBox {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    // Keeps the first answer and ignores later ones, which lets replyTo send its fallback without
    // asking whether a real answer came.
    void set(T v)
    {
        {
            std::lock_guard lock(mutex);
            if (value)
                return;
            value = std::move(v);
        }
        cv.notify_all();
    }
};

// The reply handed to the driver: a driver that lets it go unanswered (its box went without an
// answer) answers `unanswered`, so a check never waits for a window that is gone.
template<class T>
std::function<void(T)> replyTo(std::shared_ptr<ReplyBox<T>> box, T unanswered)
{
    // All copies of the returned function share one Dropped. When the last copy goes, the
    // destructor offers the fallback: after a real answer this changes nothing, otherwise the box
    // receives `unanswered`.
    struct Dropped {
        Dropped(std::shared_ptr<ReplyBox<T>> b, T u) : box(std::move(b)), unanswered(u) {}
        Dropped(const Dropped&) = delete;
        Dropped& operator=(const Dropped&) = delete;
        ~Dropped() { box->set(unanswered); }
        std::shared_ptr<ReplyBox<T>> box;
        T unanswered;
    };
    auto dropped = std::make_shared<Dropped>(std::move(box), unanswered);
    return [dropped](T value) { dropped->box->set(value); };
}

std::string fileNameOf(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        name = "update";
    return name;
}

platform::https::TlsOptions tlsOptions(const std::optional<fs::path>& extra)
{
    platform::https::TlsOptions tls;
    tls.extraCaFile = extra;
    return tls;
}

UpdateError error(UpdateError::Code code, std::string message)
{
    return UpdateError{code, std::move(message)};
}

} // namespace

// Gives no value when the file, its dictionary or a string ProductVersion is lacking; bestUpdate
// then lets every minimum system version pass.
std::optional<std::string> currentSystemVersion()
{
    const auto file = platform::paths::systemPath("/System/Library/CoreServices/SystemVersion.plist");
    auto value = platform::Plist::readFile(file);
    if (!value || !value->isDictionary())
        return std::nullopt;
    const auto* dict = value->dictionary();
    auto it = dict->find("ProductVersion");
    if (it == dict->end() || !it->second.isString())
        return std::nullopt;
    return *it->second.string();
}

Updater::Updater(fs::path hostBundle, fs::path applicationBundle, std::shared_ptr<UserDriver> driver)
    : hostBundle_(std::move(hostBundle)), applicationBundle_(std::move(applicationBundle)), driver_(std::move(driver))
{
}

// stopping_ is set under mutex_ because beginCheck tests it under the same lock before starting a
// worker: after this block no new worker can appear. The notify wakes a scheduler that may be
// waiting out a long interval. Both threads use this object's members, so they are joined before
// those are destroyed.
Updater::~Updater()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
    if (scheduler_.joinable())
        scheduler_.join();
}

// configure's failing returns all come before it sets started_, so after a failure beginCheck
// takes its not-started path and finds the error stored here.
Expected<void, UpdateError> Updater::start()
{
    auto started = configure();
    if (!started) {
        // Checks stay possible: a check the user asks for says why there is nothing to check.
        {
            std::lock_guard lock(mutex_);
            configurationError_ = started.error();
        }
        setCanCheck(true);
    }
    return started;
}

Expected<void, UpdateError> Updater::configure()
{
    const auto bundle = platform::Bundle::atPath(hostBundle_);
    if (!bundle)
        return makeUnexpected(error(UpdateError::Code::configuration, "The application bundle has no Info.plist."));
    // A missing key and a value that is not a string both read as empty, so the checks below treat
    // them alike.
    auto text = [&](const char* key) -> std::string {
        const auto* value = bundle->objectForInfoDictionaryKey(key);
        return value && value->isString() ? *value->string() : std::string();
    };
    feedURL_ = text(kFeedURLKey);
    publicKey_ = text(kPublicEDKeyKey);
    if (feedURL_.empty())
        return makeUnexpected(error(UpdateError::Code::configuration,
                                    "No update source is configured: this copy of Tarnwick names no update feed "
                                    "(TarnwickUpdateFeedURL in its Info.plist)."));
    if (!isHttps(feedURL_))
        return makeUnexpected(error(UpdateError::Code::configuration,
                                    "The update feed must be an https address: " + feedURL_));
    // Decoded only to test it: publicKey_ stays Base64 text, which verifyEdSignature decodes
    // again. An unusable key thus shows up at start and not after a whole download.
    const auto key = platform::base64Decode(publicKey_);
    if (!key || key->size() != 32)
        return makeUnexpected(error(UpdateError::Code::configuration,
                                    "The application's Info.plist holds no Ed25519 public key (TarnwickUpdatePublicEDKey)."));
    currentVersion_ = bundle->version().value_or("0");
    bundleIdentifier_ = bundle->bundleIdentifier().value_or("");
    if (const char* ca = std::getenv("TARNWICK_UPDATE_CA_FILE"); ca && *ca)
        extraCaFile_ = fs::path(ca);
    started_ = true;
    setCanCheck(true);
    logger().info("Updater started for {} {} with feed {}", bundleIdentifier_, currentVersion_, feedURL_);

    platform::UserDefaults defaults = platform::UserDefaults::standard();
    defaults.synchronize();
    if (!defaults.boolForKey(kHasLaunchedBeforeKey)) {
        // The first start never asks; the second one does.
        defaults.set(kHasLaunchedBeforeKey, platform::PlistValue(true));
        automaticChecks_ = defaults.boolForKey(kEnableAutomaticChecksKey);
    } else if (!defaults.objectForKey(kEnableAutomaticChecksKey)) {
        // mutex_ is not held during this call, so the driver may answer at once on this thread or
        // later on another. Both the answer and the end of configure start the scheduler only when
        // none is joinable, so there is one at most.
        driver_->showUpdatePermissionRequest(UpdatePermissionRequest{}, [this](UpdatePermissionResponse response) {
            platform::UserDefaults::standard().set(kEnableAutomaticChecksKey,
                                                   platform::PlistValue(response.automaticUpdateChecks));
            std::lock_guard lock(mutex_);
            automaticChecks_ = response.automaticUpdateChecks;
            if (automaticChecks_ && !scheduler_.joinable() && !stopping_)
                scheduler_ = std::thread([this] { runScheduler(); });
        });
    } else {
        automaticChecks_ = defaults.boolForKey(kEnableAutomaticChecksKey);
    }
    std::lock_guard lock(mutex_);
    if (automaticChecks_ && !scheduler_.joinable())
        scheduler_ = std::thread([this] { runScheduler(); });
    return {};
}

// The observer hears the current value at once and later changes through setCanCheck. It is called
// without the lock, so it may add or remove observers itself.
int Updater::observeCanCheckForUpdates(std::function<void(bool)> observer)
{
    int token;
    {
        std::lock_guard lock(mutex_);
        token = nextObserver_++;
        observers_[token] = observer;
    }
    observer(canCheck_.load());
    return token;
}

// setCanCheck calls copies taken under the lock, so an observer removed during such a round can
// still be called once more.
void Updater::removeObserver(int token)
{
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void Updater::setRelaunchHandler(RelaunchHandler handler)
{
    std::lock_guard lock(mutex_);
    relaunch_ = std::move(handler);
}

// exchange lets only a real change through: setting true twice notifies once. The observers are
// copied and then called with the lock released, since one that calls back into this class would
// otherwise block on mutex_.
void Updater::setCanCheck(bool value)
{
    if (canCheck_.exchange(value) == value)
        return;
    std::vector<std::function<void(bool)>> observers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, o] : observers_)
            observers.push_back(o);
    }
    for (auto& o : observers)
        o(value);
}

void Updater::checkForUpdates()
{
    beginCheck(true);
}

void Updater::checkForUpdatesInBackground()
{
    beginCheck(false);
}

void Updater::beginCheck(bool userInitiated)
{
    // Without a successful start, a background check ends silently and one the user asked for
    // shows the stored configuration error. Before start has run there is no error to show.
    if (!started_) {
        std::optional<UpdateError> why;
        {
            std::lock_guard lock(mutex_);
            why = configurationError_;
        }
        if (userInitiated && why)
            driver_->showUpdaterError(*why, [] {});
        return;
    }
    if (!canCheck_.load())
        return;
    setCanCheck(false);
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    if (worker_.joinable())
        worker_.join(); // the previous check has ended (canCheck was true)
    worker_ = std::thread([this, userInitiated] {
        runCheck(userInitiated);
        setCanCheck(true);
    });
}

// Asks `ready` first, so an answer already given wins over stopping. Answers do not signal
// changed_, so the 50 ms timeout is what gets them noticed; the destructor does signal it. `ready`
// runs without mutex_ held. False means the updater is stopping, and callers then return without
// further driver calls.
bool Updater::waitFor(const std::function<bool()>& ready)
{
    while (!ready()) {
        std::unique_lock lock(mutex_);
        if (stopping_)
            return false;
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

void Updater::runScheduler()
{
    for (;;) {
        platform::UserDefaults defaults = platform::UserDefaults::standard();
        defaults.synchronize();
        const double last = defaults.doubleForKey(kLastCheckTimeKey);
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Seconds until the next check is due: with an interval of 86400 and a last check 80000
        // seconds ago, 6400 remain. An overdue check gives a negative number, which is raised to
        // 0, and runs at once.
        const double wait = std::max(0.0, last + static_cast<double>(interval_.count()) - now);
        {
            std::unique_lock lock(mutex_);
            // wait_for returns the predicate, so true means stopping and false means the time is
            // up. The lock must be gone before the check is started, because beginCheck takes
            // mutex_ itself.
            if (changed_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return stopping_; }))
                return;
        }
        // now + wait is the moment the wait was due to end. It is stored before the check's
        // outcome is known, so a check that fails also waits for the next interval.
        defaults.set(kLastCheckTimeKey, platform::PlistValue(now + wait));
        checkForUpdatesInBackground();
        std::unique_lock lock(mutex_);
        // A pause of a minute between rounds keeps the loop from spinning when the interval is
        // very short.
        if (changed_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; }))
            return;
    }
}

void Updater::runCheck(bool userInitiated)
{
    // Shared, because the driver may keep its cancel callback after this function has returned.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto acknowledged = [] {};
    // Failures are shown for background checks too; only the "up to date" message is kept for
    // checks the user asked for.
    auto fail = [&](UpdateError e) {
        logger().error("Update failed: {}", e.message);
        driver_->showUpdaterError(e, acknowledged);
    };

    if (userInitiated)
        driver_->showUserInitiatedUpdateCheck([cancelled] { cancelled->store(true); });

    platform::https::HttpsRequest feedRequest;
    feedRequest.url = feedURL_;
    feedRequest.followRedirects = true;
    feedRequest.maxResponseBytes = kMaxFeedBytes;
    feedRequest.timeLimit = std::chrono::seconds(60);
    feedRequest.onData = nullptr;
    const auto feed = platform::https::performHttps(feedRequest, tlsOptions(extraCaFile_));
    // Cancelling does not cut the feed request short, it only drops the result. This comes before
    // the error tests so that a cancelled check reports no failure.
    if (cancelled->load())
        return;
    if (!feed)
        return fail(error(UpdateError::Code::feed, "The update feed could not be loaded: " + feed.error().message));
    if (feed->status != 200)
        return fail(error(UpdateError::Code::feed,
                          "The update feed could not be loaded (HTTP status " + std::to_string(feed->status) + ")."));
    const auto items = parseAppcast(feed->body);
    if (!items)
        return fail(error(UpdateError::Code::feed, items.error()));
    const auto item = bestUpdate(*items, currentVersion_, currentSystemVersion());
    if (!item) {
        if (userInitiated)
            driver_->showUpdateNotFound(error(UpdateError::Code::noUpdateFound, "You’re up to date!"), acknowledged);
        return;
    }

    auto choice = std::make_shared<ReplyBox<UpdateChoice>>();
    // Called before the release notes are fetched, so the offer does not wait for them. An answer
    // given during the fetch stays in the box until the worker reaches waitFor.
    driver_->showUpdateFound(*item, UserUpdateState{userInitiated}, replyTo(choice, UpdateChoice::dismiss));
    if (item->releaseNotesURL) {
        platform::https::HttpsRequest notes;
        notes.url = *item->releaseNotesURL;
        notes.followRedirects = true;
        notes.maxResponseBytes = kMaxFeedBytes;
        const auto answer = platform::https::performHttps(notes, tlsOptions(extraCaFile_));
        if (answer && answer->status == 200)
            driver_->showUpdateReleaseNotes(answer->body);
        else
            driver_->showUpdateReleaseNotesFailedToDownload(
                error(UpdateError::Code::download, answer ? "HTTP status " + std::to_string(answer->status)
                                                          : answer.error().message));
    }
    if (!waitFor([&] {
            std::lock_guard lock(choice->mutex);
            return choice->value.has_value();
        }))
        return;
    // Read without the box's lock: waitFor has already seen the value, and set never replaces one.
    if (*choice->value != UpdateChoice::install)
        return;

    // bestUpdate returns only items that have an enclosure, so this dereference needs no test.
    const Enclosure& enclosure = *item->enclosure;
    driver_->showDownloadInitiated([cancelled] { cancelled->store(true); });
    if (!isHttps(enclosure.url))
        return fail(error(UpdateError::Code::download, "The update's address is not https: " + enclosure.url));

    // A private folder of this run; removed whatever happens.
    const fs::path folder = platform::paths::privateTempDir() / ("update-" + platform::Uuid::generate().string());
    // Declared before the output stream, so on each return the stream is destroyed first and the
    // folder removed after it. The unpacked bundle lies in this folder too and must be copied out
    // before runCheck ends.
    struct Cleanup {
        fs::path folder;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path archive = folder / fileNameOf(enclosure.url);
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    std::uint64_t received = 0;
    platform::https::HttpsRequest download;
    download.url = enclosure.url;
    download.followRedirects = true;
    download.timeLimit = std::chrono::seconds(30 * 60);
    download.onExpectedLength = [&](std::uint64_t length) {
        // A length of 0 is taken as unknown and replaced by the feed's figure.
        driver_->showDownloadDidReceiveExpectedContentLength(length ? length : enclosure.length);
    };
    download.onData = [&](std::string_view chunk) {
        if (cancelled->load())
            return false;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        received += chunk.size();
        driver_->showDownloadDidReceiveData(chunk.size());
        return static_cast<bool>(out);
    };
    const auto fetched = platform::https::performHttps(download, tlsOptions(extraCaFile_));
    // verifyEdSignature opens the archive by its path, so the buffered bytes must reach the file
    // first.
    out.close();
    if (cancelled->load())
        return;
    if (!fetched)
        return fail(error(UpdateError::Code::download, "The update could not be downloaded: " + fetched.error().message));
    if (fetched->status != 200)
        return fail(error(UpdateError::Code::download,
                          "The update could not be downloaded (HTTP status " + std::to_string(fetched->status) + ")."));
    // The count must match exactly, so a feed length of 0 refuses every download that delivered
    // any bytes.
    if (received != enclosure.length)
        return fail(error(UpdateError::Code::download, "The downloaded update has " + std::to_string(received)
                                                           + " bytes, but the feed announced "
                                                           + std::to_string(enclosure.length) + "."));
    if (!enclosure.edSignature)
        return fail(error(UpdateError::Code::signature,
                          "The update is not signed with an EdDSA signature, so it cannot be installed."));
    // The signature covers the whole zip, so it has to pass before unzip is given the archive;
    // unpacking earlier would run the tool on unverified data.
    if (!verifyEdSignature(archive, *enclosure.edSignature, publicKey_))
        return fail(error(UpdateError::Code::signature, "The update's signature is not valid; it was not installed."));

    driver_->showDownloadDidStartExtractingUpdate();
    const std::string bundleName = applicationBundle_.filename().string();
    const auto unpacked = unpackUpdateArchive(archive, folder / "unpacked", bundleName, bundleIdentifier_);
    if (!unpacked)
        return fail(error(UpdateError::Code::archive, unpacked.error()));
    driver_->showExtractionReceivedProgress(1.0);

    // A new box is needed: the first already holds its answer and would ignore this one.
    auto ready = std::make_shared<ReplyBox<UpdateChoice>>();
    driver_->showReadyToInstallAndRelaunch(replyTo(ready, UpdateChoice::dismiss));
    if (!waitFor([&] {
            std::lock_guard lock(ready->mutex);
            return ready->value.has_value();
        }))
        return;
    if (*ready->value != UpdateChoice::install) {
        driver_->dismissUpdateInstallation();
        return;
    }
    driver_->showInstallingUpdate(false, [] {});

    // The new bundle is first copied beside the old one, so the swap is two renames on one file system.
    const fs::path parent = applicationBundle_.parent_path();
    // For "Tarnwick.app" and process 4242 the two names are ".Tarnwick.app.update-4242" and
    // ".Tarnwick.app.old-4242".
    const std::string suffix = std::to_string(::getpid());
    const fs::path staging = parent / ("." + bundleName + ".update-" + suffix);
    const fs::path aside = parent / ("." + bundleName + ".old-" + suffix);
    fs::remove_all(staging, ec);
    // Without copy_symlinks, links inside the bundle would be replaced by copies of what they
    // point to.
    fs::copy(*unpacked, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(staging, ec);
        return fail(error(UpdateError::Code::install, "The update could not be copied into place."));
    }
    fs::rename(applicationBundle_, aside, ec);
    if (ec) {
        // Taken before the clean-up, which overwrites ec.
        const std::string reason = ec.message();
        fs::remove_all(staging, ec);
        return fail(error(UpdateError::Code::install, "The application could not be moved aside: " + reason));
    }
    // Between the two renames nothing stands at the application's path. When this second one
    // fails, the old bundle is renamed back and the staged copy removed.
    fs::rename(staging, applicationBundle_, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::error_code restore;
        fs::rename(aside, applicationBundle_, restore);
        fs::remove_all(staging, restore);
        return fail(error(UpdateError::Code::install, "The update could not be moved into place: " + reason));
    }
    logger().info("Installed update {} ({})", item->displayVersion(), item->version);
    driver_->showUpdateInstalled(true, acknowledged);
    // Copied under the lock and called outside it. The handler is given the old bundle's path and
    // this function then leaves that folder alone; without a handler it is deleted here.
    RelaunchHandler relaunch;
    {
        std::lock_guard lock(mutex_);
        relaunch = relaunch_;
    }
    if (relaunch)
        relaunch(applicationBundle_, aside);
    else
        fs::remove_all(aside, ec);
}

} // namespace tarnwick::update
