#pragma once
// The inotify watches on the application folders and bundles: one watch a folder, never more
// than a share of the watches the user may hold (the kernel's limit counts every program of the
// user), so that the application's other watches (its appearance) and other programs always find
// watches free. Past the share a folder is simply not watched; its owner falls back to looking.
// Two inotify instances hold them: the folders' (changes, read at leisure) and the launches'
// (opened executables, read at once), so a busy folder never makes a launch wait, nor the reverse.
// Where the kernel reports execs alone (fanotify's FAN_OPEN_EXEC, which an unprivileged program may
// ask with FAN_REPORT_DFID_NAME since Linux 5.13), a bundle's executables are followed by it instead:
// a program that only reads them (a backup, an indexer, a reader of running applications) is then
// never reported at all. A folder fanotify refuses (a file system without file handles, its marks
// spent) keeps inotify's opens and closes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick::platform {

class BundleWatches {
public:
    // What a watched folder is to its owner, which sets what the kernel reports of it.
    enum class Kind {
        folder,   // an application folder or one of its subfolders: entries come and go
        bundle,   // a bundle (or its Contents) that is not complete yet: its Contents, Info.plist
                  // or MacOS folder may appear
        launches, // a bundle's Contents/MacOS: its executables are opened (an exec opens one) or replaced
    };
    struct Event {
        Kind kind;
        std::filesystem::path folder; // the folder watched
        std::string name;             // the entry inside it; empty for the folder itself
        std::uint32_t mask = 0;
        // An exec opened it (reported by exec-only watches, where no close follows): a launch, never
        // a program reading the file.
        bool exec = false;
    };

    // Watches the user may hold, as the kernel counts them: the smallest of the limits that
    // apply here (the system's, and a user namespace's own).
    static std::size_t userLimit();
    // The share of that limit these watches keep to: a quarter. Launch watches leave an eighth
    // of it to the folders, which keep lookups from walking them again.
    static constexpr std::size_t kShareOfLimit = 4;
    static constexpr std::size_t kFoldersReserve = 8;

    // `budget`: how many watches at most; a quarter of userLimit() unless told.
    // `execReports`: whether to follow execs through fanotify where the kernel allows it (else
    // every launch watch reports opens and closes).
    explicit BundleWatches(std::optional<std::size_t> budget = std::nullopt, bool execReports = true);
    ~BundleWatches();
    BundleWatches(const BundleWatches&) = delete;
    BundleWatches& operator=(const BundleWatches&) = delete;

    // Which instance: the folders and incomplete bundles, or the bundles' executables.
    enum class Instance { folders, launches };
    // The descriptor of an instance (readable when events wait); -1 without inotify. The launches'
    // stands for its exec watches as well, where there are any.
    int descriptor(Instance instance) const
    {
        return instance == Instance::folders ? fds_[0] : launchesReady_ >= 0 ? launchesReady_ : fds_[1];
    }
    // Whether bundles' execs are reported alone (fanotify), not every open of their executables.
    bool reportsExecs() const { return execs_ >= 0; }
    enum class Outcome { watched, missing, refused };
    // Watches `folder` as a folder or a bundle (kept when it is watched already). Refused: the
    // budget is spent or the kernel has no watch left; missing: no folder there (or none this
    // user may read).
    Outcome watch(const std::filesystem::path& folder, Kind kind);
    void unwatch(const std::filesystem::path& folder);
    // Ends the folder and bundle watches of `folder` and of everything under it.
    void unwatchUnder(const std::filesystem::path& folder);

    // A bundle's launch watch, on its Contents/MacOS. Thousands of bundles have one, so it keeps
    // no path of its own: `bundle` is the owner's text, which must stay where it is (a key of the
    // owner's map) until the watch ends, and `watch` the descriptor the owner keeps beside it
    // (-1 for none; one the kernel has ended since is found out and watched again). `again`: the
    // bundle may be another folder now (replaced by a new copy while the old one lives on
    // elsewhere), so its folder is asked for again, and a watch that followed the old one ends.
    Outcome watchLaunches(const std::string& bundle, int& watch, bool again = false);
    void unwatchLaunches(const std::string& bundle, int& watch);
    void unwatchEveryLaunch();
    // Reads the events waiting in an instance, without blocking. `overflowed`: the kernel
    // dropped some.
    std::vector<Event> read(Instance instance, bool& overflowed);

    std::size_t size() const { return byDescriptor_.size() + launchWatches_; }
    std::size_t budget() const { return budget_; }

private:
    struct Watch {
        int wd = -1;
        Kind kind = Kind::folder;
    };
    // A launch watch and the owner's text of its bundle.
    struct Launch {
        int wd = -1;
        const std::string* bundle = nullptr;
    };
    using Launches = std::vector<Launch>;
    // Ends a path's part in its watch; before byPath_ lets go of the path.
    void forget(const std::string* folder, const Watch& watch);
    // The launch watches of one descriptor.
    std::pair<Launches::iterator, Launches::iterator> launchesOf(int wd);
    // Follows the execs in `folder` (watched as `wd`) through fanotify; false where it cannot.
    bool markExecs(const std::filesystem::path& folder, int wd);
    void unmarkExecs(const std::filesystem::path& folder, int wd);
    void readExecs(std::vector<Event>& events, bool& overflowed);

    int fds_[2] = {-1, -1}; // the folders' instance, the launches'
    // The exec watches' fanotify group (-1 without), and an epoll set of it and the launches'
    // instance, so that one descriptor stands for both.
    int execs_ = -1;
    int launchesReady_ = -1;
    // The launch watch (its descriptor) of each folder marked for execs, by the folder's identity
    // as fanotify reports it (file system id and file handle), and that identity by descriptor.
    std::map<std::string, int> execMarks_;
    std::unordered_map<int, std::string> execMarkOf_;
    std::size_t budget_ = 0;
    // Folder and bundle watches by path as text: a text compares at once where a path compares
    // part by part. Two paths can reach one folder (a link to a bundle beside it), and the kernel
    // gives them one watch; byDescriptor_ holds byPath_'s own keys, not copies.
    std::map<std::string, Watch> byPath_;
    std::unordered_map<int, std::vector<const std::string*>> byDescriptor_;
    // Launch watches ordered by descriptor (the kernel hands them out rising, so a new one goes
    // last), a bundle reached by two paths once for each; and how many descriptors they hold.
    Launches launches_;
    std::size_t launchWatches_ = 0;
};

} // namespace tarnwick::platform
