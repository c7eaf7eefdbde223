#pragma once
// The inotify watches on the application folders and bundles: one watch a folder, never more
// than a share of the watches the user may hold (the kernel's limit counts every program of the
// user), so that the application's other watches (its appearance) and other programs always find
// watches free. Past the share a folder is simply not watched; its owner falls back to looking.
// Two inotify instances hold them: the folders' (changes, read at leisure) and the launches'
// (opened executables, read at once), so a busy folder never makes a launch wait, nor the reverse.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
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
    };

    // Watches the user may hold, as the kernel counts them: the smallest of the limits that
    // apply here (the system's, and a user namespace's own).
    static std::size_t userLimit();
    // The share of that limit these watches keep to: a quarter. Launch watches leave an eighth
    // of it to the folders, which keep lookups from walking them again.
    static constexpr std::size_t kShareOfLimit = 4;
    static constexpr std::size_t kFoldersReserve = 8;

    // `budget`: how many watches at most; a quarter of userLimit() unless told.
    explicit BundleWatches(std::optional<std::size_t> budget = std::nullopt);
    ~BundleWatches();
    BundleWatches(const BundleWatches&) = delete;
    BundleWatches& operator=(const BundleWatches&) = delete;

    // Which instance: the folders and incomplete bundles, or the bundles' executables.
    enum class Instance { folders, launches };
    // The inotify descriptor of an instance (readable when events wait); -1 without inotify.
    int descriptor(Instance instance) const { return instances_[index(instance)].fd; }
    enum class Outcome { watched, missing, refused };
    // Watches `folder` as `kind` (kept when it is watched already). Refused: the budget is spent
    // or the kernel has no watch left; missing: no folder there (or none this user may read).
    Outcome watch(const std::filesystem::path& folder, Kind kind);
    bool watching(const std::filesystem::path& folder) const { return byPath_.contains(folder.native()); }
    void unwatch(const std::filesystem::path& folder);
    // Ends the watches of `folder` and of everything under it (of `kind` only, when given).
    void unwatchUnder(const std::filesystem::path& folder, std::optional<Kind> kind = std::nullopt);
    // Reads the events waiting in an instance, without blocking. `overflowed`: the kernel
    // dropped some.
    std::vector<Event> read(Instance instance, bool& overflowed);

    std::size_t size() const { return instances_[0].byDescriptor.size() + instances_[1].byDescriptor.size(); }
    std::size_t budget() const { return budget_; }

private:
    struct Watch {
        int wd = -1;
        Kind kind = Kind::folder;
    };
    struct Inotify {
        int fd = -1;
        // Two paths can reach one folder (a link to a bundle beside it): the kernel gives one watch.
        // The paths are byPath_'s own keys, not copies: thousands of bundles are watched.
        std::unordered_map<int, std::vector<const std::string*>> byDescriptor;
    };
    static std::size_t index(Instance instance) { return instance == Instance::folders ? 0 : 1; }
    static std::size_t index(Kind kind) { return kind == Kind::launches ? 1 : 0; }
    // Ends a path's part in its watch; before byPath_ lets go of the path.
    void forget(const std::string* folder, const Watch& watch);

    Inotify instances_[2];
    std::size_t budget_ = 0;
    // By path as text: thousands of bundles are looked up here, and a text compares at once where
    // a path compares part by part.
    std::map<std::string, Watch> byPath_;
};

} // namespace tarnwick::platform
