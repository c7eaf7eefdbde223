#include "app/mainwindow/PresetListModel.h"

#include <algorithm>

namespace tarnwick {

PresetListModel::PresetListModel(platform::ManagedObjectContext& context, QObject* parent)
    : QAbstractListModel(parent), context_(context)
{
    reload();
    observer_ = context_.observeObjectsDidChange([this](const platform::ContextChanges& changes) { apply(changes); });
}

int PresetListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(presets_.size());
}

QVariant PresetListModel::data(const QModelIndex& index, int role) const
{
    auto preset = presetAt(index.row());
    if (!preset)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(preset->name().value_or("Unknown"));
    case ObjectURIRole:
        return QString::fromStdString(preset->objectID().uriRepresentation());
    default:
        return {};
    }
}

std::shared_ptr<DockPreset> PresetListModel::presetAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(presets_.size()))
        return nullptr;
    return presets_[static_cast<std::size_t>(row)];
}

int PresetListModel::rowOf(const platform::ObjectID& id) const
{
    for (std::size_t i = 0; i < presets_.size(); ++i)
        if (presets_[i]->objectID() == id)
            return static_cast<int>(i);
    return -1;
}

bool PresetListModel::before(const DockPreset& a, const DockPreset& b)
{
    if (a.order() != b.order())
        return a.order() < b.order();
    // Newest first; a preset without a date sorts after dated ones.
    auto da = a.createdAt(), db = b.createdAt();
    if (da.has_value() != db.has_value())
        return da.has_value();
    return da && db && *da > *db;
}

void PresetListModel::reload()
{
    beginResetModel();
    presets_.clear();
    if (auto found = context_.fetch<DockPreset>(DockPreset::fetchRequest()))
        presets_ = std::move(*found);
    std::stable_sort(presets_.begin(), presets_.end(), [](const auto& a, const auto& b) { return before(*a, *b); });
    orders_.clear();
    orders_.reserve(presets_.size());
    for (const auto& preset : presets_)
        orders_.push_back(preset->order());
    endResetModel();
    Q_EMIT presetsChanged();
}

void PresetListModel::apply(const platform::ContextChanges& changes)
{
    bool changed = false;
    auto isPreset = [](const std::shared_ptr<platform::ManagedObject>& o) {
        return o && o->entity().name() == DockPreset::kEntityName;
    };
    auto removeObject = [&](const platform::ManagedObject* object) {
        auto it = std::find_if(presets_.begin(), presets_.end(), [&](const auto& p) { return p.get() == object; });
        if (it == presets_.end())
            return false;
        int row = static_cast<int>(it - presets_.begin());
        beginRemoveRows({}, row, row);
        presets_.erase(it);
        orders_.erase(orders_.begin() + row);
        endRemoveRows();
        return true;
    };
    auto insertSorted = [&](std::shared_ptr<DockPreset> preset) {
        auto it = std::upper_bound(presets_.begin(), presets_.end(), preset,
                                   [](const auto& a, const auto& b) { return before(*a, *b); });
        int row = static_cast<int>(it - presets_.begin());
        beginInsertRows({}, row, row);
        orders_.insert(orders_.begin() + row, preset->order());
        presets_.insert(it, std::move(preset));
        endInsertRows();
    };
    for (const auto& o : changes.deleted)
        if (isPreset(o))
            changed |= removeObject(o.get());
    for (const auto& o : changes.inserted)
        if (isPreset(o) && o->managedObjectContext() == &context_) {
            removeObject(o.get());
            insertSorted(std::static_pointer_cast<DockPreset>(o));
            changed = true;
        }
    // Another context's new rows arrive as identities only.
    if (changes.inserted.size() < changes.insertedIDs.size())
        for (const auto& id : changes.insertedIDs)
            if (id.entity().name() == DockPreset::kEntityName && rowOf(id) < 0)
                if (auto object = context_.existingObject(id))
                    if (auto preset = std::dynamic_pointer_cast<DockPreset>(*object); preset && !preset->isDeleted()) {
                        insertSorted(preset);
                        changed = true;
                    }
    for (const auto& o : changes.updated) {
        if (!isPreset(o))
            continue;
        auto preset = std::static_pointer_cast<DockPreset>(o);
        bool listed = removeObject(o.get());
        if (preset->managedObjectContext() == &context_ && !preset->isDeleted())
            insertSorted(preset);
        changed |= listed || preset->managedObjectContext() == &context_;
    }
    if (changed)
        Q_EMIT presetsChanged();
}

} // namespace tarnwick
