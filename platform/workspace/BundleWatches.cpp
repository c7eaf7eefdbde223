/*
 * Keeps inotify watches on application folders and bundles within a budget, and turns what the
 * kernel reports into events naming the owner's paths. Folder watches are held by path and by
 * descriptor, launch watches in a vector sorted by descriptor, and both sides must change
 * together. Where fanotify is available, folders of executables are also marked for execs, and two
 * maps tie each folder's identity to its launch watch. The owner waits on a descriptor and then
 * calls read, which also clears away watches the kernel has ended. The class does no locking of
 * its own.
 */
#include "platform/workspace/BundleWatches.h"

#include "platform/foundation/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR is a condition, not an event: adding a watch fails when the path is no folder, which
// watch then reports as missing.
constexpr std::uint32_t kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::uint32_t maskOf(BundleWatches::Kind kind)
{
    switch (kind) {
    case BundleWatches::Kind::folder:
        return kFolderChanges;
    case BundleWatches::Kind::bundle:
        // IN_CLOSE_WRITE reports a file written in place once its writer closes it, which
        // creations and moves alone would not show.
        return kFolderChanges | IN_CLOSE_WRITE;
    case BundleWatches::Kind::launches:
        return kFolderChanges | IN_CLOSE_WRITE | IN_OPEN | IN_CLOSE_NOWRITE;
    }
    // Reached only by a value outside the enumerators.
    return kFolderChanges;
}

// A launch watch on a folder whose execs fanotify reports: only what changes the bundle.
constexpr std::uint32_t kExecsElsewhere = kFolderChanges | IN_CLOSE_WRITE;
// Without FAN_EVENT_ON_CHILD a mark on a folder would not report execs of the files inside it.
// Adding and removing a mark use this same mask, so a removal clears what was added.
constexpr std::uint64_t kExecMarkMask = FAN_OPEN_EXEC | FAN_EVENT_ON_CHILD;

// A folder as fanotify names it in its reports: its file system's id, then its file handle.
std::string identity(const void* fsid, int type, const unsigned char* handle, unsigned bytes)
{
    // The parts are raw bytes that may hold zeros, so each is added with its length. The file
    // system id and type have fixed sizes, which keeps keys unambiguous. identityOf and readExecs
    // both build their keys here, and their bytes must agree for a report to find its folder.
    std::string key(static_cast<const char*>(fsid), sizeof(__kernel_fsid_t));
    key.append(reinterpret_cast<const char*>(&type), sizeof type);
    key.append(reinterpret_cast<const char*>(handle), bytes);
    return key;
}

// Gives the open folder's identity, or none where the file system gives no handle; watchLaunches
// then falls back to inotify's opens and closes.
std::optional<std::string> identityOf(int folder)
{
    struct statfs system {};
    if (::fstatfs(folder, &system) != 0)
        return std::nullopt;
    // A file_handle ends in bytes of varying length, so the storage has room for the largest
    // handle behind the header.
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(storage);
    // The field goes in as the room available and comes back as the length used, so it must be set
    // before the call.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // The empty path with AT_EMPTY_PATH names the descriptor itself, so the path is not resolved a
    // second time.
    if (::name_to_handle_at(folder, "", handle, &mount, AT_EMPTY_PATH) != 0)
        return std::nullopt;
    static_assert(sizeof system.f_fsid == sizeof(__kernel_fsid_t));
    return identity(&system.f_fsid, handle->handle_type, handle->f_handle, handle->handle_bytes);
}

// A folder opened to be named and marked by what it is now, whatever its path comes to mean.
struct OpenFolder {
    // A path that is missing or is no folder leaves fd at -1, which users of this type check
    // before going on.
    explicit OpenFolder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd;
};

std::optional<std::size_t> numberIn(const fs::path& file)
{
    const auto text = readWholeFile(file, {.maxBytes = 64, .pseudoFile = true});
    if (!text)
        return std::nullopt;
    std::size_t value = 0;
    // Parsing stops at the first character that is no digit, so "65536" with its closing newline
    // gives 65536. A number too large, no digits or a zero gives none.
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
    // The smaller readable value wins: 500000 and 100000 give 100000. A file that cannot be read
    // is passed over, and with neither the result is 8192.
    for (const char* file : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"})
        if (auto value = numberIn(file))
            limit = std::min(limit.value_or(*value), *value);
    return limit.value_or(8192);
}

// With a user limit of 100000 the budget is 25000 watches. A budget passed in is taken as it is,
// without the division.
BundleWatches::BundleWatches(std::optional<std::size_t> budget, bool execReports)
    : budget_(budget.value_or(userLimit() / kShareOfLimit))
{
    // A failed call leaves -1, with which the watch methods refuse and read returns nothing. Being
    // non-blocking is what lets read empty the queue and stop.
    for (int& fd : fds_)
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!execReports || fds_[1] < 0)
        return;
    // Refused before Linux 5.13 to a program without CAP_SYS_ADMIN, and before 5.9 to any: then
    // inotify's opens and closes tell launches from reads, as they did.
    execs_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME, O_RDONLY | O_CLOEXEC);
    if (execs_ < 0)
        return;
    launchesReady_ = ::epoll_create1(EPOLL_CLOEXEC);
    bool joined = launchesReady_ >= 0;
    // Both descriptors are added for reading, so the set is readable while either has events
    // waiting.
    for (const int fd : {fds_[1], execs_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        joined = joined && ::epoll_ctl(launchesReady_, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    // Without the epoll set nothing would wake the owner for an exec, so the fanotify group is
    // given up too. With both at -1, descriptor falls back to the launches' inotify instance and
    // launch watches ask for opens and closes.
    if (!joined) {
        for (int* fd : {&execs_, &launchesReady_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
}

BundleWatches::~BundleWatches()
{
    // Closing an inotify or fanotify descriptor ends the watches or marks it holds, so they are
    // not removed one by one.
    for (const int fd : {fds_[0], fds_[1], execs_, launchesReady_})
        if (fd >= 0)
            ::close(fd);
}

BundleWatches::Outcome BundleWatches::watch(const fs::path& folder, Kind kind)
{
    const std::string& key = folder.native();
    if (auto it = byPath_.find(key); it != byPath_.end()) {
        if (it->second.kind == kind)
            return Outcome::watched;
        // The old watch ends first because IN_MASK_ADD only adds bits: a bundle that becomes a
        // plain folder would otherwise go on reporting closed writes. If the new watch is then
        // refused, the folder is left without one.
        unwatch(folder);
    }
    if (fds_[0] < 0 || size() >= budget_)
        return Outcome::refused;
    // IN_MASK_ADD: a folder reached by two paths keeps what each of them asked for.
    const int wd = ::inotify_add_watch(fds_[0], folder.c_str(), maskOf(kind) | IN_MASK_ADD);
    // ENOSPC means the user's watches are spent and ENOMEM that the kernel lacks memory. Other
    // errors, such as no such folder or no permission, count as missing.
    if (wd < 0)
        return errno == ENOSPC || errno == ENOMEM ? Outcome::refused : Outcome::missing;
    // Map nodes do not move, so the address of the key stays good until the entry is erased.
    // byDescriptor_ relies on that.
    const std::string* stored = &byPath_.insert_or_assign(key, Watch{wd, kind}).first->first;
    auto& paths = byDescriptor_[wd];
    if (std::find(paths.begin(), paths.end(), stored) == paths.end())
        paths.push_back(stored);
    return Outcome::watched;
}

// Takes one path off its descriptor, and ends the kernel's watch only when no other path uses it.
// Ending it queues an IN_IGNORED for the descriptor, which read passes over because the descriptor
// is no longer known.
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
    // Must come before the erase, since byDescriptor_ points at the key that the erase frees.
    forget(&it->first, it->second);
    byPath_.erase(it);
}

void BundleWatches::unwatchUnder(const fs::path& folder)
{
    // The folder itself, then what lies inside it: the texts that begin with it and a "/", which
    // sort together (a sibling such as "Folder 2" sorts apart).
    std::string prefix = folder.native();
    // The folder's own text does not begin with the prefix, and "/Apps 2" sorts between "/Apps"
    // and "/Apps/", so the folder is ended on its own. The root already ends in "/" and is covered
    // by the loop itself.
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
    // A binary search by descriptor, which works only while launches_ stays sorted by it.
    // Inserting into or erasing from launches_ invalidates the returned iterators.
    return std::equal_range(launches_.begin(), launches_.end(), Launch{wd, nullptr},
                            [](const Launch& a, const Launch& b) { return a.wd < b.wd; });
}

// Checks the descriptor the owner holds, marks the folder for execs, adds the inotify watch, and
// only then records both. Launch watches stop short of the full budget: with 800, a new one is
// refused once 700 are held (800 - 800 / 8), while folder watches may go on to 800.
BundleWatches::Outcome BundleWatches::watchLaunches(const std::string& bundle, int& watch, bool again)
{
    // Compares addresses, not texts: an entry belongs to the very string the owner passed in.
    const auto mine = [&](const Launch& launch) { return launch.bundle == &bundle; };
    if (watch >= 0) {
        const auto [first, last] = launchesOf(watch);
        // No entry of this bundle under the descriptor means that its watch has ended since, so it
        // is treated as having none.
        if (std::none_of(first, last, mine))
            watch = -1;
        else if (!again)
            return Outcome::watched;
    }
    // A watch held already is asked for again whatever the budget: the kernel gives it back.
    if (fds_[1] < 0 || (watch < 0 && size() >= budget_ - budget_ / kFoldersReserve))
        return Outcome::refused;
    const fs::path folder = fs::path(bundle) / "Contents/MacOS";
    // Marked for execs before its watch begins, so that no exec falls between the two unreported.
    std::optional<OpenFolder> opened;
    std::optional<std::string> marked;
    if (execs_ >= 0) {
        opened.emplace(folder);
        // If the folder cannot be identified or the mark is refused, marked ends up empty, and the
        // inotify watch below asks for opens and closes instead.
        if (opened->fd >= 0 && (marked = identityOf(opened->fd))
            && ::fanotify_mark(execs_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, kExecMarkMask, opened->fd, nullptr) != 0)
            marked.reset();
    }
    const int wd = ::inotify_add_watch(fds_[1], folder.c_str(),
                                       (marked ? kExecsElsewhere : maskOf(Kind::launches)) | IN_MASK_ADD);
    // Saved at once, because the calls made while ending the old watch can change errno.
    const int error = errno;
    // Another descriptor means that the path now leads to another folder, and -1 that it could not
    // be watched. Either way the old watch no longer stands for this bundle.
    if (wd != watch)
        unwatchLaunches(bundle, watch);
    if (wd < 0) {
        // The mark just made is taken back, unless the folder was already marked for another
        // launch watch that still needs it.
        if (marked && !execMarks_.contains(*marked))
            ::fanotify_mark(execs_, FAN_MARK_REMOVE, kExecMarkMask, opened->fd, nullptr);
        return error == ENOSPC || error == ENOMEM ? Outcome::refused : Outcome::missing;
    }
    if (marked) {
        // When the descriptor was tied to another identity, that one is dropped first, so the two
        // maps stay exact inverses of each other.
        if (auto old = execMarkOf_.find(wd); old != execMarkOf_.end() && old->second != *marked)
            execMarks_.erase(old->second);
        execMarks_[*marked] = wd;
        execMarkOf_[wd] = *marked;
    }
    // Looked up again because ending the old watch may have erased an entry. The count rises only
    // for a descriptor's first bundle, since size counts descriptors and not paths.
    const auto [first, last] = launchesOf(wd);
    if (first == last)
        ++launchWatches_;
    // Inserting at the end of the descriptor's range keeps the vector sorted.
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
        // Only the last bundle on a descriptor ends the kernel's watch and the exec mark. With two
        // bundles on it, the first to leave just loses its entry.
        if (last - first == 1) {
            ::inotify_rm_watch(fds_[1], watch);
            unmarkExecs(fs::path(bundle) / "Contents/MacOS", watch);
            --launchWatches_;
        }
        launches_.erase(it);
    }
    watch = -1;
}

// The descriptors kept by the owners are not reset here. A later watchLaunches finds no entry for
// such a number and begins anew.
void BundleWatches::unwatchEveryLaunch()
{
    // Equal descriptors lie side by side, so comparing with the one before ends each once: 3, 3, 5
    // removes 3 and 5.
    for (std::size_t i = 0; i < launches_.size(); ++i)
        if (i == 0 || launches_[i].wd != launches_[i - 1].wd)
            ::inotify_rm_watch(fds_[1], launches_[i].wd);
    launches_.clear();
    launches_.shrink_to_fit();
    launchWatches_ = 0;
    // Drops the group's marks on folders in one call, without opening each folder.
    if (execs_ >= 0)
        ::fanotify_mark(execs_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    execMarks_.clear();
    execMarkOf_.clear();
}

void BundleWatches::unmarkExecs(const fs::path& folder, int wd)
{
    const auto it = execMarkOf_.find(wd);
    if (it == execMarkOf_.end())
        return;
    // Unmarked only while the path still names that folder: another one there now has its own mark.
    // One that has gone keeps a mark the kernel ends with it; its reports name nothing watched.
    if (const OpenFolder opened(folder); opened.fd >= 0 && identityOf(opened.fd) == it->second)
        ::fanotify_mark(execs_, FAN_MARK_REMOVE, kExecMarkMask, opened.fd, nullptr);
    // Both entries go even when the mark itself was left alone. The identity is erased first
    // because its text lives in the entry erased next.
    execMarks_.erase(it->second);
    execMarkOf_.erase(it);
}

// Empties the fanotify group and turns each exec into a launch event. The folder identity in a
// record leads through execMarks_ to a descriptor, and from there to the bundles watched under it.
void BundleWatches::readExecs(std::vector<Event>& events, bool& overflowed)
{
    alignas(fanotify_event_metadata) unsigned char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(execs_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= static_cast<std::size_t>(length);) {
            fanotify_event_metadata metadata{};
            // Copied out instead of read in place, so the record's position in the buffer need not
            // suit the struct's alignment.
            std::memcpy(&metadata, buffer + at, sizeof metadata);
            // A length shorter than the header or running past what was read ends this buffer,
            // which keeps later offsets inside it.
            if (metadata.event_len < sizeof metadata || at + metadata.event_len > static_cast<std::size_t>(length))
                break;
            const unsigned char* event = buffer + at;
            at += metadata.event_len;
            // Reports that name the folder carry no open file, but one that did would leak if it
            // were not closed here.
            if (metadata.fd >= 0)
                ::close(metadata.fd);
            // An overflow record names no file, so the caller learns only that some events were
            // lost.
            if (metadata.mask & FAN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            if (metadata.vers != FANOTIFY_METADATA_VERSION || !(metadata.mask & FAN_OPEN_EXEC) || (metadata.mask & FAN_ONDIR))
                continue;
            for (std::size_t info = metadata.metadata_len; info + sizeof(fanotify_event_info_header) <= metadata.event_len;) {
                fanotify_event_info_header header{};
                std::memcpy(&header, event + info, sizeof header);
                // A zero length would keep the loop at the same place for ever.
                if (header.len == 0 || info + header.len > metadata.event_len)
                    break;
                const std::size_t handleAt = info + offsetof(fanotify_event_info_fid, handle);
                if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && handleAt + sizeof(file_handle) <= info + header.len) {
                    file_handle handle{};
                    std::memcpy(&handle, event + handleAt, sizeof handle);
                    // The name follows the handle's bytes. With a 4-byte header, an 8-byte file
                    // system id, the 8 fixed bytes of file_handle and a handle of 8 bytes, it
                    // begins 28 bytes into the info record.
                    const std::size_t nameAt = handleAt + sizeof(file_handle) + handle.handle_bytes;
                    if (nameAt < info + header.len) {
                        const auto* fsid = event + info + offsetof(fanotify_event_info_fid, fsid);
                        const auto name = std::string(reinterpret_cast<const char*>(event + nameAt),
                                                      ::strnlen(reinterpret_cast<const char*>(event + nameAt),
                                                                info + header.len - nameAt));
                        const auto marked = execMarks_.find(
                            identity(fsid, handle.handle_type, event + handleAt + sizeof(file_handle), handle.handle_bytes));
                        // An identity not in the map belongs to a folder no longer watched, and
                        // "." is the folder itself, not an executable in it.
                        if (marked != execMarks_.end() && !name.empty() && name != ".") {
                            const auto [first, last] = launchesOf(marked->second);
                            for (auto it = first; it != last; ++it)
                                if (std::none_of(first, it, [&](const Launch& other) { return *other.bundle == *it->bundle; }))
                                    events.push_back(Event{Kind::launches, fs::path(*it->bundle) / "Contents/MacOS", name,
                                                           IN_OPEN, true});
                        }
                    }
                }
                info += header.len;
            }
        }
    }
}

// Reads until nothing is waiting. overflowed is only ever set to true, so the caller must clear it
// beforehand.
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
            // The kernel pads names with zeros and the string ends at the first of them. An event
            // about the folder itself has no name.
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (launches) {
                const auto [first, last] = launchesOf(event->wd);
                if (event->mask & IN_IGNORED) {
                    // The folder is gone (or moved off the file system): the kernel ended its watch.
                    if (first != last)
                        --launchWatches_;
                    launches_.erase(first, last);
                    if (auto marked = execMarkOf_.find(event->wd); marked != execMarkOf_.end()) {
                        execMarks_.erase(marked->second);
                        execMarkOf_.erase(marked);
                    }
                    continue;
                }
                // Once for each path to it: two bundles at one path are one bundle.
                for (auto it = first; it != last; ++it)
                    if (std::none_of(first, it, [&](const Launch& other) { return *other.bundle == *it->bundle; }))
                        events.push_back(Event{Kind::launches, fs::path(*it->bundle) / "Contents/MacOS", name, event->mask});
                continue;
            }
            // Events queued before a watch was ended can still arrive; their descriptor is unknown
            // by now and they are dropped.
            auto paths = byDescriptor_.find(event->wd);
            if (paths == byDescriptor_.end())
                continue;
            if (event->mask & IN_IGNORED) {
                // The list is moved out before its entry is erased, as the loop still needs it.
                // Each path is looked up before the erase that frees its text.
                const auto gone = std::move(paths->second);
                byDescriptor_.erase(paths);
                for (const std::string* path : gone)
                    if (auto watched = byPath_.find(*path); watched != byPath_.end())
                        byPath_.erase(watched);
                continue;
            }
            // Each path to the folder gets its own event with its own kind. The mask is what the
            // kernel reported for the shared watch, so it can hold bits that only the other path's
            // kind asked for.
            for (const std::string* path : paths->second)
                if (auto watched = byPath_.find(*path); watched != byPath_.end())
                    events.push_back(Event{watched->second.kind, fs::path(*path), name, event->mask});
        }
    }
    // Execs are read after the inotify events, so folders whose watches those events ended have
    // already left the maps.
    if (launches && execs_ >= 0)
        readExecs(events, overflowed);
    return events;
}

} // namespace tarnwick::platform
