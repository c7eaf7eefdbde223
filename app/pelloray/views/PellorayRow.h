#pragma once
// One of Pelloray's docks in the preset editor: its name (with a badge when Pelloray has turned it
// off), a strip of item icons with a count of the rest, and a switch showing whether the preset
// shows the dock. A click anywhere on the row toggles it. The icon lookup and the hidden-item
// count are plain functions so they can be checked without a screen.
#include "core/pelloray/PellorayRecords.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPropertyAnimation;

namespace tarnwick {

namespace settings {
class ToggleSwitch;
}

// Items a row does not preview: the reported total (or the number of items sent) minus the
// previewed ones, never below 0.
std::int64_t hiddenItemCount(const PellorayInfo& dock, int previewLimit);

// Where an item's icon comes from, first match wins: the "PellorayWidget" asset for a widget, the
// application of its bundle identifier, an existing file at its path, its symbol (not for widgets),
// else the kind's fallback symbol.
struct DockItemIconSource {
    enum class Kind { asset, application, file, symbol, fallback };
    Kind kind = Kind::fallback;
    std::filesystem::path path;   // asset, application bundle or file
    std::string symbol;           // symbol and fallback
    friend bool operator==(const DockItemIconSource&, const DockItemIconSource&) = default;
};
DockItemIconSource lookupDockItemIcon(const PublishedItem& item);
std::string_view fallbackSymbol(ItemKind kind);

// The dark label shown under a hovered icon or badge: a frameless tool window that takes no input
// and eases in over 0.12 s.
class HoverBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEaseMilliseconds = 120;
    explicit HoverBubble(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    bool isShowing() const { return visible_; }
    // Bottom centre on `anchor`'s bottom centre, then `drop` points down.
    void showUnder(QWidget* anchor, int drop);
    void hideBubble();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool visible_ = false;
    QPropertyAnimation* fade_;
};

// One item's icon, looked up when the widget is made; its name shows in a bubble on hover.
class DockPreviewIcon final : public QWidget {
    Q_OBJECT
public:
    DockPreviewIcon(PublishedItem item, int iconSize, QWidget* parent = nullptr);
    ~DockPreviewIcon() override;
    const PublishedItem& item() const { return item_; }
    const DockItemIconSource& source() const { return source_; }
    bool isHovering() const { return hovering_; }
    HoverBubble* bubble() const { return bubble_; }
    void setHovering(bool hovering);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PublishedItem item_;
    int iconSize_;
    DockItemIconSource source_;
    QIcon icon_;
    bool hovering_ = false;
    QPointer<HoverBubble> bubble_;
};

// "+N" after the previewed icons; "N more items" on hover.
class MoreItemsBadge final : public QLabel {
    Q_OBJECT
public:
    explicit MoreItemsBadge(std::int64_t count, QWidget* parent = nullptr);
    ~MoreItemsBadge() override;
    std::int64_t count() const { return count_; }
    bool isHovering() const { return hovering_; }
    HoverBubble* bubble() const { return bubble_; }
    void setHovering(bool hovering);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::int64_t count_;
    bool hovering_ = false;
    QPointer<HoverBubble> bubble_;
};

class PellorayRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 44;
    PellorayRow(PellorayInfo dock, bool isSelected, std::function<void()> onToggle, int previewLimit,
                QWidget* parent = nullptr);
    const PellorayInfo& dock() const { return dock_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    std::vector<DockPreviewIcon*> previewIcons() const;
    MoreItemsBadge* moreItemsBadge() const { return badge_; }
    QLabel* disabledBadge() const { return disabledBadge_; }
    QLabel* emptyCaption() const { return emptyCaption_; }
    QLabel* nameLabel() const { return name_; }
    settings::ToggleSwitch* selectionSwitch() const { return switch_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PellorayInfo dock_;
    bool selected_;
    std::function<void()> onToggle_;
    QLabel* name_ = nullptr;
    QLabel* disabledBadge_ = nullptr;
    QLabel* emptyCaption_ = nullptr;
    MoreItemsBadge* badge_ = nullptr;
    settings::ToggleSwitch* switch_ = nullptr;
};

} // namespace tarnwick
