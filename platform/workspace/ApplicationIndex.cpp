/*
 * Finds the application bundles in the application folders and answers which of them have an
 * identifier or open a URL scheme. A background thread walks the folders and fills entries_, a map
 * by path; two sorted lists of holders point into its nodes and are searched by bisection. A
 * lookup waits for that build, takes in what the file watches reported, or walks everything again
 * when they do not cover the folders, and then rereads candidates whose Info.plist changed. One
 * mutex guards this state, and callbacks run after it is released.
 */
#include "platform/workspace/ApplicationIndex.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/memory/ThreadHeap.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/inotify.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// Application folders are searched this many folders deep ("Utilities/Terminal.app").
constexpr int kFolderDepth = 2;
// What is kept of bundles outside the folders (registered, running) before it is read afresh.
constexpr std::size_t kMostElsewhere = 4096;
// The niceness of the thread that builds the index.
constexpr int kBackgroundNiceness = 10;
// Bundles are read by one more thread for each so many of them, up to a few threads.
constexpr std::size_t kBundlesPerReader = 256;
// The calling thread counts as one of these, so at most three are started.
constexpr std::size_t kMostReaders = 4;

// ASCII only and independent of the locale; the bytes of UTF-8 characters pass unchanged.
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders texts without regard to ASCII case.
int compareFolded(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (const char x = lowered(a[i]), y = lowered(b[i]); x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    // When one text begins the other, the shorter comes first: "foo" before "FooBar".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Compares whole path components, so "/Apps/Foo2" is not under "/Apps/Foo".
bool isAtOrUnder(const fs::path& path, const fs::path& folder)
{
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Whether the path `text` is `folder` or lies under it.
bool isAtOrUnderText(std::string_view text, std::string_view folder)
{
    if (folder.empty() || !text.starts_with(folder))
        return false;
    // The match must end at a component boundary: for the folder "/A/Foo.app",
    // "/A/Foo.app/Contents" passes and "/A/Foo.app2" does not, since the character after the
    // prefix is "2".
    return text.size() == folder.size() || folder.back() == '/' || text[folder.size()] == '/';
}

// A path that cannot be examined counts as no folder instead of throwing; a link to a folder
// counts as one.
bool isFolder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

bool ApplicationIndex::PathOrder::operator()(const std::string& a, const std::string& b) const
{
    // Ranking "/" below every other character keeps a path and all that lies under it next to each
    // other, which removeUnderLocked needs to erase a subtree as one range. In plain byte order
    // "/A/x b" would fall between "/A/x" and "/A/x/y", because a blank sorts before "/".
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return rank(a[i]) < rank(b[i]);
    return a.size() < b.size();
}

namespace {

// The folders as last made, and the HOME and system root they were made for.
struct FolderList {
    std::mutex mutex;
    std::string home;
    std::string root;
    ApplicationIndex::Folders folders;
    std::size_t made = 0;
};

FolderList& folderList()
{
    // Never destroyed: threads still look while exit() destroys static objects.
    static platform::NoDestructor<FolderList> list;
    return *list;
}

} // namespace

ApplicationIndex::Folders ApplicationIndex::applicationFolders()
{
    FolderList& list = folderList();
    const char* home = std::getenv("HOME");
    const char* root = std::getenv("TARNWICK_ROOT");
    std::lock_guard lock(list.mutex);
    // While the environment is unchanged the same shared list is returned, so bringCurrentLocked
    // can notice a change by comparing pointers. An unset variable and an empty one count as
    // equal.
    if (list.folders && list.home == (home ? home : "") && list.root == (root ? root : ""))
        return list.folders;
    list.home = home ? home : "";
    list.root = root ? root : "";
    // The order matters: a folder's position here is the number stored in its entries, and results
    // are sorted by it first.
    list.folders = std::make_shared<const std::vector<fs::path>>(std::vector<fs::path>{
        paths::systemPath("/Applications"), paths::systemPath("/System/Applications"),
        paths::systemPath("/System/Library/CoreServices"), paths::home() / "Applications"});
    ++list.made;
    return list.folders;
}

std::size_t ApplicationIndex::applicationFoldersMade()
{
    FolderList& list = folderList();
    std::lock_guard lock(list.mutex);
    return list.made;
}

ApplicationIndex& ApplicationIndex::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<ApplicationIndex> index;
    return *index;
}

ApplicationIndex::ApplicationIndex(LaunchReports reports) : reports_(reports)
{
    const fs::path own = paths::mainBundle();
    struct stat info {};
    // The device and inode of the running application's own Contents/MacOS are kept so that
    // isOwnBundle recognises it by another path too, such as through a linked folder.
    if (own.extension() == ".app" && ::stat((own / "Contents/MacOS").c_str(), &info) == 0) {
        ownName_ = own.filename();
        ownMacOS_ = std::make_pair(info.st_dev, info.st_ino);
    }
}

ApplicationIndex::~ApplicationIndex()
{
    // The builder thread uses this object, so it must finish before the members go.
    if (builder_.joinable())
        builder_.join();
}

// Starts the build and returns at once; a call during or after the build does nothing.
void ApplicationIndex::prepare()
{
    std::lock_guard lock(mutex_);
    if (built_ || building_)
        return;
    building_ = true;
    builder_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "tw-app-index");
        // Reading thousands of bundles yields to the start's own work on a busy machine.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNiceness);
        std::vector<std::function<void()>> done;
        {
            // The lock is held for the whole build, so no lookup sees a half-filled index.
            std::lock_guard building(mutex_);
            buildLocked();
            built_ = true;
            building_ = false;
            // The callbacks are taken out under the lock but called after it is released, so they
            // may use the index themselves.
            done.swap(waiting_);
        }
        // What the build let go of (every Info.plist text, the walks' paths) lies between the
        // entries it keeps, where the heap cannot give it back by itself, and at this thread's
        // heap's top.
        ::malloc_trim(0);
        releaseThreadHeapTop();
        builtChanged_.notify_all();
        for (auto& call : done)
            call();
    });
}

// Runs `done` on the calling thread when the index is already built, otherwise later on the
// builder thread.
void ApplicationIndex::whenBuilt(std::function<void()> done)
{
    bool built = false;
    {
        std::lock_guard lock(mutex_);
        // The builder sets built_ and empties waiting_ in one locked section, so a callback added
        // while built_ is false cannot be missed.
        built = built_;
        if (!built)
            waiting_.push_back(std::move(done));
    }
    if (built)
        done();
    else
        prepare();
}

// ---- Lookups ------------------------------------------------------------------------------------

std::vector<fs::path> ApplicationIndex::withIdentifier(std::string_view identifier)
{
    return lookUp(byIdentifier_, identifier);
}

std::vector<fs::path> ApplicationIndex::opening(std::string_view scheme)
{
    return lookUp(byScheme_, scheme);
}

// The holders of `value` in `by`, a range of it.
namespace {
// Bisects twice, for the first holder not less than `value` and the first one past its equals.
// That works only while the list is sorted by compareFolded; an absent value gives an empty range
// at the place where it belongs.
template <typename Holders, typename TextOf>
auto holdersOf(Holders& by, std::string_view value, TextOf textOf)
{
    const auto first = std::partition_point(by.begin(), by.end(), [&](const auto& h) { return compareFolded(textOf(h), value) < 0; });
    const auto last = std::partition_point(first, by.end(), [&](const auto& h) { return compareFolded(textOf(h), value) == 0; });
    return std::make_pair(first, last);
}
} // namespace

// A holder stores no text of its own: it reads it from its node's `declared`, which must therefore
// be present and unchanged for as long as the holder is listed.
std::string_view ApplicationIndex::textOf(const Holder& holder)
{
    const auto& declared = *holder.bundle->second.declared;
    return holder.scheme == kIdentifier ? std::string_view(declared.identifier) : std::string_view(declared.schemes[holder.scheme]);
}

void ApplicationIndex::hold(Holders& holders, const Node& bundle, std::uint32_t scheme)
{
    const Holder holder{&bundle, scheme};
    const auto [first, last] = holdersOf(holders, textOf(holder), textOf);
    // Inserting at the end of the equal range keeps the list sorted.
    holders.insert(last, holder);
}

void ApplicationIndex::release(Holders& holders, const Node& bundle, std::uint32_t scheme)
{
    // The holder is found by its current text, so this has to run before the bundle's `declared`
    // is replaced or its node erased.
    const auto [first, last] = holdersOf(holders, textOf(Holder{&bundle, scheme}), textOf);
    for (auto it = first; it != last; ++it)
        if (it->bundle == &bundle && it->scheme == scheme) {
            holders.erase(it);
            return;
        }
}

std::vector<fs::path> ApplicationIndex::lookUp(const Holders& by, std::string_view value)
{
    // Bundles without an identifier are not in the index, so an empty value could not mean them.
    if (value.empty())
        return {};
    OpenedExecutables opened;
    std::vector<Opened> followers;
    std::vector<fs::path> found;
    {
        std::unique_lock lock(mutex_);
        bringCurrentLocked(opened, followers, lock);
        const auto holders = [&] {
            const auto [first, last] = holdersOf(by, value, textOf);
            std::vector<const Node*> nodes;
            for (auto it = first; it != last; ++it)
                nodes.push_back(it->bundle);
            // Sorting by address serves only to drop repeats, for a bundle that names the same
            // scheme twice; inSearchOrder makes the real order.
            std::sort(nodes.begin(), nodes.end());
            nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
            return nodes;
        };
        // A candidate's Info.plist may have been edited in place since it was read.
        std::vector<std::pair<fs::path, std::size_t>> candidates;
        // Paths are copied out first because examineLocked may insert into and erase from the very
        // list being searched.
        for (const Node* node : holders())
            candidates.emplace_back(node->first, node->second.folder);
        for (const auto& [path, folder] : candidates)
            examineLocked(path, folder);
        // Searched a second time, since the examination may have changed what a candidate
        // declares.
        found = inSearchOrder(holders());
    }
    // Followers are called without the lock, so they may call back into the index.
    dispatch(opened, followers);
    return found;
}

std::vector<fs::path> ApplicationIndex::bundles()
{
    OpenedExecutables opened;
    std::vector<Opened> followers;
    std::vector<std::pair<std::size_t, fs::path>> all;
    {
        std::unique_lock lock(mutex_);
        bringCurrentLocked(opened, followers, lock);
        all.reserve(entries_.size());
        // Bundles without a readable Info.plist have entries too and are listed as well.
        for (const auto& [path, entry] : entries_)
            all.emplace_back(entry.folder, path);
    }
    dispatch(opened, followers);
    // The entries arrive in path order, and a stable sort by folder keeps that order within each
    // folder.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> paths;
    paths.reserve(all.size());
    for (auto& [folder, path] : all)
        paths.push_back(std::move(path));
    return paths;
}

// Answers for any bundle path, also outside the application folders, from a cache of its own that
// does not need the index to be built.
std::optional<ApplicationIndex::Declared> ApplicationIndex::declared(const fs::path& bundle)
{
    // Taken before the file is read: if the file changes in between, the cached stamp is already
    // out of date and the next call reads again.
    const auto stamp = stampOf(bundle / "Contents/Info.plist");
    std::lock_guard lock(mutex_);
    const std::string key = bundle.lexically_normal().string();
    if (auto it = elsewhere_.find(key); it != elsewhere_.end() && it->second.first == stamp)
        return it->second.second;
    // The cache is emptied whole at its limit, which bounds its size without tracking use.
    if (elsewhere_.size() >= kMostElsewhere)
        elsewhere_.clear();
    auto read = stamp ? ApplicationIndex::read(bundle) : std::nullopt;
    // A failed read is remembered as well, so a bundle without an Info.plist is not opened again
    // until its stamp changes.
    elsewhere_[key] = {stamp, read};
    return read;
}

// Orders by application folder first and then by path, so a match in "/Applications" precedes one
// in the home folder.
std::vector<fs::path> ApplicationIndex::inSearchOrder(const std::vector<const Node*>& found)
{
    std::vector<const Node*> ordered(found);
    std::sort(ordered.begin(), ordered.end(), [](const Node* a, const Node* b) {
        if (a->second.folder != b->second.folder)
            return a->second.folder < b->second.folder;
        return PathOrder{}(a->first, b->first);
    });
    std::vector<fs::path> paths;
    paths.reserve(ordered.size());
    for (const Node* node : ordered)
        paths.emplace_back(node->first);
    return paths;
}

void ApplicationIndex::dispatch(const OpenedExecutables& opened, const std::vector<Opened>& followers)
{
    for (const auto& [executable, exec] : opened)
        for (const auto& follower : followers)
            follower(executable, exec);
}

// ---- Keeping current ------------------------------------------------------------------------------

void ApplicationIndex::bringCurrentLocked(OpenedExecutables& opened, std::vector<Opened>& followers,
                                          std::unique_lock<std::mutex>& lock)
{
    // Loops because the lock is given up both to start the build and to wait for it. prepare()
    // takes the same mutex, so calling it with the lock held would deadlock.
    while (!built_) {
        if (!building_) {
            lock.unlock();
            prepare();
            lock.lock();
            continue;
        }
        builtChanged_.wait(lock);
    }
    // HOME or the system root changed, so what is indexed belongs to other folders and is built
    // anew.
    if (folders_ != applicationFolders()) {
        buildLocked();
        return;
    }
    readLocked(BundleWatches::Instance::folders, opened);
    readLocked(BundleWatches::Instance::launches, opened);
    // The followers are copied under the lock, for the caller to run through dispatch once it has
    // released it.
    if (!opened.empty())
        for (const auto& [id, follower] : followers_)
            followers.push_back(follower);
    // An application folder missing until now may have been made since (no watch sees that).
    for (std::size_t i = 0; i < folders_->size(); ++i)
        if (const auto& folder = (*folders_)[i]; !walked_.contains(folder) && isFolder(folder))
            walkAgainLocked(folder, kFolderDepth, i);
    // Without full watches, the reported changes cannot be complete: they are dropped and every
    // folder is walked instead, on each such lookup.
    if (!coveredLocked()) {
        dirty_.clear();
        overflowed_ = false;
        due_.reset();
        sweepLocked();
        return;
    }
    applyLocked();
}

// A refused launch watch does not count here, because it hides launches and not changes to the
// folders.
bool ApplicationIndex::coveredLocked() const
{
    return watches_ && watches_->descriptor(BundleWatches::Instance::folders) >= 0 && !folderWatchRefused_;
}

void ApplicationIndex::buildLocked()
{
    folders_ = applicationFolders();
    if (!watches_)
        watches_ = std::make_unique<BundleWatches>(std::nullopt, reports_ == LaunchReports::execsWhereReported);
    else
        watches_->unwatchUnder("/");
    // Before the entries whose paths the launch watches are kept by go.
    watches_->unwatchEveryLaunch();
    // The holders point into entries_, so the lists are emptied together with it.
    walked_.clear();
    entries_.clear();
    byIdentifier_.clear();
    byScheme_.clear();
    dirty_.clear();
    overflowed_ = false;
    due_.reset();
    sweepLocked();
}

void ApplicationIndex::sweepLocked()
{
    folderWatchRefused_ = false;
    launchWatchRefused_ = false;
    // Whatever the walk meets gets the new generation; what still carries an older one afterwards
    // is gone from the disk and is removed below.
    ++generation_;
    Found found;
    for (std::size_t i = 0; i < folders_->size(); ++i)
        if (isFolder((*folders_)[i]))
            walkLocked((*folders_)[i], kFolderDepth, i, found);
    examineManyLocked(found);
    // Includes folders that no longer exist: they were not walked, so everything under them is
    // stale.
    for (const auto& folder : *folders_)
        removeUnderLocked(folder, true);
    // Runs after the entries are settled, because watchKnownLocked leaves out bundles that have an
    // entry.
    for (auto& [bundle, launchWatch] : known_)
        watchKnownLocked(bundle, launchWatch);
    elsewhere_.clear();
}

// Collects the bundles under `folder` without looking inside them. From a depth of 2,
// "/Applications" is walked with 2 left, its subfolder "a" with 1 and "a/b" with 0, so "a/b/X.app"
// is found but "a/b/c" is not entered.
void ApplicationIndex::walkLocked(const fs::path& folder, int depthLeft, std::size_t index, Found& found)
{
    // Watched before it is listed: an entry made meanwhile is listed or reported, never neither.
    if (watches_->watch(folder, BundleWatches::Kind::folder) == BundleWatches::Outcome::refused)
        folderWatchRefused_ = true;
    walked_[folder] = Walked{index, depthLeft, generation_};
    std::error_code ec;
    // A folder that cannot be opened gives an empty listing instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_directory(ec))
            continue;
        if (entry.path().extension() == ".app")
            found.emplace_back(entry.path(), index);
        else if (depthLeft > 0)
            walkLocked(entry.path(), depthLeft - 1, index, found);
    }
}

void ApplicationIndex::walkAgainLocked(const fs::path& folder, int depthLeft, std::size_t index)
{
    // The new generation applies only below `folder`: entries elsewhere keep an older number but
    // stay, as the removal is confined to this subtree.
    ++generation_;
    Found found;
    walkLocked(folder, depthLeft, index, found);
    examineManyLocked(found);
    removeUnderLocked(folder, true);
}

// Many bundles at once (a build, a walk of a folder): their Info.plist files are stat'ed and the
// changed ones read by a few threads together; what was read is taken in on this one.
void ApplicationIndex::examineManyLocked(const Found& bundles)
{
    const std::size_t count = bundles.size();
    std::vector<std::optional<Stamp>> previous(count);
    // One char for each bundle, not vector<bool>, whose packed bits would make threads that write
    // neighbouring elements of `changed` race.
    std::vector<char> known(count, 0);
    // What is already known is copied out beforehand, so the readers need not touch entries_.
    for (std::size_t i = 0; i < count; ++i)
        if (auto entry = entries_.find(bundles[i].first.native()); entry != entries_.end()) {
            known[i] = 1;
            previous[i] = entry->second.stamp();
        }
    std::vector<std::optional<Stamp>> stamps(count);
    std::vector<std::optional<Declared>> reads(count);
    std::vector<char> changed(count, 0);
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        // The shared counter hands each index to exactly one thread, and a thread writes only to
        // the slots of its own indexes.
        for (std::size_t i; (i = next++) < count;) {
            stamps[i] = stampOf(bundles[i].first / "Contents/Info.plist");
            // A new bundle counts as changed even without an Info.plist, when its missing stamp
            // would equal the empty one. The stamp is taken before the read, so a later edit still
            // shows as a difference.
            if (!known[i] || stamps[i] != previous[i]) {
                changed[i] = 1;
                if (stamps[i])
                    reads[i] = read(bundles[i].first);
            }
        }
    };
    // Half the processors at most: the rest of the machine, and the start, go on meanwhile.
    const std::size_t most = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, kMostReaders);
    // With 600 bundles and 8 processors, `most` is 4 and 600 / 256 gives 2: this thread and one
    // more. An unknown processor count (0) gives one thread.
    const std::size_t threads = std::clamp<std::size_t>(count / kBundlesPerReader, 1, most);
    std::vector<std::thread> readers;
    for (std::size_t t = 1; t < threads; ++t)
        readers.emplace_back(work);
    work();
    // The results may be used only after every reader has ended.
    for (auto& reader : readers)
        reader.join();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [bundle, folder] = bundles[i];
        Node& node = *entries_.try_emplace(bundle.native()).first;
        Entry& entry = node.second;
        entry.folder = static_cast<std::uint16_t>(folder);
        entry.generation = generation_;
        if (changed[i]) {
            // The old texts must leave the holder lists before `declared` is overwritten, as
            // release() searches by them.
            if (entry.declared)
                unindexLocked(node, *entry.declared);
            entry.setStamp(stamps[i]);
            // Copied on this thread: what stays is not left in the readers' heaps among the
            // Info.plist texts they let go of, which could then not be given back.
            entry.declared = reads[i];
            if (entry.declared)
                indexLocked(node, *entry.declared);
        }
        watchBundleLocked(node, changed[i]);
    }
}

// Does for one bundle, on this thread, what examineManyLocked does for many. The path gets an
// entry even when nothing can be read from it, so callers check first that the folder exists.
void ApplicationIndex::examineLocked(const fs::path& bundle, std::size_t folder)
{
    const auto stamp = stampOf(bundle / "Contents/Info.plist");
    auto [it, added] = entries_.try_emplace(bundle.native());
    Entry& entry = it->second;
    entry.folder = static_cast<std::uint16_t>(folder);
    entry.generation = generation_;
    const bool changed = added || stamp != entry.stamp();
    if (changed) {
        if (entry.declared)
            unindexLocked(*it, *entry.declared);
        entry.setStamp(stamp);
        // Without a stamp there is no file to read, and the bundle drops out of the lookups while
        // its entry stays.
        entry.declared = stamp ? read(bundle) : std::nullopt;
        if (entry.declared)
            indexLocked(*it, *entry.declared);
    }
    watchBundleLocked(*it, changed);
}

// A path a watch reported: an entry of a walked folder, a walked folder itself, or a bundle.
void ApplicationIndex::reexamineLocked(const fs::path& path)
{
    // A known bundle is tried first: it is read again if still there, otherwise removed with
    // everything under it.
    if (auto entry = entries_.find(path.native()); entry != entries_.end()) {
        if (isFolder(path))
            examineLocked(path, entry->second.folder);
        else
            removeUnderLocked(path, false);
        return;
    }
    if (auto walked = walked_.find(path); walked != walked_.end()) {
        if (isFolder(path))
            walkAgainLocked(path, walked->second.depthLeft, walked->second.folder);
        else
            removeUnderLocked(path, false);
        return;
    }
    // What remains can only matter as an entry of a walked folder; anything deeper or elsewhere is
    // ignored.
    auto parent = walked_.find(path.parent_path());
    if (parent == walked_.end())
        return;
    // Something gone is removed, a bundle is examined, and a plain folder is walked with one level
    // less than its parent had, as in the first walk.
    if (!isFolder(path))
        removeUnderLocked(path, false);
    else if (path.extension() == ".app")
        examineLocked(path, parent->second.folder);
    else if (parent->second.depthLeft > 0)
        walkAgainLocked(path, parent->second.depthLeft - 1, parent->second.folder);
}

// Removes the bundles and walked folders at or under `path`. With `staleOnly`, those that the
// current generation has met stay.
void ApplicationIndex::removeUnderLocked(const fs::path& path, bool staleOnly)
{
    // lower_bound finds the start of the subtree, and PathOrder keeps the rest of it directly
    // behind, so the loop may stop at the first path outside.
    for (auto it = entries_.lower_bound(path.native()); it != entries_.end() && isAtOrUnderText(it->first, path.native());) {
        if (staleOnly && it->second.generation == generation_) {
            ++it;
            continue;
        }
        // The holders point at this node and the launch watches are kept by its path, so both are
        // released before the entry is erased.
        if (it->second.declared)
            unindexLocked(*it, *it->second.declared);
        watches_->unwatchUnder(it->first);
        watches_->unwatchLaunches(it->first, it->second.launchWatch);
        unwatchKnownUnderLocked(it->first);
        it = entries_.erase(it);
    }
    // The path order of walked_ compares component by component, which keeps a subtree together
    // here as well.
    for (auto it = walked_.lower_bound(path); it != walked_.end() && isAtOrUnder(it->first, path);) {
        if (staleOnly && it->second.generation == generation_) {
            ++it;
            continue;
        }
        watches_->unwatch(it->first);
        it = walked_.erase(it);
    }
}

// `declared` is the bundle's own (what the holders read their texts from).
void ApplicationIndex::indexLocked(const Node& bundle, const Declared& declared)
{
    if (!declared.identifier.empty())
        hold(byIdentifier_, bundle, kIdentifier);
    // A scheme is held by its position in `schemes`, from which textOf finds the text again.
    for (std::uint32_t i = 0; i < declared.schemes.size(); ++i)
        hold(byScheme_, bundle, i);
}

// Must be given the same declarations that indexLocked had, or holders would stay behind pointing
// at old texts.
void ApplicationIndex::unindexLocked(const Node& bundle, const Declared& declared)
{
    if (!declared.identifier.empty())
        release(byIdentifier_, bundle, kIdentifier);
    for (std::uint32_t i = 0; i < declared.schemes.size(); ++i)
        release(byScheme_, bundle, i);
}

// One watch a bundle: its Contents/MacOS while launches are followed. A bundle not complete yet
// (no readable Info.plist, or no MacOS folder to watch) is watched where its missing part will
// appear instead.
void ApplicationIndex::watchBundleLocked(Node& node, bool changed)
{
    using Outcome = BundleWatches::Outcome;
    const fs::path bundle(node.first);
    Entry& entry = node.second;
    // The running application's own launches are not followed.
    const bool launches = !followers_.empty() && !isOwnBundle(bundle);
    Outcome launch = Outcome::missing;
    if (launches) {
        launch = watches_->watchLaunches(node.first, entry.launchWatch, changed);
        if (launch == Outcome::refused)
            launchWatchRefused_ = true;
    } else {
        watches_->unwatchLaunches(node.first, entry.launchWatch);
    }
    const fs::path contents = bundle / "Contents";
    // Incomplete means that nothing could be read, or that launches are followed and the folder to
    // watch is missing. When launches are not followed, a missing MacOS folder does not matter.
    if (!entry.declared || (launches && launch == Outcome::missing)) {
        Outcome outcome = watches_->watch(contents, BundleWatches::Kind::bundle);
        // The watch sits as deep as it can: on Contents when that exists, otherwise on the bundle,
        // where Contents would appear. The other of the two is let go.
        if (outcome == Outcome::missing) {
            watches_->unwatch(contents);
            outcome = watches_->watch(bundle, BundleWatches::Kind::bundle);
        } else {
            watches_->unwatch(bundle);
        }
        // Marks the folder watches as incomplete, so coveredLocked sends later lookups to a full
        // sweep.
        if (outcome == Outcome::refused)
            folderWatchRefused_ = true;
    } else {
        watches_->unwatch(contents);
        watches_->unwatch(bundle);
    }
}

void ApplicationIndex::watchKnownLocked(const fs::path& bundle, int& launchWatch)
{
    // A bundle with an entry is left out because watchBundleLocked already looks after its
    // launches.
    if (followers_.empty() || entries_.contains(bundle.native()) || isOwnBundle(bundle))
        return;
    if (watches_->watchLaunches(bundle.native(), launchWatch) == BundleWatches::Outcome::refused)
        launchWatchRefused_ = true;
}

// A bundle's folder watches end with it, and so do the launch watches of the known bundles
// inside it (a helper application it carries).
void ApplicationIndex::unwatchKnownUnderLocked(const std::string& bundle)
{
    for (auto& [known, launchWatch] : known_)
        if (isAtOrUnderText(known.native(), bundle))
            watches_->unwatchLaunches(known.native(), launchWatch);
}

bool ApplicationIndex::isOwnBundle(const fs::path& bundle) const
{
    // The name is compared first, which spares a stat for nearly every other bundle.
    if (!ownMacOS_ || bundle.filename() != ownName_)
        return false;
    struct stat info {};
    return ::stat((bundle / "Contents/MacOS").c_str(), &info) == 0
        && std::make_pair(info.st_dev, info.st_ino) == *ownMacOS_;
}

std::optional<ApplicationIndex::Stamp> ApplicationIndex::stampOf(const fs::path& file)
{
    struct stat info {};
    // No stamp means that the file cannot be reached; it differs from every real stamp, so a file
    // that appears or vanishes counts as changed.
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    // FNV-1a over the fields: a change of any of them changes the word.
    std::uint64_t digest = 14695981039346656037ULL;
    // The change time is included because an edit that keeps the size and puts the modification
    // time back still moves it.
    for (const auto field : {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                             static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                             static_cast<std::uint64_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_ctim.tv_sec),
                             static_cast<std::uint64_t>(info.st_ctim.tv_nsec)})
        for (int byte = 0; byte < 8; ++byte)
            digest = (digest ^ ((field >> (8 * byte)) & 0xff)) * 1099511628211ULL;
    return Stamp{digest};
}

std::optional<ApplicationIndex::Declared> ApplicationIndex::read(const fs::path& bundle)
{
    auto opened = Bundle::atPath(bundle);
    if (!opened)
        return std::nullopt;
    Declared declared;
    // A bundle without an identifier keeps an empty one, which indexLocked leaves out.
    declared.identifier = opened->bundleIdentifier().value_or("");
    // The schemes of all types go into one list: types with {a, b} and {c} give positions 0, 1 and
    // 2. Repeats are kept, and lookUp drops them.
    for (auto& type : opened->urlTypes())
        for (auto& scheme : type.schemes)
            declared.schemes.push_back(std::move(scheme));
    return declared;
}

} // namespace tarnwick::platform
