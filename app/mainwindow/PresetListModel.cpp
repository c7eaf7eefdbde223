/*
 * Keeps two parallel arrays, the presets and the order each was placed by, sorted by order and
 * then newest first. reload() fills them from one fetch; after that apply() edits them row by row
 * from the context's changes, with the matching Qt begin and end calls around each edit so that
 * views can follow. placeFor() finds a row by binary search over the stored orders, which works
 * only while both arrays are changed together.
 */
#include "app/mainwindow/PresetListModel.h"

#include <algorithm>

namespace tarnwick {

PresetListModel::PresetListModel(platform::ManagedObjectContext& context, QObject* parent)
    : QAbstractListModel(parent), context_(context)
{
    // The list is filled before observing starts, so the first notification already meets loaded
    // rows.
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

// Equal keys give false both ways round, which the sort and the binary search need. Order 1 goes
// before order 2 whatever the dates; with both at 1, the later date goes first, and two undated
// presets tie.
bool PresetListModel::before(std::int16_t orderA, const std::optional<platform::Date>& createdA, std::int16_t orderB,
                             const std::optional<platform::Date>& createdB)
{
    if (orderA != orderB)
        return orderA < orderB;
    // Newest first; a preset without a date sorts after dated ones.
    if (createdA.has_value() != createdB.has_value())
        return createdA.has_value();
    return createdA && createdB && *createdA > *createdB;
}

bool PresetListModel::before(const DockPreset& a, const DockPreset& b)
{
    return before(a.order(), a.createdAt(), b.order(), b.createdAt());
}

// Binary search for the first row that sorts after `preset`. Positions count the rows with
// `without` left out, so from there on the real row is one further. Example without dates: orders
// 0, 1, 2, 3 and row 0 changed to order 2. Three others remain; middle 1 is row 2, a tie, so first
// becomes 2; middle 2 is row 3, which sorts after, so the result is 2.
int PresetListModel::placeFor(const DockPreset& preset, int without) const
{
    // The others by the orders they were placed by, so the rows not placed yet in this change
    // (which may hold new orders) never break the search.
    const int others = static_cast<int>(presets_.size()) - (without >= 0 ? 1 : 0);
    const auto order = preset.order();
    const auto created = preset.createdAt();
    int first = 0, last = others;
    while (first < last) {
        const int middle = first + (last - first) / 2;
        const auto row = static_cast<std::size_t>(without >= 0 && middle >= without ? middle + 1 : middle);
        if (before(order, created, orders_[row], presets_[row]->createdAt()))
            last = middle;
        else
            first = middle + 1;
    }
    return first;
}

void PresetListModel::reload()
{
    beginResetModel();
    presets_.clear();
    // A failed fetch leaves the list empty rather than keeping the old rows.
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
        const int row = placeFor(*preset, -1);
        beginInsertRows({}, row, row);
        // The order is read before the pointer is moved away on the next line.
        orders_.insert(orders_.begin() + row, preset->order());
        presets_.insert(presets_.begin() + row, std::move(preset));
        endInsertRows();
    };
    for (const auto& o : changes.deleted)
        if (isPreset(o))
            changed |= removeObject(o.get());
    for (const auto& o : changes.inserted)
        if (isPreset(o) && o->managedObjectContext() == &context_) {
            // A preset that is already listed is taken out first, so it cannot end up in two rows.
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
                        // The rowOf() check above keeps out presets that this context's own
                        // inserts have just placed.
                        insertSorted(preset);
                        changed = true;
                    }
    // A changed preset moves to its place in one step (a reorder of one row moves one row, not the
    // rows between), or leaves when it left this context.
    for (const auto& o : changes.updated) {
        if (!isPreset(o))
            continue;
        auto preset = std::static_pointer_cast<DockPreset>(o);
        // A changed preset belongs here only while it is still registered with this context and
        // not deleted; otherwise its row is removed below.
        const bool ours = preset->managedObjectContext() == &context_ && !preset->isDeleted();
        auto it = std::find_if(presets_.begin(), presets_.end(), [&](const auto& p) { return p.get() == o.get(); });
        if (it == presets_.end()) {
            if (ours)
                insertSorted(preset);
            changed |= ours;
            continue;
        }
        if (!ours) {
            changed |= removeObject(o.get());
            continue;
        }
        const int row = static_cast<int>(it - presets_.begin());
        const int target = placeFor(*preset, row);
        if (target != row) {
            // Qt wants the destination as the row to insert before, counted before the move.
            // Moving row 0 to row 2 therefore passes 3, while moving up passes the target itself.
            // Qt refuses a move to the same place, hence the check above.
            beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
            if (target > row) {
                std::rotate(presets_.begin() + row, presets_.begin() + row + 1, presets_.begin() + target + 1);
                std::rotate(orders_.begin() + row, orders_.begin() + row + 1, orders_.begin() + target + 1);
            } else {
                std::rotate(presets_.begin() + target, presets_.begin() + row, presets_.begin() + row + 1);
                std::rotate(orders_.begin() + target, orders_.begin() + row, orders_.begin() + row + 1);
            }
            endMoveRows();
        }
        // The rotation carried the old order along, and a row that stayed put may have a new one
        // too. Recording it here keeps later searches in this same pass correct.
        orders_[static_cast<std::size_t>(target)] = preset->order();
        // Sent even without a move, since the name or another shown value may have changed.
        Q_EMIT dataChanged(index(target), index(target));
        changed = true;
    }
    if (changed)
        Q_EMIT presetsChanged();
}

} // namespace tarnwick
