#pragma once
// The settings window's root: the category sidebar, a divider and the detail pane with the page
// of the selected category, rebuilt afresh on every change of category. Up and down arrows move
// through the categories (wrapping) while the window is in front, unless Ctrl, Alt or Super is
// held or a text field, slider, picker or list has the focus. The window's toolbar holds "Done"
// (Return), which closes the window; while a drop-down, a text field or a list has the focus (or
// a popup is open) Return goes to that control instead.
#include "app/ui/SettingsCategory.h"
#include "app/ui/SettingsPageRegistry.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tarnwick {
namespace platform {
class ManagedObjectContext;
}

namespace settings {

class SidebarButton final : public QAbstractButton {
public:
    SidebarButton(SettingsCategory category, QWidget* parent = nullptr);
    SettingsCategory category() const { return category_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    // The title as drawn in titleRect(): whole, or cut with "…" to the row's room.
    QString shownTitle() const;
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void nextCheckState() override;

private:

    SettingsCategory category_;
    bool selected_ = false;
};

class SettingsView final : public QWidget {
public:
    SettingsView(SettingsPageContext context, SettingsCategory initial, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsCategory selectedCategory() const { return selected_; }
    // As a click on the category's row.
    void select(SettingsCategory category);

    QWidget* page() const { return page_.data(); }
    QScrollArea* sidebar() const { return sidebar_; }
    SidebarButton* button(SettingsCategory category) const;
    bool hasKeyMonitor() const { return keyMonitor_ != nullptr; }
    // Key monitors installed by every settings view of the process (tests).
    static int installedKeyMonitors();

    // Whether the focused control keeps the arrow keys for itself.
    static bool focusTakesArrows(const QWidget* focus);
    // Whether Return goes to the focused control (or an open popup) rather than to "Done".
    static bool focusKeepsReturn(const QWidget* focus);

    // The window may be as small as this (a small screen); the sidebar gives way first.
    static constexpr int kMinimumWidth = 640;
    static constexpr int kMinimumHeight = 420;
    static constexpr int kSidebarWidth = 248;
    static constexpr int kNarrowSidebarWidth = 180;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class KeyMonitor;
    friend class KeyMonitor;
    class ReturnKeeper;

    bool handleKey(QObject* receiver, QEvent* event);
    void installKeyMonitor();
    void removeKeyMonitor();
    void rebuildPage();
    void scrollSelectedIntoView();
    void installDoneButton();

    SettingsPageContext context_;
    SettingsCategory selected_;
    QScrollArea* sidebar_ = nullptr;
    std::vector<SidebarButton*> buttons_;
    QWidget* pane_ = nullptr;
    QVBoxLayout* paneLayout_ = nullptr;
    QPointer<QWidget> page_;
    KeyMonitor* keyMonitor_ = nullptr;
};

// The settings root for the shell's window: the shared settings, coordinator and status menu,
// over `context`, at the category the shell names (its case name; "general" when unknown).
QWidget* makeSettingsView(platform::ManagedObjectContext& context, const std::string& categoryIdentifier);

} // namespace settings
} // namespace tarnwick
