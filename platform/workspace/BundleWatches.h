#pragma once
// The inotify watches on the application folders and bundles: one watch a folder, never more
// than a share of the watches the user may hold (the kernel's limit counts every program of the
// user), so that the application's other watches (its appearance) and other programs always find
// watches free. Past the share a folder is simply not watched; its owner falls back to looking.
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

    // The inotify descriptor (readable when events wait); -1 without inotify.
    int descriptor() const { return fd_; }
    enum class Outcome { watched, missing, refused };
    // Watches `folder` as `kind` (kept when it is watched already). Refused: the budget is spent
    // or the kernel has no watch left; missing: no folder there (or none this user may read).
    Outcome watch(const std::filesystem::path& folder, Kind kind);
    bool watching(const std::filesystem::path& folder) const { return byPath_.contains(folder.native()); }
    void unwatch(const std::filesystem::path& folder);
    // Ends the watches of `folder` and of everything under it (of `kind` only, when given).
    void unwatchUnder(const std::filesystem::path& folder, std::optional<Kind> kind = std::nullopt);
    // Reads the events waiting, without blocking. `overflowed`: the kernel dropped some.
    std::vector<Event> read(bool& overflowed);

    std::size_t size() const { return byDescriptor_.size(); }
    std::size_t budget() const { return budget_; }

private:
    struct Watch {
        int wd = -1;
        Kind kind = Kind::folder;
    };
    void forget(const std::string& folder, int wd);

    int fd_ = -1;
    std::size_t budget_ = 0;
    // By path as text: thousands of bundles are looked up here, and a text compares at once where
    // a path compares part by part.
    std::map<std::string, Watch> byPath_;
    // Two paths can reach one folder (a link to a bundle beside it): the kernel gives one watch.
    std::unordered_map<int, std::vector<std::string>> byDescriptor_;
};

} // namespace tarnwick::platform
