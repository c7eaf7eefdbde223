#pragma once
// The installed applications as Launch Services knows them: every bundle of the folders it
// searches (the system's Applications, System/Applications, CoreServices and ~/Applications,
// each two folders deep), with what each declares. It is built once, off the main thread when
// prepared early, and kept current by watches on those folders: a change re-reads only the
// entries it touches, and a bundle's Info.plist is read once per change of the file. Lookups by
// identifier or URL scheme are answered from it.
//
// While launches are followed, each bundle's Contents/MacOS is watched as well (one watch a
// bundle; this program's own bundle never), so that an exec of an application, which opens its
// executable and keeps it open while it runs, is reported at once; an open closed again within
// the same reading (a program reading the file, even a running application's) is not; where the
// kernel reports execs alone (BundleWatches), only execs are reported. The watches keep to a share of the user's limit
// (BundleWatches); past it, folders that could not be watched are walked again at each lookup
// and the follower looks for launches on a timer.
#include "platform/workspace/BundleWatches.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarnwick::platform {

class ApplicationIndex {
public:
    // What a bundle's Info.plist declares, as lookups need it.
    struct Declared {
        std::string identifier;           // CFBundleIdentifier ("" when none)
        std::vector<std::string> schemes; // every CFBundleURLSchemes entry of CFBundleURLTypes
    };
    // `exec`: reported by exec-only watches (BundleWatches::reportsExecs), so surely a launch, and
    // no close of it will be reported; else an open that left one more program holding the file.
    using Opened = std::function<void(const std::filesystem::path& executable, bool exec)>;

    using Folders = std::shared_ptr<const std::vector<std::filesystem::path>>;
    // The folders Launch Services searches, in its order, for the current HOME and system root.
    // Made again only when either has changed since the call before (each emulated Mac of a test
    // has its own): until then the same list comes back, so a look or a lookup that asks whether
    // the folders changed compares two addresses.
    static Folders applicationFolders();
    // Tests: how many times the list above has been made.
    static std::size_t applicationFoldersMade();

    static ApplicationIndex& shared();
    // How launches are reported: by execs alone where the kernel can (BundleWatches), or by every
    // open that leaves one more program holding an executable.
    enum class LaunchReports { execsWhereReported, everyOpen };
    explicit ApplicationIndex(LaunchReports reports = LaunchReports::execsWhereReported);
    ~ApplicationIndex();
    ApplicationIndex(const ApplicationIndex&) = delete;
    ApplicationIndex& operator=(const ApplicationIndex&) = delete;

    // Builds the index on a thread of its own, unless it is built or being built.
    void prepare();
    // Runs `done` once the index is built: at once when it is, else on the thread that builds it.
    void whenBuilt(std::function<void()> done);

    // The installed bundles whose identifier matches without regard to ASCII case, in the order
    // Launch Services searches: folder by folder, and in each by path.
    std::vector<std::filesystem::path> withIdentifier(std::string_view identifier);
    // The installed bundles that list the scheme (any ASCII case) in CFBundleURLTypes, in that order.
    std::vector<std::filesystem::path> opening(std::string_view scheme);
    // Every installed bundle, in that order.
    std::vector<std::filesystem::path> bundles();
    // What the bundle at any path declares (none without a readable Info.plist), read again only
    // when its Info.plist changed.
    std::optional<Declared> declared(const std::filesystem::path& bundle);

    // ---- For the follower of launches (one thread; each may block on file system work) ----
    // Starts watching each bundle's executables; `opened` is called (on the thread that reads
    // the watches, never with the index locked) with each executable opened.
    int follow(Opened opened);
    void unfollow(int follower);
    // Bundles outside the folders whose launches are followed as well (running or registered).
    void setKnownBundles(const std::vector<std::filesystem::path>& bundles);
    // The descriptor of one of the watches' instances, readable when it has something to report;
    // -1 when none.
    int descriptor(BundleWatches::Instance instance);
    // Reads what an instance's watches report: opened executables go to the followers, changes
    // wait to be applied together (changesDue). Returns how many reports were read.
    std::size_t readWatches(BundleWatches::Instance instance);
    // Whether an executable reported opened is still open, as far as the opens and closes read
    // so far tell. One whose execs are reported alone counts as open once exec'd: its closes are
    // not reported.
    bool heldOpen(const std::filesystem::path& executable);
    // When the changes noted so far are to be applied; none when there are none.
    std::optional<std::chrono::steady_clock::time_point> changesDue();
    // Reads what the folders' watches hold, then applies every change noted when they are due.
    // Returns how many reports that reading found (while folders keep changing, the follower
    // reads them on its own time rather than at each report).
    std::size_t applyChanges();
    // Whether every bundle has its launch watch (else the follower looks on a timer).
    bool launchesWatched();
    // Walks everything again (Info.plist edited in place, watches refused before, folders that
    // appeared, another HOME or system root), reading only what changed.
    void recheck();

    // Whether execs are reported alone (once built).
    bool reportsExecs();
    // Tests: how many watches the index holds and may hold.
    std::size_t watchCountForTesting();
    std::size_t watchBudgetForTesting();

private:
    // What identifies one version of a file (device, inode, size, change times), folded into one
    // word: thousands of entries keep one.
    struct Stamp {
        std::uint64_t digest = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        std::uint32_t generation = 0;
        std::uint16_t folder = 0;
        bool stamped = false;              // Contents/Info.plist was there: `digest` is its stamp
        int launchWatch = -1;              // the descriptor of its launch watch (BundleWatches)
        std::uint64_t digest = 0;
        std::optional<Declared> declared;  // none while there is no readable Info.plist

        std::optional<Stamp> stamp() const { return stamped ? std::optional(Stamp{digest}) : std::nullopt; }
        void setStamp(std::optional<Stamp> stamp)
        {
            stamped = stamp.has_value();
            digest = stamp ? stamp->digest : 0;
        }
    };
    // Bundles by their path as text, ordered as paths are ('/' before every other character), so
    // that everything under a folder follows it at once. Text, not std::filesystem::path: a path
    // keeps a list of its components besides its text, most of what a bundle's entry would cost.
    struct PathOrder {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Entries = std::map<std::string, Entry, PathOrder>;
    using Node = Entries::value_type;
    // A bundle that declares an identifier (`scheme` kIdentifier) or its scheme of that index.
    // Held in a vector ordered by that text without regard to ASCII case: each costs two words,
    // the text being the entry's own.
    struct Holder {
        const Node* bundle = nullptr;
        std::uint32_t scheme = 0;
    };
    static constexpr std::uint32_t kIdentifier = ~std::uint32_t{0};
    // How long changes wait to be applied together: an installer's many creations of one bundle, or
    // another program's files coming and going, cost one look at each entry touched.
    static constexpr std::chrono::milliseconds kChangesSettle{1000};
    using Holders = std::vector<Holder>;
    static std::string_view textOf(const Holder& holder);
    static void hold(Holders& holders, const Node& bundle, std::uint32_t scheme);
    static void release(Holders& holders, const Node& bundle, std::uint32_t scheme);
    struct Walked {
        std::size_t folder = 0;
        int depthLeft = 0;
        unsigned generation = 0;
    };

    static std::optional<Stamp> stampOf(const std::filesystem::path& file);
    static std::optional<Declared> read(const std::filesystem::path& bundle);

    struct OpenedExecutable {
        std::filesystem::path executable;
        bool exec = false;
    };
    using OpenedExecutables = std::vector<OpenedExecutable>;
    static void dispatch(const OpenedExecutables& opened, const std::vector<Opened>& followers);
    void buildLocked();
    // Builds when nobody has (or the folders are others now), then applies what the watches
    // reported; without complete folder watches, walks everything again. Opened executables
    // found meanwhile are for `followers`, to be told once the lock is released.
    void bringCurrentLocked(OpenedExecutables& opened, std::vector<Opened>& followers,
                            std::unique_lock<std::mutex>& lock);
    std::size_t readLocked(BundleWatches::Instance instance, OpenedExecutables& opened);
    void applyLocked();
    void sweepLocked();
    // Bundles found by a walk, with the index of their application folder.
    using Found = std::vector<std::pair<std::filesystem::path, std::size_t>>;
    void walkLocked(const std::filesystem::path& folder, int depthLeft, std::size_t index, Found& found);
    void walkAgainLocked(const std::filesystem::path& folder, int depthLeft, std::size_t index);
    void examineManyLocked(const Found& bundles);
    void examineLocked(const std::filesystem::path& bundle, std::size_t folder);
    // The bundles `by` holds under `value` (either look-up table), each checked again first.
    std::vector<std::filesystem::path> lookUp(const Holders& by, std::string_view value);
    void reexamineLocked(const std::filesystem::path& path);
    void removeUnderLocked(const std::filesystem::path& path, bool stale);
    void indexLocked(const Node& bundle, const Declared& declared);
    void unindexLocked(const Node& bundle, const Declared& declared);
    // `changed`: its Info.plist is another file now, so the bundle may be another folder.
    void watchBundleLocked(Node& bundle, bool changed = false);
    void watchKnownLocked(const std::filesystem::path& bundle, int& launchWatch);
    void unwatchKnownUnderLocked(const std::string& bundle);
    bool isOwnBundle(const std::filesystem::path& bundle) const;
    static std::vector<std::filesystem::path> inSearchOrder(const std::vector<const Node*>& found);
    bool coveredLocked() const;

    std::mutex mutex_;
    std::condition_variable builtChanged_;
    bool built_ = false;
    bool building_ = false;
    std::thread builder_;
    std::vector<std::function<void()>> waiting_;

    Folders folders_;
    unsigned generation_ = 0;
    std::map<std::filesystem::path, Walked> walked_;
    Entries entries_;
    Holders byIdentifier_;
    Holders byScheme_;
    std::unordered_map<std::string, std::pair<std::optional<Stamp>, std::optional<Declared>>> elsewhere_;

    LaunchReports reports_;
    std::unique_ptr<BundleWatches> watches_;
    bool folderWatchRefused_ = false;
    bool launchWatchRefused_ = false;
    std::map<int, Opened> followers_;
    int nextFollower_ = 1;
    // Each with the descriptor of its launch watch (BundleWatches), -1 for none.
    std::map<std::filesystem::path, int> known_;
    std::set<std::filesystem::path> dirty_;
    bool overflowed_ = false;
    // How often each watched executable is open now, by the opens and closes the watches saw.
    std::map<std::filesystem::path, int> heldOpen_;
    // The executables exec'd since following began, of folders whose execs are reported alone.
    std::set<std::filesystem::path> execd_;
    std::optional<std::chrono::steady_clock::time_point> due_;

    // This program's bundle (never watched for launches): its name and its MacOS folder's inode.
    std::filesystem::path ownName_;
    std::optional<std::pair<dev_t, ino_t>> ownMacOS_;
};

} // namespace tarnwick::platform
