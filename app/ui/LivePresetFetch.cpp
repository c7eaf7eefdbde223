/*
 * Keeps a list of presets current by fetching it whole again after each announcement. Both sources
 * of announcements lead to the same queued step, which fetches first and then calls back, so the
 * callback already sees the new list.
 */
#include "app/ui/LivePresetFetch.h"

#include "app/presets/DockPresetManager.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QObject>
#include <QPointer>

namespace tarnwick::settings {

LivePresetFetch::LivePresetFetch(platform::ManagedObjectContext* context, QObject* owner, std::function<void()> changed,
                                 std::vector<std::string> properties)
    : context_(context), properties_(std::move(properties))
{
    // The first fetch runs at once and without the callback: presets() is filled when the
    // constructor returns.
    refetch();
    QPointer<QObject> guard(owner);
    auto again = [this, guard, changed](auto&&...) {
        // Saves are announced from inside the save: fetch once it is done.
        QMetaObject::invokeMethod(
            guard.data(),
            [this, guard, changed] {
                // The guard watches the owner, not this object, which must therefore last as long
                // as the owner takes events.
                if (!guard)
                    return;
                refetch();
                if (changed)
                    changed();
            },
            Qt::QueuedConnection);
    };
    if (context_)
        saves_ = context_->observeDidSave([again](const platform::ContextChanges&) { again(); });
    presetChanges_ = platform::NotificationCenter::defaultCenter().addObserver(
        DockPresetManager::kPresetsDidChangeNotification, [again](const platform::Notification&) { again(); });
}

void LivePresetFetch::refetch()
{
    // Cleared first, so a missing context or a failed fetch leaves an empty list, not an outdated
    // one.
    presets_.clear();
    if (!context_)
        return;
    auto request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    request.propertiesToFetch = properties_;
    if (auto found = context_->fetch<DockPreset>(request))
        presets_ = std::move(*found);
}

} // namespace tarnwick::settings
