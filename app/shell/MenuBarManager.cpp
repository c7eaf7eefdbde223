/*
 * Keeps the status item, its image and its preset menu in step with the store, the settings and
 * scope mode, and carries out the menu's actions. Much of the work is posted to the main queue
 * with a weak reference to alive_, so a job left over after destruction does nothing. presetRows_
 * caches the preset part of the menu and presetRowsCurrent_ tells whether it can be relied on:
 * while it can, a save replaces just the rows it affects, otherwise the store is read again.
 * Applying a preset reads it first, then continues in the background.
 */
#include "app/shell/MenuBarManager.h"

#include "app/dock/DockManager.h"
#include "app/presets/PresetAppList.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"
#include "platform/objectstore/FetchRequest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tarnwick {

using platform::console;

namespace {
constexpr auto kAutosaveDelay = std::chrono::milliseconds(500);
} // namespace

MenuBarManager& MenuBarManager::shared()
{
    // Kept for the whole run: queued main-queue work and observers may still reach it at exit.
    static platform::NoDestructor<MenuBarManager> manager(ShellServices{}, Dependencies{});
    return *manager;
}

// alive_ holds a pointer to this manager and goes away with it. Posted jobs keep a weak copy and
// return when it can no longer be locked.
MenuBarManager::MenuBarManager(ShellServices services, Dependencies dependencies)
    : services_(std::move(services)), deps_(std::move(dependencies)), alive_(std::make_shared<MenuBarManager*>(this))
{
    shortcutsObserver_ = center().addObserver("shortcutsDidChange", [this](const platform::Notification&) {
        refreshMenuBar();
    });
    std::weak_ptr<MenuBarManager*> weak = alive_;
    scopeModeObserver_ = center().addObserver(kScopeModeChangedNotification, [this, weak](const platform::Notification& n) {
        // The handler changes the status item, so it runs on the main queue. The notification is
        // copied into the job because the reference is good for the length of the callback only.
        mainQueue().post([weak, n] {
            if (auto self = weak.lock())
                (*self)->handleScopeModeChange(n);
        });
    });
}

MenuBarManager::~MenuBarManager() = default;

void MenuBarManager::setServices(ShellServices services)
{
    services_ = std::move(services);
}

void MenuBarManager::setStatusBar(std::shared_ptr<StatusBar> bar)
{
    statusBar_ = std::move(bar);
}

void MenuBarManager::setWindows(std::shared_ptr<AppWindows> windows)
{
    // Null becomes a plain AppWindows, so showApp() and the other window actions can call through
    // windows_ without a check.
    windows_ = windows ? std::move(windows) : std::make_shared<AppWindows>();
}

void MenuBarManager::setApplicationControl(std::shared_ptr<ApplicationControl> application)
{
    application_ = application ? std::move(application) : std::make_shared<ApplicationControl>();
}

AppSettings& MenuBarManager::settings() const
{
    return deps_.settings ? *deps_.settings : AppSettings::shared();
}

platform::MainQueue& MenuBarManager::mainQueue() const
{
    return deps_.mainQueue ? *deps_.mainQueue : platform::MainQueue::shared();
}

platform::NotificationCenter& MenuBarManager::center() const
{
    return deps_.center ? *deps_.center : platform::NotificationCenter::defaultCenter();
}

void MenuBarManager::setViewContext(platform::ManagedObjectContext* context)
{
    // Cached rows hold presets of the old context and must not be shown for a new one. Setting the
    // same context again keeps rows that were read ahead.
    if (context != viewContext_)
        presetRowsCurrent_ = false;
    viewContext_ = context;
}

void MenuBarManager::observeContextSaves()
{
    std::weak_ptr<MenuBarManager*> weak = alive_;
    // The sender is fixed at this moment, so call this after setViewContext(); a later change of
    // context does not move the filter. With no context set, saves of every context are followed.
    platform::ManagedObjectContext* sender = viewContext_;
    notificationObserver_ = center().addObserver(
        platform::ManagedObjectContext::didSaveNotification, [this, weak, sender](const platform::Notification& n) {
            if (sender) {
                // The cast gives null when the notification's object is of another type, so such a
                // post is ignored as well.
                auto* poster = std::any_cast<platform::ManagedObjectContext*>(&n.object);
                if (!poster || *poster != sender)
                    return;
            }
            const auto* changes = n.userInfo.get<platform::ContextChanges>(platform::ManagedObjectContext::changesUserInfoKey);
            // Without a list of changes there is no telling which rows are affected, so the whole
            // menu is rebuilt.
            if (!changes) {
                refreshMenuBar();
                return;
            }
            mainQueue().post([weak, changes = *changes]() mutable {
                if (auto self = weak.lock())
                    (*self)->followSave(std::move(changes));
            });
        });
}

// ---- Status item ---------------------------------------------------------------------------

void MenuBarManager::showStatusItem()
{
    std::weak_ptr<MenuBarManager*> weak = alive_;
    mainQueue().post([weak] {
        if (auto self = weak.lock())
            (*self)->createStatusItem();
    });
}

void MenuBarManager::hideStatusItem()
{
    std::weak_ptr<MenuBarManager*> weak = alive_;
    mainQueue().post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        MenuBarManager& m = **self;
        m.menuInstalled_ = false;
        m.presetRows_.clear();
        // Marked stale so that a later status item reads the store again instead of showing an
        // empty list.
        m.presetRowsCurrent_ = false;
        m.statusItem_.reset();
        m.isScopeIndicatorVisible_ = false;
        m.originalIcon_.reset();
        // Work waiting for the item runs now: it will not show.
        auto waiting = std::move(m.afterShown_);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before new
        // work can be queued.
        m.afterShown_.clear();
        for (auto& work : waiting)
            m.mainQueue().post(std::move(work));
    });
}

void MenuBarManager::createStatusItem()
{
    // With an item already present, this leaves it and its image alone and just installs the menu
    // again.
    if (!statusItem_ && statusBar_) {
        statusItem_ = statusBar_->createItem();
        if (statusItem_) {
            statusItem_->setImage(statusItemLogo());
            originalIcon_ = statusItem_->image();
            std::weak_ptr<MenuBarManager*> weak = alive_;
            StatusItem* created = statusItem_.get();
            // The raw pointer is used only if it still is the current item: hiding the item within
            // the half second destroys it, and the comparison then fails.
            mainQueue().postAfter(kAutosaveDelay, [weak, created] {
                auto self = weak.lock();
                if (self && (*self)->statusItem_.get() == created)
                    created->setAutosaveName(kStatusItemAutosaveName);
            });
        }
    }
    if (statusItem_) {
        std::weak_ptr<MenuBarManager*> weak = alive_;
        // The menu comes in a later turn of the queue, so the item exists with its image before
        // the rows are built.
        mainQueue().post([weak] {
            if (auto self = weak.lock())
                (*self)->installMenu(true);
        });
    }
}

void MenuBarManager::readPresetRowsAhead()
{
    std::weak_ptr<MenuBarManager*> weak = alive_;
    mainQueue().post([weak] {
        auto self = weak.lock();
        // Reading ahead is of use only before the item exists. Once it does, or when the rows are
        // current already, another fetch would be wasted.
        if (!self || (*self)->statusItem_ || (*self)->presetRowsCurrent_)
            return;
        MenuBarManager& m = **self;
        m.readPresetRows();
        // The menu is made while the item waits too; the item then shows it at once.
        if (m.statusBar_ && m.presetRowsCurrent_)
            m.statusBar_->prepareMenu(m.menuFromRows());
    });
}

void MenuBarManager::installMenu(bool rowsReadAhead)
{
    if (!statusItem_)
        return;
    // Rows read ahead save a fetch, but only while they are still current; a save or a shortcut
    // change before this point clears the flag, and the store is read again.
    statusItem_->setMenu(rowsReadAhead && presetRowsCurrent_ ? menuFromRows() : buildMenu());
    menuInstalled_ = true;
    // The list is taken over before posting, so work added from now on is not mixed in. The jobs
    // are posted rather than called, and run after the menu is in place.
    auto waiting = std::move(afterShown_);
    afterShown_.clear();
    for (auto& work : waiting)
        mainQueue().post(std::move(work));
}

void MenuBarManager::afterStatusItemShown(std::function<void()> work)
{
    // Both conditions are needed: between createStatusItem() and installMenu() the item exists
    // without a menu. Work kept back is released by installMenu(), or by hideStatusItem() if the
    // item goes away first.
    if (statusItem_ && menuInstalled_)
        mainQueue().post(std::move(work));
    else
        afterShown_.push_back(std::move(work));
}

void MenuBarManager::refreshMenuBar()
{
    std::weak_ptr<MenuBarManager*> weak = alive_;
    mainQueue().post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (!(*self)->statusItem_) {
            // Rows read ahead may show an old shortcut.
            (*self)->presetRowsCurrent_ = false;
            return;
        }
        (*self)->updateStatusItemImage();
        (*self)->mainQueue().post([weak] {
            // The item may be hidden between the two turns; installMenu() checks for it again.
            if (auto again = weak.lock())
                (*again)->installMenu();
        });
    });
}

void MenuBarManager::followSave(platform::ContextChanges changes)
{
    // Counterpart of refreshMenuBar() for a save whose changes are known: the image is updated
    // now, and the rows follow in the next turn through applySavedChanges().
    if (!statusItem_) {
        // Rows read ahead of the status item are not followed: it reads them again.
        presetRowsCurrent_ = false;
        return;
    }
    updateStatusItemImage();
    std::weak_ptr<MenuBarManager*> weak = alive_;
    mainQueue().post([weak, changes = std::move(changes)] {
        if (auto self = weak.lock())
            (*self)->applySavedChanges(changes);
    });
}

void MenuBarManager::applySavedChanges(const platform::ContextChanges& changes)
{
    // The item may have been hidden since followSave() posted this.
    if (!statusItem_)
        return;
    // An earlier read failed or was invalidated, so there is no reliable list to patch.
    // installMenu() reads all of it.
    if (!presetRowsCurrent_) {
        installMenu();
        return;
    }
    // The presets the save touched leave their rows and come back where they belong now; every
    // other row stays as it is.
    std::unordered_set<const platform::ManagedObject*> touched;
    std::vector<std::shared_ptr<DockPreset>> current;
    for (const auto* objects : {&changes.inserted, &changes.updated, &changes.deleted})
        for (const auto& object : *objects) {
            // Saved objects of other types are passed over. A preset named in more than one of the
            // three lists is handled once, thanks to the set; the change lists keep the objects
            // alive, so raw pointers will do as keys.
            auto preset = std::dynamic_pointer_cast<DockPreset>(object);
            if (!preset || !touched.insert(preset.get()).second)
                continue;
            // A deleted preset, or one belonging to another context, counts as touched but is not
            // brought back: its row just disappears.
            if (preset->managedObjectContext() == viewContext_ && !preset->isDeleted())
                current.push_back(std::move(preset));
        }
    if (touched.empty())
        return;
    // Rows also leave when their preset no longer belongs to the view context, even if the save
    // did not name it.
    auto leaves = [&](const PresetRow& row) {
        const auto& preset = row.item.representedPreset;
        return touched.contains(preset.get()) || preset->managedObjectContext() != viewContext_;
    };
    // The rows the save changed lie between the first row it touched and the last, before and
    // after: only those are given to the menu. One pass: each row's preset is looked at once.
    const std::size_t oldCount = presetRows_.size();
    // The touched span before the change is [first, oldEnd). If only B leaves A B C D E, first
    // becomes 1 and oldEnd 2. If no row leaves, first stays at the old count and oldEnd at 0.
    std::size_t first = oldCount, oldEnd = 0, staying = 0;
    for (std::size_t i = 0; i < oldCount; ++i) {
        if (leaves(presetRows_[i])) {
            first = std::min(first, i);
            oldEnd = i + 1;
        } else {
            // Staying rows slide down over the gaps in their old order. The test avoids moving a
            // row onto itself, which could empty it.
            if (staying != i)
                presetRows_[staying] = std::move(presetRows_[i]);
            ++staying;
        }
    }
    presetRows_.erase(presetRows_.begin() + static_cast<std::ptrdiff_t>(staying), presetRows_.end());
    // A count rather than an iterator, because the reserve and push_back below may reallocate the
    // vector.
    const auto kept = static_cast<std::ptrdiff_t>(presetRows_.size());
    // Room to spare, so a run of creates does not move every row each time.
    if (presetRows_.capacity() < presetRows_.size() + current.size())
        presetRows_.reserve(2 * (presetRows_.size() + current.size()));
    for (const auto& preset : current)
        if (auto row = presetRow(preset))
            presetRows_.push_back(std::move(*row));
    // Just the returned rows are sorted. The kept ones are in order already, and the merge below
    // needs both halves sorted by the same rule.
    std::sort(presetRows_.begin() + kept, presetRows_.end(), precedes);
    // Where the returned rows go: after every kept row that does not follow them (the merge puts
    // kept rows first among equals).
    std::size_t newEnd = 0;
    for (auto at = presetRows_.begin() + kept; at != presetRows_.end(); ++at) {
        // Final position: kept rows that go before it plus returned rows that go before it. With
        // kept orders 1, 2, 4 and returned orders 3, 5, the places are 2 + 0 = 2 and 3 + 1 = 4, so
        // newEnd ends up as 5. This must be worked out before the merge mixes the two halves.
        const auto place = static_cast<std::size_t>(
            (std::upper_bound(presetRows_.begin(), presetRows_.begin() + kept, *at, precedes) - presetRows_.begin())
            + (at - (presetRows_.begin() + kept)));
        first = std::min(first, place);
        newEnd = place + 1;
    }
    std::inplace_merge(presetRows_.begin(), presetRows_.begin() + kept, presetRows_.end(), precedes);
    // An item still waiting for its menu is given the whole of it when it gets it.
    if (!menuInstalled_)
        return;
    const std::size_t newCount = presetRows_.size();
    // Past the last row that left and the last that came back, the rows are the same ones.
    const std::size_t after = std::min(oldCount - oldEnd, newCount - newEnd);
    // Keeps first from running into the common tail. If a touched preset had no row and gets none,
    // three rows give first 3 and after 3; first drops to 0, equal to both counts minus after, and
    // the menu is left alone.
    first = std::min({first, oldCount - after, newCount - after});
    if (first == oldCount - after && first == newCount - after)
        return;
    StatusMenu rows;
    rows.reserve(newCount - after - first);
    for (std::size_t i = first; i < newCount - after; ++i)
        rows.push_back(presetRows_[i].item);
    // Indexes count from the top of the menu, hence the head's size. If B in A B C D E moves to
    // the end, first is 1 and after is 0: four rows are replaced by C D E B. If B is deleted
    // instead, after is 3 and one row is replaced by none.
    statusItem_->replaceRows(statusMenuHead().size() + first, oldCount - after - first, std::move(rows));
}

void MenuBarManager::refreshMenuBarAppearance()
{
    std::weak_ptr<MenuBarManager*> weak = alive_;
    mainQueue().post([weak] {
        if (auto self = weak.lock())
            (*self)->updateStatusItemImage();
    });
}

platform::FetchRequest MenuBarManager::presetsRequest()
{
    platform::FetchRequest request = DockPreset::fetchRequest();
    // precedes() repeats this order for rows merged in after a save. The two must agree, or a
    // patched menu would differ from one read afresh.
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    // A row shows the name and knows the preset by its id; the rest is read when it is chosen.
    request.propertiesToFetch = {"id", "name"};
    return request;
}

// Lower order first, then the later creation date, then the primary key. Two unsaved presets with
// equal keys compare as neither before the other, as std::sort and the merge require of equal
// elements.
bool MenuBarManager::precedes(const PresetRow& a, const PresetRow& b)
{
    if (auto c = platform::compareAttributeValues(a.order, b.order); c != 0)
        return c < 0;
    if (auto c = platform::compareAttributeValues(a.createdAt, b.createdAt); c != 0)
        return c > 0;
    // The store orders equal keys by primary key; an object not yet saved comes after.
    auto key = [](const PresetRow& row) {
        const auto id = row.item.representedPreset->objectID();
        return id.isTemporary() ? std::numeric_limits<std::int64_t>::max() : id.primaryKey();
    };
    return key(a) < key(b);
}

// The sort keys are stored beside the item, so rows are compared by the values they were placed
// with and a later edit of the preset cannot upset the order of the kept rows. A preset that gets
// no menu item gets no row.
std::optional<MenuBarManager::PresetRow> MenuBarManager::presetRow(const std::shared_ptr<DockPreset>& preset)
{
    auto item = presetMenuItem(preset, *services_.shortcuts);
    if (!item)
        return std::nullopt;
    return PresetRow{std::move(*item), preset->value("order"), preset->value("createdAt")};
}

void MenuBarManager::readPresetRows()
{
    presetRows_.clear();
    // The flag stays false unless the fetch succeeds. After a failure the menu shows no presets,
    // and the next followed save reads the store in full instead of patching an empty list.
    presetRowsCurrent_ = false;
    if (!viewContext_) {
        console("Warning: View context not available for menu bar preset list.");
        return;
    }
    auto presets = viewContext_->fetch<DockPreset>(presetsRequest());
    if (!presets) {
        console("Error fetching presets: " + presets.error().description());
        return;
    }
    presetRows_.reserve(presets->size());
    for (const auto& preset : *presets)
        if (auto row = presetRow(preset))
            presetRows_.push_back(std::move(*row));
    presetRowsCurrent_ = true;
}

StatusMenu MenuBarManager::menuFromRows() const
{
    // Head, presets, tail: applySavedChanges() relies on the preset rows starting right after the
    // head.
    StatusMenu menu = statusMenuHead();
    StatusMenu tail = statusMenuTail();
    menu.reserve(menu.size() + presetRows_.size() + tail.size());
    for (const auto& row : presetRows_)
        menu.push_back(row.item);
    for (auto& item : tail)
        menu.push_back(std::move(item));
    return menu;
}

StatusMenu MenuBarManager::buildMenu()
{
    readPresetRows();
    return menuFromRows();
}

StatusImage MenuBarManager::statusItemLogo() const
{
    std::string name = settings().menuBarLogo();
    // A configured logo is used only if the image check is there and confirms it; otherwise the
    // fallback symbol keeps the item visible.
    if (deps_.hasImage && deps_.hasImage(name))
        return {name, "", false};
    return {kFallbackLogoSymbol, "Tarnwick", false};
}

StatusImage MenuBarManager::scopeIndicatorImage() const
{
    if (deps_.hasImage && deps_.hasImage(kScopeResource))
        return {kScopeResource, "", false};
    // Without a dedicated scope image the indicator is made from the normal icon: the kept one if
    // there is one, else what the item shows now. An icon without a resource name cannot serve,
    // which leaves the symbol.
    std::optional<StatusImage> icon = originalIcon_;
    if (!icon && statusItem_)
        icon = statusItem_->image();
    if (icon && !icon->resource.empty())
        return {icon->resource, icon->accessibilityDescription, true};
    return {kScopeSymbol, "Tarnwick Scope Mode", false};
}

void MenuBarManager::updateStatusItemImage()
{
    if (!statusItem_)
        return;
    // While the indicator is showing and still wanted, the visible image stays and just the icon
    // to return to is renewed, so a logo changed during scope mode appears when the mode ends. If
    // the indicator has been switched off in the settings, it is taken down at once.
    if (!isScopeIndicatorVisible_) {
        statusItem_->setImage(statusItemLogo());
        originalIcon_ = statusItem_->image();
    } else if (settings().showScopeModeIndicator()) {
        originalIcon_ = statusItemLogo();
    } else {
        hideScopeIndicator();
    }
}

void MenuBarManager::handleScopeModeChange(const platform::Notification& notification)
{
    // A notification without the flag says nothing about the mode, so the current image stays.
    const bool* inScope = notification.userInfo.get<bool>(kInScopeKey);
    if (!inScope)
        return;
    // Entering scope mode with the indicator switched off takes the hiding path too, which also
    // clears an indicator left from before.
    if (*inScope && settings().showScopeModeIndicator())
        showScopeIndicator();
    else
        hideScopeIndicator();
}

void MenuBarManager::showScopeIndicator()
{
    if (!statusItem_)
        return;
    originalIcon_ = statusItem_->image();
    statusItem_->setImage(scopeIndicatorImage());
    isScopeIndicatorVisible_ = true;
    statusItem_->addPulse();
}

void MenuBarManager::hideScopeIndicator()
{
    // Cleared even without an item, so that the next one starts out with the normal logo.
    isScopeIndicatorVisible_ = false;
    if (!statusItem_)
        return;
    statusItem_->removePulse();
    statusItem_->setImage(originalIcon_ ? *originalIcon_ : statusItemLogo());
    originalIcon_ = statusItem_->image();
}

// ---- Actions -------------------------------------------------------------------------------

void MenuBarManager::perform(const StatusMenuItem& item)
{
    // There is no default case, so compilers that warn about unhandled enumerators can point here
    // when an action is added.
    switch (item.action) {
    case StatusMenuAction::none:
        break;
    case StatusMenuAction::showApp:
        showApp();
        break;
    case StatusMenuAction::switchPreset:
        if (item.representedPreset)
            applyPreset(item.representedPreset);
        break;
    case StatusMenuAction::relocateLockedDock:
        services_.lockDock->relocateDockToLockedDisplay();
        break;
    // The updater is optional; without one the row does nothing.
    case StatusMenuAction::checkForUpdates:
        if (services_.updater)
            services_.updater->checkForUpdates();
        break;
    case StatusMenuAction::showSettings:
        showSettingsWindow();
        break;
    case StatusMenuAction::quitApp:
        quitApp();
        break;
    }
}

void MenuBarManager::applyPreset(const std::shared_ptr<DockPreset>& preset)
{
    // The name and the app list are checked before any work is queued, so a preset that cannot be
    // used leaves the Dock as it is.
    auto name = preset->name();
    if (!name) {
        console("Error: Preset to apply has no name.");
        return;
    }
    auto list = decodePresetAppList(preset->apps());
    if (!list.readable()) {
        console("Failed to decode app URLs from preset.");
        return;
    }
    auto apps = std::move(list.apps);
    auto stacks = preset->folderStacksArray();
    std::weak_ptr<MenuBarManager*> weak = alive_;
    // The job gets its own name, id and app list, so it need not touch the preset from another
    // thread. The folder stacks go along as shared pointers, which keeps them alive until their
    // values are read.
    auto work = [weak, apps = std::move(apps), stacks = std::move(stacks), name = *name, id = preset->id()] {
        if (auto self = weak.lock())
            (*self)->applyPresetInBackground(apps, stacks, name, id);
    };
    if (deps_.background)
        deps_.background(std::move(work));
    else
        platform::ThreadPool::shared().post(std::move(work));
}

void MenuBarManager::applyPresetInBackground(const std::vector<std::string>& apps,
                                             const std::vector<std::shared_ptr<DockFolderStack>>& folderStacks,
                                             const std::string& presetName,
                                             const std::optional<platform::Uuid>& presetId)
{
    // The stacks belong to the main context, so they are read on the main thread only.
    auto descriptors = mainQueue().runSync([&] {
        std::vector<DockItemDescriptor> out;
        out.reserve(folderStacks.size());
        for (const auto& stack : folderStacks)
            out.push_back(DockManager::makeDockItemDescriptor(*stack));
        return out;
    });
    // An applier given in the dependencies takes the place of the real Dock change and receives
    // the same apps, descriptors, name and id.
    if (deps_.applier)
        deps_.applier(apps, descriptors, presetName, presetId);
    else
        DockManager::applyPreset(apps, descriptors, presetName, false, 0, true, presetId);
}

void MenuBarManager::showApp()
{
    windows_->showApp();
}

void MenuBarManager::showSettingsWindow(const std::optional<SettingsCategory>& category)
{
    windows_->showSettingsWindow(category);
}

void MenuBarManager::showImportWizard(const std::string& linkURL)
{
    windows_->showImportWizard(linkURL);
}

void MenuBarManager::quitApp()
{
    // application_ needs no null check, as setApplicationControl() replaces null with a plain
    // ApplicationControl.
    application_->terminate();
}

} // namespace tarnwick
