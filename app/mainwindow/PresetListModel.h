#pragma once
// The live list of presets: every preset of the main context, by `order` ascending, then newest
// first. It follows the context's change notifications (objectsDidChange, posted once per turn of
// the main queue and after saves and rollbacks), so inserts, renames, reorders and deletions show
// without fetching again on a timer.
#include "core/model/DockPreset.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class PresetListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, ObjectURIRole };

    explicit PresetListModel(platform::ManagedObjectContext& context, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<std::shared_ptr<DockPreset>>& presets() const { return presets_; }
    std::shared_ptr<DockPreset> presetAt(int row) const;
    // The order the row was placed by: the preset's own while the context has no unannounced
    // change. Read from here, a pass over a long list touches no preset.
    std::int16_t orderAt(int row) const { return orders_[static_cast<std::size_t>(row)]; }
    // The row of the preset with that identity; -1 when it is not listed.
    int rowOf(const platform::ObjectID& id) const;

    // Fetches every preset again (done once at creation; the notifications keep it current).
    void reload();
    // Takes one change notification into the list: new presets are placed by the sort, changed
    // ones move when their keys changed, deleted ones leave.
    void apply(const platform::ContextChanges& changes);

Q_SIGNALS:
    // After any change of the rows (inserted, removed, moved or changed); the views rebuild.
    void presetsChanged();

private:
    static bool before(std::int16_t orderA, const std::optional<platform::Date>& createdA, std::int16_t orderB,
                       const std::optional<platform::Date>& createdB);
    static bool before(const DockPreset& a, const DockPreset& b);
    // The row `preset` goes to among the rows other than `without` (-1: among all), by their
    // placed orders, after those it ties with.
    int placeFor(const DockPreset& preset, int without) const;

    platform::ManagedObjectContext& context_;
    std::vector<std::shared_ptr<DockPreset>> presets_;
    // Each row's order, as it was placed.
    std::vector<std::int16_t> orders_;
    platform::ObserverToken observer_;
};

} // namespace tarnwick
