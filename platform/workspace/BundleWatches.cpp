#include "platform/workspace/BundleWatches.h"

#include "platform/foundation/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::uint32_t maskOf(BundleWatches::Kind kind)
{
    switch (kind) {
    case BundleWatches::Kind::folder:
        return kFolderChanges;
    case BundleWatches::Kind::bundle:
        return kFolderChanges | IN_CLOSE_WRITE;
    case BundleWatches::Kind::launches:
        return kFolderChanges | IN_CLOSE_WRITE | IN_OPEN | IN_CLOSE_NOWRITE;
    }
    return kFolderChanges;
}

std::optional<std::size_t> numberIn(const fs::path& file)
{
    const auto text = readWholeFile(file, {.maxBytes = 64, .pseudoFile = true});
    if (!text)
        return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end == text->data() || value == 0)
        return std::nullopt;
    return value;
}


} // namespace

std::size_t BundleWatches::userLimit()
{
    // Before Linux 5.11 only the first applies; since, a user namespace may set a lower one of its own.
    std::optional<std::size_t> limit;
    for (const char* file : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"})
        if (auto value = numberIn(file))
            limit = std::min(limit.value_or(*value), *value);
    return limit.value_or(8192);
}

BundleWatches::BundleWatches(std::optional<std::size_t> budget) : budget_(budget.value_or(userLimit() / kShareOfLimit))
{
    for (int& fd : fds_)
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

BundleWatches::~BundleWatches()
{
    for (const int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

BundleWatches::Outcome BundleWatches::watch(const fs::path& folder, Kind kind)
{
    const std::string& key = folder.native();
    if (auto it = byPath_.find(key); it != byPath_.end()) {
        if (it->second.kind == kind)
            return Outcome::watched;
        unwatch(folder);
    }
    if (fds_[0] < 0 || size() >= budget_)
        return Outcome::refused;
    // IN_MASK_ADD: a folder reached by two paths keeps what each of them asked for.
    const int wd = ::inotify_add_watch(fds_[0], folder.c_str(), maskOf(kind) | IN_MASK_ADD);
    if (wd < 0)
        return errno == ENOSPC || errno == ENOMEM ? Outcome::refused : Outcome::missing;
    const std::string* stored = &byPath_.insert_or_assign(key, Watch{wd, kind}).first->first;
    auto& paths = byDescriptor_[wd];
    if (std::find(paths.begin(), paths.end(), stored) == paths.end())
        paths.push_back(stored);
    return Outcome::watched;
}

void BundleWatches::forget(const std::string* folder, const Watch& watch)
{
    auto paths = byDescriptor_.find(watch.wd);
    if (paths == byDescriptor_.end())
        return;
    std::erase(paths->second, folder);
    if (paths->second.empty()) {
        ::inotify_rm_watch(fds_[0], watch.wd);
        byDescriptor_.erase(paths);
    }
}

void BundleWatches::unwatch(const fs::path& folder)
{
    auto it = byPath_.find(folder.native());
    if (it == byPath_.end())
        return;
    forget(&it->first, it->second);
    byPath_.erase(it);
}

void BundleWatches::unwatchUnder(const fs::path& folder)
{
    // The folder itself, then what lies inside it: the texts that begin with it and a "/", which
    // sort together (a sibling such as "Folder 2" sorts apart).
    std::string prefix = folder.native();
    if (prefix != "/") {
        unwatch(folder);
        prefix += '/';
    }
    for (auto it = byPath_.lower_bound(prefix); it != byPath_.end() && it->first.starts_with(prefix);) {
        forget(&it->first, it->second);
        it = byPath_.erase(it);
    }
}

std::pair<BundleWatches::Launches::iterator, BundleWatches::Launches::iterator> BundleWatches::launchesOf(int wd)
{
    return std::equal_range(launches_.begin(), launches_.end(), Launch{wd, nullptr},
                            [](const Launch& a, const Launch& b) { return a.wd < b.wd; });
}

BundleWatches::Outcome BundleWatches::watchLaunches(const std::string& bundle, int& watch, bool again)
{
    const auto mine = [&](const Launch& launch) { return launch.bundle == &bundle; };
    if (watch >= 0) {
        const auto [first, last] = launchesOf(watch);
        if (std::none_of(first, last, mine))
            watch = -1;
        else if (!again)
            return Outcome::watched;
    }
    // A watch held already is asked for again whatever the budget: the kernel gives it back.
    if (fds_[1] < 0 || (watch < 0 && size() >= budget_ - budget_ / kFoldersReserve))
        return Outcome::refused;
    const fs::path folder = fs::path(bundle) / "Contents/MacOS";
    const int wd = ::inotify_add_watch(fds_[1], folder.c_str(), maskOf(Kind::launches) | IN_MASK_ADD);
    const int error = errno;
    if (wd != watch)
        unwatchLaunches(bundle, watch);
    if (wd < 0)
        return error == ENOSPC || error == ENOMEM ? Outcome::refused : Outcome::missing;
    const auto [first, last] = launchesOf(wd);
    if (first == last)
        ++launchWatches_;
    if (std::none_of(first, last, mine))
        launches_.insert(last, Launch{wd, &bundle});
    watch = wd;
    return Outcome::watched;
}

void BundleWatches::unwatchLaunches(const std::string& bundle, int& watch)
{
    if (watch < 0)
        return;
    const auto [first, last] = launchesOf(watch);
    if (const auto it = std::find_if(first, last, [&](const Launch& launch) { return launch.bundle == &bundle; });
        it != last) {
        if (last - first == 1) {
            ::inotify_rm_watch(fds_[1], watch);
            --launchWatches_;
        }
        launches_.erase(it);
    }
    watch = -1;
}

void BundleWatches::unwatchEveryLaunch()
{
    for (std::size_t i = 0; i < launches_.size(); ++i)
        if (i == 0 || launches_[i].wd != launches_[i - 1].wd)
            ::inotify_rm_watch(fds_[1], launches_[i].wd);
    launches_.clear();
    launches_.shrink_to_fit();
    launchWatches_ = 0;
}

std::vector<BundleWatches::Event> BundleWatches::read(Instance which, bool& overflowed)
{
    std::vector<Event> events;
    const bool launches = which == Instance::launches;
    const int fd = fds_[launches ? 1 : 0];
    if (fd < 0)
        return events;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (launches) {
                const auto [first, last] = launchesOf(event->wd);
                if (event->mask & IN_IGNORED) {
                    // The folder is gone (or moved off the file system): the kernel ended its watch.
                    if (first != last)
                        --launchWatches_;
                    launches_.erase(first, last);
                    continue;
                }
                // Once for each path to it: two bundles at one path are one bundle.
                for (auto it = first; it != last; ++it)
                    if (std::none_of(first, it, [&](const Launch& other) { return *other.bundle == *it->bundle; }))
                        events.push_back(Event{Kind::launches, fs::path(*it->bundle) / "Contents/MacOS", name, event->mask});
                continue;
            }
            auto paths = byDescriptor_.find(event->wd);
            if (paths == byDescriptor_.end())
                continue;
            if (event->mask & IN_IGNORED) {
                const auto gone = std::move(paths->second);
                byDescriptor_.erase(paths);
                for (const std::string* path : gone)
                    if (auto watched = byPath_.find(*path); watched != byPath_.end())
                        byPath_.erase(watched);
                continue;
            }
            for (const std::string* path : paths->second)
                if (auto watched = byPath_.find(*path); watched != byPath_.end())
                    events.push_back(Event{watched->second.kind, fs::path(*path), name, event->mask});
        }
    }
    return events;
}

} // namespace tarnwick::platform
