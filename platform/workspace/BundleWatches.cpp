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
        return kFolderChanges | IN_CLOSE_WRITE | IN_OPEN;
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

BundleWatches::BundleWatches(std::optional<std::size_t> budget)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), budget_(budget.value_or(userLimit() / kShareOfLimit))
{
}

BundleWatches::~BundleWatches()
{
    if (fd_ >= 0)
        ::close(fd_);
}

BundleWatches::Outcome BundleWatches::watch(const fs::path& folder, Kind kind)
{
    const std::string& key = folder.native();
    if (auto it = byPath_.find(key); it != byPath_.end()) {
        if (it->second.kind == kind)
            return Outcome::watched;
        unwatch(folder);
    }
    const std::size_t limit = kind == Kind::launches ? budget_ - budget_ / kFoldersReserve : budget_;
    if (fd_ < 0 || byDescriptor_.size() >= limit)
        return Outcome::refused;
    // IN_MASK_ADD: a folder reached by two paths keeps what each of them asked for.
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), maskOf(kind) | IN_MASK_ADD);
    if (wd < 0)
        return errno == ENOSPC || errno == ENOMEM ? Outcome::refused : Outcome::missing;
    byPath_[key] = Watch{wd, kind};
    auto& paths = byDescriptor_[wd];
    if (std::find(paths.begin(), paths.end(), key) == paths.end())
        paths.push_back(key);
    return Outcome::watched;
}

void BundleWatches::forget(const std::string& folder, int wd)
{
    auto paths = byDescriptor_.find(wd);
    if (paths == byDescriptor_.end())
        return;
    std::erase(paths->second, folder);
    if (paths->second.empty()) {
        ::inotify_rm_watch(fd_, wd);
        byDescriptor_.erase(paths);
    }
}

void BundleWatches::unwatch(const fs::path& folder)
{
    auto it = byPath_.find(folder.native());
    if (it == byPath_.end())
        return;
    const std::string key = it->first;
    const int wd = it->second.wd;
    byPath_.erase(it);
    forget(key, wd);
}

void BundleWatches::unwatchUnder(const fs::path& folder, std::optional<Kind> kind)
{
    // The folder itself, then what lies inside it: the texts that begin with it and a "/", which
    // sort together (a sibling such as "Folder 2" sorts apart).
    std::string prefix = folder.native();
    if (prefix != "/") {
        if (auto it = byPath_.find(prefix); it != byPath_.end() && (!kind || it->second.kind == *kind))
            unwatch(folder);
        prefix += '/';
    }
    for (auto it = byPath_.lower_bound(prefix); it != byPath_.end() && it->first.starts_with(prefix);) {
        if (kind && it->second.kind != *kind) {
            ++it;
            continue;
        }
        const std::string path = it->first;
        const int wd = it->second.wd;
        it = byPath_.erase(it);
        forget(path, wd);
    }
}

std::vector<BundleWatches::Event> BundleWatches::read(bool& overflowed)
{
    std::vector<Event> events;
    if (fd_ < 0)
        return events;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            auto paths = byDescriptor_.find(event->wd);
            if (paths == byDescriptor_.end())
                continue;
            if (event->mask & IN_IGNORED) {
                // The folder is gone (or moved off the file system): the kernel ended its watch.
                for (const auto& path : paths->second)
                    byPath_.erase(path);
                byDescriptor_.erase(paths);
                continue;
            }
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            for (const auto& path : paths->second)
                if (auto watched = byPath_.find(path); watched != byPath_.end())
                    events.push_back(Event{watched->second.kind, fs::path(path), name, event->mask});
        }
    }
    return events;
}

} // namespace tarnwick::platform
