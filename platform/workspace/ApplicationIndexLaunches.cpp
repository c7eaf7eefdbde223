#include "platform/workspace/ApplicationIndex.h"

#include <algorithm>
#include <sys/inotify.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

// ---- Following launches -----------------------------------------------------------------------------

int ApplicationIndex::follow(Opened opened)
{
    OpenedExecutables unused;
    std::vector<Opened> none;
    std::unique_lock lock(mutex_);
    bringCurrentLocked(unused, none, lock);
    const bool first = followers_.empty();
    const int id = nextFollower_++;
    followers_.emplace(id, std::move(opened));
    if (first) {
        launchWatchRefused_ = false;
        for (auto& bundle : entries_)
            watchBundleLocked(bundle);
        for (auto& [bundle, launchWatch] : known_)
            watchKnownLocked(bundle, launchWatch);
    }
    return id;
}

void ApplicationIndex::unfollow(int follower)
{
    std::lock_guard lock(mutex_);
    if (followers_.erase(follower) == 0 || !followers_.empty() || !watches_)
        return;
    watches_->unwatchEveryLaunch();
    heldOpen_.clear();
    execd_.clear();
    for (auto& bundle : entries_)
        watchBundleLocked(bundle);
    launchWatchRefused_ = false;
}

void ApplicationIndex::setKnownBundles(const std::vector<fs::path>& bundles)
{
    std::lock_guard lock(mutex_);
    std::set<fs::path> next;
    for (const auto& bundle : bundles)
        next.insert(bundle.lexically_normal());
    if (std::equal(next.begin(), next.end(), known_.begin(), known_.end(),
                   [](const fs::path& bundle, const auto& known) { return bundle == known.first; }))
        return;
    // Changed in place: the launch watches of those that stay are kept by their paths here.
    for (auto it = known_.begin(); it != known_.end();) {
        if (next.contains(it->first)) {
            ++it;
            continue;
        }
        if (watches_)
            watches_->unwatchLaunches(it->first.native(), it->second);
        it = known_.erase(it);
    }
    for (const auto& bundle : next)
        known_.try_emplace(bundle, -1);
    if (watches_)
        for (auto& [bundle, launchWatch] : known_)
            watchKnownLocked(bundle, launchWatch);
}

int ApplicationIndex::descriptor(BundleWatches::Instance instance)
{
    std::lock_guard lock(mutex_);
    return watches_ ? watches_->descriptor(instance) : -1;
}

std::size_t ApplicationIndex::readWatches(BundleWatches::Instance instance)
{
    OpenedExecutables opened;
    std::vector<Opened> followers;
    std::size_t read = 0;
    {
        std::lock_guard lock(mutex_);
        read = readLocked(instance, opened);
        if (!opened.empty())
            for (const auto& [id, follower] : followers_)
                followers.push_back(follower);
    }
    dispatch(opened, followers);
    return read;
}

std::size_t ApplicationIndex::readLocked(BundleWatches::Instance instance, OpenedExecutables& opened)
{
    if (!watches_)
        return 0;
    bool overflowed = false;
    const auto events = watches_->read(instance, overflowed);
    // Executables opened in this reading: only those still open after it are reported.
    std::vector<fs::path> openedNow;
    // How many held each executable opened in this reading before it.
    std::map<fs::path, int> heldBefore;
    for (const auto& event : events) {
        switch (event.kind) {
        case BundleWatches::Kind::folder:
            dirty_.insert(event.name.empty() ? event.folder : event.folder / event.name);
            break;
        case BundleWatches::Kind::bundle:
            dirty_.insert(event.folder.extension() == ".app" ? event.folder : event.folder.parent_path());
            break;
        case BundleWatches::Kind::launches:
            if (!(event.mask & IN_ISDIR) && !event.name.empty()) {
                const fs::path executable = event.folder / event.name;
                if (event.exec) {
                    const auto same = [&](const OpenedExecutable& one) { return one.executable == executable; };
                    if (auto it = std::find_if(opened.begin(), opened.end(), same); it != opened.end())
                        it->exec = true;
                    else
                        opened.push_back({executable, true});
                    execd_.insert(executable);
                } else if (event.mask & IN_OPEN) {
                    int& held = heldOpen_[executable];
                    heldBefore.try_emplace(executable, held);
                    ++held;
                    openedNow.push_back(executable);
                } else if (event.mask & IN_CLOSE_NOWRITE) {
                    // A close of an open made before the watch is not counted.
                    if (auto held = heldOpen_.find(executable); held != heldOpen_.end() && --held->second <= 0)
                        heldOpen_.erase(held);
                }
            }
            // An executable replaced, or the folder itself gone: the bundle may have changed.
            if (event.mask & ~(IN_OPEN | IN_CLOSE_NOWRITE | IN_ISDIR))
                dirty_.insert(event.folder.parent_path().parent_path());
            break;
        }
    }
    // A started program keeps its executable open (mapped) while it runs; a program that only
    // reads it closes it again, which is no launch and needs no look. So is an open of an
    // executable a running program holds already that leaves no more holding it (a reader of a
    // running application's executable): only a new holder can be a launch.
    for (auto& executable : openedNow)
        if (auto held = heldOpen_.find(executable);
            held != heldOpen_.end() && held->second > heldBefore[executable]
            && std::none_of(opened.begin(), opened.end(),
                            [&](const OpenedExecutable& one) { return one.executable == executable; }))
            opened.push_back({std::move(executable), false});
    if (overflowed && instance == BundleWatches::Instance::launches)
        heldOpen_.clear();
    overflowed_ = overflowed_ || overflowed;
    if ((!dirty_.empty() || overflowed_) && !due_)
        due_ = std::chrono::steady_clock::now() + kChangesSettle;
    return events.size() + (overflowed ? 1 : 0);
}

void ApplicationIndex::applyLocked()
{
    if (overflowed_) {
        // Events were lost: every entry is looked at again (Info.plist files read only if changed).
        dirty_.clear();
        overflowed_ = false;
        due_.reset();
        sweepLocked();
        return;
    }
    // Parents come before what lies under them; a walked-again folder makes its entries current.
    const auto dirty = std::move(dirty_);
    dirty_.clear();
    due_.reset();
    for (const auto& path : dirty)
        reexamineLocked(path);
}

bool ApplicationIndex::heldOpen(const fs::path& executable)
{
    std::lock_guard lock(mutex_);
    return heldOpen_.contains(executable) || execd_.contains(executable);
}

std::optional<std::chrono::steady_clock::time_point> ApplicationIndex::changesDue()
{
    std::lock_guard lock(mutex_);
    return due_;
}

std::size_t ApplicationIndex::applyChanges()
{
    OpenedExecutables opened;
    std::size_t read = 0;
    std::lock_guard lock(mutex_);
    if (!built_)
        return 0;
    read = readLocked(BundleWatches::Instance::folders, opened);
    if (due_ && *due_ <= std::chrono::steady_clock::now())
        applyLocked();
    return read;
}

bool ApplicationIndex::launchesWatched()
{
    std::lock_guard lock(mutex_);
    return coveredLocked() && !launchWatchRefused_ && !followers_.empty();
}

void ApplicationIndex::recheck()
{
    OpenedExecutables opened;
    std::vector<Opened> followers;
    {
        std::unique_lock lock(mutex_);
        bringCurrentLocked(opened, followers, lock);
        sweepLocked();
    }
    dispatch(opened, followers);
}

bool ApplicationIndex::reportsExecs()
{
    std::lock_guard lock(mutex_);
    return watches_ && watches_->reportsExecs();
}

std::size_t ApplicationIndex::watchCountForTesting()
{
    std::lock_guard lock(mutex_);
    return watches_ ? watches_->size() : 0;
}

std::size_t ApplicationIndex::watchBudgetForTesting()
{
    std::lock_guard lock(mutex_);
    return watches_ ? watches_->budget() : 0;
}

} // namespace tarnwick::platform
