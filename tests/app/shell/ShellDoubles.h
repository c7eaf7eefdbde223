#pragma once
// Doubles for the shell's tests: every service, the status bar and the windows write one line
// per call into a shared journal, so a test reads the order of everything that happened.
#include "app/ports/AppWindows.h"
#include "app/ports/ShellServices.h"
#include "app/shell/StatusItem.h"
#include "app/store/PersistenceController.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The mutex lets several threads write while a test reads; readers get their own vector and never
// a reference into the guarded one.
class Journal {
public:
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Empties the journal under the same lock that reads it, so a line added meanwhile lands in
    // this batch or the next, never in both.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Compares whole lines: counting "menu" does not include "menu prepared".
    std::size_t count(const std::string& line) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The menu and the counter belong to the bar, so two items alive at once would write over the same
// rows.
class RecordingStatusItem final : public StatusItem {
public:
    RecordingStatusItem(Journal& journal, StatusMenu& menu, int& alive) : journal_(journal), menu_(menu), alive_(alive)
    {
        ++alive_;
    }
    ~RecordingStatusItem() override
    {
        --alive_;
        journal_.add("status item removed");
    }
    void setImage(const StatusImage& image) override
    {
        image_ = image;
        journal_.add("image " + image.resource + (image.tintedForScope ? " tinted" : ""));
    }
    StatusImage image() const override { return image_; }
    void setMenu(StatusMenu menu) override
    {
        menu_ = std::move(menu);
        journal_.add("menu");
    }
    void replaceRows(std::size_t first, std::size_t count, StatusMenu rows) override
    {
        // A range may end exactly at the end of the menu. With 5 rows, first 4 and count 2 gives
        // 6, which fails the test and leaves both menu and journal as they were.
        if (first + count > menu_.size()) {
            ADD_FAILURE() << "rows " << first << " to " << first + count << " replaced in a menu of " << menu_.size();
            return;
        }
        const auto at = menu_.begin() + static_cast<std::ptrdiff_t>(first);
        menu_.erase(at, at + static_cast<std::ptrdiff_t>(count));
        // The position is taken from begin() again because the erase may have invalidated the
        // earlier iterator. The new rows need not match the old count: 3 rows in place of 2 make
        // the menu one longer.
        menu_.insert(menu_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
        // The same line as setMenu writes, so a count of "menu" covers full and partial changes
        // alike.
        journal_.add("menu");
    }
    void setAutosaveName(const std::string& name) override { journal_.add("autosave " + name); }
    void addPulse() override { journal_.add("pulse"); }
    void removePulse() override { journal_.add("pulse removed"); }

private:
    Journal& journal_;
    StatusMenu& menu_;
    int& alive_;
    StatusImage image_;
};

class RecordingStatusBar final : public StatusBar {
public:
    explicit RecordingStatusBar(Journal& journal) : journal_(journal) {}
    std::unique_ptr<StatusItem> createItem() override
    {
        journal_.add("status item created");
        return std::make_unique<RecordingStatusItem>(journal_, menu, alive);
    }
    void prepareMenu(const StatusMenu& rows) override
    {
        prepared = rows;
        journal_.add("menu prepared");
    }
    // Outlives the item and is not cleared by createItem, so a second item starts with the rows
    // the first one left.
    StatusMenu menu;
    // The menu last made ahead of an item.
    StatusMenu prepared;
    int alive = 0;

private:
    Journal& journal_;
};

class RecordingWindows final : public AppWindows {
public:
    explicit RecordingWindows(Journal& journal) : journal_(journal) {}
    void showApp() override { journal_.add("showApp"); }
    void showSettingsWindow(const std::optional<SettingsCategory>& c) override
    {
        // A call without a category is written as "showSettingsWindow -".
        journal_.add("showSettingsWindow " + c.value_or("-"));
    }
    void showImportWizard(const std::string& url) override { journal_.add("showImportWizard " + url); }

private:
    Journal& journal_;
};

// A private HOME with the application's defaults domain and a store over its file.
class ShellHome {
public:
    ShellHome() { platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick"); }
    ~ShellHome() { platform::UserDefaults::setStandardDomain(std::nullopt); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    // Must stay ahead of home_, whose initialiser reads this path.
    TempDir dir_{"tarnwick-shell"};
    ScopedEnv home_{"HOME", dir_.path().string()};
};

// A main queue on a virtual clock, for delays without waiting.
struct VirtualMain {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::MainQueue queue{clock};
    // Runs due work, then moves time on by `step` as often as needed to cover `duration`.
    void advance(std::chrono::milliseconds duration, std::chrono::milliseconds step = std::chrono::milliseconds(10))
    {
        // Work already due runs before time moves, so a zero duration still drains once. Time
        // moves in whole steps: 25 ms in steps of 10 moves the clock 30 ms. The step must be above
        // zero, or the loop never ends.
        queue.drain();
        for (auto passed = std::chrono::milliseconds(0); passed < duration; passed += step) {
            clock->advance(step);
            queue.drain();
        }
    }
};

// Inserts a saved preset.
inline std::shared_ptr<DockPreset> addPreset(platform::ManagedObjectContext& context, std::optional<std::string> name,
                                             std::int16_t order, double createdAt,
                                             std::optional<platform::Uuid> id = platform::Uuid::generate(),
                                             std::optional<std::string> apps = std::string("[]"))
{
    // The default id is generated anew on every call, so presets differ unless a test passes an
    // id; passing nullopt sets none.
    auto preset = context.insertNewObject<DockPreset>();
    preset->setName(name);
    preset->setOrder(order);
    preset->setCreatedAt(platform::dateFromReferenceSeconds(createdAt));
    preset->setId(id);
    preset->setApps(apps);
    EXPECT_TRUE(context.save());
    return preset;
}

} // namespace tarnwick::testing
