/*
 * Lays items out in rows by one walk, arrange(), which serves both the measuring and the placing,
 * so the height promised for a width is the height the items then take there. The layout owns its
 * items until takeAt() hands one out. Items that report themselves empty stay in the list but take
 * neither room nor spacing.
 */
#include "app/ui/FlowLayout.h"

#include <algorithm>

namespace tarnwick::ui {

FlowLayout::FlowLayout(int spacing)
{
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    // takeAt() answers null once the list is empty, which ends the loop.
    while (auto* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.push_back(item);
}

int FlowLayout::count() const
{
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    const auto m = contentsMargins();
    int width = 0, height = 0, shown = 0;
    for (auto* item : items_) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    // Spacing stands only between shown items: three of width 50 with spacing 6 need 150 + 12 =
    // 162. The max keeps an empty layout from going negative.
    width += std::max(0, shown - 1) * spacing();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const
{
    const auto m = contentsMargins();
    QSize size;
    for (auto* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(item->sizeHint());
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const auto m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), line = 0;
    for (auto* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // The first item of a row is placed even when it is too wide, so no row stays empty.
        // QRect::right() is x + width - 1, hence the + 1: in an area 100 wide from 0, an item 40
        // wide at x 60 still fits, one of 41 wraps.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += line + spacing();
            line = 0;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing();
        line = std::max(line, size.height());
    }
    // The top margin is already in y; without shown items the height is just both margins.
    return y + line - rect.y() + m.bottom();
}

} // namespace tarnwick::ui
